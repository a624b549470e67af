// Notes and note entries on frames built in memory: the framework never
// allocates a frame, so each test lays out a header and an entry array of
// its own. The arrays have an odd number of entries, so that the odd ones
// sit on 2-byte boundaries as in the host's arrays.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/freelist.h"
#include "framework/entries/note.h"
#include "framework/entries/noteentry.h"
#ifndef _WIN32
#include "platform/standin.h"
#endif

namespace {

// Input for Frame::chord. With the defaults a list such as {{1}, {3}} gives two untied notes with
// raise/lower 0 and the IDs 1 and 2. Flags that a test passes replace NOTEFLAG_BIT31 instead of
// adding to it, so a test that wants both must combine them itself.
struct Pitch {
    int16_t displacement;
    int16_t raiseLower = 0;
    int16_t id = 0;  // 0: number the slots 1, 2, 3...
    uint32_t flags = NOTEFLAG_BIT31;
};

// A frame header with its own entry and tuplet arrays.
struct Frame {
    // The vector value-initialises its records, so an entry that no test has filled reads as zero.
    // GetEntryNumberIsTheOwningEntrysNumber relies on that for its unnumbered entry.
    explicit Frame(int entryCount, int16_t meas = 3, int16_t staff = 2) : entries(entryCount) {
        // Clears the fields that the constructor does not set, such as the layer and the tuplet
        // pointer and count. It has to come before the assignments below, which it would otherwise
        // wipe out.
        std::memset(&header, 0, sizeof header);
        header.meas = meas;
        header.staffSlot = staff;
        // This address holds for the life of the frame because the entry vector is not resized
        // after construction. The tuplet vector does grow, so addTuplet has to refresh its
        // pointer.
        header.entries = entries.data();
        header.entryCount = static_cast<int16_t>(entryCount);
    }
    Frame(const Frame&) = delete;  // the header points into this frame's own arrays

    EXENTRY* at(int i) { return &entries[i]; }

    // Entry i becomes a chord of these pitches (or, with no pitches, a note
    // entry without notes); the slots behind them keep what they held.
    EXENTRY* chord(int i, const std::vector<Pitch>& pitches, uint32_t flags = ENTRYFLAG_NOTE) {
        EXENTRY* e = at(i);
        SetEntryFlags(e, flags);
        // A caller passes at most twelve pitches, one per slot of a record. Tests that need a
        // count outside 0 to 12 write noteCount directly after this call.
        e->noteCount = static_cast<int16_t>(pitches.size());
        for (size_t k = 0; k < pitches.size(); k++) {
            e->notes[k].displacement = pitches[k].displacement;
            e->notes[k].raiseLower = pitches[k].raiseLower;
            // The ID 0 is taken as "number it", so slot 0 gets 1, slot 1 gets 2 and so on. A mixed
            // list numbers by position: {{1}, {3, 0, 9}, {5}} gets the IDs 1, 9 and 3.
            e->notes[k].noteID = pitches[k].id ? pitches[k].id : static_cast<int16_t>(k + 1);
            e->notes[k].noteFlags = pitches[k].flags;
        }
        return e;
    }
    // Masking out the note flag keeps the entry a rest whatever flags are passed. The empty list
    // sets noteCount to 0, so a test that wants a rest with a note record raises the count
    // afterwards.
    EXENTRY* rest(int i, uint32_t flags = 0) { return chord(i, {}, flags & ~ENTRYFLAG_NOTE); }

    // The index is stored unchecked, which lets a test add records that point outside the frame's
    // entries, such as -1 or an index equal to the entry count.
    void addTuplet(int16_t entryIndex, int16_t tupletNumber, uint8_t fill) {
        EXFRAMETUPLET t;
        std::memset(&t, 0, sizeof t);
        t.entryIndex = entryIndex;
        t.tupletNumber = tupletNumber;
        // A single repeated byte serves as the record's signature: a lookup that returns 0xB3
        // throughout can only have come from the record added with that fill.
        std::memset(t.payload.bytes, fill, sizeof t.payload.bytes);
        tuplets.push_back(t);
        // push_back may move the tuplet array, so the header takes its address and count anew
        // after each addition.
        header.tuplets = tuplets.data();
        header.tupletCount = static_cast<int16_t>(tuplets.size());
    }

    EXTGF2005a header;
    std::vector<EXENTRY> entries;
    std::vector<EXFRAMETUPLET> tuplets;
};

// Takes a snapshot that later writes to the record do not change. Comparing snapshots covers the
// whole range, so a stray write to a field that no assertion names is caught as well.
std::vector<uint8_t> bytesOf(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
}
std::vector<uint8_t> slotBytes(EXENTRY* e, int i) { return bytesOf(&e->notes[i], sizeof(EXNOTESLOT)); }

// Packed 32-bit fields are read by value: a reference to one (as the test
// macros would bind) may be misaligned.
uint32_t noteFlags(const EXENTRY* e, int i) { return e->notes[i].noteFlags; }

// A remainder of 2 means an even address that is not a multiple of four, where a 32-bit field at
// an offset divisible by four is misaligned. Tests assert this for entry 1 before they rely on it.
bool onTwoByteBoundary(const void* p) { return reinterpret_cast<uintptr_t>(p) % 4 == 2; }

// Index of a note in its entry's collection, -1 for null.
int indexOf(OCNoteEntry& entry, OCNote* note) {
    for (int i = 0; i < entry.GetNoteCount(); i++) {
        if (entry.GetNoteAt(i) == note) return i;
    }
    // A note that is not null but is missing from the collection gives -2, so it cannot pass for
    // the -1 that a test expects when there is no note.
    return note == nullptr ? -1 : -2;
}

// The collection mirrors the slots: element i is the note of slot i.
void expectMirrorsSlots(OCNoteEntry& entry) {
    // A mismatch here leaves this helper, not the calling test, which goes on with its own checks.
    // The comparison is with the record's raw count, so it suits records whose count lies within
    // the slots.
    ASSERT_EQ(entry.GetNoteCount(), entry._entry->noteCount);
    for (int i = 0; i < entry.GetNoteCount(); i++) {
        OCNote* note = entry.GetNoteAt(i);
        EXPECT_EQ(note->_noteindex, i);
        EXPECT_EQ(note->_noteslot, &entry._entry->notes[i]);
        EXPECT_EQ(note->_noteentry, &entry);
        EXPECT_FALSE(note->_markedfordeletion);
    }
}

// Stands for a cached articulation collection. The base destructor is virtual, so deleting it
// through the entry's pointer reaches the count here. The counter belongs to the test and must
// outlive the object.
struct Counted : __OCCollection {
    explicit Counted(int* destroyed) : _destroyed(destroyed) {}
    ~Counted() override { ++*_destroyed; }
    int* _destroyed;
};

// A note and an entry of classes derived from the framework's, which a
// caller may put into a collection: they must be destroyed, never reused.
struct CountedNote : OCNote {
    CountedNote(OCNoteEntry& entry, int index, int* destroyed)
        : OCNote(index, &entry._entry->notes[index], &entry), _destroyed(destroyed) {}
    ~CountedNote() override { ++*_destroyed; }
    int* _destroyed;
};
struct CountedEntry : OCNoteEntry {
    CountedEntry(EXENTRY* entry, EXTGF2005a* frame, int* destroyed) : OCNoteEntry(entry, frame, nullptr), _destroyed(destroyed) {}
    ~CountedEntry() override { ++*_destroyed; }
    int* _destroyed;
};

std::vector<Pitch> pitches(int count) {
    std::vector<Pitch> p;
    // The displacements rise by two from -5, so pitches(3) holds -5, -3 and -1. The IDs stay 0 and
    // are numbered by Frame::chord. The cast is needed because braces do not allow narrowing from
    // int.
    for (int i = 0; i < count; i++) p.push_back({static_cast<int16_t>(2 * i - 5)});
    return p;
}

}  // namespace

