// Record browsers and region browsers: hook order, counts, early stops.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/browser.h"
#include "host/builder.h"
#include "tests/support/hostscenario.h"
#include "tests/support/regions.h"
#include "tests/support/testrecords.h"

using orvhost::RecordKey;
using namespace testrecords;

namespace {

// The browser gets its objects from this factory. The hooks below cast what they are shown to
// NoInci, which is valid only as long as this makes that type.
struct Items : __OCBrowserNoInciOther {
    __OCBaseData* CreateAnObject() override { return new NoInci(PDK_VERSION_PARAMETER); }
};

// Records every hook and the item number of every record it is shown.
struct Hooks : OCIteratorHandler {
    std::vector<std::string> log;
    // The answers of the two Pre hooks; setting one to false refuses the walk at that stage.
    bool preProcess = true, preProcessIfExist = true;
    // Call numbers counted from 1. The default of -1 is never reached by the counters, so an
    // untouched handler neither stops nor matches.
    int stopAtIterate = -1, matchAt = -1;
    int iterated = 0, matched = 0;
    bool Iterate(__OCBase* o) override {
        log.push_back("Iterate " + std::to_string(static_cast<NoInci*>(o)->GetItemNo()));
        // True means go on. The counter is raised before the comparison, so with stopAtIterate at
        // 2 the second call is the one that answers false.
        return ++iterated != stopAtIterate;
    }
    bool Match(__OCBase* o) override {
        log.push_back("Match " + std::to_string(static_cast<NoInci*>(o)->GetItemNo()));
        // The opposite sense to Iterate: true ends the search, with this record as the result.
        return ++matched == matchAt;
    }
    bool PreProcess() override {
        log.push_back("PreProcess");
        return preProcess;
    }
    bool PreProcessIfExist() override {
        log.push_back("PreProcessIfExist");
        return preProcessIfExist;
    }
    void PostProcess() override { log.push_back("PostProcess"); }
    void PostProcessIfExist() override { log.push_back("PostProcessIfExist"); }
};

using Log = std::vector<std::string>;

class RecordBrowser : public HostTest {
protected:
    // Stores items from the first to the last number, both included. Each record is eight bytes
    // filled with its own item number, so a test can tell from the first byte whose data was
    // loaded.
    void items(int from, int to) {
        for (int i = from; i <= to; i++) {
            host.records().put(TAG_FIXED, RecordKey::other(static_cast<uint16_t>(i)), std::vector<uint8_t>(8, i));
        }
    }
};

}  // namespace

TEST_F(RecordBrowser, ARefusedPreProcessMakesNothingAndCallsNoOtherHook) {
    items(1, 3);
    Hooks h;
    h.preProcess = false;
    Items browser;
    EXPECT_EQ(browser.ForEach(&h), 0);
    EXPECT_EQ(browser.FindFirst(&h), nullptr);
    // Two entries because both walks used the same handler: each asked once and gave up.
    EXPECT_EQ(h.log, (Log{"PreProcess", "PreProcess"}));
    EXPECT_TRUE(host.recordCalls().empty());
}

TEST_F(RecordBrowser, ATypeWithoutRecordsSeesOnlyPreAndPostProcess) {
    Hooks h;
    Items browser;
    EXPECT_EQ(browser.ForEach(&h), 0);
    // The two IfExist hooks are skipped without a first record, yet PostProcess still runs.
    EXPECT_EQ(h.log, (Log{"PreProcess", "PostProcess"}));
}

TEST_F(RecordBrowser, AStopOnTheSecondRecordEndsTheLoopThenBothPostHooksRun) {
    items(1, 5);
    Hooks h;
    h.stopAtIterate = 2;
    Items browser;
    // The result counts the records for which Iterate answered true. The second record was shown
    // but stopped the loop, so it isn't counted and the result is 1.
    EXPECT_EQ(browser.ForEach(&h), 1);
    EXPECT_EQ(h.log, (Log{"PreProcess", "PreProcessIfExist", "Iterate 1", "Iterate 2", "PostProcessIfExist", "PostProcess"}));

    Hooks all;
    EXPECT_EQ(browser.ForEach(&all), 5);
    Hooks refused;
    refused.preProcessIfExist = false;
    EXPECT_EQ(browser.ForEach(&refused), 0);
    // Refusing at this stage skips the loop and PostProcessIfExist, but PostProcess still closes
    // the walk.
    EXPECT_EQ(refused.log, (Log{"PreProcess", "PreProcessIfExist", "PostProcess"}));
}

