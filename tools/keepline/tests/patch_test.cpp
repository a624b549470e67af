// Patching the original MusicXML bytes: removed notes cut out, a chord's
// survivor taking over what the removed first note wrote for the chord,
// tie marks whose partner went, and every other byte left as it was.
#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <set>
#include <string>
#include <vector>

#include "tools/keepline/musicxml.h"
#include "tools/keepline/patch.h"
#include "tools/keepline/spans.h"
#include "tools/keepline/xmltree.h"

using keepline::PatchRequest;

namespace {

const char kHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<score-partwise version=\"4.0\">\n"
    "  <part id=\"P1\">\n"
    "    <measure number=\"1\">\n";
const char kTail[] =
    "    </measure>\n"
    "  </part>\n"
    "</score-partwise>\n";

std::string score(const std::string& notes) { return kHead + notes + kTail; }

// text with its line ends "\n" written as end ("\r\n" for Windows, "\r"
// for old Mac exports).
std::string withLineEnds(const std::string& text, const char* end) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += end;
        else
            out += c;
    }
    return out;
}
const char* const kLineEnds[] = {"\n", "\r\n", "\r"};
const char* lineEndName(const char* end) { return end[0] == '\n' ? "LF" : end[1] ? "CRLF" : "CR"; }

// text without the given lines (1-based).
std::string dropLines(const std::string& text, const std::set<int>& lines) {
    std::string out;
    int line = 1;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        if (!lines.count(line)) out.append(text, start, end - start);
        start = end;
        line++;
    }
    return out;
}

PatchRequest removing(const std::set<int>& removed) {
    PatchRequest r;
    r.removed.assign(removed.begin(), removed.end());
    return r;
}

// Every <note> element under node, in document order.
void collectNotes(const keepline::XmlNode& node, std::vector<keepline::XmlNode>& notes) {
    for (keepline::XmlNode c : node.children()) {
        if (c.is("note")) notes.push_back(c);
        collectNotes(c, notes);
    }
}

// Patches and checks that the result is well-formed XML, and that patching
// a tree of the same bytes gives the same result: the tree with an
// element's only text kept as its value and the tree with it as a child,
// with the notes found by the patch or given to it.
std::string patch(const std::string& xml, const PatchRequest& request) {
    std::string out, error;
    EXPECT_TRUE(keepline::patchScore(xml, request, out, error)) << error;
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_buffer(out.data(), out.size())) << out;
    for (unsigned options : {pugi::parse_default, pugi::parse_default | pugi::parse_embed_pcdata}) {
        const char* const shape = options == pugi::parse_default ? "texts as children" : "texts embedded";
        pugi::xml_document parsed;
        EXPECT_TRUE(parsed.load_buffer(xml.data(), xml.size(), options, pugi::encoding_utf8));
        keepline::XmlTree tree;
        tree.assign(parsed, xml);
        std::string fromTree;
        EXPECT_TRUE(keepline::patchScore(xml, tree, request, fromTree, error)) << shape << ": " << error;
        EXPECT_EQ(fromTree, out) << shape;
        std::vector<keepline::XmlNode> notes;
        collectNotes(tree.document(), notes);
        keepline::PatchedPieces given;
        EXPECT_TRUE(keepline::patchScore(xml, notes, request, given, error)) << shape << ": " << error;
        EXPECT_EQ(given.joined(), out) << shape;
        EXPECT_EQ(given.size, out.size()) << shape;
    }
    return out;
}

// --- chords -------------------------------------------------------------------

const char kTriad[] =
    "      <note>\n"                                          // 5
    "        <pitch><step>C</step><octave>4</octave></pitch>\n"
    "        <duration>1</duration>\n"
    "        <stem>up</stem>\n"
    "      </note>\n"                                         // 9
    "      <note>\n"                                          // 10
    "        <chord/>\n"
    "        <pitch><step>E</step><octave>4</octave></pitch>\n"
    "        <duration>1</duration>\n"
    "        <stem>up</stem>\n"
    "      </note>\n"                                         // 15
    "      <note>\n"                                          // 16
    "        <chord/>\n"                                      // 17
    "        <pitch><step>G</step><octave>4</octave></pitch>\n"
    "        <duration>1</duration>\n"
    "        <stem>up</stem>\n"
    "      </note>\n";                                        // 21

TEST(Patch, CutsNotesWithTheirLinesAndLeavesTheRestAlone) {
    const std::string in = score(kTriad);
    struct Case {
        const char* what;
        std::set<int> removed;
        std::set<int> lines;
    };
    const Case cases[] = {
        {"nothing removed: the bytes as they were", {}, {}},
        {"the middle note of a chord", {1}, {10, 11, 12, 13, 14, 15}},
        {"the top note", {2}, {16, 17, 18, 19, 20, 21}},
        // The survivor G becomes the chord's first note: only its <chord/>
        // goes (it has its own stem).
        {"all but the top note", {0, 1}, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17}},
        {"the whole chord", {0, 1, 2}, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}},
    };
    // Each kind of line end goes with the lines it ends.
    for (const char* end : kLineEnds) {
        for (const Case& c : cases) {
            EXPECT_EQ(patch(withLineEnds(in, end), removing(c.removed)), withLineEnds(dropLines(in, c.lines), end))
                << c.what << " (line end " << lineEndName(end) << ")";
        }
    }
}

