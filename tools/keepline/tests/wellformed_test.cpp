// What the reader refuses although pugixml parses it, and what it must
// still accept: the XML that well-formed readers take.
#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <string>

#include "tools/keepline/musicxml.h"
#include "tools/keepline/wellformed.h"

namespace {

// A one-note score; head goes before the root, lyric into the note's
// <lyric><text>, attr into the <note> start tag, tail after the root.
std::string score(const std::string& head, const std::string& lyric, const std::string& attr = "",
                  const std::string& tail = "\n") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + head +
           "<score-partwise version=\"4.0\">\n"
           "<part-list><score-part id=\"P1\"><part-name>P</part-name></score-part></part-list>\n"
           "<part id=\"P1\">\n"
           "<measure number=\"1\"><attributes><divisions>1</divisions></attributes>\n"
           "<note" + attr + "><pitch><step>C</step><octave>4</octave></pitch><duration>1</duration>"
           "<lyric><text>" + lyric + "</text></lyric></note>\n"
           "</measure>\n</part>\n</score-partwise>" + tail;
}

// Line 6 holds the note; its <text> content starts at this column.
const int kLyricColumn = 89;

// Gives "" when the score is read, otherwise the reader's message. On a refusal it also expects a
// message of one line and a score without staves or notes, so each refusing case that goes through
// here checks those two rules as well.
std::string readError(const std::string& xml) {
    keepline::ImportedScore score;
    std::string error;
    if (keepline::readMusicXml(xml, score, error)) return "";
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_TRUE(score.staves.empty() && score.noteCount == 0) << "nothing half-read is left";
    return error;
}

// Has to match, character for character, the ending that placed() puts on a message, because the
// tests compare whole strings.
std::string at(int line, int column) { return " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")"; }

}  // namespace

// The ground for the other tests: were the plain fixture refused, a refusal in a later case could
// come from the fixture and not from the piece put into it.
TEST(WellFormed, TheFixtureScoreItselfIsRead) {
    EXPECT_EQ(readError(score("", "la")), "");
}

// Each case plants one fault and expects the place of its first byte. Columns count characters: in
// "\xC3\xA9&#xD800;" the two bytes before the reference are one character, so it is expected at
// kLyricColumn + 1. A cut sequence is reported at its lead byte, where decoding began, and not at
// the '<' that cuts it short.
TEST(WellFormed, RefusesWhatPugixmlLetsThroughWithLineAndColumn) {
    const std::string two = score("", "x");
    struct Case {
        const char* what;
        std::string xml;
        std::string error;
    } cases[] = {
        {"a stray continuation byte", score("", "a\x80"), "bytes that are not UTF-8" + at(6, kLyricColumn + 1)},
        {"a cut sequence", score("", "\xC3"), "bytes that are not UTF-8" + at(6, kLyricColumn)},
        {"an overlong slash", score("", "\xC0\xAF"), "bytes that are not UTF-8" + at(6, kLyricColumn)},
        {"an encoded surrogate", score("", "\xED\xA0\x80"), "bytes that are not UTF-8" + at(6, kLyricColumn)},
        {"beyond U+10FFFF", score("", "\xF4\x90\x80\x80"), "bytes that are not UTF-8" + at(6, kLyricColumn)},
        {"a control character", score("", "a\x01"), "the character U+0001, which XML does not allow" + at(6, kLyricColumn + 1)},
        {"U+FFFE", score("", "\xEF\xBF\xBE"), "the character U+FFFE, which XML does not allow" + at(6, kLyricColumn)},
        {"&#0;", score("", "&#0;"), "a reference to the character U+0000, which XML does not allow" + at(6, kLyricColumn)},
        {"&#x1B;", score("", "&#x1B;"), "a reference to the character U+001B, which XML does not allow" + at(6, kLyricColumn)},
        {"a surrogate by reference", score("", "\xC3\xA9&#xD800;"),
         "a reference to the character U+D800, which XML does not allow" + at(6, kLyricColumn + 1)},
        {"&#xFFFF;", score("", "&#xFFFF;"), "a reference to the character U+FFFF, which XML does not allow" + at(6, kLyricColumn)},
        {"beyond by reference", score("", "&#99999999999999999999;"), "a reference to a character beyond U+10FFFF" + at(6, kLyricColumn)},
        {"no digits", score("", "&#;"), "a character reference that is not &#N; or &#xH;" + at(6, kLyricColumn)},
        {"no semicolon", score("", "&#65 "), "a character reference that is not &#N; or &#xH;" + at(6, kLyricColumn)},
        {"in an attribute", score("", "", " print-object=\"&#1;\""),
         "a reference to the character U+0001, which XML does not allow" + at(6, 21)},
        {"a bare ampersand", score("", "rock & roll"), "a '&' that starts no reference (a plain '&' is written &amp;)" + at(6, kLyricColumn + 5)},
        {"'<' in an attribute", score("", "", " dynamics=\"<\""), "a '<' in an attribute value" + at(6, 17)},
        {"a duplicate attribute", score("", "", " print-object=\"no\" color=\"#000000\" print-object=\"yes\""),
         "the attribute \"print-object\" given twice on <note>" + at(6, 41)},
        {"a second root", score("", "x", "", "\n<score-partwise/>\n"), "a second root element" + at(10, 1)},
        {"a second copy", two + two, "an XML declaration that is not at the start of the file" + at(10, 1)},
        {"text after the root", score("", "x", "", "\njunk\n"), "text after the root element" + at(10, 1)},
        {"a reference after the root", score("", "x", "", " &amp;"), "text after the root element" + at(9, 19)},
        {"text before the root", score("junk", "x"), "text before the root element" + at(2, 1)},
        {"CDATA after the root", score("", "x", "", "<![CDATA[x]]>"), "a CDATA section outside the root element" + at(9, 18)},
        {"a late document type", score("", "x", "", "<!DOCTYPE x>"), "a document type declaration inside or after the root element" + at(9, 18)},
        {"two document types", score("<!DOCTYPE a>\n<!DOCTYPE b>\n", "x"), "a second document type declaration" + at(3, 1)},
        {"a late declaration", score("<?xml version=\"1.0\"?>", "x"), "an XML declaration that is not at the start of the file" + at(2, 1)},
        {"non-ASCII in US-ASCII",
         "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>" + score("", "\xC3\xA9").substr(score("", "").find('\n')),
         "the character U+00E9 in a file declared US-ASCII" + at(6, kLyricColumn)},
    };
    // The whole message is compared, so a change to its wording or to how a place is counted shows
    // up here.
    for (const Case& c : cases) EXPECT_EQ(readError(c.xml), "not well-formed XML: " + c.error) << c.what;
}

