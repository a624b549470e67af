// The preference mapping tables and their look-ups.
#include "binding/prefmaps.h"

#include <iterator>

namespace {

// The shape of a field: its size and how its word(s) become it.
struct FieldKind {
    // Bytes that the field takes in the preference structure. In every table the offsets and sizes
    // join without gaps or overlaps, though not always in row order.
    int16_t size;
    MAP_ARRAY_CONVERSION conversion;
};
constexpr FieldKind W{2, MAPCONV_NONE};           // one 16-bit word as it is
// Covers the given word and the one after it. Words run from 0 to 5 in these tables, so such a row
// may start at word 4 at the latest.
constexpr FieldKind L{4, MAPCONV_HIGHWORDFIRST};  // two words, the first the high half
constexpr FieldKind I{2, MAPCONV_INVERT};         // one word holding the inverted truth value
constexpr FieldKind B{2, MAPCONV_LOWBYTE};        // the low byte of one word

// One table entry, its arguments in the order in which the tables are read:
// the field's offset, the other record ('o','t' and two characters), its
// cmper (0 for 65534) and inci, the word, the field's kind.
constexpr PREFERENCE_LOCATION_MAPRECORD F(int16_t offset, const char (&tag)[3], int16_t cmper, int16_t inci,
                                          int16_t word, FieldKind kind) {
    // Moves the arguments into the record's member order, where the offset comes after the inci.
    // The tag is a reference to exactly three characters, two plus the closing zero, so a tag of
    // another length does not compile. F(4, "15", 0, 0, 2, L) describes the 4 bytes at offset 4,
    // held in words 2 and 3.
    return PREFERENCE_LOCATION_MAPRECORD{0, {tag[0], tag[1]}, cmper, inci, offset, word, kind.size, kind.conversion};
}

}  // namespace

// clang-format off
//                                         offset  tag cmper inci word kind
PREFERENCE_LOCATION_MAPRECORD EDTPageFormatPrefsScore_MAP_ARRAY[22] = {
    F( 0, "14", 0, 0, 0, L),
    F( 4, "15", 0, 0, 2, L),
    F( 8, "39", 0, 0, 2, W),
    F(10, "16", 0, 0, 0, W),
    F(12, "16", 0, 0, 1, W),
    F(14, "16", 0, 0, 2, W),
    F(16, "16", 0, 0, 3, W),
    F(18, "02", 0, 0, 0, W),
    F(20, "02", 0, 0, 1, W),
    F(22, "02", 0, 0, 2, W),
    F(24, "02", 0, 0, 3, W),
    F(26, "17", 0, 0, 0, W),
    F(28, "17", 0, 0, 1, W),
    F(30, "17", 0, 0, 3, W),
    F(32, "17", 0, 0, 2, W),
    F(34, "01", 0, 0, 4, W),
    F(36, "02", 0, 0, 4, W),
    F(38, "13", 0, 0, 5, W),
    F(40, "13", 0, 0, 4, W),
    F(42, "02", 0, 0, 5, W),
    F(44, "03", 0, 0, 0, W),
    F(46, "03", 0, 0, 1, W),
};

// The words run on without a break from inci 4 word 1 to inci 8 word 1 of 'ot77', but the last
// four rows are out of offset order: 46 and 48 come before 42 and 44. The rows cover 50 bytes.
PREFERENCE_LOCATION_MAPRECORD EDTExtractPrefs_MAP_ARRAY[25] = {
    F( 0, "77", 0, 4, 1, W),
    F( 2, "77", 0, 4, 2, W),
    F( 4, "77", 0, 4, 3, W),
    F( 6, "77", 0, 4, 4, W),
    F( 8, "77", 0, 4, 5, W),
    F(10, "77", 0, 5, 0, W),
    F(12, "77", 0, 5, 1, W),
    F(14, "77", 0, 5, 2, W),
    F(16, "77", 0, 5, 3, W),
    F(18, "77", 0, 5, 4, W),
    F(20, "77", 0, 5, 5, W),
    F(22, "77", 0, 6, 0, W),
    F(24, "77", 0, 6, 1, W),
    F(26, "77", 0, 6, 2, W),
    F(28, "77", 0, 6, 3, W),
    F(30, "77", 0, 6, 4, W),
    F(32, "77", 0, 6, 5, W),
    F(34, "77", 0, 7, 0, W),
    F(36, "77", 0, 7, 1, W),
    F(38, "77", 0, 7, 2, W),
    F(40, "77", 0, 7, 3, W),
    F(46, "77", 0, 7, 4, W),
    F(48, "77", 0, 7, 5, W),
    F(42, "77", 0, 8, 0, W),
    F(44, "77", 0, 8, 1, W),
};

