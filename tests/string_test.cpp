// OCString: 8-bit conversion both ways, character tests, tag trimming, and
// ownership of its two blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "framework/core/ocstring.h"

namespace {

// The characters of a string as a std::u16string, for readable comparisons.
std::u16string chars(const OCString& s) {
    return s._length == 0 ? std::u16string() : std::u16string(s._chars, s._chars + s._length);
}

}  // namespace

TEST(String, NewStringIsEmptyWithoutCharacterBuffer) {
    OCString s;
    EXPECT_EQ(s._length, 0);
    EXPECT_EQ(s._chars, nullptr);
    EXPECT_EQ(s._cstring, nullptr);
    EXPECT_STREQ(s.ClassName(), "__OCBase");
    const char* c = s.GetCString();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c[0], '\0');
}

TEST(String, SettingTheEmptyTextDropsTheCharacters) {
    OCString s;
    s.SetCString("abc");
    ASSERT_NE(s._chars, nullptr);
    s.SetCString("");
    EXPECT_EQ(s._length, 0);
    EXPECT_EQ(s._chars, nullptr);
    EXPECT_STREQ(s.GetCString(), "");
}

// Bytes from 0x80 up are widened as signed: the character's high byte is
// all ones, and GetCString gives the byte back.
TEST(String, BytesWidenAsSignedAndComeBackByteForByte) {
    OCString s;
    s.SetCString("caf\xE9!");
    EXPECT_EQ(chars(s), (std::u16string{u'c', u'a', u'f', 0xFFE9, u'!'}));
    EXPECT_TRUE(s.CharacterEquals(3, 0xFFE9));
    EXPECT_FALSE(s.CharacterEquals(3, 0x00E9));
    EXPECT_STREQ(s.GetCString(), "caf\xE9!");

    std::string every;
    for (int b = 1; b < 256; b++) every += static_cast<char>(b);
    s.SetCString(every.c_str());
    EXPECT_EQ(s._length, 255);
    EXPECT_EQ(std::string(s.GetCString()), every);
}

TEST(String, CharacterEqualsIsFalseOutsideTheText) {
    OCString s;
    s.SetCString("ab");
    EXPECT_TRUE(s.CharacterEquals(0, u'a'));
    EXPECT_TRUE(s.CharacterEquals(1, u'b'));
    for (int index : {-1, 2, 3, INT32_MIN, INT32_MAX}) EXPECT_FALSE(s.CharacterEquals(index, u'a')) << index;
    OCString empty;
    EXPECT_FALSE(empty.CharacterEquals(0, 0));
}

// Every GetCString reflects the characters of the moment, and earlier
// copies are not kept: a stale cache would answer the first text again.
TEST(String, GetCStringIsRebuiltFromTheCurrentCharacters) {
    OCString s;
    s.SetCString("first");
    EXPECT_STREQ(s.GetCString(), "first");
    s.SetCString("2nd");
    EXPECT_STREQ(s.GetCString(), "2nd");
    s.SetCString("");
    EXPECT_STREQ(s.GetCString(), "");
}

TEST(String, TrimTavricTagsRemovesInlineCommands) {
    struct Case {
        const char* text;
        const char* trimmed;
    } cases[] = {
        {"^abc(def)Hello", "Hello"},
        {"a^^b", "a^b"},
        {"a^b(c)d", "ad"},
        {"ab)", "ab)"},        // ')' outside a command is text
        {"ab^cd", "ab"},       // never closed: runs to the end
        {"ab^", "ab"},         // a lone caret at the end is dropped
        {"", ""},
        {"^^", "^"},
        {"^^^^", "^^"},
        {"^^^x)y", "^y"},      // literal caret, then a command
        {"^a^^b)c", "c"},      // carets inside a command are skipped
        {"^a(b)c)d", "c)d"},   // commands do not nest
        {"^fontid(3)^size(12)A^^B^nfx(0)", "A^B"},
        {"^)", ""},
        {"plain text", "plain text"},
    };
    for (const Case& c : cases) {
        OCString s;
        s.SetCString(c.text);
        s.TrimTavricTags();
        EXPECT_EQ(s._length, static_cast<int32_t>(std::string(c.trimmed).size())) << c.text;
        EXPECT_STREQ(s.GetCString(), c.trimmed) << c.text;
    }
}

// Commands are recognised by whole characters: a character whose low byte
// is '^' or ')' but has bits above it is ordinary text, and wide
// characters are carried through unchanged.
TEST(String, TrimComparesWholeCharactersAndKeepsWideOnes) {
    OCString s;
    s.SetCString("\xE9^x)\xE9");
    s.TrimTavricTags();
    EXPECT_EQ(chars(s), (std::u16string{0xFFE9, 0xFFE9}));

    OCString wide;
    wide.SetCString("a^b)c^d)e");
    wide._chars[1] = 0xFF5E;  // not a caret
    wide._chars[7] = 0xFF29;  // does not close the command begun at index 5
    wide.TrimTavricTags();
    EXPECT_EQ(chars(wide), (std::u16string{u'a', 0xFF5E, u'b', u')', u'c'}));
}

// Trimming replaces the characters only: the 8-bit copy handed out before
// stays readable until the next GetCString, which shows the trimmed text.
TEST(String, TrimLeavesTheEarlierCopyAndTheNextCopyIsTrimmed) {
    OCString s;
    s.SetCString("x^y)z");
    const char* before = s.GetCString();
    s.TrimTavricTags();
    EXPECT_STREQ(before, "x^y)z");
    EXPECT_STREQ(s.GetCString(), "xz");
}

// The string owns its blocks: copies are independent, and deleting through
// the base releases both blocks (the sanitizer build reports a double free
// or a leak here).
TEST(String, CopiesAreDeepAndDeletionThroughTheBaseFreesTheBlocks) {
    OCString original;
    original.SetCString("abc");
    original.GetCString();

    OCString copy(original);
    EXPECT_NE(copy._chars, original._chars);
    EXPECT_EQ(chars(copy), u"abc");
    original.SetCString("changed");
    EXPECT_STREQ(copy.GetCString(), "abc");

    OCString assigned;
    assigned.SetCString("old");
    assigned = original;
    EXPECT_NE(assigned._chars, original._chars);
    EXPECT_STREQ(assigned.GetCString(), "changed");
    OCString& self = assigned;
    assigned = self;
    EXPECT_STREQ(assigned.GetCString(), "changed");

    OCString empty;
    assigned = empty;
    EXPECT_EQ(assigned._length, 0);
    EXPECT_EQ(assigned._chars, nullptr);

    __OCBase* owned = new OCString(original);
    static_cast<OCString*>(owned)->GetCString();
    delete owned;
}
