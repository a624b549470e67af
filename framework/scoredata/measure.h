// Measures: the host's measure record (OCMeasure), the measures of a region
// (OCMeasures), a browser over every measure of the document
// (OCBrowserMeasures), and the record that numbers a run of measures
// (OCMeasureNumberRegion).
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/basedata.h"
#include "framework/core/browser.h"
#include "framework/core/collection.h"
#include "framework/regions/region.h"
#include "framework/scoredata/keysignature.h"

// The host's measure record, one per measure, numbered from 1. The library
// reads four words of it; every other byte is carried unchanged.
#pragma pack(push, 1)
struct EDTMeasure {
    uint8_t other0[2];
    uint16_t keySig;    // the measure's key word (see OCKeySignature)
    uint8_t other4[4];
    uint16_t auxFlags;  // MEASAUX_*
    uint16_t meFlags;   // MEASME_*
    uint8_t other12[4];
    uint16_t newFlags;  // MEASNEW_*
    uint8_t other18[8];
};
#pragma pack(pop)
static_assert(sizeof(EDTMeasure) == 26, "EDTMeasure layout");
static_assert(offsetof(EDTMeasure, keySig) == 2, "EDTMeasure layout");
static_assert(offsetof(EDTMeasure, auxFlags) == 8, "EDTMeasure layout");
static_assert(offsetof(EDTMeasure, meFlags) == 10, "EDTMeasure layout");
static_assert(offsetof(EDTMeasure, newFlags) == 16, "EDTMeasure layout");

// auxFlags
constexpr uint16_t MEASAUX_POSMASK = 0x0007;    // note positioning code, bits 0-2
constexpr uint16_t MEASAUX_TIMESIG = 0x0010;    // time signature: display state 2
constexpr uint16_t MEASAUX_KEYSIG = 0x0020;     // key signature: display state 2
constexpr uint16_t MEASAUX_FULLNAMES = 0x0800;  // only on hosts above 0x0FFFFFFF
// meFlags
constexpr uint16_t MEASME_BARLINEMASK = 0x00F0;  // barline style code, bits 4-7
constexpr uint16_t MEASME_TIMESIG = 0x0400;      // time signature: display state 1
constexpr uint16_t MEASME_KEYSIG = 0x0800;       // key signature: display state 1
// newFlags
constexpr uint16_t MEASNEW_LEFTBARLINEMASK = 0x00F0;  // left barline style code, bits 4-7

// One measure record ('SOMS'), keyed by other.cmper = the measure number.
//
// The record lives inside the object, all zero until loaded or cloned. The
// flag setters (_SetAuxFlag, _SetMeFlag, _SetNewFlag and the display and
// full-name setters built on them) write through _datablock; every other
// accessor works on the embedded record. After a load or a clone both are
// the same bytes. A measure that was neither loaded nor cloned has no
// _datablock: its flag setters change nothing.
//
// Changes reach the host only through Save, SaveAs or SaveNew.
//
// Not copyable: a copy would keep _datablock pointing into the original
// and share _keysig. Use CreateClone.
class OCMeasure : public __OCNoInciOther {
public:
    // How a key or time signature is shown at the measure. Stored as two
    // bits; a record with both set (as the host may deliver it) reads as
    // DISPLAY_HIDE.
    //
    // Rationale: the enumerations have a fixed underlying type so that an
    // out-of-range value, which the setters must ignore, is a valid value
    // of the type rather than undefined behaviour.
    enum DISPLAY_STATES : int {
        DISPLAY_IFNEEDED = 0,  // both bits clear
        DISPLAY_SHOW = 1,      // the meFlags bit
        DISPLAY_HIDE = 2,      // the auxFlags bit
    };
    // Barline styles, stored as the same number in bits 4-7 of the word;
    // codes 7 to 15 in a record read back as BARLINE_NORMAL.
    enum BARLINE_STYLES : int {
        BARLINE_NORMAL = 0,
        BARLINE_NONE = 1,
        BARLINE_DOUBLE = 2,
        BARLINE_DASHED = 3,
        BARLINE_THICK = 4,
        BARLINE_FINAL = 5,
        BARLINE_CUSTOM = 6,
    };
    // How the notes of the measure are spaced: stored as the codes 4, 0, 6
    // in bits 0-2 of auxFlags; any other code reads as POSITIONING_MANUAL.
    enum POSITIONING_MODES : int {
        POSITIONING_TIMESIG = 0,  // code 4
        POSITIONING_BEATCHART = 1,  // code 0
        POSITIONING_MANUAL = 2,   // code 6
    };

