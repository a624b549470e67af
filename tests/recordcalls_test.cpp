// The record calls in front of the host: version adaptation, the special
// loads, and preference structures served from the host's other records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "binding/prefmaps.h"
#include "tests/support/hostscenario.h"
#include "tests/support/preftables.h"

using orvhost::Fn;
using orvhost::RecordKey;

namespace {

// The library's own version word. The tests pass it as a current caller would, and expect it again
// on the inner 12-byte loads and saves that serve a preference tag, even when the outer caller
// passed a different version.
const uint32_t V = PDK_VERSION_PARAMETER;
// The cmper under which the host keeps the other records that preference tags are served from.
// Table entries with cmper 0 stand for it; as a signed 16-bit number it is -2.
const uint16_t PREFS = 65534;

// The record calls take the key by address, so callers store the result in a local variable first.
EDataID key(uint16_t cmper, int16_t inci = 0) { return RecordKey::other(cmper, inci).id(); }

uint32_t ot(char c, char d) { return OXTag('o', 't', c, d); }

// Builds one 12-byte other record of six 16-bit words. Words not given are zero, and a negative
// value is stored in two's complement, so -9 becomes 0xFFF7. More than six values would write past
// the vector.
std::vector<uint8_t> words(std::initializer_list<int> values) {
    std::vector<uint8_t> bytes(12, 0);
    int i = 0;
    for (int v : values) {
        uint16_t w = static_cast<uint16_t>(v);
        std::memcpy(&bytes[2 * i++], &w, 2);
    }
    return bytes;
}

// Index counts 16-bit words, not bytes: word 5 is bytes 10 and 11 of a 12-byte record. The record
// must be long enough, as nothing is checked here.
uint16_t wordOf(const std::vector<uint8_t>& record, int index) {
    uint16_t w;
    std::memcpy(&w, &record[2 * index], 2);
    return w;
}

// Adds a counter over the recorded host calls. The log keeps growing until clearRecordCalls, so
// tests that count one step clear it just before that step.
class RecordCalls : public HostTest {
protected:
    // Tag 0 counts the calls of that function for all tags; another value narrows the count to
    // that tag.
    int callsTo(Fn fn, uint32_t tag = 0) const {
        int n = 0;
        for (const auto& c : host.recordCalls()) n += c.fn == static_cast<int>(fn) && (tag == 0 || c.tag == tag);
        return n;
    }
};

}  // namespace

TEST_F(RecordCalls, VersionIsAdaptedToTheCallersRecordLayout) {
    // These texts are compared character by character with the alert that reaches the host, so a
    // change of wording in the library has to be made here as well.
    const char* gf = "Warning to plug-in developer: EDTGfhold2004 used with wrong version parameter";
    const char* tb = "Warning to plug-in developer: EDTTextBlock2004 used with wrong version parameter";
    const char* se = "Warning to plug-in developer: EDTShapeExpression2004 used with wrong version parameter";
    const uint32_t SOMS = OXTag('S', 'O', 'M', 'S'), SOIS = OXTag('S', 'O', 'I', 'S'), SOSS = OXTag('S', 'O', 'S', 'S'),
                   OSS2 = 0x4F025353u, SDGF = OXTag('S', 'D', 'G', 'F'), SOTX = OXTag('S', 'O', 'T', 'X'),
                   OTDO = ot('D', 'O');
    // The size tells which layout the caller has, and the version sent to the host follows from
    // it. An old layout pins the version: SOMS with 24 bytes sends 0x09000000 for both V and
    // 0x01000000. A new layout only raises it: 26 bytes turn 0x09FFFFFF into 0x0A000000 but keep
    // V. A size without a row, such as 25 or 0, passes the version through.
    struct Case {
        uint32_t tag;
        int32_t size;
        uint32_t version, sent;
        const char* alert;
    } cases[] = {
        {SOMS, 24, V, 0x09000000u, nullptr},          {SOMS, 24, 0x01000000u, 0x09000000u, nullptr},
        {SOMS, 26, V, V, nullptr},                    {SOMS, 26, 0x09FFFFFFu, 0x0A000000u, nullptr},
        {SOMS, 26, 0x0A000000u, 0x0A000000u, nullptr}, {SOMS, 25, 0x01000000u, 0x01000000u, nullptr},
        {SOMS, 0, 0x01000000u, 0x01000000u, nullptr},  {SOIS, 66, V, 0x05000000u, nullptr},
        {SOIS, 102, V, 0x08000000u, nullptr},          {SOIS, 0, V, V, nullptr},
        {SOSS, 22, V, 0x05000000u, nullptr},           {OSS2, 22, V, 0x05000000u, nullptr},
        {SOSS, 24, 0x05FFFFFFu, 0x06000000u, nullptr}, {OSS2, 24, 0x06000000u, 0x06000000u, nullptr},
        {SOSS, 28, 0x09FFFFFFu, 0x0A000000u, nullptr}, {OSS2, 28, V, V, nullptr},
        // The second tag shares the rows: 0x07000000 is raised by the 28-byte
        // row only, 0x05000000 by each to its own value.
        {OSS2, 24, 0x05000000u, 0x06000000u, nullptr}, {OSS2, 24, 0x07000000u, 0x07000000u, nullptr},
        {OSS2, 28, 0x05000000u, 0x0A000000u, nullptr}, {OSS2, 28, 0x07000000u, 0x0A000000u, nullptr},
        {OSS2, 28, 0x09FFFFFFu, 0x0A000000u, nullptr}, {OSS2, 28, 0x0A000001u, 0x0A000001u, nullptr},
        {OSS2, 26, 0x05000000u, 0x05000000u, nullptr},
        {SDGF, 12, V, 0x08000000u, nullptr},           {SDGF, 12, 0x08000000u, 0x08000000u, nullptr},
        {SDGF, 10, 0x08000000u, 0x09000000u, gf},      {SDGF, 10, 0x08FFFFFFu, 0x09000000u, gf},
        {SDGF, 10, V, V, nullptr},                     {SOTX, 48, V, 0x08000000u, nullptr},
        {SOTX, 26, 0x05000000u, 0x09000000u, tb},      {SOTX, 26, 0x09000000u, 0x09000000u, nullptr},
        {OTDO, 12, V, 0x08000000u, nullptr},           {OTDO, 34, 0x08000000u, 0x09000000u, se},
        {OTDO, 34, 0x09000001u, 0x09000001u, nullptr}, {OXTag('S', 'O', 'X', 'X'), 24, V, V, nullptr},
    };
    // Large enough for the biggest size in the table, 102 bytes.
    uint8_t buffer[128] = {};
    for (const Case& c : cases) {
        host.clearRecordCalls();
        // Alerts pile up over the cases, so each case compares with the count from before its own
        // call.
        const size_t alertsBefore = host.alerts().size();
        EDataID id = key(1);
        OX_CreateEData(c.tag, &id, buffer, c.size, c.version);
        // One outer call must give exactly one host call; the next line relies on it when it reads
        // element 0.
        ASSERT_EQ(host.recordCalls().size(), 1u);
        EXPECT_EQ(host.recordCalls()[0].version, c.sent) << std::hex << c.tag << " " << c.size << " " << c.version;
        // An alert goes with a version that is too low for its layout in three of the types. SDGF
        // with 10 bytes and 0x08000000 is raised to 0x09000000 and reported, while the same size
        // with V is neither.
        if (c.alert) {
            ASSERT_EQ(host.alerts().size(), alertsBefore + 1) << std::hex << c.tag;
            EXPECT_EQ(host.alerts().back(), c.alert);
            const auto alert = host.callsTo(Fn::OX_AlertMessage).back();
            EXPECT_EQ(alert.args[0], 0u);
            EXPECT_EQ(alert.args[1], 0u);
            EXPECT_EQ(alert.args[2], 0u);
            // The alert itself carries the library's version, not the wrong one that the caller
            // passed.
            EXPECT_EQ(alert.args[4], V);
        } else {
            // A corrected version is not by itself a reason to alert: SOMS with 24 bytes is
            // changed silently.
            EXPECT_EQ(host.alerts().size(), alertsBefore) << std::hex << c.tag << " " << c.size;
        }
    }
}

