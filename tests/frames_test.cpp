// Frames through the library's frame calls against the host stand-in: what
// a load hands out, what a save stores, how insert and delete move the
// entry array, the accounting of freed frames, and the clean-up of entries
// that every call handing a frame to the host runs first.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "binding/frames.h"
#include "binding/orvanepdk.h"
#include "host/builder.h"
#include "tests/support/hostscenario.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

using orvhost::FrameFixture;
using orvhost::Fn;
using orvhost::HostBuilder;

// Fields of the packed host records are read as values (unary + or a
// copy): gtest's macros take references, and a reference to a packed field
// may be misaligned.
namespace {

// The frame calls in these tests pass this as their last argument. Some tests then look for it at
// the end of the recorded argument list, so they also prove that the library hands the word on to
// the host.
constexpr uint32_t V = PDK_VERSION_PARAMETER;

#if defined(__SANITIZE_ADDRESS__)
// A test below requires this to be the opposite of keepsFreedFrames(), so the test build and the
// host must agree on what happens to freed memory. If they differed, freedBlock would look for the
// wrong sign of a dead block.
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

// Whether the host has let go of these bytes: kept, every byte reads the
// poison 0xDD; back on the heap (the sanitizer build), AddressSanitizer
// reports any access to every one of them. (Reading the poison here is the
// test's own look at the quarantine, which only the kept build has.)
bool freedBlock(const void* block, size_t size) {
    // Access through unsigned char is allowed for an object of whatever type, so the same loop
    // serves headers, entry arrays and tuplet arrays.
    const unsigned char* bytes = static_cast<const unsigned char*>(block);
    for (size_t i = 0; i < size; i++) {
#if defined(__SANITIZE_ADDRESS__)
        // This asks the sanitizer's shadow memory about the address and does not read the byte
        // itself, so looking at freed memory here raises no report.
        if (!__asan_address_is_poisoned(bytes + i)) return false;
#else
        if (bytes[i] != 0xDD) return false;
#endif
    }
    return true;
}

// The offset is computed in bytes and the record is copied out, so no reference into the packed
// array is formed. The array pointer is read from the frame on each call, which keeps this right
// after an insert or delete has moved the array. The index is not checked: it must lie inside the
// array.
EXENTRY entryAt(const EXTGF2005a* frame, int index) {
    EXENTRY entry;
    std::memcpy(&entry, reinterpret_cast<const unsigned char*>(frame->entries) + index * sizeof(EXENTRY), sizeof entry);
    return entry;
}

// Counterpart of entryAt: a change made to the copy reaches the frame only through this call. It
// changes the loaded frame alone; the host's stored music follows when the frame is saved.
void putEntry(EXTGF2005a* frame, int index, const EXENTRY& entry) {
    std::memcpy(reinterpret_cast<unsigned char*>(frame->entries) + index * sizeof(EXENTRY), &entry, sizeof entry);
}

// Both limits are needed: a damaged noteCount, such as the 40 used further down, would otherwise
// read past the slots of the entry. The cast makes a temporary, because push_back takes a
// reference and must not bind to the packed field.
std::vector<int16_t> noteIDs(const EXENTRY& entry) {
    std::vector<int16_t> ids;
    for (int i = 0; i < entry.noteCount && i < EXENTRY_MAX_NOTES; i++) ids.push_back(static_cast<int16_t>(entry.notes[i].noteID));
    return ids;
}

// Compares every byte, the unused fields included, so a stray write shows even where no named
// field would reveal it.
bool sameBytes(const EXENTRY& a, const EXENTRY& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A chord with these note IDs in slot order and nothing else set.
EXENTRY chordWithIDs(std::initializer_list<int16_t> ids) {
    // Value-initialization zeroes the whole record, so slots past the given IDs start out empty,
    // which the clean-up tests count on.
    EXENTRY entry{};
    entry.flags = ENTRYFLAG_NOTE;
    for (int16_t id : ids) {
        // The count doubles as the index of the next free slot, so the slot is written before the
        // count goes up. Nothing stops a list longer than EXENTRY_MAX_NOTES; callers must keep
        // within it.
        entry.notes[entry.noteCount].noteID = id;
        entry.noteCount = static_cast<int16_t>(entry.noteCount + 1);
    }
    return entry;
}

// Staves 7, 3 and 12 in slots 1, 2 and 3, four measures.
class Frames : public HostTest {
protected:
    // The staff numbers differ from their slots on purpose. The fixture and the frame store are
    // addressed by staff number, a load by slot, so a mix-up lands on another staff or on none:
    // slot 2 is staff 3, while staff 2 does not exist.
    void SetUp() override { HostBuilder(host).document(1).staves({7, 3, 12}).measures(4); }

    // Takes the slot, not the staff number. The caller owns the frame and has to give it back with
    // OX_FreeTGF, or live() and LoadedTGFCounter stay raised.
    EXTGF2005a* load(int16_t slot, int16_t measure, int16_t layer = 0) {
        return OX_LoadTGF(0, slot, measure, layer, 1, V);
    }

    // As a member initializer this runs when the test object is constructed, before SetUp has
    // built the document. Music is therefore placed in the test bodies, where the staves and
    // measures exist.
    FrameFixture music{host};
};

}  // namespace

// --- loading -------------------------------------------------------------

TEST_F(Frames, LoadHandsOutAFreshCopyWhoseHeaderNamesItsPlace) {
    // The marked bytes make the payload differ from a zeroed one, so the comparison of the tuplet
    // record below would notice a payload that was dropped on the way.
    EDTTuplet2005 payload{};
    payload.bytes[0] = 3;
    payload.bytes[29] = 2;
    music.at(3, 2, 1).chord({{0}, {2}, {4, 1}}).tuplet(payload).rest(512);
    const orvhost::StoredFrame& stored = *host.frames().find(3, 2, 1);
    // The counter belongs to the process and other tests may leave it raised, since failed loads
    // count as well. Tests therefore compare with the value at their start and not with zero.
    const int32_t counter = LoadedTGFCounter;

    EXTGF2005a* frame = load(2, 2, 1);  // slot 2 holds staff 3
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(LoadedTGFCounter, counter + 1);
    EXPECT_EQ(+frame->selector, 0);
    EXPECT_EQ(+frame->staffSlot, 3) << "the staff number";
    EXPECT_EQ(+frame->inst, 2) << "the slot, to be passed back on reload";
    EXPECT_EQ(+frame->meas, 2);
    EXPECT_EQ(+frame->layer, 1);
    ASSERT_EQ(+frame->entryCount, 2);
    ASSERT_EQ(+frame->tupletCount, 1);
    EXPECT_EQ(std::memcmp(frame->entries, stored.entries.data(), 2 * sizeof(EXENTRY)), 0);
    EXPECT_EQ(std::memcmp(frame->tuplets, stored.tuplets.data(), sizeof(EXFRAMETUPLET)), 0);
    EXPECT_EQ(host.callsTo(Fn::OX_LoadTGF).back().args, (std::vector<uint32_t>{0, 2, 2, 1, 1, V}));

    // A copy: writing into it leaves the stored music alone, and a second
    // load is another frame with blocks of its own.
    EXENTRY first = entryAt(frame, 0);
    first.notes[0].displacement = 9;
    putEntry(frame, 0, first);
    EXPECT_EQ(+stored.entries[0].notes[0].displacement, 0);
    // The first frame is still loaded here, so two frames of one place exist side by side. The
    // unequal pointers that follow show that they share no block, and the displacement of 0 shows
    // that the edit to the first one did not leak.
    EXTGF2005a* again = load(2, 2, 1);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, frame);
    EXPECT_NE(+again->entries, +frame->entries);
    EXPECT_NE(+again->tuplets, +frame->tuplets);
    EXPECT_NE(+again->frame, +frame->frame);
    EXPECT_EQ(+entryAt(again, 0).notes[0].displacement, 0);
    EXPECT_EQ(host.frames().live(), 2);

