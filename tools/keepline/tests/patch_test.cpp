// Patching the original MusicXML bytes: removed notes cut out, a chord's
// survivor taking over what the removed first note wrote for the chord,
// tie marks whose partner went, and every other byte left as it was.
#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <set>
#include <string>
#include <vector>

#include "tools/keepline/patch.h"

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

PatchRequest removing(std::set<int> removed) {
    PatchRequest r;
    r.removed = std::move(removed);
    return r;
}

// Patches and checks that the result is well-formed XML.
std::string patch(const std::string& xml, const PatchRequest& request) {
    std::string out, error;
    EXPECT_TRUE(keepline::patchScore(xml, request, out, error)) << error;
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_buffer(out.data(), out.size())) << out;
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

TEST(Patch, SlurOnARemovedNoteMovesEvenWhenTheFirstNoteStays) {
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
        "        </notations>\n"
        "      </note>\n");
    EXPECT_EQ(patch(in, removing({1})), out);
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
        r.removed = c.removed;
        EXPECT_EQ(patch(in, r), dropLines(in, c.lines)) << c.what;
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

TEST(Patch, RefusesWhatItCannotPatch) {
    std::string out = "untouched", error;
    EXPECT_FALSE(keepline::patchScore("<score-partwise><note></score-partwise>", removing({}), out, error));
    EXPECT_NE(error.find("not well-formed"), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(keepline::patchScore(score(kTriad), removing({3}), out, error));
    EXPECT_NE(error.find("3 notes"), std::string::npos) << error;
}

// The first note of a chord moves the time on by its duration, the others
// do not: a survivor that takes the first place must have the same one, as
// the reader counts it, or every later note of the voice would move.
TEST(Patch, ASurvivorOfAnotherDurationDoesNotTakeTheChordsFirstPlace) {
    // C4 (2) + E4 (duration), then G4.
    auto with = [](const std::string& duration) {
        return score("      <note><pitch><step>C</step><octave>4</octave></pitch><duration>2</duration></note>\n"
                     "      <note><chord/><pitch><step>E</step><octave>4</octave></pitch><duration>" + duration +
                     "</duration></note>\n"
                     "      <note><pitch><step>G</step><octave>4</octave></pitch><duration>2</duration></note>\n");
    };
    for (const char* same : {"2", " 2 ", "+2", "02", "2.0", "2.0000001"}) {
        std::string out, error;
        EXPECT_TRUE(keepline::patchScore(with(same), removing({0}), out, error)) << same << ": " << error;
    }
    for (const char* other : {"3", "1.5", "20"}) {
        std::string out = "untouched", error;
        EXPECT_FALSE(keepline::patchScore(with(other), removing({0}), out, error)) << other;
        EXPECT_EQ(error, "a chord whose first note goes has a note of another duration in its place (" + std::string(other) +
                             ", not 2): the later notes of its voice would move (line 5)");
        // The survivor staying behind the first note is no change of time.
        EXPECT_TRUE(keepline::patchScore(with(other), removing({1}), out, error)) << other << ": " << error;
    }
}

}  // namespace