// Load takes its size through a pointer, the others by value, and Delete has none. The expected
// list follows the order of the calls: four adapted versions, then V for the size 0 call and V for
// the delete.
TEST_F(RecordCalls, EveryCallButDeleteAdaptsWithItsOwnSize) {
    const uint32_t SOMS = OXTag('S', 'O', 'M', 'S');
    uint8_t buffer[24] = {};
    EDataID id = key(1);
    int32_t size = 24;
    OX_LoadEData(SOMS, &id, buffer, &size, V);
    OX_SaveEData(SOMS, &id, buffer, 24, V);
    OX_NextEData(SOMS, &id, nullptr, 24, V);
    OX_PreviousEData(SOMS, &id, nullptr, 24, V);
    // Size 0 matches no layout, so the version goes out unchanged even though the tag has rows.
    OX_NextEData(SOMS, &id, nullptr, 0, V);
    OX_DeleteEData(SOMS, &id, V);
    std::vector<uint32_t> sent;
    for (const auto& c : host.recordCalls()) sent.push_back(c.version);
    EXPECT_EQ(sent, (std::vector<uint32_t>{0x09000000u, 0x09000000u, 0x09000000u, 0x09000000u, V, V}));
}

// Two record types are cleared before the host fills them and count as
// loaded when the host wrote anything, whatever it answered.
TEST_F(RecordCalls, ClearedLoadsSucceedWhenTheHostWroteIntoTheBuffer) {
    // How many bytes are cleared depends on the tag: 48 for the first, 108 for the second.
    struct Case {
        uint32_t tag;
        int cleared;
    } cases[] = {{0x4F044958u, 48}, {0x4F096649u, 108}};
    for (const Case& c : cases) {
        for (bool writes : {true, false}) {
            // Replaces the host's own load. Argument 2 is the address of the caller's buffer, and
            // byte 5 lies inside the cleared range of both tags.
            host.setBehaviour(Fn::OX_LoadEData, [writes](orvhost::Host&, const uint32_t* a) -> uint32_t {
                if (writes) orvhost::argPtr<uint8_t>(a[2])[5] = 7;
                // Only the low 16 bits are the answer, so this is a failure. The load must still
                // count as successful when byte 5 was written.
                return 0xFFFF0000u;  // a 16-bit 0 with noise above it
            });
            uint8_t buffer[128];
            // With 0xEE everywhere, a cleared byte and an untouched one can be told apart.
            std::memset(buffer, 0xEE, sizeof buffer);
            EDataID id = key(1);
            int32_t size = 120;
            EXPECT_EQ(OX_LoadEData(c.tag, &id, buffer, &size, V), writes ? 1 : 0) << std::hex << c.tag;
            for (int i = 0; i < 128; i++) {
                // The written byte is checked first, because it lies inside the cleared range.
                // After it come zeros up to the tag's limit, and then the original filling
                // although the size given was 120.
                const int expected = i == 5 && writes ? 7 : i < c.cleared ? 0 : 0xEE;
                ASSERT_EQ(buffer[i], expected) << std::hex << c.tag << " byte " << std::dec << i;
            }
            // Never more than the caller's buffer holds.
            std::memset(buffer, 0xEE, sizeof buffer);
            size = 20;
            OX_LoadEData(c.tag, &id, buffer, &size, V);
            EXPECT_EQ(buffer[19], writes && 19 == 5 ? 7 : 0);
            // The size given, 20, is smaller than both 48 and 108 and therefore sets the limit.
            EXPECT_EQ(buffer[20], 0xEE) << "a 20-byte buffer is cleared 20 bytes deep";
        }
    }
}

// Here the host has the record and answers success itself. The one outer call then shows up as two
// host loads, and the buffer must end up with the record's bytes, not the zeros from the clearing.
TEST_F(RecordCalls, AClearedLoadThatTheHostAnswersIsLoadedASecondTime) {
    const uint32_t tag = 0x4F044958u;
    host.records().put(tag, RecordKey::other(2), std::vector<uint8_t>(48, 3));
    uint8_t buffer[48];
    EDataID id = key(2);
    int32_t size = 48;
    EXPECT_EQ(OX_LoadEData(tag, &id, buffer, &size, V), 1);
    // Anyone who counts host loads for this tag has to expect two for a successful load.
    EXPECT_EQ(callsTo(Fn::OX_LoadEData, tag), 2);
    EXPECT_EQ(buffer[47], 3);
}