    OX_FreeTGF(frame, V);
    OX_FreeTGF(again, V);
    EXPECT_EQ(LoadedTGFCounter, counter);
    EXPECT_EQ(host.frames().live(), 0);
}

// A valid place with nothing stored is no failure: the frame comes back with both counts 0 and
// still has an entry array pointer. Callers must tell an empty measure by entryCount, not by a
// null pointer.
TEST_F(Frames, LoadOfAPlaceWithoutStoredMusicGivesAnEmptyFrame) {
    EXTGF2005a* frame = load(3, 4, 2);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(+frame->staffSlot, 12);
    EXPECT_EQ(+frame->entryCount, 0);
    EXPECT_EQ(+frame->tupletCount, 0);
    EXPECT_NE(+frame->entries, nullptr);
    OX_FreeTGF(frame, V);
}

TEST_F(Frames, LoadOfAPlaceTheHostCannotSupplyAnswersNullAndStillCounts) {
    music.at(7, 1).chord({{0}});
    // Failures are marked by staff number, while the load below asks by slot: staff 7 is slot 1,
    // so this hits the last case, slot 1 in measure 1. Music is stored there, so the null comes
    // from the mark and not from an empty place.
    host.frames().failLoad(7, 1, 0);
    struct Case {
        const char* what;
        int16_t slot, measure;
    } cases[] = {
        {"slot 0", 0, 1},          {"slot past the last staff", 4, 1}, {"measure 0", 1, 0},
        {"measure past the end", 1, 5}, {"a frame marked to fail", 1, 1},
    };
    for (const Case& c : cases) {
        const int32_t counter = LoadedTGFCounter;
        EXPECT_EQ(load(c.slot, c.measure), nullptr) << c.what;
        // The count goes up even though there is no frame to free, so a caller that skips the free
        // after a null leaves the counter one higher each time. The five cases here raise it by 5.
        EXPECT_EQ(LoadedTGFCounter, counter + 1) << c.what;
    }
    // loads() counts frames handed out and stays 0, while loadRequests() records each attempt,
    // refused or not, which gives 5.
    EXPECT_EQ(host.frames().loads(), 0);
    EXPECT_EQ(host.frames().live(), 0);
    EXPECT_EQ(host.frames().loadRequests().size(), 5u);
}

TEST_F(Frames, AStoreWithoutMeasuresLoadsNothing) {
    orvhost::Host bare;
    // load() names no host, so it reaches whichever host is in scope. For the rest of this test
    // that is the bare one, where no measures were set and even measure 1 does not exist.
    orvhost::HostScope scope(bare);
    HostBuilder(bare).document(1).staves({7});
    EXPECT_EQ(load(1, 1), nullptr);
}

// --- saving --------------------------------------------------------------

TEST_F(Frames, SaveThenReloadGivesTheSameEntriesInOrderNowNumbered) {
    music.at(12, 3).chord({{0}, {4}}).bareRest(512).chord({{-2}});
    // An entry number of 0 means not numbered yet. With the last entry and the first one reset,
    // only the middle entry has a number, so the save has to supply two and leave one alone.
    music.last().entryNumber = 0;
    host.frames().stored(12, 3, 0).entries[0].entryNumber = 0;  // the first entry too has no number yet
    music.at(7, 1).chord({{1}});
    // A number from another staff and measure joins the set below. One outside number plus three
    // from this frame must give four different ones, which fails if numbering were unique per
    // frame only.
    const int32_t elsewhere = host.frames().find(7, 1, 0)->entries[0].entryNumber;
    const int32_t kept = host.frames().find(12, 3, 0)->entries[1].entryNumber;

    EXTGF2005a* frame = load(3, 3);
    ASSERT_NE(frame, nullptr);
    EXENTRY changed = entryAt(frame, 2);
    changed.notes[0].displacement = 6;
    putEntry(frame, 2, changed);
    EXPECT_EQ(OX_SaveTGF(frame, V), 1);
    EXPECT_EQ(+entryAt(frame, 0).entryNumber, 0) << "numbers reach the library only by a reload";

    // The reload passes inst, the slot, and not staffSlot, which holds the staff number. Here
    // staffSlot is 12, and asking for slot 12 in a document of three staves would answer null.
    EXTGF2005a* reloaded = OX_LoadTGF(frame->selector, frame->inst, frame->meas, frame->layer, 0, V);
    ASSERT_NE(reloaded, nullptr);
    ASSERT_EQ(+reloaded->entryCount, 3);
    std::set<int32_t> numbers{elsewhere};
    for (int i = 0; i < 3; i++) {
        EXENTRY entry = entryAt(reloaded, i);
        EXENTRY before = entryAt(frame, i);
        EXPECT_EQ(+entry.durationPosition, +before.durationPosition) << "entry " << i;
        EXPECT_EQ(+entry.noteCount, +before.noteCount) << "entry " << i;
        EXPECT_GE(+entry.entryNumber, 1001) << "entry " << i;
        numbers.insert(+entry.entryNumber);
    }
    EXPECT_EQ(numbers.size(), 4u) << "numbers are unique in the document";
    EXPECT_EQ(+entryAt(reloaded, 1).entryNumber, kept);
    EXPECT_EQ(+entryAt(reloaded, 2).notes[0].displacement, 6);

    OX_FreeTGF(frame, V);
    OX_FreeTGF(reloaded, V);
}

