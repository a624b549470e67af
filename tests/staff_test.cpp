// Staff records and their transposition, the current staff current with its
// own key, pages and the layout calls, against records laid out by
// host/fixture_texts.h.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/ocstring.h"
#include "framework/entries/noteentry.h"
#include "framework/scoredata/staff.h"
#include "host/fixture_texts.h"
#include "tests/support/hostscenario.h"
#include "tests/support/texts.h"
#ifndef _WIN32
#include "platform/standin.h"
#endif

using orvhost::Fn;
using orvhost::RecordKey;

namespace {

class StaffRecords : public HostTest {
protected:
    // Reads the bytes the host holds under a tag and key, past the staff classes, so that saved
    // data is checked independently of the code that wrote it.
    std::vector<uint8_t> stored(uint32_t tag, const RecordKey& key) { return storedBytes(host, tag, key); }
};


// One entry of a frame of (staff, measure), at a position.
struct OneEntry {
    EXTGF2005a frame;
    EXENTRY entry;
    OneEntry(int16_t staff, int16_t measure, int32_t position) {
        std::memset(&frame, 0, sizeof frame);
        std::memset(&entry, 0, sizeof entry);
        frame.staffSlot = staff;
        frame.meas = measure;
        // The frame points at the entry inside this same object, so the object must outlive any
        // OCNoteEntry built on the two.
        frame.entries = &entry;
        frame.entryCount = 1;
        entry.durationPosition = position;
        entry.duration = 256;
    }
    // A copied frame would still point at the entry of the object it was copied from, so copying
    // is ruled out.
    OneEntry(const OneEntry&) = delete;
};

}  // namespace

// Interval and alteration of every packing, loaded from the record's offset
// 20 so that the field's place is checked too.
TEST_F(StaffRecords, TranspositionOfBothPackings) {
    // Bit 13 (0x2000) chooses the packing, and both fields are signed in either one. 0x23FE is
    // chromatic: the low byte 0xFE is -2 and bits 8-11 are 3. 0x0820 is not: bits 6-11 and bits
    // 0-5 both hold 0x20, which is -32 in six bits.
    struct Case {
        uint16_t word;
        short interval, alteration;
    } cases[] = {
        {0x0000, 0, 0},
        // chromatic: interval bits 0-7, alteration bits 8-11
        {0x2103, 3, 1},
        {0x23FE, -2, 3},
        {0x2F80, -128, -1},
        {0x277F, 127, 7},
        {0x2800, 0, -8},
        {0xE105, 5, 1},  // the other flag bits do not reach the fields
        // not chromatic: interval bits 6-11, alteration bits 0-5
        {(3 << 6) | 2, 3, 2},
        {0x0FFF, -1, -1},
        {0x07DF, 31, 31},
        {0x0820, -32, -32},
        {0x1000 | (5 << 6), 5, 0},  // bit 12 is no part of either field
        {0xC000 | (2 << 6) | 0x3E, 2, -2},
        {0x8000, 0, 0},  // set to clef, no interval
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.word);
        // Record 4 is written again for each word and read by a new OCStaff, so no value can be
        // left over from the case before.
        orvhost::putStaff(host, 4, c.word);
        OCStaff staff(PDK_VERSION_PARAMETER);
        ASSERT_TRUE(staff.Load(4));
        EXPECT_EQ(staff.GetTransposeInterval(), c.interval);
        EXPECT_EQ(staff.GetTransposeAlteration(), c.alteration);
    }
}