// The base of SOSD under cmper 5, inci 3 is the 'otSD' record under the same cmper with inci 0. If
// it exists, a missing SOSD reads as 66 zero bytes; if not, the load fails.
TEST_F(RecordCalls, AMissingSOSDWhoseBaseRecordExistsLoadsEmpty) {
    const uint32_t SOSD = OXTag('S', 'O', 'S', 'D');
    host.records().put(ot('S', 'D'), RecordKey::other(5, 0), words({1, 2, 3}));
    struct Case {
        int32_t capacity;
        int zeroed;
    } cases[] = {{80, 66}, {40, 40}, {66, 66}};
    // The zeros stop at 66 or at the caller's capacity, whichever is smaller: 80 gives 66 and
    // leaves bytes 66 to 79 alone, 40 gives 40.
    for (const Case& c : cases) {
        uint8_t buffer[80];
        std::memset(buffer, 0xEE, sizeof buffer);
        EDataID id = key(5, 3);
        int32_t size = c.capacity;
        EXPECT_EQ(OX_LoadEData(SOSD, &id, buffer, &size, V), 1);
        EXPECT_EQ(size, c.capacity) << "the size is left as it was";
        for (int i = 0; i < 80; i++) ASSERT_EQ(buffer[i], i < c.zeroed ? 0 : 0xEE) << c.capacity << " byte " << i;
    }
    EDataID id = key(5, 3);
    // Without a buffer the size is an output: it starts at 0 and has to come back as 66, unlike in
    // the loads above, where it is left alone.
    int32_t size = 0;
    EXPECT_EQ(OX_LoadEData(SOSD, &id, nullptr, &size, V), 1);
    EXPECT_EQ(size, 66);
    // There is no 'otSD' record under cmper 6, so nothing justifies an empty record and the load
    // answers 0.
    EDataID noBase = key(6, 1);
    size = 66;
    uint8_t buffer[66];
    EXPECT_EQ(OX_LoadEData(SOSD, &noBase, buffer, &size, V), 0);
    // Once the record itself exists, its own bytes are loaded, and the missing base no longer
    // matters.
    host.records().put(SOSD, RecordKey::other(6, 1), std::vector<uint8_t>(66, 9));
    EXPECT_EQ(OX_LoadEData(SOSD, &noBase, buffer, &size, V), 1);
    EXPECT_EQ(buffer[65], 9);
}

namespace {

// One preference structure, with a cmper under which it is mapped and its full size in bytes.
struct Structure {
    const char* name;
    uint32_t tag;
    int16_t cmper;
    int bytes;
};
// 'pfPF' must stand under cmper 0, since under 1 it is a run of records. The other structures are
// mapped under any cmper, which the values 3, 1 and 7 make use of.
const Structure kStructures[] = {
    {"pfPF", OXTag('p', 'f', 'P', 'F'), 0, 48}, {"pfEX", OXTag('p', 'f', 'E', 'X'), 3, 50},
    {"pfPL", OXTag('p', 'f', 'P', 'L'), 0, 14}, {"pfSS", OXTag('p', 'f', 'S', 'S'), 1, 96},
    {"pfPB", OXTag('p', 'f', 'P', 'B'), 0, 44}, {"pfRP", OXTag('p', 'f', 'R', 'P'), 0, 40},
    {"pfMS", OXTag('p', 'f', 'M', 'S'), 0, 104}, {"pfSI", OXTag('p', 'f', 'S', 'I'), 0, 54},
    {"pfDP", OXTag('p', 'f', 'D', 'P'), 7, 76},
};

using Group = std::tuple<uint32_t, RecordKey>;

// Fills every other record that a structure reads with words that differ
// from record to record; answers the set of records.
std::set<Group> fillOtherRecords(orvhost::Host& host, const Structure& s) {
    PREFERENCE_LOCATION_MAPRECORD* table = nullptr;
    int16_t count = 0;
    // The table is used right below, so the tag and cmper must be ones that the look-up knows.
    EXPECT_TRUE(mapPrefStruct(s.tag, s.cmper, &table, &count)) << s.name;
    std::set<Group> groups;
    for (int i = 0; i < count; i++) {
        const auto& e = table[i];
        // Cmper 0 in a table entry means 65534 in the host's key; other values are used as they
        // are.
        RecordKey k = RecordKey::other(e.cmper == 0 ? PREFS : static_cast<uint16_t>(e.cmper), e.inci);
        uint32_t tag = OXTag('o', 't', e.tagChars[0], e.tagChars[1]);
        // Many fields share a record. Only the first of them fills it, so the set ends up with one
        // member for each record, not for each field.
        if (!groups.insert({tag, k}).second) continue;
        // Steps of 16 keep the six words of one record apart from those of the next: the first
        // record holds 17 to 22, the second 33 to 38.
        int seed = static_cast<int>(groups.size()) * 16;
        host.records().put(tag, k, words({seed + 1, seed + 2, seed + 3, seed + 4, seed + 5, seed + 6}));
    }
    // Words that a field holds in a narrower form hold what that form keeps:
    // a truth value for an inverted field, a sign-extended byte for a byte.
    for (int i = 0; i < count; i++) {
        const auto& e = table[i];
        if (e.conversion != MAPCONV_INVERT && e.conversion != MAPCONV_LOWBYTE) continue;
        RecordKey k = RecordKey::other(e.cmper == 0 ? PREFS : static_cast<uint16_t>(e.cmper), e.inci);
        std::vector<uint8_t> record = *host.records().get(OXTag('o', 't', e.tagChars[0], e.tagChars[1]), k);
        // Without this, the later save would see a change. An inverted word of 17 loads as 0 and
        // is saved as 1, whereas 1 comes back as 1. For entry 4 the byte word is -5, or 0xFFFB; it
        // loads as 0xFB and is sign-extended to 0xFFFB again.
        uint16_t w = e.conversion == MAPCONV_INVERT ? 1 : static_cast<uint16_t>(-(i + 1));
        std::memcpy(&record[2 * e.wordIndex], &w, 2);
        host.records().put(OXTag('o', 't', e.tagChars[0], e.tagChars[1]), k, record);
    }
    return groups;
}

}  // namespace

TEST_F(RecordCalls, AStructureLoadReadsEachOtherRecordOnceAndASaveOfTheSameValuesWritesNothing) {
    for (const Structure& s : kStructures) {
        host.clearRecordCalls();
        const std::set<Group> groups = fillOtherRecords(host, s);
        // The 8 spare bytes catch a load that writes behind the structure, and the size passed in
        // includes them.
        std::vector<uint8_t> structure(s.bytes + 8, 0xEE);
        EDataID id = key(static_cast<uint16_t>(s.cmper));
        int32_t size = static_cast<int32_t>(structure.size());
        ASSERT_EQ(OX_LoadEData(s.tag, &id, structure.data(), &size, V), 1) << s.name;
        // The size is an output as well: it comes in as the capacity and goes out as the
        // structure's real length.
        EXPECT_EQ(size, s.bytes) << s.name;
        // Fields that share a record must be served from a single load of it.
        EXPECT_EQ(callsTo(Fn::OX_LoadEData), static_cast<int>(groups.size())) << s.name << ": one load per other record";
        EXPECT_EQ(callsTo(Fn::OX_LoadEData, s.tag), 0) << s.name << " never reaches the host itself";
        for (int i = s.bytes; i < s.bytes + 8; i++) EXPECT_EQ(structure[i], 0xEE) << s.name << " wrote past itself";

        host.clearRecordCalls();
        ASSERT_EQ(OX_SaveEData(s.tag, &id, structure.data(), s.bytes, V), 1) << s.name;
        EXPECT_EQ(callsTo(Fn::OX_SaveEData), 0) << s.name << ": unchanged records are not saved";
        // The save reads each record again to compare it with the new words, so it costs loads
        // even when nothing is written.
        EXPECT_EQ(callsTo(Fn::OX_LoadEData), static_cast<int>(groups.size())) << s.name;
    }
}

