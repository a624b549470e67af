// Note-entry layers against the host stand-in's frames: loading a line of
// music across measures, saving with renumbering, cloning to another place,
// copying tuplets, frame durations and the dump.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "framework/entries/layer.h"
#include "host/builder.h"
#include "host/fixture_measures.h"
#include "tests/support/hostscenario.h"

#ifndef _WIN32
#include "platform/standin.h"
#endif

using orvhost::Fn;
using orvhost::FrameFixture;
using orvhost::HostBuilder;

namespace {

// The number a staff is known by and the slot it sits in differ on purpose. Had both been equal, a
// layer that passed the staff number where the host wants the slot would go unnoticed.
const int16_t STAFF = 3;   // in slot 1
const int16_t OTHER = 5;   // in slot 2
// Record tag under which tuplet definitions are expected to be stored. The tests at the end of the
// tuplet group filter the recorded saves by it and use it to look up the stored bytes.
constexpr uint32_t TUPLET_TAG = 0x45035450u;

// Fixture for the layer tests: a document with two staves and twelve measures, plus helpers to
// reach the entries. Besides its own checks, a test passes only if the frame accounting in
// TearDown balances, so a leak or a double free fails the test in which it happens.
class Layer : public HostTest {
protected:
    // The order in the list gives the slots: staff 3 comes first and gets slot 1, staff 5 gets
    // slot 2. The tests see these slots again as the second argument of OX_LoadTGF.
    void SetUp() override {
        HostBuilder(host).document(1).staves({STAFF, OTHER}).measures(12);
        orvhost::putMeasures(host, 12);
    }
    // Runs after the layers local to the test body are destroyed, so a live count of 0 means their
    // destructors gave back what they still held. A layer kept alive beyond the test body would
    // break this check.
    void TearDown() override {
        EXPECT_EQ(host.frames().live(), 0);
        EXPECT_EQ(host.frames().doubleFrees(), 0);
        EXPECT_EQ(host.frames().unknownFrees(), 0);
        EXPECT_EQ(host.frames().usesAfterFree(), 0);
        EXPECT_EQ(host.frames().unknownUses(), 0);
        EXPECT_FALSE(host.frames().poisonDamaged());
    }

    // The cast is unchecked, so the index has to be below the layer's _count. That is why the
    // tests assert the count before they walk the entries.
    static OCNoteEntry* at(OCNoteEntryLayer& layer, int i) { return static_cast<OCNoteEntry*>(layer.GetItemAt(i)); }
    // The unary plus, here and in the expectations below, turns a record field into a plain value.
    // The gtest macros take their arguments by reference and then bind to that temporary instead
    // of to the field inside the record.
    static int32_t number(const OCNoteEntry* entry) { return +entry->_entry->entryNumber; }
    // Checks both halves of an entry's tie to its frame: the frame pointer, and that the record
    // pointer lies in the half-open range of the frame's entries. With entryCount 2, indexes 0 and
    // 1 pass and index 2 fails; an empty frame holds no entry at all.
    static bool inFrame(const OCNoteEntry* entry, const EXTGF2005a* frame) {
        return entry->_frame == frame && entry->_entry >= frame->entries &&
               entry->_entry < frame->entries + frame->entryCount;
    }
    // Counts the saves under one tag since the record calls were last cleared. Each comparison
    // adds 0 or 1.
    int savesTo(uint32_t tag) const {
        int n = 0;
        for (const auto& c : host.recordCalls()) n += c.fn == static_cast<int>(Fn::OX_SaveEData) && c.tag == tag;
        return n;
    }
};

}  // namespace

// The end of -1 is resolved during construction: _endmeasure reads 10 before Load has run. Ten is
// what remains of the twelve measure records after 11 and 12 are erased.
TEST_F(Layer, AnEndMeasureOfMinusOneIsTheDocumentsMeasureCount) {
    // Ten measure records; the frame store would serve frames up to 12.
    host.records().erase(orvhost::TAG_MEASURE, orvhost::RecordKey::other(11));
    host.records().erase(orvhost::TAG_MEASURE, orvhost::RecordKey::other(12));
    OCNoteEntryLayer layer(0, STAFF, 1, -1);
    EXPECT_EQ(layer._startmeasure, 1);
    EXPECT_EQ(layer._endmeasure, 10);
    EXPECT_EQ(layer._framecount, 0);
    EXPECT_EQ(layer._frames, nullptr);
    EXPECT_TRUE(layer._visibleonly);
    EXPECT_EQ(host.countCalls(Fn::OX_LoadTGF), 0) << "construction loads nothing";

    ASSERT_TRUE(layer.Load());
    EXPECT_EQ(layer._framecount, 10);
    EXPECT_EQ(host.frames().live(), 10);
    const auto loads = host.callsTo(Fn::OX_LoadTGF);
    ASSERT_EQ(loads.size(), 10u);
    // One load per measure, in rising order. The layer starts at measure 1, so index i holds
    // measure i + 1. The arguments are selector, slot, measure, layer and the edit flag, in that
    // order.
    for (int i = 0; i < 10; i++) {
        EXPECT_NE(layer._frames[i], nullptr);
        EXPECT_EQ(loads[i].args[0], 0u) << "selector";
        EXPECT_EQ(loads[i].args[1], 1u) << "staff 3 is asked for by its slot";
        EXPECT_EQ(loads[i].args[2], static_cast<uint32_t>(i + 1));
        EXPECT_EQ(loads[i].args[3], 0u);
        EXPECT_EQ(loads[i].args[4], 1u) << "loaded to be edited";
    }
    ASSERT_TRUE(layer.Load()) << "a second load frees the first frames";
    EXPECT_EQ(host.frames().live(), 10);

    // The end stays 12 although records for only ten measures exist, so a given end is not clamped
    // to the document.
    OCNoteEntryLayer explicitEnd(0, STAFF, 1, 12);
    EXPECT_EQ(explicitEnd._endmeasure, 12) << "any other end is taken as given";
}