// --- construction, links, destruction --------------------------------------

TEST(NoteEntry, ConstructionWrapsTheRecordAndBuildsOneNotePerUsedSlot) {
    Frame f(3, 7, 5);
    ASSERT_TRUE(onTwoByteBoundary(f.at(1)));
    f.chord(1, {{1}, {3}, {5}});
    // Filling the slot behind the three used ones shows that noteCount decides how many notes are
    // built, not whether a slot looks occupied. GetNoteAt(3) has to stay null in spite of this ID.
    f.entries[1].notes[3].noteID = 9;  // a stale slot behind the used ones
    OCNoteEntry entry(f.at(1), &f.header, nullptr);
    EXPECT_STREQ(entry.ClassName(), "OCNoteEntry");
    EXPECT_STREQ(entry.GetNoteAt(0)->ClassName(), "OCNote");
    EXPECT_EQ(entry._entry, f.at(1));
    EXPECT_EQ(entry._frame, &f.header);
    EXPECT_EQ(entry._measure, 7);
    EXPECT_EQ(entry._staff, 5);
    EXPECT_EQ(entry._previous, nullptr);
    EXPECT_EQ(entry._next, nullptr);
    EXPECT_EQ(entry._articulations, nullptr);
    EXPECT_EQ(entry.GetNoteCount(), 3);
    expectMirrorsSlots(entry);
    EXPECT_EQ(entry.GetNoteAt(3), nullptr);
}

TEST(NoteEntry, ANoteCountOutsideTheTwelveSlotsNeverReachesPastThem) {
    Frame f(3);
    f.chord(2, {{1}});
    struct Case {
        int16_t noteCount;
        int notes;
    } cases[] = {{12, 12}, {13, 12}, {200, 12}, {-1, 0}};
    for (const Case& c : cases) {
        // The count is written behind the back of chord, which can only produce counts that match
        // its pitches. The slots keep their contents, so only the reading of the count differs
        // between the cases.
        f.entries[2].noteCount = c.noteCount;
        OCNoteEntry entry(f.at(2), &f.header, nullptr);
        EXPECT_EQ(entry.GetNoteCount(), c.notes) << c.noteCount;
        // Resets entry 1 to a single note on each pass, since the copy of the pass before has
        // changed its count.
        OCNoteEntry target(f.chord(1, {{0}}), &f.header, nullptr);
        target.CopyNotes(&entry);
        // The copy writes the limited count into the target: a source count of 13 or 200 arrives
        // as 12, and -1 arrives as 0.
        EXPECT_EQ(f.entries[1].noteCount, c.notes) << c.noteCount;
        expectMirrorsSlots(target);
    }
}

TEST(NoteEntry, NeighboursAreLinkedBothWaysAndUnlinkedWhenOneIsDestroyed) {
    Frame f(5);
    for (int i = 0; i < 5; i++) f.chord(i, {{static_cast<int16_t>(i)}});
    auto a = std::make_unique<OCNoteEntry>(f.at(0), &f.header, nullptr);
    // The third argument is the entry before this one. The constructor sets both directions:
    // _previous here and _next in a.
    auto b = std::make_unique<OCNoteEntry>(f.at(1), &f.header, a.get());
    auto c = std::make_unique<OCNoteEntry>(f.at(2), &f.header, b.get());
    EXPECT_EQ(a->_next, b.get());
    EXPECT_EQ(b->_previous, a.get());
    EXPECT_EQ(b->_next, c.get());
    EXPECT_EQ(c->_previous, b.get());
    EXPECT_EQ(c->_next, nullptr);

    // The middle one goes first: neither neighbour keeps a pointer to it,
    // and they are not joined to each other.
    b.reset();
    EXPECT_EQ(a->_next, nullptr);
    EXPECT_EQ(c->_previous, nullptr);

    // A second entry made after a takes a's place as its next; the entry
    // that followed a until then loses its link to a.
    auto d = std::make_unique<OCNoteEntry>(f.at(3), &f.header, a.get());
    // An entry has room for one next, so e displaces d. Clearing d's link matters because a is
    // destroyed while d still exists, and d would otherwise hold a pointer to freed memory.
    auto e = std::make_unique<OCNoteEntry>(f.at(4), &f.header, a.get());
    EXPECT_EQ(a->_next, e.get());
    EXPECT_EQ(e->_previous, a.get());
    EXPECT_EQ(d->_previous, nullptr);
    a.reset();
    EXPECT_EQ(e->_previous, nullptr);
}

TEST(NoteEntry, DestructionDeletesTheCachedArticulationsAndLeavesTheRecord) {
    Frame f(1);
    f.chord(0, {{4}, {6}});
    const std::vector<uint8_t> before = bytesOf(f.at(0), sizeof(EXENTRY));
    int destroyed = 0;
    {
        OCNoteEntry entry(f.at(0), &f.header, nullptr);
        // The entry takes ownership of this object. The inner scope ends the entry's life before
        // the checks, so the count and the record show what its destructor did.
        entry._articulations = new Counted(&destroyed);
    }
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(bytesOf(f.at(0), sizeof(EXENTRY)), before);
}

// --- reading ------------------------------------------------------------------

TEST(NoteEntry, HighestAndLowestNotesWithTheirTieBreaks) {
    // In the first case displacement 5 beats 2, and raise/lower 1 beats -1 between the two fives,
    // so index 1 is the highest. The lowest is index 0, and the range is 5 - 2 = 3.
    struct Case {
        const char* name;
        std::vector<Pitch> pitches;
        int highest, lowest;  // indices, -1 for none
        // The range counts displacement alone: the pair {5, -1} and {5, 1} has a clear highest and
        // lowest note, yet a range of 0. With negative values, 4 and -5 give 4 - (-5) = 9.
        int16_t highestDisplacement, range;
    } cases[] = {
        {"raise/lower breaks equal displacement", {{2, 0}, {5, 1}, {5, -1}}, 1, 0, 5, 3},
        {"the same, at the bottom", {{5, 1}, {5, -1}, {7, 0}}, 2, 1, 7, 2},
        {"displacement before raise/lower", {{2, 3}, {5, -1}, {5, 1}}, 2, 0, 5, 3},
        {"equals: the earlier wins", {{5, 0}, {5, 0}}, 0, 0, 5, 0},
        {"one note", {{7, 2}}, 0, 0, 7, 0},
        {"signed comparison", {{-3, 0}, {-5, 0}, {4, 0}}, 2, 1, 4, 9},
        {"all below zero", {{-20, 0}, {-30, 0}}, 0, 1, -20, 10},
        {"later greater raise/lower", {{5, -1}, {5, 1}}, 1, 0, 5, 0},
        {"no notes", {}, -1, -1, 0, 0},
    };
    for (const Case& c : cases) {
        Frame f(3);
        // The empty list makes a note entry without notes, not a rest. Both searches then return
        // null, and both calculated values are 0.
        f.chord(1, c.pitches);
        OCNoteEntry entry(f.at(1), &f.header, nullptr);
        EXPECT_EQ(indexOf(entry, entry.FindHighestNote()), c.highest) << c.name;
        EXPECT_EQ(indexOf(entry, entry.FindLowestNote()), c.lowest) << c.name;
        EXPECT_EQ(entry.CalcHighestDisplacement(), c.highestDisplacement) << c.name;
        EXPECT_EQ(entry.CalcDisplacementRange(), c.range) << c.name;
    }
}