TEST_F(StaffRecords, StaffRecordIsCarriedWholeAndClonedIntoItself) {
    OCStaff fresh(PDK_VERSION_PARAMETER);
    std::vector<uint8_t> zero(114, 0);
    EXPECT_EQ(std::memcmp(&fresh._staffrecord, zero.data(), 114), 0);
    EXPECT_EQ(fresh.Tag(), 0x534F4953u);
    EXPECT_EQ(fresh.DataSize(), 114);
    EXPECT_STREQ(fresh.ClassName(), "OCStaff");

    orvhost::putStaff(host, 2, 0x2103, 9);
    // The bytes as the host keeps them serve as the reference for the load, the save under another
    // number and the clone.
    const std::vector<uint8_t> original = stored(orvhost::TAG_STAFF, RecordKey::other(2));
    OCStaff staff(PDK_VERSION_PARAMETER);
    ASSERT_TRUE(staff.Load(2));
    EXPECT_EQ(staff._loadedsize, 114);
    EXPECT_EQ(staff._staffrecord.fullNameID, 9);
    EXPECT_EQ(std::memcmp(&staff._staffrecord, original.data(), 114), 0);
    ASSERT_EQ(host.recordCalls().size(), 1u);
    EXPECT_EQ(host.recordCalls()[0].size, 114);
    EXPECT_EQ(host.recordCalls()[0].version, PDK_VERSION_PARAMETER) << "a 114-byte staff is not adapted";

    ASSERT_TRUE(staff.SaveAs(3));
    // Equality over the whole record shows that SaveAs also carries the bytes that no getter
    // interprets.
    EXPECT_EQ(stored(orvhost::TAG_STAFF, RecordKey::other(3)), original);

    std::unique_ptr<__OCBaseData> clone(staff.CreateClone());
    auto* copy = dynamic_cast<OCStaff*>(clone.get());
    ASSERT_NE(copy, nullptr);
    // The data block pointer must lead to the clone's own record. Copied as it stands, it would
    // lead into the original, and the clone would read and write through a foreign object that may
    // be gone.
    EXPECT_EQ(copy->_datablock, &copy->_staffrecord);
    EXPECT_EQ(copy->_loadedsize, 114);
    EXPECT_EQ(std::memcmp(&copy->_staffrecord, original.data(), 114), 0);
}

// The full name: staff -> text block fullNameID -> raw text under 'txbl';
// a missing link gives the empty text.
TEST_F(StaffRecords, FullNameComesThroughItsTextBlock) {
    // Three chains: staff 1 leads to block 9 and raw text 5; staff 2 names block 10, which does
    // not exist; staff 3 reaches block 11, whose raw text is missing.
    orvhost::putStaff(host, 1, 0, 9);
    orvhost::putStaff(host, 2, 0, 10);
    orvhost::putStaff(host, 3, 0, 11);
    orvhost::putTextBlock(host, 9, 5);
    orvhost::putRawText(host, 5, "Flute");
    orvhost::putTextBlock(host, 11, 6);  // raw text 6 is missing
    // Raw text 0 exists on purpose: if a broken link were followed as number 0, staff 2 or 3 would
    // show this text instead of the empty one.
    orvhost::putRawText(host, 0, "raw text 0");
    struct Case {
        uint16_t staff;
        std::string name;
    } cases[] = {{1, "Flute"}, {2, ""}, {3, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.staff);
        OCStaff staff(PDK_VERSION_PARAMETER);
        ASSERT_TRUE(staff.Load(c.staff));
        EXPECT_EQ(take(staff.CreateFullNameString()), c.name);
    }
}

// --- the current staff current -------------------------------------------------

