// A note's letter, alteration and actual displacement in the context of its
// measure's key, its clef and its staff's transposition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/entries/entrycell.h"
#include "framework/entries/note.h"
#include "host/builder.h"
#include "host/fixture_measures.h"
#include "host/fixture_texts.h"
#include "tests/support/hostscenario.h"

using orvhost::FrameFixture;
using orvhost::RecordKey;

namespace {

const int16_t STAFF = 4;

// Holds one loaded cell at a time for the tests that share this host. Entries and notes are
// reached through raw pointers into that cell, so they are good only until the next firstEntry
// call or TearDown.
class Pitch : public HostTest {
protected:
    void SetUp() override { orvhost::HostBuilder(host).document(1).staves({2, STAFF}).measures(3).layers(1); }
    void TearDown() override {
        // The cell has to go first: members of the fixture are destroyed only after TearDown, so a
        // cell still held here would keep its frame in the live count.
        cell.reset();
        EXPECT_EQ(host.frames().live(), 0);
    }

    // Loads the cell and answers its first entry.
    OCNoteEntry* firstEntry(int16_t measure) {
        // Assigning destroys the previous cell, so finish with one measure's notes before asking
        // for the next measure.
        cell = std::make_unique<OCNoteEntryCell>(measure, STAFF);
        EXPECT_TRUE(cell->Load());
        return static_cast<OCNoteEntry*>(cell->GetItemAt(0));
    }
    std::unique_ptr<OCNoteEntryCell> cell;
};

}  // namespace

TEST_F(Pitch, LettersAndAlterationsFollowTheMeasuresKey) {
    // The low byte of keySig is a signed count, sharps above zero and flats below; the high byte
    // is 0 for major and 1 for minor. Displacement counts letters from the key's root. So 0x00F9
    // is seven flats, root C flat, and displacement -8 passes the C an octave down to reach B
    // flat. The note's own raiseLower is added to the key's alteration: with 0x0007, root C sharp,
    // raising by 1 gives 2.
    struct Case {
        uint16_t keySig;
        int16_t displacement, raiseLower;
        char letter;
        int16_t alteration;
    } cases[] = {
        {0x0000, 0, 0, 'C', 0},  {0x0000, 5, 0, 'A', 0},  {0x0000, -1, 0, 'B', 0}, {0x0000, 7, 0, 'C', 0},
        {0x0000, 0, 1, 'C', 1},  {0x0001, 0, 0, 'G', 0},  {0x0001, 6, 0, 'F', 1},  {0x0001, 6, -1, 'F', 0},
        {0x0001, 3, 0, 'C', 0},  {0x00FE, 0, 0, 'B', -1}, {0x00FE, 3, 0, 'E', -1}, {0x00FE, 1, 0, 'C', 0},
        {0x0007, 0, 1, 'C', 2},  {0x0101, 0, 0, 'E', 0},  {0x0101, 5, 0, 'C', 0},  {0x0101, 4, 0, 'B', 0},
        {0x0106, 2, 0, 'F', 1},  {0x00F9, -8, 0, 'B', -1},
    };
    for (const Case& c : cases) {
        // Each case gets its own host, so no key or frame carries over. Locals are destroyed in
        // reverse order, which frees the cell before the scope and the host it was loaded from.
        orvhost::Host fresh;
        orvhost::HostScope inner(fresh);
        orvhost::HostBuilder(fresh).document(1).staves({STAFF}).measures(1).layers(1);
        orvhost::putMeasure(fresh, 1, c.keySig);
        FrameFixture(fresh).at(STAFF, 1).chord({{c.displacement, c.raiseLower}});
        // Hides the fixture's member of the same name, which stays empty in this test.
        OCNoteEntryCell cell(1, STAFF);
        ASSERT_TRUE(cell.Load());
        OCNote* note = static_cast<OCNoteEntry*>(cell.GetItemAt(0))->GetNoteAt(0);
        EXPECT_EQ(note->CalcPitchChar(), c.letter) << std::hex << c.keySig << std::dec << " " << c.displacement;
        EXPECT_EQ(note->CalcPitchRaiseLower(), c.alteration) << std::hex << c.keySig << std::dec << " " << c.displacement;
    }
}