TEST(NoteEntry, FindUniqueNoteIDFillsTheFirstGap) {
    // The result is the smallest positive number not in use, whatever the order of the slots. {4,
    // 3, 2, 1} gives 5, a repeated 1 in {1, 1} still gives 2, and an entry without notes gives 1.
    struct Case {
        std::vector<int16_t> ids;
        int16_t expected;
    } cases[] = {
        {{}, 1}, {{1, 2, 4}, 3}, {{4, 3, 2, 1}, 5}, {{2, 3}, 1}, {{1, 1}, 2}, {{3, 1, 2}, 4},
    };
    for (const Case& c : cases) {
        Frame f(1);
        std::vector<Pitch> pitches;
        // The IDs listed are all nonzero, because Frame::chord would replace a 0 with the slot's
        // own number.
        for (int16_t id : c.ids) pitches.push_back({0, 0, id});
        f.chord(0, pitches);
        OCNoteEntry entry(f.at(0), &f.header, nullptr);
        EXPECT_EQ(entry._FindUniqueNoteID(), c.expected) << ::testing::PrintToString(c.ids);
    }
}

TEST(NoteEntry, CalcTGFIndexFindsTheRecordByAddress) {
    Frame f(5);
    for (int i = 0; i < 5; i++) {
        OCNoteEntry entry(f.chord(i, {{1}}), &f.header, nullptr);
        EXPECT_EQ(entry._CalcTGFIndex(), i);
    }
    // A record with the same contents outside the array is not in it.
    EXENTRY copy;
    std::memcpy(&copy, f.at(2), sizeof copy);
    OCNoteEntry outside(&copy, &f.header, nullptr);
    // The result -1 shows that equal contents do not count as a match: the record's address has to
    // be that of an element of the frame's array.
    EXPECT_EQ(outside._CalcTGFIndex(), -1);

    // The host moved the array: the old record is no longer in the frame.
    OCNoteEntry stale(f.at(2), &f.header, nullptr);
    // Both arrays stay alive here, so the old record is still readable and differs from a member
    // of the frame by its address alone. The index is worked out from the header at each call, so
    // the stale entry notices the change.
    std::vector<EXENTRY> moved(f.entries);
    f.header.entries = moved.data();
    EXPECT_EQ(stale._CalcTGFIndex(), -1);
    f.header.entryCount = 0;
    EXPECT_EQ(stale._CalcTGFIndex(), -1);
}

TEST(NoteEntry, GetTupletDefMatchesTheEntryByNumber) {
    // Five entries numbered 10 to 14; behind them, outside the frame's
    // count, two stale records that repeat the numbers 12 and 11.
    Frame f(7);
    for (int i = 0; i < 5; i++) f.chord(i, {{1}})->entryNumber = 10 + i;
    f.at(5)->entryNumber = 12;
    f.at(6)->entryNumber = 11;
    // The vector still holds seven records, but the frame now claims five. Reading entries 5 and 6
    // would not crash, so a lookup that ignored the count would show up as a false match.
    f.header.entryCount = 5;
    f.addTuplet(1, 0, 0xA1);
    // Index 5 equals the entry count, the first value out of range. The record there has entry 2's
    // number, so without a range check the case {2, 0} would find this tuplet.
    f.addTuplet(5, 0, 0xEE);   // names no entry of the frame
    // The record at index 6 repeats number 11, which belongs to entry 1. The case {1, 1} would
    // wrongly succeed if this index were accepted.
    f.addTuplet(6, 1, 0xEE);   // nor does this
    f.addTuplet(-1, 1, 0xEE);  // nor this
    // For entry 3 the search has to compare the tuplet number too: number 1 stops at this record
    // with 0xB3, before the one with 0xD3, and number 0 passes it and finds 0xC3.
    f.addTuplet(3, 1, 0xB3);
    f.addTuplet(3, 0, 0xC3);
    f.addTuplet(3, 1, 0xD3);  // a later record for the same tuplet loses

    struct Case {
        int entry;
        short tupletNumber;
        bool found;
        uint8_t fill;
    } cases[] = {
        {1, 0, true, 0xA1}, {1, 1, false, 0}, {3, 1, true, 0xB3}, {3, 0, true, 0xC3},
        {0, 0, false, 0},   {4, 1, false, 0}, {2, 0, false, 0},
    };
    for (const Case& c : cases) {
        OCNoteEntry entry(f.at(c.entry), &f.header, nullptr);
        EDTTuplet2005 out;
        // The pattern differs from the fills used above, so a failed lookup that wrote even part
        // of the output would be noticed.
        std::memset(out.bytes, 0x55, sizeof out.bytes);
        EXPECT_EQ(entry._GetTupletDef(c.tupletNumber, &out), c.found) << c.entry << "/" << c.tupletNumber;
        const uint8_t expected = c.found ? c.fill : 0x55;  // untouched when not found
        EXPECT_EQ(bytesOf(out.bytes, sizeof out.bytes), std::vector<uint8_t>(30, expected))
            << c.entry << "/" << c.tupletNumber;
    }

    // A copy of entry 3's record outside the frame still finds its tuplets:
    // the records name entries by index and are matched by number.
    EXENTRY copy;
    std::memcpy(&copy, f.at(3), sizeof copy);
    OCNoteEntry outside(&copy, &f.header, nullptr);
    EDTTuplet2005 out;
    ASSERT_TRUE(outside._GetTupletDef(0, &out));
    EXPECT_EQ(out.bytes[0], 0xC3);
    // Entry 3's number is 13, and no record in the frame has 99. The entry object is not rebuilt,
    // so the lookup has to read the number from the record at the time of the call.
    copy.entryNumber = 99;
    EXPECT_FALSE(outside._GetTupletDef(0, &out));
}

// --- ties and accidentals --------------------------------------------------

TEST(NoteEntry, TieAllAndSetAccidentalsChangeOnlyTheirBitOfNoteEntries) {
    Frame f(3);
    // The second note carries one more bit, so a setter that overwrote the whole word instead of
    // changing its own bit would lose it.
    f.chord(1, {{1, 0, 1, NOTEFLAG_BIT31}, {3, 0, 2, NOTEFLAG_BIT31 | 0x00020000u}});
    OCNoteEntry chord(f.at(1), &f.header, nullptr);
    EXPECT_FALSE(chord.IsTied());
    chord.TieAll(true);
    EXPECT_TRUE(chord.IsTied());
    chord.SetAccidentals(true);
    EXPECT_EQ(noteFlags(&f.entries[1], 0), NOTEFLAG_BIT31 | NOTEFLAG_TIE | NOTEFLAG_ACCIDENTAL);
    EXPECT_EQ(noteFlags(&f.entries[1], 1), NOTEFLAG_BIT31 | 0x00020000u | NOTEFLAG_TIE | NOTEFLAG_ACCIDENTAL);
    chord.TieAll(false);
    EXPECT_FALSE(chord.IsTied());
    EXPECT_EQ(noteFlags(&f.entries[1], 1), NOTEFLAG_BIT31 | 0x00020000u | NOTEFLAG_ACCIDENTAL);
    chord.SetAccidentals(false);
    EXPECT_EQ(noteFlags(&f.entries[1], 0), NOTEFLAG_BIT31);

    // One tied note is enough.
    f.entries[1].notes[1].noteFlags |= NOTEFLAG_TIE;
    EXPECT_TRUE(chord.IsTied());

    // A rest that carries a note record (as the frame clean-up gives it) is
    // left alone, and a tie in that record does not make it tied.
    f.rest(2, ENTRYFLAG_RESTNOTERECORD);
    // Frame::rest leaves the count at 0, so it is raised here to make the tied slot part of the
    // entry. What holds the entry back is then its missing note flag, not an empty set of slots.
    f.entries[2].noteCount = 1;
    f.entries[2].notes[0].noteFlags = NOTEFLAG_BIT31 | NOTEFLAG_TIE;
    OCNoteEntry rest(f.at(2), &f.header, nullptr);
    EXPECT_FALSE(rest.IsTied());
    // Each call asks for the opposite of what the slot holds: the tie is set and would be cleared,
    // the accidental bit is clear and would be set. A call that did act on the rest would change
    // the word.
    rest.TieAll(false);
    rest.SetAccidentals(true);
    EXPECT_EQ(noteFlags(&f.entries[2], 0), NOTEFLAG_BIT31 | NOTEFLAG_TIE);
}

