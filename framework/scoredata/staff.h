// Staves and pages: the staff record (OCStaff), the staff settings in force
// at one entry (OCCurrentStaffSpec), one page record (OCPage), and the two
// small entries to the host's page layout (OCStaffSystems, OCStaffListIncis).
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/basedata.h"

class OCNoteEntry;
class OCString;

// Bits of the staff record's transposition word. With STAFFTRANS_CHROMATIC
// set, bits 0-7 hold the interval (8-bit signed) and bits 8-11 the
// alteration (4-bit signed); with it clear, bits 6-11 hold the interval and
// bits 0-5 the alteration (both 6-bit signed). A word of 0 transposes not.
constexpr uint16_t STAFFTRANS_CHROMATIC = 0x2000;
constexpr uint16_t STAFFTRANS_NOKEYSIMPLIFY = 0x4000;  // set: the key is not simplified
constexpr uint16_t STAFFTRANS_SETTOCLEF = 0x8000;

// The host's staff record. The library reads transposition and fullNameID;
// every other byte is carried unchanged.
#pragma pack(push, 1)
struct ESTAFF {
    uint8_t head[20];
    uint16_t transposition;
    uint8_t middle[8];
    uint16_t fullNameID;  // text block of the staff's full name
    uint8_t tail[82];
};
#pragma pack(pop)
static_assert(sizeof(ESTAFF) == 114, "ESTAFF layout");
static_assert(offsetof(ESTAFF, transposition) == 20 && offsetof(ESTAFF, fullNameID) == 30, "ESTAFF layout");

// One staff (instrument) of the document, keyed by its staff number
// (other.cmper). The 114 record bytes live inside the object and are all
// zero until a load succeeds.
//
// Not copyable: a copy would keep _datablock pointing into the original.
// Use CreateClone.
class OCStaff : public __OCNoInciOther {
public:
    explicit OCStaff(unsigned long version) : __OCNoInciOther(version) {}
    OCStaff(const OCStaff&) = delete;
    OCStaff& operator=(const OCStaff&) = delete;

    const char* ClassName() override;
    // The record dump with the staff number, then the transposition: whether
    // there is one, chromatic, set to clef, simplify key, alteration, interval.
    void DebugDump() override;
    uint32_t Tag() override;      // 'SOIS'
    int32_t DataSize() override;  // 114
    void* Allocate() override;    // &_staffrecord; _datablock is left alone
    void Deallocate() override;   // nothing: the record is embedded
    // A new OCStaff (also for an OCCurrentStaffSpec): record zero, not loaded.
    __OCBaseData* CreateObject(unsigned long version) override;
    // Copies all 114 bytes, loaded or not; the clone counts as loaded.
    void CloneMemoryFrom(__OCBaseData* source) override;
    ~OCStaff() override = default;

    // Staff steps that the transposition adds to a note's displacement; 0
    // when the staff does not transpose.
    short GetTransposeInterval();
    // Chromatic alteration of the transposition; 0 when it does not transpose.
    short GetTransposeAlteration();
    // A new string with the staff's full name, the caller owns it: the text
    // of text block fullNameID, empty when the block or its raw text cannot
    // be loaded. Never null.
    OCString* CreateFullNameString();

    ESTAFF _staffrecord = {};
};

// The staff record as it applies at one entry: the settings in force at a
// measure and position. Same record as OCStaff under tag 'SOSC', keyed by
// staff (bytes 0-1), measure (bytes 2-3) and position in the measure
// (bytes 4-7, 32-bit, in durationPosition units).
//
// It is loaded only through Load(OCNoteEntry*); the number-keyed operations
// of a staff do nothing here and answer false (GetItemNo 0), so LoadFirst
// answers false without a host call. Save writes a loaded object back under
// the key it was loaded with.
//
// Rationale: CreateObject and CloneMemoryFrom are OCStaff's, so a clone of
// an OCCurrentStaffSpec is an OCStaff with the same bytes and key.
class OCCurrentStaffSpec : public OCStaff {
public:
    explicit OCCurrentStaffSpec(unsigned long version) : OCStaff(version) {}
    OCCurrentStaffSpec(const OCCurrentStaffSpec&) = delete;
    OCCurrentStaffSpec& operator=(const OCCurrentStaffSpec&) = delete;

    const char* ClassName() override;
    uint32_t Tag() override;  // 'SOSC'
    ~OCCurrentStaffSpec() override = default;
    bool Load(unsigned short cmper) override;    // false, no host call
    bool SaveAs(unsigned short cmper) override;  // false, no host call
    bool SaveNew() override;                     // false, no host call
    unsigned long GetItemNo() override;          // 0

    // Keys the object by the entry's staff, measure and durationPosition and
    // loads it. A null entry answers false without a host call.
    bool Load(OCNoteEntry* entry);
};

// The host's page record. The library reads only firstSystem.
//
// Rationale for tag and size: pages are numbered records like measures
// ('SOMS') and staves ('SOIS'), so the tag follows their pattern, 'SO' and
// 'PG' for page. 24 bytes hold firstSystem at 8 and leave room for the
// page's other fields, which the library does not interpret and carries
// unchanged; the host stand-in keeps pages under the same tag and size.
#pragma pack(push, 1)
struct EPAGE {
    uint8_t head[8];
    int16_t firstSystem;  // the number of the first staff system on the page
    uint8_t tail[14];
};
#pragma pack(pop)
static_assert(sizeof(EPAGE) == 24, "EPAGE layout");
static_assert(offsetof(EPAGE, firstSystem) == 8, "EPAGE layout");

// One page, keyed by its page number (other.cmper, GetItemNo()).
//
// Not copyable: a copy would keep _datablock pointing into the original.
class OCPage : public __OCNoInciOther {
public:
    explicit OCPage(unsigned long version) : __OCNoInciOther(version) {}
    OCPage(const OCPage&) = delete;
    OCPage& operator=(const OCPage&) = delete;

    const char* ClassName() override;
    uint32_t Tag() override;      // 'SOPG'
    int32_t DataSize() override;  // 24
    void* Allocate() override;    // &_page
    __OCBaseData* CreateObject(unsigned long version) override;
    void CloneMemoryFrom(__OCBaseData* source) override;

    // firstSystem of the page as last loaded; 0 for a page never loaded.
    short GetFirstSystem();
    // Asks the host to lay the pages out again from this page (flag passed
    // as 0 or 1), then reloads the page so that the object holds the record
    // as the host now has it; answers that load's result.
    bool UpdateLayout(bool flag);

    EPAGE _page = {};
};

// The staff systems of the document as a whole.
class OCStaffSystems : public __OCBase {
public:
    const char* ClassName() override;
    // Lays the whole document out again, from page 1 (flag 0).
    void UpdateFullLayout();
};

// A placeholder: the systems of a staff list are not loaded.
class OCStaffListIncis : public __OCBase {
public:
    const char* ClassName() override;
    // Loads nothing; shows the developer message "Implement LoadAllSystems!".
    void LoadAllSystems();
};
