#include "framework/entries/noteentry.h"

#include <cstring>
#include <memory>

#include "framework/entries/articulation.h"

namespace {

// The number of slots that hold notes. noteCount is host data that should
// be 0 to 12; a value outside that range must not make us read or write
// past the twelve slots of the record.
int usedSlots(const EXENTRY* entry) {
    const int count = entry->noteCount;
    if (count < 0) return 0;
    return count > EXENTRY_MAX_NOTES ? EXENTRY_MAX_NOTES : count;
}

}  // namespace

OCNoteEntry::OCNoteEntry(EXENTRY* entry, EXTGF2005a* frame, OCNoteEntry* previous)
    : _entry(entry), _frame(frame), _measure(frame->meas), _staff(frame->staffSlot), _previous(previous) {
    _UpdateNoteCollection();
    if (previous != nullptr) {
        // Keep the links mutual: an entry that followed previous until now
        // no longer has it as its previous entry.
        OCNoteEntry* formerNext = previous->_next;
        if (formerNext != nullptr && formerNext->_previous == previous) formerNext->_previous = nullptr;
        previous->_next = this;
    }
}

OCNoteEntry::~OCNoteEntry() {
    delete _articulations;
    _articulations = nullptr;
    if (_previous != nullptr && _previous->_next == this) _previous->_next = nullptr;
    if (_next != nullptr && _next->_previous == this) _next->_previous = nullptr;
    // The collection's destructor deletes the notes.
}

const char* OCNoteEntry::ClassName() { return "OCNoteEntry"; }

void OCNoteEntry::DebugDump() {
    __OCCollection::DebugDump();
    DebugOutDigit("Entry Number: ", _entry->entryNumber);
    DebugOutDigit("Duration position: ", _entry->durationPosition);
    DebugOutDigit("Duration: ", _entry->duration);
    const uint32_t flags = GetFlags();
    DebugOutBool("Is note: ", (flags & ENTRYFLAG_NOTE) != 0);
    DebugOutBool("Beam/Beat: ", (flags & ENTRYFLAG_BEAMBEAT) != 0);
    DebugOutBool("Stem goes up: ", CalcStemUp());
    DebugOutBool("Articulation Flag: ", (flags & ENTRYFLAG_ARTICULATION) != 0);
}

// --- Reading -------------------------------------------------------------

int16_t OCNoteEntry::CalcHighestDisplacement() {
    int highest = -10000;
    for (int i = 0; i < _count; i++) {
        const int displacement = GetNoteAt(i)->GetDisplacement();
        if (displacement > highest) highest = displacement;
    }
    return highest == -10000 ? 0 : static_cast<int16_t>(highest);
}

int16_t OCNoteEntry::CalcDisplacementRange() {
    int highest = -10000, lowest = 10000;
    for (int i = 0; i < _count; i++) {
        const int displacement = GetNoteAt(i)->GetDisplacement();
        if (displacement > highest) highest = displacement;
        if (displacement < lowest) lowest = displacement;
    }
    return highest == -10000 ? 0 : static_cast<int16_t>(highest - lowest);
}

OCNote* OCNoteEntry::FindHighestNote() {
    OCNote* best = GetNoteAt(0);
    for (int i = 1; i < _count; i++) {
        OCNote* note = GetNoteAt(i);
        const int16_t d = note->GetDisplacement(), bestD = best->GetDisplacement();
        if (d > bestD || (d == bestD && note->GetRaiseLower() > best->GetRaiseLower())) best = note;
    }
    return best;
}

OCNote* OCNoteEntry::FindLowestNote() {
    OCNote* best = GetNoteAt(0);
    for (int i = 1; i < _count; i++) {
        OCNote* note = GetNoteAt(i);
        const int16_t d = note->GetDisplacement(), bestD = best->GetDisplacement();
        if (d < bestD || (d == bestD && note->GetRaiseLower() < best->GetRaiseLower())) best = note;
    }
    return best;
}

bool OCNoteEntry::IsTied() {
    if (!IsNote()) return false;
    for (int i = 0; i < _count; i++) {
        if (GetNoteAt(i)->GetNoteFlags() & NOTEFLAG_TIE) return true;
    }
    return false;
}

bool OCNoteEntry::CalcFlippable() {
    if (!IsNote()) return false;
    if (GetFlags() & ENTRYFLAG_BEAMBEAT) return true;
    if (_previous == nullptr) return true;
    if (_next != nullptr && _next->_measure == _measure) return false;
    const int16_t previousDuration = _previous->_entry->duration;
    if (_entry->duration == previousDuration) return false;
    return previousDuration > 1023;
}