// A load that cannot finish must leave the layer as if it had never been loaded: count 0, no frame
// array, no live frame. The layer is filled before each case, so frames left over from the earlier
// load would show too.
TEST_F(Layer, EmptyReversedOrUnloadableRangesLeaveTheLayerEmpty) {
    FrameFixture(host).at(STAFF, 1).chord({{0}}).at(STAFF, 2).chord({{1}});
    struct Case {
        const char* what;
        int16_t start, end, failingMeasure;
        int loadCalls;
    };
    // The last column counts the load attempts. With measures 1 to 4 and a failure at 3, the host
    // is asked for 1, 2 and 3 and never for 4, which gives 3 calls. A reversed range is refused
    // before the first call. Measure 6 loads but holds no music, so its count is 0 on success as
    // well.
    const Case cases[] = {
        {"reversed", 5, 4, 0, 0},
        {"single measure", 6, 6, 0, 1},
        {"third of four frames fails", 1, 4, 3, 3},
        {"first frame fails", 1, 2, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OCNoteEntryLayer layer(0, STAFF, 1, 2);
        ASSERT_TRUE(layer.Load());  // filled: the next load releases this first
        // Load reads the range from these fields each time it runs, so changing them on a loaded
        // layer is enough to send the next load elsewhere.
        layer._startmeasure = c.start;
        layer._endmeasure = c.end;
        // Armed only after the first load. That load covers measures 1 and 2 and would itself fail
        // in the case where measure 1 is refused.
        if (c.failingMeasure != 0) host.frames().failLoad(STAFF, c.failingMeasure, 0);
        host.clearCalls();
        const bool expected = c.failingMeasure == 0 && c.end >= c.start;
        EXPECT_EQ(layer.Load(), expected);
        EXPECT_EQ(host.countCalls(Fn::OX_LoadTGF), c.loadCalls);
        EXPECT_EQ(layer._count, 0);
        if (!expected) {
            EXPECT_EQ(layer._framecount, 0);
            EXPECT_EQ(layer._frames, nullptr);
            EXPECT_EQ(host.frames().live(), 0);
            // With no frames held, the duration is 0 and the question does not reach the host, as
            // the count of OX_GetTGFDuration calls below confirms.
            EXPECT_EQ(layer.CalcFrameDuration(c.start), 0);
            EXPECT_TRUE(layer.Save()) << "nothing to store";
            EXPECT_EQ(host.countCalls(Fn::OX_SaveTGF), 0);
            EXPECT_EQ(host.countCalls(Fn::OX_GetTGFDuration), 0);
        } else {
            EXPECT_EQ(layer._framecount, 1);
            EXPECT_EQ(host.frames().live(), 1);
        }
        // The refusal is kept in the host, which the cases share. Left armed, it would make the
        // next case fail while it fills its layer.
        if (c.failingMeasure != 0) host.frames().failLoad(STAFF, c.failingMeasure, 0, false);
    }
}

// Hidden is not a failure: Load answers true and _framecount covers the whole range, but every
// slot of _frames is null. Code that walks the frames has to check each pointer, not just the
// count.
TEST_F(Layer, AHiddenLayerLoadsWithoutFramesAndSavesNothing) {
    HostBuilder(host).hiddenLayer(1);
    FrameFixture(host).at(STAFF, 1, 1).chord({{0}}).at(STAFF, 2, 1).chord({{1}});
    OCNoteEntryLayer layer(1, STAFF, 1, 3);
    EXPECT_TRUE(layer.Load());
    EXPECT_EQ(layer._count, 0);
    EXPECT_EQ(layer._framecount, 3);
    for (int i = 0; i < 3; i++) EXPECT_EQ(layer._frames[i], nullptr);
    EXPECT_EQ(host.countCalls(Fn::OX_LoadTGF), 0);
    EXPECT_TRUE(layer.Save());
    EXPECT_EQ(host.countCalls(Fn::OX_SaveTGF), 0);
    EXPECT_EQ(layer.CalcFrameDuration(2), 0) << "inside the range but without a frame";
    EXPECT_EQ(host.countCalls(Fn::OX_GetTGFDuration), 0);

    // The flag is read when loading, not when constructing, so the same object can be switched
    // over. The two chords in measures 1 and 2 then give a count of 2.
    layer._visibleonly = false;
    ASSERT_TRUE(layer.Load());
    EXPECT_EQ(layer._count, 2) << "without _visibleonly a hidden layer loads";
}

// The entries of several frames form one chain in which _previous and _next take no notice of
// barlines. The layer covers measures 2 to 5: two entries, one, none, one. The ends of the chain
// are null, even though measure 1 holds a chord just before the range.
TEST_F(Layer, EntriesAreLinkedAcrossBarlinesAndEmptyMeasures) {
    FrameFixture music(host);
    music.at(STAFF, 1).chord({{9}});  // outside the layer
    music.at(STAFF, 2).chord({{0}}).rest();
    music.at(STAFF, 3).chord({{1}});
    music.at(STAFF, 5).chord({{2}}, 512);
    OCNoteEntryLayer layer(0, STAFF, 2, 5);
    ASSERT_TRUE(layer.Load());
    ASSERT_EQ(layer._count, 4);
    EXPECT_EQ(layer._frames[2]->entryCount, 0) << "measure 4 has a frame without entries";
    const int16_t measures[] = {2, 2, 3, 5};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        OCNoteEntry* entry = at(layer, i);
        EXPECT_EQ(entry->_measure, measures[i]);
        // Frames are indexed from the start measure, here 2, so the entry in measure 5 belongs to
        // _frames[3].
        EXPECT_TRUE(inFrame(entry, layer._frames[measures[i] - 2]));
        EXPECT_EQ(entry->_previous, i == 0 ? nullptr : at(layer, i - 1));
        EXPECT_EQ(entry->_next, i == 3 ? nullptr : at(layer, i + 1));
    }
    EXPECT_EQ(+at(layer, 2)->_entry->notes[0].displacement, 1);
    EXPECT_EQ(at(layer, 3)->_previous, at(layer, 2)) << "the link skips the empty measure";
}