    explicit OCMeasure(unsigned long version) : __OCNoInciOther(version) {}
    OCMeasure(const OCMeasure&) = delete;
    OCMeasure& operator=(const OCMeasure&) = delete;

    const char* ClassName() override;  // "OCMeasure"
    uint32_t Tag() override;           // 'SOMS'
    int32_t DataSize() override;       // 26
    void* Allocate() override;         // &_record; _datablock is left alone
    // A new, unloaded measure without key signature object.
    __OCBaseData* CreateObject(unsigned long version) override;
    // Copies the source's 26 record bytes, loaded or not; the clone counts
    // as loaded. The source's key signature object is not shared or copied.
    void CloneMemoryFrom(__OCBaseData* source) override;
    ~OCMeasure() override;

    // The measure's key as a key signature object that the measure owns:
    // made on the first call on a loaded (or cloned) measure and reused
    // after, its key word refreshed from keySig on every call. Null for a
    // measure that is not loaded. Changing the object does not change
    // keySig; it is never loaded from or saved to the host.
    OCKeySignature* GetKeySignature();

    // Set (state true) or clear the mask bits of one flag word, through
    // _datablock; nothing happens when there is none.
    void _SetAuxFlag(unsigned short mask, bool state);
    void _SetMeFlag(unsigned short mask, bool state);
    void _SetNewFlag(unsigned short mask, bool state);

    // Out-of-range states change nothing.
    void SetKeySignatureDisplay(DISPLAY_STATES state);
    DISPLAY_STATES GetKeySignatureDisplay();
    void SetTimeSignatureDisplay(DISPLAY_STATES state);
    DISPLAY_STATES GetTimeSignatureDisplay();

    // For a style from 0 to 6 writes its code to *mask and answers true;
    // otherwise writes 0 and answers false.
    bool _GetBarlineMask(BARLINE_STYLES style, unsigned short* mask);
    // Out-of-range styles change nothing.
    void SetBarline(BARLINE_STYLES style);
    BARLINE_STYLES GetBarline();
    void SetLeftBarline(BARLINE_STYLES style);
    BARLINE_STYLES GetLeftBarline();

    // Only hosts above 0x0FFFFFFF know the setting; on older ones the setter
    // does nothing and the getter answers false. RunningOrvaneVersion is
    // read at every call.
    void SetShowFullNames(bool state);
    bool GetShowFullNames();

    // Out-of-range modes change nothing; bits 3-15 of auxFlags stay.
    void SetPositioningNotesMode(POSITIONING_MODES mode);
    POSITIONING_MODES GetPositioningNotesMode();

    // Always null: the library has no beat-chart record.
    __OCBaseData* CreateBeatChart(bool create);

    // Owned; null until the first GetKeySignature on a loaded measure.
    OCKeySignature* _keysig = nullptr;
    EDTMeasure _record = {};

private:
    void _SetFlag(size_t offset, unsigned short mask, bool state);
    void _SetDisplay(DISPLAY_STATES state, uint16_t auxBit, uint16_t meBit);
    DISPLAY_STATES _GetDisplay(uint16_t auxBit, uint16_t meBit) const;
    // Puts a style's code into bits 4-7 of word; false for a style out of range.
    bool _PutBarline(uint16_t& word, BARLINE_STYLES style);
    static BARLINE_STYLES _BarlineOf(uint16_t word);
};

// The measures of a region's measure range, as clones owned by the
// collection; they live until the next LoadRegion or the collection's end.
class OCMeasures : public __OCCollectionData {
public:
    const char* ClassName() override;  // "OCMeasures"
    // A new, unloaded OCMeasure.
    __OCBaseData* CreateElement(unsigned long version) override;
    // Replaces the contents with every measure from the region's start
    // measure to its end measure, inclusive, in order; a measure that does
    // not load is skipped. Staves and positions play no part.
    void LoadRegion(OCMusicRegion* region, unsigned long version);
};

// Visits every measure record of the document through one working
// OCMeasure, which the handler must not keep past its Iterate call.
// GetCount() is the number of measures of the document.
class OCBrowserMeasures : public __OCBrowserNoInciOther {
public:
    const char* ClassName() override;  // "OCBrowserMeasures"
    // A new, unloaded OCMeasure with PDK_VERSION_PARAMETER; the caller owns it.
    __OCBaseData* CreateAnObject() override;
};