// Seven single words, 14 bytes in all. The array bound has to equal the number of rows: surplus
// rows do not compile, while missing ones would leave zeroed records that std::size still counts.
PREFERENCE_LOCATION_MAPRECORD EDTPlaybackPrefs_MAP_ARRAY[7] = {
    F( 0, "13", 0, 0, 1, W),
    F( 2, "39", 0, 0, 3, W),
    F( 4, "36", 0, 0, 0, W),
    F( 6, "36", 0, 0, 5, W),
    F( 8, "37", 0, 0, 0, W),
    F(10, "37", 0, 0, 1, W),
    F(12, "37", 0, 0, 2, W),
};

// The 'FI' rows name their own cmper, 11 or 12, where the other rows have 0 and so mean 65534. The
// fields at 28 to 38 take only the low byte of their word. The rows cover 96 bytes.
PREFERENCE_LOCATION_MAPRECORD EDTShapeLinePrefs_MAP_ARRAY[43] = {
    F( 0, "92",  0, 0, 0, W),
    F( 2, "92",  0, 0, 1, W),
    F( 4, "92",  0, 0, 2, W),
    F( 6, "92",  0, 0, 3, W),
    F( 8, "FI", 11, 0, 0, W),
    F(10, "FI", 11, 0, 1, W),
    F(12, "FI", 12, 0, 4, W),
    F(14, "FI", 11, 0, 4, W),
    F(16, "FI", 12, 0, 0, L),
    F(20, "FI", 12, 0, 2, L),
    F(24, "FI", 11, 0, 2, W),
    F(26, "FI", 11, 0, 5, W),
    F(28, "12",  0, 0, 5, B),
    F(30, "11",  0, 0, 5, B),
    F(32, "69",  0, 0, 4, B),
    F(34, "69",  0, 0, 5, B),
    F(36, "69",  0, 0, 2, B),
    F(38, "69",  0, 0, 3, B),
    F(40, "51",  0, 0, 5, W),
    F(42, "53",  0, 0, 5, W),
    F(44, "51",  0, 0, 4, W),
    F(46, "53",  0, 0, 4, W),
    F(48, "50",  0, 0, 4, W),
    F(50, "53",  0, 1, 0, W),
    F(52, "53",  0, 1, 1, W),
    F(54, "53",  0, 1, 2, W),
    F(56, "53",  0, 1, 3, W),
    F(58, "51",  0, 0, 0, L),
    F(62, "51",  0, 0, 2, L),
    F(66, "53",  0, 0, 2, W),
    F(68, "53",  0, 0, 0, W),
    F(70, "53",  0, 0, 1, W),
    F(72, "93",  0, 0, 0, L),
    F(76, "53",  0, 0, 3, W),
    F(78, "50",  0, 0, 5, W),
    F(80, "50",  0, 0, 0, W),
    F(82, "50",  0, 0, 1, W),
    F(84, "50",  0, 0, 2, W),
    F(86, "50",  0, 0, 3, W),
    F(88, "97",  0, 1, 0, W),
    F(90, "97",  0, 1, 1, W),
    F(92, "97",  0, 1, 2, W),
    F(94, "97",  0, 1, 3, W),
};

// Every field here is a two-word value, so the offsets rise by 4 and the eleven rows cover 44
// bytes.
PREFERENCE_LOCATION_MAPRECORD EDTPianoBracePrefs_MAP_ARRAY[11] = {
    F( 0, "65", 0, 0, 2, L),
    F( 4, "60", 0, 0, 2, L),
    F( 8, "65", 0, 0, 4, L),
    F(12, "60", 0, 0, 4, L),
    F(16, "61", 0, 0, 0, L),
    F(20, "61", 0, 0, 2, L),
    F(24, "61", 0, 0, 4, L),
    F(28, "60", 0, 0, 0, L),
    F(32, "64", 0, 0, 2, L),
    F(36, "45", 0, 0, 2, L),
    F(40, "45", 0, 0, 4, L),
};

