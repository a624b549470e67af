// Entry cells and the note-entry browser against the host stand-in's frames.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "framework/entries/entrycell.h"
#include "host/builder.h"
#include "tests/support/hostscenario.h"
#include "tests/support/regions.h"
#ifdef ZQ_PLUGIN_LINKED_IN
#include "plugin/keepline.h"
#endif

using orvhost::Fn;
using orvhost::FrameFixture;
using orvhost::HostBuilder;

namespace {

const int16_t STAFF = 8;  // in slot 2

class EntryCell : public HostTest {
protected:
    // Staff 3 takes slot 1, which puts STAFF in slot 2; tests that need another number of layers
    // set it themselves.
    void SetUp() override { HostBuilder(host).document(1).staves({3, STAFF}).measures(6).layers(3); }
    // Runs when the test body has ended and its local cells are destroyed, so a frame still live
    // here was not freed by its cell.
    void TearDown() override {
        EXPECT_EQ(host.frames().live(), 0);
        EXPECT_EQ(host.frames().doubleFrees(), 0);
        EXPECT_EQ(host.frames().usesAfterFree(), 0);
    }
    static std::vector<int32_t> positions(OCNoteEntryCell& cell) {
        std::vector<int32_t> p;
        // The unary plus makes a plain value of the field, so push_back does not bind a reference
        // to the field itself.
        for (int i = 0; i < cell._count; i++) p.push_back(+static_cast<OCNoteEntry*>(cell.GetItemAt(i))->_entry->durationPosition);
        return p;
    }
};

// Shows every entry it is given, marking the first note of chords, and
// stops after a number of entries when asked.
struct Marker : OCIteratorHandler {
    // With -1 the running count can never be equal to stopAfter, so the loop is not stopped.
    int shown = 0, stopAfter = -1;
    std::vector<int32_t> positions;
    bool Iterate(__OCBase* item) override {
        auto* entry = static_cast<OCNoteEntry*>(item);
        positions.push_back(+entry->_entry->durationPosition);
        // Marking comes before the answer, so the entry that stops the loop is marked too. Entries
        // with a single note or none are left alone.
        if (entry->_count > 1) static_cast<OCNote*>(entry->GetItemAt(0))->_markedfordeletion = true;
        return ++shown != stopAfter;
    }
};

// Both slots are 2, which limits the region to STAFF.
EREGION regionOf(int16_t m1, int32_t p1, int16_t m2, int32_t p2) { return makeRegion(m1, p1, m2, p2, 2, 2); }

}  // namespace

TEST_F(EntryCell, ACellLoadsTheShownLayersInLayerOrderAndLinksWithinALayer) {
    HostBuilder(host).hiddenLayer(1);
    FrameFixture music(host);
    music.at(STAFF, 1, 0).chord({{0}}).chord({{1}});
    music.at(STAFF, 1, 1).chord({{2}});
    // The second chord here lies 1024 after the first, at 1124. The expected list therefore falls
    // from 1024 back to 100, which shows that entries are ordered by layer and not by position.
    music.at(STAFF, 1, 2).position(100).chord({{3}}).chord({{4}});
    {
        OCNoteEntryCell cell(1, STAFF);
        ASSERT_TRUE(cell.Load());
        EXPECT_NE(cell._frames[0], nullptr);
        // The hidden layer keeps its place in the array as null, so a frame's index remains its
        // layer number.
        EXPECT_EQ(cell._frames[1], nullptr);
        EXPECT_NE(cell._frames[2], nullptr);
        EXPECT_EQ(host.frames().live(), 2);
        EXPECT_EQ(positions(cell), (std::vector<int32_t>{0, 1024, 100, 1124}));
        auto at = [&](int i) { return static_cast<OCNoteEntry*>(cell.GetItemAt(i)); };
        EXPECT_EQ(at(0)->_previous, nullptr);
        EXPECT_EQ(at(1)->_previous, at(0));
        EXPECT_EQ(at(1)->_next, nullptr) << "links end with the layer";
        EXPECT_EQ(at(2)->_previous, nullptr);
        EXPECT_EQ(at(2)->_staff, STAFF);
        EXPECT_EQ(at(2)->_measure, 1);
        const auto& requests = host.frames().loadRequests();
        ASSERT_EQ(requests.size(), 2u);
        const auto loads = host.callsTo(Fn::OX_LoadTGF);
        ASSERT_EQ(loads.size(), 2u);
        const uint32_t layers[] = {0, 2};
        for (int i = 0; i < 2; i++) {
            // Selector 0, the staff's slot (frames are asked for by slot), the
            // measure, the layer, and load mode 1: loaded to be edited and saved.
            EXPECT_EQ(loads[i].args, (std::vector<uint32_t>{0, 2, 1, layers[i], 1, PDK_VERSION_PARAMETER})) << i;
        }

        ASSERT_TRUE(cell.Load()) << "a reload frees the old frames first";
        EXPECT_EQ(host.frames().live(), 2);
        EXPECT_EQ(cell._count, 4);
    }
    // Two frames were freed by the reload and two by the cell's destruction.
    EXPECT_EQ(host.countCalls(Fn::OX_FreeTGF), 4);
}

