// "Keep Topmost Line" and "Keep Lowest Line" end to end: a small score in
// the host stand-in, the command through the plug-in's exports as the host
// runs it, and the score that comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include "binding/frames.h"
#include "host/builder.h"
#include "tests/support/pluginfixture.h"
#include "tests/support/regions.h"

using orvhost::Fn;
using orvhost::FrameFixture;
using orvhost::HostBuilder;

namespace {

const int16_t STAFF_A = 5, STAFF_B = 6;  // in slots 1 and 2
// As an end position it takes in everything up to the end of the last measure.
const int32_t END = EREGION_TO_MEASURE_END;

using FrameKey = std::tuple<int16_t, int16_t, int16_t>;
using Score = std::map<FrameKey, std::vector<uint8_t>>;

// Each test has its own host, and the plug-in is reached through the api that the base fixture
// provides. Tests that need several independent runs make a fresh Host inside a loop instead.
class KeepLine : public PluginTest {
protected:
    orvhost::Host host;
    orvhost::HostScope scope{host};

    void SetUp() override {
        PluginTest::SetUp();
        // The expected counts below rest on these numbers: two layers make two frames per cell, a
        // cell being one staff in one measure.
        HostBuilder(host).document(1).staves({STAFF_A, STAFF_B}).measures(3).layers(2);
    }
    // Looks only at the fixture's own host. A test that makes a fresh one has to check that host's
    // frames itself.
    void TearDown() override {
        // After every run: no frame left live, none freed twice, nothing
        // written into a freed frame.
        EXPECT_EQ(host.frames().live(), 0);
        EXPECT_EQ(host.frames().doubleFrees(), 0);
        EXPECT_EQ(host.frames().unknownFrees(), 0);
        EXPECT_EQ(host.frames().usesAfterFree(), 0);
        EXPECT_FALSE(host.frames().poisonDamaged());
    }

    // s1 and s2 are slots, not staff numbers; the defaults cover both staves of the score.
    static EREGION region(int16_t m1, int32_t p1, int16_t m2, int32_t p2, int16_t s1 = 1, int16_t s2 = 2) {
        return makeRegion(m1, p1, m2, p2, s1, s2);
    }
    int32_t run(int32_t index, EREGION* r) { return api.invoke(0, index, r, 0); }

    // The staff, measure, layer and index must exist: EXPECT reports a miss but does not stop the
    // function. The result refers into the host's stored frame, so a value needed from before a
    // run has to be copied first.
    const EXENTRY& entry(int16_t staff, int16_t measure, int layer, int index) {
        const orvhost::StoredFrame* frame = host.frames().find(staff, measure, static_cast<int16_t>(layer));
        EXPECT_NE(frame, nullptr);
        EXPECT_LT(index, static_cast<int>(frame->entries.size()));
        return frame->entries[index];
    }
    std::vector<int> displacements(const EXENTRY& e) {
        std::vector<int> d;
        for (int i = 0; i < e.noteCount; i++) d.push_back(e.notes[i].displacement);
        return d;
    }
    // A byte-for-byte snapshot of the music on the two staves. Comparing one from before a run
    // with one from after it finds a change in any field, and also an entry added or lost.
    Score score() {
        Score s;
        for (int16_t staff : {STAFF_A, STAFF_B}) {
            // One measure before and one after the score's three, so that music written just
            // outside it shows up as well.
            for (int16_t m = 0; m <= 4; m++) {
                for (int16_t layer = 0; layer < 4; layer++) {
                    const orvhost::StoredFrame* f = host.frames().find(staff, m, layer);
                    if (f == nullptr || f->entries.empty()) continue;  // an empty frame holds no music
                    std::vector<uint8_t> bytes(f->entries.size() * sizeof(EXENTRY));
                    std::memcpy(bytes.data(), f->entries.data(), bytes.size());
                    s[{staff, m, layer}] = bytes;
                }
            }
        }
        return s;
    }
};

}  // namespace