// Offsets 24 and 28 come from 'ot05' and 'ot76', the latter in the middle of the 'ot72' words, so
// a row's source cannot be worked out by counting on from the row before. The rows cover 40 bytes.
PREFERENCE_LOCATION_MAPRECORD EDTRepeatPrefs_MAP_ARRAY[20] = {
    F( 0, "70", 0, 0, 0, W),
    F( 2, "70", 0, 0, 1, W),
    F( 4, "70", 0, 0, 2, W),
    F( 6, "70", 0, 0, 3, W),
    F( 8, "70", 0, 0, 4, W),
    F(10, "70", 0, 0, 5, W),
    F(12, "71", 0, 0, 0, W),
    F(14, "71", 0, 0, 1, W),
    F(16, "71", 0, 0, 2, W),
    F(18, "71", 0, 0, 3, W),
    F(20, "71", 0, 0, 4, W),
    F(22, "71", 0, 0, 5, W),
    F(24, "05", 0, 0, 3, W),
    F(26, "72", 0, 0, 0, W),
    F(28, "76", 0, 0, 2, W),
    F(30, "72", 0, 0, 1, W),
    F(32, "72", 0, 0, 2, W),
    F(34, "72", 0, 0, 3, W),
    F(36, "72", 0, 0, 4, W),
    F(38, "72", 0, 0, 5, W),
};

// Holds the only inverted field of all the tables, at offset 12. The last row is the one row here
// with a cmper of its own, 10 of 'otFI'. The rows cover 104 bytes.
PREFERENCE_LOCATION_MAPRECORD EDTMiscDocPrefs_MAP_ARRAY[49] = {
    F(  0, "36",  0, 0, 4, W),
    F(  2, "03",  0, 0, 4, W),
    F(  4, "03",  0, 0, 5, W),
    F(  6, "09",  0, 0, 5, W),
    F(  8, "36",  0, 0, 2, W),
    F( 10, "36",  0, 0, 3, W),
    F( 12, "36",  0, 0, 1, I),
    F( 14, "41",  0, 0, 0, W),
    F( 16, "41",  0, 0, 1, W),
    F( 18, "20",  0, 0, 0, W),
    F( 20, "27",  0, 0, 1, W),
    F( 22, "01",  0, 0, 0, W),
    F( 24, "13",  0, 0, 2, W),
    F( 26, "15",  0, 0, 4, W),
    F( 28, "27",  0, 0, 0, W),
    F( 30, "27",  0, 0, 4, W),
    F( 32, "44",  0, 0, 4, W),
    F( 34, "27",  0, 0, 2, W),
    F( 36, "12",  0, 0, 2, W),
    F( 38, "12",  0, 0, 3, W),
    F( 40, "12",  0, 0, 1, W),
    F( 42, "41",  0, 2, 1, W),
    F( 44, "23",  0, 0, 1, W),
    F( 46, "19",  0, 0, 2, W),
    F( 48, "19",  0, 0, 3, W),
    F( 50, "31",  0, 0, 5, W),
    F( 52, "19",  0, 0, 4, B),
    F( 54, "19",  0, 0, 5, B),
    F( 56, "44",  0, 0, 3, W),
    F( 58, "05",  0, 0, 4, W),
    F( 60, "05",  0, 0, 5, W),
    F( 62, "13",  0, 0, 0, W),
    F( 64, "41",  0, 0, 5, W),
    F( 66, "12",  0, 0, 4, W),
    F( 68, "01",  0, 0, 1, W),
    F( 70, "93",  0, 0, 4, W),
    F( 72, "76",  0, 0, 4, W),
    F( 74, "93",  0, 0, 2, W),
    F( 76, "76",  0, 0, 3, W),
    F( 78, "17",  0, 0, 5, W),
    F( 80, "23",  0, 0, 4, W),
    F( 82, "16",  0, 0, 5, W),
    F( 84, "62",  0, 0, 0, L),
    F( 88, "62",  0, 0, 2, L),
    F( 92, "41",  0, 2, 0, W),
    F( 94, "41",  0, 0, 2, W),
    F( 96, "41",  0, 1, 3, L),
    F(100, "76",  0, 0, 5, W),
    F(102, "FI", 10, 0, 2, W),
};