// Saving can give a number to an entry that had 0, and that number arrives in the host's stored
// copy, not in the frame the layer holds. The layer therefore reloads such a frame and moves its
// entry objects onto the fresh copy. A frame whose entries were numbered already is kept.
TEST_F(Layer, SaveReloadsOnlyFramesThatHeldUnnumberedEntries) {
    FrameFixture music(host);
    music.at(STAFF, 1).chord({{0}, {4}});
    music.at(STAFF, 2).chord({{1}, {3}, {5}}).chord({{2}});
    // Zero marks an entry without a number. It is set on the last entry of measure 2, so that
    // frame needs a reload after the save while measure 1 does not.
    music.last().entryNumber = 0;
    OCNoteEntryLayer layer(0, STAFF, 1, 2);
    ASSERT_TRUE(layer.Load());
    EXTGF2005a* first = layer._frames[0];
    EXTGF2005a* second = layer._frames[1];
    // Index 2 in the layer is index 1 in measure 2's frame, because measure 1 contributes one
    // entry. The loop below uses the same offset: layer index i stands on entries[i - 1].
    OCNoteEntry* unnumbered = at(layer, 2);
    OCNote* note = static_cast<OCNote*>(unnumbered->GetItemAt(0));
    note->_noteslot->displacement = 7;  // an edit that must reach the host and the reloaded copy
    const int32_t numbered = number(at(layer, 1));

    // Forgets the two loads of the filling, so that a load counted below was made by Save itself.
    host.clearCalls();
    EXPECT_TRUE(layer.Save());
    EXPECT_EQ(host.countCalls(Fn::OX_SaveTGF), 2);
    EXPECT_EQ(layer._frames[0], first) << "only numbered entries: the same frame";
    EXTGF2005a* fresh = layer._frames[1];
    ASSERT_NE(fresh, second);
    EXPECT_TRUE(host.frames().isLive(fresh));
    EXPECT_FALSE(host.frames().isLive(second));
    const auto loads = host.callsTo(Fn::OX_LoadTGF);
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].args[1], 1u) << "the frame's own inst";
    EXPECT_EQ(loads[0].args[2], 2u);
    EXPECT_EQ(loads[0].args[4], 0u) << "a refresh";

    const auto& stored = host.frames().find(STAFF, 2, 0)->entries;
    ASSERT_EQ(layer._count, 3);
    EXPECT_EQ(at(layer, 2), unnumbered) << "the entry objects stay";
    for (int i = 1; i < 3; i++) {
        SCOPED_TRACE(i);
        OCNoteEntry* entry = at(layer, i);
        EXPECT_TRUE(inFrame(entry, fresh));
        EXPECT_EQ(entry->_entry, &fresh->entries[i - 1]);
        EXPECT_EQ(number(entry), +stored[i - 1].entryNumber);
        // Notes keep their own pointers into the frame's memory. Moving just the entries would
        // leave the notes pointing into the freed frame, so every note slot has to be rebound as
        // well.
        for (int n = 0; n < entry->_count; n++) {
            EXPECT_EQ(static_cast<OCNote*>(entry->GetItemAt(n))->_noteslot, &entry->_entry->notes[n]);
        }
    }
    EXPECT_EQ(number(at(layer, 1)), numbered);
    EXPECT_NE(number(unnumbered), 0);
    EXPECT_EQ(note, static_cast<OCNote*>(unnumbered->GetItemAt(0)));
    // The edit survives because the save comes before the reload. In the opposite order the fresh
    // copy would bring back the old displacement of 2.
    EXPECT_EQ(note->GetDisplacement(), 7);
    EXPECT_EQ(+stored[1].notes[0].displacement, 7);
    EXPECT_EQ(at(layer, 1)->_previous, at(layer, 0)) << "links are kept";
    EXPECT_EQ(unnumbered->_previous, at(layer, 1));

    host.clearCalls();
    EXPECT_TRUE(layer.Save());
    EXPECT_EQ(host.countCalls(Fn::OX_LoadTGF), 0) << "now numbered: no reload";
}

// The refresh goes back to the place the frame came from, under the
// selector that the host gave the frame: its own header fields, not zeros.
TEST_F(Layer, TheRefreshAfterASavePassesTheFramesOwnSelectorSlotMeasureAndLayer) {
    FrameFixture music(host);
    music.at(OTHER, 4, 2).chord({{0}}).chord({{1}});
    music.last().entryNumber = 0;
    // The range starts at measure 3, which holds no entries and so needs no refresh. The chords in
    // measure 4 therefore sit in _frames[1], and exactly one load is expected after the save.
    OCNoteEntryLayer layer(2, OTHER, 3, 4);
    ASSERT_TRUE(layer.Load());
    layer._frames[1]->selector = 0x8123;  // the host's own selector for this frame
    host.clearCalls();
    EXPECT_TRUE(layer.Save());
    const auto loads = host.callsTo(Fn::OX_LoadTGF);
    ASSERT_EQ(loads.size(), 1u);
    // The recorded arguments are 32-bit words, while the values are 16 bits wide. 0x8123 has its
    // top bit set and could arrive sign-extended as 0xFFFF8123; the cast compares the low half in
    // either case.
    EXPECT_EQ(static_cast<uint16_t>(loads[0].args[0]), 0x8123) << "selector";
    EXPECT_EQ(static_cast<int16_t>(loads[0].args[1]), 2) << "the slot of the staff";
    EXPECT_EQ(static_cast<int16_t>(loads[0].args[2]), 4) << "measure";
    EXPECT_EQ(static_cast<int16_t>(loads[0].args[3]), 2) << "layer";
    EXPECT_EQ(static_cast<int16_t>(loads[0].args[4]), 0) << "a refresh";
    EXPECT_EQ(loads[0].args[5], PDK_VERSION_PARAMETER);
    EXPECT_EQ(+layer._frames[1]->selector, 0x8123) << "the copy the host handed out for that selector";
    ASSERT_EQ(layer._count, 2);
    EXPECT_EQ(number(at(layer, 1)), +host.frames().find(OTHER, 4, 2)->entries[1].entryNumber);
    EXPECT_NE(number(at(layer, 1)), 0);
}