// The removed notes may come in any order, and a note more than once: the
// patch is that of the rising list.
TEST(Patch, RemovedNotesInAnyOrderPatchAsInRisingOrder) {
    const std::string in = score(kTriad);
    PatchRequest shuffled;
    shuffled.removed = {1, 0, 1};
    EXPECT_EQ(patch(in, shuffled), dropLines(in, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17}));
}

// The first note writes what belongs to the whole chord; the survivor E
// lacks it and takes it over, each part where MusicXML's order puts it
// (stem before staff, beams after it). The removed G's slur moves too. The
// first note's tie and fingering are its own and go with it.
const char kTakeoverIn[] =
    "      <note>\n"
    "        <pitch><step>C</step><octave>4</octave></pitch>\n"
    "        <duration>1</duration>\n"
    "        <voice>1</voice>\n"
    "        <type>eighth</type>\n"
    "        <stem>up</stem>\n"
    "        <beam number=\"1\">begin</beam>\n"
    "        <beam number=\"2\">begin</beam>\n"
    "        <notations>\n"
    "          <tied type=\"start\"/>\n"
    "          <slur type=\"start\" number=\"1\"/>\n"
    "          <tuplet type=\"start\"/>\n"
    "          <technical>\n"
    "            <fingering>1</fingering>\n"
    "          </technical>\n"
    "          <articulations>\n"
    "            <staccato/>\n"
    "          </articulations>\n"
    "        </notations>\n"
    "        <lyric number=\"1\">\n"
    "          <text>la</text>\n"
    "        </lyric>\n"
    "      </note>\n"
    "      <note>\n"
    "        <chord/>\n"
    "        <pitch><step>E</step><octave>4</octave></pitch>\n"
    "        <duration>1</duration>\n"
    "        <voice>1</voice>\n"
    "        <type>eighth</type>\n"
    "        <staff>1</staff>\n"
    "%s"  // the survivor's own notations, if any
    "      </note>\n"
    "      <note>\n"
    "        <chord/>\n"
    "        <pitch><step>G</step><octave>4</octave></pitch>\n"
    "        <duration>1</duration>\n"
    "        <voice>1</voice>\n"
    "        <type>eighth</type>\n"
    "        <notations>\n"
    "          <slur type=\"stop\" number=\"2\"/>\n"
    "          <fermata/>\n"
    "        </notations>\n"
    "      </note>\n";

const char kTakeoverOut[] =
    "      <note>\n"
    "        <pitch><step>E</step><octave>4</octave></pitch>\n"
    "        <duration>1</duration>\n"
    "        <voice>1</voice>\n"
    "        <type>eighth</type>\n"
    "        <stem>up</stem>\n"
    "        <staff>1</staff>\n"
    "        <beam number=\"1\">begin</beam>\n"
    "        <beam number=\"2\">begin</beam>\n"
    "%s"  // the notations
    "        <lyric number=\"1\">\n"
    "          <text>la</text>\n"
    "        </lyric>\n"
    "      </note>\n";

std::string format(const char* pattern, const std::string& part) {
    std::string s = pattern;
    return s.replace(s.find("%s"), 2, part);
}

// The head's fingering belongs to its own pitch and stays behind; the
// fermata written on the removed G4 comes along.
TEST(Patch, SurvivorTakesOverWhatTheFirstNoteWroteForTheChord) {
    struct Case {
        const char* what;
        std::string survivorNotations;
        std::string notationsAfter;
    };
    const Case cases[] = {
        {"survivor without notations: a new <notations> after the beams", "",
         "        <notations>\n"
         "          <slur type=\"start\" number=\"1\"/>\n"
         "          <tuplet type=\"start\"/>\n"
         "          <articulations>\n"
         "            <staccato/>\n"
         "          </articulations>\n"
         "          <slur type=\"stop\" number=\"2\"/>\n"
         "          <fermata/>\n"
         "        </notations>\n"},
        {"survivor with notations of its own: the marks join them",
         "        <notations>\n"
         "          <technical>\n"
         "            <fingering>3</fingering>\n"
         "          </technical>\n"
         "        </notations>\n",
         "        <notations>\n"
         "          <technical>\n"
         "            <fingering>3</fingering>\n"
         "          </technical>\n"
         "          <slur type=\"start\" number=\"1\"/>\n"
         "          <tuplet type=\"start\"/>\n"
         "          <articulations>\n"
         "            <staccato/>\n"
         "          </articulations>\n"
         "          <slur type=\"stop\" number=\"2\"/>\n"
         "          <fermata/>\n"
         "        </notations>\n"},
    };
    for (const Case& c : cases) {
        const std::string in = score(format(kTakeoverIn, c.survivorNotations));
        const std::string out = score(format(kTakeoverOut, c.notationsAfter));
        // Moved lines get the file's own line ends, CRLF or CR as well.
        for (const char* end : kLineEnds) {
            EXPECT_EQ(patch(withLineEnds(in, end), removing({0, 2})), withLineEnds(out, end))
                << c.what << " (line end " << lineEndName(end) << ")";
        }
    }
}

