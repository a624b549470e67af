// The tree the reader and the patcher work on, taken from pugixml's or
// built by the single pass (parseScore), which must agree with it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <pugixml.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tools/keepline/tests/tempfolder.h"
#include "tools/keepline/xmltree.h"

namespace {

// Hands pugixml's parse of text to the tree. doc is gone once this returns, so whatever a test
// reads afterwards has to be held by the tree or lie in text itself. Undecoded values point into
// text, which therefore has to outlive the tree: pass a named string, not a temporary. A failed
// ASSERT here leaves only this helper, and the calling test runs on.
void assignFrom(const std::string& text, keepline::XmlTree& tree, unsigned options) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8));
    tree.assign(doc, text);
}

// One small text holds references, a tab in an attribute, \r\n, CDATA, comments and text between
// elements, so that each rule of the tree can be checked against a value worked out by hand.
TEST(XmlTree, HoldsWhatPugixmlParsed) {
    const std::string text =
        "<?xml version=\"1.0\"?>\n<!-- c --><a x=\"1&amp;2\" y='\t'>\r\n  <b>t&lt;u</b>v<c/>w&#65;<![CDATA[<z>]]>\n"
        "<d><!-- c -->first<e/>second</d></a>\n";
    keepline::XmlTree tree;
    assignFrom(text, tree, pugi::parse_default | pugi::parse_embed_pcdata);
    const keepline::XmlNode a = tree.root();
    ASSERT_TRUE(a.is("a"));
    // An element's offset is that of its name, one past the '<'.
    EXPECT_EQ(a.offset(), text.find("a x"));
    EXPECT_EQ(a.attribute("x").value(), "1&2");
    // The raw tab between the quotes is read as a blank, as XML normalises attribute values.
    EXPECT_EQ(a.attribute("y").value(), " ");
    // Asking for an attribute that is not there yields something that tests false, so callers can
    // look before they read.
    EXPECT_FALSE(a.attribute("z"));
    EXPECT_EQ(a.value(), "");  // the blanks before <b> make no text
    // a has no text of its own, so childValue goes on to the first text among its children. That
    // is "v", which stands after b.
    EXPECT_EQ(a.childValue(), "v");
    const keepline::XmlNode b = a.firstChild();
    EXPECT_TRUE(b.is("b"));
    EXPECT_EQ(b.value(), "t<u");
    // The text of b is embedded in b itself and makes no child node, yet childValue still finds
    // it. The next block checks the same call on a tree where that text is a child.
    EXPECT_EQ(b.childValue(), "t<u");
    const keepline::XmlNode v = b.nextSibling();
    EXPECT_EQ(v.type(), keepline::XmlType::text);
    EXPECT_EQ(v.value(), "v");
    EXPECT_EQ(v.offset(), text.find("v<c/>"));
    // Comparing the pointers, not only the characters, proves that the value is a view into text
    // and no copy.
    EXPECT_EQ(v.value().data(), text.data() + v.offset()) << "undecoded text stays in the text";
    // "w&#65;" has to be decoded, since 65 is the letter A. This value therefore cannot be a plain
    // view of the source as "v" is.
    EXPECT_EQ(a.child("c").nextSibling().value(), "wA");
    EXPECT_EQ(a.child("c").nextSibling().nextSibling().type(), keepline::XmlType::cdata);
    EXPECT_EQ(a.child("c").nextSibling().nextSibling().value(), "<z>");
    const keepline::XmlNode d = a.lastChild();
    EXPECT_TRUE(d.is("d"));
    // parse_default drops comments, so "first" is still the first thing in d and becomes its
    // value. "second" comes after e and needs a node of its own.
    EXPECT_EQ(d.value(), "first");
    EXPECT_EQ(d.lastChild().value(), "second");
    EXPECT_EQ(d.lastChild().previousSibling(), d.child("e"));
    EXPECT_EQ(d.parent(), a);
    EXPECT_EQ(a.parent(), tree.document());
    // The document is the top of the tree, and its parent tests false. A loop that climbs through
    // parent() ends there.
    EXPECT_FALSE(tree.document().parent());
    int children = 0;
    for (keepline::XmlNode c : a.children()) children += c ? 1 : 0;
    // The six are b, "v", c, "wA", the CDATA section and d. The blank runs between them make no
    // nodes.
    EXPECT_EQ(children, 6);
    EXPECT_EQ(tree.nodeCount(), 10u);  // the document, a, b, v, c, wA, CDATA, d, e, second

    // Without parse_embed_pcdata a first text is a child of its own.
    keepline::XmlTree plain;
    // With this option left out, "t<u" and "first" become nodes of their own, so the two trees
    // differ although they come from the same text.
    assignFrom(text, plain, pugi::parse_default);
    EXPECT_EQ(plain.root().child("b").value(), "");
    EXPECT_EQ(plain.root().child("b").childValue(), "t<u");
    std::string difference;
    EXPECT_FALSE(tree.sameAs(plain, &difference));
    // When sameAs returns false it must also say what differs, because other tests print that
    // string as their only clue.
    EXPECT_NE(difference, "");
    keepline::XmlTree again;
    // A second tree built the same way must compare equal, which shows that sameAs goes by content
    // and not by which tree object a node belongs to.
    assignFrom(text, again, pugi::parse_default | pugi::parse_embed_pcdata);
    EXPECT_TRUE(tree.sameAs(again, &difference)) << difference;
}