// The benchmarks keep a document's frames in a flat array: the same fixture,
// loads, saves (numbering included) and reloads must give the same bytes as
// the ordered map, for places inside the array and outside it (layer 3).
TEST(FrameStore, TheFlatArrayOfTheBenchmarksKeepsWhatTheMapKeeps) {
    // Builds the same document on a host of its own and returns the bytes that come back after an
    // edit, a save and a reload. The two runs differ in nothing but the reserveFlat call, so a
    // difference in the result comes from the store.
    auto run = [](bool flat) {
        orvhost::Host host;
        orvhost::HostScope scope(host);
        HostBuilder(host).document(1).staves({7, 3, 12}).measures(4).layers(4);
        if (flat) host.frames().reserveFlat(12, 4, 2);
        FrameFixture music(host);
        music.at(12, 3).chord({{0}, {4}}).bareRest(512).chord({{-2}});
        music.last().entryNumber = 0;
        music.at(7, 1, 1).chord({{1}, {3}}).tuplet();
        music.at(3, 4, 3).chord({{2}});
        music.last().entryNumber = 0;
        std::vector<uint8_t> bytes;
        // Each row is slot, measure and layer. {3, 3, 0} is staff 12 with three entries, {1, 1, 1}
        // is staff 7 with a tuplet, {2, 4, 3} is staff 3 in a layer outside the array, and {2, 2,
        // 0} has nothing stored.
        const int16_t places[][3] = {{3, 3, 0}, {1, 1, 1}, {2, 4, 3}, {2, 2, 0}};
        for (const auto& p : places) {
            EXTGF2005a* frame = OX_LoadTGF(0, p[0], p[1], p[2], 1, V);
            EXPECT_NE(frame, nullptr);
            // A fatal ASSERT returns without a value and cannot be used in a lambda that returns a
            // vector, hence the EXPECT followed by a manual skip.
            if (frame == nullptr) continue;
            // The last place loads as an empty frame, which has no entry 0 to change.
            if (frame->entryCount > 0) {
                EXENTRY e = entryAt(frame, 0);
                e.notes[0].displacement = static_cast<int16_t>(e.notes[0].displacement + 5);
                putEntry(frame, 0, e);
            }
            EXPECT_EQ(OX_SaveTGF(frame, V), 1);
            EXTGF2005a* again = OX_LoadTGF(frame->selector, frame->inst, frame->meas, frame->layer, 0, V);
            const auto* first = reinterpret_cast<const uint8_t*>(again->entries);
            // Whole records are collected, entry numbers included, so both stores must also number
            // the unnumbered entries in the same way.
            bytes.insert(bytes.end(), first, first + again->entryCount * sizeof(EXENTRY));
            const auto* tuplets = reinterpret_cast<const uint8_t*>(again->tuplets);
            bytes.insert(bytes.end(), tuplets, tuplets + again->tupletCount * sizeof(EXFRAMETUPLET));
            OX_FreeTGF(frame, V);
            OX_FreeTGF(again, V);
        }
        EXPECT_EQ(host.frames().live(), 0);
        EXPECT_NE(host.frames().find(12, 3, 0), nullptr);
        EXPECT_EQ(host.frames().find(12, 2, 0), nullptr) << "a place nothing was stored at";
        return bytes;
    };
    const std::vector<uint8_t> map = run(false);
    // Guards against two empty results passing as equal. The places hold 3, 1 and 1 entries, so
    // five entry records and a tuplet are expected, well above the limit of three records.
    EXPECT_GT(map.size(), 3 * sizeof(EXENTRY));
    EXPECT_EQ(run(true), map);
}

TEST_F(Frames, SaveStoresTheTupletsOfTheFrame) {
    music.at(7, 2).chord({{0}}).tuplet().tuplet().chord({{1}});
    EXTGF2005a* frame = load(1, 2);
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(+frame->tupletCount, 2);
    EXPECT_EQ(+frame->tuplets[1].tupletNumber, 1);
    // The second tuplet is edited rather than the first, so a save that wrote back one tuplet
    // alone would be noticed. It goes through a local copy because the record is packed.
    EXFRAMETUPLET changed;
    std::memcpy(&changed, &frame->tuplets[1], sizeof changed);
    changed.payload.bytes[4] = 0x77;
    std::memcpy(&frame->tuplets[1], &changed, sizeof changed);
    ASSERT_EQ(OX_SaveTGF(frame, V), 1);
    EXPECT_EQ(host.frames().find(7, 2, 0)->tuplets[1].payload.bytes[4], 0x77);
    OX_FreeTGF(frame, V);
}

TEST_F(Frames, SaveCleansTheFrameBeforeTheHostSeesIt) {
    music.at(3, 1).chord({{0}, {1}, {2}}).bareRest();
    EXTGF2005a* frame = load(2, 1);
    ASSERT_NE(frame, nullptr);
    // The highest ID is 3. Slot 0 holds a 3 that comes again later and gets 4, slot 1 keeps its 3,
    // and slot 2 holds 0, meaning no ID, and gets 5. That is the {4, 3, 5} expected in the store.
    putEntry(frame, 0, chordWithIDs({3, 3, 0}));

    ASSERT_EQ(OX_SaveTGF(frame, V), 1);
    const orvhost::StoredFrame& stored = *host.frames().find(3, 1, 0);
    EXPECT_EQ(noteIDs(stored.entries[0]), (std::vector<int16_t>{4, 3, 5}));
    // The flags started at zero, so what remains is the copy of the new ID: 5, shifted up by 16
    // bits.
    EXPECT_EQ(+stored.entries[0].notes[2].noteFlags, 5u << 16);
    EXPECT_EQ(+stored.entries[1].noteCount, 1) << "the rest went to the host with a note record";
    EXPECT_NE((stored.entries[1].flags & ENTRYFLAG_RESTNOTERECORD), 0u);

    // A refused save stores nothing; the frame in hand is cleaned all the same.
    host.frames().failSave(3, 1, 0);
    // These IDs would become {6, 7, 5}. The frame shows them after the refused save while the
    // store still has {4, 3, 5}, so the clean ran before the host answered and is not undone when
    // the host says no.
    putEntry(frame, 0, chordWithIDs({5, 5, 5}));
    EXPECT_EQ(OX_SaveTGF(frame, V), 0);
    EXPECT_EQ(noteIDs(entryAt(frame, 0)), (std::vector<int16_t>{6, 7, 5}));
    EXPECT_EQ(noteIDs(host.frames().find(3, 1, 0)->entries[0]), (std::vector<int16_t>{4, 3, 5}));
    OX_FreeTGF(frame, V);
}

