/*
 * Moves entry detail records between the host and their objects under a key of entry number and
 * incidence, and keeps the flag on the note entry in step with what is stored. Plain loads and
 * saves put the key into the object and go through the base class; creating, probing, scanning and
 * erasing call the host with a local key and touch the object's key only after success. The note
 * variant finds its record by a linear scan, on which both its saving and its erasing rest. The
 * collection walks the incidences with one working record and keeps a clone of each.
 */
#include "framework/entries/entrydetail.h"

#include <cstring>
#include <memory>
#include <vector>

#include "framework/entries/note.h"
#include "framework/entries/noteentry.h"

namespace {

// Zeroes the whole key first, so that bytes outside the two fields set here never reach the host
// undefined.
EDataID entryDetailKey(long entryNumber, short inci) {
    EDataID id;
    std::memset(&id, 0, sizeof id);
    id.entryDetail.entryNumber = static_cast<int32_t>(entryNumber);
    id.entryDetail.inci = inci;
    return id;
}

// Storage for one record of a class, to load into without touching the
// object's own bytes.
std::vector<uint8_t> scratchFor(int32_t size) { return std::vector<uint8_t>(size > 0 ? static_cast<size_t>(size) : 1u); }

}  // namespace

// --- __OCEntryDetail ------------------------------------------------------

void __OCEntryDetail::DebugDump() {
    __OCBaseData::DebugDump();
    DebugOutDigit("_dataid.entryDetail.entryNumber: ", _dataid.entryDetail.entryNumber);
    DebugOutDigit("_dataid.entryDetail.inci: ", _dataid.entryDetail.inci);
}

// The key is not put back when the load fails; LoadNext does that for itself.
bool __OCEntryDetail::Load(long entryNumber, short inci) {
    _dataid.entryDetail.entryNumber = static_cast<int32_t>(entryNumber);
    _dataid.entryDetail.inci = inci;
    return LoadDataBlock();
}

bool __OCEntryDetail::LoadFirst() {
    if (_noteentry == nullptr) return false;
    return Load(_noteentry->GetEntryNumber(), 0);
}

bool __OCEntryDetail::LoadNext() {
    // After incidence 2 this tries 3; if that fails the key is 2 again, so a repeated call asks
    // for 3 once more.
    const int16_t last = _dataid.entryDetail.inci;
    _dataid.entryDetail.inci = static_cast<int16_t>(last + 1);
    if (LoadDataBlock()) return true;
    _dataid.entryDetail.inci = last;
    return false;
}

bool __OCEntryDetail::SaveAs(long entryNumber, short inci) {
    _dataid.entryDetail.entryNumber = static_cast<int32_t>(entryNumber);
    _dataid.entryDetail.inci = inci;
    return Save();
}

void* __OCEntryDetail::_BlockForHost() {
    if (_datablock == nullptr) _datablock = Allocate();
    return _datablock;
}

bool __OCEntryDetail::SaveNew() {
    if (_noteentry == nullptr) return false;
    // The entry number comes from the key, but the flag goes to _noteentry: the caller must have
    // both name the same entry. Incidence -1 stands for a record not yet placed.
    EDataID id = entryDetailKey(_dataid.entryDetail.entryNumber, -1);
    if (OX_CreateEData(Tag(), &id, _BlockForHost(), DataSize(), PDK_VERSION_PARAMETER) == 0) return false;
    std::memcpy(&_dataid, &id, sizeof id);
    _SetEntryFlag(_noteentry, true);
    return true;
}

bool __OCEntryDetail::_HasAnyMod(OCNote* note) {
    EDataID id = entryDetailKey(note->_GetEntryNumber(), 0);
    std::vector<uint8_t> scratch = scratchFor(DataSize());
    int32_t size = DataSize();
    return OX_LoadEData(Tag(), &id, scratch.data(), &size, PDK_VERSION_PARAMETER) != 0;
}

void __OCEntryDetail::_SetEntryFlag(OCNoteEntry* entry, bool state) {
    if (entry != nullptr) entry->_SetEntryFlag(ENTRYFLAG_NOTEDETAIL, state);
}

// --- __OCEntryDetailNoteID ------------------------------------------------

const char* __OCEntryDetailNoteID::ClassName() { return "__OCEntryDetailNoteID"; }