// 200000 nested elements would exhaust the call stack if building or destroying the tree recursed
// once per level.
TEST(XmlTree, DeepNestingNeedsNoStack) {
    std::string text;
    for (int i = 0; i < 200000; i++) text += "<a>";
    text += "x";
    for (int i = 0; i < 200000; i++) text += "</a>";
    keepline::XmlTree tree;
    assignFrom(text, tree, pugi::parse_default | pugi::parse_embed_pcdata);
    // The count is the 200000 elements plus the document. The "x" is embedded in the innermost
    // element and adds no node.
    EXPECT_EQ(tree.nodeCount(), 200001u);
    // Nodes are numbered in document order with the document as 0, so the innermost element is
    // number 200000.
    EXPECT_EQ(tree.node(200000).value(), "x");
}


// Binary mode keeps \r\n as it is in the file, so offsets count the real bytes. A file that cannot
// be opened gives an empty string, which the caller has to check for.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A score that parseScore must take, with a little of everything it reads.
const std::string kScore =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE score-partwise PUBLIC \"-//Recordare//DTD MusicXML 4.0 Partwise//EN\" 'http://x/partwise.dtd'>\n"
    "<!-- made by hand --><?app keep?>\n"
    "<score-partwise version=\"4.0\">\r\n"
    "  <work><work-title>Caf\xC3\xA9 &amp; co &#x263A;&#9731;\r\nline</work-title></work>\n"
    "  <part-list><score-part id=\"P1\"><part-name print-object='no'>A\t\"B\"&apos;s &lt;x&gt;</part-name></score-part></part-list>\n"
    "  <part id=\"P1\">\n"
    "    <measure number=\"1\" width = \"a&#10;b\tc\r\nd\re\">\n"
    "      <note default-x=\"12\"><pitch><step>C</step><octave>4</octave></pitch><duration>1</duration></note>\n"
    "      <note><chord/><rest/><duration>1</duration><!-- c -->\n"
    "        <lyric><text>la<!-- c -->li<?pi?>lo</text><text><![CDATA[<&>\r\n]]>after</text></lyric></note>\n"
    "      <direction><words>  lead and trail  </words></direction>\n"
    "    </measure>\n"
    "  </part>\n"
    "</score-partwise>\n"
    "<!-- end --><?tail?>\n";

