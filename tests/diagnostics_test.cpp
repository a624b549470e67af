// The developer diagnostics as the native platform stand-in captures them:
// console lines, hex dumps and message boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "framework/orvaneframework.h"
#include "platform/standin.h"

namespace {

class Diagnostics : public ::testing::Test {
protected:
    void SetUp() override {
        __OCBase::DebugOut("");  // the console set-up happens once; get it behind us
        // Must follow the debug line above; in the other order the set-up calls would show up in
        // the first test's list of calls.
        standin::clearCaptures();
    }
    static std::string console() { return standin::consoleText(); }
};

struct Named : __OCBase {
    const char* ClassName() override { return "OCNamed"; }
};

}  // namespace

TEST_F(Diagnostics, LabelledLinesHaveOneBlankBeforeTheValueAndALineFeed) {
    // The label already ends in a blank and one more is added, hence two blanks in the expected
    // text.
    __OCBase::DebugOutDigit("Loaded size: ", 24);
    __OCBase::DebugOutBool("x", false);
    __OCBase::DebugOutBool("y", true);
    __OCBase::DebugOutHex("x", 255);
    // Negative values are shown as their 32-bit pattern, so -1 gives eight digits.
    __OCBase::DebugOutHex("x", -1);
    __OCBase::DebugOutDigit("n", -7);
    __OCBase::DebugOutString("Name:", "Piano");
    EXPECT_EQ(console(),
              "Loaded size:  24\n"
              "x FALSE\n"
              "y TRUE\n"
              "x 0xff\n"
              "x 0xffffffff\n"
              "n -7\n"
              "Name: Piano\n");
}

TEST_F(Diagnostics, EachLineIsTwoWritesToTheStandardOutput) {
    __OCBase::DebugOut("hello");
    const std::vector<std::string> expected = {"GetStdHandle(-11)", "WriteConsoleA(stdout,5)", "GetStdHandle(-11)",
                                               "WriteConsoleA(stdout,1)"};
    EXPECT_EQ(standin::calls(), expected);
}

TEST_F(Diagnostics, DumpHeaderNamesTheVirtualClassName) {
    Named named;
    // The header takes its name from the virtual call, so a class that overrides ClassName is
    // named correctly without a dump method of its own.
    named.DebugDump();
    __OCBase base;
    base.DebugDump();
    EXPECT_EQ(console(),
              "======== DebugDump === Class Name: OCNamed ========\n"
              "======== DebugDump === Class Name: __OCBase ========\n");
}

TEST_F(Diagnostics, HexDumpWritesEightBytesALineEachFollowedByABlank) {
    unsigned char bytes[10];
    for (int i = 0; i < 10; i++) bytes[i] = static_cast<unsigned char>(i);
    // Ten bytes make two lines. The second label gives the full range 008-015 although only two
    // bytes follow.
    __OCBase::DebugOutBlock(bytes, 10);
    EXPECT_EQ(console(),
              "000-007: 00 01 02 03 04 05 06 07 \n"
              "008-015: 08 09 \n");
}

TEST_F(Diagnostics, HexDumpOfNothingWritesNothing) {
    unsigned char byte = 0xAB;
    __OCBase::DebugOutBlock(&byte, 0);
    __OCBase::DebugOutBlock(&byte, -5);
    EXPECT_EQ(console(), "");
    // Not even the output handle is fetched for a zero or negative size.
    EXPECT_TRUE(standin::calls().empty());
}

TEST_F(Diagnostics, HexDumpReadsBytesUnsignedAndWidensLargeOffsets) {
    unsigned char bytes[1003] = {};
    bytes[999] = 0xFF;
    // A byte of 0x80 or more would print as ffffff80 if it were widened with its sign.
    bytes[1000] = 0x80;
    bytes[1002] = 0x7F;
    __OCBase::DebugOutBlock(bytes, 1003);
    const std::string text = console();
    EXPECT_NE(text.find("\n992-999: 00 00 00 00 00 00 00 ff \n"), std::string::npos);
    // The last line starts at offset 1000, so its label grows to four digits where smaller offsets
    // are padded to three. It holds the remaining 3 bytes and is 21 characters long.
    EXPECT_EQ(text.substr(text.size() - 21), "1000-1007: 80 00 7f \n");
    // 125 full lines of 8 bytes make 1000, and the last 3 bytes need one more line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 126);
}