// --- stems and beams -------------------------------------------------------

TEST(NoteEntry, FlippableAndStemUpFollowTheGroup) {
    // A group of entries in order; the entries of a frame share its measure.
    struct Item {
        uint32_t flags;
        // The limit for the previous entry is tested from both sides: a last entry of 512 is
        // flippable after one of 1024, but not after one of 1023.
        int16_t duration;
        int frame;  // 0: measure 3, 1: measure 4
    };
    const uint32_t N = ENTRYFLAG_NOTE, UP = ENTRYFLAG_STEMUP, BB = ENTRYFLAG_BEAMBEAT;
    struct Case {
        const char* name;
        std::vector<Item> group;
        int target;
        // A flippable entry answers with its own stem flag. Otherwise the nearest beam start
        // behind it decides: in "walks back to the beam start" the target at index 3 has its flag
        // down, yet gets up from index 0. If there is no beam start behind it, its own flag counts
        // again.
        bool flippable, stemUp;
    } cases[] = {
        {"a rest", {{0, 512, 0}}, 0, false, false},
        {"a rest follows its beam", {{N | BB | UP, 512, 0}, {0, 512, 0}}, 1, false, true},
        {"starts a beam", {{N, 512, 0}, {N | BB, 512, 0}, {N, 512, 0}}, 1, true, false},
        {"first of the group", {{N | UP, 512, 0}, {N, 512, 0}}, 0, true, true},
        {"next in the same measure", {{N | BB, 2048, 0}, {N | UP, 512, 0}, {N, 512, 0}}, 1, false, false},
        {"next in another measure", {{N | BB, 2048, 0}, {N | UP, 512, 0}, {N, 512, 1}}, 1, true, true},
        {"previous as long as this", {{N | BB, 512, 0}, {N | UP, 512, 0}, {N, 512, 1}}, 1, false, false},
        {"last, previous 1024", {{N, 1024, 0}, {N, 512, 0}}, 1, true, false},
        {"last, previous 1023", {{N | BB | UP, 1023, 0}, {N, 512, 0}}, 1, false, true},
        {"last, previous shorter", {{N, 256, 0}, {N | UP, 512, 0}}, 1, false, true},
        {"walks back to the beam start",
         {{N | BB | UP, 512, 0}, {N, 512, 0}, {N, 512, 0}, {N, 512, 0}, {N, 256, 0}},
         3,
         false,
         true},
        {"beam start with the stem down", {{N | BB, 512, 0}, {N, 512, 0}, {N | UP, 512, 0}, {N, 512, 0}}, 2, false,
         false},
        {"no beam start behind it", {{N, 512, 0}, {N | UP, 512, 0}, {N, 512, 0}}, 1, false, true},
        {"across the barline", {{N | BB | UP, 512, 0}, {N, 512, 1}, {N, 512, 1}}, 1, false, true},
    };
    for (const Case& c : cases) {
        // Frame cannot be copied, but these temporaries initialise the array elements in place, so
        // each header keeps pointing at its own entries. The frames are declared before the group
        // and so outlive the entries that refer to them.
        Frame frames[2] = {Frame(5, 3), Frame(5, 4)};
        std::vector<std::unique_ptr<OCNoteEntry>> group;
        int used[2] = {0, 0};
        for (const Item& item : c.group) {
            Frame& f = frames[item.frame];
            // Each frame hands out its records in turn. A group that crosses the barline thus
            // starts again at record 0 of the second frame, while the order of the whole group
            // lives in the links between the entries.
            const int i = used[item.frame]++;
            EXENTRY* e = (item.flags & N) ? f.chord(i, {{1}}, item.flags) : f.rest(i, item.flags);
            e->duration = item.duration;
            // The last entry made becomes the previous one even when it belongs to the other
            // frame. This is how the walk back to a beam start can cross the barline.
            group.push_back(std::make_unique<OCNoteEntry>(e, &f.header, group.empty() ? nullptr : group.back().get()));
        }
        OCNoteEntry& target = *group[c.target];
        EXPECT_EQ(target.CalcFlippable(), c.flippable) << c.name;
        EXPECT_EQ(target.CalcStemUp(), c.stemUp) << c.name;
    }
}

// --- repacking and deleting ------------------------------------------------

TEST(NoteEntry, PackingDropsTheMarkedNoteAndLeavesTheSlotsBehindUntilTheClean) {
    Frame f(3);
    ASSERT_TRUE(onTwoByteBoundary(f.at(1)));
    f.chord(1, {{1, 0, 1}, {3, 1, 2, NOTEFLAG_BIT31 | NOTEFLAG_TIE}, {5, -1, 3, NOTEFLAG_BIT31 | NOTEFLAG_ACCIDENTAL}},
            ENTRYFLAG_NOTE | ENTRYFLAG_STEMUP);
    EXENTRY* e = f.at(1);
    const std::vector<uint8_t> slot0 = slotBytes(e, 0), slot2 = slotBytes(e, 2);
    OCNoteEntry entry(e, &f.header, nullptr);
    // The mark lives in the note object and leaves the record as it is. The record changes when
    // the entry is packed.
    entry.GetNoteAt(1)->_markedfordeletion = true;
    entry._PackEXENTRYNotes();
    EXPECT_EQ(e->noteCount, 2);
    EXPECT_EQ(slotBytes(e, 0), slot0);
    // The third slot moves down byte for byte, so the note takes its ID 3, raise/lower and
    // accidental flag along. Packing does not renumber, which leaves a gap at ID 2 for the next
    // new note.
    EXPECT_EQ(slotBytes(e, 1), slot2);
    EXPECT_EQ(slotBytes(e, 2), slot2);  // old third slot, zeroed only by the clean
    EXPECT_EQ(EntryFlags(e), ENTRYFLAG_NOTE | ENTRYFLAG_STEMUP);
    expectMirrorsSlots(entry);
    EXPECT_EQ(entry.GetNoteAt(1)->GetNoteID(), 3);
}

TEST(NoteEntry, PackingAwayEveryNoteMakesARestAndKeepsTheOtherFlags) {
    Frame f(3);
    // The articulation and note detail flags are among those that must survive. MakeRest clears
    // these two as well, so packing away all notes is not the same operation as making a rest.
    const uint32_t others = ENTRYFLAG_STEMUP | ENTRYFLAG_BEAMBEAT | ENTRYFLAG_ARTICULATION | ENTRYFLAG_NOTEDETAIL;
    EXENTRY* e = f.chord(1, {{1}, {3}}, ENTRYFLAG_NOTE | others);
    const std::vector<uint8_t> slot0 = slotBytes(e, 0);
    OCNoteEntry entry(e, &f.header, nullptr);
    entry.GetNoteAt(0)->_markedfordeletion = true;
    entry.GetNoteAt(1)->_markedfordeletion = true;
    entry._PackEXENTRYNotes();
    EXPECT_EQ(e->noteCount, 0);
    EXPECT_EQ(EntryFlags(e), others);
    EXPECT_EQ(entry.GetNoteCount(), 0);
    EXPECT_EQ(slotBytes(e, 0), slot0);
    EXPECT_TRUE(entry.IsRest());
    // All twelve slots are free at this point. The refusal comes from the missing note flag, which
    // packing cleared along with the last note.
    EXPECT_EQ(entry.AddNewNote(), nullptr);
}

TEST(NoteEntry, PackingWithoutMarksKeepsTheNoteObjectsAndTheRecord) {
    Frame f(3);
    EXENTRY* e = f.chord(1, {{1}, {3}, {5}});
    OCNoteEntry entry(e, &f.header, nullptr);
    // The pointers are kept to show that packing with nothing to drop does not rebuild the
    // collection, so a caller's note pointers remain usable.
    const std::vector<OCNote*> notes = {entry.GetNoteAt(0), entry.GetNoteAt(1), entry.GetNoteAt(2)};
    const std::vector<uint8_t> before = bytesOf(e, sizeof(EXENTRY));
    entry._PackEXENTRYNotes();
    EXPECT_EQ(bytesOf(e, sizeof(EXENTRY)), before);
    for (int i = 0; i < 3; i++) EXPECT_EQ(entry.GetNoteAt(i), notes[i]);
}