TEST_F(KeepLine, ATopmostChordKeepsItsHighestNoteWithAllItsSlotData) {
    FrameFixture(host).at(STAFF_A, 1).chord({{0}, {4, -1}, {2}});
    // Copied, not referenced, because the run rewrites this entry. The displacements are 0, 4 and
    // 2, so the highest note is in slot 1 and has to move to slot 0.
    const EXNOTESLOT highest = entry(STAFF_A, 1, 0, 0).notes[1];
    // Set beforehand so that the check below can tell that the command clears it when it thins out
    // a chord.
    host.frames().stored(STAFF_A, 1, 0).entries[0].flags |= ENTRYFLAG_BIT7;
    EREGION r = region(1, 0, 1, END);
    EXPECT_EQ(run(0, &r), 1);
    const EXENTRY& e = entry(STAFF_A, 1, 0, 0);
    ASSERT_EQ(e.noteCount, 1);
    EXPECT_EQ(std::memcmp(&e.notes[0], &highest, sizeof highest), 0) << "the survivor keeps ID, flags and pitch";
    EXPECT_EQ(e.flags & ENTRYFLAG_BIT7, 0u);
    // The command sets this bit on an entry it has changed; another test checks that it stays off
    // where the command did nothing.
    EXPECT_EQ(e.flags2 & ENTRYFLAG2_BIT2, ENTRYFLAG2_BIT2);
    EXPECT_NE(e.flags & ENTRYFLAG_NOTE, 0u);
    const EXNOTESLOT zero = {};
    // The slots of the dropped notes must be cleared right to the end of the array, not just left
    // behind a smaller count.
    for (int i = 1; i < EXENTRY_MAX_NOTES; i++) EXPECT_EQ(std::memcmp(&e.notes[i], &zero, sizeof zero), 0) << i;
}

// Index 0 keeps the top line; every other index, inside the table or not,
// keeps the lowest; only the low 16 bits of the index count.
TEST_F(KeepLine, TheIndexChoosesWhichLineSurvives) {
    struct Case {
        int32_t index;
        // 0x10000 has low half 0 and so keeps the top note, 7. 0x7FFF0001 has low half 1 and -1
        // has 0xFFFF, so both keep the lowest, -2.
        int survivor;
    } cases[] = {{0, 7}, {1, -2}, {2, -2}, {-1, -2}, {0x10000, 7}, {0x7FFF0001, -2}};
    for (const Case& c : cases) {
        // A run thins the chord for good, so each index needs an untouched score.
        orvhost::Host fresh;
        orvhost::HostScope inner(fresh);
        HostBuilder(fresh).document(1).staves({STAFF_A, STAFF_B}).measures(1);
        FrameFixture(fresh).at(STAFF_B, 1).chord({{3}, {7}, {-2}, {0}});
        EREGION r = region(1, 0, 1, END);
        EXPECT_EQ(api.invoke(0, c.index, &r, 0), 1);
        const EXENTRY& e = fresh.frames().find(STAFF_B, 1, 0)->entries[0];
        EXPECT_EQ(displacements(e), std::vector<int>{c.survivor}) << std::hex << c.index;
        EXPECT_EQ(fresh.frames().live(), 0);
    }
}

TEST_F(KeepLine, EqualDisplacementsAreDecidedByRaiseLowerThenByOrder) {
    FrameFixture music(host);
    // Three notes share the top displacement 5, and the raised one wins although it is neither
    // first nor last.
    music.at(STAFF_A, 1).chord({{5, 0}, {5, 1}, {5, -1}, {2}});  // entry 0
    music.chord({{5, 0}, {1}, {5, 0}});                          // entry 1: equal pitches
    music.at(STAFF_A, 2).chord({{-3, 1}, {-3, -1}, {-3, 0}});     // lowest by raise/lower
    music.chord({{-3}, {-3}, {4}});
    // Equal notes differ only in their IDs. These are read before the runs, because afterwards a
    // single note is left in the entry.
    const int16_t idOfFirstFive = entry(STAFF_A, 1, 0, 1).notes[0].noteID;
    const int16_t idOfFirstMinusThree = entry(STAFF_A, 2, 0, 1).notes[0].noteID;

    EREGION measure1 = region(1, 0, 1, END);
    run(0, &measure1);
    EXPECT_EQ(entry(STAFF_A, 1, 0, 0).notes[0].raiseLower, 1);
    EXPECT_EQ(entry(STAFF_A, 1, 0, 1).noteCount, 1);
    EXPECT_EQ(entry(STAFF_A, 1, 0, 1).notes[0].noteID, idOfFirstFive) << "the earlier of two equal notes";

    EREGION measure2 = region(2, 0, 2, END);
    run(1, &measure2);
    // For the lowest line the tie goes the other way: of the three notes at -3 the lowered one
    // survives. With equal alterations the first note wins here too.
    EXPECT_EQ(entry(STAFF_A, 2, 0, 0).notes[0].raiseLower, -1);
    EXPECT_EQ(entry(STAFF_A, 2, 0, 1).notes[0].noteID, idOfFirstMinusThree);
}