bool OCNoteEntry::CalcStemUp() {
    if (!CalcFlippable()) {
        for (OCNoteEntry* entry = _previous; entry != nullptr; entry = entry->_previous) {
            const uint32_t flags = entry->GetFlags();
            if (flags & ENTRYFLAG_BEAMBEAT) return (flags & ENTRYFLAG_STEMUP) != 0;
        }
    }
    return (GetFlags() & ENTRYFLAG_STEMUP) != 0;
}

bool OCNoteEntry::_GetTupletDef(short tupletNumber, EDTTuplet2005* out) {
    const int32_t entryNumber = _entry->entryNumber;
    for (int i = 0; i < _frame->tupletCount; i++) {
        const EXFRAMETUPLET* tuplet = &_frame->tuplets[i];
        const int index = tuplet->entryIndex;
        // A record naming no entry of this frame cannot be ours; reading
        // beyond the entry array would be reading someone else's memory.
        if (index < 0 || index >= _frame->entryCount) continue;
        if (_frame->entries[index].entryNumber != entryNumber || tuplet->tupletNumber != tupletNumber) continue;
        std::memcpy(out, &tuplet->payload, sizeof(EDTTuplet2005));
        return true;
    }
    return false;
}

int OCNoteEntry::_CalcTGFIndex() {
    for (int i = 0; i < _frame->entryCount; i++) {
        if (&_frame->entries[i] == _entry) return i;
    }
    return -1;
}

int16_t OCNoteEntry::_FindUniqueNoteID() {
    int candidate = 1;
    for (int i = 0; i < _count; i++) {
        if (GetNoteAt(i)->GetNoteID() == candidate) {
            candidate++;
            i = -1;  // scan again from the first note
        }
    }
    return static_cast<int16_t>(candidate);
}

// --- Changing ------------------------------------------------------------

void OCNoteEntry::_UpdateNoteCollection() {
    _FreeElements();
    _count = 0;
    const int slots = usedSlots(_entry);
    _RequireElement(slots);
    for (int i = 0; i < slots; i++) Add(new OCNote(i, &_entry->notes[i], this));
}

void OCNoteEntry::_PackEXENTRYNotes() {
    // Only the kept slots are ever read from this array, so it needs no
    // clearing.
    EXNOTESLOT kept[EXENTRY_MAX_NOTES];
    int keptCount = 0;
    for (int i = 0; i < _count; i++) {
        OCNote* note = GetNoteAt(i);
        if (note->_markedfordeletion) continue;
        std::memcpy(&kept[keptCount], note->_noteslot, sizeof(EXNOTESLOT));
        keptCount++;
    }
    if (keptCount == _count) return;
    const bool mirrored = _count == usedSlots(_entry);
    if (keptCount > 0) {
        for (int k = 0; k < keptCount; k++) std::memcpy(&_entry->notes[k], &kept[k], sizeof(EXNOTESLOT));
        _entry->noteCount = static_cast<int16_t>(keptCount);
    } else {
        _SetEntryFlag(ENTRYFLAG_NOTE, false);
        _entry->noteCount = 0;
    }
    if (!mirrored) {
        _UpdateNoteCollection();
        return;
    }
    // The collection rebuilt without a round trip through the heap: the
    // marked notes are deleted, the kept ones stand for their new slots, in
    // order. (Kept notes thus stay valid; callers must not rely on it.)
    int k = 0;
    for (int i = 0; i < _count; i++) {
        auto* note = static_cast<OCNote*>(_items[i]);
        if (note->_markedfordeletion) {
            delete note;
            continue;
        }
        note->_noteindex = k;
        note->_noteslot = &_entry->notes[k];
        _items[k++] = note;
    }
    for (int i = k; i < _count; i++) _items[i] = nullptr;
    _count = k;
}

OCNote* OCNoteEntry::AddNewNote() {
    if (_count > EXENTRY_MAX_NOTES - 1 || !IsNote()) return nullptr;
    const int index = _count;
    EXNOTESLOT* slot = &_entry->notes[index];
    std::memset(slot, 0, sizeof(EXNOTESLOT));
    OCNote* note = new OCNote(index, slot, this);
    Set32BitFlag(NoteFlagsPointer(slot), NOTEFLAG_BIT31, true);
    slot->noteID = _FindUniqueNoteID();
    Add(note);
    _entry->noteCount = static_cast<int16_t>(_entry->noteCount + 1);
    return note;
}

