// Regions and the cells of a region.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "framework/regions/region.h"
#include "host/builder.h"
#include "tests/support/hostscenario.h"
#include "tests/support/regions.h"
#ifndef _WIN32
#include "platform/standin.h"
#endif

using orvhost::Fn;

namespace {

// Both slots default to 1, so a test that cares just about measures or positions covers a single
// staff.
EREGION regionOf(int16_t startMeas, int32_t startPos, int16_t endMeas, int32_t endPos, int16_t startSlot = 1,
                 int16_t endSlot = 1) {
    return makeRegion(startMeas, startPos, endMeas, endPos, startSlot, endSlot);
}

// Records the (measure, staff) pair of the cells it is shown, in order of arrival. The default
// stopAt of -1 can never equal a size, so such a handler lets the walk run to its end.
struct Collect : OCIteratorHandler {
    std::vector<std::pair<int, int>> seen;
    int stopAt = -1;
    bool Iterate(__OCBase* o) override {
        auto* cell = static_cast<OCCell*>(o);
        // The pair is stored before the answer is worked out, so the cell that stops the walk is
        // in seen as well.
        seen.push_back({cell->GetMeasure(), cell->GetStaff()});
        return static_cast<int>(seen.size()) != stopAt;
    }
};

class Region : public HostTest {
protected:
    // Slots 1, 2 and 3 hold staves 5, 6 and 9. Slot and staff numbers never coincide here, so a
    // test notices when one is used for the other.
    void SetUp() override { orvhost::HostBuilder(host).document(3).staves({5, 6, 9}); }
};

}  // namespace

TEST_F(Region, ANullAddressGivesAnAllZeroRegionWithoutAskingTheHost) {
    OCMusicRegion region(nullptr);
    const EREGION zero = {};
    EXPECT_EQ(std::memcmp(&region._region, &zero, sizeof zero), 0);
    EXPECT_EQ(region._document, 0);
    EXPECT_TRUE(host.calls().empty());
    EXPECT_TRUE(region.IsPartial()) << "its end position is 0, not the end of the measure";

    OCCells cells;
    // Both ends are inclusive, so measures 0 to 0 and slots 0 to 0 still make one cell rather than
    // none.
    cells.ApplyRegion(&region);
    ASSERT_EQ(cells.GetCount(), 1);
    auto* cell = static_cast<OCCell*>(cells.GetItemAt(0));
    EXPECT_EQ(cell->GetMeasure(), 0);
    EXPECT_EQ(cell->GetStaff(), 0) << "the host has no staff in slot 0";
}

TEST_F(Region, CopiesTheHostRegionAndNotesTheCurrentDocument) {
    EREGION r = regionOf(2, 128, 4, 512, 1, 3);
    OCMusicRegion region(&r);
    EXPECT_EQ(region._document, 3);
    EXPECT_EQ(region.GetStartMeasure(), 2);
    EXPECT_EQ(region.GetEndMeasurePos(), 512);
    EXPECT_EQ(region.GetStartStaff(), 5);
    EXPECT_EQ(region.GetEndStaff(), 9);
    // One call comes from GetStartStaff and one from GetEndStaff; building the region from the
    // address added none.
    EXPECT_EQ(host.countCalls(Fn::OX_SlotToInst), 2) << "staves are asked of the host each time";
    EXPECT_TRUE(region.IsCurrentDocument());
    // Another document becomes current while the region still holds number 3, so the comparison
    // with the host's current document turns false.
    orvhost::HostBuilder(host).document(4).current(4);
    EXPECT_FALSE(region.IsCurrentDocument());
}

