// Preference-record mapping: where the host keeps the fields of the
// preference structures that plug-in code loads and saves under 'pf' tags.
//
// The host has no records of its own for these structures. Each field lives
// in one or two 16-bit words of a 12-byte other record (tag 'o','t',x,y),
// most of them under other.cmper 65534. The record calls assemble a
// structure from those words on load and spread it over them on save; this
// header is their data: the mapping tables, the two look-ups that say
// whether and how a 'pf' tag is mapped, and the joining and splitting of
// 4-byte fields.
//
// Rationale: the tables are writable because the record calls mark each
// entry `processed` while they group the entries that share an other
// record. The marks are cleared at the start of every load or save and mean
// nothing between calls; two mapped loads or saves must therefore never run
// at the same time.
#pragma once

#include <cstddef>
#include <cstdint>

// OXTag(a, b, c, d): a 4-character tag, the first character in the most
// significant byte, shared with the other record types.
#include "binding/hostrecords.h"

// How the word (or the two words) of an other record become a field.
enum MAP_ARRAY_CONVERSION : int32_t {
    MAPCONV_NONE = 0,           // the 16-bit word is the field
    MAPCONV_HIGHWORDFIRST = 1,  // 4-byte field: the entry's word is the high half, the next word the low half
    MAPCONV_LOWWORDFIRST = 2,   // 4-byte field: the entry's word is the low half, the next word the high half
    MAPCONV_INVERT = 3,         // 16-bit truth value stored inverted: 0 is 1, anything else is 0
    MAPCONV_LOWBYTE = 4,        // only the low byte of the word is the field
};

// One field of a preference structure and the word(s) that hold it.
// Invariants of every table entry: fieldSize is 2 or 4; wordIndex is 0..5,
// and 0..4 for a 4-byte field, whose second word is wordIndex + 1; the
// entries of a table cover every byte of their structure exactly once.
struct PREFERENCE_LOCATION_MAPRECORD {
    int16_t processed;  // scratch mark of the record calls; 0 between calls
    char tagChars[2];   // third and fourth character of the other record's tag
    int16_t cmper;      // other.cmper of the other record; 0 stands for 65534
    int16_t inci;       // other.inci of the other record
    int16_t structOffset;  // byte offset of the field in the structure
    int16_t wordIndex;     // first word of the other record that holds the field
    int16_t fieldSize;     // 2 or 4 bytes
    MAP_ARRAY_CONVERSION conversion;
};
// The tables are the library's own data, never exchanged with the host, so
// they keep the natural layout; it is the same on both targets.
static_assert(sizeof(PREFERENCE_LOCATION_MAPRECORD) == 20, "PREFERENCE_LOCATION_MAPRECORD layout");
static_assert(offsetof(PREFERENCE_LOCATION_MAPRECORD, tagChars) == 2, "PREFERENCE_LOCATION_MAPRECORD layout");
static_assert(offsetof(PREFERENCE_LOCATION_MAPRECORD, fieldSize) == 12, "PREFERENCE_LOCATION_MAPRECORD layout");
static_assert(offsetof(PREFERENCE_LOCATION_MAPRECORD, conversion) == 16, "PREFERENCE_LOCATION_MAPRECORD layout");

// The nine mapped structures, one table each. The order of the entries is
// fixed but not always that of their offsets.
extern PREFERENCE_LOCATION_MAPRECORD EDTPageFormatPrefsScore_MAP_ARRAY[22];  // 'pfPF', cmper 0: 48 bytes
extern PREFERENCE_LOCATION_MAPRECORD EDTExtractPrefs_MAP_ARRAY[25];          // 'pfEX': 50 bytes
extern PREFERENCE_LOCATION_MAPRECORD EDTPlaybackPrefs_MAP_ARRAY[7];          // 'pfPL': 14 bytes
extern PREFERENCE_LOCATION_MAPRECORD EDTShapeLinePrefs_MAP_ARRAY[43];        // 'pfSS': 96 bytes
extern PREFERENCE_LOCATION_MAPRECORD EDTPianoBracePrefs_MAP_ARRAY[11];       // 'pfPB': 44 bytes
extern PREFERENCE_LOCATION_MAPRECORD EDTRepeatPrefs_MAP_ARRAY[20];           // 'pfRP': 40 bytes
extern PREFERENCE_LOCATION_MAPRECORD EDTMiscDocPrefs_MAP_ARRAY[49];          // 'pfMS': 104 bytes
extern PREFERENCE_LOCATION_MAPRECORD EDTSizePrefs_MAP_ARRAY[23];             // 'pfSI': 54 bytes
extern PREFERENCE_LOCATION_MAPRECORD EDTDistancePrefs_MAP_ARRAY[36];         // 'pfDP': 76 bytes

// Is `tag`, asked for with `cmper`, one of the nine mapped structures?
// True: *table points to its first entry and *count holds the number of
// entries. 'pfPF' is a structure only under cmper 0; with another cmper the
// answer is false and *table and *count are left as they were. Any tag that
// is no mapped structure answers false with *table null and *count 0.
// Both outputs must be valid addresses.
bool mapPrefStruct(uint32_t tag, int16_t cmper, PREFERENCE_LOCATION_MAPRECORD** table, int16_t* count);

// Is `tag`, asked for with `cmper`, a run of whole 12-byte other records?
// Sets *count and *firstInci to 0 first. On a match *otherTag is the other
// records' tag, *count their number and *firstInci the other.inci of the
// first (the rest follow upward, all under other.cmper 65534); otherwise
// *otherTag is 0, meaning "not mapped". A range condition 1..n holds when
// cmper - 1, taken as an unsigned 16-bit number, is at most n - 1, so cmper
// 0 and negative cmpers never meet it. All three outputs must be valid.
void mapPrefTag(uint32_t tag, int16_t cmper, uint32_t* otherTag, int16_t* count, int16_t* firstInci);

// Is `tag` mapped under some cmper, as a structure or as a run? The record
// calls ask this when they have no key to read the cmper from: such a tag
// is never passed to the host in place of its other records.
bool isMappedPrefTag(uint32_t tag);

// Joins two words into a 4-byte field: MAPCONV_HIGHWORDFIRST makes `first`
// the high half and `second` the low half, MAPCONV_LOWWORDFIRST the
// reverse. Any other conversion answers 0.
int32_t makePrefsFourbyte(int16_t first, int16_t second, MAP_ARRAY_CONVERSION conversion);

// Splits a 4-byte field into its two words, the inverse of
// makePrefsFourbyte. Any other conversion writes neither word.
void makePrefsTwobytes(int32_t value, int16_t* first, int16_t* second, MAP_ARRAY_CONVERSION conversion);
