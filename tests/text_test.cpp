// Raw texts, text blocks, text-expression definitions, expressions with
// their staff lists, and MIDI expressions with their region browser, against
// records laid out by host/fixture_texts.h.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/ocstring.h"
#include "framework/regions/region.h"
#include "framework/scoredata/expression.h"
#include "framework/scoredata/text.h"
#include "host/builder.h"
#include "host/fixture_texts.h"
#include "tests/support/hostscenario.h"
#include "tests/support/texts.h"
#include "tests/support/regions.h"
#ifndef _WIN32
#include "platform/standin.h"
#endif

using orvhost::ExpressionFields;
using orvhost::Fn;
using orvhost::RecordKey;
using Modes = OCStaffListElement;

namespace {

// GoogleTest builds a new fixture object for each test, so the host inherited from HostTest, its
// records and its call log start afresh each time. The helpers only read what that host holds or
// has logged.
class Texts : public HostTest {
protected:
    // The record calls of one function, in order.
    std::vector<orvhost::RecordCall> recordCallsTo(Fn fn) const {
        // The matching calls are copied out in log order, so a result can still be examined after
        // the host's log has been cleared or has grown.
        std::vector<orvhost::RecordCall> out;
        for (const auto& c : host.recordCalls()) {
            if (c.fn == static_cast<int>(fn)) out.push_back(c);
        }
        return out;
    }
    std::vector<uint8_t> stored(uint32_t tag, const RecordKey& key) { return storedBytes(host, tag, key); }
};


// Gives the bytes a stored raw text should have, the terminating zero included: "Ob." becomes four
// bytes and the empty text a single zero byte.
std::vector<uint8_t> bytesOf(const std::string& text) {
    std::vector<uint8_t> v(text.begin(), text.end());
    v.push_back(0);
    return v;
}

}  // namespace

// --- raw texts --------------------------------------------------------------

TEST_F(Texts, RawTextIsSizedByTheHostThenLoadedByNumberUnderItsTag) {
    // Number 5 is filled under two tags with different texts, so a load that went by the number
    // alone would show up as the wrong text further down.
    orvhost::putRawText(host, 5, "Flute");
    orvhost::putRawText(host, 5, "dolce", orvhost::TAG_EXPRESSION_RAWTEXT);

    OCRawText raw(PDK_VERSION_PARAMETER);
    ASSERT_TRUE(raw.Load(5));
    // Six is the five letters of "Flute" plus the terminating zero; the loaded size counts bytes
    // of the record, not characters of the text.
    EXPECT_EQ(raw._loadedsize, 6);
    EXPECT_EQ(take(raw.CreateString()), "Flute");

    // A size query (no buffer, size 0) precedes the load with that size.
    const auto loads = recordCallsTo(Fn::OX_LoadEData);
    // Only the first and the last load are pinned down. How many calls the library makes between
    // the size query and the real load is left open, so the test demands at least two.
    ASSERT_GE(loads.size(), 2u);
    EXPECT_TRUE(loads.front().nullBuffer);
    EXPECT_EQ(loads.front().size, 0);
    EXPECT_EQ(loads.front().version, PDK_VERSION_PARAMETER);
    EXPECT_FALSE(loads.back().nullBuffer);
    EXPECT_EQ(loads.back().size, 6);
    EXPECT_EQ(loads.back().key, RecordKey::other(5));
    for (const auto& c : loads) EXPECT_EQ(c.tag, orvhost::TAG_RAWTEXT);
    EXPECT_EQ(host.records().shortLoads(), 0);

    OCRawText expressionText(PDK_VERSION_PARAMETER);
    // The custom tag has to be in place before Load, because it decides which record the number 5
    // refers to.
    expressionText._customtag = orvhost::TAG_EXPRESSION_RAWTEXT;
    ASSERT_TRUE(expressionText.Load(5));
    EXPECT_EQ(take(expressionText.CreateString()), "dolce");

    // Reloading a record of another size gets a block of that size.
    orvhost::putRawText(host, 6, "Piccolo flute");
    // The same object is loaded again on purpose: its block held 6 bytes and now needs 14, the 13
    // characters of "Piccolo flute" plus the zero. Keeping the first block would overrun it.
    ASSERT_TRUE(raw.Load(6));
    EXPECT_EQ(raw._loadedsize, 14);
    EXPECT_EQ(raw._blocksize, 14);
    EXPECT_EQ(take(raw.CreateString()), "Piccolo flute");
}

TEST_F(Texts, RawTextIsReadByNumberOnlyAndCannotBeCloned) {
    orvhost::putRawText(host, 1, "one");
    OCRawText raw(PDK_VERSION_PARAMETER);
    // The refusal has to come from the class itself, which is why the call log must still be empty
    // afterwards.
    EXPECT_FALSE(raw.LoadFirst());
    EXPECT_TRUE(host.calls().empty());
    EXPECT_EQ(raw.CreateObject(PDK_VERSION_PARAMETER), nullptr);
    ASSERT_TRUE(raw.Load(1));
    // Cloning is tried with a loaded record, so the null answer cannot be put down to an empty
    // object; it goes with CreateObject answering null.
    EXPECT_EQ(raw.CreateClone(), nullptr);

    // A raw text that is missing (or was never loaded) answers the empty text.
    EXPECT_FALSE(raw.Load(2));
    // This object held "one" a moment ago. The failed load must bring the loaded size back to 0,
    // or CreateString would go on answering the earlier text for a record that does not exist.
    EXPECT_EQ(raw._loadedsize, 0);
    EXPECT_EQ(take(raw.CreateString()), "");
    OCRawText fresh(PDK_VERSION_PARAMETER);
    EXPECT_EQ(take(fresh.CreateString()), "");
}

TEST_F(Texts, RawTextWithoutTerminatorEndsAtTheEndOfItsRecord) {
    // Two ends compete here. Record 7 has no zero, so the text must stop at the loaded size of 3;
    // record 8 has a zero at index 1, so the text stops there and the 'y' behind it is not part of
    // it.
    orvhost::putRawTextBytes(host, 7, {'a', 'b', 'c'});
    orvhost::putRawTextBytes(host, 8, {'x', 0, 'y', 0});
    OCRawText raw(PDK_VERSION_PARAMETER);
    ASSERT_TRUE(raw.Load(7));
    EXPECT_EQ(take(raw.CreateString()), "abc");
    ASSERT_TRUE(raw.Load(8));
    EXPECT_EQ(take(raw.CreateString()), "x");
}