// Each half names its staff in its own instrument list; the cells of a
// region convert every slot through the start half's list alone.
TEST_F(Region, EachHalfReadsItsStaffInItsOwnListAndCellsUseTheStartList) {
    // The two lists share no staff number with each other or with the fixture's staves, so a
    // number alone tells which list it was read from: 20 to 22 or 30 to 32.
    host.currentDocument()->instrumentLists[1] = {20, 21, 22};
    host.currentDocument()->instrumentLists[2] = {30, 31, 32};
    EREGION r = regionOf(1, 0, 2, EREGION_TO_MEASURE_END, 1, 3);
    r.startInstList = 1;
    r.endInstList = 2;
    OCMusicRegion region(&r);
    host.clearCalls();
    EXPECT_EQ(region.GetStartStaff(), 20);
    EXPECT_EQ(region.GetEndStaff(), 32);
    const auto asked = host.callsTo(Fn::OX_SlotToInst);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].args[0], 1u);
    EXPECT_EQ(asked[0].args[1], 1u) << "the start slot in the start list";
    EXPECT_EQ(asked[1].args[0], 3u);
    EXPECT_EQ(asked[1].args[1], 2u) << "the end slot in the end list";
    // The limits are the two staff numbers just read, 20 and 32. Staff 31 passes by number
    // although the start list does not contain it.
    EXPECT_TRUE(region.IsStaffIncluded(31));
    EXPECT_FALSE(region.IsStaffIncluded(33));
    EXPECT_FALSE(region.IsStaffIncluded(19));

    host.clearCalls();
    OCCells cells;
    cells.ApplyRegion(&region);
    Collect all;
    EXPECT_EQ(cells.ForEach(&all), 6);
    EXPECT_EQ(all.seen, (std::vector<std::pair<int, int>>{{1, 20}, {1, 21}, {1, 22}, {2, 20}, {2, 21}, {2, 22}}));
    // Slots 2 and 3 also go through list 1. That is why the cells end at staff 22, while
    // GetEndStaff says 32.
    for (const auto& call : host.callsTo(Fn::OX_SlotToInst)) EXPECT_EQ(call.args[1], 1u) << "slot " << call.args[0];
}

// The whole document's region, and the document it belongs to: set anew by
// every SetFullDocument, also on a region that was taken from another one.
TEST_F(Region, SetFullDocumentTakesTheWholeCurrentDocumentAndNotesIt) {
    orvhost::HostBuilder(host).measures(4);
    OCMusicRegion region(nullptr);
    region.SetFullDocument();
    EXPECT_EQ(region._document, 3);
    EXPECT_EQ(region.GetStartMeasure(), 1);
    EXPECT_EQ(region.GetEndMeasure(), 4);
    EXPECT_EQ(region.GetStartSlot(), 1);
    EXPECT_EQ(region.GetEndSlot(), 3);
    EXPECT_FALSE(region.IsPartial());
    EXPECT_TRUE(region.IsCurrentDocument());

    // Document 7 has two staves, so an end slot of 2 after the second SetFullDocument shows that
    // the slots were worked out anew and not kept from document 3.
    orvhost::HostBuilder(host).document(7).staves({1, 2}).current(7);
    EXPECT_FALSE(region.IsCurrentDocument());
    region.SetFullDocument();
    EXPECT_EQ(region._document, 7);
    EXPECT_EQ(region.GetEndSlot(), 2);
    EXPECT_TRUE(region.IsCurrentDocument());
}

TEST_F(Region, IsPartialUnlessFromZeroToTheEndOfTheMeasure) {
    // Both conditions are exact. A very large end position such as 0x7FFFFFFE still counts as
    // partial, and so does a start of -1, although it lies before 0.
    struct Case {
        int32_t start, end;
        bool partial;
    } cases[] = {{0, EREGION_TO_MEASURE_END, false}, {0, 0x7FFFFFFE, true}, {1, EREGION_TO_MEASURE_END, true},
                 {0, 0, true}, {-1, EREGION_TO_MEASURE_END, true}};
    for (const Case& c : cases) {
        EREGION r = regionOf(1, c.start, 1, c.end);
        EXPECT_EQ(OCMusicRegion(&r).IsPartial(), c.partial) << c.start << ".." << c.end;
    }
}