TEST(Patch, SurvivorKeepsWhatItHasAndGetsOnlyWhatItLacks) {
    // E has its own stem, beam 1, fermata and slur 1 start: only beam 2 and
    // the articulations come over; the G's slur duplicates E's and does not.
    const std::string in = score(
        "      <note>\n"
        "        <pitch><step>C</step><octave>4</octave></pitch>\n"
        "        <duration>1</duration>\n"
        "        <stem>up</stem>\n"
        "        <beam number=\"1\">begin</beam>\n"
        "        <beam number=\"2\">begin</beam>\n"
        "        <notations>\n"
        "          <fermata/>\n"
        "          <articulations><accent/></articulations>\n"
        "        </notations>\n"
        "      </note>\n"
        "      <note>\n"
        "        <chord/>\n"
        "        <pitch><step>E</step><octave>4</octave></pitch>\n"
        "        <duration>1</duration>\n"
        "        <stem>down</stem>\n"
        "        <beam number=\"1\">continue</beam>\n"
        "        <notations>\n"
        "          <fermata type=\"inverted\"/>\n"
        "          <slur type=\"start\"/>\n"
        "        </notations>\n"
        "      </note>\n"
        "      <note>\n"
        "        <chord/>\n"
        "        <pitch><step>G</step><octave>4</octave></pitch>\n"
        "        <duration>1</duration>\n"
        "        <notations>\n"
        "          <slur type=\"start\" number=\"1\"/>\n"
        "        </notations>\n"
        "      </note>\n");
    const std::string out = score(
        "      <note>\n"
        "        <pitch><step>E</step><octave>4</octave></pitch>\n"
        "        <duration>1</duration>\n"
        "        <stem>down</stem>\n"
        "        <beam number=\"1\">continue</beam>\n"
        "        <beam number=\"2\">begin</beam>\n"
        "        <notations>\n"
        "          <fermata type=\"inverted\"/>\n"
        "          <slur type=\"start\"/>\n"
        "          <articulations><accent/></articulations>\n"
        "        </notations>\n"
        "      </note>\n");
    EXPECT_EQ(patch(in, removing({0, 2})), out);
}

// A hymn chord with one verse per note and marks spread over its notes:
// the survivor gains each verse (by number and name) and each mark it
// lacks, once, from whichever removed note has it; a container brings only
// its new marks; fingerings stay with their notes, dynamics with the first.
TEST(Patch, SurvivorCollectsLyricsAndMarksFromEveryRemovedNote) {
    const std::string in = score(
        "      <note>\n"
        "        <pitch><step>C</step><octave>4</octave></pitch>\n"
        "        <duration>1</duration>\n"
        "        <notations>\n"
        "          <fermata/>\n"
        "          <articulations>\n"
        "            <accent/>\n"
        "            <staccato/>\n"
        "          </articulations>\n"
        "        </notations>\n"
        "        <lyric number=\"1\"><text>Ho</text></lyric>\n"
        "      </note>\n"
        "      <note>\n"
        "        <chord/>\n"
        "        <pitch><step>E</step><octave>4</octave></pitch>\n"
        "        <duration>1</duration>\n"
        "        <notations>\n"
        "          <fermata type=\"inverted\"/>\n"
        "          <ornaments>\n"
        "            <trill-mark/>\n"
        "            <tremolo type=\"single\">3</tremolo>\n"
        "          </ornaments>\n"
        "          <technical>\n"
        "            <fingering>2</fingering>\n"
        "            <up-bow/>\n"
        "          </technical>\n"
        "          <arpeggiate/>\n"
        "          <dynamics><p/></dynamics>\n"
        "        </notations>\n"
        "        <lyric number=\"2\"><text>ly</text></lyric>\n"
        "        <lyric number=\"1\"><text>Lord</text></lyric>\n"
        "        <lyric number=\"1\" name=\"chorus\"><text>A</text></lyric>\n"
        "      </note>\n"
        "      <note>\n"
        "        <chord/>\n"
        "        <pitch><step>G</step><octave>4</octave></pitch>\n"
        "        <duration>1</duration>\n"
        "        <notations>\n"
        "          <articulations>\n"
        "            <accent/>\n"
        "          </articulations>\n"
        "          <ornaments>\n"
        "            <trill-mark/>\n"
        "          </ornaments>\n"
        "        </notations>\n"
        "        <lyric number=\"3\"><text>Holy</text></lyric>\n"
        "      </note>\n");
    const std::string out = score(
        "      <note>\n"
        "        <pitch><step>G</step><octave>4</octave></pitch>\n"
        "        <duration>1</duration>\n"
        "        <notations>\n"
        "          <articulations>\n"
        "            <accent/>\n"
        "          </articulations>\n"
        "          <ornaments>\n"
        "            <trill-mark/>\n"
        "          </ornaments>\n"
        "          <fermata/>\n"
        "          <articulations>\n"
        "            <staccato/>\n"
        "          </articulations>\n"
        "          <ornaments>\n"
        "            <tremolo type=\"single\">3</tremolo>\n"
        "          </ornaments>\n"
        "          <technical>\n"
        "            <up-bow/>\n"
        "          </technical>\n"
        "          <arpeggiate/>\n"
        "        </notations>\n"
        "        <lyric number=\"3\"><text>Holy</text></lyric>\n"
        "        <lyric number=\"1\"><text>Ho</text></lyric>\n"
        "        <lyric number=\"2\"><text>ly</text></lyric>\n"
        "        <lyric number=\"1\" name=\"chorus\"><text>A</text></lyric>\n"
        "      </note>\n");
    EXPECT_EQ(patch(in, removing({0, 1})), out);
}