// A size query is answered from the table alone; the host has no records here and must not be
// asked.
TEST_F(RecordCalls, AStructureLoadWithoutBufferOnlyReportsTheSize) {
    for (const Structure& s : kStructures) {
        EDataID id = key(static_cast<uint16_t>(s.cmper));
        int32_t size = 0;
        EXPECT_EQ(OX_LoadEData(s.tag, &id, nullptr, &size, V), 1) << s.name;
        EXPECT_EQ(size, s.bytes) << s.name;
    }
    EXPECT_TRUE(host.recordCalls().empty());
}

// The length is checked before anything is moved. One byte too few, such as 13 for the 14 bytes of
// 'pfPL', makes both load and save answer 0 with buffer and size unchanged. A save without a
// buffer is refused too.
TEST_F(RecordCalls, AStructureBufferSmallerThanTheStructureIsRefusedUntouched) {
    for (const Structure& s : kStructures) {
        std::vector<uint8_t> structure(s.bytes, 0xEE);
        EDataID id = key(static_cast<uint16_t>(s.cmper));
        int32_t size = s.bytes - 1;
        EXPECT_EQ(OX_LoadEData(s.tag, &id, structure.data(), &size, V), 0) << s.name;
        EXPECT_EQ(size, s.bytes - 1);
        EXPECT_EQ(structure, std::vector<uint8_t>(s.bytes, 0xEE)) << s.name;
        EXPECT_EQ(OX_SaveEData(s.tag, &id, structure.data(), s.bytes - 1, V), 0) << s.name;
        EXPECT_EQ(OX_SaveEData(s.tag, &id, nullptr, s.bytes, V), 0) << s.name;
    }
    EXPECT_TRUE(host.recordCalls().empty());
}

TEST_F(RecordCalls, AssembledFieldsComeFromTheirWords) {
    // pfPL: 0 ot13 w1; 2 ot39 w3; 4 ot36 w0; 6 ot36 w5; 8-12 ot37 w0-2.
    host.records().put(ot('1', '3'), RecordKey::other(PREFS), words({0, 111}));
    // Each record holds its value at the word the table names and zeros or other fields' values
    // elsewhere, so a wrong word index shows up in the result.
    host.records().put(ot('3', '9'), RecordKey::other(PREFS), words({0, 0, 0, 222}));
    host.records().put(ot('3', '6'), RecordKey::other(PREFS), words({333, 0, 0, 0, 0, 444}));
    host.records().put(ot('3', '7'), RecordKey::other(PREFS), words({5, 6, 7}));
    // Seven 16-bit fields make up the 14 bytes, so element i is the field at offset 2 * i.
    int16_t playback[7];
    EDataID id = key(0);
    int32_t size = sizeof playback;
    ASSERT_EQ(OX_LoadEData(OXTag('p', 'f', 'P', 'L'), &id, playback, &size, V), 1);
    EXPECT_EQ(std::vector<int16_t>(playback, playback + 7), (std::vector<int16_t>{111, 222, 333, 444, 5, 6, 7}));

    // A changed field saves its own record only, keeping the record's other words.
    playback[3] = -9;
    host.clearRecordCalls();
    ASSERT_EQ(OX_SaveEData(OXTag('p', 'f', 'P', 'L'), &id, playback, sizeof playback, V), 1);
    ASSERT_EQ(callsTo(Fn::OX_SaveEData), 1);
    // The save also loads records to compare them, so its one save call has to be searched for
    // among the loads.
    const auto save = std::find_if(host.recordCalls().begin(), host.recordCalls().end(),
                                   [](const orvhost::RecordCall& c) { return c.fn == static_cast<int>(Fn::OX_SaveEData); });
    EXPECT_EQ(save->tag, ot('3', '6'));
    EXPECT_EQ(save->size, 12);
    EXPECT_EQ(save->version, V);
    const auto& record = *host.records().get(ot('3', '6'), RecordKey::other(PREFS));
    EXPECT_EQ(static_cast<int16_t>(wordOf(record, 5)), -9);
    // Word 0 still holds 333: the record is read, changed in one word and written back whole.
    EXPECT_EQ(wordOf(record, 0), 333);
}

TEST_F(RecordCalls, ConvertedFieldsRoundTrip) {
    // pfSS offset 28 is the low byte of ot12 w5; pfMS offset 12 is ot36 w1
    // inverted; pfPF (cmper 0) offset 0 is ot14 w0-1, high word first.
    std::vector<uint8_t> shapes(96, 0);
    EDataID ss = key(1);
    // 200 is 0xC8. The save stores it as a signed byte widened to a word, 0xFFC8 or -56, and the
    // load keeps only the low byte, so 200 comes back.
    int16_t lowByte = 200;
    std::memcpy(&shapes[28], &lowByte, 2);
    ASSERT_EQ(OX_SaveEData(OXTag('p', 'f', 'S', 'S'), &ss, shapes.data(), 96, V), 1);
    EXPECT_EQ(static_cast<int16_t>(wordOf(*host.records().get(ot('1', '2'), RecordKey::other(PREFS)), 5)), -56);
    std::vector<uint8_t> back(96, 0xEE);
    int32_t size = 96;
    ASSERT_EQ(OX_LoadEData(OXTag('p', 'f', 'S', 'S'), &ss, back.data(), &size, V), 1);
    int16_t loaded;
    std::memcpy(&loaded, &back[28], 2);
    EXPECT_EQ(loaded, 200);

    // On load, word 0 becomes 1 and a nonzero word becomes 0, whatever its value or sign.
    struct InvertCase {
        int stored, field;
    } inverts[] = {{0, 1}, {1, 0}, {5, 0}, {-1, 0}};
    for (const InvertCase& c : inverts) {
        host.records().put(ot('3', '6'), RecordKey::other(PREFS), words({0, c.stored}));
        std::vector<uint8_t> misc(104);
        EDataID ms = key(0);
        // The load writes to size, so it is set afresh for each round.
        size = 104;
        ASSERT_EQ(OX_LoadEData(OXTag('p', 'f', 'M', 'S'), &ms, misc.data(), &size, V), 1);
        int16_t field;
        std::memcpy(&field, &misc[12], 2);
        EXPECT_EQ(field, c.field) << c.stored;
    }
    std::vector<uint8_t> misc(104, 0);
    EDataID ms = key(0);
    size = 104;
    OX_LoadEData(OXTag('p', 'f', 'M', 'S'), &ms, misc.data(), &size, V);
    // A nonzero field other than 1 is also stored as 0. The word still holds -1 from the last case
    // above, so the 0 checked below can only come from this save.
    int16_t seven = 7;
    std::memcpy(&misc[12], &seven, 2);
    OX_SaveEData(OXTag('p', 'f', 'M', 'S'), &ms, misc.data(), 104, V);
    EXPECT_EQ(wordOf(*host.records().get(ot('3', '6'), RecordKey::other(PREFS)), 1), 0);

    // The first word is the high half: 1 and 0x8000 give 0x00018000. The top bit of the low half
    // must not spread into the high half.
    host.records().put(ot('1', '4'), RecordKey::other(PREFS), words({1, 0x8000}));
    std::vector<uint8_t> page(48);
    EDataID pf = key(0);
    size = 48;
    ASSERT_EQ(OX_LoadEData(OXTag('p', 'f', 'P', 'F'), &pf, page.data(), &size, V), 1);
    int32_t wide;
    std::memcpy(&wide, &page[0], 4);
    EXPECT_EQ(wide, 0x00018000);
    // Split the same way on save, into 2 for word 0 and 3 for word 1.
    wide = 0x00020003;
    std::memcpy(&page[0], &wide, 4);
    OX_SaveEData(OXTag('p', 'f', 'P', 'F'), &pf, page.data(), 48, V);
    const auto& ot14 = *host.records().get(ot('1', '4'), RecordKey::other(PREFS));
    EXPECT_EQ(wordOf(ot14, 0), 2);
    EXPECT_EQ(wordOf(ot14, 1), 3);
}

