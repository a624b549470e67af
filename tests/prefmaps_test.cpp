// Preference mapping: the nine tables, the two look-ups, and the joining
// and splitting of 4-byte fields.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "binding/prefmaps.h"
#include "tests/support/preftables.h"

namespace {

std::string describe(const char* table, int index, const PREFERENCE_LOCATION_MAPRECORD& e) {
    return std::string(table) + "[" + std::to_string(index) + "] offset " + std::to_string(e.structOffset) + " ot" +
           e.tagChars[0] + e.tagChars[1] + " cmper " + std::to_string(e.cmper) + " inci " + std::to_string(e.inci) +
           " w" + std::to_string(e.wordIndex) + " size " + std::to_string(e.fieldSize);
}

struct MappedTable {
    const char* name;
    uint32_t tag;  // as the text writes it
    PREFERENCE_LOCATION_MAPRECORD* array;
    size_t arraySize;
    int entries;  // as the text counts them
    int bytes;
};

#define TABLE(name, tag, entries, bytes) {#name, tag, name, std::size(name), entries, bytes}
const MappedTable kTables[] = {
    TABLE(EDTPageFormatPrefsScore_MAP_ARRAY, 0x70665046u, 22, 48),
    TABLE(EDTExtractPrefs_MAP_ARRAY, 0x70664558u, 25, 50),
    TABLE(EDTPlaybackPrefs_MAP_ARRAY, 0x7066504Cu, 7, 14),
    TABLE(EDTShapeLinePrefs_MAP_ARRAY, 0x70665353u, 43, 96),
    TABLE(EDTPianoBracePrefs_MAP_ARRAY, 0x70665042u, 11, 44),
    TABLE(EDTRepeatPrefs_MAP_ARRAY, 0x70665250u, 20, 40),
    TABLE(EDTMiscDocPrefs_MAP_ARRAY, 0x70664D53u, 49, 104),
    TABLE(EDTSizePrefs_MAP_ARRAY, 0x70665349u, 23, 54),
    TABLE(EDTDistancePrefs_MAP_ARRAY, 0x70664450u, 36, 76),
};
#undef TABLE

}  // namespace

// Each structure is assembled byte for byte from its table, so a gap leaves
// bytes unset on load and an overlap makes a save write one field twice.
// Two fields in the same word of the same other record would overwrite each
// other on save, so no word is taken twice either.
TEST(PrefMapTables, EachCoversItsStructureExactlyOnce) {
    for (const MappedTable& t : kTables) {
        SCOPED_TRACE(t.name);
        PREFERENCE_LOCATION_MAPRECORD* table = nullptr;
        int16_t count = -1;
        ASSERT_TRUE(mapPrefStruct(t.tag, 0, &table, &count));
        ASSERT_EQ(table, t.array);
        ASSERT_EQ(count, t.entries);
        ASSERT_EQ(t.arraySize, size_t(t.entries));

        std::vector<int> covered(t.bytes, 0);
        std::map<std::tuple<char, char, int16_t, int16_t, int16_t>, int> wordUsers;
        int sum = 0;
        for (int i = 0; i < count; ++i) {
            const PREFERENCE_LOCATION_MAPRECORD& e = table[i];
            SCOPED_TRACE(describe(t.name, i, e));
            ASSERT_TRUE(e.fieldSize == 2 || e.fieldSize == 4);
            // A 4-byte field is exactly the pair of words the L marks name.
            EXPECT_EQ(e.fieldSize == 4, e.conversion == MAPCONV_HIGHWORDFIRST);
            EXPECT_GE(e.wordIndex, 0);
            EXPECT_LE(e.wordIndex + e.fieldSize / 2, 6);
            EXPECT_EQ(e.structOffset % 2, 0);
            ASSERT_GE(e.structOffset, 0);
            ASSERT_LE(e.structOffset + e.fieldSize, t.bytes);
            for (int b = 0; b < e.fieldSize; ++b) ++covered[e.structOffset + b];
            for (int w = 0; w < e.fieldSize / 2; ++w) {
                int& users = wordUsers[{e.tagChars[0], e.tagChars[1], e.cmper, e.inci, int16_t(e.wordIndex + w)}];
                EXPECT_EQ(++users, 1) << "word " << e.wordIndex + w << " is taken by an earlier entry";
            }
            sum += e.fieldSize;
        }
        EXPECT_EQ(sum, t.bytes);
        for (int b = 0; b < t.bytes; ++b) EXPECT_EQ(covered[b], 1) << "byte " << b;
    }
}

