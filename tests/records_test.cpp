// Record objects against the host stand-in's record store: what each kind
// loads first and next, what reaches the host, and what stays in the object.
#include <gtest/gtest.h>

#include <memory>

#include "framework/regions/cell.h"
#include "tests/support/hostscenario.h"
#include "tests/support/testrecords.h"

using orvhost::Fn;
using orvhost::RecordKey;
using namespace testrecords;

namespace {

std::vector<uint8_t> bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> v;
    for (int b : values) v.push_back(static_cast<uint8_t>(b));
    return v;
}

class Records : public HostTest {};

}  // namespace

TEST_F(Records, AnUnloadedRecordNeverReachesTheHostWithASave) {
    NoInci record;
    EXPECT_EQ(record._loadedsize, 0);
    EXPECT_FALSE(record.Save());
    EXPECT_FALSE(record.SaveAs(3));
    EXPECT_FALSE(record.SaveNew());
    EXPECT_TRUE(host.recordCalls().empty());
}

TEST_F(Records, LoadFillsTheEmbeddedBytesAndSaveWritesThemBack) {
    host.records().put(TAG_FIXED, RecordKey::other(4), bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    NoInci record;
    ASSERT_TRUE(record.Load(4));
    EXPECT_EQ(record._loadedsize, 8);
    EXPECT_EQ(record._datablock, record.record);
    EXPECT_EQ(record.record[7], 8);
    record.record[0] = 0x11;
    ASSERT_TRUE(record.Save());
    EXPECT_EQ((*host.records().get(TAG_FIXED, RecordKey::other(4)))[0], 0x11);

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

    host.clearRecordCalls();
    Inci inci;
    EXPECT_FALSE(inci.LoadFirst());
    EXPECT_TRUE(host.recordCalls().empty()) << "incidence records are not stepped through";
    EXPECT_TRUE(inci.Load(1, 0));
}

TEST_F(Records, LoadNextStepsThroughTheTagInKeyOrder) {
    for (uint16_t cmper : {3, 1, 7}) {
        host.records().put(TAG_FIXED, RecordKey::other(cmper), bytes({cmper, 0, 0, 0, 0, 0, 0, 0}));
    }
    host.records().put(TAG_GLOBAL, RecordKey::other(2), bytes({0, 0, 0, 0}));  // another tag
    NoInci record;
    std::vector<int> seen;
    for (bool ok = record.LoadFirst(); ok; ok = record.LoadNext()) seen.push_back(record.record[0]);
    EXPECT_EQ(seen, (std::vector<int>{1, 3, 7}));
    EXPECT_EQ(record.GetItemNo(), 7u) << "the last key stays after the end";
    // Stepping passes no buffer and size 0; the load that follows asks with the record's size.
    const auto next = std::find_if(host.recordCalls().begin(), host.recordCalls().end(),
                                   [](const orvhost::RecordCall& c) { return c.fn == static_cast<int>(Fn::OX_NextEData); });
    ASSERT_NE(next, host.recordCalls().end());
    EXPECT_TRUE(next->nullBuffer);
    EXPECT_EQ(next->size, 0);
}

TEST_F(Records, SaveNewAsksForANewNumberAndKeepsTheKeyTheHostGave) {
    host.records().put(TAG_FIXED, RecordKey::other(1), bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    host.records().put(TAG_FIXED, RecordKey::other(5), bytes({0, 0, 0, 0, 0, 0, 0, 0}));
    NoInci record;
    ASSERT_TRUE(record.Load(1));
    host.clearRecordCalls();
    ASSERT_TRUE(record.SaveNew());
    ASSERT_EQ(host.recordCalls().size(), 1u);
    EXPECT_EQ(host.recordCalls()[0].key, RecordKey::other(0xFFFF)) << "the host is asked for a new number";
    EXPECT_EQ(record.GetItemNo(), 6u);
    EXPECT_TRUE(host.records().has(TAG_FIXED, RecordKey::other(6)));
    ASSERT_TRUE(record.SaveAs(9));
    EXPECT_EQ((*host.records().get(TAG_FIXED, RecordKey::other(9)))[2], 3);
}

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
    record.record[0] = 99;
    EXPECT_EQ(copy->record[0], 1);

    NoInci unloaded;
    unloaded.record[3] = 42;
    std::unique_ptr<__OCBaseData> unloadedClone(unloaded.CreateClone());
    EXPECT_EQ(unloadedClone->_loadedsize, 8) << "a fixed-size clone counts as loaded";
    EXPECT_EQ(static_cast<NoInci*>(unloadedClone.get())->record[3], 42);
}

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
    host.records().put(TAG_FIXED, RecordKey::other(3), bytes({6, 6, 6, 6, 6, 6, 6, 6}));
    ASSERT_TRUE(record.Load(3));
    EXPECT_EQ(record._datablock, record.record);
}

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
    EXPECT_FALSE(detail.LoadNext());
    EXPECT_EQ(detail._dataid.detail.inci, 1);
    EXPECT_EQ(host.countCalls(Fn::OX_NextEData), 0) << "cell details step by incidence, not through the host";
}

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
    for (int32_t entryNumber : {12, 65535, -2}) {
        for (int16_t expected : {0, 1, 2}) {
            EDataID id = RecordKey::entryDetail(entryNumber, -1).id();
            ASSERT_EQ(host.records().create(tag, &id, bytes4, 4), 1);
            EXPECT_EQ(id.entryDetail.entryNumber, entryNumber);
            EXPECT_EQ(id.entryDetail.inci, expected) << entryNumber;
        }
    }
    EXPECT_EQ(host.records().count(tag), 9);
}