int OCNoteEntry::AddPitches(OCNoteEntry* source) {
    if (!IsNote() || !source->IsNote()) return 0;
    // The source's notes as they are now: when the source is this entry,
    // the notes added here are not copied again.
    const int sourceCount = source->_count;
    int added = 0;
    for (int i = 0; i < sourceCount; i++) {
        OCNote* from = source->GetNoteAt(i);
        OCNote* note = AddNewNote();
        if (note == nullptr) break;
        note->SetPitch(from->GetDisplacement(), from->GetRaiseLower());
        added++;
    }
    return added;
}

void OCNoteEntry::TieAll(bool state) {
    if (!IsNote()) return;
    for (int i = 0; i < _count; i++) Set32BitFlag(NoteFlagsPointer(GetNoteAt(i)->_noteslot), NOTEFLAG_TIE, state);
}

void OCNoteEntry::SetAccidentals(bool state) {
    if (!IsNote()) return;
    for (int i = 0; i < _count; i++) {
        Set32BitFlag(NoteFlagsPointer(GetNoteAt(i)->_noteslot), NOTEFLAG_ACCIDENTAL, state);
    }
}

void OCNoteEntry::CopyNotes(OCNoteEntry* source) {
    const int count = usedSlots(source->_entry);
    // memmove: the source may be this very entry.
    std::memmove(_entry->notes, source->_entry->notes, count * sizeof(EXNOTESLOT));
    _entry->noteCount = static_cast<int16_t>(count);
    _UpdateNoteCollection();
}

void OCNoteEntry::CopyNote(OCNote* note) {
    // Copied out first: the note may be one of ours, even slot 0 itself.
    EXNOTESLOT slot;
    std::memcpy(&slot, note->_noteslot, sizeof slot);
    _entry->noteCount = 1;
    std::memcpy(&_entry->notes[0], &slot, sizeof slot);
    _entry->notes[0].noteID = 1;
    _UpdateNoteCollection();
}

bool OCNoteEntry::DeleteNote(OCNote* note) {
    if (!ElementExists(note)) return false;
    note->_markedfordeletion = true;
    _PackEXENTRYNotes();
    return true;
}

void OCNoteEntry::MakeRest() {
    _entry->noteCount = 0;
    _UpdateNoteCollection();
    _SetEntryFlag(ENTRYFLAG_NOTE, false);
    _SetEntryFlag(ENTRYFLAG_NOTEDETAIL, false);
    _SetEntryFlag(ENTRYFLAG_SPECIALALTS, false);
    _SetEntryFlag(ENTRYFLAG_ARTICULATION, false);
}

// --- Articulations ---------------------------------------------------------

void OCNoteEntry::CacheArticulations() {
    auto* loaded = new OCArticulations(this);
    loaded->LoadAll(PDK_VERSION_PARAMETER);
    if (loaded->GetCount() == 0) {
        delete loaded;
        return;
    }
    delete _articulations;
    _articulations = loaded;
}

int OCNoteEntry::AddArticulations(OCNoteEntry* source, bool skipDuplicates) {
    OCArticulations present(this);
    present.LoadAll(PDK_VERSION_PARAMETER);
    const int n = present.GetCount();

    OCArticulations* from = dynamic_cast<OCArticulations*>(source->_articulations);
    std::unique_ptr<OCArticulations> loaded;
    if (from == nullptr) {
        loaded.reset(new OCArticulations(source));
        loaded->LoadAll(PDK_VERSION_PARAMETER);
        from = loaded.get();
    }

    const long entryNumber = GetEntryNumber();
    const int sourceCount = from->GetCount();
    int saved = 0;
    for (int i = 0; i < sourceCount; i++) {
        OCArticulation* articulation = from->GetArticulationAt(i);
        if (articulation == nullptr) continue;
        if (skipDuplicates && present.ContainsID(articulation->GetArticulationID())) continue;
        articulation->_noteentry = this;
        articulation->_dataid.entryDetail.entryNumber = static_cast<int32_t>(entryNumber);
        const short inci = static_cast<short>(articulation->_dataid.entryDetail.inci + n);
        if (articulation->SaveAs(entryNumber, inci)) saved++;
    }
    if (saved != 0) _SetEntryFlag(ENTRYFLAG_ARTICULATION, true);
    return saved;
}