TEST_F(RecordBrowser, FindFirstHandsTheMatchingRecordToTheCaller) {
    items(1, 5);
    Hooks h;
    h.matchAt = 3;
    Items browser;
    // The caller owns the match, hence the unique_ptr.
    std::unique_ptr<__OCBase> found(browser.FindFirst(&h));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(static_cast<NoInci*>(found.get())->GetItemNo(), 3u);
    EXPECT_EQ(static_cast<NoInci*>(found.get())->record[0], 3);
    // A search calls one closing hook, not both: PostProcessIfExist after a match, PostProcess
    // when nothing matched. That differs from ForEach, which runs both after a loop.
    EXPECT_EQ(h.log, (Log{"PreProcess", "PreProcessIfExist", "Match 1", "Match 2", "Match 3", "PostProcessIfExist"}));

    Hooks none;
    EXPECT_EQ(browser.FindFirst(&none), nullptr);
    EXPECT_EQ(none.log.back(), "PostProcess");
    EXPECT_EQ(std::count(none.log.begin(), none.log.end(), "PostProcessIfExist"), 0);
}

TEST_F(RecordBrowser, CountAndToEndFromStartAtTheirItem) {
    items(1, 12);
    Items browser;
    EXPECT_EQ(browser.GetCount(), 12);
    Hooks h;
    // Items 5 to 12 are eight records. The first and last log entries below are Iterate calls, so
    // this walk runs none of the Pre or Post hooks around its loop.
    EXPECT_EQ(browser.ToEndFrom(5, &h), 8);
    EXPECT_EQ(h.log.front(), "Iterate 5");
    EXPECT_EQ(h.log.back(), "Iterate 12");
    std::unique_ptr<__OCBaseData> seventh(browser.LoadAnElement(7));
    ASSERT_NE(seventh, nullptr);
    EXPECT_EQ(static_cast<NoInci*>(seventh.get())->record[0], 7);
    EXPECT_EQ(browser.LoadAnElement(13), nullptr);
    EXPECT_EQ(browser.ToEndFrom(13, &h), 0);

    // Eleven records remain, items 2 to 12, but the count is 0 because it ends at the first
    // missing number.
    host.records().erase(TAG_FIXED, RecordKey::other(1));
    EXPECT_EQ(browser.GetCount(), 0) << "counting starts at item 1";
}

namespace {

// A region browser whose cell step records the cells and can stop.
struct Cells : __OCBrowserRegionBase {
    std::vector<std::pair<int, int>> seen;
    // No cell has these numbers, so by default the walk isn't stopped.
    std::pair<int, int> stopAt{-1, -1};
    std::function<void(int measure, int staff)> step;  // runs inside the cell step when set
    bool RegionIterateCellHandler(OCCell* cell, OCIteratorHandler*, OCMusicRegion*) override {
        // Recorded before the step runs, so a step that changes the score still has its own cell
        // in the list.
        seen.push_back({cell->GetMeasure(), cell->GetStaff()});
        if (step) step(cell->GetMeasure(), cell->GetStaff());
        return seen.back() != stopAt;
    }
    __OCBase* FindFirst(OCIteratorHandler*) override { return nullptr; }
};

class RegionBrowser : public HostTest {
protected:
    // Slots 1 to 3 hold staves 4 to 6. The numbers differ on purpose: code that confused a slot
    // with a staff would give visibly wrong cells.
    void SetUp() override { orvhost::HostBuilder(host).document(1).staves({4, 5, 6}).measures(3); }
    // Covers whole measures, with both ends included. The last two arguments are slots, not staff
    // numbers.
    static EREGION region(int16_t m1, int16_t m2, int16_t s1, int16_t s2) {
        return makeRegion(m1, 0, m2, EREGION_TO_MEASURE_END, s1, s2);
    }
};

}  // namespace