TEST(NoteEntry, DeleteNoteRemovesOnlyItsOwnNotesTogetherWithTheMarkedOnes) {
    Frame f(3);
    EXENTRY* a = f.chord(0, {{1}, {3}, {5}, {7}});
    EXENTRY* b = f.chord(1, {{2}, {4}});
    OCNoteEntry mine(a, &f.header, nullptr), other(b, &f.header, nullptr);
    const std::vector<uint8_t> beforeA = bytesOf(a, sizeof(EXENTRY)), beforeB = bytesOf(b, sizeof(EXENTRY));
    OCNote* foreign = other.GetNoteAt(0);
    EXPECT_FALSE(mine.DeleteNote(foreign));
    EXPECT_FALSE(mine.DeleteNote(nullptr));
    // A refused note must not be left marked, or the next packing of its real owner would delete
    // it.
    EXPECT_FALSE(foreign->_markedfordeletion);
    EXPECT_EQ(bytesOf(a, sizeof(EXENTRY)), beforeA);
    EXPECT_EQ(bytesOf(b, sizeof(EXENTRY)), beforeB);
    EXPECT_EQ(other.GetNoteAt(0), foreign);

    // This mark is still pending when note 2 is deleted. DeleteNote packs the entry, which drops
    // both: of the displacements 1, 3, 5 and 7 the values 3 and 7 remain, now in slots 0 and 1.
    mine.GetNoteAt(0)->_markedfordeletion = true;
    EXPECT_TRUE(mine.DeleteNote(mine.GetNoteAt(2)));
    ASSERT_EQ(a->noteCount, 2);
    EXPECT_EQ(a->notes[0].displacement, 3);
    EXPECT_EQ(a->notes[1].displacement, 7);
    expectMirrorsSlots(mine);
}

// --- adding and copying ------------------------------------------------------

TEST(NoteEntry, AddNewNoteTakesTheNextSlotWithTheFirstFreeID) {
    Frame f(3);
    EXENTRY* e = f.chord(1, {{1, 0, 1}, {3, 0, 2}, {5, 0, 4}});
    std::memset(&e->notes[3], 0x7F, sizeof(EXNOTESLOT));  // stale bytes in the free slot
    OCNoteEntry entry(e, &f.header, nullptr);
    const std::vector<OCNote*> notes = {entry.GetNoteAt(0), entry.GetNoteAt(1), entry.GetNoteAt(2)};
    OCNote* note = entry.AddNewNote();
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(e->noteCount, 4);
    EXPECT_EQ(note->_noteindex, 3);
    // The ID comes from the gap in 1, 2, 4 and is independent of the position. It happens to equal
    // the slot index here, though IDs count from 1 and indices from 0.
    EXPECT_EQ(note->GetNoteID(), 3);
    // The slot held 0x7F in each byte before, so these exact values show that the flags,
    // displacement and raise/lower are all written when a slot is taken.
    EXPECT_EQ(note->GetNoteFlags(), NOTEFLAG_BIT31);
    EXPECT_EQ(note->GetDisplacement(), 0);
    EXPECT_EQ(note->GetRaiseLower(), 0);
    expectMirrorsSlots(entry);
    for (int i = 0; i < 3; i++) EXPECT_EQ(entry.GetNoteAt(i), notes[i]);  // existing notes stay valid
}

TEST(NoteEntry, AddNewNoteRefusesAFullEntryAndARest) {
    Frame f(3);
    std::vector<Pitch> twelve;
    // The loop variable is an int16_t so that it can go into the braces without a narrowing
    // conversion.
    for (int16_t i = 0; i < 12; i++) twelve.push_back({i});
    EXENTRY* full = f.chord(1, twelve);
    OCNoteEntry chord(full, &f.header, nullptr);
    const std::vector<uint8_t> before = bytesOf(full, sizeof(EXENTRY));
    EXPECT_EQ(chord.AddNewNote(), nullptr);
    EXPECT_EQ(bytesOf(full, sizeof(EXENTRY)), before);
    EXPECT_EQ(chord.GetNoteCount(), 12);

    // The rest has room for notes, so here the entry's kind is the reason for the refusal, while
    // the chord above was refused for lack of a slot.
    EXENTRY* r = f.rest(2);
    OCNoteEntry rest(r, &f.header, nullptr);
    EXPECT_EQ(rest.AddNewNote(), nullptr);
    EXPECT_EQ(r->noteCount, 0);
    EXPECT_EQ(rest.GetNoteCount(), 0);
}

TEST(NoteEntry, AddPitchesCopiesPitchesOnlyUntilTheEntryIsFull) {
    Frame f(3);
    const uint32_t tied = NOTEFLAG_BIT31 | NOTEFLAG_TIE | NOTEFLAG_ACCIDENTAL;
    EXENTRY* s = f.chord(0, {{20, 1, 5, tied}, {22, -1, 6, tied}, {24}, {26}});
    std::vector<Pitch> ten;
    for (int16_t i = 0; i < 10; i++) ten.push_back({i});
    EXENTRY* t = f.chord(1, ten);
    OCNoteEntry source(s, &f.header, nullptr), target(t, &f.header, nullptr);
    // The return value counts the pitches that were added. Ten notes leave two free slots, so the
    // displacements 20 and 22 go in and 24 and 26 are left out.
    EXPECT_EQ(target.AddPitches(&source), 2);
    ASSERT_EQ(t->noteCount, 12);
    EXPECT_EQ(t->notes[10].displacement, 20);
    EXPECT_EQ(t->notes[10].raiseLower, 1);
    EXPECT_EQ(t->notes[11].displacement, 22);
    EXPECT_EQ(t->notes[11].raiseLower, -1);
    EXPECT_EQ(noteFlags(t, 10), NOTEFLAG_BIT31);  // no tie, no accidental
    // The source's IDs 5 and 6 are already in use in the target, so the new notes get the first
    // free ones after 1 to 10.
    EXPECT_EQ(t->notes[10].noteID, 11);
    EXPECT_EQ(t->notes[11].noteID, 12);
    expectMirrorsSlots(target);
    EXPECT_EQ(target.AddPitches(&source), 0);

    // An entry can take its own pitches once more.
    OCNoteEntry self(f.chord(2, {{1}, {3}}), &f.header, nullptr);
    // The entry grows while it is being read, so the number of source notes has to be fixed
    // beforehand. The two pitches are added once, in slots 2 and 3, and the copying does not run
    // on to the twelfth slot.
    EXPECT_EQ(self.AddPitches(&self), 2);
    EXPECT_EQ(f.entries[2].notes[2].displacement, 1);
    EXPECT_EQ(f.entries[2].notes[3].displacement, 3);
}

TEST(NoteEntry, AddPitchesNeedsTwoNoteEntries) {
    Frame f(3);
    EXENTRY* chordRecord = f.chord(0, {{1}, {3}});
    EXENTRY* restRecord = f.rest(1);
    restRecord->noteCount = 1;  // a rest with a note record still adds nothing
    OCNoteEntry chord(chordRecord, &f.header, nullptr), rest(restRecord, &f.header, nullptr);
    const std::vector<uint8_t> c = bytesOf(chordRecord, sizeof(EXENTRY)), r = bytesOf(restRecord, sizeof(EXENTRY));
    EXPECT_EQ(chord.AddPitches(&rest), 0);
    EXPECT_EQ(rest.AddPitches(&chord), 0);
    EXPECT_EQ(bytesOf(chordRecord, sizeof(EXENTRY)), c);
    EXPECT_EQ(bytesOf(restRecord, sizeof(EXENTRY)), r);
}