// SetText replaces the characters; a save then writes the new text and its
// terminating zero, whatever the size of the record the host held.
TEST_F(Texts, SetTextThenSaveWritesTheNewLengthPlusOne) {
    // The host's record takes 9 bytes, "Clarinet" and its zero. The replacements need 4, 18 and 1
    // bytes, which covers a shorter text, a longer one and the smallest possible record.
    for (const std::string replacement : {"Ob.", "Oboe d'amore in A", ""}) {
        SCOPED_TRACE(replacement);
        // The record is put back on each pass, because the save of the pass before has overwritten
        // number 3 with its replacement.
        orvhost::putRawText(host, 3, "Clarinet");
        OCRawText raw(PDK_VERSION_PARAMETER);
        ASSERT_TRUE(raw.Load(3));
        OCString text;
        text.SetCString(replacement.c_str());
        raw.SetText(&text);
        // Two sizes part company after SetText: _loadedsize still tells what the host delivered,
        // while _blocksize tells what the object holds. Save must go by the second. With the
        // first, "Ob." would be written as 9 bytes out of a block of 4.
        EXPECT_EQ(raw._loadedsize, 9) << "the loaded state is not changed";
        EXPECT_EQ(raw._blocksize, static_cast<int32_t>(replacement.size() + 1));
        EXPECT_EQ(static_cast<const char*>(raw._datablock)[replacement.size()], '\0');
        EXPECT_EQ(take(raw.CreateString()), replacement);

        host.clearRecordCalls();
        ASSERT_TRUE(raw.Save());
        const auto saves = recordCallsTo(Fn::OX_SaveEData);
        ASSERT_EQ(saves.size(), 1u);
        EXPECT_EQ(saves[0].size, static_cast<int32_t>(replacement.size() + 1));
        EXPECT_EQ(saves[0].tag, orvhost::TAG_RAWTEXT);
        EXPECT_EQ(stored(orvhost::TAG_RAWTEXT, RecordKey::other(3)), bytesOf(replacement));
    }
}

TEST_F(Texts, SetTextOnARawTextThatWasNeverLoadedIsNotSaved) {
    OCRawText raw(PDK_VERSION_PARAMETER);
    OCString text;
    text.SetCString("new");
    raw.SetText(&text);
    EXPECT_EQ(raw._blocksize, 4);
    // The object does hold a block of 4 bytes at this point, so having data is not enough: without
    // an earlier load both Save and SaveAs refuse, and they do so before reaching the host.
    EXPECT_FALSE(raw.Save());
    EXPECT_FALSE(raw.SaveAs(4));
    EXPECT_TRUE(host.calls().empty());
}

// SaveAs under a number whose record is longer, shorter or missing writes
// exactly the bytes the object holds: the host never reads past the block
// and never cuts the text.
TEST_F(Texts, SaveAsWritesTheHeldTextUnderTheNewNumber) {
    orvhost::putRawText(host, 1, "Violin I");
    orvhost::putRawText(host, 2, "a name much longer than the first");
    orvhost::putRawText(host, 3, "V");
    OCRawText raw(PDK_VERSION_PARAMETER);
    ASSERT_TRUE(raw.Load(1));
    // The held text takes 9 bytes. Record 2 has 34, record 3 has 2 and record 40 does not exist,
    // so a save that took its size from the target record would go wrong in a different way for
    // each.
    for (int16_t target : {2, 3, 40}) {
        ASSERT_TRUE(raw.SaveAs(target)) << target;
        EXPECT_EQ(stored(orvhost::TAG_RAWTEXT, RecordKey::other(static_cast<uint16_t>(target))), bytesOf("Violin I"))
            << target;
    }
    // Saving under other numbers must leave the record the text was loaded from as it was.
    EXPECT_EQ(stored(orvhost::TAG_RAWTEXT, RecordKey::other(1)), bytesOf("Violin I"));
}

// --- text blocks and definitions: the chain ---------------------------------

TEST_F(Texts, TextBlockNamesItsRawText) {
    // Block 9 refers to raw text 5. The two numbers differ so that using the block's own number
    // for the raw text would find nothing.
    orvhost::putTextBlock(host, 9, 5);
    orvhost::putRawText(host, 5, "Flute");
    orvhost::putRawText(host, 5, "wrong tag", orvhost::TAG_EXPRESSION_RAWTEXT);
    OCTextBlock block(PDK_VERSION_PARAMETER);
    ASSERT_TRUE(block.Load(9));
    EXPECT_EQ(block._loadedsize, 26);
    EXPECT_EQ(block.GetRawTextID(), 5);
    EXPECT_EQ(take(block.CreateRawTextString()), "Flute");

    // The 24 bytes the library does not read go back unchanged.
    const std::vector<uint8_t> before = stored(orvhost::TAG_TEXTBLOCK, RecordKey::other(9));
    ASSERT_TRUE(block.Save());
    EXPECT_EQ(stored(orvhost::TAG_TEXTBLOCK, RecordKey::other(9)), before);

    std::unique_ptr<__OCBaseData> clone(block.CreateClone());
    auto* copy = dynamic_cast<OCTextBlock*>(clone.get());
    ASSERT_NE(copy, nullptr);
    // The record lives inside the object, so the clone's _datablock has to point into the clone. A
    // copied pointer would still lead into the source block, and dangle once that is destroyed.
    EXPECT_EQ(copy->_datablock, &copy->_textblock);
    EXPECT_EQ(std::memcmp(&copy->_textblock, &block._textblock, 26), 0);
}