// A run is a row of consecutive 12-byte records copied whole, without a field table. 'pfGG' has 11
// of them, inci 0 to 10, and so 132 bytes.
TEST_F(RecordCalls, RunsOfOtherRecordsLoadAndSaveWhole) {
    const uint32_t GG = OXTag('p', 'f', 'G', 'G');
    for (int16_t inci = 0; inci < 11; inci++) {
        // Record 4 is left out on purpose, to see what a gap in the run loads as.
        if (inci != 4) host.records().put(ot('8', '8'), RecordKey::other(PREFS, inci), words({inci + 100}));
    }
    EDataID id = key(0);
    int32_t size = 0;
    EXPECT_EQ(OX_LoadEData(GG, &id, nullptr, &size, V), 1);
    EXPECT_EQ(size, 132);
    std::vector<uint8_t> run(140, 0xEE);
    size = 140;
    ASSERT_EQ(OX_LoadEData(GG, &id, run.data(), &size, V), 1);
    EXPECT_EQ(size, 132);
    EXPECT_EQ(run[0], 100);
    // Record k starts at byte 12 * k, so byte 120 is the first word of the record with inci 10,
    // which holds 10 + 100.
    EXPECT_EQ(run[12 * 10], 110);
    EXPECT_EQ(run[12 * 4], 0) << "a record the host lacks reads as zeros";
    EXPECT_EQ(run[132], 0xEE);

    // One byte short of 132. The load is refused as a whole rather than filled with the records
    // that would fit.
    std::vector<uint8_t> small(131, 0xEE);
    size = 131;
    EXPECT_EQ(OX_LoadEData(GG, &id, small.data(), &size, V), 0);
    EXPECT_EQ(small, std::vector<uint8_t>(131, 0xEE));

    // Fills the gap: byte 48 is the low byte of the first word of record 4, which the save then
    // creates in the host.
    run[12 * 4] = 55;
    host.clearRecordCalls();
    ASSERT_EQ(OX_SaveEData(GG, &id, run.data(), 132, V), 1);
    // All 11 records are saved although only one changed. Unlike a structure save, a run save does
    // not skip equal records.
    EXPECT_EQ(callsTo(Fn::OX_SaveEData, ot('8', '8')), 11);
    EXPECT_EQ((*host.records().get(ot('8', '8'), RecordKey::other(PREFS, 4)))[0], 55);
    EXPECT_EQ(OX_SaveEData(GG, &id, run.data(), 131, V), 0);

    // A numbered run: 'pfSN' cmper n is the 'ot40' record of incidence n - 1.
    host.records().put(ot('4', '0'), RecordKey::other(PREFS, 127), words({42}));
    // Cmper 128 is the highest that 'pfSN' maps, and it leads to inci 127.
    EDataID sn = key(128);
    uint8_t one[12];
    size = 12;
    ASSERT_EQ(OX_LoadEData(OXTag('p', 'f', 'S', 'N'), &sn, one, &size, V), 1);
    EXPECT_EQ(one[0], 42);
}

// The mapping of saves starts with caller version 0x08000000, while loads are mapped for older
// callers too. After an old save, the values therefore sit in a host record that a load under the
// same tag does not read.
TEST_F(RecordCalls, OldCallersSavePreferenceTagsStraightToTheHostButStillLoadMapped) {
    const uint32_t PL = OXTag('p', 'f', 'P', 'L');
    int16_t playback[7] = {1, 2, 3, 4, 5, 6, 7};
    EDataID id = key(0);
    ASSERT_EQ(OX_SaveEData(PL, &id, playback, sizeof playback, 0x07FFFFFFu), 1);
    EXPECT_EQ(callsTo(Fn::OX_SaveEData, PL), 1);
    EXPECT_TRUE(host.records().has(PL, RecordKey::other(0)));
    host.clearRecordCalls();
    int32_t size = sizeof playback;
    // None of the 'ot' records exists in this test, and the load still answers 1.
    ASSERT_EQ(OX_LoadEData(PL, &id, playback, &size, 0x07FFFFFFu), 1);
    EXPECT_EQ(callsTo(Fn::OX_LoadEData, PL), 0);
    host.clearRecordCalls();
    // The first version whose saves are mapped, one above the 0x07FFFFFF used before.
    OX_SaveEData(PL, &id, playback, sizeof playback, 0x08000000u);
    EXPECT_EQ(callsTo(Fn::OX_SaveEData, PL), 0);
}

TEST_F(RecordCalls, PageFormatIsAStructureUnderCmper0ARunUnder1AndTheHostsOtherwise) {
    const uint32_t PF = OXTag('p', 'f', 'P', 'F');
    int32_t size = 0;
    EDataID zero = key(0), one = key(1), two = key(2);
    OX_LoadEData(PF, &zero, nullptr, &size, V);
    EXPECT_EQ(size, 48);
    OX_LoadEData(PF, &one, nullptr, &size, V);
    EXPECT_EQ(size, 48) << "four 'ot77' records of 12 bytes";
    // Cmper 2 is neither the structure nor the run, so this record of 10 bytes is the host's own
    // and its size is what the query must report.
    host.records().put(PF, RecordKey::other(2), std::vector<uint8_t>(10, 1));
    EXPECT_EQ(OX_LoadEData(PF, &two, nullptr, &size, V), 1);
    EXPECT_EQ(size, 10);
    // Only the query under cmper 2 went to the host with the tag 'pfPF'; the other two were
    // answered from the mapping.
    EXPECT_EQ(callsTo(Fn::OX_LoadEData, PF), 1);
}

