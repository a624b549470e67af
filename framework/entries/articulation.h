// Articulations: the per-entry articulation record, the collection of an
// entry's articulations, and the articulation definition it refers to.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/basedata.h"
#include "framework/entries/entrydetail.h"

#pragma pack(push, 1)
// One articulation of an entry: which definition, and where. The two
// words that the library does not interpret are carried with the record.
struct EDTArticulation {
    int16_t articulationID;  // the definition's other.cmper
    int16_t horizontalPos;
    uint8_t unused4[2];
    int16_t verticalPos;
    uint8_t unused8[2];
};

// The definition of an articulation. The library reads the fields named
// here and carries the rest unchanged.
struct EDTArticulationDef {
    uint8_t mainSymbolChar;
    uint8_t unused1;
    uint8_t mainSymbolFont;  // font number
    uint8_t mainSymbolSize;
    uint8_t unused4[6];
    uint16_t positionFlags;  // ARTICFLAG_AUTOPOS, ARTICFLAG_SIDEMASK
    uint8_t unused12[10];
    uint8_t symbolFlags;  // ARTICFLAG_MAINNOFONT
    uint8_t unused23[25];
};
#pragma pack(pop)
static_assert(sizeof(EDTArticulation) == 10, "EDTArticulation layout");
static_assert(offsetof(EDTArticulation, horizontalPos) == 2 && offsetof(EDTArticulation, verticalPos) == 6,
              "EDTArticulation layout");
static_assert(sizeof(EDTArticulationDef) == 48, "EDTArticulationDef layout");
static_assert(offsetof(EDTArticulationDef, mainSymbolFont) == 2 && offsetof(EDTArticulationDef, mainSymbolSize) == 3,
              "EDTArticulationDef layout");
static_assert(offsetof(EDTArticulationDef, positionFlags) == 10 && offsetof(EDTArticulationDef, symbolFlags) == 22,
              "EDTArticulationDef layout");

// Bits of EDTArticulationDef::positionFlags.
constexpr uint16_t ARTICFLAG_AUTOPOS = 0x0008;   // positioned automatically
constexpr uint16_t ARTICFLAG_SIDEMASK = 0x0007;  // the host's side code for automatic positioning
// Bit of EDTArticulationDef::symbolFlags.
constexpr uint8_t ARTICFLAG_MAINNOFONT = 0x02;  // the main symbol is not a character of a font

class OCArticulationDef;

// One articulation record of a note entry (tag 'edIM', 10 bytes). The
// record lives in the object and _datablock points at it from
// construction on; a new object's bytes are zero and it is not loaded.
// SaveNew sets ENTRYFLAG_ARTICULATION on the note entry in memory; the
// flag reaches the host when the entry's frame is saved.
class OCArticulation : public __OCEntryDetail {
public:
    explicit OCArticulation(unsigned long version);
    ~OCArticulation() override = default;

    const char* ClassName() override;
    // The entry-detail dump, then "Articulation ID: ", "Horizontal
    // position: " and "Vertical position: ".
    void DebugDump() override;
    uint32_t Tag() override;      // 0x6564494D, 'edIM'
    int32_t DataSize() override;  // 10
    void* Allocate() override;    // &_articulation
    __OCBaseData* CreateObject(unsigned long version) override;
    // Copies the 10 bytes, loaded or not; the clone counts as loaded. The
    // key and _noteentry are left to CloneFrom and to the caller.
    void CloneMemoryFrom(__OCBaseData* source) override;
    // ENTRYFLAG_ARTICULATION; a null entry is left alone.
    void _SetEntryFlag(OCNoteEntry* entry, bool state) override;

    // The definition that articulationID names, loaded (or tried) with
    // PDK_VERSION_PARAMETER whatever this object's _version; returned
    // whether or not the load succeeded. The caller owns it.
    OCArticulationDef* CreateArticulationDef();

    int16_t GetArticulationID() const { return _articulation.articulationID; }
    void SetArticulationID(int16_t id) { _articulation.articulationID = id; }
    int16_t GetHorizontalPos() const { return _articulation.horizontalPos; }
    int16_t GetVerticalPos() const { return _articulation.verticalPos; }

    EDTArticulation _articulation;
};

// The articulations of one note entry, in incidence order: clones owned by
// the collection (see __OCCollectionEntryDetail).
class OCArticulations : public __OCCollectionEntryDetail {
public:
    explicit OCArticulations(OCNoteEntry* noteentry) : __OCCollectionEntryDetail(noteentry) {}

    const char* ClassName() override;
    // A new, empty OCArticulation.
    __OCBaseData* CreateElement(unsigned long version) override;

    // Whether an element refers to definition id (elements as there are
    // when the call starts).
    bool ContainsID(short id);
    OCArticulation* GetArticulationAt(int index) { return dynamic_cast<OCArticulation*>(GetItemAt(index)); }
};

// The definition of one articulation, numbered by other.cmper (the
// articulation ID); tag 0x4F044958, 48 bytes, held in the object.
class OCArticulationDef : public __OCNoInciOther {
public:
    explicit OCArticulationDef(unsigned long version);
    ~OCArticulationDef() override = default;

    const char* ClassName() override;
    // The other-record dump, then "Main symbol char: ", "Main symbol font
    // name: " and "Main symbol size: "; char and size show as 0 for a main
    // symbol that is not a font character.
    void DebugDump() override;
    uint32_t Tag() override;      // 0x4F044958
    int32_t DataSize() override;  // 48
    void* Allocate() override;    // &_articulationdef
    __OCBaseData* CreateObject(unsigned long version) override;
    // Copies the 48 bytes, loaded or not; the clone counts as loaded.
    void CloneMemoryFrom(__OCBaseData* source) override;

    // The name of the main symbol's font, as the host gives it, into the
    // caller's buffer; the empty text when the main symbol is not a font
    // character, or when the host writes no name. Always zero-terminated.
    void GetMainSymbolFont(char (*name)[256]);
    // Whether GetMainSymbolFont's text equals name exactly (case counts).
    bool IsMainSymbolFont(const char (*name)[256]);
    // The side the host places the articulation on when it positions it
    // automatically: 0 when it does not, else the side code mapped
    // 0->2, 1->3, 2->5, 3->4, 4->1, and 0 for codes 5 to 7.
    int GetAutoPosSide();

    EDTArticulationDef _articulationdef;
};