TEST_F(Region, MeasuresStavesAndPositionsIncludeBothEnds) {
    EREGION r = regionOf(3, 0, 5, EREGION_TO_MEASURE_END, 2, 3);  // staves 6 to 9
    OCMusicRegion region(&r);
    for (short m : {3, 4, 5}) EXPECT_TRUE(region.IsMeasureIncluded(m)) << m;
    for (short m : {2, 6, -3}) EXPECT_FALSE(region.IsMeasureIncluded(m)) << m;
    // Staff 7 stands in no slot, yet it is included: the test is a range of staff numbers from 6
    // to 9, not a search through the slots.
    for (short s : {6, 7, 9}) EXPECT_TRUE(region.IsStaffIncluded(s)) << s;
    for (short s : {5, 10}) EXPECT_FALSE(region.IsStaffIncluded(s)) << s;

    // Start and end fall in the same measure, so both positions limit it: 256 and 768 are inside,
    // 255 and 769 outside.
    EREGION one = regionOf(4, 256, 4, 768, 1, 1);
    OCMusicRegion inOne(&one);
    OCCell m4(4, 5);
    struct Case {
        long position;
        bool within;
    } oneMeasure[] = {{256, true}, {512, true}, {768, true}, {255, false}, {769, false}};
    for (const Case& c : oneMeasure) EXPECT_EQ(inOne.IsCellPosWithin(&m4, c.position), c.within) << c.position;

    // Across two measures the start position limits measure 4 alone and the end position measure 5
    // alone. So 100 is inside in measure 5 although it is below 256, and 1000 is inside in measure
    // 4 although it is above 768.
    EREGION two = regionOf(4, 256, 5, 768, 1, 1);
    OCMusicRegion inTwo(&two);
    // Position 300 would fit, so these two cells are refused for their place: measure 3 lies
    // before the region, and staff 6 is not the staff 5 of slot 1.
    OCCell m5(5, 5), m3(3, 5), otherStaff(4, 6);
    EXPECT_TRUE(inTwo.IsCellPosWithin(&m5, 100));
    EXPECT_TRUE(inTwo.IsCellPosWithin(&m4, 1000));
    EXPECT_FALSE(inTwo.IsCellPosWithin(&m5, 769));
    EXPECT_FALSE(inTwo.IsCellPosWithin(&m3, 300));
    EXPECT_FALSE(inTwo.IsCellPosWithin(&otherStaff, 300));
}

TEST_F(Region, CellsStandMeasureByMeasureInSlotOrder) {
    EREGION r = regionOf(1, 0, 2, EREGION_TO_MEASURE_END, 1, 3);
    OCMusicRegion region(&r);
    OCCells cells;
    cells.ApplyRegion(&region);
    Collect all;
    EXPECT_EQ(cells.ForEach(&all), 6);
    const std::vector<std::pair<int, int>> expected = {{1, 5}, {1, 6}, {1, 9}, {2, 5}, {2, 6}, {2, 9}};
    EXPECT_EQ(all.seen, expected);

    // An end before the start gives no cells; the ends are not swapped. The same OCCells is used
    // again, so the six cells of the first fill must be gone too.
    EREGION reversed = regionOf(2, 0, 1, EREGION_TO_MEASURE_END, 1, 3);
    OCMusicRegion backwards(&reversed);
    cells.ApplyRegion(&backwards);
    EXPECT_EQ(cells.GetCount(), 0) << "the second fill starts from nothing";
    EREGION slotsReversed = regionOf(1, 0, 2, EREGION_TO_MEASURE_END, 3, 1);
    OCMusicRegion slotsBackwards(&slotsReversed);
    cells.ApplyRegion(&slotsBackwards);
    EXPECT_EQ(cells.GetCount(), 0);
}

TEST_F(Region, ForEachAtMeasureOrStaffShowsOnlyMatchingCellsAndStops) {
    EREGION r = regionOf(1, 0, 3, EREGION_TO_MEASURE_END, 1, 3);
    OCMusicRegion region(&r);
    OCCells cells;
    cells.ApplyRegion(&region);
    Collect atMeasure;
    EXPECT_EQ(cells.ForEachAtMeasure(2, &atMeasure), 3);
    EXPECT_EQ(atMeasure.seen, (std::vector<std::pair<int, int>>{{2, 5}, {2, 6}, {2, 9}}));
    Collect atStaff;
    // The handler answers false at its second cell. That cell was shown but is not counted, so the
    // result is 1 while seen holds two pairs.
    atStaff.stopAt = 2;
    EXPECT_EQ(cells.ForEachAtStaff(6, &atStaff), 1);
    EXPECT_EQ(atStaff.seen, (std::vector<std::pair<int, int>>{{1, 6}, {2, 6}}));
}

