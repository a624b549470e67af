// The host's frame records, used in place: a frame header (EXTGF2005a)
// with its entry array (EXENTRY, up to twelve note slots each) and tuplet
// array (EXFRAMETUPLET). The host allocates and owns all three; the library
// reads the header and writes into the arrays.
//
// All three are host formats: packed, little-endian, 32-bit pointers.
// EXENTRY is 146 bytes, so in an array every other entry starts on a
// 2-byte boundary: never bind a reference to one of its fields or read a
// 32-bit field through an aligned pointer; copy it (memcpy) or go through
// __OCBase::Set32BitFlag.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

struct EXNOTESLOT {
    int16_t displacement;  // staff step from the root of the key in effect
    int16_t raiseLower;    // chromatic raise (+) or lower (-) against the key
    int16_t noteID;        // unique within its entry
    uint32_t noteFlags;
};

struct EXENTRY {
    int32_t entryNumber;  // 0: not numbered yet
    int16_t duration;
    uint8_t unused6[2];
    uint32_t flags;
    uint16_t flags2;
    int16_t noteCount;  // used slots, 0 to 12; always the first ones
    EXNOTESLOT notes[12];
    int32_t durationPosition;  // from the start of the measure
    uint8_t unused140[4];
    int16_t clefIndex;
};

// A tuplet definition, carried whole and never interpreted by the library.
struct EDTTuplet2005 {
    uint8_t bytes[30];
};

struct EXFRAMETUPLET {
    int16_t entryIndex;  // index in the frame's entries of the entry that starts the tuplet
    uint8_t unused2[2];
    int16_t tupletNumber;  // among the tuplets that start at that entry, from 0
    uint8_t unused6[4];
    EDTTuplet2005 payload;
};

struct EXTGF2005a {
    uint16_t selector;  // passed back to OX_LoadTGF on reload
    int16_t staffSlot;  // the staff number of every entry of the frame
    int16_t inst;       // the slot; passed back to OX_LoadTGF on reload
    int16_t meas;
    int16_t layer;
    uint8_t unused10[2];
    int16_t frame;  // shown in dumps only
    EXENTRY* entries;
    int16_t entryCount;
    EXFRAMETUPLET* tuplets;
    int16_t tupletCount;
};

#pragma pack(pop)

static_assert(sizeof(void*) == 4, "host records hold 32-bit pointers: build for a 32-bit target");
static_assert(sizeof(EXNOTESLOT) == 10, "EXNOTESLOT layout");
static_assert(offsetof(EXNOTESLOT, noteID) == 4 && offsetof(EXNOTESLOT, noteFlags) == 6, "EXNOTESLOT layout");
static_assert(sizeof(EXENTRY) == 146, "EXENTRY layout");
static_assert(offsetof(EXENTRY, duration) == 4 && offsetof(EXENTRY, flags) == 8 && offsetof(EXENTRY, flags2) == 12,
              "EXENTRY layout");
static_assert(offsetof(EXENTRY, noteCount) == 14 && offsetof(EXENTRY, notes) == 16, "EXENTRY layout");
static_assert(offsetof(EXENTRY, durationPosition) == 136 && offsetof(EXENTRY, clefIndex) == 144, "EXENTRY layout");
static_assert(sizeof(EXFRAMETUPLET) == 40, "EXFRAMETUPLET layout");
static_assert(offsetof(EXFRAMETUPLET, tupletNumber) == 4 && offsetof(EXFRAMETUPLET, payload) == 10,
              "EXFRAMETUPLET layout");
static_assert(offsetof(EXTGF2005a, staffSlot) == 2 && offsetof(EXTGF2005a, inst) == 4 && offsetof(EXTGF2005a, meas) == 6,
              "EXTGF2005a layout");