TEST(Patch, MarksOnARemovedNoteMoveEvenWhenTheFirstNoteStays) {
    const std::string in = score(
        "      <note>\n"
        "        <pitch><step>C</step><octave>4</octave></pitch>\n"
        "        <duration>1</duration>\n"
        "        <stem>up</stem>\n"
        "      </note>\n"
        "      <note>\n"
        "        <chord/>\n"
        "        <pitch><step>E</step><octave>4</octave></pitch>\n"
        "        <duration>1</duration>\n"
        "        <notations>\n"
        "          <slur type=\"stop\"/>\n"
        "          <fermata/>\n"
        "        </notations>\n"
        "      </note>\n");
    const std::string out = score(
        "      <note>\n"
        "        <pitch><step>C</step><octave>4</octave></pitch>\n"
        "        <duration>1</duration>\n"
        "        <stem>up</stem>\n"
        "        <notations>\n"
        "          <slur type=\"stop\"/>\n"
        "          <fermata/>\n"
        "        </notations>\n"
        "      </note>\n");
    EXPECT_EQ(patch(in, removing({1})), out);
}

// A tuplet written on a chord note other than the first still stands for
// the chord: it goes to the survivor, once. Dynamics count as the chord's
// only on its first note.
TEST(Patch, AChordWideMarkOnAnyRemovedNoteGoesToTheSurvivorOnce) {
    auto chordNote = [](const char* step, bool chord, const char* notations) {
        return std::string("      <note>\n") + (chord ? "        <chord/>\n" : "") + "        <pitch><step>" + step +
               "</step><octave>4</octave></pitch>\n        <duration>1</duration>\n" +
               (*notations ? std::string("        <notations>\n") + notations + "        </notations>\n" : "") +
               "      </note>\n";
    };
    const char* tuplet = "          <tuplet type=\"start\"/>\n";
    const char* tupletAndDynamics = "          <tuplet type=\"start\"/>\n          <dynamics><p/></dynamics>\n";
    // The first note stays and takes the tuplet of the removed one.
    EXPECT_EQ(patch(score(chordNote("C", false, "") + chordNote("E", true, tupletAndDynamics)), removing({1})),
              score(chordNote("C", false, tuplet)));
    // The first note goes without one; of two removed notes with a tuplet
    // start the survivor takes the first's.
    EXPECT_EQ(patch(score(chordNote("C", false, "") + chordNote("E", true, tuplet) + chordNote("F", true, tuplet) +
                          chordNote("G", true, "")),
                    removing({0, 1, 2})),
              score(chordNote("G", false, tuplet)));
    // A survivor with its own keeps only that.
    EXPECT_EQ(patch(score(chordNote("C", false, "") + chordNote("E", true, tuplet) + chordNote("G", true, tuplet)),
                    removing({0, 1})),
              score(chordNote("G", false, tuplet)));
}

TEST(Patch, NotesWrittenOnOneLineStayOnOneLine) {
    const std::string in = score(
        "      <note><pitch><step>C</step><octave>4</octave></pitch><duration>1</duration><stem>up</stem>"
        "<notations><fermata/></notations></note> <note><chord/><pitch><step>E</step><octave>4</octave></pitch>"
        "<duration>1</duration></note>\n");
    const std::string out = score(
        "      <note><pitch><step>E</step><octave>4</octave></pitch><duration>1</duration><stem>up</stem>"
        "<notations><fermata/></notations></note>\n");
    EXPECT_EQ(patch(in, removing({0})), out);
}

// --- ties --------------------------------------------------------------------