TEST_F(Pitch, RestsUnloadableMeasuresAndOtherKeysAnswerZero) {
    orvhost::putMeasure(host, 1, 0x0001);
    orvhost::putMeasure(host, 3, 0x0200);
    FrameFixture music(host);
    music.at(STAFF, 1).chord({{0, 1}});
    // Must come before firstEntry loads the measure. With its flags intact this note would answer
    // G and 1 in the key of one sharp, so the zeros below come from the rest check.
    host.frames().stored(STAFF, 1, 0).entries[0].flags = 0;  // now a rest holding a note record
    music.at(STAFF, 2).chord({{0, 1}});                      // measure 2 has no record
    music.at(STAFF, 3).chord({{0, 1}});                      // a key that is neither major nor minor
    OCNote* rest = firstEntry(1)->GetNoteAt(0);
    EXPECT_EQ(rest->CalcPitchChar(), 0);
    EXPECT_EQ(rest->CalcPitchRaiseLower(), 0);
    // Loading measure 2 ends the life of the rest pointer above, which is not used again.
    OCNote* noMeasure = firstEntry(2)->GetNoteAt(0);
    EXPECT_EQ(noMeasure->CalcPitchChar(), 0);
    EXPECT_EQ(noMeasure->CalcPitchRaiseLower(), 0);
    OCNote* otherKey = firstEntry(3)->GetNoteAt(0);
    // Here the letter is not zero, just the alteration. Counting letters with A as 0, index -1 is
    // the one before A, which is G.
    EXPECT_EQ(otherKey->CalcPitchChar(), 'G') << "root index -1, displacement 0";
    EXPECT_EQ(otherKey->CalcPitchRaiseLower(), 0) << "whatever the note's own raise/lower";
}

TEST_F(Pitch, ActualDisplacementAddsTheClefAndTheStaffTransposition) {
    const uint32_t SOSC = OXTag('S', 'O', 'S', 'C'), GBCF = 0x67626366u;
    FrameFixture(host).at(STAFF, 2).position(768).chord({{3}});
    // The clef record stored further down is keyed by this same index, 5.
    host.frames().stored(STAFF, 2, 0).entries[0].clefIndex = 5;
    OCNote* note = firstEntry(2)->GetNoteAt(0);
    EXPECT_EQ(note->CalcActualDisplacement(), 3) << "no clef or staff record adds nothing";

    std::vector<uint8_t> clef(18, 0);
    // The offset is a signed 16-bit value in the first two bytes of the clef record.
    const int16_t offset = -4;
    std::memcpy(&clef[0], &offset, 2);
    host.records().put(GBCF, RecordKey::global(5), clef);
    // The staff record's key is made of the staff, the measure and, from byte 4, the 32-bit
    // position, which has to equal the 768 given to the entry above.
    EDataID key = {};
    key.other.cmper = STAFF;
    key.other.inci = 2;
    const int32_t position = 768;
    std::memcpy(&key.bytes[4], &position, 4);
    std::vector<uint8_t> staff(114, 0);
    // In this packing the interval starts at bit 6, so 2 is stored as 0x0080, at byte 20 of the
    // record.
    const uint16_t transposition = 2 << 6;  // interval 2, not chromatic
    std::memcpy(&staff[20], &transposition, 2);
    host.records().put(SOSC, RecordKey::of(key), staff);
    // Empties the log so that the count below covers the next calculation alone.
    host.clearRecordCalls();
    // 3 from the note, -4 from the clef and 2 from the staff make 1. The same note answered 3
    // before the records were stored, so they are looked up at each call.
    EXPECT_EQ(note->CalcActualDisplacement(), 1);
    // Stops the test on a wrong count, because the next lines index the second call.
    ASSERT_EQ(host.recordCalls().size(), 2u);
    EXPECT_EQ(host.recordCalls()[1].tag, SOSC);
    EXPECT_EQ(host.recordCalls()[1].key, RecordKey::of(key)) << "staff, measure and position of the entry";
}