static_assert(offsetof(EXTGF2005a, layer) == 8 && offsetof(EXTGF2005a, frame) == 12, "EXTGF2005a layout");
static_assert(offsetof(EXTGF2005a, entries) == 14 && offsetof(EXTGF2005a, entryCount) == 18, "EXTGF2005a layout");
static_assert(offsetof(EXTGF2005a, tuplets) == 20 && offsetof(EXTGF2005a, tupletCount) == 24, "EXTGF2005a layout");

// Bits of EXENTRY::flags.
constexpr uint32_t ENTRYFLAG_STEMUP = 0x00000001u;
constexpr uint32_t ENTRYFLAG_BIT6 = 0x00000040u;
constexpr uint32_t ENTRYFLAG_BIT7 = 0x00000080u;
constexpr uint32_t ENTRYFLAG_BIT10 = 0x00000400u;
constexpr uint32_t ENTRYFLAG_BEAMBEAT = 0x00000800u;
constexpr uint32_t ENTRYFLAG_SPECIALALTS = 0x00001000u;
constexpr uint32_t ENTRYFLAG_BIT14 = 0x00004000u;
constexpr uint32_t ENTRYFLAG_BIT17 = 0x00020000u;
constexpr uint32_t ENTRYFLAG_TUPLET = 0x00080000u;
constexpr uint32_t ENTRYFLAG_BIT20 = 0x00100000u;
constexpr uint32_t ENTRYFLAG_ARTICULATION = 0x00200000u;
constexpr uint32_t ENTRYFLAG_NOTEDETAIL = 0x00400000u;
constexpr uint32_t ENTRYFLAG_RESTNOTERECORD = 0x01000000u;
constexpr uint32_t ENTRYFLAG_NOTE = 0x40000000u;
// What a copied entry loses: it keeps flags AND 0xFF85AB3F.
constexpr uint32_t ENTRYFLAGS_CLEARED_ON_COPY = ENTRYFLAG_BIT6 | ENTRYFLAG_BIT7 | ENTRYFLAG_BIT10 |
                                                ENTRYFLAG_SPECIALALTS | ENTRYFLAG_BIT14 | ENTRYFLAG_BIT17 |
                                                ENTRYFLAG_TUPLET | ENTRYFLAG_BIT20 | ENTRYFLAG_ARTICULATION |
                                                ENTRYFLAG_NOTEDETAIL;
static_assert(ENTRYFLAGS_CLEARED_ON_COPY == 0x007A54C0u, "copy mask");

// Bits of EXENTRY::flags2.
constexpr uint16_t ENTRYFLAG2_BIT2 = 0x0004;
constexpr uint16_t ENTRYFLAG2_BIT5 = 0x0020;

// Bits of EXNOTESLOT::noteFlags.
constexpr uint32_t NOTEFLAG_BIT31 = 0x80000000u;
constexpr uint32_t NOTEFLAG_TIE = 0x40000000u;
constexpr uint32_t NOTEFLAG_ACCIDENTAL = 0x01000000u;
constexpr uint32_t NOTEFLAGS_IDCOPY = 0x001F0000u;

constexpr int EXENTRY_MAX_NOTES = 12;

// When true (always, in this library), CleanTGF gives an entry without
// notes one note record, because the host keeps no entry without one.
extern bool CanAddNoteRecordToRests;

// Brings every entry of a frame into the state the host expects before it
// reads the frame: unique note IDs, the ID copy in the note flags, unused
// slots zeroed, and a note record for an entry without notes. Called by the
// frame calls that hand a frame to the host; running it twice changes
// nothing more (except that a note record it added gets its ID).
void CleanTGF(EXTGF2005a* frame);

// Field access for entries that may sit on 2-byte boundaries.
inline uint32_t EntryFlags(const EXENTRY* entry) {
    uint32_t flags;
    __builtin_memcpy(&flags, reinterpret_cast<const uint8_t*>(entry) + offsetof(EXENTRY, flags), 4);
    return flags;
}
inline void SetEntryFlags(EXENTRY* entry, uint32_t flags) {
    __builtin_memcpy(reinterpret_cast<uint8_t*>(entry) + offsetof(EXENTRY, flags), &flags, 4);
}