// After a refresh the old frame is gone: every read through the entries,
// their notes and their tuplets must go to the fresh copy. (Where freed
// frames are kept, a stale read finds the poison; in the sanitizer build
// AddressSanitizer stops it.)
TEST_F(Layer, AfterARefreshEveryReadGoesToTheFreshFrame) {
    // Thirty different bytes, 0x40 to 0x5D, so a definition that is shifted or cut short does not
    // compare equal.
    EDTTuplet2005 payload{};
    for (int b = 0; b < 30; b++) payload.bytes[b] = static_cast<uint8_t>(0x40 + b);
    FrameFixture music(host);
    music.at(STAFF, 1).chord({{2}, {6, 1}}).tuplet(payload).chord({{-1}}, 512);
    // The missing number is what makes the Save below replace the frame. Without it the old frame
    // would stay and the reads would prove nothing.
    music.last().entryNumber = 0;
    music.last().flags |= ENTRYFLAG_STEMUP;
    OCNoteEntryLayer layer(0, STAFF, 1, 1);
    ASSERT_TRUE(layer.Load());
    // Kept for comparison only. Once Save has run this frame is freed, so the pointer must not be
    // followed.
    EXTGF2005a* old = layer._frames[0];
    ASSERT_TRUE(layer.Save());
    ASSERT_NE(layer._frames[0], old);
    EXPECT_FALSE(host.frames().isLive(old));

    ASSERT_EQ(layer._count, 2);
    OCNoteEntry* first = at(layer, 0);
    OCNoteEntry* second = at(layer, 1);
    EDTTuplet2005 found{};
    EXPECT_TRUE(first->_GetTupletDef(0, &found));
    EXPECT_EQ(std::memcmp(found.bytes, payload.bytes, 30), 0);
    EXPECT_FALSE(second->_GetTupletDef(0, &found));
    EXPECT_EQ(first->_CalcTGFIndex(), 0);
    EXPECT_EQ(second->_CalcTGFIndex(), 1);
    EXPECT_EQ(first->GetDurationPosition(), 0);
    // The position is the sum of the durations before the entry: the first chord has the default
    // length of 1024 and the second starts there.
    EXPECT_EQ(second->GetDurationPosition(), 1024);
    EXPECT_EQ(second->GetDuration(), 512);
    EXPECT_TRUE(second->IsNote());
    EXPECT_EQ(second->GetFlags() & ENTRYFLAG_STEMUP, ENTRYFLAG_STEMUP);
    EXPECT_EQ(second->GetEntryNumber(), +host.frames().find(STAFF, 1, 0)->entries[1].entryNumber);
    EXPECT_EQ(first->GetNoteCount(), 2);
    EXPECT_EQ(first->GetNoteAt(1)->GetDisplacement(), 6);
    EXPECT_EQ(first->GetNoteAt(1)->GetRaiseLower(), 1);
    EXPECT_EQ(second->GetNoteAt(0)->GetDisplacement(), -1);
    EXPECT_EQ(first->FindHighestNote(), first->GetNoteAt(1));
}

// One refused frame must not stop the rest from being stored. Save goes on through all three
// frames, reports the failure at the end, and leaves the refused frame in place, since a reload
// would overwrite the unsaved edit with the stored music.
TEST_F(Layer, AFailedSaveStillTriesEveryFrameAndKeepsTheEditsOfThatFrame) {
    FrameFixture music(host);
    for (int16_t m = 1; m <= 3; m++) {
        music.at(STAFF, m).chord({{static_cast<int16_t>(m)}});
        music.last().entryNumber = 0;
    }
    host.frames().failSave(STAFF, 2, 0);
    OCNoteEntryLayer layer(0, STAFF, 1, 3);
    ASSERT_TRUE(layer.Load());
    EXTGF2005a* failing = layer._frames[1];
    // Changes only the layer's copy. The host's store still has displacement 2 for this measure
    // until a save gets through.
    at(layer, 1)->_entry->notes[0].displacement = 9;

    EXPECT_FALSE(layer.Save());
    EXPECT_EQ(host.countCalls(Fn::OX_SaveTGF), 3);
    EXPECT_NE(+host.frames().find(STAFF, 3, 0)->entries[0].entryNumber, 0) << "the frame after the failure is stored";
    EXPECT_EQ(layer._frames[1], failing) << "nothing stored, nothing to reload";
    EXPECT_EQ(+at(layer, 1)->_entry->notes[0].displacement, 9) << "the edit is still in hand";
    EXPECT_TRUE(inFrame(at(layer, 0), layer._frames[0]));
    EXPECT_TRUE(inFrame(at(layer, 2), layer._frames[2]));
    EXPECT_EQ(host.frames().live(), 3);
    EXPECT_EQ(host.countCalls(Fn::OX_LoadTGF), 3 + 2) << "the two stored frames were refreshed";

    // Lifting the refusal and saving again is all a retry takes. The layer has kept the frame with
    // the edit, so no load is needed in between.
    host.frames().failSave(STAFF, 2, 0, false);
    EXPECT_TRUE(layer.Save());
    EXPECT_EQ(+host.frames().find(STAFF, 2, 0)->entries[0].notes[0].displacement, 9) << "a retry stores the edit";
}

// The refresh after a save replaces the old frame only if the new one can carry every entry the
// layer stands on. Otherwise the old frame stays, its entries remain valid, and Save still answers
// true because the music itself was stored.
TEST_F(Layer, AReloadThatCannotServeTheEntriesKeepsTheOldFrame) {
    FrameFixture music(host);
    music.at(STAFF, 1).chord({{0}}).chord({{1}}).chord({{2}});
    music.last().entryNumber = 0;
    OCNoteEntryLayer layer(0, STAFF, 1, 1);

    {
        SCOPED_TRACE("the fresh copy cannot be loaded");
        ASSERT_TRUE(layer.Load());
        EXTGF2005a* old = layer._frames[0];
        // Set after the layer is filled, so it hits the refresh inside Save and not the first
        // load.
        host.frames().failLoad(STAFF, 1, 0);
        EXPECT_TRUE(layer.Save()) << "the store itself succeeded";
        EXPECT_EQ(layer._frames[0], old);
        EXPECT_TRUE(host.frames().isLive(old));
        for (int i = 0; i < 3; i++) EXPECT_TRUE(inFrame(at(layer, i), old));
        EXPECT_EQ(host.frames().live(), 1);
        host.frames().failLoad(STAFF, 1, 0, false);
    }
    {
        SCOPED_TRACE("the fresh copy has fewer entries than the layer stands on");
        // The save in the first block gave this entry a number in the host's store. It is set back
        // to 0 there so that the next Load brings in an unnumbered entry and the next Save tries a
        // refresh again.
        host.frames().stored(STAFF, 1, 0).entries.back().entryNumber = 0;
        ASSERT_TRUE(layer.Load());
        EXTGF2005a* old = layer._frames[0];
        // A host that stores fewer entries than it was given.
        host.setBehaviour(Fn::OX_SaveTGF, [](orvhost::Host& h, const uint32_t* a) -> uint32_t {
            // The frame is really stored first and then cut to two entries. The refresh gets a
            // copy of 2 while the layer holds 3 entry objects, so the third would have no record
            // to stand on.
            int16_t saved = h.frames().save(orvhost::argPtr<EXTGF2005a>(a[0]));
            h.frames().stored(STAFF, 1, 0).entries.resize(2);
            // Goes through uint16_t so that the 16-bit answer fills the low half of the returned
            // word without its sign spreading into the upper half.
            return static_cast<uint16_t>(saved);
        });
        host.clearCalls();
        EXPECT_TRUE(layer.Save());
        EXPECT_EQ(host.countCalls(Fn::OX_LoadTGF), 1);
        EXPECT_EQ(layer._frames[0], old);
        for (int i = 0; i < 3; i++) EXPECT_TRUE(inFrame(at(layer, i), old));
        EXPECT_EQ(host.frames().live(), 1) << "the short copy is freed again";
        // One free together with one live frame shows that the short copy was released and the old
        // frame was not.
        EXPECT_EQ(host.countCalls(Fn::OX_FreeTGF), 1);
    }
}