TEST_F(EntryCell, AFrameThatFailsToLoadReleasesWhatWasLoaded) {
    FrameFixture(host).at(STAFF, 2, 0).chord({{0}});
    // The last of the three layers fails, so two frames are already loaded and have to be given
    // back.
    host.frames().failLoad(STAFF, 2, 2);
    // The counter is global and other tests move it, so only the difference is checked. The failed
    // load is counted but has no frame to free, which leaves it one higher.
    const int32_t before = LoadedTGFCounter;
    OCNoteEntryCell cell(2, STAFF);
    EXPECT_FALSE(cell.Load());
    EXPECT_EQ(cell._count, 0);
    for (EXTGF2005a* frame : cell._frames) EXPECT_EQ(frame, nullptr);
    EXPECT_EQ(host.frames().live(), 0);
    EXPECT_EQ(LoadedTGFCounter, before + 1) << "three loads counted, two frees";
    EXPECT_EQ(host.countCalls(Fn::OX_LoadTGF), 3);
    EXPECT_EQ(host.countCalls(Fn::OX_FreeTGF), 2);
}

// The element array of a loaded cell has the size that adding its entries
// one at a time gives (10 at the first, 20 at the eleventh, ...), however
// they are spread over the layers, also when loaded again.
TEST_F(EntryCell, ACellsArrayGrowsAsIfEachEntryWereAddedInTurn) {
    struct Case {
        int perLayer[3];
        int arraysize;
    } const cases[] = {
        {{0, 0, 0}, 0}, {{1, 0, 0}, 10}, {{3, 3, 3}, 10}, {{4, 3, 3}, 10},
        {{0, 11, 0}, 20}, {{7, 7, 6}, 20}, {{7, 7, 7}, 30}, {{10, 0, 10}, 20},
    };
    int cell = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.perLayer[0] << "+" << c.perLayer[1] << "+" << c.perLayer[2]);
        // A cell of its own for each case: six measures on each of two staves.
        const int16_t staff = cell < 6 ? STAFF : 3, measure = static_cast<int16_t>(cell % 6 + 1);
        cell++;
        FrameFixture music(host);
        for (int16_t layer = 0; layer < 3; layer++) {
            music.at(staff, measure, layer);
            for (int i = 0; i < c.perLayer[layer]; i++) music.chord({{0}}, 64);
        }
        OCNoteEntryCell entries(measure, staff);
        ASSERT_TRUE(entries.Load());
        EXPECT_EQ(entries._count, c.perLayer[0] + c.perLayer[1] + c.perLayer[2]);
        EXPECT_EQ(entries._arraysize, c.arraysize);
        ASSERT_TRUE(entries.Load());
        EXPECT_EQ(entries._arraysize, c.arraysize) << "loaded again";
    }
}

TEST_F(EntryCell, SaveTriesEveryFrameAndReportsAnyFailure) {
    OCNoteEntryCell cell(3, STAFF);
    ASSERT_TRUE(cell.Load());
    EXPECT_TRUE(cell.Save());
    // The middle layer fails. Three save calls below show that the layer after it was still tried.
    host.frames().failSave(STAFF, 3, 1);
    host.clearCalls();
    EXPECT_FALSE(cell.Save());
    EXPECT_EQ(host.countCalls(Fn::OX_SaveTGF), 3);
    EXPECT_EQ(host.frames().live(), 3) << "the frames stay loaded";

    // This cell was not loaded, so it holds no frames.
    OCNoteEntryCell empty(3, STAFF);
    EXPECT_TRUE(empty.Save()) << "nothing to save is success";
}