// Every missing link of definition -> text block -> raw text gives the
// empty text, never null; a link that did not load is not followed.
TEST_F(Texts, TextChainAnswersTheEmptyTextAtEveryMissingLink) {
    // One state of the chain: the three flags say which of its records exist, and the remaining
    // members say what text and which loads should follow from that.
    struct Case {
        const char* what;
        bool definition, block, raw;
        std::string expected;
        std::vector<uint32_t> tags;  // of the record calls in order, a run of one tag counted once
    };
    const uint32_t TX = orvhost::TAG_TEXTBLOCK, XP = orvhost::TAG_EXPRESSION_RAWTEXT;
    const Case cases[] = {
        {"whole chain", true, true, true, "^fontTxt(1)dolce", {TX, XP}},
        {"raw text missing", true, true, false, "", {TX, XP}},
        {"text block missing", true, false, true, "", {TX}},
        {"definition missing", false, true, true, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a host of its own, because records put for an earlier case would fill the
        // very links that a later case leaves out.
        orvhost::Host fresh;
        orvhost::HostScope use(fresh);
        if (c.definition) orvhost::putTextExpressionDef(fresh, 2, 9, 4, "soft");
        if (c.block) orvhost::putTextBlock(fresh, 9, 5);
        if (c.raw) orvhost::putRawText(fresh, 5, "^fontTxt(1)dolce", XP);
        orvhost::putRawText(fresh, 5, "under txbl");  // the definition's raw text is never read under 'txbl'

        OCTextExpressionDef definition(PDK_VERSION_PARAMETER);
        EXPECT_EQ(definition.Load(2), c.definition);
        // The definition's own load is dropped from the log here, so the expected tags begin with
        // the text block. With no definition loaded the list must stay empty, since there is no
        // link to follow.
        fresh.clearRecordCalls();
        EXPECT_EQ(take(definition.CreateTextString()), c.expected);
        std::vector<uint32_t> tags;
        for (const auto& call : fresh.recordCalls()) {
            EXPECT_EQ(call.fn, static_cast<int>(Fn::OX_LoadEData));
            // One record can take several loads, such as a size query and the load proper. Runs of
            // a tag are folded together so that only the order of the links counts: TX, XP, XP is
            // noted as TX, XP.
            if (tags.empty() || tags.back() != call.tag) tags.push_back(call.tag);
        }
        EXPECT_EQ(tags, c.tags);
    }
}

TEST_F(Texts, TextBlockThatDidNotLoadNamesNoRawText) {
    // Raw text 0 exists so that a zeroed block, which would name number 0, cannot pass by luck:
    // following it would give this text instead of the empty one.
    orvhost::putRawText(host, 0, "raw text 0");
    OCTextBlock block(PDK_VERSION_PARAMETER);
    EXPECT_FALSE(block.Load(9));
    host.clearRecordCalls();
    EXPECT_EQ(take(block.CreateRawTextString()), "");
    EXPECT_TRUE(host.recordCalls().empty());

    orvhost::putTextBlock(host, 9, 5);
    ASSERT_TRUE(block.Load(9));
    EXPECT_EQ(take(block.CreateRawTextString()), "") << "raw text 5 is missing";

    // A failed reload keeps the embedded bytes of the block before; they
    // are not taken for the missing block's.
    orvhost::putRawText(host, 5, "Flute");
    // The chain is first shown to work with raw text 5 present. Only then does the empty answer
    // after the failed reload prove that the load state decided it.
    EXPECT_EQ(take(block.CreateRawTextString()), "Flute");
    EXPECT_FALSE(block.Load(10));
    // The number is still readable after the failure, so GetRawTextID alone cannot tell whether
    // the block is valid. CreateRawTextString has to look at the load state before it follows that
    // number.
    EXPECT_EQ(block.GetRawTextID(), 5);
    EXPECT_EQ(take(block.CreateRawTextString()), "");
}

// CloneFrom between two objects of a dynamic class copies the bytes that the
// source holds into a block of the target's own.
TEST_F(Texts, CloneFromCopiesTheHeldBytes) {
    orvhost::putRawText(host, 1, "Clarinet in B");
    OCRawText source(PDK_VERSION_PARAMETER);
    ASSERT_TRUE(source.Load(1));
    OCString text;
    text.SetCString("Cl.");
    // This sets the two sizes of the source apart: 14 bytes were loaded, 4 are held. A clone that
    // copied _loadedsize bytes would read past the source's block, so the length has to come from
    // _blocksize while both values are carried over.
    source.SetText(&text);
    OCRawText target(PDK_VERSION_PARAMETER);
    target.CloneFrom(&source);
    EXPECT_NE(target._datablock, source._datablock);
    EXPECT_EQ(target._blocksize, 4);
    EXPECT_EQ(target._loadedsize, source._loadedsize);
    EXPECT_EQ(take(target.CreateString()), "Cl.");

    orvhost::putTextExpressionDef(host, 2, 9, 4, "soft");
    orvhost::putTextExpressionDef(host, 3, 8, 5, "a longer description");
    OCTextExpressionDef two(PDK_VERSION_PARAMETER), three(PDK_VERSION_PARAMETER);
    ASSERT_TRUE(two.Load(2));
    ASSERT_TRUE(three.Load(3));
    // The target is already loaded with a shorter record here, so its old block must give way to
    // one that fits. The key travels with the bytes, which is why the item number becomes 3.
    two.CloneFrom(&three);
    EXPECT_NE(two._datablock, three._datablock);
    EXPECT_EQ(two._loadedsize, three._loadedsize);
    EXPECT_EQ(two.GetItemNo(), 3u);
    EXPECT_EQ(two.GetTextBlockID(), 8);

    OCTextExpressionDef unloaded(PDK_VERSION_PARAMETER);
    two.CloneFrom(&unloaded);
    EXPECT_EQ(two.GetTextBlockID(), 8) << "an unloaded source copies no bytes";
}

TEST_F(Texts, DefinitionFieldsAreReadOnlyWithinTheLoadedRecord) {
    struct Case {
        const char* what;
        std::vector<uint8_t> record;
        unsigned short textBlock;
        short category;
    };
    std::vector<uint8_t> full(40, 0);
    // Words are stored low byte first: 0x34, 0x12 at offset 0 read as 0x1234, and 0x05, 0xC0 at
    // offset 26 as 0xC005. The expected category 5 shows that the top bits of that word are not
    // part of the number.
    full[0] = 0x34, full[1] = 0x12, full[26] = 0x05, full[27] = 0xC0;  // category word 0xC005
    // The cuts fall inside a field. With 27 bytes the category word at offsets 26 and 27 has lost
    // its second byte, so it answers 0 while the text block number still reads; with 1 byte the
    // text block number is cut as well.
    const Case cases[] = {
        {"full record", full, 0x1234, 5},
        {"shorter than the category", std::vector<uint8_t>(full.begin(), full.begin() + 27), 0x1234, 0},
        {"one byte", std::vector<uint8_t>{0x34}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The bytes are put straight into the record store, because these cases need records of a
        // chosen length, including ones that end within a field.
        host.records().put(orvhost::TAG_TEXTEXPRDEF, RecordKey::other(3), c.record);
        OCTextExpressionDef definition(PDK_VERSION_PARAMETER);
        ASSERT_TRUE(definition.Load(3));
        EXPECT_EQ(definition._loadedsize, static_cast<int32_t>(c.record.size()));
        EXPECT_EQ(definition.GetTextBlockID(), c.textBlock);
        EXPECT_EQ(definition.GetCategoryID(), c.category);
    }
    OCTextExpressionDef unloaded(PDK_VERSION_PARAMETER);
    host.clearCalls();
    EXPECT_EQ(unloaded.GetTextBlockID(), 0);
    EXPECT_EQ(take(unloaded.CreateTextString()), "");
    EXPECT_TRUE(host.calls().empty());
}

// A definition is saved with the bytes it holds: under its own number, under
// another one whatever that holds, and as a new record.
TEST_F(Texts, DefinitionSavesTheBytesItHolds) {
    orvhost::putTextExpressionDef(host, 2, 9, 4, "soft");
    orvhost::putTextExpressionDef(host, 5, 1, 1, "a much longer description than the first");
    const std::vector<uint8_t> original = stored(orvhost::TAG_TEXTEXPRDEF, RecordKey::other(2));
    OCTextExpressionDef definition(PDK_VERSION_PARAMETER);
    ASSERT_TRUE(definition.Load(2));

    // Record 5 is longer than the held definition. Comparing the whole record with the original
    // bytes shows that no tail of the longer description survives the save.
    ASSERT_TRUE(definition.SaveAs(5));
    EXPECT_EQ(stored(orvhost::TAG_TEXTEXPRDEF, RecordKey::other(5)), original);
    ASSERT_TRUE(definition.SaveAs(7));
    EXPECT_EQ(stored(orvhost::TAG_TEXTEXPRDEF, RecordKey::other(7)), original);
    ASSERT_TRUE(definition.SaveNew());
    // Numbers 2, 5 and 7 are in use by now. The new record is expected at 8, after the highest of
    // them, and the object takes over that number instead of keeping 2.
    EXPECT_EQ(definition.GetItemNo(), 8u);
    EXPECT_EQ(stored(orvhost::TAG_TEXTEXPRDEF, RecordKey::other(8)), original);

    std::unique_ptr<__OCBaseData> clone(definition.CreateClone());
    auto* copy = dynamic_cast<OCTextExpressionDef*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->_datablock, definition._datablock);
    EXPECT_EQ(copy->_loadedsize, definition._loadedsize);
    EXPECT_EQ(copy->GetTextBlockID(), 9);
    // The clone is saved as well as compared, which shows that it counts as loaded and has bytes
    // of its own to write.
    ASSERT_TRUE(copy->SaveAs(9));
    EXPECT_EQ(stored(orvhost::TAG_TEXTEXPRDEF, RecordKey::other(9)), original);

    OCTextExpressionDef unloaded(PDK_VERSION_PARAMETER);
    host.clearCalls();
    // Without a loaded record there are no bytes to write, so both saves refuse on their own and
    // the host is not asked, not even for a free number.
    EXPECT_FALSE(unloaded.Save());
    EXPECT_FALSE(unloaded.SaveNew());
    EXPECT_TRUE(host.calls().empty());
}

// --- expressions ------------------------------------------------------------

TEST_F(Texts, ExpressionWithoutDefinitionAnswersNullWithoutAHostCall) {
    // The definition does exist, so the null answer below can come only from the flag and not from
    // a record that fails to load.
    orvhost::putTextExpressionDef(host, 2, 9, 4, "soft");
    OCExpression expression(PDK_VERSION_PARAMETER);
    expression._expression.definitionID = 2;
    expression._expression.expressionFlags = 0x2000;
    EXPECT_EQ(expression.CreateTextExpressionDef(), nullptr);
    EXPECT_TRUE(host.calls().empty());

    // Other flag bits do not count.
    expression._expression.expressionFlags = 0xDFFF;
    std::unique_ptr<OCTextExpressionDef> definition(expression.CreateTextExpressionDef());
    ASSERT_NE(definition, nullptr);
    EXPECT_GT(definition->_loadedsize, 0);
    EXPECT_EQ(definition->GetItemNo(), 2u);
    EXPECT_EQ(definition->_version, PDK_VERSION_PARAMETER);

    // A definition that does not load is still handed over, unloaded.
    expression._expression.definitionID = 3;
    // The two failures look different to a caller: null means the flag said there is no
    // definition, while an object with a loaded size of 0 means the record was not found. The
    // caller deletes the object in either case.
    std::unique_ptr<OCTextExpressionDef> missing(expression.CreateTextExpressionDef());
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->_loadedsize, 0);
}