TEST(NoteEntry, CopyNotesCopiesTheSlotsButNotTheEntryFlags) {
    Frame f(3);
    // The flags of the first and third note leave out NOTEFLAG_BIT31 and the IDs are out of order,
    // so a copy that normalised flags or renumbered notes, as AddPitches does, would fail the byte
    // comparison.
    EXENTRY* s = f.chord(0, {{1, 1, 7, NOTEFLAG_TIE}, {3, 0, 9}, {5, -1, 2, NOTEFLAG_ACCIDENTAL}});
    EXENTRY* t = f.chord(1, {{30}}, ENTRYFLAG_NOTE | ENTRYFLAG_STEMUP);
    EXENTRY* r = f.rest(2, ENTRYFLAG_BEAMBEAT);
    OCNoteEntry source(s, &f.header, nullptr), target(t, &f.header, nullptr), rest(r, &f.header, nullptr);
    target.CopyNotes(&source);
    // Copying into a rest is allowed and raises its count to 3, but the entry flags stay as they
    // were. A caller that wants a note entry has to set the note flag separately.
    rest.CopyNotes(&source);
    for (EXENTRY* e : {t, r}) {
        ASSERT_EQ(e->noteCount, 3);
        for (int i = 0; i < 3; i++) EXPECT_EQ(slotBytes(e, i), slotBytes(s, i)) << i;
    }
    EXPECT_EQ(EntryFlags(t), ENTRYFLAG_NOTE | ENTRYFLAG_STEMUP);
    EXPECT_EQ(EntryFlags(r), ENTRYFLAG_BEAMBEAT);
    EXPECT_FALSE(rest.IsNote());
    expectMirrorsSlots(target);
    expectMirrorsSlots(rest);

    // Copying from itself changes nothing.
    const std::vector<uint8_t> before = bytesOf(s, sizeof(EXENTRY));
    source.CopyNotes(&source);
    EXPECT_EQ(bytesOf(s, sizeof(EXENTRY)), before);
    expectMirrorsSlots(source);
}

TEST(NoteEntry, CopyNoteLeavesOneNoteWithIDOne) {
    Frame f(3);
    EXENTRY* s = f.chord(0, {{1}, {4, -1, 7, NOTEFLAG_BIT31 | NOTEFLAG_TIE}});
    EXENTRY* t = f.chord(1, {{10}, {12}, {14}});
    OCNoteEntry source(s, &f.header, nullptr), target(t, &f.header, nullptr);
    // The three old notes give way to the one copied. Unlike AddPitches, this keeps the tie, while
    // the ID 7 becomes 1.
    target.CopyNote(source.GetNoteAt(1));
    ASSERT_EQ(t->noteCount, 1);
    EXPECT_EQ(t->notes[0].displacement, 4);
    EXPECT_EQ(t->notes[0].raiseLower, -1);
    EXPECT_EQ(t->notes[0].noteID, 1);
    EXPECT_EQ(noteFlags(t, 0), NOTEFLAG_BIT31 | NOTEFLAG_TIE);
    EXPECT_EQ(s->notes[1].noteID, 7);  // the source keeps its ID
    expectMirrorsSlots(target);

    // A note of the entry itself, even from a later slot.
    target.CopyNotes(&source);
    // The argument belongs to the very collection that this call reduces to one note. Its slot has
    // to be read before slot 0 and the note objects change, or displacement 4 would be lost to the
    // 1 that stands in slot 0.
    target.CopyNote(target.GetNoteAt(1));
    ASSERT_EQ(t->noteCount, 1);
    EXPECT_EQ(t->notes[0].displacement, 4);
    EXPECT_EQ(t->notes[0].noteID, 1);
    expectMirrorsSlots(target);
}

TEST(NoteEntry, MakeRestClearsTheNoteAndDetailFlagsOnly) {
    Frame f(3);
    const uint32_t kept = ENTRYFLAG_STEMUP | ENTRYFLAG_BEAMBEAT | ENTRYFLAG_TUPLET | ENTRYFLAG_BIT7;
    EXENTRY* e = f.chord(1, {{1}, {3}},
                         kept | ENTRYFLAG_NOTE | ENTRYFLAG_NOTEDETAIL | ENTRYFLAG_SPECIALALTS | ENTRYFLAG_ARTICULATION);
    // The slots are compared as a block because making a rest only lowers the count: the old notes
    // stay in memory behind it, and readers have to go by noteCount.
    const std::vector<uint8_t> slots = bytesOf(e->notes, sizeof e->notes);
    OCNoteEntry entry(e, &f.header, nullptr);
    entry.MakeRest();
    EXPECT_EQ(EntryFlags(e), kept);
    EXPECT_EQ(e->noteCount, 0);
    EXPECT_EQ(entry.GetNoteCount(), 0);
    EXPECT_EQ(bytesOf(e->notes, sizeof e->notes), slots);
    EXPECT_EQ(entry.FindHighestNote(), nullptr);
}

// --- notes ---------------------------------------------------------------------

TEST(Note, FlagSettersChangeOnlyTheirBitOfTheOneEntryWord) {
    struct Case {
        const char* name;
        // Pointers to members let one loop run the same sequence over the three setters, each
        // paired with the single bit it may change.
        void (OCNote::*setter)(bool);
        uint32_t bit;
    } cases[] = {
        {"note detail", &OCNote::_SetNoteDetailEntryFlag, ENTRYFLAG_NOTEDETAIL},
        {"special alterations", &OCNote::_SetSpecialAltsEntryFlag, ENTRYFLAG_SPECIALALTS},
        {"articulation", &OCNote::_SetArticulationEntryFlag, ENTRYFLAG_ARTICULATION},
    };
    for (const Case& c : cases) {
        Frame f(3);
        EXENTRY* e = f.chord(1, {{1}, {3}});
        ASSERT_TRUE(onTwoByteBoundary(e));
        // A pattern of mixed bits in another field of the record shows whether a 32-bit write to
        // the entry flags at this 2-byte boundary spills over.
        const uint16_t flags2 = 0xA5A5;
        e->flags2 = flags2;
        OCNoteEntry entry(e, &f.header, nullptr);
        OCNote* first = entry.GetNoteAt(0);
        OCNote* second = entry.GetNoteAt(1);
        (first->*c.setter)(true);
        EXPECT_EQ(EntryFlags(e), ENTRYFLAG_NOTE | c.bit) << c.name;
        (second->*c.setter)(true);
        EXPECT_EQ(EntryFlags(e), ENTRYFLAG_NOTE | c.bit) << c.name;
        (second->*c.setter)(false);
        // The bit belongs to the entry and is not counted per note: the second note clears it
        // although the first had set it too. A caller that clears it has to know that no other
        // note still needs it.
        EXPECT_EQ(EntryFlags(e), ENTRYFLAG_NOTE) << c.name;
        (first->*c.setter)(false);
        EXPECT_EQ(EntryFlags(e), ENTRYFLAG_NOTE) << c.name;
        EXPECT_EQ(e->flags2, flags2) << c.name;
    }
}