const char kTies[] =
    "      <note>\n"                                          // 5   ordinal 0
    "        <pitch><step>C</step><octave>4</octave></pitch>\n"
    "        <duration>2</duration>\n"
    "        <tie type=\"start\"/>\n"
    "        <notations>\n"
    "          <tied type=\"start\"/>\n"
    "        </notations>\n"
    "      </note>\n"                                         // 12
    "      <note>\n"                                          // 13  ordinal 1
    "        <chord/>\n"                                      // 14
    "        <pitch><step>E</step><octave>4</octave></pitch>\n"
    "        <duration>2</duration>\n"
    "        <tie type=\"start\"/>\n"                         // 17
    "        <notations>\n"                                   // 18
    "          <tied type=\"start\"/>\n"
    "        </notations>\n"                                  // 20
    "      </note>\n"                                         // 21
    "      <note>\n"                                          // 22  ordinal 2
    "        <pitch><step>C</step><octave>4</octave></pitch>\n"
    "        <duration>2</duration>\n"
    "        <tie type=\"stop\"/>\n"                          // 25
    "        <tie type=\"start\"/>\n"                         // 26  unmatched (let ring)
    "        <notations>\n"
    "          <tied type=\"stop\"/>\n"                       // 28
    "          <tied type=\"let-ring\"/>\n"
    "          <fermata/>\n"
    "        </notations>\n"
    "      </note>\n"                                         // 32
    "      <note>\n"                                          // 33  ordinal 3
    "        <chord/>\n"
    "        <pitch><step>E</step><octave>4</octave></pitch>\n"
    "        <duration>2</duration>\n"
    "        <tie type=\"stop\"/>\n"
    "        <notations>\n"
    "          <tied type=\"stop\"/>\n"
    "        </notations>\n"
    "      </note>\n";                                        // 41

TEST(Patch, TieMarksGoOnlyWhereTheCommandRemovedThePartner) {
    const std::string in = score(kTies);
    PatchRequest request;
    request.tieNext = {{0, 2}, {1, 3}};
    request.tiePrev = {{2, 0}, {3, 1}};
    struct Case {
        const char* what;
        std::set<int> removed;
        std::set<int> lines;
    };
    const Case cases[] = {
        {"partners kept: nothing changes", {}, {}},
        // E's tie went to the removed E: its tie and tied go, and the
        // <notations> left empty with them; the C's tie stays.
        {"partner removed", {3}, {17, 18, 19, 20, 33, 34, 35, 36, 37, 38, 39, 40, 41}},
        // The second C's tie came from the removed C: its stop marks go; its
        // unmatched start and let-ring stay. E becomes the first note.
        {"partner removed, unmatched tie stays", {0}, {5, 6, 7, 8, 9, 10, 11, 12, 14, 25, 28}},
    };
    for (const Case& c : cases) {
        PatchRequest r = request;
        r.removed.assign(c.removed.begin(), c.removed.end());
        EXPECT_EQ(patch(in, r), dropLines(in, c.lines)) << c.what;
    }
}

// A <notations> that loses its last mark goes as a whole only when nothing
// but blanks stands beside its marks: a comment, an instruction, CDATA or
// text in it stay, and so does the <notations> that holds them.
TEST(Patch, ANotationsWithMoreThanMarksStaysWhenItsLastMarkGoes) {
    const std::string tail =
        "        <tied type=\"start\"/>\n"
        "        </notations>\n"
        "      </note>\n"
        "      <note>\n"
        "        <pitch><step>C</step><octave>4</octave></pitch>\n"
        "        <duration>1</duration>\n"
        "        <tie type=\"stop\"/>\n"
        "      </note>\n";
    const std::string head =
        "      <note>\n"
        "        <pitch><step>C</step><octave>4</octave></pitch>\n"
        "        <duration>1</duration>\n"
        "        <tie type=\"start\"/>\n"
        "        <notations>\n";
    PatchRequest request = removing({1});
    request.tieNext = {{0, 1}};
    request.tiePrev = {{1, 0}};
    // Lines 8-9 are the tie and the <notations> start tag, 10 what stands
    // beside the mark (when anything does), then the mark and the end tag.
    const struct {
        const char* beside;
        std::set<int> lines;
    } cases[] = {
        {"", {8, 9, 10, 11, 13, 14, 15, 16, 17}},
        {"        \t \n", {8, 9, 10, 11, 12, 14, 15, 16, 17, 18}},
        {"        <!-- kept -->\n", {8, 11, 14, 15, 16, 17, 18}},
        {"        <?pi kept?>\n", {8, 11, 14, 15, 16, 17, 18}},
        {"        <![CDATA[kept]]>\n", {8, 11, 14, 15, 16, 17, 18}},
        {"        kept\n", {8, 11, 14, 15, 16, 17, 18}},
    };
    for (const auto& c : cases) {
        const std::string in = score(head + c.beside + tail);
        EXPECT_EQ(patch(in, request), dropLines(in, c.lines)) << c.beside;
    }
}

// --- bytes outside the notes -----------------------------------------------------

