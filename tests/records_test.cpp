// Record objects against the host stand-in's record store: what each kind
// loads first and next, what reaches the host, and what stays in the object.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "framework/entries/articulation.h"
#include "framework/regions/cell.h"
#include "framework/scoredata/clefdef.h"
#include "framework/scoredata/expression.h"
#include "framework/scoredata/keysignature.h"
#include "framework/scoredata/measure.h"
#include "framework/scoredata/staff.h"
#include "framework/scoredata/text.h"
#include "tests/support/hostscenario.h"
#include "tests/support/testrecords.h"

using orvhost::Fn;
using orvhost::RecordKey;
using namespace testrecords;

namespace {

// Takes ints so that tests can write plain literals and loop variables without narrowing errors in
// the braces. Each value is cut to its low eight bits, so the helper suits values from 0 to 255.
std::vector<uint8_t> bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> v;
    for (int b : values) v.push_back(static_cast<uint8_t>(b));
    return v;
}

class Records : public HostTest {};

}  // namespace

// The gate is the loaded size: while it is 0, all three ways of saving return false before a call
// is made, which the empty call list proves.
TEST_F(Records, AnUnloadedRecordNeverReachesTheHostWithASave) {
    NoInci record;
    EXPECT_EQ(record._loadedsize, 0);
    EXPECT_FALSE(record.Save());
    EXPECT_FALSE(record.SaveAs(3));
    EXPECT_FALSE(record.SaveNew());
    EXPECT_TRUE(host.recordCalls().empty());
}