TEST_F(StaffRecords, CurrentStaffSpecIsKeyedByTheEntrysStaffMeasureAndPosition) {
    // The two records differ in position alone. 0x12345 needs more than 16 bits; cut to 16 it
    // would become 0x2345 and find nothing.
    orvhost::putCurrentStaffSpec(host, 4, 12, 768, 0x2103);
    orvhost::putCurrentStaffSpec(host, 4, 12, 0x12345, 0x0042);
    OneEntry at(4, 12, 768);
    OCNoteEntry entry(&at.entry, &at.frame, nullptr);
    OCCurrentStaffSpec current(PDK_VERSION_PARAMETER);
    std::vector<uint8_t> zero(114, 0);
    EXPECT_EQ(std::memcmp(&current._staffrecord, zero.data(), 114), 0);
    ASSERT_TRUE(current.Load(&entry));
    ASSERT_EQ(host.recordCalls().size(), 1u);
    EXPECT_EQ(host.recordCalls()[0].tag, 0x534F5343u);
    // Staff 4 and measure 12 come from the frame, position 768 from the entry, so the entry object
    // alone is enough to form the key.
    EXPECT_EQ(host.recordCalls()[0].key, orvhost::currentStaffSpecKey(4, 12, 768));
    EXPECT_EQ(host.recordCalls()[0].size, 114);
    EXPECT_EQ(current.GetTransposeInterval(), 3);
    EXPECT_STREQ(current.ClassName(), "OCCurrentStaffSpec");

    // All 32 bits of the position reach the key.
    OneEntry distant(4, 12, 0x12345);
    OCNoteEntry distantEntry(&distant.entry, &distant.frame, nullptr);
    ASSERT_TRUE(current.Load(&distantEntry));
    // 0x0042 is not chromatic: bits 0-5 hold 2 and bits 6-11 hold 1. An alteration of 2 therefore
    // proves that the second record was read, since 0x2103 would give 1.
    EXPECT_EQ(current.GetTransposeAlteration(), 2);

    // A save goes back under the key it was loaded with.
    current._staffrecord.transposition = 0x0001;
    ASSERT_TRUE(current.Save());
    // The transposition word stands at offset 20 of the record. It is looked up at 0x12345, the
    // position loaded last, not at the 768 of the first load.
    EXPECT_EQ(orvhost::wordAt(stored(0x534F5343u, orvhost::currentStaffSpecKey(4, 12, 0x12345)), 20), 0x0001);

    // No record was put for measure 13, so this load reaches for a key the host does not have and
    // fails.
    OneEntry missing(4, 13, 0);
    OCNoteEntry missingEntry(&missing.entry, &missing.frame, nullptr);
    EXPECT_FALSE(current.Load(&missingEntry));
    host.clearCalls();
    // The cast chooses the overload that takes an entry, as Load also accepts a number. A null
    // entry is refused before the host is asked.
    EXPECT_FALSE(current.Load(static_cast<OCNoteEntry*>(nullptr)));
    EXPECT_TRUE(host.calls().empty());
}

TEST_F(StaffRecords, CurrentStaffSpecRefusesTheNumberKeyedOperations) {
    // An ordinary staff 1 exists too, so Load(1) cannot fail merely for want of a record with that
    // number.
    orvhost::putStaff(host, 1, 0x2103);
    orvhost::putCurrentStaffSpec(host, 1, 1, 0, 0x2103);
    OneEntry at(1, 1, 0);
    OCNoteEntry entry(&at.entry, &at.frame, nullptr);
    OCCurrentStaffSpec current(PDK_VERSION_PARAMETER);
    // Checked once before anything is loaded and again afterwards, because the refusal must not
    // depend on the state of the object.
    EXPECT_FALSE(current.LoadFirst());
    ASSERT_TRUE(current.Load(&entry));
    // The successful load above did call the host. Clearing the log here lets the later check show
    // that the refused operations never got that far.
    host.clearCalls();
    EXPECT_FALSE(current.Load(static_cast<unsigned short>(1)));
    EXPECT_FALSE(current.SaveAs(1));
    EXPECT_FALSE(current.SaveNew());
    EXPECT_EQ(current.GetItemNo(), 0u);
    EXPECT_FALSE(current.LoadFirst());
    EXPECT_TRUE(host.calls().empty());
    EXPECT_GT(current._loadedsize, 0) << "the refused operations leave the loaded object alone";
}

TEST_F(StaffRecords, CloneOfACurrentStaffSpecIsAStaff) {
    orvhost::putCurrentStaffSpec(host, 4, 12, 768, 0x2103, 9);
    OneEntry at(4, 12, 768);
    OCNoteEntry entry(&at.entry, &at.frame, nullptr);
    OCCurrentStaffSpec current(PDK_VERSION_PARAMETER);
    ASSERT_TRUE(current.Load(&entry));
    std::unique_ptr<__OCBaseData> clone(current.CreateClone());
    ASSERT_NE(clone, nullptr);
    EXPECT_STREQ(clone->ClassName(), "OCStaff");
    // The clone is a plain OCStaff. Code that holds it cannot cast back to the current staff class
    // or load it by an entry.
    EXPECT_EQ(dynamic_cast<OCCurrentStaffSpec*>(clone.get()), nullptr);
    auto* staff = dynamic_cast<OCStaff*>(clone.get());
    ASSERT_NE(staff, nullptr);
    EXPECT_EQ(std::memcmp(&staff->_staffrecord, &current._staffrecord, 114), 0);
    // The eight key bytes are copied along with the record, while Tag follows the class of the
    // clone and so answers as a staff.
    EXPECT_EQ(std::memcmp(&staff->_dataid, &current._dataid, 8), 0);
    EXPECT_EQ(staff->_datablock, &staff->_staffrecord);
    EXPECT_EQ(staff->Tag(), 0x534F4953u);
}