namespace {

const uint32_t kOlderCaller = 0x0E000000u;  // maps preferences, but is not the library's own version

using Record = std::tuple<uint32_t, RecordKey>;

// The tag and key under which the host stores the record that a field is read from. Fields that
// share a record give equal results, which lets sets remove the duplicates.
Record recordOf(const preftables::Field& f) { return {f.otherTag(), RecordKey::other(f.keyCmper(), f.inci)}; }

// A record that the host does not have reads as 0, so a comparison fails with a message instead of
// following a null pointer.
uint16_t hostWord(const orvhost::Host& host, const Record& r, int index) {
    const std::vector<uint8_t>* bytes = const_cast<orvhost::Host&>(host).records().get(std::get<0>(r), std::get<1>(r));
    return bytes == nullptr ? 0 : wordOf(*bytes, index);
}

// A 2-byte field is sign-extended, so that fields of both sizes can be compared as int32_t. The
// bytes are copied because the structure is a plain byte vector.
int32_t fieldAt(const std::vector<uint8_t>& structure, const preftables::Field& f) {
    if (f.size == 4) {
        int32_t v;
        std::memcpy(&v, &structure[f.offset], 4);
        return v;
    }
    int16_t v;
    std::memcpy(&v, &structure[f.offset], 2);
    return v;
}

// The counterpart of fieldAt. A 2-byte field keeps only the low 16 bits of value, and its
// neighbours are not touched.
void setFieldAt(std::vector<uint8_t>& structure, const preftables::Field& f, int32_t value) {
    if (f.size == 4) {
        std::memcpy(&structure[f.offset], &value, 4);
    } else {
        const int16_t v = static_cast<int16_t>(value);
        std::memcpy(&structure[f.offset], &v, 2);
    }
}

// The cmper under which a structure is asked for: 'pfPF' is one only under
// 0, the others under any.
uint16_t structureCmper(const preftables::Structure& s) { return s.tag == OXTag('p', 'f', 'P', 'F') ? 0 : 3; }

}  // namespace

// Every field of every structure is read from the word (or the two words)
// that the written tables give and written back into exactly those words;
// every inner load and save moves one 12-byte record with the library's own
// version parameter, whatever version the caller passed.
TEST_F(RecordCalls, EveryStructureFieldComesFromItsOwnWordsAndGoesBackIntoThem) {
    // For each structure, the host's words are set first and checked through one load; two saves
    // then change all fields, and the words are checked in the host.
    for (const preftables::Structure& s : preftables::structures()) {
        SCOPED_TRACE(s.name);
        std::string error;
        const std::vector<preftables::Field> fields = preftables::fields(s, error);
        ASSERT_EQ(error, "");

        // Each word of each record that the structure reads gets a value of
        // its own; a word read inverted holds 0, which loads as 1.
        std::set<Record> records;
        // Collected first, so that each record is filled once, however many fields read it.
        for (const auto& f : fields) records.insert(recordOf(f));
        int k = 0;
        for (const Record& r : records) {
            std::vector<uint8_t> bytes(12);
            for (int w = 0; w < 6; w++) {
                // The counter runs on from record to record: the first word is 0x5A01, the next
                // 0x5A02. A field read from the wrong word then gives a value that does not match.
                const uint16_t value = static_cast<uint16_t>(0x5A00 | ++k);
                std::memcpy(&bytes[2 * w], &value, 2);
            }
            host.records().put(std::get<0>(r), std::get<1>(r), bytes);
        }
        for (const auto& f : fields) {
            // The filled words are all nonzero and would load as 0. Clearing the inverted ones
            // makes them load as 1.
            if (f.conversion != MAPCONV_INVERT) continue;
            std::vector<uint8_t> bytes = *host.records().get(f.otherTag(), std::get<1>(recordOf(f)));
            std::memset(&bytes[2 * f.word], 0, 2);
            host.records().put(f.otherTag(), std::get<1>(recordOf(f)), bytes);
        }

        host.clearRecordCalls();
        std::vector<uint8_t> structure(s.bytes + 4, 0xEE);
        EDataID id = key(structureCmper(s));
        int32_t size = static_cast<int32_t>(structure.size());
        // The caller's version differs from V here, so the check on the inner calls can tell which
        // of the two was passed on.
        ASSERT_EQ(OX_LoadEData(s.tag, &id, structure.data(), &size, kOlderCaller), 1);
        EXPECT_EQ(size, s.bytes);
        for (const auto& f : fields) {
            const Record r = recordOf(f);
            const uint16_t word = hostWord(host, r, f.word);
            // The plain case is one signed word; the three lines below replace it for the other
            // conversions.
            int32_t expected = static_cast<int16_t>(word);
            // The table names the high word, and the low word follows it: 0x5A01 and 0x5A02 give
            // 0x5A015A02.
            if (f.conversion == MAPCONV_HIGHWORDFIRST) expected = static_cast<int32_t>(word << 16 | hostWord(host, r, f.word + 1));
            if (f.conversion == MAPCONV_INVERT) expected = word == 0 ? 1 : 0;
            // The high byte is dropped without sign extension, so 0x5A07 loads as 7.
            if (f.conversion == MAPCONV_LOWBYTE) expected = word & 0xFF;
            EXPECT_EQ(fieldAt(structure, f), expected) << "offset " << f.offset;
        }
        std::set<Record> loaded;
        for (const auto& c : host.recordCalls()) {
            EXPECT_EQ(c.fn, static_cast<int>(Fn::OX_LoadEData));
            EXPECT_EQ(c.size, 12);
            EXPECT_EQ(c.version, V);
            loaded.insert({c.tag, c.key});
        }
        // Equal sets mean that no record of the structure was left out and none outside it was
        // read.
        EXPECT_EQ(loaded, records);

        // Two saves: every field changes each time; a byte field's high byte
        // is noise, and its low byte has the top bit set in the first round
        // and clear in the second.
        for (int round = 0; round < 2; round++) {
            SCOPED_TRACE("round " + std::to_string(round));
            // Gathers the expected host words by record and word index, to be compared after the
            // save. A 4-byte field adds two entries, the others one.
            std::map<std::tuple<uint32_t, RecordKey, int>, uint16_t> expectedWords;
            int n = 0;
            for (const auto& f : fields) {
                const Record r = recordOf(f);
                n++;
                // The round shifts the value, so the same field differs between saves: the first
                // plain field gets 0x3001 and then 0x3801.
                int32_t value = 0x3000 + round * 0x800 + n;
                uint16_t word = static_cast<uint16_t>(value);
                if (f.conversion == MAPCONV_HIGHWORDFIRST) {
                    // The low half has its top bit set, to show that it does not disturb the high
                    // half. For n = 1 in round 0 the value is 0x40018001, stored as the words
                    // 0x4001 and 0x8001.
                    value = static_cast<int32_t>(static_cast<uint32_t>(0x4000 + round * 0x800 + n) << 16 | (0x8000u + n));
                    expectedWords[{std::get<0>(r), std::get<1>(r), f.word + 1}] = static_cast<uint16_t>(0x8000 + n);
                    word = static_cast<uint16_t>(static_cast<uint32_t>(value) >> 16);
                } else if (f.conversion == MAPCONV_INVERT) {
                    // The word was 0 after the filling, becomes 1 in round 0 and 0 again in round
                    // 1, so it changes in both saves.
                    value = round == 0 ? 0 : 7;
                    word = round == 0 ? 1 : 0;
                } else if (f.conversion == MAPCONV_LOWBYTE) {
                    // For n = 1 the low byte is 0x81 and then 0x01. The field holds 0x7781 and
                    // 0x8801, and the stored words are 0xFF81 and 0x0001: the high byte comes from
                    // the sign of the low one, not from the field.
                    const int low = round == 0 ? 0x80 + n : n & 0x7F;
                    value = (round == 0 ? 0x7700 : 0x8800) | low;
                    word = static_cast<uint16_t>(static_cast<int8_t>(low));
                }
                setFieldAt(structure, f, value);
                expectedWords[{std::get<0>(r), std::get<1>(r), f.word}] = word;
            }
            // Drops the calls of the load or of the round before, so that the set below holds this
            // save's records only.
            host.clearRecordCalls();
            ASSERT_EQ(OX_SaveEData(s.tag, &id, structure.data(), s.bytes, kOlderCaller), 1);
            for (const auto& [where, word] : expectedWords) {
                EXPECT_EQ(hostWord(host, {std::get<0>(where), std::get<1>(where)}, std::get<2>(where)), word)
                    << "word " << std::get<2>(where) << " of ot" << char(std::get<0>(where) >> 8) << char(std::get<0>(where));
            }
            std::set<Record> saved;
            for (const auto& c : host.recordCalls()) {
                EXPECT_EQ(c.size, 12);
                EXPECT_EQ(c.version, V);
                // Loads are in the log as well, since the save compares before it writes. Size and
                // version are checked for both kinds, but only saves are collected.
                if (c.fn == static_cast<int>(Fn::OX_SaveEData)) saved.insert({c.tag, c.key});
            }
            EXPECT_EQ(saved, records) << "every record changed, and nothing else was saved";
        }
    }
}

