#include "framework/entries/noteentry.h"

#include <cstring>
#include <memory>
#include <typeinfo>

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

// Entries and notes kept for reuse while pooling is on, the most recently
// kept on top. Bounded, so that one huge cell does not pin its objects for
// the rest of the library's life: past the bound a dropped object is
// deleted.
template <class T, int N> struct Kept {
    T* items[N];
    int count = 0;
    bool push(T* object) {
        if (count == N) return false;
        if (!registered) {
            registered = true;
            ocfreelist::registerDrain(&OCNoteEntry::_ReleaseKept);
        }
        items[count++] = object;
        return true;
    }
    T* pop() { return count == 0 ? nullptr : items[--count]; }
    static inline bool registered = false;
};
Kept<OCNote, 4096> gKeptNotes;
Kept<OCNoteEntry, 2048> gKeptEntries;

// Only objects of exactly these classes are kept: anything else that a
// caller put into a collection is deleted through its own destructor. The
// class's one type_info object is compared by address: should another copy
// of it ever turn up, the object is merely deleted instead of kept.
inline bool isPlainNote(__OCBase* object) { return &typeid(*object) == &typeid(OCNote); }
inline bool isPlainEntry(__OCBase* object) { return &typeid(*object) == &typeid(OCNoteEntry); }

// Lets go of an element of a note collection as `delete` does.
void dropNote(__OCBase* element) {
    if (element == nullptr) return;
    if (OCFreeListsPooled() && isPlainNote(element) && gKeptNotes.push(static_cast<OCNote*>(element))) return;
    delete element;
}

}  // namespace

OCNoteEntry* OCNoteEntry::_Make(EXENTRY* entry, EXTGF2005a* frame, OCNoteEntry* previous) {
    // Nothing is ever kept while pooling is off.
    if (OCNoteEntry* kept = gKeptEntries.pop()) {
        kept->_Reset(entry, frame, previous);
        return kept;
    }
    return new OCNoteEntry(entry, frame, previous);
}

void OCNoteEntry::_Drop(__OCBase* element) {
    if (element == nullptr) return;
    if (OCFreeListsPooled() && isPlainEntry(element)) {
        auto* entry = static_cast<OCNoteEntry*>(element);
        entry->_Unlink();
        if (gKeptEntries.push(entry)) return;
    }
    delete element;
}

void OCNoteEntry::_ReleaseKept() {
    while (OCNoteEntry* entry = gKeptEntries.pop()) delete entry;
    while (OCNote* note = gKeptNotes.pop()) delete note;
    // What those deletes just gave to the free lists goes to the heap too,
    // whichever order the lists are drained in.
    OCFreeList<OCNote>::drain();
    OCFreeList<OCNoteEntry>::drain();
    OCPointerArrays::drain();
}

int OCNoteEntry::_KeptForReuse() { return gKeptEntries.count; }

inline bool OCNoteEntry::_HeldInPlace() const {
    const int count = _count;
    if (_items != _helditems || count != _heldlive) return false;
    for (int i = 0; i < count; i++) {
        if (_items[i] != _held[i]) return false;
    }
    return true;
}

inline void OCNoteEntry::_ReuseNotesInPlace(int slots) {
    if (slots > _arraysize) _RequireElement(slots - _count);
    // Locals throughout: the stores into the notes could otherwise alias
    // the entry's own members and force them to be read again per note.
    __OCBase** const items = _items;
    EXNOTESLOT* const record = _entry->notes;
    OCNote** const held = _held;
    while (_heldcount < slots) {
        OCNote* note = gKeptNotes.pop();
        if (note == nullptr) note = new OCNote(_heldcount, record + _heldcount, this);
        held[_heldcount++] = note;
    }
    for (int i = 0; i < slots; i++) {
        OCNote* note = held[i];
        note->_markedfordeletion = false;
        note->_noteindex = i;
        note->_noteslot = record + i;
        note->_noteentry = this;
        items[i] = note;
    }
    _count = slots;
    _heldlive = slots;
    _helditems = items;
}