TEST_F(Texts, ExpressionRecordFieldsComeFromTheHostsOffsets) {
    // Each field gets a value of its own, so two swapped offsets would show, and the negative
    // staff checks that this field is read as signed.
    orvhost::putExpression(host, 4, 1, {.definitionID = 7, .assignedStaff = -3, .staffListID = 11, .flags = 0x2000});
    OCExpression expression(PDK_VERSION_PARAMETER);
    ASSERT_TRUE(expression.Load(4, 1));
    EXPECT_EQ(expression._loadedsize, 24);
    EXPECT_EQ(expression._expression.definitionID, 7);
    EXPECT_EQ(expression._expression.assignedStaff, -3);
    EXPECT_EQ(expression._expression.staffListID, 11);
    EXPECT_EQ(expression.CreateTextExpressionDef(), nullptr);
    EXPECT_FALSE(expression.LoadFirst());
}

// An expression shows on its own staff whatever its staff list, and on the
// staves of its list of the kind that the mode names.
TEST_F(Texts, ExpressionVisibilityThroughItsStaffList) {
    // All four lists have number 6 and share no staff, so the staff that turns out visible tells
    // under which tag the list was read.
    orvhost::putStaffList(host, orvhost::TAG_STAFFLIST_DC, 6, {5, 7});
    orvhost::putStaffList(host, orvhost::TAG_STAFFLIST_dc, 6, {8});
    orvhost::putStaffList(host, orvhost::TAG_STAFFLIST_IO, 6, {9, 10});
    orvhost::putStaffList(host, orvhost::TAG_STAFFLIST_io, 6, {11});
    struct Case {
        uint16_t list;
        int mode;
        short staff;
        bool visible;
        uint32_t listTag;  // 0: no staff list is loaded
    };
    const uint32_t DC = orvhost::TAG_STAFFLIST_DC, dc = orvhost::TAG_STAFFLIST_dc, IO = orvhost::TAG_STAFFLIST_IO,
                   io = orvhost::TAG_STAFFLIST_io;
    // The assigned staff is 3 throughout, so the rows for staff 3 succeed without a load even when
    // a list is named. List number 0 means no list; list 12 is looked up under its tag, found
    // missing and shows nothing.
    const Case cases[] = {
        {0, 0, 3, true, 0},   {6, 0, 3, true, 0},    {0, 0, 5, false, 0},  // own staff; no list
        {6, 0, 5, true, DC},  {6, 0, 7, true, DC},   {6, 0, 6, false, DC},  {6, 0, 8, false, DC},
        {6, 1, 8, true, dc},  {6, 1, 5, false, dc},  {6, 2, 10, true, IO},  {6, 2, 5, false, IO},
        {6, 3, 11, true, io}, {6, 3, 9, false, io},
        {6, 7, 5, true, DC},  {6, -1, 9, false, DC},  // any other mode: the element's own tag
        {12, 0, 5, false, DC},                          // a list that cannot be loaded
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "list " << c.list << " mode " << c.mode << " staff " << c.staff);
        OCExpression expression(PDK_VERSION_PARAMETER);
        expression._expression.assignedStaff = 3;
        expression._expression.staffListID = c.list;
        host.clearRecordCalls();
        EXPECT_EQ(expression.IsVisibleOnStaff(c.staff, static_cast<Modes::STAFFLIST_MODES>(c.mode)), c.visible);
        const auto loads = recordCallsTo(Fn::OX_LoadEData);
        if (c.listTag == 0) {
            EXPECT_TRUE(loads.empty());
            continue;
        }
        // Elements are asked for from incidence 0 upwards without a gap, 2 bytes each and with no
        // size query. For staff 7 in list 6, incidence 0 gives 5 and incidence 1 gives 7, so the
        // second load finds the match.
        ASSERT_FALSE(loads.empty());
        for (size_t i = 0; i < loads.size(); i++) {
            EXPECT_EQ(loads[i].tag, c.listTag);
            EXPECT_EQ(loads[i].key, RecordKey::other(c.list, static_cast<int16_t>(i)));
            EXPECT_EQ(loads[i].size, 2);
        }
    }
}