// Checks kScore by comparison with pugixml first, then by values written out here, so that an
// error shared by both ways would still show.
TEST(XmlTreeScan, TakesAPlainScoreAndBuildsPugixmlsTree) {
    bool taken = false;
    // An empty string means that no difference was found. That alone does not show that parseScore
    // did the work, which is why taken is checked as well.
    EXPECT_EQ(keepline::compareWithPugixml(kScore, &taken), "");
    EXPECT_TRUE(taken);

    keepline::XmlTree tree;
    keepline::NotePlaces places;
    ASSERT_TRUE(tree.parseScore(kScore, &places));
    ASSERT_EQ(places.notes.size(), 2u);
    // npos stands for "no note out of place": both notes sit directly in a measure of a part under
    // the root.
    EXPECT_EQ(places.misplaced, std::string::npos);
    const keepline::XmlNode measure = tree.root().child("part").child("measure");
    // Blanks written as such and blanks written as references are treated differently. &#10; stays
    // a line feed, while the raw tab, the \r\n pair and the lone \r each become a single blank.
    EXPECT_EQ(measure.attribute("width").value(), "a\nb c d e");
    // What needs no decoding is not copied.
    const keepline::XmlNode step = measure.child("note").child("pitch").child("step");
    EXPECT_EQ(step.value(), "C");
    EXPECT_EQ(step.value().data(), kScore.data() + kScore.find("C</step>"));
    // The 8 is the length of number=" up to and including the quote, so the pointer must land on
    // the digit.
    EXPECT_EQ(measure.attribute("number").value().data(), kScore.data() + kScore.find("number=\"1\"") + 8);
    // In text, unlike in an attribute, \r\n becomes one line feed and not a blank. &#x263A; and
    // &#9731; show the hex and the decimal form, each turning into three bytes of UTF-8.
    EXPECT_EQ(tree.root().child("work").child("work-title").value(), "Caf\xC3\xA9 & co \xE2\x98\xBA\xE2\x98\x83\nline");

    // A second parse starts afresh; a declined one leaves nothing behind.
    ASSERT_TRUE(tree.parseScore(kScore, &places));
    // Still 2 and not 4: the places of the earlier parse are cleared, not added to.
    EXPECT_EQ(places.notes.size(), 2u);
    // The end tag does not match the open b. The tree held a whole score before this call, so the
    // checks below would catch nodes left over from it.
    EXPECT_FALSE(tree.parseScore("<a><b></a>", &places));
    // The one node that remains is the document itself.
    EXPECT_EQ(tree.nodeCount(), 1u);
    EXPECT_FALSE(tree.root());
}

// A score large enough for its tree to be put in huge pages (where the
// kernel has them) reads as a small one does.
TEST(XmlTreeScan, TakesALargeScoreAsASmallOne) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<score-partwise version=\"4.0\">\n<part id=\"P1\">\n";
    // One measure is 185 bytes and holds 8 elements, so filling 5 MiB takes some 28000 copies and
    // more than 200000 elements. The &amp; makes sure that decoded text occurs throughout and not
    // only views of the source.
    const std::string measure =
        "<measure number=\"1\">\n  <note>\n    <pitch><step>C</step><octave>4</octave></pitch>\n"
        "    <duration>1</duration>\n    <lyric number=\"1\"><text>la &amp; la</text></lyric>\n  </note>\n</measure>\n";
    while (text.size() < (5u << 20)) text += measure;
    text += "</part>\n</score-partwise>\n";
    bool taken = false;
    EXPECT_EQ(keepline::compareWithPugixml(text, &taken), "");
    EXPECT_TRUE(taken);
}

// "taken" demands that parseScore accepts the text. "either" leaves that open and asks only that
// the two ways do not disagree. No value demands a refusal, so parseScore may learn to take more
// without a change here.
enum class Expect { taken, either };

// The text is a std::string because some cases contain a NUL. These are built with an explicit
// length, as in "<a>x\0y</a>" with 10; without it the text would end at the NUL.
struct Case {
    const char* what;
    std::string text;
    Expect expect;
};