// A run of whole other records, through the record calls: each record is
// loaded and saved as 12 bytes under cmper 65534 with the library's own
// version parameter.
TEST_F(RecordCalls, RunsMoveTwelveByteRecordsWithTheLibrarysVersion) {
    // For a run picked by number, firstInci is cmper - 1, as with 'pfGb' 3 and inci 2. The others
    // start at inci 0.
    struct Run {
        const char* name;
        int16_t cmper;
        uint32_t otherTag;
        int count;
        int16_t firstInci;
    } runs[] = {
        {"pfGD", 0, ot('7', '9'), 1, 0},   {"pfGG", 2, ot('8', '8'), 11, 0}, {"pfGb", 3, ot('9', '8'), 1, 2},
        {"pfGd", 0, ot('8', '0'), 1, 0},   {"pfGs", 1, ot('9', '1'), 1, 0},  {"pfMM", 0, ot('2', '5'), 2, 0},
        {"pfND", 0, ot('0', '4'), 1, 0},   {"pfNd", 0, ot('6', '6'), 1, 0},  {"pfPF", 1, ot('7', '7'), 4, 0},
        {"pfSC", 0, ot('5', '2'), 2, 0},   {"pfSN", 128, ot('4', '0'), 1, 127}, {"pfSP", 0, ot('9', '4'), 3, 0},
        {"pfSl", 15, ot('2', '6'), 1, 14}, {"pfTC", 0, ot('8', '6'), 5, 0},  {"pfTI", 0, ot('8', '4'), 4, 0},
        {"pfTX", 0, ot('7', '8'), 8, 0},   {"pfTp", 0, ot('8', '5'), 4, 0},  {"pfTs", 9, ot('9', '0'), 1, 8},
    };
    for (const Run& r : runs) {
        SCOPED_TRACE(r.name);
        const uint32_t tag = OXTag(r.name[0], r.name[1], r.name[2], r.name[3]);
        for (int k = 0; k < r.count; k++) {
            // The first and last words carry k, so records that arrive in the wrong order or
            // shifted by a few bytes are noticed.
            host.records().put(r.otherTag, RecordKey::other(PREFS, static_cast<int16_t>(r.firstInci + k)),
                               words({k + 1, 2, 3, 4, 5, 0x7700 + k}));
        }
        host.clearRecordCalls();
        std::vector<uint8_t> buffer(r.count * 12, 0xEE);
        EDataID id = key(static_cast<uint16_t>(r.cmper));
        int32_t size = static_cast<int32_t>(buffer.size());
        ASSERT_EQ(OX_LoadEData(tag, &id, buffer.data(), &size, kOlderCaller), 1);
        EXPECT_EQ(size, r.count * 12);
        for (int k = 0; k < r.count; k++) {
            EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 12 * k, buffer.begin() + 12 * k + 12),
                      words({k + 1, 2, 3, 4, 5, 0x7700 + k}))
                << "record " << k;
        }

        // Byte 2 of a record is the low byte of its word 1, whose high byte is 0, so the word goes
        // from 2 to 0x40 + k.
        for (int k = 0; k < r.count; k++) buffer[12 * k + 2] = static_cast<uint8_t>(0x40 + k);
        ASSERT_EQ(OX_SaveEData(tag, &id, buffer.data(), size, kOlderCaller), 1);
        // The log is not cleared between load and save, so it holds one load and one save per
        // record. A run save does no loads of its own.
        ASSERT_EQ(host.recordCalls().size(), 2u * r.count);
        for (size_t i = 0; i < host.recordCalls().size(); i++) {
            const auto& c = host.recordCalls()[i];
            // The loads come first and then the saves, both in the order of inci. For 'pfGG',
            // calls 0 to 10 are loads and 11 to 21 saves, and call 13 is the save of record 2.
            const int k = static_cast<int>(i) % r.count;
            EXPECT_EQ(c.fn, static_cast<int>(i < size_t(r.count) ? Fn::OX_LoadEData : Fn::OX_SaveEData)) << i;
            EXPECT_EQ(c.tag, r.otherTag) << i;
            EXPECT_EQ(c.key, RecordKey::other(PREFS, static_cast<int16_t>(r.firstInci + k))) << i;
            EXPECT_EQ(c.size, 12) << i;
            EXPECT_EQ(c.version, V) << i;
        }
        for (int k = 0; k < r.count; k++) {
            const auto* saved = host.records().get(r.otherTag, RecordKey::other(PREFS, static_cast<int16_t>(r.firstInci + k)));
            ASSERT_NE(saved, nullptr);
            EXPECT_EQ(wordOf(*saved, 1), 0x40 + k) << "record " << k;
        }
    }
}