TEST_F(Texts, StaffListElementTagFollowsItsCustomTag) {
    OCStaffListElement element(PDK_VERSION_PARAMETER);
    EXPECT_EQ(element.Tag(), 0x6F744443u);
    element._customtag = 0x6F74696Fu;
    EXPECT_EQ(element.Tag(), 0x6F74696Fu);
    EXPECT_EQ(OCStaffListElement::ModeTag(Modes::STAFFLIST_IO), 0x6F74494Fu);
    // A mode outside 0 to 3 has no tag and answers 0. That ties in with the visibility cases
    // above, where modes 7 and -1 fall back to the tag the element already has.
    EXPECT_EQ(OCStaffListElement::ModeTag(static_cast<Modes::STAFFLIST_MODES>(4)), 0u);

    // A list gathers its elements up to the first missing incidence, as clones.
    orvhost::putStaffList(host, orvhost::TAG_STAFFLIST_io, 2, {4, 6, 9});
    host.records().erase(orvhost::TAG_STAFFLIST_io, RecordKey::other(2, 2));
    // This longer list under the default tag is there to be avoided: a collection that ignored its
    // custom tag would come back with 4 elements instead of 2.
    orvhost::putStaffList(host, orvhost::TAG_STAFFLIST_DC, 2, {1, 1, 1, 1});
    OCStaffListElements list;
    list._customtag = orvhost::TAG_STAFFLIST_io;
    list.LoadAllForItem(2, PDK_VERSION_PARAMETER);
    ASSERT_EQ(list.GetCount(), 2);
    auto* second = dynamic_cast<OCStaffListElement*>(list.GetItemAt(1));
    // The clone must stand on its own: its data pointer leads to its own member, and it carries
    // the custom tag, without which a later reload or save would go to a record of another kind.
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetStaff(), 6);
    EXPECT_EQ(second->_datablock, &second->_listedstaff);
    EXPECT_EQ(second->_loadedsize, 2);
    EXPECT_EQ(second->Tag(), orvhost::TAG_STAFFLIST_io);
}

TEST_F(Texts, LoadAllInCellKeepsTheExpressionsThatShowOnTheCellsStaff) {
    // The cell below is measure 4, staff 3. Incidence 0 and 2 belong to other staves and name no
    // list, so they are passed over without ending the walk; the gap at incidence 3 ends it, which
    // hides the fitting expression at 4.
    orvhost::putExpression(host, 4, 0, {.definitionID = 10, .assignedStaff = 2});
    orvhost::putExpression(host, 4, 1, {.definitionID = 11, .assignedStaff = 3});
    orvhost::putExpression(host, 4, 2, {.definitionID = 12, .assignedStaff = 5});
    orvhost::putExpression(host, 4, 4, {.definitionID = 14, .assignedStaff = 3});  // past the missing inci 3
    orvhost::putExpression(host, 5, 0, {.definitionID = 20, .assignedStaff = 3});  // another measure

    OCExpressions expressions;
    OCCell cell(4, 3);
    expressions.LoadAllInCell(&cell, Modes::STAFFLIST_DC, PDK_VERSION_PARAMETER);
    ASSERT_EQ(expressions.GetCount(), 1);
    auto* only = dynamic_cast<OCExpression*>(expressions.GetItemAt(0));
    ASSERT_NE(only, nullptr);
    EXPECT_EQ(only->_expression.definitionID, 11);
    // Each kept element has the key of its own record and not the one at which the walk ended, so
    // it can be reloaded or saved by itself.
    EXPECT_EQ(only->_dataid.other.cmper, 4);
    EXPECT_EQ(only->_dataid.other.inci, 1);
    EXPECT_EQ(only->_datablock, &only->_expression);
    EXPECT_EQ(std::memcmp(&only->_expression, stored(orvhost::TAG_EXPRESSION, RecordKey::other(4, 1)).data(), 24), 0);

    // Through a staff list of the given kind, in incidence order; a reload
    // replaces the earlier elements.
    orvhost::putExpression(host, 4, 2, {.definitionID = 12, .assignedStaff = 5, .staffListID = 8});
    orvhost::putExpression(host, 4, 0, {.definitionID = 10, .assignedStaff = 2, .staffListID = 9});
    orvhost::putStaffList(host, orvhost::TAG_STAFFLIST_IO, 8, {1, 3});
    orvhost::putStaffList(host, orvhost::TAG_STAFFLIST_DC, 9, {3});
    expressions.LoadAllInCell(&cell, Modes::STAFFLIST_IO, PDK_VERSION_PARAMETER);
    ASSERT_EQ(expressions.GetCount(), 2);
    EXPECT_EQ(static_cast<OCExpression*>(expressions.GetItemAt(0))->_expression.definitionID, 11);
    EXPECT_EQ(static_cast<OCExpression*>(expressions.GetItemAt(1))->_expression.definitionID, 12);

    OCCell empty(9, 3);
    expressions.LoadAllInCell(&empty, Modes::STAFFLIST_IO, PDK_VERSION_PARAMETER);
    EXPECT_EQ(expressions.GetCount(), 0);

    // The collection is filled again first, with definition 10 through DC list 9 and 11 on its own
    // staff, so that the call without a cell has something to empty.
    expressions.LoadAllInCell(&cell, Modes::STAFFLIST_DC, PDK_VERSION_PARAMETER);
    ASSERT_EQ(expressions.GetCount(), 2);
    host.clearCalls();
    expressions.LoadAllInCell(nullptr, Modes::STAFFLIST_DC, PDK_VERSION_PARAMETER);
    EXPECT_EQ(expressions.GetCount(), 0) << "without a cell the collection is only emptied";
    EXPECT_TRUE(host.calls().empty());
}

