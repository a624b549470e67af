/*
 * Moves record bytes between the host and the objects that mirror them, while derived classes
 * supply the tag, the size and the storage. The load methods that take a number or a cell only
 * fill in their part of _dataid and then go through LoadDataBlock, which sets _datablock and
 * _loadedsize. Save and SaveNew test _loadedsize before they call the host, so a load or a clone
 * must come first. Because a clone takes the key along with the bytes, saving it addresses the
 * same record as its source.
 */
#include "framework/core/basedata.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "framework/regions/cell.h"

__OCBaseData::__OCBaseData(unsigned long version) : _version(static_cast<uint32_t>(version)) {
    // The load methods set only their own fields of the key and the host receives all of it, so
    // the other bytes need a defined start value.
    std::memset(&_dataid, 0, sizeof _dataid);
}

const char* __OCBaseData::ClassName() { return "__OCBaseData"; }

void __OCBaseData::DebugDump() {
    __OCBase::DebugDump();
    DebugOutDigit("Data block: ", static_cast<int>(reinterpret_cast<intptr_t>(_datablock)));
    DebugOutDigit("Loaded size: ", _loadedsize);
}

void __OCBaseData::Deallocate() {}

bool __OCBaseData::IsDynamicSize() { return false; }

void __OCBaseData::CloneMemoryFrom(__OCBaseData* source) {
    if (source == nullptr || source == this || source->_loadedsize <= 0 || source->_datablock == nullptr) return;
    // The new block is filled before the old one is released, so a failed allocation leaves this
    // object's bytes as they were. A class that keeps this default needs a Deallocate that can
    // release malloc memory.
    void* block = std::malloc(static_cast<size_t>(source->_loadedsize));
    if (block == nullptr) return;
    std::memcpy(block, source->_datablock, static_cast<size_t>(source->_loadedsize));
    // The block this object held is its own: released the way the class
    // releases it, or it would leak.
    if (_datablock != nullptr) Deallocate();
    _datablock = block;
    _loadedsize = source->_loadedsize;
}

void __OCBaseData::_CloneFixedFrom(__OCBaseData* source, void* own) {
    if (source == this) return;
    // The source is asked for its storage through Allocate() because its _datablock is still null
    // if it was never loaded. The byte count comes from this object's DataSize(), not from the
    // source.
    std::memcpy(own, source->Allocate(), static_cast<size_t>(DataSize()));
    _datablock = own;
    _loadedsize = DataSize();
}

bool __OCBaseData::Save() {
    if (_loadedsize <= 0) return false;
    return OX_SaveEData(Tag(), &_dataid, _datablock, DataSize(),
                        _version) != 0;
}

bool __OCBaseData::LoadNext() {
    // The null buffer and zero size make this step move only the key; LoadDataBlock then fetches
    // the bytes, with storage suited to the new record. When there is no next record, the bytes
    // and _loadedsize stay as they were.
    if (OX_NextEData(Tag(), &_dataid, nullptr, 0, _version) == 0) return false;
    return LoadDataBlock();
}

bool __OCBaseData::LoadDataBlock() {
    // A dynamic-size block may have the wrong size for the record now keyed.
    const bool dynamic = IsDynamicSize();
    if (_datablock != nullptr && dynamic) ClearData();
    // A fixed-size record goes into the storage that Allocate() answers now,
    // not where the last load put it: a class whose storage follows the
    // host's version (the measure-number region) would otherwise receive a
    // record of one layout in the area of the other.
    if (_datablock == nullptr || !dynamic) _datablock = Allocate();
    // The size is passed by address, and _loadedsize takes the value the call leaves there.
    int32_t size = DataSize();
    if (OX_LoadEData(Tag(), &_dataid, _datablock, &size, _version) != 0) {
        _loadedsize = size;
        return true;
    }
    // After a failed load Save refuses the object, although _datablock may still point to storage.
    // A dynamic-size block is released by the ClearData call at the start of the next load.
    _loadedsize = 0;
    return false;
}

void __OCBaseData::CloneFrom(__OCBaseData* source) {
    // A copy of itself is what the object already is; the class's own
    // CloneMemoryFrom would otherwise free or re-mark the bytes it copies.
    if (source == this) return;
    // Version, key and tag are copied before the bytes because the virtual CloneMemoryFrom may
    // call DataSize() on this object, and that answer can depend on them.
    _version = source->_version;
    std::memcpy(&_dataid, &source->_dataid, sizeof _dataid);
    _customtag = source->_customtag;
    CloneMemoryFrom(source);
}