// The element count is read again after every handler call: a cell that
// the handler adds on the way is shown too.
TEST_F(Region, ForEachAtMeasureOrStaffSeesCellsAddedOnTheWay) {
    EREGION r = regionOf(1, 0, 2, EREGION_TO_MEASURE_END, 1, 2);
    OCMusicRegion region(&r);
    struct Adding : Collect {
        OCCells* cells = nullptr;
        std::pair<int, int> added;
        bool Iterate(__OCBase* o) override {
            // The cell is added at the first call alone. It matches the filter and will be shown
            // in its turn, so adding at each call would keep the walk from ending.
            if (seen.empty()) cells->Add(new OCCell(added.first, added.second));
            return Collect::Iterate(o);
        }
    };
    // The added cells lie outside the region, staff 77 in one case and measure 9 in the other, so
    // they can come from the handler alone.
    struct Case {
        bool byMeasure;
        int value;
        std::pair<int, int> added;
        std::vector<std::pair<int, int>> seen;
    } cases[] = {
        {true, 2, {2, 77}, {{2, 5}, {2, 6}, {2, 77}}},
        {false, 6, {9, 6}, {{1, 6}, {2, 6}, {9, 6}}},
    };
    for (const Case& c : cases) {
        // A new OCCells for each case, since the handler leaves its added cell behind in the old
        // one.
        OCCells cells;
        cells.ApplyRegion(&region);
        Adding handler;
        handler.cells = &cells;
        handler.added = c.added;
        const int answer = c.byMeasure ? cells.ForEachAtMeasure(c.value, &handler) : cells.ForEachAtStaff(c.value, &handler);
        EXPECT_EQ(handler.seen, c.seen) << (c.byMeasure ? "measure " : "staff ") << c.value;
        EXPECT_EQ(answer, 3) << (c.byMeasure ? "measure " : "staff ") << c.value;
    }
}

// 32767 is the largest int16_t. A 16-bit counter stepped past it would wrap to a negative number
// and stay below the end, so the loop must finish without relying on a larger value.
TEST_F(Region, ARegionThatEndsAtTheLastMeasureNumberEnds) {
    EREGION r = regionOf(32766, 0, 32767, EREGION_TO_MEASURE_END, 1, 1);
    OCMusicRegion region(&r);
    OCCells cells;
    cells.ApplyRegion(&region);
    EXPECT_EQ(cells.GetCount(), 2);
    // The same limit for slots: one measure times two slots gives two cells, although the fixture
    // has staves in slots 1 to 3 alone.
    EREGION slots = regionOf(1, 0, 1, EREGION_TO_MEASURE_END, 32766, 32767);
    OCMusicRegion lastSlots(&slots);
    cells.ApplyRegion(&lastSlots);
    EXPECT_EQ(cells.GetCount(), 2);
}

#ifndef _WIN32
TEST_F(Region, DumpShowsNineLines) {
    // The first debug output may bring console set-up text with it. Provoking it before
    // clearCaptures keeps it out of the exact comparison below.
    __OCBase::DebugOut("");
    standin::clearCaptures();
    EREGION r = regionOf(2, 128, 4, 512, 1, 3);
    r.startInstList = 0;
    OCMusicRegion region(&r);
    region.DebugDump();
    EXPECT_EQ(standin::consoleText(),
              "======== DebugDump === Class Name: OCMusicRegion ========\n"
              "Start measure:  2\n"
              "Start measure pos:  128\n"
              "End measure:  4\n"
              "End measure pos:  512\n"
              "Instrument list:  0\n"
              "Start slot:  1\n"
              "End slot:  3\n"
              "Start staff:  5\n"
              "End staff:  9\n");
}
#endif