TEST_F(EntryCell, RegionBoundsAndTheClosestPositionAreInclusiveAndFirstWins) {
    FrameFixture music(host);
    music.at(STAFF, 4, 0).position(0).chord({{0}}).position(256).chord({{0}}).position(512).chord({{0}});
    music.position(768).chord({{0}}).position(1024).chord({{0}});
    music.at(STAFF, 4, 1).position(480).chord({{0}});
    OCNoteEntryCell cell(4, STAFF);
    ASSERT_TRUE(cell.Load());
    EREGION inOne = regionOf(4, 256, 4, 768);
    OCMusicRegion one(&inOne);
    std::vector<bool> inside;
    // The loop goes one past the last element to show that an index outside the cell gives null.
    // Both 256 and 768 count as inside, and so does the 480 of the second layer.
    for (int i = 0; i < cell._count + 1; i++) inside.push_back(cell.GetRegionItemAt(i, &one) != nullptr);
    EXPECT_EQ(inside, (std::vector<bool>{false, true, true, true, false, true, false}));

    // 512 is 12 away and 480 is 20 away, although 480 comes from another layer: the search covers
    // the whole cell.
    EXPECT_EQ(+cell.FindClosestPos(500)->_entry->durationPosition, 512);
    EXPECT_EQ(cell.FindClosestPos(496), static_cast<OCNoteEntry*>(cell.GetItemAt(2))) << "16 from 512 and 480: the first";
    // 19000 away is still close enough, while 30000 is 28976 from the last entry at 1024 and finds
    // nothing.
    EXPECT_EQ(+cell.FindClosestPos(-19000)->_entry->durationPosition, 0);
    EXPECT_EQ(cell.FindClosestPos(30000), nullptr);
    OCNoteEntryCell none(5, STAFF);
    EXPECT_EQ(none.FindClosestPos(0), nullptr);
}

// Positions are 32-bit and may lie anywhere, the region's "to the end of
// the measure" (0x7FFFFFFF) included: the distance never wraps, and an entry
// 20000 or more away is never chosen.
TEST_F(EntryCell, TheClosestPositionNeverWrapsAndStaysCloserThan20000) {
    // The pairs test the limit from both sides: -10000 and 9999 are 19999 apart and match, -10000
    // and 10000 are 20000 apart and do not. The others have differences that do not fit 32 bits,
    // where a wrapped result would look close.
    struct Case {
        int32_t entry, position;
        bool chosen;
    } cases[] = {
        {-1, EREGION_TO_MEASURE_END, false},      // -1 - 0x7FFFFFFF is INT32_MIN
        {INT32_MIN, INT32_MAX, false},            // 2^32 - 1 apart: wraps to 1
        {INT32_MAX, INT32_MIN, false},
        {INT32_MAX, INT32_MIN + 5, false},        // wraps to -6
        {INT32_MAX, -2, false},
        {0, INT32_MIN, false},
        {INT32_MAX - 19999, INT32_MAX, true},
        {INT32_MAX - 20000, INT32_MAX, false},
        {INT32_MIN, INT32_MIN + 19999, true},
        {INT32_MIN + 20000, INT32_MIN, false},
        {-10000, 9999, true},
        {-10000, 10000, false},
    };
    for (const Case& c : cases) {
        // Empties the stored frame so that each case finds exactly one entry, without those of
        // earlier cases.
        host.frames().stored(STAFF, 1, 0).entries.clear();
        FrameFixture(host).at(STAFF, 1).position(c.entry).chord({{0}});
        OCNoteEntryCell cell(1, STAFF);
        ASSERT_TRUE(cell.Load());
        ASSERT_EQ(cell._count, 1);
        OCNoteEntry* expected = c.chosen ? static_cast<OCNoteEntry*>(cell.GetItemAt(0)) : nullptr;
        EXPECT_EQ(cell.FindClosestPos(c.position), expected) << "entry at " << c.entry << ", position " << c.position;
    }
}