__OCBaseData* __OCBaseData::CreateClone() {
    __OCBaseData* clone = CreateObject(_version);
    if (clone != nullptr) clone->CloneFrom(this);
    return clone;
}

void __OCBaseData::ClearData() {
    // Deallocate must run while _datablock still points to the block; clearing the pointer
    // afterwards keeps a later call from releasing it twice.
    Deallocate();
    _datablock = nullptr;
    _loadedsize = 0;
}

bool __OCBaseData::DeleteData() { return OX_DeleteEData(Tag(), &_dataid, _version) != 0; }

const char* __OCOther::ClassName() { return "__OCOther"; }

const char* __OCNoInciOther::ClassName() { return "__OCNoInciOther"; }

void __OCNoInciOther::DebugDump() {
    __OCBaseData::DebugDump();
    DebugOutDigit("dataid.other.cmper: ", _dataid.other.cmper);
}

bool __OCNoInciOther::LoadFirst() { return Load(1); }

bool __OCNoInciOther::Load(unsigned short cmper) {
    _dataid.other.cmper = cmper;
    _dataid.other.inci = 0;
    return LoadDataBlock();
}

bool __OCNoInciOther::SaveAs(unsigned short cmper) {
    // The key stays on the new number after the call, so a later plain Save writes there too.
    _dataid.other.cmper = cmper;
    _dataid.other.inci = 0;
    return Save();
}

bool __OCNoInciOther::SaveNew() {
    // Tested before the key is touched, so a refused object keeps its item number.
    if (_loadedsize <= 0) return false;
    _dataid.other.cmper = 0xFFFF;
    return OX_CreateEData(Tag(), &_dataid, _datablock, DataSize(),
                          _version) != 0;
}

unsigned long __OCNoInciOther::GetItemNo() { return _dataid.other.cmper; }

bool __OCInciOther::LoadFirst() { return false; }

bool __OCInciOther::Load(unsigned short cmper, short inci) {
    _dataid.other.cmper = cmper;
    _dataid.other.inci = inci;
    return LoadDataBlock();
}

const char* __OCGlobals::ClassName() { return "__OCGlobals"; }

bool __OCGlobals::LoadFirst() { return Load(0); }

bool __OCGlobals::Load(short number) {
    _dataid.global.number = number;
    return LoadDataBlock();
}

const char* __OCCellDetail::ClassName() { return "__OCCellDetail"; }

void __OCCellDetail::DebugDump() {
    __OCBaseData::DebugDump();
    DebugOutDigit("_dataid.detail.cmper1", _dataid.detail.cmper1);
    DebugOutDigit("_dataid.detail.cmper2", _dataid.detail.cmper2);
    DebugOutDigit("_dataid.detail.inci", _dataid.detail.inci);
    DebugOutDigit("Cell measure: ", _cell ? _cell->GetMeasure() : 0);
    DebugOutDigit("Cell staff: ", _cell ? _cell->GetStaff() : 0);
}

bool __OCCellDetail::LoadFirst() {
    if (_cell == nullptr) return false;
    // The key has staff before measure, the reverse of OCCell's constructor: a cell at measure 5,
    // staff 2 gives cmper1 = 2, cmper2 = 5.
    _dataid.detail.cmper1 = static_cast<uint16_t>(_cell->GetStaff());
    _dataid.detail.cmper2 = static_cast<uint16_t>(_cell->GetMeasure());
    _dataid.detail.inci = 0;
    return LoadDataBlock();
}

// Counts the incidence up itself instead of asking the host for the next key, so a gap in the
// numbering ends the walk. With incidences 0 to 2 stored, the step after 2 tries 3, fails and
// returns the key to 2. The failed load has still marked the object unloaded, so it must be loaded
// again before it can be saved.
bool __OCCellDetail::LoadNext() {
    _dataid.detail.inci++;
    bool loaded = LoadDataBlock();
    if (!loaded) _dataid.detail.inci--;
    return loaded;
}

const char* __OCInci::ClassName() { return "__OCInci"; }

bool __OCInci::Load(unsigned short cmper, short inci) {
    _dataid.other.cmper = cmper;
    _dataid.other.inci = inci;
    return LoadDataBlock();
}