// --- MIDI expressions -------------------------------------------------------

namespace {

// Notes every event it is shown; answers false at event number stopAt (1-based).
struct MidiSeen : OCIteratorHandler {
    std::vector<std::vector<long>> events;  // measure, staff, position
    // Kept for comparing addresses only. The browser reuses its working object, so what lies
    // behind a pointer is no longer the event that was shown.
    std::vector<__OCBase*> objects;
    // The event count is at least 1 when it is compared, so -1 cannot match and the handler goes
    // on to the end.
    int stopAt = -1;
    bool Iterate(__OCBase* object) override {
        auto* midi = dynamic_cast<OCMidiExpression*>(object);
        EXPECT_NE(midi, nullptr);
        // EXPECT_NE records a failure but does not leave the function, so this check is what keeps
        // the null pointer from being used below.
        if (midi == nullptr) return false;
        events.push_back({midi->_cell->GetMeasure(), midi->_cell->GetStaff(), midi->GetPosition()});
        objects.push_back(object);
        // The event is noted before the comparison, so the one that stops the browse is in the
        // list too: with stopAt 1 the list ends up with one entry.
        return static_cast<int>(events.size()) != stopAt;
    }
};

// The staves are numbered 3 and 4 while their slots are 1 and 2, so a region slot taken for a
// staff number would give the wrong cells.
class Midi : public Texts {
protected:
    void SetUp() override { orvhost::HostBuilder(host).document(1).staves({3, 4}).measures(2); }
};

}  // namespace

TEST_F(Midi, RegionBrowseHandsOnTheEventsWithinTheRegion) {
    // The region runs from position 256 to 768 and both ends belong to it. Position 800 is stored
    // ahead of 768, so a browse that took the first late event for the end of the cell would lose
    // the one at 768.
    orvhost::putMidiExpression(host, 3, 1, 0, 100, 0xB0, 7, 100);  // before the start
    orvhost::putMidiExpression(host, 3, 1, 1, 256, 0xB0, 7, 90);
    orvhost::putMidiExpression(host, 3, 1, 2, 800, 0x90);  // after the end: skipped, the browse goes on
    orvhost::putMidiExpression(host, 3, 1, 3, 768, 0xE0);
    orvhost::putMidiExpression(host, 3, 2, 0, 300, 0xB0);  // another measure, outside the region
    // Staff 4 has no MIDI expression in measure 1: the browse goes on past it.
    EREGION r = makeRegion(1, 256, 1, 768, 1, 2);
    OCMusicRegion region(&r);
    OCBrowserMidiExpressions browser;
    MidiSeen handler;
    // The answer counts cells that ran to their end, not events. Staff 4 has no event at all and
    // still counts, so the 2 here matches the two events only by coincidence.
    EXPECT_EQ(browser.ForEachInRegion(&handler, &region), 2) << "both cells went on";
    EXPECT_EQ(handler.events, (std::vector<std::vector<long>>{{1, 3, 256}, {1, 3, 768}}));
    // A handler that wants to keep an event beyond its call has to copy it, because the next load
    // overwrites the same object.
    EXPECT_EQ(handler.objects[0], handler.objects[1]) << "one working object, reloaded";

    // Events are loaded by cell key and incidence, incidence 4 being the first missing.
    std::vector<RecordKey> keys;
    for (const auto& c : recordCallsTo(Fn::OX_LoadEData)) {
        EXPECT_EQ(c.tag, orvhost::TAG_MIDIEXPRESSION);
        EXPECT_EQ(c.size, 10);
        keys.push_back(c.key);
    }
    // The keys are staff, measure, incidence. Events outside the region are loaded as well, since
    // the position is known only after the load, and the empty cell of staff 4 costs a single load
    // at incidence 0.
    EXPECT_EQ(keys, (std::vector<RecordKey>{RecordKey::detail(3, 1, 0), RecordKey::detail(3, 1, 1),
                                            RecordKey::detail(3, 1, 2), RecordKey::detail(3, 1, 3),
                                            RecordKey::detail(3, 1, 4), RecordKey::detail(4, 1, 0)}));
}