// Each text both ways: whatever parseScore takes, the other way takes too,
// with the same tree and places; and the plain ones it must take.
TEST(XmlTreeScan, AgreesWithPugixmlOnTrickyTexts) {
    // s and e supply the root, part and measure, so a note put between them stands exactly where
    // notes belong. Cases that want a note elsewhere spell out their own elements.
    const std::string s = "<score-partwise><part><measure>";
    const std::string e = "</measure></part></score-partwise>";
    // The two cases with many attributes have 11 and 12 of them on purpose: the search for
    // repeated names in wellformed.cpp compares pairs up to 8 names and sorts beyond that, so
    // short tags alone would leave the second branch untried.
    const std::vector<Case> cases = {
        {"smallest", "<a/>", Expect::taken},
        {"blanks around", " \r\n\t<a/> \n", Expect::taken},
        {"bom only before", "\xEF\xBB\xBF<a/>", Expect::taken},
        {"empty", "", Expect::either},
        {"no root", "<!-- c -->", Expect::either},
        {"text before root", "x<a/>", Expect::either},
        {"text after root", "<a/>x", Expect::either},
        {"second root", "<a/><b/>", Expect::either},
        {"unclosed", "<a><b></b>", Expect::either},
        {"mismatch", "<a><b></c></a>", Expect::either},
        {"end name longer", "<a></ab>", Expect::either},
        {"end name shorter", "<ab></a>", Expect::either},
        {"end tag blanks", "<a></a \n>", Expect::taken},
        {"end tag outside", "</a><a/>", Expect::either},
        {"name with digits and marks", "<a.b-c_d:e1/>", Expect::taken},
        {"name from a digit", "<1a/>", Expect::either},
        {"non-ASCII name", "<\xC3\xA9/>", Expect::either},
        {"blank after <", "< a/>", Expect::either},
        {"slash blank", "<a/ >", Expect::either},
        {"attributes", "<a x='1' y = \"2\"\n z\t=\t'3'/>", Expect::taken},
        {"empty attribute value", "<a x=\"\" y=''/>", Expect::taken},
        {"quote in other quotes", "<a x=\"it's\" y='say \"hi\"'/>", Expect::taken},
        {"attribute blanks", "<a x=\"\t1\n2\r\n3\r4  \"/>", Expect::taken},
        {"attribute references", "<a x=\"&lt;&gt;&amp;&apos;&quot;&#9;&#xA;&#13;\"/>", Expect::taken},
        {"attribute without value", "<a x/>", Expect::either},
        {"attribute without quotes", "<a x=1/>", Expect::either},
        {"attributes run together", "<a x=\"1\"y=\"2\"/>", Expect::either},
        {"attribute given twice", "<a x=\"1\" x=\"2\"/>", Expect::either},
        {"attribute twice deeper", "<a><b y='1' x='2' y='3'/></a>", Expect::either},
        {"'<' in a value", "<a x=\"<\"/>", Expect::either},
        {"'>' in a value", "<a x=\">\"/>", Expect::taken},
        {"unterminated value", "<a x=\"1/>", Expect::either},
        {"embedded text", "<a>x</a>", Expect::taken},
        {"second text after a child", "<a>x<b/>y</a>", Expect::taken},
        {"text after a child only", "<a><b/>y</a>", Expect::taken},
        {"blank text dropped", "<a> <b/> \r\n </a>", Expect::taken},
        {"text keeps its blanks", "<a>  x  <b/>\t y \n</a>", Expect::taken},
        {"texts around a comment", "<a>x<!-- c -->y</a>", Expect::taken},
        {"comment first", "<a><!-- c -->x</a>", Expect::taken},
        {"blank, comment, text", "<a> <!-- c --> x</a>", Expect::taken},
        {"texts around a pi", "<a>x<?p q?>y<?r?></a>", Expect::taken},
        {"cdata", "<a><![CDATA[x]]>y</a>", Expect::taken},
        {"text then cdata", "<a>y<![CDATA[<x>&amp;]]></a>", Expect::taken},
        {"empty cdata", "<a><![CDATA[]]></a>", Expect::taken},
        {"cdata line breaks", "<a><![CDATA[1\r\n2\r3\n]]></a>", Expect::taken},
        {"cdata outside root", "<![CDATA[x]]><a/>", Expect::either},
        {"cdata unterminated", "<a><![CDATA[x]]</a>", Expect::either},
        {"text line breaks", "<a>1\r\n2\r3\n4\r\r\n</a>", Expect::taken},
        {"text led by line breaks", "<a><b/>\r  x<c/>\r\n\ty\r</a>", Expect::taken},
        {"text references", "<a>&lt;&gt;&amp;&apos;&quot;&#65;&#x42;&#xe9;&#x1F600;&#0065;</a>", Expect::taken},
        {"reference to a blank", "<a>&#32;</a>", Expect::taken},
        {"reference to a break", "<a>&#13;&#10;</a>", Expect::taken},
        {"other entity", "<a>&nbsp;</a>", Expect::either},
        {"entity unclosed", "<a>&amp</a>", Expect::either},
        {"bare ampersand", "<a>a & b</a>", Expect::either},
        {"reference to nul", "<a>&#0;</a>", Expect::either},
        {"reference beyond unicode", "<a>&#x110000;</a>", Expect::either},
        {"reference far beyond", "<a>&#99999999999999999999;</a>", Expect::either},
        {"reference to a surrogate", "<a>&#xD800;</a>", Expect::either},
        {"uppercase X reference", "<a>&#X41;</a>", Expect::either},
        {"empty reference", "<a>&#;&#x;</a>", Expect::either},
        {"']]>' in a text", "<a>]]></a>", Expect::taken},
        {"'>' in a text", "<a>></a>", Expect::taken},
        {"utf-8 text", "<a>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5</a>", Expect::taken},
        {"latin-1 byte", "<a>\xE9</a>", Expect::either},
        {"overlong", "<a>\xC0\xAF</a>", Expect::either},
        {"cut sequence", "<a>\xE2\x82</a>", Expect::either},
        {"encoded surrogate", "<a>\xED\xA0\x80</a>", Expect::either},
        {"U+FFFE", "<a>\xEF\xBF\xBE</a>", Expect::either},
        {"control character", "<a>\x01</a>", Expect::either},
        {"nul in a text", std::string("<a>x\0y</a>", 10), Expect::either},
        {"nul after root", std::string("<a/>\0", 5), Expect::either},
        {"delete character", "<a>\x7F</a>", Expect::taken},
        {"bad byte in a comment", "<a><!-- \xFF --></a>", Expect::either},
        {"bad byte in a pi", "<a><?p \xFF?></a>", Expect::either},
        {"bad byte in a value", "<a x='\xFF'/>", Expect::either},
        {"bad byte in a doctype", "<!DOCTYPE a '\xFF'><a/>", Expect::either},
        {"comment with dashes", "<a><!-- a -- b ---></a>", Expect::either},
        {"unterminated comment", "<a><!-- x </a>", Expect::either},
        {"bad comment opening", "<a><!- x --></a>", Expect::either},
        {"declaration", "<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>", Expect::taken},
        {"declaration after bom", "\xEF\xBB\xBF<?xml version=\"1.0\"?><a/>", Expect::taken},
        {"declaration late", "<!-- c --><?xml version=\"1.0\"?><a/>", Expect::either},
        {"declaration inside", "<a><?xml version=\"1.0\"?></a>", Expect::either},
        {"declaration upper case", "<a><?XML x?></a>", Expect::either},
        {"pi named xml-something", "<?xml-stylesheet href=\"x\"?><a/>", Expect::either},
        {"us-ascii with high bytes", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><a>\xC3\xA9</a>", Expect::either},
        {"us-ascii plain", "<?xml version=\"1.0\" encoding='ascii'?><a>x</a>", Expect::either},
        {"pi without target", "<a><? x?></a>", Expect::either},
        {"unterminated pi", "<a><?p x</a>", Expect::either},
        {"doctype", "<!DOCTYPE a SYSTEM \"a>b.dtd\"><a/>", Expect::taken},
        {"doctype, comment, pi", "<!DOCTYPE a><!-- c --><?p?>\n<a/>", Expect::taken},
        {"doctype with subset", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", Expect::either},
        {"two doctypes", "<!DOCTYPE a><!DOCTYPE a><a/>", Expect::either},
        {"doctype inside", "<a><!DOCTYPE a></a>", Expect::either},
        {"doctype after root", "<a/><!DOCTYPE a>", Expect::either},
        {"doctype lower case", "<!doctype a><a/>", Expect::either},
        {"doctype unterminated", "<!DOCTYPE a \"x><a/>", Expect::either},
        {"other declaration", "<!ELEMENT a ANY><a/>", Expect::either},
        {"notes placed", s + "<note/><note><x/></note>" + e, Expect::taken},
        {"note in a note", s + "<note><note/></note>" + e, Expect::taken},
        {"note as root", "<note/>", Expect::taken},
        {"note under the root", "<score-partwise><note/></score-partwise>", Expect::taken},
        {"note too deep", "<r><part><measure><x><note/></x></measure></part></r>", Expect::taken},
        {"measure not in a part", "<r><voice><measure><note/></measure></voice></r>", Expect::taken},
        {"named almost note", s + "<notes/><not/><note-x/>" + e, Expect::taken},
        {"many attributes", "<a a1='' a2='' a3='' a4='' a5='' a6='' a7='' a8='' a9='' a10='' a11=''/>", Expect::taken},
        {"many attributes, one twice",
         "<a a1='' a2='' a3='' a4='' a5='' a6='' a7='' a8='' a9='' a10='' a11='' a3=''/>", Expect::either},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a failure, and c.what tells
    // them apart in the output.
    for (const Case& c : cases) {
        bool taken = false;
        EXPECT_EQ(keepline::compareWithPugixml(c.text, &taken), "") << c.what;
        if (c.expect == Expect::taken) {
            EXPECT_TRUE(taken) << c.what << " was declined";
        }
    }
}

// Every score that comes with the tool, and generated ones as exporters
// write them, go the single way.
TEST(XmlTreeScan, TakesTheScoresThatComeWithTheTool) {
    // A name must be longer than the 9 characters of ".musicxml". This also keeps name.size() - 9
    // from wrapping around for short names.
    std::vector<std::string> files;
    for (const char* dir : {"/fixtures", "/samples", "/tests/data"})
        for (const std::string& name : keepline_test::listFolder(std::string(KEEPLINE_SOURCE_DIR) + dir))
            if (name.size() > 9 && name.compare(name.size() - 9, 9, ".musicxml") == 0)
                files.push_back(std::string(KEEPLINE_SOURCE_DIR) + dir + "/" + name);
    // listFolder returns an empty list for a folder it cannot open. Without this check a wrong
    // source path would let the test pass with next to nothing compared.
    ASSERT_GT(files.size(), 20u);
    const std::string folder = keepline_test::makeTempFolder("xmltree");
    ASSERT_FALSE(folder.empty());
    const std::string script = std::string(KEEPLINE_SOURCE_DIR) + "/../../bench/make_realistic.py";
    for (const char* shape : {"--staves 2 --measures 30", "--staves 8 --measures 12"}) {
        // files grows by one in each turn, so its size gives the two generated scores different
        // names.
        const std::string out = folder + "/generated-" + std::to_string(files.size()) + ".musicxml";
        // The paths are quoted for the shell, but shape is not: it has to fall apart into four
        // separate arguments.
        ASSERT_EQ(std::system(("python3 '" + script + "' " + shape + " '" + out + "' >/dev/null").c_str()), 0);
        files.push_back(out);
    }
    for (const std::string& file : files) {
        const std::string text = slurp(file);
        ASSERT_FALSE(text.empty()) << file;
        bool taken = false;
        EXPECT_EQ(keepline::compareWithPugixml(text, &taken), "") << file;
        EXPECT_TRUE(taken) << file << " was declined";
    }
    // rmdir removes only an empty folder, so the files in it have to go first.
    for (const std::string& name : keepline_test::listFolder(folder)) std::remove((folder + "/" + name).c_str());
    rmdir(folder.c_str());
}

// Thousands of small faults in one score: bytes replaced, inserted and
// deleted where markup is most fragile. The two ways must agree on each.
TEST(XmlTreeScan, AgreesWithPugixmlOnMutatedScores) {
    // The second part starts with a NUL and so needs its length of 6. Its other bytes are pieces
    // of UTF-8 sequences and 0xFF, which never occurs in UTF-8.
    const std::string bytes = std::string("<>/&;#x\"'= \t\r\n!?-[]aZ0:._") + std::string("\0\x80\xC3\xA9\xFF\xEF", 6);
    // The seed is fixed and mt19937 is defined by the standard, so a round number from a failure
    // message leads back to the same text on the next run.
    std::mt19937 random(20270104);
    // Gives 0 to n - 1; n must not be 0. The text cannot run empty, since three faults remove at
    // most 9 bytes from a much longer score.
    auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
    int taken = 0, declined = 0;
    for (int round = 0; round < 4000; round++) {
        std::string text = kScore;
        const int faults = 1 + static_cast<int>(below(3));
        for (int f = 0; f < faults; f++) {
            // Mostly next to markup, where faults matter; sometimes anywhere.
            size_t at = below(text.size());
            // In three of four cases the fault moves to the next markup character, or up to two
            // bytes past it. The min keeps that inside the text, and with no mark ahead the random
            // place stands.
            if (below(4) != 0) {
                const size_t mark = text.find_first_of("<>&;\"'=", at);
                if (mark != std::string::npos) at = std::min(text.size() - 1, mark + below(3));
            }
            const char b = bytes[below(bytes.size())];
            switch (below(3)) {
                case 0: text[at] = b; break;
                case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), b); break;
                // Removes one to three bytes; erase stops by itself at the end of the text.
                default: text.erase(at, 1 + below(3)); break;
            }
        }
        bool took = false;
        const std::string difference = keepline::compareWithPugixml(text, &took);
        // Stops at the first disagreement, as the text of that round is what has to be looked at.
        // PrintToString escapes the unprintable bytes.
        ASSERT_EQ(difference, "") << "round " << round << ": " << ::testing::PrintToString(text);
        (took ? taken : declined)++;
    }
    // Both ways were walked often enough to mean something.
    EXPECT_GT(taken, 400);
    EXPECT_GT(declined, 400);
}

}  // namespace
