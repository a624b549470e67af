/*
 * Describes articulations attached to entries, collections of them, and the definitions they refer
 * to. Each record class holds its data as a fixed member block and gives the base classes its tag,
 * size and address through overrides. An attached articulation carries only the ID of its
 * definition; CreateArticulationDef turns that ID into a loaded definition, which answers
 * questions about symbol font and automatic side.
 */
#include "framework/entries/articulation.h"

#include <cstring>

#include "framework/entries/noteentry.h"

// --- OCArticulation -------------------------------------------------------

OCArticulation::OCArticulation(unsigned long version) : __OCEntryDetail(version) {
    std::memset(&_articulation, 0, sizeof _articulation);
    // Points into this object itself, so the block lives exactly as long as the record and must
    // not be freed separately.
    _datablock = &_articulation;
}

const char* OCArticulation::ClassName() { return "OCArticulation"; }

void OCArticulation::DebugDump() {
    __OCEntryDetail::DebugDump();
    DebugOutDigit("Articulation ID: ", _articulation.articulationID);
    DebugOutDigit("Horizontal position: ", _articulation.horizontalPos);
    DebugOutDigit("Vertical position: ", _articulation.verticalPos);
}

uint32_t OCArticulation::Tag() { return 0x6564494Du; }  // 'edIM'

int32_t OCArticulation::DataSize() { return sizeof _articulation; }

void* OCArticulation::Allocate() { return &_articulation; }

__OCBaseData* OCArticulation::CreateObject(unsigned long version) { return new OCArticulation(version); }

void OCArticulation::CloneMemoryFrom(__OCBaseData* source) { _CloneFixedFrom(source, &_articulation); }

void OCArticulation::_SetEntryFlag(OCNoteEntry* entry, bool state) {
    if (entry != nullptr) entry->_SetEntryFlag(ENTRYFLAG_ARTICULATION, state);
}

// The result of Load is not passed on: the caller gets a new object to delete whether or not the
// definition could be loaded.
OCArticulationDef* OCArticulation::CreateArticulationDef() {
    auto* def = new OCArticulationDef(PDK_VERSION_PARAMETER);
    def->Load(static_cast<uint16_t>(_articulation.articulationID));
    return def;
}

// --- OCArticulations ------------------------------------------------------

const char* OCArticulations::ClassName() { return "OCArticulations"; }

__OCBaseData* OCArticulations::CreateElement(unsigned long version) { return new OCArticulation(version); }

// Compares definition IDs, the same value CreateArticulationDef loads by; an empty collection
// answers false.
bool OCArticulations::ContainsID(short id) {
    const int count = _count;
    for (int i = 0; i < count; i++) {
        OCArticulation* articulation = GetArticulationAt(i);
        if (articulation != nullptr && articulation->GetArticulationID() == id) return true;
    }
    return false;
}

// --- OCArticulationDef ----------------------------------------------------

OCArticulationDef::OCArticulationDef(unsigned long version) : __OCNoInciOther(version) {
    std::memset(&_articulationdef, 0, sizeof _articulationdef);
}

const char* OCArticulationDef::ClassName() { return "OCArticulationDef"; }

void OCArticulationDef::DebugDump() {
    __OCNoInciOther::DebugDump();
    // When the main symbol does not come from a font, character and size are dumped as 0 and the
    // name as empty.
    const bool fontSymbol = (_articulationdef.symbolFlags & ARTICFLAG_MAINNOFONT) == 0;
    char name[256];
    GetMainSymbolFont(&name);
    DebugOutDigit("Main symbol char: ", fontSymbol ? _articulationdef.mainSymbolChar : 0);
    DebugOutString("Main symbol font name: ", name);
    DebugOutDigit("Main symbol size: ", fontSymbol ? _articulationdef.mainSymbolSize : 0);
}

uint32_t OCArticulationDef::Tag() { return 0x4F044958u; }

int32_t OCArticulationDef::DataSize() { return sizeof _articulationdef; }

void* OCArticulationDef::Allocate() { return &_articulationdef; }

__OCBaseData* OCArticulationDef::CreateObject(unsigned long version) { return new OCArticulationDef(version); }

void OCArticulationDef::CloneMemoryFrom(__OCBaseData* source) { _CloneFixedFrom(source, &_articulationdef); }

void OCArticulationDef::GetMainSymbolFont(char (*name)[256]) {
    // Rationale: the host's answer is not looked at, and a host that
    // refuses (or lacks the call) may write nothing; the buffer must still
    // hold a text for the comparisons and dumps that read it.
    (*name)[0] = '\0';
    if (_articulationdef.symbolFlags & ARTICFLAG_MAINNOFONT) return;
    // The host writes straight into the caller's buffer; zeroing the last byte afterwards ends the
    // text within 256 bytes even if the host filled them all.
    OX_FontNumToName(static_cast<int16_t>(_articulationdef.mainSymbolFont), *name, PDK_VERSION_PARAMETER);
    (*name)[255] = '\0';
}

// The comparison is exact, including case. A definition whose main symbol uses no font has the
// empty name and so matches only an empty text.
bool OCArticulationDef::IsMainSymbolFont(const char (*name)[256]) {
    char own[256];
    GetMainSymbolFont(&own);
    return std::strncmp(own, *name, sizeof own) == 0;
}

int OCArticulationDef::GetAutoPosSide() {
    if ((_articulationdef.positionFlags & ARTICFLAG_AUTOPOS) == 0) return 0;
    static const int kSides[8] = {2, 3, 5, 4, 1, 0, 0, 0};
    // The masked bits index the table without a shift, so the mask must not let through more than
    // 7. Value 2 gives 5 and value 3 gives 4; values 5 to 7 give 0, the same answer as with
    // automatic positioning off.
    return kSides[_articulationdef.positionFlags & ARTICFLAG_SIDEMASK];
}