TEST_F(Frames, EveryCallThatHandsAFrameToTheHostCleansItFirst) {
    struct Case {
        const char* name;
        std::function<int32_t(EXTGF2005a*)> call;
    } cases[] = {
        {"OX_SaveTGF", [](EXTGF2005a* f) { return OX_SaveTGF(f, V); }},
        {"OX_InsertEXENTRY", [](EXTGF2005a* f) { return OX_InsertEXENTRY(f, 1, 1, V); }},
        {"OX_DeleteEXENTRY", [](EXTGF2005a* f) { return OX_DeleteEXENTRY(f, 1, 1, V); }},
        {"OX_ReduceEntries", [](EXTGF2005a* f) { return OX_ReduceEntries(f, V); }},
    };
    music.at(7, 1).chord({{0}}).chord({{1}});
    for (const Case& c : cases) {
        EXTGF2005a* frame = load(1, 1);
        ASSERT_NE(frame, nullptr);
        // Each case loads its own frame and overwrites entry 0 again, so it does not matter that
        // the first case has saved cleaned entries into the store.
        putEntry(frame, 0, chordWithIDs({5, 5, 5}));
        EXPECT_NE(c.call(frame), 0) << c.name;
        // Entry 0 keeps its place in all four cases; insert and delete copy
        // it into the new array, so it reads cleaned only if the clean came
        // before the host.
        EXPECT_EQ(noteIDs(entryAt(frame, 0)), (std::vector<int16_t>{6, 7, 5})) << c.name;
        OX_FreeTGF(frame, V);
    }
}

TEST_F(Frames, ANullOrForeignFrameIsPassedOnAndTouchesNothing) {
    // The repeated 2 makes the clean visible: slot 0 becomes 3 and slot 1 keeps 2. The first of
    // the five calls does that, and the later ones find unique IDs and leave them.
    EXENTRY foreignEntries[1] = {chordWithIDs({2, 2})};
    EXTGF2005a foreign{};
    foreign.entries = foreignEntries;
    foreign.entryCount = 1;
    EXTGF2005a* cases[] = {nullptr, &foreign};
    for (EXTGF2005a* frame : cases) {
        const int calls = static_cast<int>(host.calls().size());
        EXPECT_EQ(OX_SaveTGF(frame, V), 0);
        EXPECT_EQ(OX_InsertEXENTRY(frame, 0, 1, V), 0);
        EXPECT_EQ(OX_DeleteEXENTRY(frame, 0, 1, V), 0);
        EXPECT_EQ(OX_GetTGFDuration(frame, V), 0);
        // OX_ReduceEntries answers 1 even for a frame the host does not know, unlike the four
        // calls before it, so its answer cannot be used to tell whether a frame was accepted.
        EXPECT_EQ(OX_ReduceEntries(frame, V), 1);
        ASSERT_EQ(static_cast<int>(host.calls().size()), calls + 5) << "every call reaches the host";
        for (size_t i = calls; i < host.calls().size(); i++) {
            // The host records arguments as 32-bit words, so the pointer is cut down to the same
            // width before it is compared.
            EXPECT_EQ(host.calls()[i].args.front(), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(frame)));
            EXPECT_EQ(host.calls()[i].args.back(), V);
        }
    }
    // Five calls for each of the two pointers.
    EXPECT_EQ(host.frames().unknownUses(), 10);
    EXPECT_EQ(+foreign.entryCount, 1) << "the host changes nothing it did not hand out";
    EXPECT_EQ(noteIDs(foreignEntries[0]), (std::vector<int16_t>{3, 2})) << "the library cleaned it on the way";
    CleanTGF(nullptr);
}

// --- insert and delete ---------------------------------------------------

TEST_F(Frames, InsertAndDeleteChangeTheCountAndAlwaysMoveTheArray) {
    music.at(7, 1).chord({{0}}).rest().chord({{1}, {3}});
    EXTGF2005a* frame = load(1, 1);
    ASSERT_NE(frame, nullptr);
    std::vector<EXENTRY> before;
    for (int i = 0; i < 3; i++) before.push_back(entryAt(frame, i));

    EXENTRY* old = frame->entries;
    // Inserting two entries at index 1 moves the old entries 1 and 2 to 3 and 4, while entry 0
    // stays. An EXENTRY pointer taken before the call points into the dead array afterwards, so
    // code has to fetch frame->entries again.
    ASSERT_EQ(OX_InsertEXENTRY(frame, 1, 2, V), 1);
    ASSERT_EQ(+frame->entryCount, 5);
    EXPECT_NE(+frame->entries, old);
    EXPECT_TRUE(sameBytes(entryAt(frame, 0), before[0]));
    EXPECT_TRUE(sameBytes(entryAt(frame, 3), before[1]));
    EXPECT_TRUE(sameBytes(entryAt(frame, 4), before[2]));
    std::set<int32_t> numbers;
    for (const EXENTRY& e : before) numbers.insert(+e.entryNumber);
    for (int i : {1, 2}) {
        EXENTRY fresh = entryAt(frame, i);
        EXPECT_GE(+fresh.entryNumber, 1001);
        numbers.insert(+fresh.entryNumber);
        // The number is noted and then cleared, so that the rest of the record can be compared
        // with an all-zero entry.
        fresh.entryNumber = 0;
        EXPECT_TRUE(sameBytes(fresh, EXENTRY{})) << "an inserted entry is zero but for its number";
    }
    EXPECT_EQ(numbers.size(), 5u);

    // Emptying and refilling, as a copy of entries does.
    old = frame->entries;
    ASSERT_EQ(OX_DeleteEXENTRY(frame, 0, frame->entryCount, V), 1);
    EXPECT_EQ(+frame->entryCount, 0);
    EXPECT_NE(+frame->entries, old);
    ASSERT_EQ(OX_InsertEXENTRY(frame, 0, 2, V), 1);
    EXPECT_EQ(+frame->entryCount, 2);
    EXPECT_NE(+entryAt(frame, 0).entryNumber, +entryAt(frame, 1).entryNumber);

    old = frame->entries;
    ASSERT_EQ(OX_DeleteEXENTRY(frame, 1, 1, V), 1);
    EXPECT_EQ(+frame->entryCount, 1);
    EXPECT_NE(+frame->entries, old) << "the array moves also when it shrinks by one";
    // No write has gone into an array that was replaced along the way.
    EXPECT_FALSE(host.frames().poisonDamaged());
    OX_FreeTGF(frame, V);
}