// A host may report more layers than a cell has frame places: the cell
// loads, shows, saves and frees the first 20 and never looks past them.
TEST_F(EntryCell, AHostReportingTwentyFiveLayersGetsTwentyFramePlaces) {
    HostBuilder(host).layers(25);
    FrameFixture music(host);
    music.at(STAFF, 2, 0).chord({{0}});
    music.at(STAFF, 2, 19).chord({{1}});
    music.at(STAFF, 2, 20).chord({{2}});  // beyond the cell's places
    {
        OCNoteEntryCell cell(2, STAFF);
        ASSERT_TRUE(cell.Load());
        const auto& requests = host.frames().loadRequests();
        ASSERT_EQ(requests.size(), 20u);
        for (int16_t layer = 0; layer < 20; layer++) EXPECT_EQ(std::get<2>(requests[layer]), layer);
        for (EXTGF2005a* frame : cell._frames) EXPECT_NE(frame, nullptr);
        EXPECT_EQ(cell._count, 2);
        // Layer 19 is the last one with a place, so its entry must refer to the last frame in the
        // array.
        EXPECT_EQ(static_cast<OCNoteEntry*>(cell.GetItemAt(1))->_frame, cell._frames[19]);
        EXPECT_TRUE(cell.Save());
        EXPECT_EQ(host.countCalls(Fn::OX_SaveTGF), 20);
        EXPECT_EQ(host.frames().live(), 20);
        // Changed while the cell still holds 20 frames. Freeing has to go by the frames held;
        // going by the host's number would free 2 and leave 18.
        HostBuilder(host).layers(2);  // a host that now reports fewer: every frame held is still freed
    }
    EXPECT_EQ(host.countCalls(Fn::OX_FreeTGF), 20);
    EXPECT_EQ(host.frames().live(), 0);
}

TEST_F(EntryCell, TheBrowserShowsOnlyEntriesInTheRegionAndPacksEachRightAway) {
    FrameFixture music(host);
    for (int16_t m : {4, 5, 6}) {
        music.at(STAFF, m);
        // Two notes per chord, because the handler marks a note only when there is more than one.
        for (int32_t p : {0, 256, 512, 768, 1024}) music.position(p).chord({{1}, {5}});
    }
    EREGION r = regionOf(4, 256, 6, 768);
    OCMusicRegion selection(&r);
    Marker marker;
    OCBrowserNoteEntries browser;
    // The answer is the number of cells, one for each measure, and not the 13 entries shown.
    EXPECT_EQ(browser.ForEachInRegion(&marker, &selection), 3);
    // The start position limits only the first measure and the end position only the last: 4
    // entries, then all 5, then 4.
    EXPECT_EQ(marker.positions, (std::vector<int32_t>{256, 512, 768, 1024, 0, 256, 512, 768, 1024, 0, 256, 512, 768}));
    const orvhost::StoredFrame* m4 = host.frames().find(STAFF, 4, 0);
    // The entry at position 0 lies before the region and keeps both notes. The one at 256 lost its
    // first note, so displacement 5 has moved up to index 0.
    EXPECT_EQ(m4->entries[0].noteCount, 2);
    EXPECT_EQ(m4->entries[1].noteCount, 1);
    EXPECT_EQ(m4->entries[1].notes[0].displacement, 5);
    EXPECT_EQ(host.frames().find(STAFF, 6, 0)->entries[4].noteCount, 2);
    EXPECT_EQ(browser.FindFirst(&marker), nullptr);
    EXPECT_EQ(marker.shown, 13) << "FindFirst never calls the handler";
}