TEST_F(KeepLine, RestsAndSingleNotesComeBackExactlyAsTheyWere) {
    FrameFixture music(host);
    music.at(STAFF_A, 1).rest().chord({{3}}).rest(2048);
    // A thinned chord loses this bit. Finding it still set afterwards shows that entries with
    // fewer than two notes are skipped and not rewritten with the same notes.
    music.last().flags |= ENTRYFLAG_BIT7;
    music.at(STAFF_B, 1).chord({{3}}, 512);
    music.last().flags |= ENTRYFLAG_BIT7 | ENTRYFLAG_STEMUP;
    const Score before = score();
    EREGION r = region(1, 0, 1, END);
    run(0, &r);
    EXPECT_EQ(score(), before);
    // One measure on two staves is two cells, with two layers each. The second layers hold no
    // music but are saved all the same.
    EXPECT_EQ(host.countCalls(Fn::OX_SaveTGF), 4) << "both cells' two layers still go back to the host";
}

TEST_F(KeepLine, AnEntryWithoutNotesReachesTheHostAsTheCleanUpLeavesIt) {
    FrameFixture(host).at(STAFF_A, 1).bareRest();
    EREGION r = region(1, 0, 1, END);
    run(0, &r);
    const EXENTRY& e = entry(STAFF_A, 1, 0, 0);
    // The entry went in without a note and comes back as a rest with one slot in use, so a zero
    // note count does not survive the trip.
    EXPECT_EQ(e.noteCount, 1);
    EXPECT_EQ(e.flags & (ENTRYFLAG_RESTNOTERECORD | ENTRYFLAG_NOTE), ENTRYFLAG_RESTNOTERECORD);
    EXPECT_EQ(+e.notes[0].noteFlags, NOTEFLAG_BIT31);  // a copy: the field may sit unaligned
    EXPECT_EQ(e.flags2 & ENTRYFLAG2_BIT2, 0) << "the command itself left it alone";
}

TEST_F(KeepLine, APartialRegionChangesOnlyTheEntriesInsideItsPositions) {
    FrameFixture music(host);
    for (int16_t m : {1, 2, 3}) {
        music.at(STAFF_A, m);
        for (int i = 0; i < 4; i++) music.chord({{0}, {4}});  // at 0, 1024, 2048, 3072
    }
    // The start position counts only in the first measure and the end position only in the last.
    // Measure 1 loses the entry at 0, measure 3 the one at 3072, and measure 2 is taken whole.
    EREGION r = region(1, 1024, 3, 2048, 1, 1);
    run(0, &r);
    // The chords start with two notes, so a count of 1 means that the command reached the entry.
    auto kept = [&](int16_t m, int i) { return entry(STAFF_A, m, 0, i).noteCount == 1; };
    const bool expected[3][4] = {{false, true, true, true}, {true, true, true, true}, {true, true, true, false}};
    for (int16_t m = 1; m <= 3; m++) {
        for (int i = 0; i < 4; i++) EXPECT_EQ(kept(m, i), expected[m - 1][i]) << "measure " << m << " entry " << i;
    }

    EREGION single = region(2, 1024, 2, 1024, 1, 1);  // one position, both bounds inclusive
    FrameFixture(host).at(STAFF_A, 2).position(1024).chord({{1}, {2}, {3}});
    // The new chord shares position 1024 with an older entry but is stored behind the four already
    // there, so it is looked up from the end. The older entries have one note by now and cannot
    // change again.
    const int last = static_cast<int>(host.frames().find(STAFF_A, 2, 0)->entries.size()) - 1;
    run(1, &single);
    EXPECT_EQ(displacements(entry(STAFF_A, 2, 0, last)), std::vector<int>{1});
}

TEST_F(KeepLine, EveryCellInsideIsLoadedSavedAndFreedAndNoCellOutsideIsTouched) {
    HostBuilder(host).staves({7});  // a third staff, in slot 3
    FrameFixture music(host);
    music.at(STAFF_A, 1).chord({{0}, {1}});
    music.at(7, 2).chord({{0}, {1}});
    music.at(STAFF_A, 3).chord({{0}, {1}});
    EREGION r = region(2, 0, 3, END, 1, 2);
    run(0, &r);

    std::vector<FrameKey> expected;
    // The nesting gives the order the command must keep: measure by measure, within that staff by
    // staff, then layer by layer. Two of each make the 8 loads, saves and frees.
    for (int16_t m : {2, 3}) {
        for (int16_t staff : {STAFF_A, STAFF_B}) {
            for (int16_t layer : {0, 1}) expected.push_back({staff, m, layer});
        }
    }
    EXPECT_EQ(host.frames().loadRequests(), expected);
    EXPECT_EQ(host.countCalls(Fn::OX_SaveTGF), 8);
    EXPECT_EQ(host.countCalls(Fn::OX_FreeTGF), 8);
    // Two is one cell's layer count. A higher value would mean that a cell was loaded before the
    // previous one was freed.
    EXPECT_LE(host.frames().maxLive(), 2) << "one cell's frames at a time";
    // These two lie just outside the region, one a measure too early and one a slot too far down,
    // and must keep both notes.
    EXPECT_EQ(entry(STAFF_A, 1, 0, 0).noteCount, 2);
    EXPECT_EQ(entry(7, 2, 0, 0).noteCount, 2);
    EXPECT_EQ(entry(STAFF_A, 3, 0, 0).noteCount, 1);
}

