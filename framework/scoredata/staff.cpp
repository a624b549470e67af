/*
 * Gives typed access to the staff and page records that the host stores, and passes layout
 * requests on to it. A load fills the record embedded in the object, and the getters then decode
 * that memory without asking the host again, so later changes in the document stay unseen until a
 * reload. The full name is the exception: each call follows it through a text block to its raw
 * text. The staff settings at one entry reuse the staff decoding and differ in tag and key.
 */
#include "framework/scoredata/staff.h"

#include <cstring>

#include "framework/core/ocstring.h"
#include "framework/entries/noteentry.h"
#include "framework/scoredata/text.h"

namespace {

constexpr uint32_t TAG_STAFF = 0x534F4953u;              // 'SOIS'
constexpr uint32_t TAG_CURRENTSTAFFSPEC = 0x534F5343u;   // 'SOSC'
constexpr uint32_t TAG_PAGE = 0x534F5047u;               // 'SOPG'

// The low `bits` bits of value as a two's-complement number.
short SignedField(unsigned value, int bits) {
    const unsigned mask = (1u << bits) - 1;
    const unsigned sign = 1u << (bits - 1);
    value &= mask;
    // With bits = 6 the mask is 63 and the sign bit 32: a field of 62 has the sign bit set and
    // gives 62 - 64 = -2, while 5 stays 5.
    return static_cast<short>((value & sign) ? static_cast<int>(value) - static_cast<int>(mask + 1)
                                             : static_cast<int>(value));
}

}  // namespace

// --- OCStaff ----------------------------------------------------------------

const char* OCStaff::ClassName() { return "OCStaff"; }

void OCStaff::DebugDump() {
    __OCNoInciOther::DebugDump();
    const uint16_t word = _staffrecord.transposition;
    DebugOutBool("Transposition: ", word != 0);
    DebugOutBool("Chromatic Transposition:", (word & STAFFTRANS_CHROMATIC) != 0);
    DebugOutBool("Transposition - Set to clef: ", (word & STAFFTRANS_SETTOCLEF) != 0);
    // The bit is stored inverted, so a clear bit prints true, also for a word of 0.
    DebugOutBool("Transposition - Simplify key: ", (word & STAFFTRANS_NOKEYSIMPLIFY) == 0);
    DebugOutDigit("Transposition - Alteration: ", GetTransposeAlteration());
    DebugOutDigit("Transposition - Interval: ", GetTransposeInterval());
}

uint32_t OCStaff::Tag() { return TAG_STAFF; }

int32_t OCStaff::DataSize() { return sizeof _staffrecord; }

void* OCStaff::Allocate() { return &_staffrecord; }

// Allocate hands out the address of a member, so there is no heap block to free.
void OCStaff::Deallocate() {}

__OCBaseData* OCStaff::CreateObject(unsigned long version) { return new OCStaff(version); }

void OCStaff::CloneMemoryFrom(__OCBaseData* source) { _CloneFixedFrom(source, &_staffrecord); }

short OCStaff::GetTransposeInterval() {
    const uint16_t word = _staffrecord.transposition;
    if (word == 0) return 0;
    // The chromatic bit decides where the interval lies: 0x2FFE has it set and gives 0xFE = -2;
    // 0x0F81 has it clear and gives 0x0F81 >> 6 = 62, also -2.
    if (word & STAFFTRANS_CHROMATIC) return SignedField(word, 8);
    return SignedField(word >> 6, 6);
}

short OCStaff::GetTransposeAlteration() {
    const uint16_t word = _staffrecord.transposition;
    if (word == 0) return 0;
    // For the same two words, 0x2FFE gives bits 8-11 = 15, so -1, and 0x0F81 gives its low six
    // bits, 1. SignedField masks off the flag bits above the field.
    if (word & STAFFTRANS_CHROMATIC) return SignedField(word >> 8, 4);
    return SignedField(word, 6);
}

OCString* OCStaff::CreateFullNameString() {
    OCTextBlock block(PDK_VERSION_PARAMETER);
    // The result can go unchecked: CreateRawTextString tests the block's loaded size itself.
    block.Load(_staffrecord.fullNameID);
    return block.CreateRawTextString();
}

// --- OCCurrentStaffSpec -----------------------------------------------------

const char* OCCurrentStaffSpec::ClassName() { return "OCCurrentStaffSpec"; }

uint32_t OCCurrentStaffSpec::Tag() { return TAG_CURRENTSTAFFSPEC; }

bool OCCurrentStaffSpec::Load(unsigned short) { return false; }

bool OCCurrentStaffSpec::SaveAs(unsigned short) { return false; }

bool OCCurrentStaffSpec::SaveNew() { return false; }

unsigned long OCCurrentStaffSpec::GetItemNo() { return 0; }

bool OCCurrentStaffSpec::Load(OCNoteEntry* entry) {
    if (entry == nullptr) return false;
    const int16_t staff = entry->GetStaff();
    const int16_t measure = entry->GetMeasure();
    const int32_t position = static_cast<int32_t>(entry->GetDurationPosition());
    // Staff 3, measure 12, position 1024 puts 3 in bytes 0-1, 12 in bytes 2-3 and 1024 in bytes
    // 4-7. The fixed-width locals keep each copy to its own part of the key.
    std::memcpy(&_dataid.bytes[0], &staff, sizeof staff);
    std::memcpy(&_dataid.bytes[2], &measure, sizeof measure);
    std::memcpy(&_dataid.bytes[4], &position, sizeof position);
    // The number-keyed Load is closed in this class, so the key is filled by hand and the block
    // loaded directly. The new key stays in place even when this fails.
    return LoadDataBlock();
}

// --- OCPage -----------------------------------------------------------------

const char* OCPage::ClassName() { return "OCPage"; }

uint32_t OCPage::Tag() { return TAG_PAGE; }

int32_t OCPage::DataSize() { return sizeof _page; }

void* OCPage::Allocate() { return &_page; }

__OCBaseData* OCPage::CreateObject(unsigned long version) { return new OCPage(version); }

void OCPage::CloneMemoryFrom(__OCBaseData* source) { _CloneFixedFrom(source, &_page); }

// The data block is null or the embedded record, so reading the record
// itself gives the loaded page without dereferencing a null block.
short OCPage::GetFirstSystem() { return _page.firstSystem; }

bool OCPage::UpdateLayout(bool flag) {
    const auto page = static_cast<unsigned short>(GetItemNo());
    OX_UpdateLayout(static_cast<int16_t>(page), flag ? 1 : 0, PDK_VERSION_PARAMETER);
    // Without this reload _page would still hold the firstSystem from before the new layout.
    return Load(page);
}

// --- OCStaffSystems, OCStaffListIncis ---------------------------------------

const char* OCStaffSystems::ClassName() { return "OCStaffSystems"; }

void OCStaffSystems::UpdateFullLayout() { OX_UpdateLayout(1, 0, PDK_VERSION_PARAMETER); }

const char* OCStaffListIncis::ClassName() { return "OCStaffListIncis"; }

void OCStaffListIncis::LoadAllSystems() { DebugMsg("Implement LoadAllSystems!"); }