void OCNoteEntry::_Reset(EXENTRY* entry, EXTGF2005a* frame, OCNoteEntry* previous) {
    _entry = entry;
    _frame = frame;
    _measure = frame->meas;
    _staff = frame->staffSlot;
    _previous = previous;
    _next = nullptr;
    // A collection changed from outside gives its elements up first; then
    // every note held stands in place.
    if (!_HeldInPlace()) {
        _Unbind();
        for (int i = 0; i < _count; i++) _Spare(_items[i]);
        _count = 0;
        _Bind();
    }
    // The array that a new entry would have: none for a rest, else the
    // first growth step that holds the notes.
    const int slots = usedSlots(entry);
    const int fresh = slots == 0 ? 0 : (slots < 10 ? 10 : 20);  // slots is at most 12
    if (_arraysize != fresh) {
        // The elements are held in place: they stay, as spares by place.
        OCPointerArrays::release(reinterpret_cast<void**>(_items), _arraysize);
        _items = nullptr;
        _arraysize = 0;
        _count = 0;
        _helditems = nullptr;
        _heldlive = 0;
    }
    _ReuseNotesInPlace(slots);
    _LinkAfter(previous);
}

inline void OCNoteEntry::_Unlink() {
    delete _articulations;
    _articulations = nullptr;
    if (_previous != nullptr && _previous->_next == this) _previous->_next = nullptr;
    if (_next != nullptr && _next->_previous == this) _next->_previous = nullptr;
}

void OCNoteEntry::_Unbind() {
    const int live = _heldlive, own = _heldcount - live;
    if (live > 0) std::memmove(_held, _held + live, sizeof(OCNote*) * static_cast<size_t>(own));
    _heldcount = own;
    _heldlive = 0;
    _helditems = nullptr;
}

void OCNoteEntry::_Bind() {
    const int count = _count;
    if (count > EXENTRY_MAX_NOTES) return;
    for (int i = 0; i < count; i++) {
        if (_items[i] == nullptr || !isPlainNote(_items[i])) return;
    }
    int own = _heldcount;  // unbound: they are all at the front
    while (count + own > EXENTRY_MAX_NOTES) dropNote(_held[--own]);
    if (count > 0) {
        std::memmove(_held + count, _held, sizeof(OCNote*) * static_cast<size_t>(own));
        for (int i = 0; i < count; i++) _held[i] = static_cast<OCNote*>(_items[i]);
    }
    _heldcount = count + own;
    _heldlive = count;
    _helditems = _items;
}

inline void OCNoteEntry::_Spare(__OCBase* element) {
    if (element == nullptr) return;
    if (_heldcount < EXENTRY_MAX_NOTES && isPlainNote(element)) {
        _held[_heldcount++] = static_cast<OCNote*>(element);
        return;
    }
    dropNote(element);
}

inline OCNote* OCNoteEntry::_TakeNote(int i) {
    OCNote* note = _heldcount > _heldlive ? _held[--_heldcount] : gKeptNotes.pop();
    if (note == nullptr) return new OCNote(i, &_entry->notes[i], this);
    note->_markedfordeletion = false;
    note->_noteindex = i;
    note->_noteslot = &_entry->notes[i];
    note->_noteentry = this;
    return note;
}

void OCNoteEntry::_ReuseNotes(int slots) {
    if (!_HeldInPlace()) {
        _Unbind();
        _ReuseNotesUnbound(slots);
        _Bind();
        return;
    }
    _ReuseNotesInPlace(slots);
}

void OCNoteEntry::_ReuseNotesUnbound(int slots) {
    const int held = _count;
    if (slots > _arraysize) _RequireElement(slots - held);
    __OCBase** const items = _items;
    int i = 0;
    for (const int reused = slots < held ? slots : held; i < reused; i++) {
        __OCBase* element = items[i];
        if (element != nullptr && isPlainNote(element)) {
            auto* note = static_cast<OCNote*>(element);
            note->_markedfordeletion = false;
            note->_noteindex = i;
            note->_noteslot = &_entry->notes[i];
            note->_noteentry = this;
        } else {
            delete element;
            items[i] = _TakeNote(i);
        }
    }
    for (; i < slots; i++) items[i] = _TakeNote(i);
    for (; i < held; i++) {
        _Spare(items[i]);
        items[i] = nullptr;
    }
    _count = slots;
}

OCNoteEntry::OCNoteEntry(EXENTRY* entry, EXTGF2005a* frame, OCNoteEntry* previous)
    : _entry(entry), _frame(frame), _measure(frame->meas), _staff(frame->staffSlot), _previous(previous) {
    _UpdateNoteCollection();
    _LinkAfter(previous);
}

void OCNoteEntry::_LinkAfter(OCNoteEntry* previous) {
    if (previous == nullptr) return;
    // Keep the links mutual: an entry that followed previous until now
    // no longer has it as its previous entry.
    OCNoteEntry* formerNext = previous->_next;
    if (formerNext != nullptr && formerNext->_previous == previous) formerNext->_previous = nullptr;
    previous->_next = this;
}