// The update works on a frame the layer itself holds: it loads a fresh copy, puts it into _frames
// and moves the entries over. For any other pointer, null included, it hands the argument back and
// leaves the host alone.
TEST_F(Layer, SilentUpdateSwapsTheHeldFrameAndLeavesOthersAlone) {
    FrameFixture(host).at(STAFF, 4).chord({{0}}).chord({{1}});
    // Two layers on the same place each hold a separate copy of the frame. That gives a valid
    // frame pointer which the first layer does not own.
    OCNoteEntryLayer layer(0, STAFF, 4, 4), other(0, STAFF, 4, 4);
    ASSERT_TRUE(layer.Load());
    ASSERT_TRUE(other.Load());
    EXTGF2005a* old = layer._frames[0];

    EXTGF2005a* fresh = layer._SilentTGFUpdate(old);
    EXPECT_NE(fresh, old);
    EXPECT_EQ(layer._frames[0], fresh) << "the layer holds the copy whatever the caller keeps";
    EXPECT_TRUE(inFrame(at(layer, 1), fresh));

    // From here on no call may reach the host: the three updates below get a foreign frame, null,
    // and a layer that was never loaded.
    host.clearCalls();
    EXPECT_EQ(layer._SilentTGFUpdate(other._frames[0]), other._frames[0]) << "not this layer's frame";
    EXPECT_EQ(layer._SilentTGFUpdate(nullptr), nullptr);
    OCNoteEntryLayer unloaded(0, STAFF, 4, 4);
    EXPECT_EQ(unloaded._SilentTGFUpdate(other._frames[0]), other._frames[0]);
    EXPECT_TRUE(host.calls().empty());
    EXPECT_TRUE(inFrame(at(other, 0), other._frames[0]));
}

// The clone loads frames for the target place and fills them with the source's stored entries.
// They get numbers of the target's own and lose certain flags. The host's store at the target
// changes only when the clone is saved, which is why the three chords there outlive the cloning.
TEST_F(Layer, ACloneCopiesTheStoredMusicToTheTargetAndStoresItOnlyWhenSaved) {
    FrameFixture music(host);
    music.at(STAFF, 1).chord({{0}, {4}}).rest(512);
    // A mix of bits that the copy must drop and bits it must keep. ENTRYFLAG_BEAMBEAT and
    // ENTRYFLAG2_BIT2 have to survive, while ENTRYFLAG2_BIT5 has to go.
    music.last().flags |= ENTRYFLAG_BIT7 | ENTRYFLAG_ARTICULATION | ENTRYFLAG_BEAMBEAT;
    music.last().flags2 = ENTRYFLAG2_BIT5 | ENTRYFLAG2_BIT2;
    music.last().clefIndex = 2;
    music.at(STAFF, 2).chord({{3}}, 2048);
    music.at(OTHER, 5, 1).chord({{8}}).chord({{8}}).chord({{8}});  // replaced by the copy

    OCNoteEntryLayer source(0, STAFF, 1, 2);
    ASSERT_TRUE(source.Load());
    at(source, 0)->_entry->notes[0].displacement = -5;  // not stored: the clone must not see it
    host.clearCalls();

    // The arguments are the target's layer, staff and first measure. The length comes from the
    // source: measures 1 to 2 placed at 5 give 5 to 6.
    std::unique_ptr<OCNoteEntryLayer> clone(source.CreateCloneEntries(1, OTHER, 5));
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->_layer, 1);
    EXPECT_EQ(clone->_staff, OTHER);
    EXPECT_EQ(clone->_startmeasure, 5);
    EXPECT_EQ(clone->_endmeasure, 6);
    EXPECT_EQ(clone->_framecount, 2);
    EXPECT_EQ(host.countCalls(Fn::OX_SaveTGF), 0);
    EXPECT_EQ(host.frames().live(), 4) << "the source copies are freed";
    using Request = std::tuple<int16_t, int16_t, int16_t>;
    // For each measure the target frame is loaded before the source frame. The two requests at the
    // front date from source.Load, because clearCalls does not empty this list; the list from
    // callsTo further down does start with the clone's own loads.
    EXPECT_EQ(host.frames().loadRequests(),
              (std::vector<Request>{Request{STAFF, 1, 0}, Request{STAFF, 2, 0},  // the source's own load
                                    Request{OTHER, 5, 1}, Request{STAFF, 1, 0}, Request{OTHER, 6, 1},
                                    Request{STAFF, 2, 0}}));
    const auto loads = host.callsTo(Fn::OX_LoadTGF);
    EXPECT_EQ(loads[0].args[4], 1u) << "the target is loaded to be edited";
    EXPECT_EQ(loads[1].args[4], 0u) << "the source only to be read";

    const auto& s1 = host.frames().find(STAFF, 1, 0)->entries;
    const auto& s2 = host.frames().find(STAFF, 2, 0)->entries;
    // Copies taken by value from the host's store, in layer order: two entries from measure 1,
    // then one from measure 2. The edit made in the source layer is not in them.
    const EXENTRY expected[] = {s1[0], s1[1], s2[0]};
    ASSERT_EQ(clone->_count, 3);
    EXPECT_EQ(clone->_frames[0]->entryCount, 2);
    std::vector<int32_t> numbers;
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        OCNoteEntry* entry = at(*clone, i);
        EXPECT_TRUE(inFrame(entry, clone->_frames[i < 2 ? 0 : 1]));
        EXPECT_EQ(entry->_staff, OTHER);
        EXPECT_EQ(entry->_previous, i == 0 ? nullptr : at(*clone, i - 1));
        EXPECT_NE(number(entry), 0);
        EXPECT_NE(number(entry), +expected[i].entryNumber) << "the target's own numbers";
        numbers.push_back(number(entry));
        EXPECT_EQ(entry->GetFlags() & ENTRYFLAGS_CLEARED_ON_COPY, 0u);
        EXPECT_EQ(entry->GetFlags2() & ENTRYFLAG2_BIT5, 0u);
        // Applies the permitted differences, namely the number and the cleared flags, to the
        // source's record and then compares the whole record. A change to any other field of the
        // copy fails here without being named.
        EXENTRY want = expected[i];
        want.entryNumber = number(entry);
        want.flags &= ~ENTRYFLAGS_CLEARED_ON_COPY;
        want.flags2 = static_cast<uint16_t>(want.flags2 & ~ENTRYFLAG2_BIT5);
        EXPECT_EQ(std::memcmp(entry->_entry, &want, sizeof want), 0) << "every other byte is the source's";
    }
    EXPECT_NE(numbers[0], numbers[1]);
    EXPECT_EQ(at(*clone, 1)->GetFlags() & ENTRYFLAG_BEAMBEAT, ENTRYFLAG_BEAMBEAT);
    EXPECT_EQ(+at(*clone, 0)->_entry->notes[0].displacement, 0) << "stored music, not the source's edits";
    EXPECT_EQ(host.frames().find(OTHER, 5, 1)->entries.size(), 3u) << "nothing stored before Save";
    EXPECT_EQ(host.frames().find(OTHER, 6, 1), nullptr);

    EXPECT_TRUE(clone->Save());
    ASSERT_EQ(host.frames().find(OTHER, 5, 1)->entries.size(), 2u);
    EXPECT_EQ(+host.frames().find(OTHER, 5, 1)->entries[1].clefIndex, 2);
    EXPECT_EQ(+host.frames().find(OTHER, 6, 1)->entries[0].duration, 2048);
    EXPECT_EQ(host.frames().find(STAFF, 1, 0)->entries.size(), 2u) << "the source place is untouched";

    // The clone's own fields now name the target place, so a plain Load asks for staff 5 and not
    // for the source. The entry number is still the one given while cloning, so saving did not
    // renumber it.
    ASSERT_TRUE(clone->Load()) << "a later load loads the target place";
    EXPECT_EQ(std::get<0>(host.frames().loadRequests().back()), OTHER);
    EXPECT_EQ(number(at(*clone, 0)), numbers[0]);
}