// The region's staves are the staff numbers from that of its first slot to
// that of its last slot, not its slots: on a score whose staff numbers do
// not rise with their slots, a staff outside the selected slots may be
// changed, one inside them left alone, and a region whose first slot holds
// the higher number changes nothing.
TEST_F(KeepLine, OnStavesThatDoNotRiseWithTheirSlotsTheStaffNumbersDecide) {
    struct Case {
        const char* what;
        int16_t s1, s2;
        std::vector<int16_t> changed;
    } cases[] = {
        {"slots 2 to 3, staves 3 to 12: staff 7 in slot 1 too", 2, 3, {7, 3, 12}},
        {"slots 1 to 3, staves 7 to 12: not staff 3 in slot 2", 1, 3, {7, 12}},
        {"slots 1 to 2, staves 7 down to 3: nothing", 1, 2, {}},
    };
    for (const Case& c : cases) {
        orvhost::Host fresh;
        orvhost::HostScope inner(fresh);
        // A single layer keeps each staff to one frame. The numbers fall from slot 1 to slot 2 and
        // rise again to slot 3, so the cases can pick a rising or a falling pair.
        HostBuilder(fresh).document(1).staves({7, 3, 12}).measures(1).layers(1);
        FrameFixture music(fresh);
        for (int16_t staff : {7, 3, 12}) music.at(staff, 1).chord({{0}, {2}});
        EREGION r = region(1, 0, 1, END, c.s1, c.s2);
        // The command answers 1 even in the case where no staff is in range, so the result does
        // not tell whether anything changed.
        EXPECT_EQ(run(0, &r), 1) << c.what;
        for (int16_t staff : {7, 3, 12}) {
            const bool changed = std::find(c.changed.begin(), c.changed.end(), staff) != c.changed.end();
            EXPECT_EQ(+fresh.frames().find(staff, 1, 0)->entries[0].noteCount, changed ? 1 : 2)
                << c.what << ", staff " << staff;
        }
        EXPECT_EQ(fresh.frames().live(), 0) << c.what;
        EXPECT_EQ(fresh.frames().doubleFrees(), 0) << c.what;
    }
}

TEST_F(KeepLine, AHiddenLayerIsNeverLoaded) {
    HostBuilder(host).hiddenLayer(1);
    FrameFixture music(host);
    music.at(STAFF_A, 1, 0).chord({{0}, {2}});
    music.at(STAFF_A, 1, 1).chord({{0}, {2}});
    EREGION r = region(1, 0, 1, END, 1, 1);
    run(0, &r);
    // The third part of a request is its layer. Checking the requests, and not just the music,
    // shows that the hidden layer was not even read.
    for (const auto& request : host.frames().loadRequests()) EXPECT_EQ(std::get<2>(request), 0);
    EXPECT_EQ(entry(STAFF_A, 1, 0, 0).noteCount, 1);
    EXPECT_EQ(entry(STAFF_A, 1, 1, 0).noteCount, 2);
}

TEST_F(KeepLine, ACellWhoseFrameCannotBeLoadedIsLeftAloneAndTheRestGoesOn) {
    FrameFixture music(host);
    music.at(STAFF_A, 1, 0).chord({{0}, {2}});
    music.at(STAFF_A, 1, 1).chord({{0}, {2}});
    music.at(STAFF_B, 1, 0).chord({{0}, {2}});
    host.frames().failLoad(STAFF_A, 1, 1);
    EREGION r = region(1, 0, 1, END);
    EXPECT_EQ(run(0, &r), 1);
    // A cell is handled as a whole: layer 0 loads well, but because layer 1 fails nothing of the
    // cell is saved. TearDown then checks that the frame already loaded was freed.
    EXPECT_EQ(entry(STAFF_A, 1, 0, 0).noteCount, 2) << "the failed cell saved nothing";
    EXPECT_EQ(entry(STAFF_B, 1, 0, 0).noteCount, 1);
}