TEST_F(Midi, AHandlerThatAnswersFalseEndsTheWholeBrowse) {
    orvhost::putMidiExpression(host, 3, 1, 0, 0, 0xB0);
    orvhost::putMidiExpression(host, 3, 1, 1, 10, 0xB0);
    orvhost::putMidiExpression(host, 4, 1, 0, 0, 0xB0);
    orvhost::putMidiExpression(host, 3, 2, 0, 0, 0xB0);
    EREGION r = makeRegion(1, 0, 2, EREGION_TO_MEASURE_END, 1, 2);
    OCMusicRegion region(&r);
    OCBrowserMidiExpressions browser;

    MidiSeen first;
    first.stopAt = 1;
    EXPECT_EQ(browser.ForEachInRegion(&first, &region), 0);
    EXPECT_EQ(first.events, (std::vector<std::vector<long>>{{1, 3, 0}}));
    // The stop must take effect before the next incidence, staff or measure is tried, so the first
    // event's key is the only one the host may have seen.
    for (const auto& c : host.recordCalls()) EXPECT_EQ(c.key, RecordKey::detail(3, 1, 0)) << "nothing loaded after the stop";

    MidiSeen third;
    third.stopAt = 3;
    // Cell 3 of measure 1 shows two events and completes, which gives the 1. The third event
    // belongs to staff 4, and its cell is cut short, so it adds nothing.
    EXPECT_EQ(browser.ForEachInRegion(&third, &region), 1) << "the cell that stopped is not counted";
    EXPECT_EQ(third.events, (std::vector<std::vector<long>>{{1, 3, 0}, {1, 3, 10}, {1, 4, 0}}));

    MidiSeen all;
    // Both fours are right for different reasons: four cells ran to their end, among them the
    // empty one of staff 4 in measure 2, while staff 3 in measure 1 supplies two of the four
    // events.
    EXPECT_EQ(browser.ForEach(&all), 4) << "the whole document: two measures of two staves";
    EXPECT_EQ(all.events.size(), 4u);
}

TEST_F(Midi, FindFirstAnswersNullWithoutCallingTheHandler) {
    orvhost::putMidiExpression(host, 3, 1, 0, 0, 0xB0);
    // Both callbacks count and would answer true, so a search that consulted either of them would
    // leave a trace in the counter. The event put above makes sure there is something to find.
    struct Counts : OCIteratorHandler {
        int calls = 0;
        bool Match(__OCBase*) override { return ++calls > 0; }
        bool Iterate(__OCBase*) override { return ++calls > 0; }
    } handler;
    OCBrowserMidiExpressions browser;
    EXPECT_EQ(browser.FindFirst(&handler), nullptr);
    EXPECT_EQ(handler.calls, 0);
    EXPECT_STREQ(browser.ClassName(), "__OCBrowserBase");
}

TEST_F(Midi, ControllerAccessorsAndClone) {
    orvhost::putMidiExpression(host, 3, 1, 0, -20, 0xB0, 7, 100);
    orvhost::putMidiExpression(host, 3, 1, 1, 512, 0x90, 60, 64);
    OCCell cell(1, 3);
    OCMidiExpression midi(PDK_VERSION_PARAMETER);
    // The record's key is built from the cell, so it must be set before the first load. The object
    // only points to it; here the cell is declared first and therefore outlives the expression.
    midi._cell = &cell;
    ASSERT_TRUE(midi.LoadFirst());
    EXPECT_EQ(midi.GetPosition(), -20);
    EXPECT_TRUE(midi.IsController());
    EXPECT_EQ(midi.GetControllerNumber(), 7);
    EXPECT_EQ(midi.GetControllerValue(), 100);

    std::unique_ptr<__OCBaseData> clone(midi.CreateClone());
    auto* copy = dynamic_cast<OCMidiExpression*>(clone.get());
    ASSERT_NE(copy, nullptr);
    // The clone carries the record and its size but has no cell, so code that wants to load
    // through the clone has to give it one first.
    EXPECT_EQ(copy->_cell, nullptr) << "the cell is not copied";
    EXPECT_EQ(copy->_datablock, &copy->_midiexpression);
    EXPECT_EQ(copy->_loadedsize, 10);
    EXPECT_EQ(std::memcmp(&copy->_midiexpression, &midi._midiexpression, 10), 0);

    ASSERT_TRUE(midi.LoadNext());
    EXPECT_FALSE(midi.IsController());
    // The event's data bytes are 60 and 64. They are not a controller's number and value, so both
    // accessors answer 0 for an event with status 0x90 instead of handing them out.
    EXPECT_EQ(midi.GetControllerNumber(), 0);
    EXPECT_EQ(midi.GetControllerValue(), 0);
    EXPECT_FALSE(midi.LoadNext());
    // The failed step to incidence 2 must not move the key: it stays on 1, the record that is
    // still loaded.
    EXPECT_EQ(midi._dataid.detail.inci, 1);
}

// A plain TEST without a host in place: the names, tags and sizes asked for here have to be
// answered by the objects themselves.
TEST(TextRecords, EachClassNamesItsTagAndSize) {
    struct Case {
        std::unique_ptr<__OCBaseData> record;
        const char* name;
        uint32_t tag;
        int32_t size;  // -1: dynamic
    };
    Case cases[] = {
        {std::make_unique<OCTextBlock>(PDK_VERSION_PARAMETER), "OCTextBlock", 0x534F5458u, 26},
        {std::make_unique<OCExpression>(PDK_VERSION_PARAMETER), "OCExpression", 0x534F4459u, 24},
        {std::make_unique<OCMidiExpression>(PDK_VERSION_PARAMETER), "OCMidiExpression", 0x64744D45u, 10},
        {std::make_unique<OCStaffListElement>(PDK_VERSION_PARAMETER), "OCStaffListElement", 0x6F744443u, 2},
        {std::make_unique<OCRawText>(PDK_VERSION_PARAMETER), "OCRawText", 0x7478626Cu, -1},
        {std::make_unique<OCTextExpressionDef>(PDK_VERSION_PARAMETER), "OCTextExpressionDef", 0x534F4454u, -1},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.record->ClassName(), c.name);
        EXPECT_EQ(c.record->Tag(), c.tag);
        EXPECT_EQ(c.record->IsDynamicSize(), c.size < 0);
        // The size is asked only of the fixed classes. For the dynamic ones it is the host's to
        // tell, and the -1 in the table is just a mark, not a size to expect.
        if (c.size >= 0) {
            EXPECT_EQ(c.record->DataSize(), c.size);
        }
        EXPECT_EQ(c.record->_loadedsize, 0);
    }
    EXPECT_STREQ(OCExpressions().ClassName(), "OCExpressions");
    EXPECT_STREQ(OCStaffListElements().ClassName(), "OCStaffListElements");
    // The temporary unique_ptr owns the new element and lives to the end of the full expression,
    // so the comparison is finished before the element is deleted.
    EXPECT_NE(dynamic_cast<OCExpression*>(std::unique_ptr<__OCBaseData>(OCExpressions().CreateElement(1)).get()), nullptr);
}