// The seven notes from the root of a key, displacements 0 to 6, against the
// key's scale spelled out: a sharp or flat enters each letter in the order
// of the key signature (F C G D A E B, B E A D G C F), and past seven the
// order starts again, so that a letter takes a second one.
TEST_F(Pitch, EveryKeySignatureAltersTheLettersItsAccidentalsReach) {
    // A minor key starts two letters below the major key with the same accidentals: 0x0001 begins
    // on G, 0x0101 on E. Eight sharps, 0x0008, go once through all seven letters and then reach F
    // again, hence F##.
    struct Case {
        uint16_t keySig;
        const char* scale;
    } cases[] = {
        {0x0000, "C D E F G A B"},
        {0x0001, "G A B C D E F#"},
        {0x0002, "D E F# G A B C#"},
        {0x0003, "A B C# D E F# G#"},
        {0x0004, "E F# G# A B C# D#"},
        {0x0005, "B C# D# E F# G# A#"},
        {0x0006, "F# G# A# B C# D# E#"},
        {0x0007, "C# D# E# F# G# A# B#"},
        {0x0008, "G# A# B# C# D# E# F##"},
        {0x0009, "D# E# F## G# A# B# C##"},
        {0x00FF, "F G A Bb C D E"},
        {0x00FE, "Bb C D Eb F G A"},
        {0x00FD, "Eb F G Ab Bb C D"},
        {0x00FC, "Ab Bb C Db Eb F G"},
        {0x00FB, "Db Eb F Gb Ab Bb C"},
        {0x00FA, "Gb Ab Bb Cb Db Eb F"},
        {0x00F9, "Cb Db Eb Fb Gb Ab Bb"},
        {0x00F8, "Fb Gb Ab Bbb Cb Db Eb"},
        {0x00F7, "Bbb Cb Db Ebb Fb Gb Ab"},
        // minor keys
        {0x0100, "A B C D E F G"},
        {0x0101, "E F# G A B C D"},
        {0x0103, "F# G# A B C# D E"},
        {0x01FF, "D E F G A Bb C"},
        {0x01FE, "G A Bb C D Eb F"},
        {0x01FD, "C D Eb F G Ab Bb"},
        {0x01FC, "F G Ab Bb C Db Eb"},
        {0x01FB, "Bb C Db Eb F Gb Ab"},
        {0x01FA, "Eb F Gb Ab Bb Cb Db"},
        {0x01F9, "Ab Bb Cb Db Eb Fb Gb"},
        {0x01F8, "Db Eb Fb Gb Ab Bbb Cb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "key word 0x" << c.keySig << ": " << c.scale);
        orvhost::Host fresh;
        orvhost::HostScope inner(fresh);
        orvhost::HostBuilder(fresh).document(1).staves({STAFF}).measures(1).layers(1);
        orvhost::putMeasure(fresh, 1, c.keySig);
        // One chord carries the whole scale, and the note at index i has displacement i.
        FrameFixture(fresh).at(STAFF, 1).chord({{0}, {1}, {2}, {3}, {4}, {5}, {6}});
        OCNoteEntryCell cell(1, STAFF);
        ASSERT_TRUE(cell.Load());
        auto* entry = static_cast<OCNoteEntry*>(cell.GetItemAt(0));
        ASSERT_EQ(entry->GetCount(), 7);
        std::istringstream spelled(c.scale);
        std::string note;
        // Every scale must spell all seven names, since the loop also ends when the string does.
        for (int i = 0; i < 7 && spelled >> note; i++) {
            // Only the lowercase b counts as a flat, so the letter B adds nothing: "Bbb" gives -2,
            // "F##" gives 2.
            const int alteration = static_cast<int>(std::count(note.begin(), note.end(), '#')) -
                                   static_cast<int>(std::count(note.begin(), note.end(), 'b'));
            OCNote* n = entry->GetNoteAt(i);
            EXPECT_EQ(n->CalcPitchChar(), note[0]) << "displacement " << i;
            EXPECT_EQ(n->CalcPitchRaiseLower(), alteration) << "displacement " << i << ", " << note;
        }
    }
}

// The clef's offset and the staff's interval, from either packing and of
// either sign, are added in 16 bits.
TEST_F(Pitch, ActualDisplacementAddsSignedIntervalsOfBothPackingsInSixteenBits) {
    const uint32_t GBCF = 0x67626366u;
    // With 0x2000 set, the interval is the signed low byte, 0xFD being -3, and the alteration sits
    // in the four bits above it. Without it, the interval is the signed six bits from bit 6, where
    // 0x3E is -2, and the alteration is the six bits below. Alterations never enter the expected
    // sum. 0x8000 adds no interval, leaving 6 - 4 = 2. In the first wrapping case 32767 + 1 + 127
    // is 32895, which becomes -32641 after subtracting 65536.
    struct Case {
        const char* what;
        int16_t displacement, clefOffset;
        uint16_t transposition;
        int16_t expected;
    } cases[] = {
        {"chromatic, interval -3", 4, 0, 0x2000 | 0x0100 | 0xFD, 1},
        {"chromatic, interval 7 and alteration -1", 0, -2, 0x2F07, 5},
        {"not chromatic, interval -2", 3, 1, 0x3E << 6, 2},
        {"not chromatic, interval 31 and alteration -1", -40, 0, (31 << 6) | 0x3F, -9},
        {"set to clef only", 6, -4, 0x8000, 2},
        {"wraps above 32767", 32767, 1, 0x207F, static_cast<int16_t>(-32641)},
        {"wraps below -32768", -32768, -1, 0x2080, 32639},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        orvhost::Host fresh;
        orvhost::HostScope inner(fresh);
        orvhost::HostBuilder(fresh).document(1).staves({STAFF}).measures(1).layers(1);
        FrameFixture(fresh).at(STAFF, 1).position(512).chord({{c.displacement}});
        // Has to match the global key of the clef record below, and be set before the cell is
        // loaded.
        fresh.frames().stored(STAFF, 1, 0).entries[0].clefIndex = 2;
        std::vector<uint8_t> clef(18, 0);
        std::memcpy(&clef[0], &c.clefOffset, 2);
        fresh.records().put(GBCF, RecordKey::global(2), clef);
        // Measure 1 and position 512 repeat the entry's own place, which the staff lookup uses.
        orvhost::putCurrentStaffSpec(fresh, STAFF, 1, 512, c.transposition);
        OCNoteEntryCell cell(1, STAFF);
        ASSERT_TRUE(cell.Load());
        OCNote* note = static_cast<OCNoteEntry*>(cell.GetItemAt(0))->GetNoteAt(0);
        EXPECT_EQ(note->CalcActualDisplacement(), c.expected);
    }
}