// Four fields are two words wide, at offsets 4, 8, 34 and 48, so an offset is not simply twice the
// row number. The rows cover 54 bytes.
PREFERENCE_LOCATION_MAPRECORD EDTSizePrefs_MAP_ARRAY[23] = {
    F( 0, "67", 0, 0, 2, W),
    F( 2, "58", 0, 0, 4, W),
    F( 4, "68", 0, 0, 2, L),
    F( 8, "62", 0, 0, 4, L),
    F(12, "03", 0, 0, 3, W),
    F(14, "23", 0, 0, 0, W),
    F(16, "14", 0, 0, 2, W),
    F(18, "64", 0, 0, 1, W),
    F(20, "27", 0, 0, 3, W),
    F(22, "58", 0, 0, 5, W),
    F(24, "59", 0, 0, 0, W),
    F(26, "59", 0, 0, 1, W),
    F(28, "01", 0, 0, 2, W),
    F(30, "59", 0, 0, 2, W),
    F(32, "01", 0, 0, 3, W),
    F(34, "97", 0, 0, 0, L),
    F(38, "20", 0, 0, 4, W),
    F(40, "20", 0, 0, 5, W),
    F(42, "03", 0, 0, 2, W),
    F(44, "21", 0, 0, 2, W),
    F(46, "64", 0, 0, 5, W),
    F(48, "97", 0, 0, 2, L),
    F(52, "69", 0, 0, 0, W),
};

// The last two rows are swapped in offset, 74 before 72. The final one takes word 0 of 'ot77' inci
// 4, directly in front of the words that EDTExtractPrefs_MAP_ARRAY uses. The rows cover 76 bytes.
PREFERENCE_LOCATION_MAPRECORD EDTDistancePrefs_MAP_ARRAY[36] = {
    F( 0, "21", 0, 0, 3, W),
    F( 2, "21", 0, 0, 5, W),
    F( 4, "59", 0, 0, 3, W),
    F( 6, "59", 0, 0, 4, W),
    F( 8, "22", 0, 0, 1, W),
    F(10, "22", 0, 0, 2, W),
    F(12, "22", 0, 0, 3, W),
    F(14, "67", 0, 0, 3, W),
    F(16, "67", 0, 0, 4, W),
    F(18, "68", 0, 0, 4, L),
    F(22, "20", 0, 0, 1, W),
    F(24, "20", 0, 0, 2, W),
    F(26, "13", 0, 0, 3, W),
    F(28, "19", 0, 0, 0, W),
    F(30, "19", 0, 0, 1, W),
    F(32, "68", 0, 0, 0, W),
    F(34, "21", 0, 0, 1, W),
    F(36, "68", 0, 0, 1, W),
    F(38, "21", 0, 0, 0, W),
    F(40, "27", 0, 0, 5, W),
    F(42, "18", 0, 0, 0, W),
    F(44, "18", 0, 0, 2, W),
    F(46, "18", 0, 0, 1, W),
    F(48, "21", 0, 0, 4, W),
    F(50, "39", 0, 0, 0, W),
    F(52, "39", 0, 0, 1, W),
    F(54, "65", 0, 0, 0, L),
    F(58, "67", 0, 0, 1, W),
    F(60, "18", 0, 0, 5, W),
    F(62, "67", 0, 0, 0, W),
    F(64, "18", 0, 0, 3, W),
    F(66, "18", 0, 0, 4, W),
    F(68, "14", 0, 0, 4, W),
    F(70, "14", 0, 0, 5, W),
    F(74, "01", 0, 0, 5, W),
    F(72, "77", 0, 4, 0, W),
};
// clang-format on