TEST(Patch, EveryOtherByteStaysAsItWas) {
    const std::string in =
        "<?xml version='1.0' encoding='UTF-8' standalone='no'?>\n"                        // 1
        "<!DOCTYPE score-partwise PUBLIC \"-//Recordare//DTD MusicXML 4.0 Partwise//EN\"\n"
        "  \"http://www.musicxml.org/dtds/partwise.dtd\">\n"
        "<!-- written by hand: odd quoting, entities & comments -->\n"
        "<score-partwise version = '4.0'>\n"                                              // 5
        "  <work><work-title>Fish &amp; Chips &#x263A; &quot;</work-title></work>\n"
        "  <part-list><score-part id='P1'><part-name><![CDATA[<Piano>]]></part-name></score-part></part-list>\n"
        "  <part id=\"P1\">\n"
        "    <measure number='1' >\n"
        "      <x-unknown a = \"1\"><y/></x-unknown>\n"                                    // 10
        "      <note default-x = '12' >\n"
        "        <pitch><step>C</step><octave>4</octave></pitch>\n"
        "        <duration>1</duration>\n"
        "      </note>\n"
        "      <!-- between the notes -->\n"                                               // 15
        "\t<note>\n"                                                                      // 16
        "\t\t<chord/>\n"
        "\t\t<!-- a comment with a note in it: <note> -->\n"
        "\t\t<pitch><step>E</step><octave>4</octave></pitch>\n"
        "\t\t<duration>1</duration>\n"                                                    // 20
        "\t\t<instrument id='a>b'/>\n"  // a '>' in a quoted value does not end the tag
        "\t</note>  \n"                                                                   // 22
        "      <note><rest/><duration>1</duration></note>\n"                               // 23
        "    </measure>\n"
        "  </part>\n"
        "</score-partwise>";  // no line end at the end
    EXPECT_EQ(patch(in, removing({1})), dropLines(in, {16, 17, 18, 19, 20, 21, 22}));
    EXPECT_EQ(patch(in, removing({2})), dropLines(in, {23}));
}

// A removed note goes up to its own end tag, whatever stands between its
// last child and that tag, and takes the notes inside it along.
TEST(Patch, ARemovedNoteEndsAtItsOwnEndTag) {
    struct Case {
        const char* what;
        const char* note;
    };
    const Case cases[] = {
        {"a comment, an instruction and CDATA that name its end tag",
         "      <note><rest/><duration>1</duration><!-- </note> --><?pi </note>?><![CDATA[</note>]]></note>\n"},
        {"text after its last child", "      <note><rest/><duration>1</duration>text</note>\n"},
        {"no child", "      <note>text</note>\n"},
        {"empty", "      <note/>\n"},
        {"a note inside it", "      <note><rest/><note><rest/></note>\n        <!-- x --></note>\n"},
    };
    const std::string single = "      <note><rest/><duration>1</duration></note>\n";
    for (const Case& c : cases) {
        const std::string in = score(single + c.note + single);
        EXPECT_EQ(patch(in, removing({1})), score(single + single)) << c.what;
    }
}

// Where a note or a child of one ends is read back from whatever element
// follows it; what stands between them (a comment or an instruction that
// names the end tag, a text) or nothing following at all must not move the
// end. The removed note, and the removed first note's <stem> that the
// survivor takes over, end where they end.
TEST(Patch, AnElementEndsAtItsOwnEndTagWhateverFollowsIt) {
    const char* const between[] = {"", "<!-- </note> </stem> -->", "<?pi </note></stem>?>", "<!---->", "<!-- a --> <?b?>"};
    for (const char* after : between) {
        // The removed note first in its measure, then last in it.
        const std::string rest = "      <note><rest/><duration>1</duration></note>\n";
        const std::string note = std::string("      <note><rest/><duration>1</duration></note>") + after + "\n";
        std::string in = score(note + rest);
        std::string expected = score(std::string("      ") + after + "\n" + rest);
        if (*after == 0) expected = score(rest);
        EXPECT_EQ(patch(in, removing({0})), expected) << "first, then: " << after;
        in = score(rest + note);
        expected = *after == 0 ? score(rest) : score(rest + "      " + after + "\n");
        EXPECT_EQ(patch(in, removing({1})), expected) << "last, then: " << after;

        // The <stem> as the head's last child and as one before its <staff>.
        for (const char* staff : {"", "        <staff>1</staff>\n"}) {
            const std::string head = std::string(
                                         "      <note>\n"
                                         "        <pitch><step>C</step><octave>4</octave></pitch>\n"
                                         "        <duration>1</duration>\n"
                                         "        <stem>up</stem>") +
                                     after + "\n" + staff + "      </note>\n";
            const std::string survivor =
                "      <note>\n"
                "        <chord/>\n"
                "        <pitch><step>E</step><octave>4</octave></pitch>\n"
                "        <duration>1</duration>\n"
                "%s"
                "      </note>\n";
            const std::string out = patch(score(head + format(survivor.c_str(), staff)), removing({0}));
            const std::string want = std::string("        <duration>1</duration>\n        <stem>up</stem>\n") + staff +
                                     "      </note>\n";
            EXPECT_NE(out.find(want), std::string::npos) << "after the stem: " << after << "\n" << out;
        }
    }
}