TEST(Note, PitchSettersWriteOnlyTheirFieldsOfTheOneSlotInTheFrame) {
    Frame f(3);
    ASSERT_TRUE(onTwoByteBoundary(f.at(1)));
    EXPECT_EQ(f.header.layer, 0);
    f.header.layer = 3;
    OCNoteEntry entry(f.chord(1, {{0, 0, 4}, {2, 1, 7}, {4}}), &f.header, nullptr);
    EXPECT_EQ(entry.GetLayer(), 3);
    // The slots on both sides of the middle one are saved, so a write with a wrong offset or width
    // would be seen in either direction.
    const std::vector<uint8_t> first = slotBytes(f.at(1), 0), last = slotBytes(f.at(1), 2);
    OCNote* middle = entry.GetNoteAt(1);
    middle->SetPitch(9, -2);
    EXPECT_EQ(f.entries[1].notes[1].displacement, 9);
    EXPECT_EQ(f.entries[1].notes[1].raiseLower, -2);
    EXPECT_EQ(f.entries[1].notes[1].noteID, 7);
    EXPECT_EQ(noteFlags(f.at(1), 1), NOTEFLAG_BIT31);
    EXPECT_EQ(slotBytes(f.at(1), 0), first);
    EXPECT_EQ(slotBytes(f.at(1), 2), last);
    // The note objects stay valid and mirror the slots; the entry's answers follow.
    EXPECT_EQ(entry.GetNoteAt(1), middle);
    expectMirrorsSlots(entry);
    // Displacement 9 now exceeds 0 and 4. The entry keeps no stored result, so a change made
    // through a note shows at the next call.
    EXPECT_EQ(entry.FindHighestNote(), middle);
    middle->SetDisplacement(-5);
    middle->SetRaiseLower(1);
    EXPECT_EQ(middle->GetDisplacement(), -5);
    EXPECT_EQ(middle->GetRaiseLower(), 1);
    EXPECT_EQ(entry.FindLowestNote(), middle);
    // The other notes still stand at 0 and 4, so the range is 4 - (-5) = 9.
    EXPECT_EQ(entry.CalcDisplacementRange(), 9);
}

TEST(Note, GetEntryNumberIsTheOwningEntrysNumber) {
    Frame f(3);
    OCNoteEntry unnumbered(f.chord(0, {{1}}), &f.header, nullptr);
    EXPECT_EQ(unnumbered.GetNoteAt(0)->_GetEntryNumber(), 0);
    // The number can be set before the chord is built because Frame::chord leaves this field
    // alone.
    f.entries[1].entryNumber = 123456;
    OCNoteEntry numbered(f.chord(1, {{1}}), &f.header, nullptr);
    EXPECT_EQ(numbered.GetNoteAt(0)->_GetEntryNumber(), 123456);
    EXPECT_EQ(numbered.GetEntryNumber(), 123456);
}

// --- dumps (the console text is captured by the native stand-in) ------------

#ifndef _WIN32
namespace {

class NoteDump : public ::testing::Test {
protected:
    void SetUp() override {
        __OCBase::DebugOut("");  // the console set-up happens once; get it behind us
        // Discards the text of the set-up call, so the comparisons in the tests can be made
        // against the entire captured text.
        standin::clearCaptures();
    }
};

}  // namespace

TEST_F(NoteDump, ANoteDumpsIDDisplacementAndRaiseLower) {
    Frame f(1);
    OCNoteEntry entry(f.chord(0, {{-3, 1, 2}}), &f.header, nullptr);
    entry.GetNoteAt(0)->DebugDump();
    // The displacement is what appears under "Alteration", sign included, and the comparison is
    // exact down to the line breaks.
    EXPECT_EQ(standin::consoleText(),
              "======== DebugDump === Class Name: OCNote ========\n"
              "Note ID:  2\n"
              "Alteration:  -3\n"
              "Raise/Lower:  1\n");
}

TEST_F(NoteDump, AnEntryDumpsItsNotesThenItsFieldsWithTheComputedStem) {
    Frame f(3);
    EXENTRY* start = f.chord(0, {{0}}, ENTRYFLAG_NOTE | ENTRYFLAG_BEAMBEAT | ENTRYFLAG_STEMUP);
    start->duration = 256;
    // Its own stem flag is down, but it follows the beam start: up.
    EXENTRY* e = f.chord(1, {{4, 0, 5}, {-2, -1, 6}}, ENTRYFLAG_NOTE | ENTRYFLAG_ARTICULATION);
    e->entryNumber = 12;
    e->durationPosition = -512;
    e->duration = 256;
    // Passing the first entry as the previous one gives the dump its path to the beam start.
    // Without the link the stem would be printed from the entry's own flag, as FALSE.
    OCNoteEntry first(start, &f.header, nullptr), entry(e, &f.header, &first);
    standin::clearCaptures();
    entry.DebugDump();
    EXPECT_EQ(standin::consoleText(),
              "======== DebugDump === Class Name: OCNoteEntry ========\n"
              "Array size:  10\n"
              "Number of items:  2\n"
              "===> Object item:  0\n"
              "======== DebugDump === Class Name: OCNote ========\n"
              "Note ID:  5\n"
              "Alteration:  4\n"
              "Raise/Lower:  0\n"
              "===> Object item:  1\n"
              "======== DebugDump === Class Name: OCNote ========\n"
              "Note ID:  6\n"
              "Alteration:  -2\n"
              "Raise/Lower:  -1\n"
              "Entry Number:  12\n"
              "Duration position:  -512\n"
              "Duration:  256\n"
              "Is note:  TRUE\n"
              "Beam/Beat:  FALSE\n"
              "Stem goes up:  TRUE\n"
              "Articulation Flag:  TRUE\n");
}
#endif

// --- reuse ------------------------------------------------------------------