TEST_F(KeepLine, BadRegionsLeaveTheScoreUnchanged) {
    FrameFixture music(host);
    music.at(STAFF_A, 1).chord({{0}, {2}});
    music.at(STAFF_B, 2).chord({{1}, {3}});
    const Score before = score();

    EXPECT_EQ(run(0, nullptr), 1) << "a null region is an all-zero one: measure 0, slot 0";
    EREGION backwards = region(2, 0, 1, END);
    EXPECT_EQ(run(0, &backwards), 1);
    // Slots 2 to 1 mean staves 6 down to 5, an empty range.
    EREGION slotsBackwards = region(1, 0, 2, END, 2, 1);
    EXPECT_EQ(run(0, &slotsBackwards), 1);
    // 32767 is the highest int16_t value, so a 16-bit measure counter stepped past it would wrap
    // round and never pass the end. The command has to come back from this region without touching
    // the score.
    EREGION beyond = region(32766, 0, 32767, END);
    EXPECT_EQ(run(0, &beyond), 1);
    EXPECT_EQ(score(), before);
}

TEST_F(KeepLine, AHostWithMoreThanTwentyLayersGetsTwentyFramesPerCell) {
    host.setMaxLayers(25);
    FrameFixture music(host);
    music.at(STAFF_A, 1, 0).chord({{0}, {2}});
    // Layer 19 is the last of the twenty, counted from 0. Its chord shows that the limit does not
    // cut off one layer too many.
    music.at(STAFF_A, 1, 19).chord({{0}, {2}});
    EREGION r = region(1, 0, 1, END, 1, 1);
    run(0, &r);
    EXPECT_EQ(host.frames().loadRequests().size(), 20u);
    EXPECT_EQ(entry(STAFF_A, 1, 19, 0).noteCount, 1);
}

#ifdef _WIN32
#include <windows.h>

// The plug-in loaded, used and unloaded again and again, as a host may do:
// each lifetime runs the command correctly, and unloading lets the module
// go (its free lists return their blocks to the heap on the way out). A copy
// of the DLL under another name is a module of its own, so the copy that
// the other tests use stays loaded.
TEST_F(KeepLine, TheDllCanBeLoadedUsedAndUnloadedRepeatedly) {
    const char* copy = "zqkeepline_lifetimes.dll";
    // FALSE lets the copy replace one left behind by an interrupted run.
    ASSERT_TRUE(CopyFileA("zqkeepline.dll", copy, FALSE));
    using Invoke = int32_t(__attribute__((cdecl))*)(uint32_t, int32_t, EREGION*, uint32_t);
    for (int lifetime = 0; lifetime < 5; lifetime++) {
        HMODULE module = LoadLibraryA(copy);
        ASSERT_NE(module, nullptr) << lifetime;
        auto invoke = reinterpret_cast<Invoke>(reinterpret_cast<void*>(GetProcAddress(module, "OrvaneExtensionInvoke")));
        ASSERT_NE(invoke, nullptr);
        // Each round adds two more chords to the same frame, so the checks count back from its
        // end. Those from earlier rounds are down to one note and stay as they are.
        FrameFixture(host).at(STAFF_A, 2).chord({{0}, {4}, {2}}).chord({{1}, {-3}});
        EREGION r = region(2, 0, 2, END);
        // Even rounds keep the top line, 4 and 1, and odd rounds the lowest, 0 and -3, so both
        // commands run in a newly loaded module.
        EXPECT_EQ(invoke(0, lifetime % 2, &r, 0), 1);
        const orvhost::StoredFrame* frame = host.frames().find(STAFF_A, 2, 0);
        ASSERT_NE(frame, nullptr);
        const size_t n = frame->entries.size();
        ASSERT_GE(n, 2u);
        EXPECT_EQ(displacements(frame->entries[n - 2]), std::vector<int>{lifetime % 2 == 0 ? 4 : 0}) << lifetime;
        EXPECT_EQ(displacements(frame->entries[n - 1]), std::vector<int>{lifetime % 2 == 0 ? 1 : -3}) << lifetime;
        EXPECT_TRUE(FreeLibrary(module));
        // FreeLibrary also succeeds when it merely lowers the reference count. Only a null handle
        // here proves that the module is gone and that the next round starts with new static data.
        EXPECT_EQ(GetModuleHandleA(copy), nullptr) << "unloaded";
    }
    // Windows does not delete a DLL that is still loaded, so this has to come after the last
    // unload.
    DeleteFileA(copy);
}
#endif