namespace {

// Ties a preference tag to the table that assembles its structure field by field, in contrast to
// MappedRun below, whose tags stand for whole records.
struct MappedStruct {
    uint32_t tag;
    // Set for 'pfPF' alone, because that tag under cmper 1 is a run of records in kMappedRuns
    // instead.
    bool cmperZeroOnly;
    // Points at the shared table itself, and mapPrefStruct hands the same pointer out. A caller
    // that wrote through it would change the result of later look-ups.
    PREFERENCE_LOCATION_MAPRECORD* table;
    int16_t count;
};

// Each tag occurs once, so the order of the rows has no effect on mapPrefStruct. The counts come
// from std::size and follow the array bounds by themselves.
const MappedStruct kMappedStructs[] = {
    {OXTag('p', 'f', 'P', 'F'), true, EDTPageFormatPrefsScore_MAP_ARRAY,
     int16_t(std::size(EDTPageFormatPrefsScore_MAP_ARRAY))},
    {OXTag('p', 'f', 'E', 'X'), false, EDTExtractPrefs_MAP_ARRAY, int16_t(std::size(EDTExtractPrefs_MAP_ARRAY))},
    {OXTag('p', 'f', 'P', 'L'), false, EDTPlaybackPrefs_MAP_ARRAY, int16_t(std::size(EDTPlaybackPrefs_MAP_ARRAY))},
    {OXTag('p', 'f', 'S', 'S'), false, EDTShapeLinePrefs_MAP_ARRAY, int16_t(std::size(EDTShapeLinePrefs_MAP_ARRAY))},
    {OXTag('p', 'f', 'P', 'B'), false, EDTPianoBracePrefs_MAP_ARRAY,
     int16_t(std::size(EDTPianoBracePrefs_MAP_ARRAY))},
    {OXTag('p', 'f', 'R', 'P'), false, EDTRepeatPrefs_MAP_ARRAY, int16_t(std::size(EDTRepeatPrefs_MAP_ARRAY))},
    {OXTag('p', 'f', 'M', 'S'), false, EDTMiscDocPrefs_MAP_ARRAY, int16_t(std::size(EDTMiscDocPrefs_MAP_ARRAY))},
    {OXTag('p', 'f', 'S', 'I'), false, EDTSizePrefs_MAP_ARRAY, int16_t(std::size(EDTSizePrefs_MAP_ARRAY))},
    {OXTag('p', 'f', 'D', 'P'), false, EDTDistancePrefs_MAP_ARRAY, int16_t(std::size(EDTDistancePrefs_MAP_ARRAY))},
};

// A row of the preference tags that are whole other records one after
// another. upperBound 0 means any cmper; otherwise the cmper must lie in
// 1..upperBound, and with inciFromCmper the first record is inci cmper - 1.
struct MappedRun {
    // Case matters: 'pfGD' leads to 'ot79' and 'pfGd' to 'ot80', and 'pfND' and 'pfNd' differ in
    // the same way.
    uint32_t tag;
    int16_t upperBound;
    bool inciFromCmper;
    uint32_t otherTag;
    // How many records follow one another by inci, counted from the first. 'pfPF' under cmper 1
    // takes 4, inci 0 to 3 of 'ot77'; the tables above use that record from inci 4 on.
    int16_t records;
};

// clang-format off
const MappedRun kMappedRuns[] = {
    {OXTag('p', 'f', 'G', 'D'),   0, false, OXTag('o', 't', '7', '9'),  1},
    {OXTag('p', 'f', 'G', 'G'),   0, false, OXTag('o', 't', '8', '8'), 11},
    {OXTag('p', 'f', 'G', 'b'),   4, true,  OXTag('o', 't', '9', '8'),  1},
    {OXTag('p', 'f', 'G', 'd'),   0, false, OXTag('o', 't', '8', '0'),  1},
    {OXTag('p', 'f', 'G', 's'),   1, false, OXTag('o', 't', '9', '1'),  1},
    {OXTag('p', 'f', 'M', 'M'),   0, false, OXTag('o', 't', '2', '5'),  2},
    {OXTag('p', 'f', 'N', 'D'),   0, false, OXTag('o', 't', '0', '4'),  1},
    {OXTag('p', 'f', 'N', 'd'),   0, false, OXTag('o', 't', '6', '6'),  1},
    {OXTag('p', 'f', 'P', 'F'),   1, false, OXTag('o', 't', '7', '7'),  4},
    {OXTag('p', 'f', 'S', 'C'),   0, false, OXTag('o', 't', '5', '2'),  2},
    {OXTag('p', 'f', 'S', 'N'), 128, true,  OXTag('o', 't', '4', '0'),  1},
    {OXTag('p', 'f', 'S', 'P'),   0, false, OXTag('o', 't', '9', '4'),  3},
    {OXTag('p', 'f', 'S', 'l'),  15, true,  OXTag('o', 't', '2', '6'),  1},
    {OXTag('p', 'f', 'T', 'C'),   0, false, OXTag('o', 't', '8', '6'),  5},
    {OXTag('p', 'f', 'T', 'I'),   0, false, OXTag('o', 't', '8', '4'),  4},
    {OXTag('p', 'f', 'T', 'X'),   0, false, OXTag('o', 't', '7', '8'),  8},
    {OXTag('p', 'f', 'T', 'p'),   0, false, OXTag('o', 't', '8', '5'),  4},
    {OXTag('p', 'f', 'T', 's'),   9, true,  OXTag('o', 't', '9', '0'),  1},
};
// clang-format on

// cmper in 1..upperBound, tested on cmper - 1 as an unsigned 16-bit number
// so that 0 and every negative cmper fall far above the bound.
bool inRange(int16_t cmper, int16_t upperBound) {
    // With an upperBound of 4, cmper 4 gives 3 <= 3 and passes, 5 gives 4 and fails, and 0 gives
    // 65535 and fails. Even -32768 wraps to 32767, well above the largest bound in the table, 128.
    return static_cast<uint16_t>(cmper - 1) <= static_cast<uint16_t>(upperBound - 1);
}

}  // namespace