// A redirected load reads music from one layer and places it in another. The visibility check
// looks at the layer that is read from. In a document where layer 1 is hidden, reading from 1 into
// 0 gives nothing, and reading from 0 into 1 gives the chord.
TEST_F(Layer, VisibilityOfARedirectIsTheSourceLayersAndACloneAlwaysChecksIt) {
    HostBuilder(host).hiddenLayer(1);
    FrameFixture(host).at(STAFF, 1, 1).chord({{0}}).at(STAFF, 1, 0).chord({{2}});

    OCNoteEntryLayer hidden(1, STAFF, 1, 1);
    // The answer is true although nothing was loaded, and the layer has taken over the target
    // place. As with a plain Load, hidden means a null frame, not an error.
    EXPECT_TRUE(hidden._LoadRedir(0, OTHER, 3));
    EXPECT_EQ(hidden._count, 0) << "the source layer is hidden";
    EXPECT_EQ(hidden._frames[0], nullptr);
    EXPECT_EQ(hidden._layer, 0);

    OCNoteEntryLayer shown(0, STAFF, 1, 1);
    EXPECT_TRUE(shown._LoadRedir(1, OTHER, 3));
    EXPECT_EQ(shown._count, 1) << "a hidden target layer does not matter";

    // Shows that the setting is not handed on. This layer loads its hidden music with _visibleonly
    // off, but the clone is made with the flag on, reads from hidden layer 1 and stays empty.
    OCNoteEntryLayer all(1, STAFF, 1, 1);
    all._visibleonly = false;
    ASSERT_TRUE(all.Load());
    std::unique_ptr<OCNoteEntryLayer> clone(all.CreateCloneEntries(0, OTHER, 3));
    EXPECT_TRUE(clone->_visibleonly);
    EXPECT_EQ(clone->_count, 0);
}