// --- dumps (the console text is captured by the native stand-in) ------------

#ifndef _WIN32
namespace {

class TextDump : public Texts {
protected:
    void SetUp() override {
        __OCBase::DebugOut("");  // the console set-up happens once; get it behind us
        standin::clearCaptures();
    }
    // The dump prints the address as an int, so the expected text narrows it the same way. With
    // 64-bit pointers only the low 32 bits remain: an address ending in 80000000 hex prints as
    // -2147483648. Call this with the record in the state in which it was dumped.
    static std::string block(__OCBaseData& record) {
        return "Data block:  " + std::to_string(static_cast<int>(reinterpret_cast<intptr_t>(record._datablock))) +
               "\nLoaded size:  " + std::to_string(record._loadedsize) + "\n";
    }
    static std::string header(const char* name) {
        return std::string("======== DebugDump === Class Name: ") + name + " ========\n";
    }
};

}  // namespace

TEST_F(TextDump, MidiControllerEventEndsWithItsControllerLines) {
    orvhost::putMidiExpression(host, 3, 2, 0, 256, 0xB0, 7, 100);
    orvhost::putMidiExpression(host, 3, 2, 1, 512, 0x90, 7, 100);
    OCCell cell(2, 3);
    OCMidiExpression midi(PDK_VERSION_PARAMETER);
    midi._cell = &cell;
    ASSERT_TRUE(midi.LoadFirst());
    standin::clearCaptures();
    midi.DebugDump();
    // The key lines and the cell lines run in opposite order: cmper1 is the staff, 3, and cmper2
    // the measure, 2, while the cell was built as measure 2, staff 3.
    EXPECT_EQ(standin::consoleText(), header("OCMidiExpression") + block(midi) +
                                          "_dataid.detail.cmper1 3\n"
                                          "_dataid.detail.cmper2 2\n"
                                          "_dataid.detail.inci 0\n"
                                          "Cell measure:  2\n"
                                          "Cell staff:  3\n"
                                          "Position:  256\n"
                                          "Is Controller:  TRUE\n"
                                          "Controller number:  7\n"
                                          "Controller value:  100\n");

    ASSERT_TRUE(midi.LoadNext());
    standin::clearCaptures();
    midi.DebugDump();
    const std::string text = standin::consoleText();
    const std::string last = "Cell staff:  3\nPosition:  512\n";
    // Without this check a shorter dump would make the unsigned subtraction below wrap round, and
    // substr would throw instead of reporting the text.
    ASSERT_GE(text.size(), last.size());
    // Only the tail is compared, because the point is that nothing follows the position line for
    // an event that is not a controller.
    EXPECT_EQ(text.substr(text.size() - last.size()), last) << text;
}

TEST_F(TextDump, TextBlockAndDefinitionDumps) {
    // The category word 0x4007 has a high bit set, yet the dump is to show 7, the number without
    // its top bits.
    orvhost::putTextExpressionDef(host, 2, 9, 0x4007, "soft");
    orvhost::putTextBlock(host, 9, 5);
    orvhost::putRawText(host, 5, "dolce", orvhost::TAG_EXPRESSION_RAWTEXT);
    OCTextBlock textBlock(PDK_VERSION_PARAMETER);
    ASSERT_TRUE(textBlock.Load(9));
    OCTextExpressionDef definition(PDK_VERSION_PARAMETER);
    ASSERT_TRUE(definition.Load(2));
    standin::clearCaptures();

    // The text block's dump ends with the number of its raw text, while the definition's dump
    // follows the whole chain and shows the text itself.
    textBlock.DebugDump();
    EXPECT_EQ(standin::consoleText(),
              header("OCTextBlock") + block(textBlock) + "dataid.other.cmper:  9\nRaw text ID:  5\n");
    standin::clearCaptures();
    definition.DebugDump();
    EXPECT_EQ(standin::consoleText(), header("OCTextExpressionDef") + block(definition) +
                                          "dataid.other.cmper:  2\n"
                                          "Description:  soft\n"
                                          "Category ID:  7\n"
                                          "Rawstring:  dolce\n");
}

// A description without a terminator ends at the record's end; a definition
// that is not loaded shows no description, category 0 and the empty text.
TEST_F(TextDump, DefinitionDumpStaysWithinItsRecord) {
    orvhost::putTextExpressionDef(host, 3, 9, 1, "unterminated", false);
    OCTextExpressionDef definition(PDK_VERSION_PARAMETER);
    ASSERT_TRUE(definition.Load(3));
    standin::clearCaptures();
    definition.DebugDump();
    // The line break right after "unterminated" is part of the match, so one stray byte from
    // behind the record would make it fail. Text block 9 was not put here, hence the empty
    // Rawstring.
    EXPECT_NE(standin::consoleText().find("Description:  unterminated\nCategory ID:  1\nRawstring:  \n"),
              std::string::npos)
        << standin::consoleText();

    OCTextExpressionDef unloaded(PDK_VERSION_PARAMETER);
    host.clearCalls();
    standin::clearCaptures();
    unloaded.DebugDump();
    EXPECT_EQ(standin::consoleText(), header("OCTextExpressionDef") + block(unloaded) +
                                          "dataid.other.cmper:  0\n"
                                          "Description:  \n"
                                          "Category ID:  0\n"
                                          "Rawstring:  \n");
    // Dumping an unloaded definition must not reach for a text block either, so the host sees no
    // call.
    EXPECT_TRUE(host.calls().empty());
}

TEST_F(TextDump, ExpressionAndStaffListElementDumpOnlyTheRecordLines) {
    OCExpression expression(PDK_VERSION_PARAMETER);
    OCStaffListElement element(PDK_VERSION_PARAMETER);
    orvhost::putExpression(host, 1, 0, {.definitionID = 2});
    ASSERT_TRUE(expression.Load(1, 0));
    expression.DebugDump();
    element.DebugDump();
    // The captured text runs on from one dump to the next, so both are compared as one string in
    // the order of the calls. A field line added by either class would break the match, whether
    // its record is loaded, like the expression, or not, like the element.
    EXPECT_EQ(standin::consoleText(),
              header("OCExpression") + block(expression) + header("OCStaffListElement") + block(element));
}
#endif