// Has three outcomes: a match fills both outputs and answers true, an unknown tag sets them to
// null and 0, and 'pfPF' with a nonzero cmper leaves them untouched. The last two both answer
// false, so a caller must go by the return value and not by the outputs.
bool mapPrefStruct(uint32_t tag, int16_t cmper, PREFERENCE_LOCATION_MAPRECORD** table, int16_t* count) {
    for (const MappedStruct& s : kMappedStructs) {
        if (s.tag != tag) continue;
        // 'pfPF' under another cmper is not this structure (cmper 1 is a
        // run of other records): the outputs stay as they were.
        if (s.cmperZeroOnly && cmper != 0) return false;
        *table = s.table;
        *count = s.count;
        return true;
    }
    *table = nullptr;
    *count = 0;
    return false;
}

// Reports through its outputs alone: a count and an otherTag of 0 mean that the tag and cmper name
// no run. For 'pfGb' with cmper 3 it answers 'ot98', one record, first inci 2; with cmper 5 it
// finds nothing.
void mapPrefTag(uint32_t tag, int16_t cmper, uint32_t* otherTag, int16_t* count, int16_t* firstInci) {
    *count = 0;
    *firstInci = 0;
    for (const MappedRun& r : kMappedRuns) {
        if (r.tag != tag) continue;
        // Goes on searching rather than giving up, so a cmper out of range ends at the same
        // no-match result below as an unknown tag does.
        if (r.upperBound != 0 && !inRange(cmper, r.upperBound)) continue;
        *otherTag = r.otherTag;
        *count = r.records;
        *firstInci = r.inciFromCmper ? static_cast<int16_t>(cmper - 1) : int16_t(0);
        return;
    }
    *otherTag = 0;
}

// Tests the tag without a cmper, so true does not promise that a look-up succeeds: 'pfPF' is
// mapped, yet under cmper 2 neither mapPrefStruct nor mapPrefTag finds anything for it.
bool isMappedPrefTag(uint32_t tag) {
    for (const MappedStruct& s : kMappedStructs) {
        if (s.tag == tag) return true;
    }
    for (const MappedRun& r : kMappedRuns) {
        if (r.tag == tag) return true;
    }
    return false;
}

// Joins two stored words into one 32-bit value. The words 1 and -32768 with the high word first
// give 0x00018000, which is 98304; with the low word first they give 0x80000001.
int32_t makePrefsFourbyte(int16_t first, int16_t second, MAP_ARRAY_CONVERSION conversion) {
    uint32_t high, low;
    switch (conversion) {
    case MAPCONV_HIGHWORDFIRST:
        // The cast to uint16_t keeps a negative word from being sign-extended. Otherwise a low
        // word of -32768 would become 0xFFFF8000 and its upper ones would overwrite the high half.
        high = static_cast<uint16_t>(first);
        low = static_cast<uint16_t>(second);
        break;
    case MAPCONV_LOWWORDFIRST:
        high = static_cast<uint16_t>(second);
        low = static_cast<uint16_t>(first);
        break;
    // The other conversions concern a single word, so there is no pair to join and the answer is
    // 0.
    default:
        return 0;
    }
    return static_cast<int32_t>(high << 16 | low);
}

// The inverse of makePrefsFourbyte for the two word orders: 98304 with the high word first gives 1
// and -32768 again.
void makePrefsTwobytes(int32_t value, int16_t* first, int16_t* second, MAP_ARRAY_CONVERSION conversion) {
    // Shifting as an unsigned number brings in zeros from above, and the narrowing then restores
    // the sign of the half: -2 is 0xFFFFFFFE and splits into high -1 and low -2.
    const auto high = static_cast<int16_t>(static_cast<uint32_t>(value) >> 16);
    const auto low = static_cast<int16_t>(static_cast<uint32_t>(value) & 0xFFFFu);
    switch (conversion) {
    case MAPCONV_HIGHWORDFIRST:
        *first = high;
        *second = low;
        break;
    case MAPCONV_LOWWORDFIRST:
        *first = low;
        *second = high;
        break;
    // For any other conversion both outputs keep what they held before, so the caller must have
    // set them if it reads them afterwards.
    default:
        break;
    }
}