TEST_F(Frames, InsertAndDeleteOutsideTheFrameAnswerZeroAndChangeNothing) {
    music.at(7, 1).chord({{0}}).chord({{1}});
    EXTGF2005a* frame = load(1, 1);
    ASSERT_NE(frame, nullptr);
    // The pointer is kept because a successful insert or delete would move the array. An unchanged
    // pointer therefore shows that a refused call did not even reallocate. Insert accepts
    // positions 0 to entryCount, so 3 is too far for two entries, and deleting 2 from position 1
    // would end at 3.
    EXENTRY* entries = frame->entries;
    struct Case {
        const char* what;
        bool insert;
        int16_t position, count;
    } cases[] = {
        {"insert before the start", true, -1, 1}, {"insert past the end", true, 3, 1},
        {"insert a negative count", true, 0, -1}, {"delete past the end", false, 1, 2},
        {"delete a negative count", false, 0, -1}, {"delete before the start", false, -1, 1},
    };
    for (const Case& c : cases) {
        int16_t answer = c.insert ? OX_InsertEXENTRY(frame, c.position, c.count, V)
                                  : OX_DeleteEXENTRY(frame, c.position, c.count, V);
        EXPECT_EQ(answer, 0) << c.what;
        EXPECT_EQ(+frame->entryCount, 2) << c.what;
        EXPECT_EQ(+frame->entries, entries) << c.what;
    }
    OX_FreeTGF(frame, V);
}

// --- releasing -----------------------------------------------------------