TEST_F(RegionBrowser, VisitsMeasureByMeasureAndStopsAtAFalseStep) {
    EREGION r = region(2, 3, 1, 2);
    OCMusicRegion selection(&r);
    Cells browser;
    OCIteratorHandler handler;
    EXPECT_EQ(browser.ForEachInRegion(&handler, &selection), 4);
    EXPECT_EQ(browser.seen, (std::vector<std::pair<int, int>>{{2, 4}, {2, 5}, {3, 4}, {3, 5}}));

    Cells stopping;
    stopping.stopAt = {2, 5};
    // The step at measure 2, staff 5 answers false. It was seen but isn't counted, and measure 3
    // is never reached, so a stop ends the whole walk and not just the current measure.
    EXPECT_EQ(stopping.ForEachInRegion(&handler, &selection), 1);
    EXPECT_EQ(stopping.seen.size(), 2u);
}

TEST_F(RegionBrowser, WalksStaffNumbersBetweenTheEndSlotsStaves) {
    orvhost::HostBuilder(host).instrumentList(0, {4, 7});  // slot 2 now holds staff 7
    EREGION r = region(1, 1, 1, 2);
    OCMusicRegion selection(&r);
    Cells browser;
    OCIteratorHandler handler;
    // The slots give just the end points, 4 and 7. Staves 5 and 6 are visited although the list no
    // longer holds them.
    EXPECT_EQ(browser.ForEachInRegion(&handler, &selection), 4);
    EXPECT_EQ(browser.seen, (std::vector<std::pair<int, int>>{{1, 4}, {1, 5}, {1, 6}, {1, 7}}));

    // The start slot now gives staff 7 and the end slot staff 4, so the range is empty and no cell
    // is visited.
    EREGION reversed = region(1, 1, 2, 1);
    OCMusicRegion backwards(&reversed);
    Cells none;
    EXPECT_EQ(none.ForEachInRegion(&handler, &backwards), 0);
}

// The end staff is asked of the host again before every cell: a score
// whose last slot changes its staff during the walk ends the walk of that
// measure, and of the next, at the new end staff.
TEST_F(RegionBrowser, TheEndStaffIsAskedAgainBeforeEveryCell) {
    EREGION r = region(1, 2, 1, 3);  // staves 4 to 6
    OCMusicRegion selection(&r);
    Cells browser;
    browser.step = [this](int measure, int staff) {
        // Runs inside the very first cell and puts staff 5 in slot 3, where 6 was. The walk then
        // ends at 5 in both measures, giving four cells instead of six.
        if (measure == 1 && staff == 4) orvhost::HostBuilder(host).instrumentList(0, {4, 5, 5});
    };
    OCIteratorHandler handler;
    EXPECT_EQ(browser.ForEachInRegion(&handler, &selection), 4);
    EXPECT_EQ(browser.seen, (std::vector<std::pair<int, int>>{{1, 4}, {1, 5}, {2, 4}, {2, 5}}));
}

TEST_F(RegionBrowser, ForEachBrowsesTheWholeDocument) {
    Cells browser;
    OCIteratorHandler handler;
    // Three measures by three staves.
    EXPECT_EQ(browser.ForEach(&handler), 9);
    EXPECT_EQ(browser.seen.front(), (std::pair<int, int>{1, 4}));
    EXPECT_EQ(browser.seen.back(), (std::pair<int, int>{3, 6}));
}

// 32767 is the largest signed 16-bit value. A 16-bit counter stepped past it would wrap to a
// negative number and never pass the end, so the walk has to finish at that value in both measures
// and staves.
TEST_F(RegionBrowser, RegionsReachingTheLastMeasureAndStaffNumbersEnd) {
    // Gives staff 32767 for whichever slot is asked, so the start and end staff are the same and
    // each measure has one cell.
    host.setAnswer(orvhost::Fn::OX_SlotToInst, 32767);
    EREGION r = region(32766, 32767, 1, 1);
    OCMusicRegion selection(&r);
    Cells browser;
    OCIteratorHandler handler;
    EXPECT_EQ(browser.ForEachInRegion(&handler, &selection), 2);
    EXPECT_EQ(browser.seen, (std::vector<std::pair<int, int>>{{32766, 32767}, {32767, 32767}}));
}