// One cell after another, each with other chord sizes, rests and layers:
// every entry of the later cell stands for its own record as a new one
// would, whether or not it is the object that an earlier cell let go of.
TEST_F(EntryCell, EntriesOfTheNextCellStandForTheirOwnRecords) {
    FrameFixture music(host);
    music.at(STAFF, 1, 0).chord({{0}, {2}, {4}, {6}}).chord({{1}}).rest();
    music.at(STAFF, 1, 2).chord({{3}, {5}});
    music.at(STAFF, 2, 0).rest().chord({{0}, {1}, {2}, {3}, {4}, {5}}).chord({{7}, {9}, {11}});
    music.at(STAFF, 2, 1).chord({{2}}).rest();
    music.at(STAFF, 2, 2).chord({{1}, {2}, {3}, {4}, {5}});
    // Measure 1 comes round again after the larger chords of measure 2, so a leftover from either
    // cell would show in the other.
    for (int measure : {1, 2, 1}) {
        SCOPED_TRACE(measure);
        OCNoteEntryCell cell(measure, STAFF);
        ASSERT_TRUE(cell.Load());
        for (int i = 0; i < cell._count; i++) {
            auto* entry = static_cast<OCNoteEntry*>(cell.GetItemAt(i));
            const EXENTRY* record = entry->_entry;
            ASSERT_EQ(entry->GetNoteCount(), record->noteCount) << i;
            // A rest needs no slots at all, and the chords here, of up to six notes, fit the first
            // step of 10.
            EXPECT_EQ(entry->_arraysize, record->noteCount == 0 ? 0 : 10) << i;
            EXPECT_EQ(entry->_articulations, nullptr) << i;
            EXPECT_EQ(entry->GetMeasure(), measure);
            // The first record of a frame starts a layer, and links do not cross from one layer to
            // the next.
            const bool firstOfLayer = record == entry->_frame->entries;
            EXPECT_EQ(entry->GetPrevious(), firstOfLayer ? nullptr : cell.GetItemAt(i - 1)) << i;
            if (!firstOfLayer) {
                EXPECT_EQ(entry->GetPrevious()->GetNext(), entry) << i;
            }
            for (int n = 0; n < entry->GetNoteCount(); n++) {
                OCNote* note = entry->GetNoteAt(n);
                EXPECT_EQ(note->_noteindex, n);
                // Each note must point into its own entry's record, since that is where changes to
                // the note have to go.
                EXPECT_EQ(note->_noteslot, &entry->_entry->notes[n]);
                EXPECT_EQ(note->_noteentry, entry);
                EXPECT_FALSE(note->_markedfordeletion);
            }
            // Every chord but the last note, as the commands do, before the
            // cell lets its entries go.
            for (int n = 0; n + 1 < entry->GetNoteCount(); n++) entry->GetNoteAt(n)->_markedfordeletion = true;
            // Packing alters only the loaded frame. Nothing is saved here, so the stored chords
            // keep their sizes for the next round.
            entry->_PackEXENTRYNotes();
        }
    }
}

TEST_F(EntryCell, AStopSavesTheCellItHappenedInAndVisitsNoMore) {
    FrameFixture music(host);
    music.at(STAFF, 1).chord({{1}, {5}}).chord({{1}, {5}});
    music.at(STAFF, 2).chord({{1}, {5}});
    EREGION r = regionOf(1, 0, 2, EREGION_TO_MEASURE_END);
    OCMusicRegion selection(&r);
    Marker marker;
    // The handler answers false on its very first entry.
    marker.stopAfter = 1;
    OCBrowserNoteEntries browser;
    // The cell in which the stop happened is not counted, although it is saved.
    EXPECT_EQ(browser.ForEachInRegion(&marker, &selection), 0);
    EXPECT_EQ(marker.shown, 1);
    EXPECT_EQ(host.frames().find(STAFF, 1, 0)->entries[0].noteCount, 1) << "the entry that stopped was packed and saved";
    EXPECT_EQ(host.frames().find(STAFF, 1, 0)->entries[1].noteCount, 2);
    EXPECT_EQ(host.frames().find(STAFF, 2, 0)->entries[0].noteCount, 2);
    // The second part of a request is the measure: measure 2 was not even loaded.
    for (const auto& request : host.frames().loadRequests()) EXPECT_EQ(std::get<1>(request), 1);

    Marker unsaved;
    unsaved._saveafteriterate = false;
    host.clearCalls();
    browser.ForEachInRegion(&unsaved, &selection);
    EXPECT_EQ(host.countCalls(Fn::OX_SaveTGF), 0);
    // The second chord was marked and packed in the loaded frame, but without a save the stored
    // one still has both notes.
    EXPECT_EQ(host.frames().find(STAFF, 1, 0)->entries[1].noteCount, 2) << "changes without a save are lost";
}