// Every entry of every table, in table order, against the tables written
// down independently in tests/support/preftables.h.
TEST(PrefMapTables, EveryEntryMatchesTheWrittenTables) {
    int checked = 0;
    for (const preftables::Structure& s : preftables::structures()) {
        SCOPED_TRACE(s.name);
        std::string error;
        const std::vector<preftables::Field> expected = preftables::fields(s, error);
        ASSERT_EQ(error, "");
        ASSERT_EQ(static_cast<int>(expected.size()), s.entries);
        int bytes = 0;
        for (const preftables::Field& f : expected) bytes += f.size;
        ASSERT_EQ(bytes, s.bytes) << "the written table does not add up";

        PREFERENCE_LOCATION_MAPRECORD* table = nullptr;
        int16_t count = 0;
        ASSERT_TRUE(mapPrefStruct(s.tag, 0, &table, &count));
        ASSERT_EQ(count, s.entries);
        for (int i = 0; i < count; ++i) {
            const PREFERENCE_LOCATION_MAPRECORD& e = table[i];
            const preftables::Field& f = expected[i];
            SCOPED_TRACE(describe(s.name, i, e));
            EXPECT_EQ(e.tagChars[0], f.tag[0]);
            EXPECT_EQ(e.tagChars[1], f.tag[1]);
            EXPECT_EQ(e.cmper, f.cmper);
            EXPECT_EQ(e.inci, f.inci);
            EXPECT_EQ(e.structOffset, f.offset);
            EXPECT_EQ(e.wordIndex, f.word);
            EXPECT_EQ(e.fieldSize, f.size);
            EXPECT_EQ(e.conversion, f.conversion);
            checked++;
        }
    }
    EXPECT_EQ(checked, 236);
}

// 'pfPF' is in both look-ups: the structure under cmper 0, a run of four
// 'ot77' records under cmper 1, and nothing mapped under any other cmper.
TEST(PrefLookup, PageFormatIsAStructureAtZeroARunAtOneAndUnmappedElsewhere) {
    const uint32_t pfPF = 0x70665046u;
    struct Case {
        int16_t cmper;
        bool isStruct;
        uint32_t otherTag;
        int16_t count;
    } cases[] = {
        {0, true, 0, 0}, {1, false, OXTag('o', 't', '7', '7'), 4}, {2, false, 0, 0}, {-1, false, 0, 0},
        {-2, false, 0, 0},  // 65534 as the signed cmper
    };
    PREFERENCE_LOCATION_MAPRECORD sentinel{};
    for (const Case& c : cases) {
        SCOPED_TRACE("cmper " + std::to_string(c.cmper));
        PREFERENCE_LOCATION_MAPRECORD* table = &sentinel;
        int16_t count = 99;
        EXPECT_EQ(mapPrefStruct(pfPF, c.cmper, &table, &count), c.isStruct);
        if (c.isStruct) {
            EXPECT_EQ(table, EDTPageFormatPrefsScore_MAP_ARRAY);
            EXPECT_EQ(count, 22);
        } else {  // a tag of the table whose cmper condition fails: outputs untouched
            EXPECT_EQ(table, &sentinel);
            EXPECT_EQ(count, 99);
        }

        uint32_t otherTag = 0xDEADBEEFu;
        int16_t runCount = 99, firstInci = 99;
        mapPrefTag(pfPF, c.cmper, &otherTag, &runCount, &firstInci);
        EXPECT_EQ(otherTag, c.otherTag);
        EXPECT_EQ(runCount, c.count);
        EXPECT_EQ(firstInci, 0);
    }
}