TEST_F(Diagnostics, MessageBoxesHaveTheirFormatsAndTitles) {
    // The text is shown as it is. Were it used as a format, the %d would read an argument that was
    // not passed.
    __OCBase::DebugMsg("plain %d text");
    __OCBase::DebugMsgDigit("Count", -3);
    __OCBase::DebugMsgHex("Tag", 26);
    __OCBase::DebugMsgString("Name", "Flute");
    const auto& boxes = standin::messageBoxes();
    // An ASSERT, because the loop below uses the box index for the expected table of four.
    ASSERT_EQ(boxes.size(), 4u);
    struct Expected {
        const char* text;
        const char* caption;
    } expected[] = {{"plain %d text", "Info Message"},
                    {"Count -3", "Digit Info"},
                    {"Tag 0x1a", "Hex Digit Info"},
                    {"Name Flute", "String Info"}};
    for (size_t i = 0; i < boxes.size(); i++) {
        EXPECT_EQ(boxes[i].text, expected[i].text);
        EXPECT_EQ(boxes[i].caption, expected[i].caption);
        EXPECT_EQ(boxes[i].owner, nullptr);
        EXPECT_EQ(boxes[i].type, MB_OK);
    }
    EXPECT_EQ(console(), "") << "message boxes do not write to the console";
}

// The formatting buffer holds 1000 characters: longer texts are cut to 999
// and the terminator.
TEST_F(Diagnostics, FormattedTextsAreCutToTheBuffer) {
    const std::string longLabel(1500, 'L');
    __OCBase::DebugOutDigit(longLabel.c_str(), 12345);
    __OCBase::DebugMsgString("A", longLabel.c_str());
    __OCBase::DebugOut(longLabel.c_str());  // an unformatted line goes out whole
    // The label alone fills the 999 characters, so the value 12345 is lost. The line feed survives
    // because it is written separately.
    EXPECT_EQ(console(), std::string(999, 'L') + "\n" + longLabel + "\n");
    ASSERT_EQ(standin::messageBoxes().size(), 1u);
    // The label and its blank take 2 of the 999 characters, which leaves 997 for the value.
    EXPECT_EQ(standin::messageBoxes()[0].text, "A " + std::string(997, 'L'));
}

// A collection dump names every index; a null element has nothing to dump.
TEST_F(Diagnostics, CollectionAndRecordDumpsListTheirMembers) {
    // The overrides are placeholders that make the class concrete; the dump under test comes from
    // the base classes.
    struct Record : __OCNoInciOther {
        Record() : __OCNoInciOther(PDK_VERSION_PARAMETER) {}
        uint32_t Tag() override { return 0; }
        int32_t DataSize() override { return 0; }
        void* Allocate() override { return nullptr; }
        __OCBaseData* CreateObject(unsigned long) override { return nullptr; }
    };
    struct Items : __OCCollection {};
    Items items;
    auto* record = new Record;
    // 40000 does not fit a signed 16-bit number, so this also shows that the field is printed
    // unsigned.
    record->_dataid.other.cmper = 40000;
    items.Add(record);
    // The null counts as an item and gets its index line, with no dump after it.
    items.Add(nullptr);
    items.DebugDump();
    EXPECT_EQ(console(),
              "======== DebugDump === Class Name: __OCCollection ========\n"
              "Array size:  10\n"
              "Number of items:  2\n"
              "===> Object item:  0\n"
              "======== DebugDump === Class Name: __OCNoInciOther ========\n"
              "Data block:  0\n"
              "Loaded size:  0\n"
              "dataid.other.cmper:  40000\n"
              "===> Object item:  1\n");
}