OCNoteEntry::~OCNoteEntry() {
    _Unlink();
    for (int i = _heldlive; i < _heldcount; i++) delete _held[i];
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
    if (OCFreeListsPooled()) {
        _ReuseNotes(usedSlots(_entry));
        return;
    }
    _FreeElements();
    _count = 0;
    const int slots = usedSlots(_entry);
    _RequireElement(slots);
    for (int i = 0; i < slots; i++) Add(new OCNote(i, &_entry->notes[i], this));
}

void OCNoteEntry::_PackEXENTRYNotes() {
    const int count = _count;
    // The usual case: the notes held in place (only ever bound while
    // pooling is on) and mirroring the slots. Each kept note changes
    // places with the marked one at its new place, so the marked ones end
    // up behind the count, held as this entry's own. (Kept notes thus stay
    // valid; callers must not rely on it.)
    if (_items == _helditems && count == _heldlive && count == usedSlots(_entry)) {
        __OCBase** const items = _items;
        EXNOTESLOT* const record = _entry->notes;
        OCNote** const held = _held;
        // Only the elements are read: a place whose element was changed
        // from outside may hold a note that is gone.
        bool inPlace = true;
        for (int i = 0; i < count; i++) {
            auto* note = static_cast<OCNote*>(items[i]);
            inPlace &= note == held[i] && note->_noteslot == record + i;
        }
        if (inPlace) {
            // Without a mark nothing moves and nothing is written.
            int k = 0;
            for (int i = 0; i < count; i++) {
                OCNote* note = held[i];
                if (note->_markedfordeletion) continue;
                if (k != i) {
                    std::memcpy(record + k, record + i, sizeof(EXNOTESLOT));
                    held[i] = held[k];
                    held[k] = note;
                    items[k] = note;
                    note->_noteindex = k;
                    note->_noteslot = record + k;
                }
                k++;
            }
            if (k == count) return;
            _heldlive = k;
            _count = k;
            _SetPackedCount(k);
            return;
        }
    }
    // Mirrored: note i stands for slot i, as every operation of this class
    // leaves the collection. Then the kept slots can move forward in place:
    // each goes to a place below its own, which no earlier step has read.
    bool mirrored = count == usedSlots(_entry);
    int marked = 0;
    for (int i = 0; i < count; i++) {
        auto* note = static_cast<OCNote*>(_items[i]);
        if (note->_markedfordeletion) marked++;
        if (note->_noteslot != &_entry->notes[i]) mirrored = false;
    }
    if (marked == 0) return;
    const int keptCount = count - marked;
    // With pooling off every old note goes, the kept ones too, so that a
    // checking tool still catches a note pointer used after the repacking.
    if (!mirrored || !OCFreeListsPooled()) {
        // Only the kept slots are ever read from this array, so it needs no
        // clearing.
        EXNOTESLOT kept[EXENTRY_MAX_NOTES];
        int k = 0;
        for (int i = 0; i < count; i++) {
            OCNote* note = GetNoteAt(i);
            if (!note->_markedfordeletion) std::memcpy(&kept[k++], note->_noteslot, sizeof(EXNOTESLOT));
        }
        for (int i = 0; i < k; i++) std::memcpy(&_entry->notes[i], &kept[i], sizeof(EXNOTESLOT));
        _SetPackedCount(keptCount);
        _UpdateNoteCollection();
        return;
    }
    // The collection rebuilt in place: the marked notes are let go of, the
    // kept ones stand for their new slots, in order.
    _Unbind();
    int k = 0;
    for (int i = 0; i < count; i++) {
        auto* note = static_cast<OCNote*>(_items[i]);
        if (note->_markedfordeletion) {
            _Spare(note);
            continue;
        }
        if (k != i) {
            std::memcpy(&_entry->notes[k], &_entry->notes[i], sizeof(EXNOTESLOT));
            note->_noteindex = k;
            note->_noteslot = &_entry->notes[k];
            _items[k] = note;
        }
        k++;
    }
    _count = k;
    _SetPackedCount(keptCount);
    _Bind();
}

void OCNoteEntry::_SetPackedCount(int keptCount) {
    if (keptCount == 0) _SetEntryFlag(ENTRYFLAG_NOTE, false);
    _entry->noteCount = static_cast<int16_t>(keptCount);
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