TEST(PrefLookup, StructTagsMapUnderAnyCmperAndOtherTagsClearTheOutputs) {
    for (const MappedTable& t : kTables) {
        if (t.tag == 0x70665046u) continue;  // 'pfPF' has its own test
        for (int16_t cmper : {int16_t(0), int16_t(1), int16_t(-2), int16_t(32767), int16_t(-32768)}) {
            SCOPED_TRACE(std::string(t.name) + " cmper " + std::to_string(cmper));
            PREFERENCE_LOCATION_MAPRECORD* table = nullptr;
            int16_t count = 0;
            EXPECT_TRUE(mapPrefStruct(t.tag, cmper, &table, &count));
            EXPECT_EQ(table, t.array);
            EXPECT_EQ(count, t.entries);
        }
    }
    // Run tags, other records, near misses in case and byte order, and 0.
    const uint32_t others[] = {0x70664744u /* pfGD */, 0x7066534Eu /* pfSN */, 0x6F745344u /* otSD */,
                               0x50465353u /* PFSS */, 0x70667373u /* pfss */, 0x53536670u /* SSfp */, 0u};
    PREFERENCE_LOCATION_MAPRECORD sentinel{};
    for (uint32_t tag : others) {
        SCOPED_TRACE(tag);
        PREFERENCE_LOCATION_MAPRECORD* table = &sentinel;
        int16_t count = 99;
        EXPECT_FALSE(mapPrefStruct(tag, 1, &table, &count));
        EXPECT_EQ(table, nullptr);
        EXPECT_EQ(count, 0);
    }
}

// Every row of the run table, and the edges of each range condition:
// cmper - 1 as an unsigned 16-bit number against the bound - 1.
TEST(PrefLookup, RunTagsGiveTheirOtherRecordsWithinTheirCmperCondition) {
    struct Case {
        uint32_t tag;
        int16_t cmper;
        uint32_t otherTag;  // 0: not mapped
        int16_t count, firstInci;
    } cases[] = {
        {0x70664744u /* pfGD */, 0, OXTag('o', 't', '7', '9'), 1, 0},
        {0x70664747u /* pfGG */, -5, OXTag('o', 't', '8', '8'), 11, 0},
        {0x70664762u /* pfGb */, 1, OXTag('o', 't', '9', '8'), 1, 0},
        {0x70664762u /* pfGb */, 4, OXTag('o', 't', '9', '8'), 1, 3},
        {0x70664762u /* pfGb */, 5, 0, 0, 0},
        {0x70664762u /* pfGb */, 0, 0, 0, 0},
        {0x70664764u /* pfGd */, 7, OXTag('o', 't', '8', '0'), 1, 0},
        {0x70664773u /* pfGs */, 1, OXTag('o', 't', '9', '1'), 1, 0},
        {0x70664773u /* pfGs */, 2, 0, 0, 0},
        {0x70664773u /* pfGs */, 0, 0, 0, 0},
        {0x70664D4Du /* pfMM */, 0, OXTag('o', 't', '2', '5'), 2, 0},
        {0x70664E44u /* pfND */, 0, OXTag('o', 't', '0', '4'), 1, 0},
        {0x70664E64u /* pfNd */, 0, OXTag('o', 't', '6', '6'), 1, 0},
        {0x70665343u /* pfSC */, 0, OXTag('o', 't', '5', '2'), 2, 0},
        {0x7066534Eu /* pfSN */, 1, OXTag('o', 't', '4', '0'), 1, 0},
        {0x7066534Eu /* pfSN */, 128, OXTag('o', 't', '4', '0'), 1, 127},
        {0x7066534Eu /* pfSN */, 129, 0, 0, 0},
        {0x7066534Eu /* pfSN */, 0, 0, 0, 0},
        {0x7066534Eu /* pfSN */, -1, 0, 0, 0},
        {0x7066534Eu /* pfSN */, -32768, 0, 0, 0},
        {0x7066534Eu /* pfSN */, 32767, 0, 0, 0},
        {0x70665350u /* pfSP */, 0, OXTag('o', 't', '9', '4'), 3, 0},
        {0x7066536Cu /* pfSl */, 15, OXTag('o', 't', '2', '6'), 1, 14},
        {0x7066536Cu /* pfSl */, 16, 0, 0, 0},
        {0x70665443u /* pfTC */, 0, OXTag('o', 't', '8', '6'), 5, 0},
        {0x70665449u /* pfTI */, 0, OXTag('o', 't', '8', '4'), 4, 0},
        {0x70665458u /* pfTX */, 32767, OXTag('o', 't', '7', '8'), 8, 0},
        {0x70665470u /* pfTp */, 0, OXTag('o', 't', '8', '5'), 4, 0},
        {0x70665473u /* pfTs */, 9, OXTag('o', 't', '9', '0'), 1, 8},
        {0x70665473u /* pfTs */, 10, 0, 0, 0},
        // Tags that are no run: a mapped structure, an other record, a near miss in case.
        {0x70665353u /* pfSS */, 0, 0, 0, 0},
        {0x6F743737u /* ot77 */, 0, 0, 0, 0},
        {0x70665473u ^ 0x20u /* pfTS */, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.tag << std::dec << " cmper " << c.cmper);
        uint32_t otherTag = 0xDEADBEEFu;
        int16_t count = 99, firstInci = 99;
        mapPrefTag(c.tag, c.cmper, &otherTag, &count, &firstInci);
        EXPECT_EQ(otherTag, c.otherTag);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(firstInci, c.firstInci);
    }
}