// Each text the patch writes is checked for whole markup before it goes
// out; the check must refuse at least what an XML parser refuses in the
// same place, and take every balanced piece.
TEST(Patch, TheCheckOfWrittenTextsRefusesWhatAParserRefuses) {
    const struct {
        const char* text;
        bool whole;
    } cases[] = {
        {"", true},
        {"  \n\t", true},
        {"text & more > less", true},
        {"<a/>", true},
        {"<a>x</a>", true},
        {"<a></a >", true},
        {"<a  b=\"1>\" c='2\"'/>", true},
        {"\n        <beam number=\"1\">begin</beam>\n", true},
        {"<a><b/><c>t</c></a><d/>", true},
        {"<!-- </a> --><?pi </a>?><![CDATA[</a>]]>", true},
        {"<x:y-z.1 _=\"\"/>", true},
        {"<\xC3\xA9l\xC3\xA9ment/>", true},
        {"<a>", false},
        {"</a>", false},
        {"<a></b>", false},
        {"<a></ab>", false},
        {"<ab></a>", false},
        {"<a><b></a></b>", false},
        {"<a/></a>", false},
        {"<a></a></a>", false},
        {"<!-- open", false},
        {"<![CDATA[ open", false},
        {"<?pi open", false},
        {"< a/>", false},
        {"<1a/>", false},
        {"<a b=\"1/>", false},
        {"<a b='1\"/>", false},
        {"<a <b/>", false},
        {"x < y", false},
        {"<", false},
        {"<a", false},
        {"</a", false},
        {"<!DOCTYPE a>", false},
        {"<!x>", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keepline::spans::wholeMarkup(c.text), c.whole) << c.text;
        std::string wrapped = std::string("<insert>") + c.text + "</insert>";
        pugi::xml_document doc;
        const bool parsed = doc.load_buffer_inplace(&wrapped[0], wrapped.size(), pugi::parse_minimal, pugi::encoding_utf8);
        if (!parsed) {
            EXPECT_FALSE(keepline::spans::wholeMarkup(c.text)) << c.text << ": a parser refuses it";
        }
    }
}

TEST(Patch, RefusesWhatItCannotPatch) {
    std::string out = "untouched", error;
    EXPECT_FALSE(keepline::patchScore("<score-partwise><note></score-partwise>", removing({}), out, error));
    EXPECT_NE(error.find("not well-formed"), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(keepline::patchScore(score(kTriad), removing({3}), out, error));
    EXPECT_NE(error.find("3 notes"), std::string::npos) << error;
}

// The first note of a chord moves the time on by its duration, the others
// do not: a survivor of another duration in its place is followed by a
// <forward> or <backup> of the difference, so that read again every later
// note of the voice stands where it stood.
TEST(Patch, ASurvivorOfAnotherDurationKeepsTheVoicesTime) {
    // C4 (4 divisions) + E4 (duration), then G4 to the end of the bar tied
    // over; 4 divisions to a quarter.
    auto with = [](const std::string& duration) {
        return std::string(kHead) +
               "      <attributes><divisions>4</divisions></attributes>\n"
               "      <note><pitch><step>C</step><octave>4</octave></pitch><duration>4</duration></note>\n"
               "      <note><chord/><pitch><step>E</step><octave>4</octave></pitch><duration>" + duration +
               "</duration></note>\n"
               "      <note><pitch><step>G</step><octave>4</octave></pitch><duration>12</duration><tie type=\"start\"/></note>\n" +
               "    </measure>\n    <measure number=\"2\">\n"
               "      <note><pitch><step>G</step><octave>4</octave></pitch><duration>4</duration><tie type=\"stop\"/></note>\n" +
               kTail;
    };
    const struct {
        const char* duration;
        const char* inserted;  // the line after the survivor
    } cases[] = {
        {"4", ""}, {" 4 ", ""}, {"+4", ""}, {"04", ""}, {"4.0", ""}, {"4.0000001", ""},
        {"2", "      <forward><duration>2</duration></forward>\n"},
        {"1.5", "      <forward><duration>2.5</duration></forward>\n"},
        {"6", "      <backup><duration>2</duration></backup>\n"},
        {"16", "      <backup><duration>12</duration></backup>\n"},
    };
    for (const auto& c : cases) {
        const std::string in = with(c.duration);
        const std::string out = patch(in, removing({0}));
        std::string expected = dropLines(in, {6});
        const size_t at = expected.find("<note><pitch><step>G");
        expected.insert(expected.rfind('\n', at) + 1, c.inserted);
        expected.replace(expected.find("<chord/>"), 8, "");
        EXPECT_EQ(out, expected) << c.duration;

        keepline::ImportedScore before, after;
        std::string error;
        ASSERT_TRUE(keepline::readMusicXml(in, before, error)) << error;
        ASSERT_TRUE(keepline::readMusicXml(out, after, error)) << c.duration << ": " << error;
        const auto& entries = after.staves.at(0).frames.at(0).at(0);
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[1].position, 1024) << c.duration << ": G4 stays on beat 2";
        EXPECT_EQ(after.tieNext.size(), 1u) << c.duration << ": the tie into measure 2 still ends on its note";
    }

    // A survivor that takes the first place in a voice written only on the
    // first note takes its <voice> and <staff>, and the <forward> carries them.
    const std::string in = score(
        "      <note>\n"
        "        <pitch><step>C</step><octave>4</octave></pitch>\n"
        "        <duration>8</duration>\n"
        "        <voice>2</voice>\n"
        "        <type>half</type>\n"
        "        <staff>1</staff>\n"
        "      </note>\n"
        "      <note>\n"
        "        <chord/>\n"
        "        <pitch><step>E</step><octave>4</octave></pitch>\n"
        "        <duration>4</duration>\n"
        "        <type>quarter</type>\n"
        "      </note>\n"
        "      <note>\n"
        "        <pitch><step>D</step><octave>4</octave></pitch>\n"
        "        <duration>8</duration>\n"
        "        <voice>2</voice>\n"
        "      </note>\n");
    const std::string out = score(
        "      <note>\n"
        "        <pitch><step>E</step><octave>4</octave></pitch>\n"
        "        <duration>4</duration>\n"
        "        <voice>2</voice>\n"
        "        <type>quarter</type>\n"
        "        <staff>1</staff>\n"
        "      </note>\n"
        "      <forward>\n"
        "        <duration>4</duration>\n"
        "        <voice>2</voice>\n"
        "        <staff>1</staff>\n"
        "      </forward>\n"
        "      <note>\n"
        "        <pitch><step>D</step><octave>4</octave></pitch>\n"
        "        <duration>8</duration>\n"
        "        <voice>2</voice>\n"
        "      </note>\n");
    for (const char* end : kLineEnds) EXPECT_EQ(patch(withLineEnds(in, end), removing({0})), withLineEnds(out, end)) << lineEndName(end);
    // The survivor's own voice and staff stay; a <backup> has neither.
    std::string own = in;
    own.replace(own.find("<duration>4</duration>\n"), 23, "<duration>12</duration>\n        <voice>3</voice>\n");
    own.replace(own.find("<type>quarter</type>\n"), 21, "<type>quarter</type>\n        <staff>2</staff>\n");
    const std::string ownOut = patch(own, removing({0}));
    EXPECT_NE(ownOut.find("        <voice>3</voice>\n        <type>quarter</type>\n        <staff>2</staff>\n      </note>\n"
                          "      <backup>\n        <duration>4</duration>\n      </backup>\n"),
              std::string::npos)
        << ownOut;
    EXPECT_EQ(ownOut.find("<voice>2</voice>\n        <type>quarter"), std::string::npos) << ownOut;
}