TEST_F(Frames, FreeAccountingCatchesDoubleFreesForeignFreesAndUsesAfterFree) {
    music.at(7, 1).chord({{0}});
    const int32_t counter = LoadedTGFCounter;
    EXTGF2005a* a = load(1, 1);
    EXTGF2005a* b = load(2, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(host.frames().live(), 2);

    OX_FreeTGF(a, V);
    EXPECT_EQ(host.frames().live(), 1);
    EXPECT_FALSE(host.frames().isLive(a));
    EXPECT_EQ(host.frames().doubleFrees(), 0);
    EXPECT_FALSE(host.frames().poisonDamaged());
    EXPECT_TRUE(freedBlock(a, sizeof(EXTGF2005a))) << "the freed header";

    // A second free is counted and leaves the quarantined block alone. Frees of a pointer the host
    // did not hand out, null included, go into a separate count.
    OX_FreeTGF(a, V);
    EXPECT_EQ(host.frames().doubleFrees(), 1);
    EXTGF2005a foreign{};
    OX_FreeTGF(&foreign, V);
    OX_FreeTGF(nullptr, V);
    EXPECT_EQ(host.frames().unknownFrees(), 2);
    EXPECT_EQ(LoadedTGFCounter, counter + 2 - 4) << "the counter follows the calls, not the host";

    // A freed frame passed back is refused and counted. The calls that
    // clean a frame on the way in read it first: only where freed frames
    // are kept can they be given one (its entryCount then reads 0xDDDD,
    // negative, and the clean does nothing); the poison shows that they
    // wrote nothing into it either.
    EXPECT_EQ(OX_GetTGFDuration(a, V), 0);
    int refused = 1;
    if (host.frames().keepsFreedFrames()) {
        EXPECT_EQ(OX_SaveTGF(a, V), 0);
        EXPECT_EQ(OX_InsertEXENTRY(a, 0, 1, V), 0);
        EXPECT_EQ(OX_DeleteEXENTRY(a, 0, 1, V), 0);
        refused += 3;
    }
    EXPECT_EQ(host.frames().usesAfterFree(), refused);
    EXPECT_FALSE(host.frames().poisonDamaged());

    // Frame b is still loaded, so this brings the live count back to 2 and not beyond, and the
    // maximum stays 2 although three frames were loaded in total.
    EXTGF2005a* c = load(1, 1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(host.frames().maxLive(), 2);
    OX_FreeTGF(b, V);
    OX_FreeTGF(c, V);
    EXPECT_EQ(host.frames().live(), 0);
    EXPECT_EQ(host.frames().maxLive(), 2);
    EXPECT_EQ(host.frames().loads(), 3);
    EXPECT_EQ(host.frames().doubleFrees(), 1) << "c may sit where a was: freeing it is no double free";
}

// Every block of a freed frame, and every entry array that an insert or a
// delete replaced, is dead: kept poisoned, so that a write into it shows, or
// (in the sanitizer build) back on the heap, so that AddressSanitizer
// reports a read of it too.
TEST_F(Frames, FreedBlocksAndReplacedArraysAreDeadToReadsAndWrites) {
    // Ties the host's own setting to the build of this file: kept and poisoned without the
    // sanitizer, returned to the heap with it.
    EXPECT_EQ(host.frames().keepsFreedFrames(), !kSanitizerBuild);
    struct Dead {
        unsigned char* bytes;
        size_t size;
    };
    struct Case {
        const char* what;
        std::function<Dead(EXTGF2005a*)> kill;
    } cases[] = {
        {"the header of a freed frame",
         [](EXTGF2005a* f) {
             OX_FreeTGF(f, V);
             return Dead{reinterpret_cast<unsigned char*>(f), sizeof(EXTGF2005a)};
         }},
        {"the entries of a freed frame",
         [](EXTGF2005a* f) {
             // The address has to be taken before the free, because the header that holds it is
             // dead afterwards.
             Dead dead{reinterpret_cast<unsigned char*>(f->entries), 2 * sizeof(EXENTRY)};
             OX_FreeTGF(f, V);
             return dead;
         }},
        {"the tuplets of a freed frame",
         [](EXTGF2005a* f) {
             Dead dead{reinterpret_cast<unsigned char*>(f->tuplets), sizeof(EXFRAMETUPLET)};
             OX_FreeTGF(f, V);
             return dead;
         }},
        {"an entry array that a delete replaced",
         [](EXTGF2005a* f) {
             // This is the array as loaded, two entries long. The delete replaces it, and the free
             // that follows gives back the frame with its new array, so the old one must already
             // have been retired by the delete.
             Dead dead{reinterpret_cast<unsigned char*>(f->entries), 2 * sizeof(EXENTRY)};
             OX_DeleteEXENTRY(f, 0, 1, V);
             OX_FreeTGF(f, V);
             return dead;
         }},
        {"an entry array that an insert replaced",
         [](EXTGF2005a* f) {
             Dead dead{reinterpret_cast<unsigned char*>(f->entries), 2 * sizeof(EXENTRY)};
             OX_InsertEXENTRY(f, 2, 1, V);
             OX_FreeTGF(f, V);
             return dead;
         }},
    };
    for (const Case& c : cases) {
        // Each case gets a host of its own, since the deliberate write below leaves that host's
        // poison damaged and would spoil the check for the next case.
        orvhost::Host fresh;
        orvhost::HostScope scope(fresh);
        HostBuilder(fresh).document(1).staves({7}).measures(1);
        FrameFixture(fresh).at(7, 1).chord({{0}}).tuplet().chord({{1}});
        EXTGF2005a* frame = load(1, 1);
        ASSERT_NE(frame, nullptr) << c.what;
        const Dead dead = c.kill(frame);
        EXPECT_EQ(fresh.frames().live(), 0) << c.what;
        EXPECT_TRUE(freedBlock(dead.bytes, dead.size)) << c.what;
        if (fresh.frames().keepsFreedFrames()) {
            EXPECT_FALSE(fresh.frames().poisonDamaged()) << c.what;
            // Writes to the last byte, so the test also shows that the poison check covers the
            // block up to its end. In the sanitizer build the same write would be reported as an
            // access to freed memory, hence the condition around it.
            dead.bytes[dead.size - 1] = 0;
            EXPECT_TRUE(fresh.frames().poisonDamaged()) << c.what << ": a write into it shows";
        }
    }
}

// --- duration and the whole-document region --------------------------------

TEST_F(Frames, GetTGFDurationAnswersTheDurationOfTheFramesMeasure) {
    host.frames().setMeasureDuration(2, 3072);
    // Measure 2 is loaded before measure 1 and has another duration, so an answer that followed
    // the order of loading instead of the frame's own measure would be wrong.
    EXTGF2005a* second = load(1, 2);
    EXTGF2005a* first = load(1, 1);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(OX_GetTGFDuration(second, V), 3072);
    EXPECT_EQ(OX_GetTGFDuration(first, V), 4096);
    EXPECT_EQ(host.callsTo(Fn::OX_GetTGFDuration).back().args.back(), V);
    // The answer is 32 bits wide: a duration past 16 bits comes through whole.
    for (int32_t duration : {0x10000, 70000, 0x7FFFFFFF}) {
        // The duration is changed while the frame stays loaded, and the next call reports the new
        // one, so the answer is not fixed at load time. Cut to 16 bits, 0x10000 would read as 0
        // and 70000 as 4464.
        host.frames().setMeasureDuration(2, duration);
        EXPECT_EQ(OX_GetTGFDuration(second, V), duration);
    }
    OX_FreeTGF(second, V);
    OX_FreeTGF(first, V);
}

// Calls that only read a frame hand it over as it is: unlike a save, no
// clean-up on the way, so entries that a clean would change stay as they are.
TEST_F(Frames, DurationAndMetricsCallsLeaveTheFrameAsItWas) {
    music.at(7, 1).chord({{0}}).tuplet().chord({{1}});
    EXTGF2005a* frame = load(1, 1);
    ASSERT_NE(frame, nullptr);
    // A clean would turn these IDs into {6, 7, 5} and would zero slot 7, which lies past the count
    // of 3. Together with the entry without notes, the frame gives an unwanted clean three things
    // to change.
    EXENTRY duplicates = chordWithIDs({5, 5, 5});
    duplicates.notes[7].displacement = 9;  // past the note count
    putEntry(frame, 0, duplicates);
    putEntry(frame, 1, EXENTRY{});  // without notes: a clean would give it a note record
    // The header copy includes the array pointers, so the comparison also fails if a call replaced
    // an array with an identical one.
    const EXTGF2005a header = *frame;
    std::vector<unsigned char> entries(2 * sizeof(EXENTRY)), tuplets(sizeof(EXFRAMETUPLET));
    std::memcpy(entries.data(), frame->entries, entries.size());
    std::memcpy(tuplets.data(), frame->tuplets, tuplets.size());

    unsigned char entryMetrics[512] = {}, measureMetrics[512] = {};
    struct Case {
        Fn fn;
        std::function<void(EXTGF2005a*)> call;
    } cases[] = {
        {Fn::OX_GetTGFDuration, [](EXTGF2005a* f) { OX_GetTGFDuration(f, V); }},
        {Fn::OX_GetTGFEntryMetrics,
         [&](EXTGF2005a* f) {
             OX_GetTGFEntryMetrics(f, reinterpret_cast<EEntryMetrics*>(entryMetrics),
                                   reinterpret_cast<EMeasureMetrics*>(measureMetrics), 0, V);
         }},
        {Fn::OX_GetTGFEntryMetrics2009a,
         [&](EXTGF2005a* f) { OX_GetTGFEntryMetrics2009a(f, entryMetrics, measureMetrics, 0, V); }},
    };
    for (const Case& c : cases) {
        const char* name = orvhost::fnName(c.fn);
        // With the record emptied, the first recorded call is the one made by this case.
        host.clearCalls();
        c.call(frame);
        ASSERT_EQ(host.countCalls(c.fn), 1) << name;
        EXPECT_EQ(host.calls().front().args.front(), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(frame))) << name;
        EXPECT_EQ(std::memcmp(frame, &header, sizeof header), 0) << name;
        EXPECT_EQ(std::memcmp(frame->entries, entries.data(), entries.size()), 0) << name;
        EXPECT_EQ(std::memcmp(frame->tuplets, tuplets.data(), tuplets.size()), 0) << name;
    }
    OX_FreeTGF(frame, V);
}

TEST_F(Frames, GetCurERegionsFillsTheRegionOfTheWholeCurrentDocument) {
    HostBuilder(host).instrumentList(1, {3});
    EREGION region;
    // The region is filled with a pattern first, so a field that the host leaves unset would not
    // pass for a proper 0.
    std::memset(&region, 0xAB, sizeof region);
    int32_t first = 0;
    unsigned char second[64] = {};
    EXPECT_NE(OX_GetCurERegions(&first, second, &region, V), 0);
    EXPECT_EQ(+region.startInstList, 0);
    EXPECT_EQ(+region.startSlot, 1);
    EXPECT_EQ(+region.startMeas, 1);
    EXPECT_EQ(+region.startMeasPos, 0);
    EXPECT_EQ(+region.endInstList, 0);
    EXPECT_EQ(+region.endSlot, 3) << "the staves of the score's list";
    EXPECT_EQ(+region.endMeas, 4);
    EXPECT_EQ(+region.endMeasPos, 0x7FFFFFFF);
    EXPECT_EQ(host.callsTo(Fn::OX_GetCurERegions).back().args.back(), V);
}

// --- CleanTGF ------------------------------------------------------------

namespace {

// A frame of its own entries for CleanTGF alone. The entry under test is
// entry 1, so it starts on a 2-byte boundary as every other host entry does.
struct TestFrame {
    // The header points into this vector's storage. Do not copy a TestFrame or grow its entries
    // after construction: the header would keep pointing at the old storage.
    std::vector<EXENTRY> entries;
    EXTGF2005a header{};
    explicit TestFrame(std::vector<EXENTRY> e) : entries(std::move(e)) {
        header.entries = entries.data();
        header.entryCount = static_cast<int16_t>(entries.size());
    }
    void clean() { CleanTGF(&header); }
};

// Sets every field that the clean must not touch to something recognizable.
EXENTRY withSurroundings(EXENTRY entry) {
    // Call this after the notes are in place: the loop follows noteCount, and a note added later
    // would lack its marks. The note IDs are left as they are, since they are what the clean works
    // on.
    entry.entryNumber = 4711;
    entry.duration = 768;
    entry.unused6[0] = 0x5A;
    entry.flags |= ENTRYFLAG_BEAMBEAT | ENTRYFLAG_TUPLET;
    entry.flags2 = 0x1234;
    entry.durationPosition = 2048;
    entry.unused140[3] = 0xA5;
    entry.clefIndex = 3;
    for (int i = 0; i < entry.noteCount && i < EXENTRY_MAX_NOTES; i++) {
        entry.notes[i].displacement = static_cast<int16_t>(i - 2);
        entry.notes[i].raiseLower = static_cast<int16_t>(i % 3 - 1);
        // The ID copy bits are filled with a stale value and other flags are set beside them. The
        // clean must replace the first and keep the rest, so both a merged copy and a wiped flag
        // word would show.
        entry.notes[i].noteFlags = NOTEFLAG_TIE | NOTEFLAG_ACCIDENTAL | NOTEFLAGS_IDCOPY | 0x8u;  // a stale ID copy
    }
    return entry;
}

bool sameOutsideNotes(const EXENTRY& a, const EXENTRY& b) {
    const unsigned char* x = reinterpret_cast<const unsigned char*>(&a);
    const unsigned char* y = reinterpret_cast<const unsigned char*>(&b);
    // Compares the bytes before noteCount and those from durationPosition to the end, skipping the
    // count and the note slots between them. Callers therefore check the count and the notes
    // themselves.
    return std::memcmp(x, y, offsetof(EXENTRY, noteCount)) == 0 &&
           std::memcmp(x + offsetof(EXENTRY, durationPosition), y + offsetof(EXENTRY, durationPosition),
                       sizeof(EXENTRY) - offsetof(EXENTRY, durationPosition)) == 0;
}

// Restores the process-wide switch whatever the test does.
struct RestoreRestRule {
    // Runs also when a failed ASSERT leaves the test early, so later tests in the process still
    // find the rule switched on.
    ~RestoreRestRule() { CanAddNoteRecordToRests = true; }
};

}  // namespace

// New IDs count up from the highest one present. A slot gets one if its ID is 0 or occurs again in
// a later slot, so the last of several equals keeps its own: {5, 5, 5} gives 6, then 7, then 5.
// The copy holds the low five bits of the ID, so 33 is copied as 1, 40 as 8 and -1 as 31.
TEST(CleanTGF, NoteIDsBecomeUniqueAndTheirCopyGoesIntoTheNoteFlags) {
    struct Case {
        std::vector<int16_t> in, out;
        std::vector<uint32_t> copyBits;
    } cases[] = {
        {{3, 3, 0}, {4, 3, 5}, {4, 3, 5}},
        {{5, 5, 5}, {6, 7, 5}, {6, 7, 5}},
        {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}},
        {{33, 2, 40}, {33, 2, 40}, {1, 2, 8}},
        {{-1, -1}, {1, -1}, {1, 31}},  // negative IDs never raise the highest
        {{0, 0}, {1, 2}, {1, 2}},
    };
    for (const Case& c : cases) {
        EXENTRY entry = chordWithIDs({});
        for (int16_t id : c.in) {
            entry.notes[entry.noteCount].noteID = id;
            entry.noteCount = static_cast<int16_t>(entry.noteCount + 1);
        }
        entry = withSurroundings(entry);
        TestFrame frame({EXENTRY{}, entry});
        frame.clean();
        EXENTRY cleaned;
        std::memcpy(&cleaned, &frame.entries[1], sizeof cleaned);
        std::string label = ::testing::PrintToString(c.in);
        EXPECT_EQ(noteIDs(cleaned), c.out) << label;
        for (size_t i = 0; i < c.out.size(); i++) {
            EXPECT_EQ(+cleaned.notes[i].noteFlags, NOTEFLAG_TIE | NOTEFLAG_ACCIDENTAL | 0x8u | (c.copyBits[i] << 16))
                << label << " slot " << i;
            EXPECT_EQ(+cleaned.notes[i].displacement, +entry.notes[i].displacement) << label;
            EXPECT_EQ(+cleaned.notes[i].raiseLower, +entry.notes[i].raiseLower) << label;
        }
        EXPECT_TRUE(sameOutsideNotes(cleaned, entry)) << label;
        EXPECT_EQ(+cleaned.noteCount, +entry.noteCount) << label;

        // After one pass the IDs are unique and not 0 and their copies match, so a second pass has
        // nothing left to do. That matters because a frame is cleaned again with each call that
        // hands it to the host.
        EXENTRY once = frame.entries[1];
        frame.clean();
        EXPECT_TRUE(sameBytes(frame.entries[1], once)) << label << ": a second clean changes nothing";
    }
}