TEST_F(Records, LoadFillsTheEmbeddedBytesAndSaveWritesThemBack) {
    // Putting a record straight into the store is not logged as a record call. That is why the
    // test can later expect exactly two calls, the load and the save.
    host.records().put(TAG_FIXED, RecordKey::other(4), bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    NoInci record;
    ASSERT_TRUE(record.Load(4));
    EXPECT_EQ(record._loadedsize, 8);
    // A fixed-size record has its bytes inside the object, so the data block points at its own
    // array and a change made through either is the same change.
    EXPECT_EQ(record._datablock, record.record);
    EXPECT_EQ(record.record[7], 8);
    record.record[0] = 0x11;
    ASSERT_TRUE(record.Save());
    EXPECT_EQ((*host.records().get(TAG_FIXED, RecordKey::other(4)))[0], 0x11);

    // The calls are logged in the order they were made, so index 0 is the load and index 1 the
    // save. The size is asserted first because the lines below index into the list.
    ASSERT_EQ(host.recordCalls().size(), 2u);
    const auto& load = host.recordCalls()[0];
    EXPECT_EQ(load.fn, static_cast<int>(Fn::OX_LoadEData));
    EXPECT_EQ(load.tag, TAG_FIXED);
    EXPECT_EQ(load.key, RecordKey::other(4));
    EXPECT_EQ(load.size, 8) << "loads ask with the record's size";
    EXPECT_EQ(load.version, PDK_VERSION_PARAMETER);
    EXPECT_EQ(host.recordCalls()[1].size, 8);
    EXPECT_EQ(host.records().shortLoads(), 0);
}

// The record is loaded once with success, so the second load has something to undo. A leftover
// size of 8 would let Save write record 1's bytes under key 2.
TEST_F(Records, AFailedLoadUnloadsAndKeepsTheTriedKey) {
    host.records().put(TAG_FIXED, RecordKey::other(1), bytes({9, 9, 9, 9, 9, 9, 9, 9}));
    NoInci record;
    ASSERT_TRUE(record.Load(1));
    EXPECT_FALSE(record.Load(2));
    EXPECT_EQ(record._loadedsize, 0);
    EXPECT_EQ(record.GetItemNo(), 2u);
    EXPECT_FALSE(record.Save()) << "a record that failed to load is not written";
    EXPECT_EQ(record._datablock, record.record) << "the block stays";
}

TEST_F(Records, EachKindFindsItsFirstRecordWhereItsNumberingStarts) {
    host.records().put(TAG_FIXED, RecordKey::other(1), bytes({1, 0, 0, 0, 0, 0, 0, 0}));
    // Record 0 is a decoy. Numbering for this kind starts at 1, so LoadFirst must return the
    // record whose first byte is 1 even though a lower key exists. The global kind below does
    // start at 0.
    host.records().put(TAG_FIXED, RecordKey::other(0), bytes({0, 0, 0, 0, 0, 0, 0, 0}));
    host.records().put(TAG_GLOBAL, RecordKey::global(0), bytes({7, 0, 0, 0}));
    host.records().put(TAG_INCI, RecordKey::other(1, 0), bytes({1, 1, 1, 1, 1, 1}));

    NoInci noInci;
    ASSERT_TRUE(noInci.LoadFirst());
    EXPECT_EQ(noInci.GetItemNo(), 1u);
    EXPECT_EQ(noInci.record[0], 1);

    Global global;
    ASSERT_TRUE(global.LoadFirst());
    EXPECT_EQ(global._dataid.global.number, 0);
    EXPECT_EQ(global.record[0], 7);

    // Clearing the log here leaves it holding only what the incidence record causes, so an empty
    // list means LoadFirst gave up without asking the host. The direct load afterwards shows the
    // record was there to be found.
    host.clearRecordCalls();
    Inci inci;
    EXPECT_FALSE(inci.LoadFirst());
    EXPECT_TRUE(host.recordCalls().empty()) << "incidence records are not stepped through";
    EXPECT_TRUE(inci.Load(1, 0));
}

TEST_F(Records, LoadNextStepsThroughTheTagInKeyOrder) {
    // Stored in the order 3, 1, 7 and expected back as 1, 3, 7, so the order must come from the
    // keys and not from insertion. Each record carries its own number in byte 0.
    for (uint16_t cmper : {3, 1, 7}) {
        host.records().put(TAG_FIXED, RecordKey::other(cmper), bytes({cmper, 0, 0, 0, 0, 0, 0, 0}));
    }
    // Key 2 lies between 1 and 3, so stepping that ignored the tag would stop here.
    host.records().put(TAG_GLOBAL, RecordKey::other(2), bytes({0, 0, 0, 0}));  // another tag
    NoInci record;
    std::vector<int> seen;
    // The usual walk over a tag: LoadFirst, then LoadNext until it fails. Each success leaves the
    // record's bytes in the object, so they can be read in the loop body.
    for (bool ok = record.LoadFirst(); ok; ok = record.LoadNext()) seen.push_back(record.record[0]);
    EXPECT_EQ(seen, (std::vector<int>{1, 3, 7}));
    EXPECT_EQ(record.GetItemNo(), 7u) << "the last key stays after the end";
    // Stepping passes no buffer and size 0; the load that follows asks with the record's size.
    const auto next = std::find_if(host.recordCalls().begin(), host.recordCalls().end(),
                                   [](const orvhost::RecordCall& c) { return c.fn == static_cast<int>(Fn::OX_NextEData); });
    // Must stop the test on failure, because the next lines dereference the iterator.
    ASSERT_NE(next, host.recordCalls().end());
    EXPECT_TRUE(next->nullBuffer);
    EXPECT_EQ(next->size, 0);
}

// With records 1 and 5 stored, the new number is 6, one past the highest, and not the free number
// 2. The object takes over that number, so later calls on it refer to the new record.
TEST_F(Records, SaveNewAsksForANewNumberAndKeepsTheKeyTheHostGave) {
    host.records().put(TAG_FIXED, RecordKey::other(1), bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    host.records().put(TAG_FIXED, RecordKey::other(5), bytes({0, 0, 0, 0, 0, 0, 0, 0}));
    NoInci record;
    ASSERT_TRUE(record.Load(1));
    host.clearRecordCalls();
    ASSERT_TRUE(record.SaveNew());
    ASSERT_EQ(host.recordCalls().size(), 1u);
    // The log shows the key as it was passed in. The number the host chose is seen only in the
    // object's key afterwards.
    EXPECT_EQ(host.recordCalls()[0].key, RecordKey::other(0xFFFF)) << "the host is asked for a new number";
    EXPECT_EQ(record.GetItemNo(), 6u);
    EXPECT_TRUE(host.records().has(TAG_FIXED, RecordKey::other(6)));
    // SaveAs writes the bytes still held since the first load, so byte 2 under key 9 is 3, as in
    // record 1.
    ASSERT_TRUE(record.SaveAs(9));
    EXPECT_EQ((*host.records().get(TAG_FIXED, RecordKey::other(9)))[2], 3);
}

// A plain copy of the block pointer would leave the clone reading the source's array, and dangling
// once the source is gone. The pointer check and the later change to the source both guard against
// that.
TEST_F(Records, AClonesBytesLiveInTheClone) {
    host.records().put(TAG_FIXED, RecordKey::other(2), bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    NoInci record;
    record._customtag = 0x1234;
    ASSERT_TRUE(record.Load(2));
    std::unique_ptr<__OCBaseData> clone(record.CreateClone());
    auto* copy = dynamic_cast<NoInci*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->_datablock, copy->record);
    EXPECT_EQ(copy->_loadedsize, 8);
    EXPECT_EQ(copy->_customtag, 0x1234u);
    EXPECT_EQ(copy->GetItemNo(), 2u);
    EXPECT_EQ(std::memcmp(copy->record, record.record, 8), 0);
    // Changing the source after the clone was made shows the two arrays are separate: the clone
    // still holds 1.
    record.record[0] = 99;
    EXPECT_EQ(copy->record[0], 1);

    NoInci unloaded;
    // Written straight into the array without a load, so the loaded size is still 0 when the clone
    // is made. The byte is copied all the same, because the storage is part of the object.
    unloaded.record[3] = 42;
    std::unique_ptr<__OCBaseData> unloadedClone(unloaded.CreateClone());
    EXPECT_EQ(unloadedClone->_loadedsize, 8) << "a fixed-size clone counts as loaded";
    EXPECT_EQ(static_cast<NoInci*>(unloadedClone.get())->record[3], 42);
}

// The two operations are opposites: DeleteData removes the host's record and leaves size and bytes
// in the object, while ClearData drops the object's hold on its block and makes no claim on the
// store.
TEST_F(Records, DeleteLeavesTheObjectAndClearDataUnloadsIt) {
    host.records().put(TAG_FIXED, RecordKey::other(3), bytes({5, 5, 5, 5, 5, 5, 5, 5}));
    NoInci record;
    ASSERT_TRUE(record.Load(3));
    EXPECT_TRUE(record.DeleteData());
    EXPECT_FALSE(host.records().has(TAG_FIXED, RecordKey::other(3)));
    EXPECT_EQ(record._loadedsize, 8);
    EXPECT_EQ(record.record[0], 5);
    EXPECT_FALSE(record.DeleteData()) << "the host has no such record any more";

    record.ClearData();
    EXPECT_EQ(record._datablock, nullptr);
    EXPECT_EQ(record._loadedsize, 0);
    // The record is put back because it was deleted above and the load would otherwise fail. The
    // load must also point the block at the embedded array again, since ClearData set it to null.
    host.records().put(TAG_FIXED, RecordKey::other(3), bytes({6, 6, 6, 6, 6, 6, 6, 6}));
    ASSERT_TRUE(record.Load(3));
    EXPECT_EQ(record._datablock, record.record);
}

// The key is built from the cell: the staff goes into cmper1 and the measure into cmper2, so cell
// (12, 3) looks under (3, 12). The caller sets only the cell pointer, and the cell has to outlive
// its use by the record.
TEST_F(Records, CellDetailsCountIncidencesAndKeepTheLastOneFound) {
    OCCell cell(12, 3);  // measure 12, staff 3
    for (int16_t inci : {0, 1}) host.records().put(TAG_DETAIL, RecordKey::detail(3, 12, inci), bytes({inci, 0, 0, 0}));
    Detail detail;
    detail._cell = &cell;
    ASSERT_TRUE(detail.LoadFirst());
    EXPECT_EQ(detail._dataid.detail.cmper1, 3);
    EXPECT_EQ(detail._dataid.detail.cmper2, 12);
    ASSERT_TRUE(detail.LoadNext());
    EXPECT_EQ(detail.record[0], 1);
    // Incidence 2 does not exist, so the step fails and the key goes back to 1. This differs from
    // a failed Load by number, which leaves the number that was tried.
    EXPECT_FALSE(detail.LoadNext());
    EXPECT_EQ(detail._dataid.detail.inci, 1);
    EXPECT_EQ(host.countCalls(Fn::OX_NextEData), 0) << "cell details step by incidence, not through the host";
}

// The second record is longer than the first, 7 bytes against 3, so a block kept from the first
// load would be too small. Reading index 6 checks that the last byte arrived.
TEST_F(Records, ADynamicRecordIsSizedByTheHostAtEveryLoad) {
    host.records().put(TAG_DYNAMIC, RecordKey::other(1), bytes({1, 2, 3}));
    host.records().put(TAG_DYNAMIC, RecordKey::other(2), bytes({4, 5, 6, 7, 8, 9, 10}));
    Dynamic record;
    ASSERT_TRUE(record.Load(1));
    EXPECT_EQ(record._loadedsize, 3);
    ASSERT_TRUE(record.Load(2));
    EXPECT_EQ(record._loadedsize, 7);
    EXPECT_EQ(static_cast<uint8_t*>(record._datablock)[6], 10);
    EXPECT_EQ(host.records().shortLoads(), 0) << "each load got a block of the record's size";

    std::unique_ptr<__OCBaseData> clone(record.CreateClone());
    EXPECT_EQ(clone->_loadedsize, 7);
    EXPECT_NE(clone->_datablock, record._datablock);
    EXPECT_EQ(std::memcmp(clone->_datablock, record._datablock, 7), 0);

    // Unlike a fixed-size record, a dynamic one has no storage before it is loaded, so its clone
    // has nothing to copy and stays unloaded with a null block.
    Dynamic unloaded;
    std::unique_ptr<__OCBaseData> nothing(unloaded.CreateClone());
    EXPECT_EQ(nothing->_loadedsize, 0);
    EXPECT_EQ(nothing->_datablock, nullptr);
}

// The host picks the incidence of a new entry or cell detail in bytes 4-5
// and leaves the entry number alone, whatever its bits.
TEST_F(Records, AHostCreateOfADetailPicksTheNextIncidenceOfThatEntry) {
    const uint32_t tag = OXTag('T', 'E', 'D', 'T');
    const uint8_t bytes4[4] = {1, 2, 3, 4};
    // The numbers are chosen for their bits: 65535 has a low half of all ones and -2 a high half
    // of all ones. Code that looked for the 16-bit marker 0xFFFF inside the entry number would
    // mistake them for a request for a new number.
    for (int32_t entryNumber : {12, 65535, -2}) {
        for (int16_t expected : {0, 1, 2}) {
            // The key is built anew for each pass because create writes the chosen incidence into
            // it. Incidence -1 is the request for a new one, and the answers run 0, 1, 2
            // separately for each entry.
            EDataID id = RecordKey::entryDetail(entryNumber, -1).id();
            ASSERT_EQ(host.records().create(tag, &id, bytes4, 4), 1);
            EXPECT_EQ(id.entryDetail.entryNumber, entryNumber);
            EXPECT_EQ(id.entryDetail.inci, expected) << entryNumber;
        }
    }
    // Three entries with three incidences each make nine records, so no create overwrote an
    // earlier one.
    EXPECT_EQ(host.records().count(tag), 9);
}

// --- keys ---------------------------------------------------------------------

TEST_F(Records, AGlobalLoadSetsTheNumberAndKeepsBytesTwoToSevenOfTheKey) {
    const uint8_t rest[6] = {0x21, 0x32, 0x43, 0x54, 0x65, 0x76};
    Global global;
    std::memcpy(&global._dataid.bytes[2], rest, sizeof rest);
    // Copied after the six bytes are planted, so the expected keys carry them too and only the
    // number varies. The records are stored under these full keys, and a load that zeroed the rest
    // would ask for a different key.
    EDataID expected = global._dataid;
    for (int16_t number : {5, 0}) {
        expected.global.number = number;
        host.records().put(TAG_GLOBAL, RecordKey::of(expected), bytes({number, 0, 0, 0}));
    }
    host.clearRecordCalls();
    ASSERT_TRUE(global.Load(5));
    ASSERT_TRUE(global.LoadFirst());
    EXPECT_EQ(global.record[0], 0);
    ASSERT_EQ(host.recordCalls().size(), 2u);
    for (int16_t number : {5, 0}) {
        expected.global.number = number;
        // Load(5) was the first call and LoadFirst, which asks for number 0, the second, hence the
        // mapping from number to index.
        EXPECT_EQ(host.recordCalls()[number == 5 ? 0 : 1].key, RecordKey::of(expected)) << number;
    }
    EXPECT_EQ(std::memcmp(&global._dataid.bytes[2], rest, sizeof rest), 0);
}

TEST_F(Records, SaveNewAsksForANewNumberUnderTheIncidenceTheKeyHolds) {
    host.records().put(TAG_FIXED, RecordKey::other(1), bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    NoInci record;
    ASSERT_TRUE(record.Load(1));
    // Set by hand after the load, so the key in the object is no longer the one it was loaded
    // under. SaveNew may replace only the number: the request is (0xFFFF, 3), and the incidence is
    // still 3 afterwards.
    record._dataid.other.inci = 3;
    host.clearRecordCalls();
    ASSERT_TRUE(record.SaveNew());
    ASSERT_EQ(host.recordCalls().size(), 1u);
    EXPECT_EQ(host.recordCalls()[0].key, RecordKey::other(0xFFFF, 3));
    EXPECT_EQ(record._dataid.other.inci, 3);
}

// A cell's staff and measure are 32-bit; the detail key takes their low 16
// bits each.
TEST_F(Records, ACellDetailKeyTakesTheLowSixteenBitsOfTheCellsStaffAndMeasure) {
    struct Case {
        int measure, staff;
        uint16_t cmper1, cmper2;
    } cases[] = {{0x1000C, 0x20003, 3, 12}, {0xFFFF, -1, 0xFFFF, 0xFFFF}, {-65536 + 7, 0x7FFF0005, 5, 7}};
    for (const Case& c : cases) {
        OCCell cell(c.measure, c.staff);
        Detail detail;
        detail._cell = &cell;
        // A leftover incidence that LoadFirst has to reset to 0, as the expected key shows.
        detail._dataid.detail.inci = 9;
        host.clearRecordCalls();
        // Nothing is stored, so the load fails by design. Only the key of the single call it makes
        // is of interest.
        EXPECT_FALSE(detail.LoadFirst());
        ASSERT_EQ(host.recordCalls().size(), 1u);
        EXPECT_EQ(host.recordCalls()[0].key, RecordKey::detail(c.cmper1, c.cmper2, 0)) << std::hex << c.measure << " " << c.staff;
    }
}

// --- cloning ------------------------------------------------------------------

namespace {

// What a clone must copy or keep: the data block's address, the loaded
// size, the bytes held, the key, the custom tag and the version.
struct Held {
    // The address itself is compared, not what it points to, so equality also means the object did
    // not move to another block.
    const void* block;
    int32_t loadedsize;
    std::vector<uint8_t> bytes;
    RecordKey key;
    uint32_t customtag, version;

    // Copies the bytes out, so a snapshot stays valid after the object is changed or its block
    // released. An unloaded object gives an empty byte list, even if it has embedded storage.
    static Held of(__OCBaseData* r) {
        Held h{r->_datablock, r->_loadedsize, {}, RecordKey::of(r->_dataid), r->_customtag, r->_version};
        if (r->_datablock != nullptr && r->_loadedsize > 0) {
            const uint8_t* p = static_cast<const uint8_t*>(r->_datablock);
            h.bytes.assign(p, p + r->_loadedsize);
        }
        return h;
    }
    // Because the block address takes part, this suits two snapshots of one object taken at
    // different times. Source and target of a clone have different blocks and must be compared
    // field by field.
    bool operator==(const Held& o) const {
        return block == o.block && loadedsize == o.loadedsize && bytes == o.bytes && key == o.key &&
               customtag == o.customtag && version == o.version;
    }
};

// The record bytes stored for record n of a class: a pattern of its own.
std::vector<uint8_t> recordBytes(int n, int size) {
    std::vector<uint8_t> v(static_cast<size_t>(size));
    // Record 1 starts 49, 56, 63 and record 2 starts 98, 105, 112. The cast wraps past 255: for n
    // = 1 and i = 30 the sum 259 is stored as 3. At every index the two records differ by 49, so a
    // byte left over from the other record shows up.
    for (int i = 0; i < size; i++) v[static_cast<size_t>(i)] = static_cast<uint8_t>(0x31 * n + 7 * i);
    return v;
}

RecordKey currentStaffSpecKey(int n) {
    EDataID id = {};
    id.other.cmper = 4;
    id.other.inci = 12;
    // Fills bytes 4 to 7 of the key as one 32-bit value, 256 for record 1 and 512 for record 2. A
    // clone that kept only part of the key would not match.
    const int32_t position = 256 * n;
    std::memcpy(&id.bytes[4], &position, 4);
    return RecordKey::of(id);
}

// Every record class that copies its bytes in a CloneMemoryFrom of its own,
// and the default (testrecords::Dynamic). Records 1 and 2 of a class sit
// under key(1) and key(2); a dynamic-size one has a size of its own for each.
struct CloneCase {
    // Used as the trace label, so a failure inside the shared loops names the class it belongs to.
    const char* cls;
    // Returns a new object that the caller owns; the tests wrap it in a unique_ptr at once.
    std::function<__OCBaseData*()> make;
    std::function<RecordKey(int)> key;
    // Decides the size of the stored record, and whether a test may expect the block to be the
    // object's own fixed storage.
    bool dynamic;
    // Makes the object hold record n; by default from the host under key(n).
    std::function<bool(__OCBaseData*, int)> hold;
};

std::vector<CloneCase> cloneCases() {
    // Captured by value in the lambdas below, because they are stored in the returned cases and
    // run after this function has ended.
    const unsigned long V = PDK_VERSION_PARAMETER;
    auto number = [](int n) { return RecordKey::other(static_cast<uint16_t>(n + 2)); };
    auto inci = [](int n) { return RecordKey::other(4, static_cast<int16_t>(n)); };
    return {
        {"default (dynamic)", [V] { return new Dynamic(V); }, number, true, nullptr},
        {"OCRawText", [V] { return new OCRawText(V); }, number, true, nullptr},
        {"OCTextExpressionDef", [V] { return new OCTextExpressionDef(V); }, number, true, nullptr},
        {"OCTextBlock", [V] { return new OCTextBlock(V); }, number, false, nullptr},
        {"OCMeasure", [V] { return new OCMeasure(V); }, number, false, nullptr},
        {"OCMeasureNumberRegion", [V] { return new OCMeasureNumberRegion(V); }, number, false, nullptr},
        {"OCStaff", [V] { return new OCStaff(V); }, number, false, nullptr},
        {"OCCurrentStaffSpec", [V] { return new OCCurrentStaffSpec(V); }, currentStaffSpecKey, false, nullptr},
        {"OCPage", [V] { return new OCPage(V); }, number, false, nullptr},
        {"OCArticulationDef", [V] { return new OCArticulationDef(V); }, number, false, nullptr},
        {"OCExpression", [V] { return new OCExpression(V); }, inci, false, nullptr},
        {"OCStaffListElement", [V] { return new OCStaffListElement(V); }, inci, false, nullptr},
        {"OCClefDef", [V] { return new OCClefDef(V); }, [](int n) { return RecordKey::global(static_cast<int16_t>(n)); },
         false, nullptr},
        {"OCMidiExpression", [V] { return new OCMidiExpression(V); },
         [](int n) { return RecordKey::detail(3, 12, static_cast<int16_t>(n)); }, false, nullptr},
        {"OCArticulation", [V] { return new OCArticulation(V); },
         [](int n) { return RecordKey::entryDetail(12, static_cast<int16_t>(n)); }, false, nullptr},
        // A key signature is never loaded; it holds a key only as a clone.
        {"OCKeySignature", [V] { return new OCKeySignature(V); }, number, false,
         [V](__OCBaseData* r, int n) {
             // The source is a local that dies when the lambda returns, so the object must have
             // copied the value and not its address. The two values, 0x0101 and 0x00FE, differ in
             // both bytes.
             OCKeySignature key(V);
             key._keyvalue = n == 1 ? 0x0101 : 0x00FE;
             r->CloneFrom(&key);
             return r->_loadedsize == 2;
         }},
    };
}

// Gives every class in the table the same starting point, so that the tests below can treat them
// all through the base class.
class Clones : public HostTest {
protected:
    // A new object of the case's class holding record n.
    std::unique_ptr<__OCBaseData> holding(const CloneCase& c, int n) {
        std::unique_ptr<__OCBaseData> r(c.make());
        if (c.hold) {
            // A non-fatal check, since fatal googletest assertions can only be used in functions
            // that return void.
            EXPECT_TRUE(c.hold(r.get(), n));
            return r;
        }
        // Dynamic records get 9 bytes for n = 1 and 15 for n = 2. Fixed-size classes report their
        // own size.
        const int size = c.dynamic ? 3 + 6 * n : r->DataSize();
        host.records().put(r->Tag(), c.key(n), recordBytes(n, size));
        // The key is written directly because the classes use different key layouts, and
        // LoadDataBlock then loads whatever key the object holds. The key has to be set before
        // that call.
        r->_dataid = c.key(n).id();
        EXPECT_TRUE(r->LoadDataBlock());
        EXPECT_EQ(r->_loadedsize, size);
        return r;
    }
};

}  // namespace

// A clone of an object onto itself changes nothing, loaded or not.
TEST_F(Clones, ACloneOntoItselfChangesNothing) {
    for (const CloneCase& c : cloneCases()) {
        SCOPED_TRACE(c.cls);
        std::unique_ptr<__OCBaseData> loaded = holding(c, 1);
        const Held before = Held::of(loaded.get());
        // Without any bytes the comparisons below would hold trivially.
        ASSERT_FALSE(before.bytes.empty());
        // With source and target the same, releasing or clearing the target's block first would
        // destroy the bytes about to be copied. The snapshot includes the block address, so even a
        // faithful copy into a new block counts as a change.
        loaded->CloneFrom(loaded.get());
        EXPECT_TRUE(Held::of(loaded.get()) == before) << "CloneFrom";
        loaded->CloneMemoryFrom(loaded.get());
        EXPECT_TRUE(Held::of(loaded.get()) == before) << "CloneMemoryFrom";

        // Cloning an unloaded fixed-size record into another object marks the copy as loaded. Onto
        // itself it must not, so the size has to stay 0 here.
        std::unique_ptr<__OCBaseData> fresh(c.make());
        const Held unloaded = Held::of(fresh.get());
        fresh->CloneFrom(fresh.get());
        fresh->CloneMemoryFrom(fresh.get());
        EXPECT_TRUE(Held::of(fresh.get()) == unloaded) << "an unloaded object stays unloaded";
    }
}

// A clone onto an object that holds a record replaces it with the source's;
// the bytes live in the target's own storage. (A block of a dynamic-size
// target that is not released is reported by the sanitizer build.)
TEST_F(Clones, ACloneOntoALoadedObjectTakesTheSourcesRecord) {
    for (const CloneCase& c : cloneCases()) {
        SCOPED_TRACE(c.cls);
        // The target's record is the first and, for dynamic classes, the shorter one: 9 bytes
        // against the source's 15. Keeping the old block would leave no room for the copy.
        std::unique_ptr<__OCBaseData> target = holding(c, 1);
        std::unique_ptr<__OCBaseData> source = holding(c, 2);
        // Taken before the clone, so it serves both as the expected result and as proof that the
        // source did not change.
        const Held wanted = Held::of(source.get());
        target->CloneFrom(source.get());
        const Held got = Held::of(target.get());
        EXPECT_EQ(got.loadedsize, wanted.loadedsize);
        EXPECT_EQ(got.bytes, wanted.bytes);
        EXPECT_EQ(got.key, wanted.key);
        EXPECT_NE(target->_datablock, source->_datablock);
        if (!c.dynamic) {
            EXPECT_EQ(target->_datablock, target->Allocate());
        }
        EXPECT_TRUE(Held::of(source.get()) == wanted) << "the source is left as it was";
    }
}

// The default CloneMemoryFrom, which a plug-in's own dynamic-size class
// inherits, releases the target's old block through Deallocate.
TEST_F(Clones, TheDefaultCloneReleasesTheTargetsOldBlock) {
    host.records().put(TAG_DYNAMIC, RecordKey::other(1), bytes({1, 2, 3}));
    host.records().put(TAG_DYNAMIC, RecordKey::other(2), bytes({4, 5, 6, 7, 8}));
    std::vector<void*> released;
    Dynamic target, source;
    // Makes the target log each block it releases. The list is declared before the objects and so
    // outlives them.
    target.released = &released;
    ASSERT_TRUE(target.Load(1));
    ASSERT_TRUE(source.Load(2));
    // Kept from before the clone to compare addresses only; the block is gone afterwards and must
    // not be read through this pointer.
    void* old = target._datablock;
    target.CloneFrom(&source);
    // Comparing the whole list checks that the old block was released once and that nothing else
    // was.
    EXPECT_EQ(released, std::vector<void*>{old});
    EXPECT_EQ(target._loadedsize, 5);
    EXPECT_EQ(static_cast<uint8_t*>(target._datablock)[4], 8);

    released.clear();
    Dynamic unloaded;
    target.CloneFrom(&unloaded);
    EXPECT_TRUE(released.empty()) << "an unloaded source copies nothing, and the target keeps its block";
    EXPECT_EQ(target._loadedsize, 5);
}