// With records for notes 5, 7 and 9 at incidences 0 to 2, ID 7 gives 1, while ID 8 fails to load
// incidence 3 and gives -1.
short __OCEntryDetailNoteID::_ScanForNoteID(OCNote* note) {
    const short noteID = note->GetNoteID();
    const long entryNumber = note->_GetEntryNumber();
    std::vector<uint8_t> scratch = scratchFor(DataSize());
    const int32_t recordSize = DataSize();
    // Incidences are 16-bit: the scan ends at the last one there can be.
    for (int inci = 0; inci <= 0x7FFF; inci++) {
        EDataID id = entryDetailKey(entryNumber, static_cast<short>(inci));
        int32_t size = recordSize;
        if (OX_LoadEData(Tag(), &id, scratch.data(), &size, PDK_VERSION_PARAMETER) == 0) return -1;
        // The bytes tested are in the scratch buffer, so an override must read the block it is
        // given, not its own record.
        if (_MatchesNoteID(scratch.data(), noteID)) return static_cast<short>(inci);
    }
    return -1;
}

bool __OCEntryDetailNoteID::SaveAt(OCNote* note) {
    const short inci = _ScanForNoteID(note);
    EDataID id = entryDetailKey(note->_GetEntryNumber(), inci);
    // The ID must be in the record before the host gets it; otherwise a later scan would miss the
    // record and SaveAt would create a second one.
    _SetNoteID(note->GetNoteID());
    void* block = _BlockForHost();
    const bool saved = inci == -1 ? OX_CreateEData(Tag(), &id, block, DataSize(), PDK_VERSION_PARAMETER) != 0
                                  : OX_SaveEData(Tag(), &id, block, DataSize(), PDK_VERSION_PARAMETER) != 0;
    if (!saved) return false;
    std::memcpy(&_dataid, &id, sizeof id);
    _SetNoteEntryFlag(note, true);
    return true;
}

bool __OCEntryDetailNoteID::EraseAt(OCNote* note) {
    const short inci = _ScanForNoteID(note);
    if (inci == -1) return false;
    EDataID id = entryDetailKey(note->_GetEntryNumber(), inci);
    if (OX_DeleteEData(Tag(), &id, PDK_VERSION_PARAMETER) == 0) return false;
    // Asked only after the deletion: before it, an entry's sole record would still be found and
    // the flag would stay set.
    if (!_HasAnyMod(note)) _SetNoteEntryFlag(note, false);
    std::memcpy(&_dataid, &id, sizeof id);
    _dataid.entryDetail.inci = -1;
    return true;
}

// --- __OCCollectionEntryDetail --------------------------------------------

const char* __OCCollectionEntryDetail::ClassName() { return "__OCCollectionEntryDetail"; }

__OCEntryDetail* __OCCollectionEntryDetail::GetDetailAt(int index) {
    return dynamic_cast<__OCEntryDetail*>(GetItemAt(index));
}

void __OCCollectionEntryDetail::LoadAll(unsigned long version) {
    if (_noteentry == nullptr) return;
    _FreeElements();
    _count = 0;
    std::unique_ptr<__OCBaseData> element(CreateElement(version));
    auto* record = dynamic_cast<__OCEntryDetail*>(element.get());
    // The old elements are already gone here, so a failure from this point on leaves the
    // collection empty.
    if (record == nullptr) return;  // not an entry detail: nothing to gather
    record->_noteentry = _noteentry;
    record->_customtag = _customtag;
    record->_dataid.entryDetail.entryNumber = static_cast<int32_t>(_noteentry->GetEntryNumber());
    if (!record->LoadFirst()) return;
    do {
        // A clone does not carry the entry it belongs to; tie it here so
        // that each element can be saved or flagged on its own.
        auto* clone = static_cast<__OCEntryDetail*>(record->CreateClone());
        // Clones added before this one stay in the collection.
        if (clone == nullptr) return;
        clone->_noteentry = _noteentry;
        Add(clone);
    } while (record->LoadNext());
}

bool __OCCollectionEntryDetail::DestroyItemAt(int index) {
    __OCEntryDetail* doomed = GetDetailAt(index);
    if (doomed == nullptr) return false;
    const int16_t inci = doomed->_dataid.entryDetail.inci;
    // Goes by incidence, not by position in the collection: destroying incidence 1 of 0, 1, 2, 3
    // turns 2 into 1 and 3 into 2.
    for (int i = 0; i < _count; i++) {
        __OCEntryDetail* detail = GetDetailAt(i);
        if (detail != nullptr && detail->_dataid.entryDetail.inci > inci) detail->_dataid.entryDetail.inci--;
    }
    // The loop lowers only strictly higher incidences, so this element's key still names its own
    // record.
    doomed->DeleteData();
    DeleteItemAt(index);
    delete doomed;
    return _count > 0;
}