// The place fields change only after every frame has loaded. If one load fails, the frames loaded
// so far are freed and the layer still names its source place, so the caller can try again.
TEST_F(Layer, ARedirectThatCannotLoadAFrameReleasesEverythingAndKeepsItsPlace) {
    FrameFixture(host).at(STAFF, 1).chord({{0}}).at(STAFF, 2).chord({{1}});
    struct Case {
        const char* what;
        int16_t staff, measure, layer;
        int loads, frees;
    };
    // The counts follow from the load order: target 7, source 1, target 8, source 2. If target 8
    // fails, 3 loads were tried and the first 2 frames are freed. If source 2 fails, it is 4 loads
    // and 3 frees. If target 7 fails, nothing was loaded and nothing is freed.
    const Case cases[] = {
        {"target of the second measure", OTHER, 8, 2, 3, 2},
        {"source of the second measure", STAFF, 2, 0, 4, 3},
        {"target of the first measure", OTHER, 7, 2, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.clearCalls();
        host.frames().failLoad(c.staff, c.measure, c.layer);
        OCNoteEntryLayer layer(0, STAFF, 1, 2);
        EXPECT_FALSE(layer._LoadRedir(2, OTHER, 7));
        EXPECT_EQ(layer._staff, STAFF);
        EXPECT_EQ(layer._layer, 0);
        EXPECT_EQ(layer._startmeasure, 1);
        EXPECT_EQ(layer._endmeasure, 2);
        EXPECT_EQ(layer._count, 0);
        EXPECT_EQ(layer._framecount, 0);
        EXPECT_EQ(layer._frames, nullptr);
        EXPECT_EQ(host.frames().live(), 0);
        EXPECT_EQ(host.countCalls(Fn::OX_LoadTGF), c.loads);
        EXPECT_EQ(host.countCalls(Fn::OX_FreeTGF), c.frees);

        // Made after the counts above are checked, since cloning runs into the same refusal and
        // adds loads of its own. The result is a valid object without frames, so callers have to
        // look at _count or _framecount and not only for null.
        std::unique_ptr<OCNoteEntryLayer> clone(layer.CreateCloneEntries(2, OTHER, 7));
        ASSERT_NE(clone, nullptr) << "an empty clone is still answered";
        EXPECT_EQ(clone->_framecount, 0);
        EXPECT_EQ(clone->_count, 0);
        EXPECT_EQ(host.countCalls(Fn::OX_SaveTGF), 0);
        EXPECT_EQ(host.frames().find(OTHER, 7, 2), nullptr);
        host.frames().failLoad(c.staff, c.measure, c.layer, false);
    }
    OCNoteEntryLayer reversed(0, STAFF, 2, 1);
    EXPECT_FALSE(reversed._LoadRedir(2, OTHER, 7));
    EXPECT_EQ(reversed._staff, STAFF);
    EXPECT_EQ(reversed._framecount, 0);
}

// Tuplets are copied entry by entry, by position, so both layers need the same number of entries.
// Ten against eleven is refused in both directions, before any record is touched or any flag is
// set.
TEST_F(Layer, CloneTupletsNeedsEqualLengths) {
    FrameFixture music(host);
    music.at(STAFF, 1);
    for (int i = 0; i < 10; i++) music.chord({{0}}, 256);
    music.tuplet();
    music.at(OTHER, 1);
    for (int i = 0; i < 11; i++) music.chord({{0}}, 256);
    OCNoteEntryLayer ten(0, STAFF, 1, 1), eleven(0, OTHER, 1, 1);
    ASSERT_TRUE(ten.Load());
    ASSERT_TRUE(eleven.Load());
    host.clearRecordCalls();
    EXPECT_FALSE(eleven.CloneTuplets(&ten));
    EXPECT_FALSE(ten.CloneTuplets(&eleven));
    EXPECT_TRUE(host.recordCalls().empty());
    for (int i = 0; i < 10; i++) EXPECT_EQ(at(eleven, i)->GetFlags() & ENTRYFLAG_TUPLET, 0u);
}

// Definitions are stored under the number of the target entry at the same position, with a counter
// that starts at 0 for each entry. The layer ends up with the tuplet flag where a definition was
// stored.
TEST_F(Layer, CloneTupletsStoresEachDefinitionUnderTheTargetEntrysNumber) {
    // Three different byte patterns, so that a definition stored under the wrong entry or in the
    // wrong order cannot pass for another.
    EDTTuplet2005 first{}, second{}, single{};
    for (int b = 0; b < 30; b++) {
        first.bytes[b] = static_cast<uint8_t>(b + 1);
        second.bytes[b] = static_cast<uint8_t>(0x80 + b);
        single.bytes[b] = 0x5A;
    }
    FrameFixture music(host);
    music.at(STAFF, 1).chord({{0}}).chord({{1}}).chord({{2}});
    music.last().flags |= ENTRYFLAG_TUPLET;  // flagged, but without a definition
    // Entries 3 and 4 of the layer are entries 0 and 1 of measure 2's frame.
    music.at(STAFF, 2).chord({{4}}).tuplet(single).chord({{5}}).tuplet(first).tuplet(second);

    OCNoteEntryLayer source(0, STAFF, 1, 2);
    ASSERT_TRUE(source.Load());
    std::unique_ptr<OCNoteEntryLayer> clone(source.CreateCloneEntries(0, OTHER, 1));
    ASSERT_TRUE(clone->Save());
    ASSERT_EQ(clone->_count, 5);
    EXPECT_EQ(clone->_frames[1]->tupletCount, 0) << "a clone carries no tuplets of its own";
    at(*clone, 1)->_SetEntryFlag(ENTRYFLAG_TUPLET, true);  // its source entry has no tuplet: left alone
    at(*clone, 2)->_SetEntryFlag(ENTRYFLAG_TUPLET, true);  // its source entry's flag finds nothing: cleared
    host.clearRecordCalls();

    EXPECT_TRUE(clone->CloneTuplets(&source));
    EXPECT_EQ(savesTo(TUPLET_TAG), 3);
    ASSERT_EQ(host.recordCalls().size(), 3u);
    const int32_t target3 = number(at(*clone, 3)), target4 = number(at(*clone, 4));
    struct Want {
        int32_t entry;
        int16_t inci;
        const EDTTuplet2005* payload;
    };
    // Entry 3 has one definition and entry 4 has two, which makes three saves. The counter runs 0,
    // then 0 and 1, because it starts over with the new entry.
    const Want wants[] = {{target3, 0, &single}, {target4, 0, &first}, {target4, 1, &second}};
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        const auto& call = host.recordCalls()[k];
        const orvhost::RecordKey key = orvhost::RecordKey::entryDetail(wants[k].entry, wants[k].inci);
        EXPECT_EQ(call.tag, TUPLET_TAG);
        EXPECT_EQ(call.size, 30);
        EXPECT_TRUE(call.key == key);
        const std::vector<uint8_t>* stored = host.records().get(TUPLET_TAG, key);
        ASSERT_NE(stored, nullptr);
        ASSERT_EQ(stored->size(), 30u);
        EXPECT_EQ(std::memcmp(stored->data(), wants[k].payload->bytes, 30), 0);
    }
    EXPECT_NE(target4, number(at(source, 4))) << "keyed by the target's number, not the source's";
    // Expected flags by position. Entry 1 was flagged by hand and has an unflagged source, so it
    // ends up without the flag here only if
    const uint32_t flagged[] = {0, ENTRYFLAG_TUPLET, 0, ENTRYFLAG_TUPLET, ENTRYFLAG_TUPLET};
    for (int i = 0; i < 5; i++) EXPECT_EQ(at(*clone, i)->GetFlags() & ENTRYFLAG_TUPLET, flagged[i]) << i;
}