// --- pages and layout ---------------------------------------------------------

TEST_F(StaffRecords, FullLayoutStartsAtPageOneWithFlagZero) {
    OCStaffSystems systems;
    systems.UpdateFullLayout();
    ASSERT_EQ(host.layoutCalls().size(), 1u);
    EXPECT_EQ(host.layoutCalls()[0].page, 1);
    EXPECT_EQ(host.layoutCalls()[0].flag, 0);
    const auto calls = host.callsTo(Fn::OX_UpdateLayout);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args.back(), PDK_VERSION_PARAMETER);
    EXPECT_EQ(host.calls().size(), 1u);
}

// The page asks for a layout from itself, then holds the page as the host
// has it after the layout.
TEST_F(StaffRecords, PageUpdateLayoutReloadsThePage) {
    orvhost::putPage(host, 2, 5);
    host.setBehaviour(Fn::OX_UpdateLayout, [](orvhost::Host& h, const uint32_t* a) -> uint32_t {
        orvhost::putPage(h, 2, static_cast<int16_t>(7 + static_cast<int16_t>(a[1])));
        return 1;
    });
    OCPage page(PDK_VERSION_PARAMETER);
    EXPECT_EQ(page.GetFirstSystem(), 0) << "a page never loaded";
    ASSERT_TRUE(page.Load(2));
    EXPECT_EQ(page.GetFirstSystem(), 5);
    EXPECT_EQ(page._loadedsize, 24);

    // The general call log and the record log are separate, so both are emptied before the order
    // of calls is checked.
    host.clearCalls();
    host.clearRecordCalls();
    ASSERT_TRUE(page.UpdateLayout(true));
    EXPECT_EQ(page.GetFirstSystem(), 8);
    ASSERT_EQ(host.calls().size(), 2u);
    // The layout must come before the load. The other way round the page would still hold first
    // system 5, from before the layout changed it.
    EXPECT_EQ(host.calls()[0].fn, Fn::OX_UpdateLayout);
    EXPECT_EQ(host.calls()[0].args, (std::vector<uint32_t>{2, 1, PDK_VERSION_PARAMETER}));
    EXPECT_EQ(host.calls()[1].fn, Fn::OX_LoadEData);
    ASSERT_EQ(host.recordCalls().size(), 1u);
    EXPECT_EQ(host.recordCalls()[0].tag, orvhost::TAG_PAGE);
    EXPECT_EQ(host.recordCalls()[0].key, RecordKey::other(2));

    ASSERT_TRUE(page.UpdateLayout(false));
    EXPECT_EQ(page.GetFirstSystem(), 7);
    // The log was not cleared since the first update, so entries 0 and 1 are its layout and load,
    // and entry 2 is the layout of this second one.
    EXPECT_EQ(host.calls()[2].args, (std::vector<uint32_t>{2, 0, PDK_VERSION_PARAMETER}));

    // A page the host does not have: the layout is still asked for, the load fails.
    OCPage missing(PDK_VERSION_PARAMETER);
    // The key is set by hand because no load of page 40 could succeed. UpdateLayout takes its page
    // number from this key, as the first argument below confirms.
    missing._dataid.other.cmper = 40;
    host.clearCalls();
    EXPECT_FALSE(missing.UpdateLayout(false));
    EXPECT_EQ(host.countCalls(Fn::OX_UpdateLayout), 1);
    EXPECT_EQ(host.callsTo(Fn::OX_UpdateLayout)[0].args[0], 40u);
}

TEST(StaffClasses, NamesOfTheLayoutClasses) {
    EXPECT_STREQ(OCPage(PDK_VERSION_PARAMETER).ClassName(), "OCPage");
    EXPECT_EQ(OCPage(PDK_VERSION_PARAMETER).Tag(), 0x534F5047u);
    EXPECT_STREQ(OCStaffSystems().ClassName(), "OCStaffSystems");
    EXPECT_STREQ(OCStaffListIncis().ClassName(), "OCStaffListIncis");
}