TEST_F(EntryCell, CopiedEntriesKeepTheTargetsNumbersAndLoseTheCopyFlags) {
    FrameFixture music(host);
    music.at(STAFF, 1);
    for (int i = 0; i < 3; i++) music.chord({{static_cast<int16_t>(i)}, {9}});
    for (EXENTRY& e : host.frames().stored(STAFF, 1, 0).entries) {
        // Sets every flag but this one, so that each flag the copy clears can be seen.
        e.flags |= 0xFFFFFFFFu & ~ENTRYFLAG_STEMUP;
        e.flags2 = 0xFFFF;
        e.clefIndex = 3;
    }
    music.at(STAFF, 2);
    // The target starts with five entries, more than the source, so the count of 3 below shows
    // that the old ones are replaced and not added to.
    for (int i = 0; i < 5; i++) music.chord({{0}});

    OCNoteEntryCell source(1, STAFF), target(2, STAFF);
    ASSERT_TRUE(source.Load());
    ASSERT_TRUE(target.Load());
    EXTGF2005a* from = source._frames[0];
    EXTGF2005a* to = target._frames[0];
    target._CopyEntries(from, to);
    ASSERT_EQ(to->entryCount, 3);
    std::vector<int32_t> numbers;
    for (int i = 0; i < 3; i++) {
        const EXENTRY& e = to->entries[i];
        numbers.push_back(+e.entryNumber);
        // A copy must not carry the source's entry number, or two entries would share it.
        EXPECT_NE(+e.entryNumber, +from->entries[i].entryNumber);
        // Exactly the flags in the clearing mask are gone; the rest arrive as they were set above.
        EXPECT_EQ(EntryFlags(&e), (0xFFFFFFFFu & ~ENTRYFLAG_STEMUP) & ~ENTRYFLAGS_CLEARED_ON_COPY);
        EXPECT_EQ(e.flags2, 0xFFFF & ~ENTRYFLAG2_BIT5);
        EXPECT_EQ(e.clefIndex, 3);
        EXPECT_EQ(e.notes[0].displacement, i);
        EXPECT_EQ(std::memcmp(&e.duration, &from->entries[i].duration, 4), 0);
    }
    EXPECT_NE(numbers[0], numbers[1]);
}

// The keep-line driver sits in the plug-in's shell, which is linked into
// this runner where ZQ_PLUGIN_LINKED_IN says so.
#ifdef ZQ_PLUGIN_LINKED_IN
// ProcessKeepLine answers what the region browse answers: the number of
// cells it visited, every staff number between the staves of the region's
// first and last slot in every measure, whether a staff sits behind the
// number or not. The staves here do not rise with their slots.
TEST(KeepLineDriver, ProcessKeepLineAnswersTheNumberOfCellsVisited) {
    struct Case {
        const char* what;
        int16_t m1, m2, s1, s2;
        // Measures times staff numbers: staves 3 to 12 are 10 numbers, so two measures give 20. A
        // range that runs downwards, in staves or in measures, visits nothing.
        int cells;
    } cases[] = {
        {"slots 2 to 3: staves 3 to 12", 1, 2, 2, 3, 2 * 10},
        {"slots 1 to 3: staves 7 to 12", 1, 2, 1, 3, 2 * 6},
        {"one slot, one measure", 2, 2, 3, 3, 1},
        {"slots 1 to 2: staves 7 down to 3", 1, 2, 1, 2, 0},
        {"measures reversed", 2, 1, 2, 3, 0},
    };
    for (const Case& c : cases) {
        // Each case gets a new host, so nothing stored or loaded by one can affect the next. This
        // test does not use the fixture, so it checks for live frames itself.
        orvhost::Host host;
        orvhost::HostScope scope(host);
        HostBuilder(host).document(1).staves({7, 3, 12}).measures(2).layers(1);
        // Only staff 3 in measure 1 has notes; the other cells are visited and counted all the
        // same.
        FrameFixture(host).at(3, 1).chord({{0}, {2}});
        EREGION r = makeRegion(c.m1, 0, c.m2, EREGION_TO_MEASURE_END, c.s1, c.s2);
        OCMusicRegion region(&r);
        EXPECT_EQ(ProcessKeepLine(&region, true), c.cells) << c.what;
        EXPECT_EQ(host.frames().live(), 0) << c.what;
    }
}
#endif