// The cleared loads at the edges of what they clear and check: 48 bytes for
// one tag, 108 for the other, never more than the size given. A byte the
// host writes inside that range makes the load succeed; a byte beyond it,
// written by the host or left from before, does not.
TEST_F(RecordCalls, ClearedLoadsClearAndCheckUpToTheirEdgeOnly) {
    // The cases come in pairs around each edge. With size 120, a write to byte 47 counts for the
    // first tag and one to byte 48 does not; with size 30 the edge moves to bytes 29 and 30.
    struct Case {
        uint32_t tag;
        int32_t capacity;
        int written;  // byte that the host writes, or -1
        int answer;
        int cleared;  // bytes cleared before the call
    } cases[] = {
        {0x4F044958u, 120, 47, 1, 48},  {0x4F044958u, 120, 48, 0, 48},  {0x4F044958u, 120, -1, 0, 48},
        {0x4F044958u, 48, 47, 1, 48},   {0x4F044958u, 30, 29, 1, 30},   {0x4F044958u, 30, 30, 0, 30},
        {0x4F044958u, 30, -1, 0, 30},   {0x4F096649u, 120, 107, 1, 108}, {0x4F096649u, 120, 108, 0, 108},
        {0x4F096649u, 120, -1, 0, 108}, {0x4F096649u, 60, 59, 1, 60},   {0x4F096649u, 60, 60, 0, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.tag << std::dec << " size " << c.capacity << " write "
                                        << c.written);
        host.setBehaviour(Fn::OX_LoadEData, [&c](orvhost::Host&, const uint32_t* a) -> uint32_t {
            // Argument 2 is the buffer's address. The value written must differ from 0, or the
            // byte would look the same as a cleared one.
            if (c.written >= 0) orvhost::argPtr<uint8_t>(a[2])[c.written] = 7;
            // The host always reports failure here, so an answer of 1 can only come from the byte
            // it wrote.
            return 0;
        });
        uint8_t buffer[128];
        std::memset(buffer, 0xEE, sizeof buffer);
        EDataID id = key(1);
        int32_t size = c.capacity;
        EXPECT_EQ(OX_LoadEData(c.tag, &id, buffer, &size, V), c.answer);
        for (int i = 0; i < 128; i++) {
            // The written byte is tested first, since it keeps its 7 even beyond the edge, where
            // it does not make the load succeed.
            const int expected = i == c.written ? 7 : i < c.cleared ? 0 : 0xEE;
            ASSERT_EQ(buffer[i], expected) << "byte " << i;
        }
    }
}

// Without a key there is no cmper that tells whether a preference tag is
// mapped, and without a size address no size to answer: a tag that is mapped
// under some cmper then fails at once rather than reach the host as it is.
TEST_F(RecordCalls, AMappedTagWithoutKeyOrSizeFailsWithoutAHostCall) {
    // Holds the nine structures and four runs, among them tags that are mapped only within a range
    // of cmpers or, like 'pfPF', change their meaning with it.
    const uint32_t mapped[] = {OXTag('p', 'f', 'P', 'F'), OXTag('p', 'f', 'E', 'X'), OXTag('p', 'f', 'P', 'L'),
                               OXTag('p', 'f', 'S', 'S'), OXTag('p', 'f', 'P', 'B'), OXTag('p', 'f', 'R', 'P'),
                               OXTag('p', 'f', 'M', 'S'), OXTag('p', 'f', 'S', 'I'), OXTag('p', 'f', 'D', 'P'),
                               OXTag('p', 'f', 'G', 'G'), OXTag('p', 'f', 'S', 'N'), OXTag('p', 'f', 'T', 's'),
                               OXTag('p', 'f', 'G', 's')};
    for (uint32_t tag : mapped) {
        SCOPED_TRACE(testing::Message() << std::hex << tag);
        uint8_t buffer[128];
        std::memset(buffer, 0xEE, sizeof buffer);
        // Under cmper 1 each of these tags is mapped, so the failures with this key come from the
        // missing size alone.
        EDataID id = key(1);
        int32_t size = 128;
        EXPECT_EQ(OX_LoadEData(tag, nullptr, buffer, &size, V), 0);
        EXPECT_EQ(OX_LoadEData(tag, nullptr, nullptr, &size, V), 0);
        // The failed loads must not report a length, so the caller's 128 stays.
        EXPECT_EQ(size, 128);
        EXPECT_EQ(OX_LoadEData(tag, &id, buffer, nullptr, V), 0);
        EXPECT_EQ(OX_LoadEData(tag, &id, nullptr, nullptr, V), 0);
        EXPECT_EQ(OX_SaveEData(tag, nullptr, buffer, 128, V), 0);
        EXPECT_EQ(OX_SaveEData(tag, nullptr, buffer, 128, kOlderCaller), 0);
        EXPECT_EQ(buffer[0], 0xEE);
        // Looks at all host calls, not just the record calls, so an alert would be noticed as
        // well.
        EXPECT_TRUE(host.calls().empty());
    }
    // Tags that are not mapped still go to the host as they are, and so does
    // a save from a caller too old for the mapping.
    const uint32_t unmapped = OXTag('p', 'f', 'Z', 'Z');
    int32_t size = 8;
    uint8_t buffer[8] = {};
    OX_LoadEData(unmapped, nullptr, buffer, &size, V);
    OX_SaveEData(unmapped, nullptr, buffer, 8, V);
    // One version below the start of the save mapping, so the missing key does not matter and the
    // call goes through under its own tag.
    OX_SaveEData(OXTag('p', 'f', 'P', 'L'), nullptr, buffer, 8, 0x07FFFFFFu);
    EXPECT_EQ(host.countCalls(Fn::OX_LoadEData), 1);
    // The save under 'pfZZ' and the one from the old caller. The refused calls in the loop added
    // nothing to either count.
    EXPECT_EQ(host.countCalls(Fn::OX_SaveEData), 2);
}