// The measure-number region record in its two layouts: the current one
// (hosts from 0x0F000000) and the earlier one. Only the three fields that
// the library reads are named; every other byte is carried unchanged.
#pragma pack(push, 1)
struct EDTMeasNumberRegion {
    uint8_t other0[132];
    int16_t firstMeasure;  // first measure of the region
    int16_t stopMeasure;   // last measure + 1
    uint8_t other136[4];
    int16_t baseNumber;    // number shown at the first measure - 1
    uint8_t other142[54];
};
struct EDTMeasNumberRegionEarlier {
    uint8_t other0[6];
    int16_t firstMeasure;
    int16_t stopMeasure;
    uint8_t other10[6];
    int16_t baseNumber;
    uint8_t other18[70];
};
#pragma pack(pop)
static_assert(sizeof(EDTMeasNumberRegion) == 196, "EDTMeasNumberRegion layout");
static_assert(offsetof(EDTMeasNumberRegion, firstMeasure) == 132, "EDTMeasNumberRegion layout");
static_assert(offsetof(EDTMeasNumberRegion, stopMeasure) == 134, "EDTMeasNumberRegion layout");
static_assert(offsetof(EDTMeasNumberRegion, baseNumber) == 140, "EDTMeasNumberRegion layout");
static_assert(sizeof(EDTMeasNumberRegionEarlier) == 88, "EDTMeasNumberRegionEarlier layout");
static_assert(offsetof(EDTMeasNumberRegionEarlier, firstMeasure) == 6, "EDTMeasNumberRegionEarlier layout");
static_assert(offsetof(EDTMeasNumberRegionEarlier, stopMeasure) == 8, "EDTMeasNumberRegionEarlier layout");
static_assert(offsetof(EDTMeasNumberRegionEarlier, baseNumber) == 16, "EDTMeasNumberRegionEarlier layout");

// The first version word whose host uses the current layout.
constexpr uint32_t MEASNUMBERREGION_CURRENT_VERSION = 0x0F000000u;

// One measure-number region record ('SOMN'), keyed by other.cmper = the
// number of the region. The object holds room for both layouts, the
// current one first; RunningOrvaneVersion picks the layout at every call
// (DataSize, Allocate and every accessor).
//
// Every load (Load, LoadFirst, LoadNext, LoadDataBlock itself) fills the
// area of the layout in force and points _datablock at it, so a load never
// writes past the area it fills. A record loaded under one layout is not
// saved once the version word has crossed to the other (Save, SaveAs and
// SaveNew answer false without a host call): its bytes are not in the
// layout that the host now expects. Its accessors then read the other,
// stale area, and a clone of it holds no record; reload it instead.
//
// The accessors' plus and minus 1 wrap around in 16 bits.
//
// Not copyable: a copy would keep _datablock pointing into the original.
// Use CreateClone.
class OCMeasureNumberRegion : public __OCNoInciOther {
public:
    explicit OCMeasureNumberRegion(unsigned long version) : __OCNoInciOther(version) {}
    OCMeasureNumberRegion(const OCMeasureNumberRegion&) = delete;
    OCMeasureNumberRegion& operator=(const OCMeasureNumberRegion&) = delete;

    const char* ClassName() override;  // "OCMeasureNumberRegion"
    uint32_t Tag() override;           // 'SOMN'
    int32_t DataSize() override;       // 196 or 88
    void* Allocate() override;         // the area of the layout in force; _datablock is left alone
    __OCBaseData* CreateObject(unsigned long version) override;
    // Copies DataSize() bytes of the source's area into own, loaded or not;
    // the clone counts as loaded. A source whose record sits in the area of
    // the other layout leaves this object without a record (ClearData).
    void CloneMemoryFrom(__OCBaseData* source) override;
    bool Save() override;
    bool SaveNew() override;

    void SetStartMeasure(short measure);
    short GetStartMeasure();
    // Stores measure + 1.
    void SetEndMeasure(short measure);
    short GetEndMeasure();
    // Stores number - 1.
    void SetStartNumber(short number);
    short GetStartNumber();
    // Whether GetStartMeasure() <= measure <= GetEndMeasure().
    bool ContainsMeasure(short measure);

    EDTMeasNumberRegion _current = {};
    EDTMeasNumberRegionEarlier _earlier = {};

private:
    static bool _UsesCurrentLayout();
    // A record held in the area of the other layout must not be saved.
    bool _HeldInCurrentLayout() { return _datablock == Allocate(); }
};
