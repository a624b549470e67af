// The five exports of the plug-in shell, as the host calls them.
#include <cstring>
#include <string>

#include "plugin/zqkeepline.h"
#include "tests/support/pluginfixture.h"
#ifdef ZQ_PLUGIN_LINKED_IN
#include "framework/core/frameworkversion.h"
#endif

namespace {

// The literal holds exactly 64 characters, as many as the record's field, so it breaks off at
// "reg". Its own closing zero is a 65th element that the field has no room for.
const char kTopDescription64[] = "Removes all notes except the top line from the chords in the reg";
const char kLowDescription64[] = "Removes all notes except the lowest line from the chords in the ";

// Gives a record in which each byte has a known value, so that a test can tell bytes the export
// wrote from bytes it left alone.
MenuCommandRecord filledWith(unsigned char byte) {
    MenuCommandRecord record;
    std::memset(&record, byte, sizeof record);
    return record;
}

// A 64-byte field that holds text followed only by zero bytes.
::testing::AssertionResult holdsPadded(const char (&field)[64], const std::string& text) {
    // The text must not be longer than 64 characters, since memcmp reads text.size() bytes of the
    // field.
    if (std::memcmp(field, text.data(), text.size()) != 0)
        return ::testing::AssertionFailure() << "field does not start with \"" << text << "\"";
    // Starts at the terminator and runs to the field's end. For "ZQ Keep Topmost Line", 20
    // characters, bytes 20 to 63 must be zero, which on a record filled with 0xCC proves that the
    // padding was written.
    for (size_t i = text.size(); i < 64; i++) {
        if (field[i] != 0) return ::testing::AssertionFailure() << "byte " << i << " is not zero";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST_F(PluginTest, VersionAnswersTheWordAndKeepsIt) {
    const uint32_t original = api.version(0x0F000200u);
    EXPECT_EQ(original, 0x0F000200u);
    for (uint32_t word : {0x12345678u, 0x0B020000u, 0xFFFFFFFFu, 0u}) {
        EXPECT_EQ(api.version(word), word);
#ifdef ZQ_PLUGIN_LINKED_IN
        EXPECT_EQ(RunningOrvaneVersion, word);
#endif
    }
    // The loop ends with word 0, and the shell keeps the last word it was given, so this call
    // leaves 0x0F000200 behind instead.
    api.version(0x0F000200u);
}

// The flag is the lowest bit, value 1, and it is joined to what the caller had: 0x80000006 becomes
// 0x80000007, and a word that already has the bit stays as it is.
TEST_F(PluginTest, InitSetsOnlyBitOneOfTheFlagWord) {
    struct Case {
        uint32_t before, after;
    } cases[] = {{0u, 1u}, {1u, 1u}, {0x80000006u, 0x80000007u}, {0xFFFFFFFEu, 0xFFFFFFFFu}};
    for (const Case& c : cases) {
        uint32_t flags = c.before;
        EXPECT_EQ(api.init(0xDEADBEEFu, &flags), 1);
        EXPECT_EQ(flags, c.after) << std::hex << c.before;
    }
}

TEST_F(PluginTest, MenuStatusAlwaysAvailableAndTerminateDoesNothing) {
    EXPECT_EQ(api.menuStatus(0), 1);
    EXPECT_EQ(api.menuStatus(0xFFFFFFFFu), 1);
    api.terminate(0);
    api.terminate(0xFFFFFFFFu);
    MenuCommandRecord record = filledWith(0);
    EXPECT_EQ(api.enumerate(0, 0, &record), 1);  // still answers after terminate
}

TEST_F(PluginTest, EnumerateFillsTheTopLineRecordByteForByte) {
    MenuCommandRecord record = filledWith(0xCC);
    ASSERT_EQ(api.enumerate(0, 0, &record), 1);
    EXPECT_TRUE(holdsPadded(record.internalName, "ZQ Keep Topmost Line"));
    EXPECT_EQ(std::string(record.description, 64), kTopDescription64);
    // A reader that treats the field as a C string would run past it, so its length has to be
    // taken as 64.
    EXPECT_EQ(std::memchr(record.description, 0, 64), nullptr) << "the description has no terminator";
    EXPECT_TRUE(holdsPadded(record.menuText, "Keep Topmost Line"));
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&record);
    // Three 64-byte fields take bytes 0 to 191. The two 16-bit command words follow, 1 and 0, low
    // byte first, hence 1, 0, 0, 0.
    EXPECT_EQ(bytes[192], 1);
    EXPECT_EQ(bytes[193], 0);
    EXPECT_EQ(bytes[194], 0);
    EXPECT_EQ(bytes[195], 0);
}

TEST_F(PluginTest, EnumerateFillsTheLowestLineRecord) {
    MenuCommandRecord record = filledWith(0xCC);
    ASSERT_EQ(api.enumerate(0, 1, &record), 1);
    EXPECT_TRUE(holdsPadded(record.internalName, "ZQ Keep Lowest Line"));
    EXPECT_EQ(std::string(record.description, 64), kLowDescription64);
    // The cut falls just after "the ", so the last byte is a space and not a terminator.
    EXPECT_EQ(record.description[63], ' ');
    EXPECT_TRUE(holdsPadded(record.menuText, "Keep Lowest Line"));
    EXPECT_EQ(record.commandWord1, 1);
    EXPECT_EQ(record.commandWord2, 0);
}

// Only the low 16 bits of the index count, as a signed number.
TEST_F(PluginTest, EnumerateReadsTheLow16BitsOfTheIndexAsSigned) {
    struct Case {
        uint32_t index;
        int answer;
        const char* menuText;  // null: the record stays untouched
    } cases[] = {
        {0, 1, "Keep Topmost Line"},
        {1, 1, "Keep Lowest Line"},
        {2, 0, nullptr},
        {0xFFFFFFFFu, 0, nullptr},  // -1
        {0x00008000u, 0, nullptr},  // -32768
        {0x00007FFFu, 0, nullptr},
        {0x00010000u, 1, "Keep Topmost Line"},
        {0xFFFF0001u, 1, "Keep Lowest Line"},
        {0x7FFF0002u, 0, nullptr},
        {0x0001FFFFu, 0, nullptr},
    };
    for (const Case& c : cases) {
        MenuCommandRecord record = filledWith(0xA5);
        // Copied before the call, so that a rejected index can be shown to leave the whole record
        // alone.
        const MenuCommandRecord untouched = record;
        // For 0xFFFF0001 the low half is 1, the lowest line; for 0x0001FFFF it is -1, which is
        // refused.
        EXPECT_EQ(api.enumerate(0, static_cast<int32_t>(c.index), &record), c.answer) << std::hex << c.index;
        if (c.menuText == nullptr) {
            EXPECT_EQ(std::memcmp(&record, &untouched, sizeof record), 0) << std::hex << c.index;
        } else {
            EXPECT_TRUE(holdsPadded(record.menuText, c.menuText)) << std::hex << c.index;
        }
    }
}