// An entry that a cell let go of serves the next one set up exactly as a new
// entry on the new record: its notes stand for the new slots, its array has
// the size a new entry's would have, its links and cache are those of a new
// entry. With pooling off it is a new entry.
TEST(NoteEntry, AnEntryMadeAgainIsSetUpAsANewOneOnItsRecord) {
    struct Case {
        const char* name;
        int before, marked, after;  // notes (0: a rest), marked then packed, notes afterwards
    } const cases[] = {
        {"four notes packed to the last one, then five", 4, 3, 5},
        {"two notes, then a rest", 2, 0, 0},
        {"a rest, then three notes", 0, 0, 3},
        {"eleven notes, then two", 11, 0, 2},
        {"two notes, then twelve", 2, 1, 12},
        {"six notes packed to none, then one", 6, 6, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The free lists are shared by the whole process. Emptying them first makes the entry
        // dropped below the one kept, so the check that it comes back does not depend on earlier
        // tests.
        OCReleaseFreeLists();
        // The frames differ in measure and staff, 4 and 5 against 7 and 9, so a value left over
        // from the first use would be seen in the second.
        Frame a(3, 4, 5), b(3, 7, 9);
        if (c.before > 0) a.chord(1, pitches(c.before)); else a.rest(1);
        b.chord(0, {{1}});
        if (c.after > 0) b.chord(1, pitches(c.after)); else b.rest(1);

        int destroyed = 0;
        OCNoteEntry* first = OCNoteEntry::_Make(a.at(1), &a.header, nullptr);
        first->_articulations = new Counted(&destroyed);
        for (int i = 0; i < c.marked; i++) first->GetNoteAt(i)->_markedfordeletion = true;
        // With four notes and three marked this leaves one, so the entry goes back with fewer
        // notes than it was built for. With no marks it changes nothing.
        first->_PackEXENTRYNotes();
        // Gives up ownership: the entry is either kept for reuse or deleted, and the pointer is
        // afterwards good only for comparing addresses.
        OCNoteEntry::_Drop(first);
        EXPECT_EQ(destroyed, 1) << "the cached articulations go with the entry";

        OCNoteEntry previous(b.at(0), &b.header, nullptr);
        OCNoteEntry* again = OCNoteEntry::_Make(b.at(1), &b.header, &previous);
        if (OCFreeListsPooled()) {
            EXPECT_EQ(again, first) << "the kept entry serves again";
        }
        {
            // Serves as the measure for the array size on the same record. It is given no previous
            // entry, because linking it would displace the reused one as the next of previous, and
            // it is gone before the links are checked.
            OCNoteEntry fresh(b.at(1), &b.header, nullptr);
            EXPECT_EQ(again->_arraysize, fresh._arraysize);
        }
        EXPECT_EQ(again->_entry, b.at(1));
        EXPECT_EQ(again->_frame, &b.header);
        EXPECT_EQ(again->GetMeasure(), 7);
        EXPECT_EQ(again->GetStaff(), 9);
        EXPECT_EQ(again->GetPrevious(), &previous);
        EXPECT_EQ(previous.GetNext(), again);
        EXPECT_EQ(again->GetNext(), nullptr);
        EXPECT_EQ(again->_articulations, nullptr);
        expectMirrorsSlots(*again);
        // An entry from _Make may also be deleted outright. Its destructor then unlinks it from
        // previous as for any other entry.
        delete again;
        EXPECT_EQ(previous.GetNext(), nullptr);
    }
    OCReleaseFreeLists();
}

// Objects of derived classes in a collection leave it through their own
// destructor, on every path by which the framework lets go of them.
TEST(NoteEntry, DerivedNotesAndEntriesAreDestroyedNotReused) {
    Frame f(3);
    f.chord(1, pitches(3));
    int destroyed = 0;
    auto withCountedNote = [&](OCNoteEntry& entry, int index) {
        // The collection owns its notes, so the one being replaced is deleted first. The new note
        // takes the same index and slot, which leaves the collection consistent for the framework
        // to work on.
        delete entry._items[index];
        entry._items[index] = new CountedNote(entry, index, &destroyed);
    };
    {
        OCNoteEntry entry(f.at(1), &f.header, nullptr);
        withCountedNote(entry, 1);
        // The rebuild replaces the derived note with one of the framework's own. Had the object
        // been kept and set up again, the counter would have stayed at 0.
        entry._UpdateNoteCollection();
        EXPECT_EQ(destroyed, 1) << "a rebuild";
        expectMirrorsSlots(entry);
    }
    f.chord(1, pitches(3));
    {
        OCNoteEntry entry(f.at(1), &f.header, nullptr);
        withCountedNote(entry, 2);
        entry.GetNoteAt(2)->_markedfordeletion = true;
        entry._PackEXENTRYNotes();
        // The counter runs on through all three parts, so this 2 stands for one further
        // destruction after the rebuild.
        EXPECT_EQ(destroyed, 2) << "a repacking that drops it";
        expectMirrorsSlots(entry);
    }
    // _Drop takes over an object allocated here. It must recognise the derived class and delete it
    // even while pooling is on, since a later _Make would otherwise hand it out as a plain entry.
    OCNoteEntry::_Drop(new CountedEntry(f.at(1), &f.header, &destroyed));
    EXPECT_EQ(destroyed, 3) << "an entry that a cell lets go of";
    OCReleaseFreeLists();
}

// A repacking rebuilds the notes. While pooling is on, the notes it keeps
// may stand for their new slots in place; with ORVANE_FREELISTS=off every
// old note is destroyed, the kept ones too, so that a checking tool catches
// a note pointer (the survivor's, most often) used after the repacking.
// (In the FreeLists group: it runs again with pooling off.)
TEST(FreeLists, ARepackingWithPoolingOffDestroysTheKeptNotesToo) {
    Frame f(3);
    f.chord(1, pitches(3));
    int destroyed = 0;
    {
        OCNoteEntry entry(f.at(1), &f.header, nullptr);
        delete entry._items[2];
        entry._items[2] = new CountedNote(entry, 2, &destroyed);
        const int16_t survivor = entry.GetNoteAt(2)->GetDisplacement();
        entry.GetNoteAt(0)->_markedfordeletion = true;
        entry.GetNoteAt(1)->_markedfordeletion = true;
        entry._PackEXENTRYNotes();
        EXPECT_EQ(destroyed, OCFreeListsPooled() ? 0 : 1);
        ASSERT_EQ(entry.GetNoteCount(), 1);
        EXPECT_EQ(entry.GetNoteAt(0)->GetDisplacement(), survivor);
        expectMirrorsSlots(entry);
    }
    EXPECT_EQ(destroyed, 1);
    OCReleaseFreeLists();
}

// A note that a caller takes out of an entry's collection (the collection
// lets go of it without destroying it) is the caller's from then on: no
// later repacking, rebuild or reuse of the entry may use it again, however
// the collection was changed, and the entry still mirrors its slots.
TEST(NoteEntry, ANoteTakenOutOfTheCollectionIsTheCallersAndNeverServesAgain) {
    struct Case {
        const char* name;
        int index;  // of the note taken out
        void (*takeOut)(OCNoteEntry& entry, int index);
    } const cases[] = {
        {"the last one, by DeleteItemAt", 3, [](OCNoteEntry& e, int i) { e.DeleteItemAt(i); }},
        {"one in the middle, by DeleteItemAt", 1, [](OCNoteEntry& e, int i) { e.DeleteItemAt(i); }},
        {"one replaced in the array by a new note", 2,
         [](OCNoteEntry& e, int i) { e._items[i] = new OCNote(i, &e._entry->notes[i], &e); }},
        {"one taken out and another added", 2, [](OCNoteEntry& e, int i) {
             e.DeleteItemAt(i);
             e.Add(new OCNote(3, &e._entry->notes[3], &e));
         }},
    };
    for (const Case& c : cases) {
        for (const bool repack : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (repack ? ", then a repacking" : ", then a rebuild"));
            OCReleaseFreeLists();
            Frame f(3);
            for (int i = 0; i < 3; i++) f.chord(i, pitches(4));
            OCNoteEntry* entry = OCNoteEntry::_Make(f.at(0), &f.header, nullptr);
            OCNote* taken = entry->GetNoteAt(c.index);
            const OCNote before = *taken;
            c.takeOut(*entry, c.index);
            ASSERT_FALSE(entry->ElementExists(taken));
            if (repack) {
                entry->GetNoteAt(0)->_markedfordeletion = true;
                entry->_PackEXENTRYNotes();
            } else {
                entry->_UpdateNoteCollection();
            }
            expectMirrorsSlots(*entry);
            // Let go of and made again, twice, for four-note chords.
            for (int round = 1; round <= 2; round++) {
                OCNoteEntry::_Drop(entry);
                entry = OCNoteEntry::_Make(f.at(round), &f.header, nullptr);
                expectMirrorsSlots(*entry);
                EXPECT_FALSE(entry->ElementExists(taken));
                entry->GetNoteAt(1)->_markedfordeletion = true;
                entry->_PackEXENTRYNotes();
                expectMirrorsSlots(*entry);
                EXPECT_FALSE(entry->ElementExists(taken));
            }
            EXPECT_EQ(taken->_noteindex, before._noteindex) << "the taken note was used again";
            EXPECT_EQ(taken->_noteslot, before._noteslot);
            EXPECT_EQ(taken->_noteentry, before._noteentry);
            delete entry;
            delete taken;
            OCReleaseFreeLists();
        }
    }
}

// Entries are kept for reuse only while pooling is on, and given back to
// the heap, with their notes, on request.
TEST(NoteEntry, DroppedEntriesAreKeptOnlyWhilePoolingIsOn) {
    OCReleaseFreeLists();
    Frame f(3);
    for (int i = 0; i < 3; i++) f.chord(i, pitches(i + 2));
    std::vector<OCNoteEntry*> made;
    // The argument is evaluated before push_back runs, so made.back() is still the entry before.
    // The three entries form a chain, and dropping them from the front has to undo the links
    // between entries kept and entries still in use.
    for (int i = 0; i < 3; i++) made.push_back(OCNoteEntry::_Make(f.at(i), &f.header, i ? made.back() : nullptr));
    for (OCNoteEntry* entry : made) OCNoteEntry::_Drop(entry);
    EXPECT_EQ(OCNoteEntry::_KeptForReuse(), OCFreeListsPooled() ? 3 : 0);
    OCReleaseFreeLists();
    EXPECT_EQ(OCNoteEntry::_KeptForReuse(), 0);
    EXPECT_EQ(OCFreeList<OCNoteEntry>::kept(), 0);
    // The entries held 2, 3 and 4 notes. Both lists have to be empty, so notes released along with
    // their entries must not stay behind on the list for notes.
    EXPECT_EQ(OCFreeList<OCNote>::kept(), 0);
}
