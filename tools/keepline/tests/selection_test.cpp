// Where a --from or --to beat places the selection among a measure's
// entries, whose host positions are rounded from their exact onsets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/keepline/musicxml.h"
#include "tools/keepline/selection.h"

namespace {

std::string note(const std::string& step, int duration, bool chord = false) {
    return std::string("<note>") + (chord ? "<chord/>" : "") + "<pitch><step>" + step +
           "</step><octave>4</octave></pitch><duration>" + std::to_string(duration) + "</duration></note>";
}

// 4/4 at 3 divisions to a quarter. Measure 1: a two-note chord on every
// beat. Measure 2: three triplet eighths (onsets 0, 1/3 and 2/3 of a
// quarter: positions 0, 341 and 683), then a quarter on beats 2, 3 and 4.
keepline::ImportedScore beatsScore() {
    std::string one, two;
    for (int beat = 0; beat < 4; beat++) one += note("C", 3) + note("E", 3, true);
    for (int i = 0; i < 3; i++) two += note("D", 1);
    for (int beat = 1; beat < 4; beat++) two += note("F", 3);
    const std::string xml =
        "<score-partwise version=\"4.0\"><part-list><score-part id=\"P1\"><part-name>P</part-name></score-part></part-list>"
        "<part id=\"P1\"><measure number=\"1\"><attributes><divisions>3</divisions><time><beats>4</beats><beat-type>4</beat-type>"
        "</time></attributes>" +
        one + "</measure><measure number=\"2\">" + two + "</measure></part></score-partwise>";
    keepline::ImportedScore score;
    std::string error;
    EXPECT_TRUE(keepline::readMusicXml(xml, score, error)) << error;
    return score;
}

// The positions of the entries of a measure that the selection takes in.
std::vector<int> takenIn(const keepline::ImportedScore& score, const keepline::Resolved& r, int measure) {
    std::vector<int> positions;
    for (const keepline::ImportedEntry& e : score.staves[0].frames[measure - 1][0]) {
        const bool inside = (measure > r.region.startMeas || e.position >= r.region.startMeasPos) &&
                            (measure < r.region.endMeas || e.position <= r.region.endMeasPos);
        if (measure >= r.region.startMeas && measure <= r.region.endMeas && inside) positions.push_back(e.position);
    }
    return positions;
}

TEST(Selection, BeatsBetweenPositionsFollowTheExactOnsets) {
    const keepline::ImportedScore score = beatsScore();
    ASSERT_EQ(score.staves.size(), 1u);
    ASSERT_EQ(score.staves[0].frames[1][0].at(2).position, 683);
    struct Case {
        const char* from;
        const char* to;
        int measure;
        std::vector<int> taken;
    } cases[] = {
        // Whole beats are taken in at both ends.
        {"1:2", "1:3", 1, {1024, 2048}},
        // Just before or after beat 3 rounds to its position but leaves it out.
        {"", "1:2.9999", 1, {0, 1024}},
        {"1:3.0001", "", 1, {3072}},
        {"1:2.0001", "1:2.9999", 1, {}},
        // Still inside the bar, after its last entry.
        {"1:4.9999", "", 1, {}},
        // Triplet onsets, exact as fractions, at both ends.
        {"2:1+2/3", "", 2, {683, 1024, 2048, 3072}},
        {"", "2:1+2/3", 2, {0, 341, 683}},
        {"2:1+1/3", "2:1+1/3", 2, {341}},
        // 0.66667 of a beat is after the last triplet's onset (2/3).
        {"2:1.66667", "", 2, {1024, 2048, 3072}},
        {"", "2:1.66666", 2, {0, 341}},
    };
    for (const Case& c : cases) {
        keepline::SelectionText text;
        text.from = c.from;
        text.to = c.to;
        if (*c.from == '\0') text.from = std::to_string(c.measure) + ":1";
        if (*c.to == '\0') text.to = std::to_string(c.measure) + ":4.999999";
        keepline::Selection s;
        keepline::Resolved r;
        std::string error;
        ASSERT_TRUE(keepline::parseSelection(text, s, error)) << error;
        ASSERT_TRUE(keepline::resolveSelection(s, score, r, error)) << c.from << " " << c.to << ": " << error;
        EXPECT_EQ(takenIn(score, r, c.measure), c.taken) << c.from << " " << c.to;
    }
}

// A bar whose only voice ends early with a <forward> still has its beats.
TEST(Selection, ABarFilledByAForwardHasAllItsBeats) {
    const std::string xml =
        "<score-partwise version=\"4.0\"><part-list><score-part id=\"P1\"><part-name>P</part-name></score-part></part-list>"
        "<part id=\"P1\"><measure number=\"1\"><attributes><divisions>1</divisions></attributes>" +
        note("C", 2) + "<forward><duration>2</duration></forward></measure></part></score-partwise>";
    keepline::ImportedScore score;
    std::string error;
    ASSERT_TRUE(keepline::readMusicXml(xml, score, error)) << error;
    for (const char* beat : {"1:3", "1:4.5"}) {
        keepline::SelectionText text;
        text.from = beat;
        keepline::Selection s;
        keepline::Resolved r;
        ASSERT_TRUE(keepline::parseSelection(text, s, error)) << error;
        EXPECT_TRUE(keepline::resolveSelection(s, score, r, error)) << beat << ": " << error;
    }
    keepline::SelectionText past;
    past.from = "1:5";
    keepline::Selection s;
    keepline::Resolved r;
    ASSERT_TRUE(keepline::parseSelection(past, s, error)) << error;
    EXPECT_FALSE(keepline::resolveSelection(s, score, r, error));
}

// Beats as reports and --show name them, in the form --from takes back:
// decimals of up to six places, else a fraction.
TEST(Selection, BeatsAreNamedExactly) {
    keepline::ImportedScore score;
    score.timeSigs = {keepline::ImportedTime{2, 2}};
    const struct {
        int64_t num, den;  // the onset in quarters
        const char* beat;
    } cases[] = {{0, 1, "1"}, {3, 1, "2.5"}, {1, 16, "1.03125"}, {1, 64, "1+1/128"}, {2, 3, "1+1/3"}, {1, 3125, "1.00016"}};
    for (const auto& c : cases) {
        keepline::ImportedEntry e;
        e.onsetNum = c.num;
        e.onsetDen = c.den;
        EXPECT_EQ(keepline::beatText(score, 0, 1, e), c.beat) << c.num << "/" << c.den;
    }
}

TEST(Selection, BeatsPastTheBarAreRefused) {
    const keepline::ImportedScore score = beatsScore();
    for (const char* beat : {"1:5", "1:5.000001", "1:999999999+1/999999999", "1:999999999"}) {
        keepline::SelectionText text;
        text.to = beat;
        keepline::Selection s;
        keepline::Resolved r;
        std::string error;
        ASSERT_TRUE(keepline::parseSelection(text, s, error)) << error;
        EXPECT_FALSE(keepline::resolveSelection(s, score, r, error)) << beat;
        EXPECT_EQ(error, std::string("--to ") + beat + ": measure 1 has 4 beats of a 1/4 note") << beat;
    }
}

}  // namespace