// --- what reaches the developer (captured by the native stand-in) -----------

#ifndef _WIN32
namespace {

class StaffDump : public StaffRecords {
protected:
    void SetUp() override {
        __OCBase::DebugOut("");  // the console set-up happens once; get it behind us
        // Each test starts with empty captures, so the text set-up may have written is not mixed
        // into the dump.
        standin::clearCaptures();
    }
};

}  // namespace

TEST_F(StaffDump, DumpShowsTheRecordLinesThenTheTransposition) {
    // 0x2F80 carries the chromatic bit 0x2000, alteration 0xF, which is -1, and interval 0x80,
    // which is -128. The dump must show both as signed numbers.
    orvhost::putStaff(host, 6, 0x2F80);
    OCStaff staff(PDK_VERSION_PARAMETER);
    ASSERT_TRUE(staff.Load(6));
    standin::clearCaptures();
    staff.DebugDump();
    // The data block line holds the address of the record cut to an int, which changes from run to
    // run, so the expected text is built from this very object.
    EXPECT_EQ(standin::consoleText(),
              "======== DebugDump === Class Name: OCStaff ========\n"
              "Data block:  " +
                  std::to_string(static_cast<int>(reinterpret_cast<intptr_t>(staff._datablock))) +
                  "\n"
                  "Loaded size:  114\n"
                  "dataid.other.cmper:  6\n"
                  "Transposition:  TRUE\n"
                  "Chromatic Transposition: TRUE\n"
                  "Transposition - Set to clef:  FALSE\n"
                  "Transposition - Simplify key:  TRUE\n"
                  "Transposition - Alteration:  -1\n"
                  "Transposition - Interval:  -128\n");
}

// 0x8000 reports set to clef as TRUE. 0x4000 works the other way round: with the bit set, simplify
// key is FALSE, and without it TRUE. The word 0x0000 gives Transposition FALSE, the other two
// TRUE.
TEST_F(StaffDump, TranspositionFlagsInTheDump) {
    struct Case {
        uint16_t word;
        const char* lines;
    } cases[] = {
        {0x0000,
         "Transposition:  FALSE\nChromatic Transposition: FALSE\nTransposition - Set to clef:  FALSE\n"
         "Transposition - Simplify key:  TRUE\nTransposition - Alteration:  0\nTransposition - Interval:  0\n"},
        {0x8000,
         "Transposition:  TRUE\nChromatic Transposition: FALSE\nTransposition - Set to clef:  TRUE\n"
         "Transposition - Simplify key:  TRUE\nTransposition - Alteration:  0\nTransposition - Interval:  0\n"},
        {0x4000 | (3 << 6) | 2,
         "Transposition:  TRUE\nChromatic Transposition: FALSE\nTransposition - Set to clef:  FALSE\n"
         "Transposition - Simplify key:  FALSE\nTransposition - Alteration:  2\nTransposition - Interval:  3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.word);
        OCStaff staff(PDK_VERSION_PARAMETER);
        // The word goes straight into the record without a load, as the dump reads the object's
        // own data.
        staff._staffrecord.transposition = c.word;
        standin::clearCaptures();
        staff.DebugDump();
        const std::string text = standin::consoleText();
        const std::string tail = c.lines;
        // Guards the subtraction below: the sizes are unsigned, so a text shorter than the tail
        // would give a huge offset and substr would throw.
        ASSERT_GE(text.size(), tail.size());
        // Comparing the end of the text alone leaves out the lines before it, among them the
        // address, which do not depend on the transposition word.
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    }
}

TEST_F(StaffDump, LoadAllSystemsShowsItsPlaceholderMessage) {
    OCStaffListIncis incis;
    incis.LoadAllSystems();
    ASSERT_EQ(standin::messageBoxes().size(), 1u);
    EXPECT_EQ(standin::messageBoxes()[0].text, "Implement LoadAllSystems!");
    EXPECT_EQ(standin::messageBoxes()[0].caption, "Info Message");
    EXPECT_EQ(standin::messageBoxes()[0].type, 0u);
    EXPECT_EQ(standin::messageBoxes()[0].owner, nullptr);
    EXPECT_TRUE(host.calls().empty()) << "it loads nothing";
}
#endif