TEST(CleanTGF, SlotsPastTheNoteCountAreZeroed) {
    for (int16_t count : {1, 5, 11, 12}) {
        EXENTRY entry{};
        entry.flags = ENTRYFLAG_NOTE;
        for (int i = 0; i < EXENTRY_MAX_NOTES; i++) {
            // The IDs run from 1 to 12 and the copy bits already match them, so the clean has no
            // reason to change a slot in use. What differs afterwards lies past the count: one
            // slot with 11 notes, none with 12.
            entry.notes[i] = EXNOTESLOT{static_cast<int16_t>(i + 10), 1, static_cast<int16_t>(i + 1),
                                        (static_cast<uint32_t>(i + 1) << 16) | NOTEFLAG_BIT31};
        }
        entry.noteCount = count;
        TestFrame frame({EXENTRY{}, entry});
        frame.clean();
        EXENTRY cleaned = frame.entries[1];
        for (int i = 0; i < EXENTRY_MAX_NOTES; i++) {
            EXNOTESLOT expected = i < count ? entry.notes[i] : EXNOTESLOT{};
            EXPECT_EQ(std::memcmp(&cleaned.notes[i], &expected, sizeof expected), 0) << count << " notes, slot " << i;
        }
        EXPECT_TRUE(sameOutsideNotes(cleaned, entry)) << count << " notes";
    }
}