// A host that refuses the stores still sees each definition offered; the
// copy answers false and flags no entry for definitions it does not hold.
TEST_F(Layer, CloneTupletsWithARefusedStoreStillOffersEveryDefinition) {
    // Both definitions belong to the first chord.
    FrameFixture music(host);
    music.at(STAFF, 1).chord({{0}}).tuplet().tuplet().chord({{1}});
    OCNoteEntryLayer source(0, STAFF, 1, 1);
    ASSERT_TRUE(source.Load());
    std::unique_ptr<OCNoteEntryLayer> clone(source.CreateCloneEntries(0, OTHER, 1));
    ASSERT_TRUE(clone->Save());
    ASSERT_EQ(clone->_count, 2);
    // An answer of 0 means the host refused the store.
    host.setAnswer(Fn::OX_SaveEData, 0);
    host.clearCalls();

    EXPECT_FALSE(clone->CloneTuplets(&source));
    const auto saves = host.callsTo(Fn::OX_SaveEData);
    ASSERT_EQ(saves.size(), 2u) << "the second definition is offered after the first was refused";
    for (const auto& call : saves) EXPECT_EQ(call.args[0], TUPLET_TAG);
    EXPECT_EQ(host.records().get(TUPLET_TAG, orvhost::RecordKey::entryDetail(number(at(*clone, 0)), 0)), nullptr)
        << "nothing is stored";
    EXPECT_EQ(at(*clone, 0)->GetFlags() & ENTRYFLAG_TUPLET, 0u) << "no flag without a stored definition";
    EXPECT_EQ(at(*clone, 1)->GetFlags() & ENTRYFLAG_TUPLET, 0u);

    // One of two stores taken: the entry is flagged, the copy still reports
    // the refusal.
    int offered = 0;
    host.clearAnswer(Fn::OX_SaveEData);
    // Accepts the first store and refuses the second: offered is 0 on the first call, which
    // answers 1, and 1 on the next, which answers 0. One stored definition is enough for the flag,
    // while the overall answer remains false.
    host.setBehaviour(Fn::OX_SaveEData, [&offered](orvhost::Host&, const uint32_t*) -> uint32_t {
        return offered++ == 0 ? 1u : 0u;
    });
    EXPECT_FALSE(clone->CloneTuplets(&source));
    EXPECT_EQ(at(*clone, 0)->GetFlags() & ENTRYFLAG_TUPLET, ENTRYFLAG_TUPLET);
    EXPECT_EQ(offered, 2);
}

// Durations are asked for by measure number, and a measure outside the loaded range answers 0
// without a call to the host. Six questions are put to the loaded layer, but just measures 2 and 3
// reach the host.
TEST_F(Layer, FrameDurationAsksTheHostOnlyForAFrameItHolds) {
    host.frames().setMeasureDuration(2, 3072);
    OCNoteEntryLayer layer(0, STAFF, 2, 3);
    EXPECT_EQ(layer.CalcFrameDuration(2), 0) << "never loaded";
    EXPECT_EQ(host.countCalls(Fn::OX_GetTGFDuration), 0);
    ASSERT_TRUE(layer.Load());
    // 40000 does not fit a 16-bit measure number and would wrap to -25536 if narrowed. It has to
    // be treated as outside the range like -1 and 4.
    const struct {
        int measure, duration;
    } cases[] = {{1, 0}, {2, 3072}, {3, 4096}, {4, 0}, {-1, 0}, {40000, 0}};
    for (const auto& c : cases) EXPECT_EQ(layer.CalcFrameDuration(c.measure), c.duration) << c.measure;
    EXPECT_EQ(host.countCalls(Fn::OX_GetTGFDuration), 2);

    // The host's 32-bit answer comes back whole, also past 16 bits.
    for (int32_t duration : {0x10000, 70000, 0x7FFFFFFF, -70000}) {
        // Cut to 16 bits, 0x10000 would become 0 and 70000 would become 4464. The new value is
        // seen without another Load, so the layer does not keep an earlier answer.
        host.frames().setMeasureDuration(3, duration);
        EXPECT_EQ(layer.CalcFrameDuration(3), duration);
    }
}

#ifndef _WIN32
// The dump goes from the inside out: first the collection with its nested entries and notes, then
// the layer's own place, then one block per frame. Measure 2 has no entries but still gets its
// block, because the last part walks the frames and not the entries.
TEST_F(Layer, TheDumpShowsTheEntriesThenThePlaceAndEveryFrame) {
    FrameFixture(host).at(STAFF, 1).chord({{4}});
    OCNoteEntryLayer layer(0, STAFF, 1, 2);
    ASSERT_TRUE(layer.Load());
    const int32_t entryNumber = number(at(layer, 0));
    // The host chooses the frame numbers and the entry number, so they are read from the loaded
    // layer and inserted into the expected text.
    const int frame1 = layer._frames[0]->frame, frame2 = layer._frames[1]->frame;
    __OCBase::DebugOut("");
    standin::clearCaptures();
    layer.DebugDump();
    // The whole text is compared, so a change in spacing, order or wording of the dump shows up
    // here. In the frame blocks .inst is the slot, 1, while .staffSlot prints 3, the staff number.
    const std::string expected = std::string() +
                                 "======== DebugDump === Class Name: OCNoteEntryLayer ========\n"
                                 "Array size:  10\n"
                                 "Number of items:  1\n"
                                 "===> Object item:  0\n"
                                 "======== DebugDump === Class Name: OCNoteEntry ========\n"
                                 "Array size:  10\n"
                                 "Number of items:  1\n"
                                 "===> Object item:  0\n"
                                 "======== DebugDump === Class Name: OCNote ========\n"
                                 "Note ID:  1\n"
                                 "Alteration:  4\n"
                                 "Raise/Lower:  0\n"
                                 "Entry Number:  " + std::to_string(entryNumber) + "\n"
                                 "Duration position:  0\n"
                                 "Duration:  1024\n"
                                 "Is note:  TRUE\n"
                                 "Beam/Beat:  FALSE\n"
                                 "Stem goes up:  FALSE\n"
                                 "Articulation Flag:  FALSE\n"
                                 "======== DebugDump === Class Name: OCNoteEntryLayer ========\n"
                                 "Layer:  0\n"
                                 "Staff:  3\n"
                                 "Start measure:  1\n"
                                 "End measure:  2\n"
                                 "TGF Frame counter:  2\n"
                                 "=> TGF No 0\n"
                                 "===> .frame  " + std::to_string(frame1) + "\n"
                                 "===> .inst  1\n"
                                 "===> .staffSlot  3\n"
                                 "===> .meas  1\n"
                                 "=> TGF No 1\n"
                                 "===> .frame  " + std::to_string(frame2) + "\n"
                                 "===> .inst  1\n"
                                 "===> .staffSlot  3\n"
                                 "===> .meas  2\n";
    EXPECT_EQ(standin::consoleText(), expected);
    EXPECT_EQ(std::string(layer.ClassName()), "OCNoteEntryLayer");
}
#endif