TEST(PrefWords, FourbyteJoinsTwoWordsInTheOrderOfTheConversion) {
    struct Case {
        int16_t first, second;
        MAP_ARRAY_CONVERSION conversion;
        int32_t value;
    } cases[] = {
        {1, int16_t(0x8000), MAPCONV_HIGHWORDFIRST, 0x00018000},
        {1, int16_t(0x8000), MAPCONV_LOWWORDFIRST, int32_t(0x80000001u)},
        {0, -1, MAPCONV_HIGHWORDFIRST, 0x0000FFFF},  // the low half is not sign-extended
        {-1, 0, MAPCONV_LOWWORDFIRST, 0x0000FFFF},
        {-1, -1, MAPCONV_HIGHWORDFIRST, -1},
        {int16_t(0x8000), 0, MAPCONV_HIGHWORDFIRST, INT32_MIN},
        {0x7FFF, -1, MAPCONV_HIGHWORDFIRST, INT32_MAX},
        {0x1234, 0x5678, MAPCONV_HIGHWORDFIRST, 0x12345678},
        {0x1234, 0x5678, MAPCONV_LOWWORDFIRST, 0x56781234},
        {1, int16_t(0x8000), MAPCONV_NONE, 0},
        {1, int16_t(0x8000), MAPCONV_INVERT, 0},
        {1, int16_t(0x8000), MAPCONV_LOWBYTE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << ", " << c.second << " conversion " << c.conversion);
        EXPECT_EQ(makePrefsFourbyte(c.first, c.second, c.conversion), c.value);
    }
}

TEST(PrefWords, TwobytesSplitsAValueAndWritesNothingForOtherConversions) {
    struct Case {
        int32_t value;
        MAP_ARRAY_CONVERSION conversion;
        int16_t first, second;
    } cases[] = {
        {0x00018000, MAPCONV_HIGHWORDFIRST, 1, int16_t(0x8000)},
        {0x00018000, MAPCONV_LOWWORDFIRST, int16_t(0x8000), 1},
        {-1, MAPCONV_HIGHWORDFIRST, -1, -1},
        {INT32_MIN, MAPCONV_HIGHWORDFIRST, int16_t(0x8000), 0},
        {0x12345678, MAPCONV_LOWWORDFIRST, 0x5678, 0x1234},
        {0x00018000, MAPCONV_NONE, 111, 222},  // 111 and 222: the words as they were
        {0x00018000, MAPCONV_INVERT, 111, 222},
        {0x00018000, MAPCONV_LOWBYTE, 111, 222},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.value << std::dec << " conversion " << c.conversion);
        int16_t first = 111, second = 222;
        makePrefsTwobytes(c.value, &first, &second, c.conversion);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(second, c.second);
    }
    // Splitting and joining again gives the value back, in either order.
    for (int32_t value : {0, 1, -1, 0x00018000, int32_t(0x80000001u), INT32_MIN, INT32_MAX, 0x7FFF8000}) {
        for (MAP_ARRAY_CONVERSION conversion : {MAPCONV_HIGHWORDFIRST, MAPCONV_LOWWORDFIRST}) {
            int16_t first = 0, second = 0;
            makePrefsTwobytes(value, &first, &second, conversion);
            EXPECT_EQ(makePrefsFourbyte(first, second, conversion), value) << value << " conversion " << conversion;
        }
    }
}