TEST(Patch, ASurvivorAfterABackupOrForwardKeepsTheChordsOnset) {
    // A <chord/> note written after a <backup> or <forward> stands at its
    // chord's onset; once the first note goes, the move follows it.
    const struct {
        const char* move;
        int64_t nextAt;  // D4's place (1024 to a quarter)
        bool twoKept;    // G4 too stays in the chord
    } cases[] = {
        {"<backup><duration>2</duration></backup>", 0, false},
        {"<forward><duration>1</duration></forward>", 3072, false},
        {"<forward><duration>1</duration><voice>1</voice></forward><backup><duration>1</duration></backup>", 2048, false},
        {"<backup><duration>2</duration></backup>", 0, true},
    };
    for (const auto& c : cases) {
        const std::string in = score(
            "      <attributes><divisions>1</divisions></attributes>\n"
            "      <note><pitch><step>C</step><octave>5</octave></pitch><duration>2</duration></note>\n"
            "      " + std::string(c.move) + "\n"
            "      <note><chord/><pitch><step>E</step><octave>4</octave></pitch><duration>1</duration></note>\n" +
            std::string(c.twoKept ? "      <note><chord/><pitch><step>G</step><octave>4</octave></pitch><duration>1</duration></note>\n" : "") +
            "      <note><pitch><step>D</step><octave>4</octave></pitch><duration>1</duration></note>\n");
        const std::string out = patch(in, removing({0}));
        keepline::ImportedScore before, after;
        std::string error;
        ASSERT_TRUE(keepline::readMusicXml(in, before, error)) << error;
        ASSERT_TRUE(keepline::readMusicXml(out, after, error)) << c.move << ": " << error;
        const auto& was = before.staves.at(0).frames.at(0).at(0);
        const auto& is = after.staves.at(0).frames.at(0).at(0);
        ASSERT_EQ(was.size(), 2u);
        ASSERT_EQ(is.size(), 2u) << out;
        EXPECT_EQ(is[0].position, 0) << c.move << ": E4 stays on beat 1\n" << out;
        EXPECT_EQ(is[0].notes.size(), c.twoKept ? 2u : 1u) << out;
        EXPECT_EQ(is[1].position, was[1].position) << c.move << "\n" << out;
        EXPECT_EQ(is[1].position, c.nextAt) << c.move;
        EXPECT_TRUE(after.warnings.empty()) << c.move << ": " << after.warnings.at(0);
        const size_t move = out.find(std::string(c.move).substr(0, 30));
        ASSERT_NE(move, std::string::npos) << out;
        EXPECT_GT(move, out.find(c.twoKept ? "<step>G</step>" : "<step>E</step>")) << out;
    }
}

}  // namespace