TEST(CleanTGF, AnEntryWithoutNotesGetsOneNoteRecordOnlyWhileTheRuleIsOn) {
    RestoreRestRule restore;
    EXENTRY rest{};
    // Old contents in all twelve slots, as a chord could leave them behind. noteCount stays 0, so
    // withSurroundings does not touch them.
    for (int i = 0; i < EXENTRY_MAX_NOTES; i++) rest.notes[i] = EXNOTESLOT{7, 7, 7, 0xFFFFFFFFu};
    rest.flags = ENTRYFLAG_NOTE;  // the rule does not look at it, and keeps it
    rest = withSurroundings(rest);

    TestFrame frame({EXENTRY{}, rest});
    frame.clean();
    EXENTRY cleaned = frame.entries[1];
    EXPECT_EQ(+cleaned.noteCount, 1);
    EXPECT_EQ(+cleaned.flags, rest.flags | ENTRYFLAG_RESTNOTERECORD);
    // The new record starts without an ID. Numbering it is left to the next clean, which gives it
    // ID 1 and the matching copy, so an entry without notes takes two passes to settle.
    EXNOTESLOT record{0, 0, 0, NOTEFLAG_BIT31};
    EXPECT_EQ(std::memcmp(&cleaned.notes[0], &record, sizeof record), 0);
    for (int i = 1; i < EXENTRY_MAX_NOTES; i++) EXPECT_EQ(+cleaned.notes[i].noteFlags, 0u) << "slot " << i;
    // The flags lie in the part that sameOutsideNotes compares, so the one expected change is
    // taken back before the rest is checked.
    cleaned.flags = rest.flags;
    EXPECT_TRUE(sameOutsideNotes(cleaned, rest));

    // The next clean numbers the record; the one after changes nothing.
    frame.clean();
    EXPECT_EQ(+frame.entries[1].notes[0].noteID, 1);
    EXPECT_EQ(+frame.entries[1].notes[0].noteFlags, NOTEFLAG_BIT31 | (1u << 16));
    EXENTRY numbered = frame.entries[1];
    frame.clean();
    EXPECT_TRUE(sameBytes(frame.entries[1], numbered));

    CanAddNoteRecordToRests = false;
    TestFrame off({EXENTRY{}, rest});
    off.clean();
    EXENTRY bare = off.entries[1];
    EXPECT_EQ(+bare.noteCount, 0);
    EXPECT_EQ(+bare.flags, +rest.flags);
    // With the rule off the entry gets no record, but its slots are cleared all the same: the
    // switch governs the added note and its flag, not the zeroing.
    const EXNOTESLOT empty{};
    for (int i = 0; i < EXENTRY_MAX_NOTES; i++) {
        EXPECT_EQ(std::memcmp(&bare.notes[i], &empty, sizeof empty), 0) << "slot " << i;
    }
}

TEST(CleanTGF, AFrameWithoutEntriesIsLeftAlone) {
    EXENTRY untouched = chordWithIDs({4, 4});  // beyond entryCount
    TestFrame frame({untouched});
    // The array still holds an entry whose equal IDs a clean would change, so the test shows that
    // entryCount decides what is visited, not the pointer.
    frame.header.entryCount = 0;
    EXTGF2005a header = frame.header;
    frame.clean();
    EXPECT_TRUE(sameBytes(frame.entries[0], untouched));
    EXPECT_EQ(std::memcmp(&frame.header, &header, sizeof header), 0);
}

TEST(CleanTGF, ANoteCountOutsideZeroToTwelveKeepsTheCleanInsideItsEntry) {
    EXENTRY tooMany = chordWithIDs({2, 2});
    tooMany.noteCount = 40;
    EXENTRY neighbour = withSurroundings(chordWithIDs({1, 2}));
    // Gives the neighbour copy bits that match its IDs 1 and 2, in place of the stale ones. A
    // proper clean then leaves it byte for byte the same, and a difference can only come from work
    // on the entries beside it.
    neighbour.notes[0].noteFlags = 1u << 16;
    neighbour.notes[1].noteFlags = 2u << 16;
    EXENTRY negative = chordWithIDs({1});
    negative.noteCount = -3;
    TestFrame frame({tooMany, neighbour, negative});
    frame.clean();
    EXPECT_TRUE(sameBytes(frame.entries[1], neighbour)) << "neither neighbour reached into entry 1";
    EXPECT_EQ(+frame.entries[0].noteCount, 40) << "the count itself is left as it is";
    EXPECT_EQ(+frame.entries[0].notes[0].noteID, 3) << "the twelve slots are cleaned";
    // With the count taken as twelve, the highest ID is 2. Slot 0 repeats it and becomes 3, slot 1
    // keeps 2, and the empty slots 2 to 11 get 4 to 13.
    EXPECT_EQ(+frame.entries[0].notes[2].noteID, 4) << "the ten empty slots among the twelve get IDs";
    EXPECT_EQ(+frame.entries[2].noteCount, -3);
    // A negative count is treated like no notes when the slots are cleared, but the count stays
    // -3, so the entry is not given the note record that a count of 0 would bring.
    EXPECT_EQ(+frame.entries[2].notes[0].noteID, 0) << "no slot is in use, so every slot is cleared";
}