// The values sit at the edges of what is allowed: the references include both neighbours of the
// surrogate gap, U+D7FF and U+E000, and 1114111, which is U+10FFFF in decimal. The UTF-8 case
// takes the smallest and largest characters of the two-byte form and the ends of the longer
// ranges.
TEST(WellFormed, AcceptsWhatWellFormedReadersAccept) {
    // The subset holds "]>" inside a comment and '>' inside a literal. A scan that ended the
    // declaration at either would take the remainder for text before the root and refuse the file.
    const char* const doctype =
        "<!DOCTYPE score-partwise PUBLIC \"-//Recordare//DTD MusicXML 4.0 Partwise//EN\" "
        "\"http://www.musicxml.org/dtds/partwise.dtd\" [\n<!ENTITY ouml \"&#246;\"> <!-- a ']>' here --> <!ATTLIST x y CDATA '>'>\n]>\n";
    struct Case {
        const char* what;
        std::string xml;
    } cases[] = {
        {"a document type with its subset", score(doctype, "&ouml;")},
        {"comments, CDATA and instructions hold any text",
         score("<!-- & < &#0; -->\n<?keepline & < ?>\n", "<![CDATA[ & < &#0; ]]><!-- -- -->", "", "\n<!-- end & -->\n<?pi?>\n")},
        {"references", score("", "&amp;&lt;&gt;&quot;&apos;&#9;&#10;&#13;&#x20;&#xD7FF;&#xE000;&#xFFFD;&#x10000;&#x10FFFF;&#1114111;")},
        {"every width of UTF-8", score("", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF")},
        {"a quote of the other kind in a value", score("", "", " color='\"#000000\"' print-object=\"no\"")},
        {"a byte order mark", "\xEF\xBB\xBF" + score("", "x")},
        {"CR line ends", [] {
             // Turns every line feed into a carriage return, so the whole file has only the
             // one-byte CR as its line end.
             std::string xml = score("", "x");
             for (char& ch : xml)
                 if (ch == '\n') ch = '\r';
             return xml;
         }()},
        {"ASCII in US-ASCII", "<?xml version='1.0' encoding='us-ascii'?>" + score("", "x").substr(score("", "").find('\n'))},
        {"no declaration, no trailing break", score("", "x", "", "").substr(score("", "").find('\n') + 1)},
    };
    for (const Case& c : cases) EXPECT_EQ(readError(c.xml), "") << c.what;
}

TEST(WellFormed, LinesEndAtEveryKindOfBreakAndColumnsCountCharacters) {
    struct Case {
        std::string text;
        size_t offset;
        int line, column;
    } cases[] = {
        {"ab\ncd", 4, 2, 2}, {"ab\r\ncd", 5, 2, 2}, {"ab\rcd", 4, 2, 2}, {"a\r\r\nb", 4, 3, 1},
        {"\xC3\xA9\xE2\x82\xAC" "x", 5, 1, 3}, {"ab", 99, 1, 3}, {"", 0, 1, 1},
    };
    for (const Case& c : cases) {
        int line = 0, column = 0;
        keepline::lineAndColumn(c.text, c.offset, line, column);
        EXPECT_EQ(line, c.line) << c.text;
        EXPECT_EQ(column, c.column) << c.text;
        // A new index for each text, since it finds the line starts once and keeps them. It must
        // agree with lineAndColumn about the line for the same offset, past the end too.
        keepline::LineIndex index(c.text);
        EXPECT_EQ(index.lineOf(c.offset), c.line) << c.text;
    }
}

// These files are well formed, so the expected messages lack the "not well-formed XML" opening:
// the refusal is about where the note stands. The first case closes the lyric before the inner
// note and opens another after it, which keeps the tags balanced. The 16 characters of
// "x</text></lyric>" give its column.
TEST(WellFormed, ANoteNotDirectlyInAMeasureIsRefused) {
    const std::string inner = "<note><pitch><step>E</step><octave>4</octave></pitch><duration>1</duration></note>";
    struct Case {
        const char* what;
        std::string xml;
        std::string error;
    } cases[] = {
        {"inside a note", score("", "x</text></lyric>" + inner + "<lyric><text>y"),
         "a <note> inside <note>, not directly in a measure of a part" + at(6, kLyricColumn + 16)},
        {"inside an element of a note", score("", "x" + inner), "a <note> inside <text>, not directly in a measure of a part" + at(6, kLyricColumn + 1)},
        {"in the part list", [&] {
             std::string xml = score("", "x");
             xml.insert(xml.find("</part-list>"), inner);
             return xml;
         }(),
         "a <note> inside <part-list>, not directly in a measure of a part" + at(3, 69)},
    };
    for (const Case& c : cases) EXPECT_EQ(readError(c.xml), c.error) << c.what;
}

// The one-pass check gives what checkText and then checkAttributes on
// pugixml's tree give: the same first element, the same name chosen among
// its repeats (the first repeated in order among a few attributes, the
// least by name among many), the same place, and a text fault first.
TEST(WellFormed, AttributesCheckedInTheTextPassAsInTheTree) {
    // Nine attributes, k to s, each given once. That is more than the eight up to which names are
    // compared in order, so these cases go through the sorted search. There m-n is chosen over z,
    // although z is the first to repeat in the tag.
    auto many = [](const std::string& extra) {
        std::string attrs;
        for (char c = 'k'; c <= 's'; c++) attrs += std::string(" ") + c + "=\"1\"";
        return attrs + extra;
    };
    // The refused field is the outcome settled in advance. Without it the two ways of checking
    // could agree on a wrong answer and the test would still pass.
    const struct {
        const char* what;
        std::string xml;
        bool refused;
    } cases[] = {
        {"none repeated", score("", "x", " a=\"1\" b='2' c = \"3\""), false},
        {"one attribute", score("", "x", " a=\"1\""), false},
        {"the first repeated in order", score("", "x", " b=\"1\" a=\"1\" a=\"2\" b=\"2\""), true},
        {"spaced and quoted oddly", score("", "x", " x:y = 'a>\"b' \n\tx:y\t=\"c\""), true},
        {"the least by name among many", score("", "x", many(" z=\"1\" m-n=\"1\" z=\"2\" m-n=\"2\"")), true},
        {"many, none repeated", score("", "x", many("")), false},
        {"a text fault after the repeat comes first", score("", "&#0;", " a=\"1\" a=\"2\""), true},
        {"on the root", "<score-partwise version=\"4.0\" version=\"3.1\"/>", true},
        {"an empty element", "<score-partwise><x a='1' b='2' a='3'/></score-partwise>", true},
    };
    for (const auto& c : cases) {
        pugi::xml_document doc;
        // The tree check needs a parsed document, so a case that pugixml itself refuses ends the
        // test here instead of comparing against a broken tree.
        ASSERT_TRUE(doc.load_buffer(c.xml.data(), c.xml.size())) << c.what;
        std::string treeError, passError;
        // The && keeps the tree from being checked after a text fault, so treeError then holds
        // that fault. This is the order the single pass has to reproduce.
        const bool tree = keepline::checkText(c.xml, treeError) && keepline::checkAttributes(doc, c.xml, treeError);
        EXPECT_EQ(keepline::checkTextAndAttributes(c.xml, passError), tree) << c.what;
        EXPECT_EQ(passError, treeError) << c.what;
        EXPECT_EQ(!tree, c.refused) << c.what << ": " << treeError;
    }
}
