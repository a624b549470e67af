// Reading MusicXML into the host's document: staves, measures, keys, clefs,
// entries, layers, ties, and the notes' pitches as the framework's own pitch
// calculation gives them back.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "framework/orvaneframework.h"
#include "host/exports.h"
#include "host/host.h"
#include "tools/keepline/hostdocument.h"
#include "tools/keepline/musicxml.h"

using keepline::ImportedEntry;
using keepline::ImportedNote;
using keepline::ImportedScore;

namespace {

// --- building scores --------------------------------------------------------

struct Part {
    std::string id;
    std::string measures;  // the <measure> elements
};

std::string scoreXml(const std::vector<Part>& parts) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<score-partwise version=\"4.0\">\n<part-list>\n";
    for (const Part& p : parts) xml += "<score-part id=\"" + p.id + "\"><part-name>Name " + p.id + "</part-name></score-part>\n";
    xml += "</part-list>\n";
    for (const Part& p : parts) xml += "<part id=\"" + p.id + "\">\n" + p.measures + "</part>\n";
    return xml + "</score-partwise>\n";
}

std::string onePart(const std::string& measures) { return scoreXml({{"P1", measures}}); }

std::string measure(const std::string& body, const std::string& number = "1") {
    return "<measure number=\"" + number + "\">\n" + body + "</measure>\n";
}

std::string attributes(int divisions, int fifths = 0, const std::string& more = "") {
    return "<attributes><divisions>" + std::to_string(divisions) + "</divisions><key><fifths>" + std::to_string(fifths) +
           "</fifths></key>" + more + "</attributes>\n";
}

// "C#4", "Bb3", "E##5", "Fbb4", "G4": the <pitch> element.
std::string pitch(const std::string& name) {
    int alter = 0;
    size_t i = 1;
    for (; i < name.size() && (name[i] == '#' || name[i] == 'b'); i++) alter += name[i] == '#' ? 1 : -1;
    std::string xml = "<pitch><step>" + name.substr(0, 1) + "</step>";
    if (alter != 0) xml += "<alter>" + std::to_string(alter) + "</alter>";
    return xml + "<octave>" + name.substr(i) + "</octave></pitch>";
}

// A note, with what follows <duration> (voice, staff, ties ...).
std::string note(const std::string& name, int duration, const std::string& after = "") {
    return "<note>" + pitch(name) + "<duration>" + std::to_string(duration) + "</duration>" + after + "</note>\n";
}
std::string chordNote(const std::string& name, int duration, const std::string& after = "") {
    return "<note><chord/>" + pitch(name) + "<duration>" + std::to_string(duration) + "</duration>" + after + "</note>\n";
}
std::string rest(int duration, const std::string& after = "") {
    return "<note><rest/><duration>" + std::to_string(duration) + "</duration>" + after + "</note>\n";
}
std::string voice(int v) { return "<voice>" + std::to_string(v) + "</voice>"; }
std::string staff(int s) { return "<staff>" + std::to_string(s) + "</staff>"; }
std::string backup(int d) { return "<backup><duration>" + std::to_string(d) + "</duration></backup>\n"; }
std::string forward(int d) { return "<forward><duration>" + std::to_string(d) + "</duration></forward>\n"; }

ImportedScore read(const std::string& xml) {
    ImportedScore score;
    std::string error;
    EXPECT_TRUE(keepline::readMusicXml(xml, score, error)) << error;
    return score;
}

const std::vector<ImportedEntry>& layer(const ImportedScore& score, int staff, int measure, int layer) {
    return score.staves.at(staff - 1).frames.at(measure - 1).at(layer);
}

std::string spelled(const ImportedNote& n) {
    std::string s(1, n.step);
    for (int i = 0; i < n.alter; i++) s += '#';
    for (int i = 0; i > n.alter; i--) s += 'b';
    return s + std::to_string(n.octave);
}

std::vector<std::string> names(const ImportedEntry& e) {
    std::vector<std::string> out;
    for (const ImportedNote& n : e.notes) out.push_back(spelled(n));
    return out;
}

// --- through the host ---------------------------------------------------------

struct Pitch {
    char letter;
    int alteration;
    int actualDisplacement;
};

// Puts the score into a host stand-in as the tool does and answers, for
// every note the framework finds in every cell, its letter, alteration and
// actual displacement, by the ordinal of its <note> element.
std::map<int, Pitch> throughHost(const ImportedScore& score) {
    static bool installed = false;
    if (!installed) orvhost::installExports("ORVANE.EXE");
    installed = true;
    keepline::HostDocument document;
    keepline::DocMap map;
    std::string error;
    std::map<int, Pitch> out;
    if (!keepline::buildHostDocument(score, document, map, error)) {
        ADD_FAILURE() << error;
        return out;
    }
    orvhost::Host host;
    orvhost::HostScope scope(host);
    keepline::putIntoHost(document, host);
    for (int s = 1; s <= document.staves; s++) {
        for (int m = 1; m <= document.measures; m++) {
            OCNoteEntryCell cell(m, s);
            if (!cell.Load()) {
                ADD_FAILURE() << "cell " << m << "/" << s << " does not load";
                continue;
            }
            for (int i = 0; i < cell.GetCount(); i++) {
                auto* entry = static_cast<OCNoteEntry*>(cell.GetItemAt(i));
                if ((entry->GetFlags() & ENTRYFLAG_NOTE) == 0) continue;
                for (int j = 0; j < entry->GetCount(); j++) {
                    OCNote* n = entry->GetNoteAt(j);
                    const int ordinal = map.ordinalOf(static_cast<int32_t>(entry->GetEntryNumber()), n->GetNoteID());
                    if (ordinal < 0) {
                        ADD_FAILURE() << "a note the document did not make";
                        continue;
                    }
                    out[ordinal] = Pitch{n->CalcPitchChar(), n->CalcPitchRaiseLower(), n->CalcActualDisplacement()};
                }
            }
        }
    }
    return out;
}

// Every note of the score comes back from the framework with the step and
// alter the reader took from the file; answers how many were checked.
int expectRoundTrip(const ImportedScore& score, const std::string& what) {
    const std::map<int, Pitch> back = throughHost(score);
    int notes = 0;
    for (const auto& staff : score.staves) {
        for (size_t m = 0; m < staff.frames.size(); m++) {
            for (const auto& entries : staff.frames[m]) {
                for (const ImportedEntry& e : entries) {
                    for (const ImportedNote& n : e.notes) {
                        notes++;
                        auto it = back.find(n.ordinal);
                        if (it == back.end()) {
                            ADD_FAILURE() << what << ": note " << n.ordinal << " is not in the document";
                            continue;
                        }
                        EXPECT_EQ(it->second.letter, n.step)
                            << what << ": " << spelled(n) << " (note " << n.ordinal << ") in measure " << m + 1
                            << ", key word 0x" << std::hex << score.keySigs[m];
                        EXPECT_EQ(it->second.alteration, n.alter)
                            << what << ": " << spelled(n) << " (note " << n.ordinal << ") in measure " << m + 1
                            << ", key word 0x" << std::hex << score.keySigs[m];
                    }
                }
            }
        }
    }
    EXPECT_EQ(static_cast<int>(back.size()), notes) << what;
    return notes;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> musicXmlFilesIn(const std::string& dir) {
    std::vector<std::string> files;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            for (const char* ext : {".musicxml", ".xml"}) {
                const std::string x = ext;
                if (name.size() > x.size() && name.compare(name.size() - x.size(), x.size(), x) == 0) {
                    files.push_back(dir + "/" + name);
                }
            }
        }
        closedir(d);
    }
    return files;
}

}  // namespace

// Every step with every alteration from double flat to double sharp, in
// every key from nine flats to nine sharps, major and minor: the displacement
// and raise/lower computed against the key word make the framework name the
// written note again, past seven accidentals (a letter with a second sharp
// or flat) included.
TEST(MusicXmlRead, EveryWrittenPitchComesBackFromTheFrameworkInEveryKey) {
    std::string measures;
    std::vector<std::string> written;
    std::vector<uint16_t> keys;
    int number = 1;
    for (const char* mode : {"major", "minor"}) {
        for (int fifths = -9; fifths <= 9; fifths++) {
            std::string body = "<attributes>" + std::string(number == 1 ? "<divisions>1</divisions>" : "") +
                               "<key><fifths>" + std::to_string(fifths) + "</fifths><mode>" + mode + "</mode></key></attributes>\n";
            for (const char* step : {"C", "D", "E", "F", "G", "A", "B"}) {
                for (const char* acc : {"bb", "b", "", "#", "##"}) {
                    for (const char* octave : {"1", "4", "7"}) {
                        const std::string name = std::string(step) + acc + octave;
                        body += note(name, 1);
                        written.push_back(name);
                    }
                }
            }
            measures += measure(body, std::to_string(number++));
            keys.push_back(static_cast<uint16_t>((fifths & 0xFF) | (mode[1] == 'i' ? 0x100 : 0)));
        }
    }
    const ImportedScore score = read(onePart(measures));
    ASSERT_EQ(score.keySigs, keys);
    const std::map<int, Pitch> back = throughHost(score);
    ASSERT_EQ(back.size(), written.size());
    for (size_t i = 0; i < written.size(); i++) {
        const std::string& name = written[i];
        const int alteration = static_cast<int>(std::count(name.begin(), name.end(), '#')) -
                               static_cast<int>(std::count(name.begin(), name.end(), 'b'));
        const Pitch& p = back.at(static_cast<int>(i));
        EXPECT_EQ(p.letter, name[0]) << name << " in measure " << i / 105 + 1;
        EXPECT_EQ(p.alteration, alteration) << name << " in measure " << i / 105 + 1;
    }
    EXPECT_EQ(expectRoundTrip(score, "every key"), static_cast<int>(written.size()));
}

// The displacement counts staff steps from the key's root in the fourth
// octave: C4 is 0 in C major, A4 is 0 in A minor, F#4 is 0 in F# major.
TEST(MusicXmlRead, DisplacementCountsFromTheRootOfTheMeasuresKey) {
    struct Case {
        int fifths;
        const char* mode;
        const char* name;
        int displacement, raiseLower;
    } cases[] = {
        {0, "major", "C4", 0, 0},    {0, "major", "B3", -1, 0},   {0, "major", "C5", 7, 0},
        {0, "minor", "A4", 0, 0},    {0, "minor", "C4", -5, 0},   {6, "major", "F#4", 0, 0},
        {6, "major", "F4", 0, -1},   {-2, "major", "Bb4", 0, 0},  {-2, "major", "B4", 0, 1},
        {7, "major", "B#4", 6, 0},   {8, "major", "F##4", -1, 0}, {8, "major", "F#4", -1, -1},
        {-8, "major", "Bbb3", -4, 0}, {3, "dorian", "C#4", -5, 0},  {-1, "aeolian", "D4", 0, 0},
    };
    for (const Case& c : cases) {
        const ImportedScore score = read(onePart(measure("<attributes><divisions>1</divisions><key><fifths>" +
                                                         std::to_string(c.fifths) + "</fifths><mode>" + c.mode +
                                                         "</mode></key></attributes>" + note(c.name, 1))));
        const ImportedNote& n = layer(score, 1, 1, 0).at(0).notes.at(0);
        EXPECT_EQ(n.displacement, c.displacement) << c.name << " in " << c.fifths << " " << c.mode;
        EXPECT_EQ(n.raiseLower, c.raiseLower) << c.name << " in " << c.fifths << " " << c.mode;
    }
}

// Keys come from the first part in score order (the part list), whatever
// the order of the <part> elements; a key written after a measure's first
// moment counts from the next measure. The second part is a transposing
// part in its own written key: its notes are taken against the measure's
// key all the same. Ordinals follow the file.
TEST(MusicXmlRead, KeysComeFromTheFirstPartAndTransposingPartsFollowThem) {
    const std::string clarinet =
        measure("<attributes><divisions>2</divisions><key><fifths>2</fifths></key>"
                "<transpose><diatonic>-1</diatonic><chromatic>-2</chromatic></transpose></attributes>" +
                note("F#4", 4) + note("C#5", 4)) +
        measure(note("E4", 4) + note("G#4", 4), "2") + measure(note("B4", 8), "3");
    const std::string flute = measure(attributes(2, 0) + note("E5", 4) + "<attributes><key><fifths>-1</fifths></key></attributes>" +
                                      note("Bb4", 4)) +
                              measure(note("Bb4", 8), "2") +
                              measure("<attributes><key><fifths>3</fifths><mode>minor</mode></key></attributes>" +
                                          note("G#4", 8),
                                      "3");
    // The clarinet's <part> comes first in the file, the flute first in the part list.
    std::string xml = scoreXml({{"CL", clarinet}, {"FL", flute}});
    const size_t list = xml.find("<score-part id=\"CL\">"), end = xml.find("</score-part>", list) + 13;
    const std::string clEntry = xml.substr(list, end - list + 1);
    xml.erase(list, clEntry.size());
    xml.insert(xml.find("</part-list>"), clEntry);
    const ImportedScore score = read(xml);
    ASSERT_EQ(score.staves.size(), 2u);
    EXPECT_EQ(score.staves[0].partId, "FL");
    EXPECT_EQ(score.staves[0].partName, "Name FL");
    EXPECT_EQ(score.staves[1].partId, "CL");
    EXPECT_EQ(score.keySigs, (std::vector<uint16_t>{0x0000, 0x00FF, 0x0103}));
    EXPECT_EQ(score.measureNumbers, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(layer(score, 2, 1, 0).at(0).notes.at(0).ordinal, 0) << "the clarinet's notes come first in the file";
    EXPECT_EQ(layer(score, 1, 1, 0).at(0).notes.at(0).ordinal, 5);
    EXPECT_EQ(score.noteCount, 9);
    // F#4 in measure 1 (C major): raise 1; G#4 in measure 2 (F major): raise 1.
    EXPECT_EQ(layer(score, 2, 1, 0).at(0).notes.at(0).raiseLower, 1);
    EXPECT_EQ(layer(score, 2, 2, 0).at(1).notes.at(0).raiseLower, 1);
    EXPECT_EQ(layer(score, 1, 2, 0).at(0).notes.at(0).raiseLower, 0) << "Bb4 in F major";
    EXPECT_EQ(expectRoundTrip(score, "transposing part"), 9);
}

// Chords written bottom-up and top-down are one entry each, their notes in
// the file's order, at the first note's onset; a chord on two staves stays
// on its first note's staff; rests are entries without notes that keep
// their ordinal.
TEST(MusicXmlRead, ChordsAreOneEntryInFileOrder) {
    const ImportedScore score = read(onePart(measure(
        attributes(1, 0, "<staves>2</staves>") + note("C4", 1, staff(1)) + chordNote("E4", 1, staff(1)) +
        chordNote("G4", 1, staff(1)) + note("G5", 1, staff(1)) + chordNote("D5", 1, staff(1)) +
        chordNote("B4", 1, staff(1)) + rest(1, staff(1)) + note("E4", 1, staff(1)) + chordNote("C3", 1, staff(2)) +
        backup(4) + rest(4, voice(5) + staff(2)))));
    ASSERT_EQ(score.staves.size(), 2u);
    EXPECT_EQ(score.staves[1].staffInPart, 2);
    const auto& top = layer(score, 1, 1, 0);
    ASSERT_EQ(top.size(), 4u);
    EXPECT_EQ(names(top[0]), (std::vector<std::string>{"C4", "E4", "G4"}));
    EXPECT_EQ(names(top[1]), (std::vector<std::string>{"G5", "D5", "B4"}));
    EXPECT_EQ(top[1].position, 1024);
    EXPECT_EQ(top[1].duration, 1024);
    EXPECT_EQ(top[1].firstOrdinal, 3);
    EXPECT_TRUE(top[2].rest);
    EXPECT_TRUE(top[2].notes.empty());
    EXPECT_EQ(top[2].firstOrdinal, 6);
    EXPECT_EQ(names(top[3]), (std::vector<std::string>{"E4", "C3"})) << "the cross-staff chord stays on staff 1";
    EXPECT_EQ(top[3].position, 3072);
    const auto& lower = layer(score, 2, 1, 0);
    ASSERT_EQ(lower.size(), 1u);
    EXPECT_TRUE(lower[0].rest);
    EXPECT_EQ(lower[0].duration, 4096);
    EXPECT_EQ(score.noteCount, 10);
    EXPECT_EQ(expectRoundTrip(score, "chords"), 8);
}

// Voices take layers in the order they first appear on their staff (voice
// numbers run across the part's staves); <backup> and <forward> move the
// cursor; onsets are rounded each on their own, so triplets tile the beat.
TEST(MusicXmlRead, VoicesBecomeLayersAndTheCursorFollowsBackupAndForward) {
    const ImportedScore score = read(onePart(
        measure(attributes(3, 0, "<staves>2</staves>") + note("E5", 6, voice(2) + staff(1)) + note("D5", 6, voice(2) + staff(1)) +
                backup(12) + note("C4", 1, voice(1) + staff(1)) + note("D4", 1, voice(1) + staff(1)) +
                note("E4", 1, voice(1) + staff(1)) + forward(3) + note("G4", 6, voice(1) + staff(1)) + backup(12) +
                note("C3", 12, voice(6) + staff(2)) + backup(12) + forward(6) + note("G2", 6, voice(5) + staff(2))) +
        measure(note("C4", 12, voice(1) + staff(1)) + backup(12) + note("C3", 12, voice(5) + staff(2)), "2")));
    EXPECT_EQ(score.layers, 2);
    const auto& first = layer(score, 1, 1, 0);  // voice 2 came first on staff 1
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[1].position, 2048);
    const auto& second = layer(score, 1, 1, 1);
    ASSERT_EQ(second.size(), 4u);
    EXPECT_EQ(second[0].position, 0);
    EXPECT_EQ(second[1].position, 341);
    EXPECT_EQ(second[2].position, 683);
    EXPECT_EQ(second[0].duration + second[1].duration + second[2].duration, 1024) << "durations tile the beat";
    EXPECT_EQ(second[3].position, 2048) << "after <forward>";
    EXPECT_EQ(layer(score, 2, 1, 0).at(0).notes.at(0).step, 'C') << "voice 6 first on staff 2";
    EXPECT_EQ(layer(score, 2, 1, 1).at(0).position, 2048);
    EXPECT_EQ(layer(score, 2, 2, 1).size(), 1u) << "voice 5 keeps its layer in the next measure";
    EXPECT_TRUE(layer(score, 1, 2, 0).empty()) << "voice 2 has nothing in measure 2";
    EXPECT_EQ(layer(score, 1, 2, 1).at(0).notes.at(0).ordinal, 8) << "voice 1 is layer 1 of staff 1 in every measure";
    EXPECT_EQ(score.staves[0].layerVoice, (std::vector<std::string>{"2", "1"}));
    EXPECT_EQ(score.staves[1].layerVoice, (std::vector<std::string>{"6", "5"}));
    EXPECT_EQ(second[1].voice, "1");
    EXPECT_EQ(layer(score, 2, 1, 1).at(0).voice, "5");
    EXPECT_EQ(std::make_pair(second[1].onsetNum, second[1].onsetDen), std::make_pair(int64_t{1}, int64_t{3})) << "exact onset";
    EXPECT_EQ(std::make_pair(second[3].onsetNum, second[3].onsetDen), std::make_pair(int64_t{2}, int64_t{1}));
}

// The time signature in force in each measure comes from the first part:
// 4/4 before any, a compound numerator by its first group, senza misura
// leaving the one before.
TEST(MusicXmlRead, TimeSignaturesAreCarriedFromMeasureToMeasure) {
    auto timed = [](const std::string& time, const std::string& number) {
        return measure("<attributes>" + time + "</attributes>" + note("C4", 1), number);
    };
    const ImportedScore score = read(onePart(
        measure(attributes(1) + note("C4", 4), "0") + timed("<time><beats>6</beats><beat-type>8</beat-type></time>", "1") +
        measure(note("C4", 1), "2") + timed("<time><beats>3+2</beats><beat-type>8</beat-type></time>", "3") +
        timed("<time><senza-misura/></time>", "4")));
    std::vector<std::pair<int, int>> got;
    for (const keepline::ImportedTime& t : score.timeSigs) got.emplace_back(t.beats, t.beatType);
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{4, 4}, {6, 8}, {6, 8}, {3, 8}, {3, 8}}));
}

// The cursor is kept exactly across a change of divisions, and each onset
// rounded on its own: quintuplet sixteenths, then divisions 7.
TEST(MusicXmlRead, OnsetsAreRoundedOnTheirOwnAcrossDivisionChanges) {
    std::string body = attributes(20);
    for (int i = 0; i < 5; i++) body += note("C4", 4);  // 5 x 1/5 quarter
    body += "<attributes><divisions>7</divisions></attributes>";
    for (int i = 0; i < 7; i++) body += note("D4", 1);  // 7 x 1/7 quarter
    const ImportedScore score = read(onePart(measure(body)));
    const auto& entries = layer(score, 1, 1, 0);
    ASSERT_EQ(entries.size(), 12u);
    const int32_t expected[12] = {0, 205, 410, 614, 819, 1024, 1170, 1317, 1463, 1609, 1755, 1902};
    for (int i = 0; i < 12; i++) EXPECT_EQ(entries[i].position, expected[i]) << i;
    EXPECT_EQ(entries[11].position + entries[11].duration, 2048);
}

// Numbers are read from the element's text as written, whatever surrounds
// or encodes it, and a duration is read against the divisions in force
// when it stands, however often the same text came before.
TEST(MusicXmlRead, ValuesAreReadFromTheTextHoweverItIsWritten) {
    const struct {
        const char* what;
        std::string staffText;  // what <staff> holds
        int staff;              // the staff the note lands on, 0 for a refusal
    } staves[] = {
        {"plain", "2", 2},
        {"blanks around", "\n\t 2 \r\n", 2},
        {"a plus sign", "+2", 2},
        {"leading zeros", "0002", 2},
        {"a character reference", "&#50;", 2},
        {"CDATA", "<![CDATA[2]]>", 2},
        {"split by a comment", "2<!-- two -->", 2},
        {"minus zero", "-0", 0},
        {"a decimal", "2.0", 0},
        {"a blank inside", "2 2", 0},
        {"empty", "", 0},
        {"a sign alone", "+", 0},
        {"beyond a long", "99999999999999999999", 0},
    };
    for (const auto& c : staves) {
        const std::string xml = onePart(measure(attributes(1, 0, "<staves>2</staves>") + backup(0) +
                                                "<note>" + pitch("C4") + "<duration>1</duration><staff>" + c.staffText +
                                                "</staff></note>\n"));
        ImportedScore score;
        std::string error;
        const bool read = keepline::readMusicXml(xml, score, error);
        if (c.staff == 0) {
            EXPECT_FALSE(read) << c.what;
            EXPECT_NE(error.find("a note on staff \""), std::string::npos) << c.what << ": " << error;
            continue;
        }
        ASSERT_TRUE(read) << c.what << ": " << error;
        EXPECT_EQ(layer(score, c.staff, 1, 0).size(), 1u) << c.what;
        EXPECT_TRUE(layer(score, 3 - c.staff, 1, 0).empty()) << c.what;
    }
    // The same <duration> text over other divisions, and written otherwise.
    const ImportedScore score = read(onePart(
        measure(attributes(1) + note("C4", 2) + note("D4", 2) + "<attributes><divisions>2</divisions></attributes>" +
                note("E4", 2) + "<note>" + pitch("F4") + "<duration> 2 </duration></note>\n" + "<note>" + pitch("G4") +
                "<duration><![CDATA[4]]></duration></note>\n" + "<attributes><divisions>4</divisions></attributes>" +
                note("A4", 2))));
    const auto& entries = layer(score, 1, 1, 0);
    ASSERT_EQ(entries.size(), 6u);
    const int32_t positions[6] = {0, 2048, 4096, 5120, 6144, 8192};
    const int32_t durations[6] = {2048, 2048, 1024, 1024, 2048, 512};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(entries[i].position, positions[i]) << i;
        EXPECT_EQ(entries[i].duration, durations[i]) << i;
    }
}

// The tree the reader leaves is the file's, as pugixml reads it, and its
// notes are every <note> element in document order (what the patcher
// counts ordinals by); a refused score leaves no notes behind.
TEST(MusicXmlRead, TheTreeLeftIsTheFilesWithEveryNoteInDocumentOrder) {
    const std::string xml =
        scoreXml({{"P1", measure(attributes(1) + note("C4", 1) + chordNote("E4", 1, "<notations/>") + rest(1)) +
                             measure(note("D4", 3), "2")},
                  {"P2", measure(attributes(1) + note("G3", 3)) + measure(rest(3), "2")}});
    ImportedScore score;
    std::string error;
    keepline::XmlTree tree;
    std::vector<keepline::XmlNode> notes;
    ASSERT_TRUE(keepline::readMusicXml(xml, score, error, tree, &notes)) << error;
    ASSERT_TRUE(tree.root().is("score-partwise"));
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_embed_pcdata));
    keepline::XmlTree fromPugixml;
    fromPugixml.assign(doc, xml);
    std::string difference;
    EXPECT_TRUE(tree.sameAs(fromPugixml, &difference)) << difference;

    std::vector<size_t> starts;  // just past the '<' of every <note> start tag
    for (size_t at = xml.find("<note>"); at != std::string::npos; at = xml.find("<note>", at + 1)) starts.push_back(at + 1);
    ASSERT_EQ(starts.size(), 6u);
    ASSERT_EQ(notes.size(), starts.size());
    EXPECT_EQ(score.noteCount, 6);
    for (size_t i = 0; i < notes.size(); i++) {
        EXPECT_TRUE(notes[i].is("note")) << i;
        EXPECT_EQ(notes[i].offset(), starts[i]) << i;
        EXPECT_EQ(notes[i].parent().parent().parent(), tree.root()) << i;
    }
    // The entries name the same ordinals.
    EXPECT_EQ(layer(score, 1, 1, 0).at(0).notes.at(1).ordinal, 1);
    EXPECT_EQ(layer(score, 2, 2, 0).at(0).firstOrdinal, 5);

    notes.assign(3, keepline::XmlNode());
    EXPECT_FALSE(keepline::readMusicXml(onePart(measure(attributes(1) + "<note><duration>1</duration></note>")), score,
                                        error, tree, &notes));
    EXPECT_TRUE(notes.empty());
}

// Exact time is kept in 64-bit fractions: what they cannot hold is refused
// at the measure where it happens, never rounded or wrapped in silence.
TEST(MusicXmlRead, TimeThatSixtyFourBitFractionsCannotHoldIsRefusedNamingTheMeasure) {
    // Measure m divided by the m-th prime: the measures' starts need the
    // product of the primes as denominator, which fits up to 47 (15
    // measures) and not with 53.
    const int primes[16] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53};
    auto primeMeasures = [&](int count) {
        std::string measures;
        for (int m = 0; m < count; m++) {
            measures += measure("<attributes><divisions>" + std::to_string(primes[m]) + "</divisions></attributes>\n" + note("C4", 1),
                                std::to_string(m + 1));
        }
        return onePart(measures);
    };
    const ImportedScore fits = read(primeMeasures(15));
    ASSERT_EQ(fits.keySigs.size(), 15u);
    EXPECT_EQ(layer(fits, 1, 15, 0).at(0).duration, 22);  // 1024 / 47, rounded

    std::string divisions;  // three division counts near 10^9 in one measure
    for (const char* d : {"999999937", "999999929", "999999893"}) {
        divisions += std::string("<attributes><divisions>") + d + "</divisions></attributes>\n" + note("C4", 1);
    }
    std::string forwards = "<attributes><divisions>0.000001</divisions></attributes>\n";
    for (int i = 0; i < 10; i++) forwards += "<forward><duration>999999999.000001</duration></forward>\n";
    forwards += note("C4", 1);
    const std::string untimed = ": the durations up to here are too long or too finely divided to be timed exactly";
    struct Case {
        const char* what;
        std::string xml;
        std::string error;
    } cases[] = {
        {"16 prime divisions", primeMeasures(16), "part \"P1\", measure 16" + untimed + " (line 69)"},
        {"divisions near 10^9", onePart(measure(divisions)), "part \"P1\", measure 1" + untimed + " (line 13)"},
        {"forwards far out", onePart(measure(forwards)), "part \"P1\", measure 1" + untimed + " (line 19)"},
    };
    for (const Case& c : cases) {
        ImportedScore score;
        std::string error;
        EXPECT_FALSE(keepline::readMusicXml(c.xml, score, error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
}

// Grace and cue chords are entries of their own; a grace chord has no
// duration and sits before the chord at its onset.
TEST(MusicXmlRead, GraceAndCueChordsAreEntriesOfTheirOwn) {
    const std::string grace = "<note><grace slash=\"yes\"/>" + pitch("D5") + "<voice>1</voice></note>\n" +
                              "<note><grace/><chord/>" + pitch("F5") + "<voice>1</voice></note>\n";
    const std::string cue = "<note><cue/>" + pitch("A4") + "<duration>1</duration></note>\n" + "<note><cue/><chord/>" +
                            pitch("C5") + "<duration>1</duration></note>\n";
    const ImportedScore score =
        read(onePart(measure(attributes(1) + note("C5", 1) + grace + note("E5", 1) + chordNote("G5", 1) + cue + note("B4", 1))));
    const auto& entries = layer(score, 1, 1, 0);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_TRUE(entries[1].grace);
    EXPECT_EQ(entries[1].duration, 0);
    EXPECT_EQ(entries[1].position, 1024);
    EXPECT_EQ(names(entries[1]), (std::vector<std::string>{"D5", "F5"}));
    EXPECT_FALSE(entries[2].grace);
    EXPECT_EQ(entries[2].position, 1024);
    EXPECT_EQ(entries[2].duration, 1024);
    EXPECT_TRUE(entries[3].cue);
    EXPECT_EQ(entries[3].position, 2048);
    EXPECT_EQ(names(entries[3]), (std::vector<std::string>{"A4", "C5"}));
    EXPECT_EQ(entries[4].position, 3072) << "a cue note takes its time, as a note does";
    EXPECT_FALSE(entries[4].cue);
    EXPECT_EQ(expectRoundTrip(score, "grace and cue"), 8);
}

// A pickup is measure 1; measures are counted by position, and every part
// must have as many.
TEST(MusicXmlRead, APickupIsTheFirstMeasure) {
    const ImportedScore score = read(onePart(measure(attributes(1) + note("G4", 1), "0") +
                                             measure(note("C5", 4), "1") + measure(note("D5", 4), "X1")));
    ASSERT_EQ(score.keySigs.size(), 3u);
    EXPECT_EQ(score.measureNumbers, (std::vector<std::string>{"0", "1", "X1"}));
    EXPECT_EQ(layer(score, 1, 1, 0).at(0).notes.at(0).step, 'G');
    EXPECT_EQ(layer(score, 1, 2, 0).at(0).position, 0);

    std::string error;
    ImportedScore bad;
    EXPECT_FALSE(keepline::readMusicXml(
        scoreXml({{"P1", measure(attributes(1) + note("C4", 4)) + measure(note("C4", 4), "2")}, {"P2", measure(attributes(1) + note("C4", 4))}}),
        bad, error));
    EXPECT_EQ(error, "part \"P2\" has 1 measures, but the first part has 2 (measures are matched by position)");
}

// Clefs become definitions (identical ones shared) with the staff steps
// that put a note where a treble staff has it; a clef change takes effect
// from its position in the measure, also for a voice written after it.
TEST(MusicXmlRead, ClefChangesTakeEffectFromTheirPosition) {
    const std::string bass = "<clef><sign>F</sign><line>4</line></clef>";
    const std::string xml = onePart(
        measure("<attributes><divisions>1</divisions><key><fifths>0</fifths></key><staves>2</staves>"
                "<clef number=\"1\"><sign>G</sign><line>2</line></clef><clef number=\"2\"><sign>F</sign><line>4</line></clef></attributes>" +
                note("B4", 2, voice(1) + staff(1)) + "<attributes><clef number=\"1\"><sign>F</sign><line>4</line></clef></attributes>" +
                note("D3", 2, voice(1) + staff(1)) + backup(4) + note("G4", 1, voice(2) + staff(1)) +
                note("A4", 1, voice(2) + staff(1)) + note("B4", 2, voice(2) + staff(1)) + backup(4) +
                note("D3", 4, voice(3) + staff(2))) +
        measure("<attributes><clef number=\"2\"><sign>C</sign><line>3</line></clef><clef number=\"1\"><sign>G</sign><line>2</line>"
                "<clef-octave-change>-1</clef-octave-change></clef></attributes>" +
                    note("C4", 4, voice(1) + staff(1)) + backup(4) + note("C4", 4, voice(3) + staff(2)),
                "2"));
    const ImportedScore score = read(xml);
    ASSERT_EQ(score.clefs.size(), 4u) << "treble, bass, alto, treble 8vb";
    std::map<std::string, int16_t> offsets;
    for (const auto& c : score.clefs) offsets[c.sign + std::to_string(c.line) + "/" + std::to_string(c.octaveChange)] = c.clefOffset;
    EXPECT_EQ(offsets, (std::map<std::string, int16_t>{{"G2/0", 0}, {"F4/0", 12}, {"C3/0", 6}, {"G2/-1", 7}}));
    auto clefOf = [&](int staffNo, int m, int l, int i) {
        const keepline::ImportedClef& c = score.clefs.at(layer(score, staffNo, m, l).at(i).clefIndex);
        return c.sign + std::to_string(c.line) + "/" + std::to_string(c.octaveChange);
    };
    EXPECT_EQ(clefOf(1, 1, 0, 0), "G2/0");
    EXPECT_EQ(clefOf(1, 1, 0, 1), "F4/0");
    EXPECT_EQ(clefOf(1, 1, 1, 0), "G2/0") << "voice 2 before the change";
    EXPECT_EQ(clefOf(1, 1, 1, 1), "G2/0");
    EXPECT_EQ(clefOf(1, 1, 1, 2), "F4/0") << "voice 2 at the change";
    EXPECT_EQ(clefOf(2, 1, 0, 0), "F4/0");
    EXPECT_EQ(layer(score, 2, 1, 0).at(0).clefIndex, layer(score, 1, 1, 0).at(1).clefIndex) << "one definition for both";
    EXPECT_EQ(clefOf(1, 2, 0, 0), "G2/-1");
    EXPECT_EQ(clefOf(2, 2, 0, 0), "C3/0");

    // Through the host: the middle line of each staff at the same actual displacement.
    const std::map<int, Pitch> back = throughHost(score);
    EXPECT_EQ(back.at(0).actualDisplacement, 6) << "B4 on the treble staff's middle line";
    EXPECT_EQ(back.at(1).actualDisplacement, 6) << "D3 on the bass staff's middle line";
    EXPECT_EQ(back.at(5).actualDisplacement, 6) << "D3 on staff 2's bass clef";
    EXPECT_EQ(back.at(4).actualDisplacement, 18) << "B4 on a bass staff: six steps above the staff";
    EXPECT_EQ(back.at(7).actualDisplacement, 6) << "C4 on the alto staff's middle line";
    EXPECT_EQ(back.at(6).actualDisplacement, 7) << "C4 in treble 8vb: third space";
    expectRoundTrip(score, "clefs");
}

// Ties are paired by staff and pitch where the tied note ends: across a
// barline, into and out of chords, over two voices; a tie whose partner is
// missing (let ring, a repeat) or lies elsewhere stays unpaired.
// A clef without <line> stands on its sign's usual line (a C clef is an
// alto clef); a line off the staff reads the same.
TEST(MusicXmlRead, ClefsWithoutALineTakeTheirSignsUsualLine) {
    const struct {
        const char* clef;
        int line;
        int16_t offset;
    } cases[] = {
        {"<sign>C</sign>", 3, 6},
        {"<sign>C</sign><line>4</line>", 4, 8},
        {"<sign>F</sign>", 4, 12},
        {"<sign>G</sign>", 2, 0},
        {"<sign>C</sign><line>9</line>", 3, 6},
        {"<sign>percussion</sign>", 3, 0},
    };
    for (const auto& c : cases) {
        const ImportedScore score = read(onePart(measure("<attributes><divisions>1</divisions><clef>" + std::string(c.clef) +
                                                         "</clef></attributes>" + note("C4", 1))));
        const keepline::ImportedClef& clef = score.clefs.at(layer(score, 1, 1, 0).at(0).clefIndex);
        EXPECT_EQ(clef.line, c.line) << c.clef;
        EXPECT_EQ(clef.clefOffset, c.offset) << c.clef;
    }
}

// A part that declares two staves keeps both though the second has no
// notes: the staves of the parts after it are numbered past it.
TEST(MusicXmlRead, DeclaredStavesCountWhenEmpty) {
    const ImportedScore score = read(scoreXml({{"P1", measure(attributes(1, 0, "<staves>2</staves>") + note("C5", 1, staff(1)))},
                                               {"P2", measure(attributes(1) + note("C3", 1))}}));
    ASSERT_EQ(score.staves.size(), 3u);
    EXPECT_EQ(score.staves[1].partId, "P1");
    EXPECT_EQ(score.staves[1].staffInPart, 2);
    EXPECT_TRUE(layer(score, 2, 1, 0).empty());
    EXPECT_EQ(score.staves[1].layerVoice, std::vector<std::string>{"1"});
    EXPECT_EQ(score.staves[2].partId, "P2");
    EXPECT_EQ(names(layer(score, 3, 1, 0).at(0)), std::vector<std::string>{"C3"});
}

TEST(MusicXmlRead, TiesArePairedWhereTheTiedNoteEnds) {
    const std::string start = "<tie type=\"start\"/>", stop = "<tie type=\"stop\"/>";
    const ImportedScore score = read(onePart(
        measure(attributes(1, 0, "<staves>2</staves>") +
                note("C4", 2, start + voice(1)) +                                        // 0 -> 1
                note("C4", 2, stop + voice(1)) + chordNote("E4", 2, start + voice(1)) +  // 1; 2 -> 6 over the barline
                chordNote("G4", 2, start + voice(1)) +                                   // 3: its next note is G#4
                backup(4) + note("A3", 4, start + voice(2)) +                            // 4 -> 8
                backup(4) + note("D3", 4, start + voice(3) + staff(2))) +                // 5: the D3 after it is on staff 1
        measure(note("E4", 4, stop + voice(1)) + chordNote("G#4", 4, stop + voice(1)) + backup(4) +  // 6, 7
                    note("A3", 2, stop + voice(2)) + note("A3", 2, stop + voice(2)) +  // 8; 9 has no start
                    backup(4) + note("D3", 4, stop + voice(1) + staff(1)),             // 10
                "2")));
    EXPECT_EQ(score.tieNext, (std::map<int, int>{{0, 1}, {2, 6}, {4, 8}}));
    EXPECT_EQ(score.tiePrev, (std::map<int, int>{{1, 0}, {6, 2}, {8, 4}}));
    const auto& chord = layer(score, 1, 1, 0).at(1);
    EXPECT_TRUE(chord.notes.at(0).tieStop);
    EXPECT_FALSE(chord.notes.at(0).tieStart);
    EXPECT_TRUE(chord.notes.at(1).tieStart);
    EXPECT_TRUE(layer(score, 2, 1, 0).at(0).notes.at(0).tieStart) << "an unpaired tie keeps its flag";

    // Two open starts of one pitch that end at the same moment (one from
    // each voice, started together or not): the stops pair with them in the
    // order of the starts, which is each voice's own in the order files
    // write them.
    for (const int later : {0, 2}) {
        const std::string second = later == 0 ? note("C4", 4, start + voice(2)) : rest(2, voice(2)) + note("C4", 2, start + voice(2));
        const ImportedScore two = read(onePart(
            measure(attributes(1) + note("C4", 4, start + voice(1)) + backup(4) + second) +
            measure(note("C4", 4, stop + voice(1)) + backup(4) + note("C4", 4, stop + voice(2)), "2")));
        // Ordinals: the rest before the later start is a <note> too.
        const std::map<int, int> pairs = later == 0 ? std::map<int, int>{{0, 2}, {1, 3}} : std::map<int, int>{{0, 3}, {2, 4}};
        EXPECT_EQ(two.tieNext, pairs) << "second start at " << later;
    }

    // Ties written only as <tied> in <notations>, or as both.
    const std::string tiedStart = "<notations><tied type=\"start\"/></notations>";
    const std::string tiedStop = "<notations><tied type=\"stop\"/></notations>";
    const ImportedScore tied = read(onePart(measure(attributes(1) + note("D4", 1, tiedStart) + note("D4", 1, tiedStop + tiedStart) +
                                                     note("D4", 1, stop + tiedStop))));
    EXPECT_EQ(tied.tieNext, (std::map<int, int>{{0, 1}, {1, 2}}));
    EXPECT_TRUE(layer(tied, 1, 1, 0).at(1).notes.at(0).tieStart);

    // A chord across two staves: each note's tie is on its own staff, the
    // staff written on it or, where it names none, its chord's.
    const ImportedScore across = read(onePart(
        measure(attributes(1, 0, "<staves>2</staves>") + note("C4", 4, staff(1)) + chordNote("G3", 4, start + staff(2)) +
                backup(4) + note("C3", 4, staff(2)) + chordNote("E3", 4, start)) +  // 0, 1 -> 5; 2, 3 -> 6
        measure(note("C4", 4, staff(1)) + backup(4) + note("G3", 4, stop + staff(2)) + chordNote("E3", 4, stop), "2")));
    EXPECT_EQ(across.tieNext, (std::map<int, int>{{1, 5}, {3, 6}}));

    // A tie that ends one eighth too early is not paired.
    const ImportedScore off = read(onePart(measure(attributes(2) + note("C4", 1, start) + rest(1) + note("C4", 2, stop))));
    EXPECT_TRUE(off.tieNext.empty());
    EXPECT_TRUE(off.tiePrev.empty());
}

// Unpitched notes by their display step and octave; without one, on the
// middle line of their clef.
TEST(MusicXmlRead, UnpitchedNotesSitWhereTheyAreDisplayed) {
    const std::string unpitched = "<note><unpitched><display-step>E</display-step><display-octave>4</display-octave></unpitched>"
                                  "<duration>1</duration></note>\n<note><unpitched/><duration>1</duration></note>\n";
    const ImportedScore score = read(onePart(measure(
        "<attributes><divisions>1</divisions><clef><sign>percussion</sign></clef></attributes>" + unpitched +
        "<attributes><clef><sign>F</sign><line>4</line></clef></attributes><note><unpitched/><duration>1</duration></note>")));
    const auto& entries = layer(score, 1, 1, 0);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(names(entries[0]), std::vector<std::string>{"E4"});
    EXPECT_EQ(names(entries[1]), std::vector<std::string>{"B4"});
    EXPECT_EQ(names(entries[2]), std::vector<std::string>{"D3"});
    expectRoundTrip(score, "unpitched");
}

// What the key word cannot hold and quarter tones are read with a warning
// naming the place.
TEST(MusicXmlRead, NonTraditionalKeysAndQuarterTonesAreReadWithAWarning) {
    const ImportedScore score = read(onePart(
        measure(attributes(1, 2) + note("C4", 1)) +
        measure(std::string("<attributes><key><key-step>C</key-step><key-alter>-1</key-alter><key-step>G</key-step><key-alter>1</key-alter></key></attributes>") +
                    "<note><pitch><step>E</step><alter>-0.5</alter><octave>4</octave></pitch><duration>1</duration></note>"
                    "<note><pitch><step>F</step><alter>1.5</alter><octave>4</octave></pitch><duration>1</duration></note>",
                "2")));
    EXPECT_EQ(score.keySigs, (std::vector<uint16_t>{0x0002, 0x0000}));
    ASSERT_EQ(score.warnings.size(), 3u);
    EXPECT_EQ(score.warnings[0], "part \"P1\", measure 2: a key that the measure's key word cannot hold is read as C major");
    EXPECT_NE(score.warnings[1].find("measure 2: a microtonal <alter> -0.5 is read as 0"), std::string::npos) << score.warnings[1];
    EXPECT_NE(score.warnings[2].find("<alter> 1.5 is read as 1"), std::string::npos) << score.warnings[2];
    EXPECT_EQ(names(layer(score, 1, 2, 0).at(0)), std::vector<std::string>{"E4"});
    EXPECT_EQ(names(layer(score, 1, 2, 0).at(1)), std::vector<std::string>{"F#4"});
    expectRoundTrip(score, "quarter tones");
}

// Two A4s a quarter tone apart, in both writing orders, each beside a
// third note on its step or not: the highest and the lowest of the step
// must be the ones the file wrote, whichever comes first.
TEST(MusicXmlRead, QuarterTonesKeepTheirOrderWithinTheirStaffStep) {
    auto a4 = [](const std::string& alter, bool chord) {
        return std::string("<note>") + (chord ? "<chord/>" : "") + "<pitch><step>A</step>" +
               (alter.empty() ? "" : "<alter>" + alter + "</alter>") + "<octave>4</octave></pitch><duration>1</duration></note>\n";
    };
    struct Case {
        std::vector<std::string> alters;  // in file order
        std::vector<int> readAs;
    } cases[] = {
        {{"", "0.5"}, {0, 1}},      // quarter sharp above the natural
        {{"0.5", ""}, {1, 0}},
        {{"-0.5", ""}, {-1, 0}},    // quarter flat below it
        {{"0.5", "1"}, {0, 1}},     // below A sharp: toward zero will do
        {{"1.5", "1"}, {2, 1}},
        {{"0.5", "0.25"}, {1, 0}},  // two quarter tones on one step
        {{"0.5", "0.5"}, {0, 0}},   // equal: the earlier stays, as for any unison
        {{"0.5"}, {0}},             // alone: toward zero
    };
    for (const Case& c : cases) {
        std::string body = attributes(1);
        for (size_t i = 0; i < c.alters.size(); i++) body += a4(c.alters[i], i > 0);
        const ImportedScore score = read(onePart(measure(body + note("C5", 1))));
        const auto& notes = layer(score, 1, 1, 0).at(0).notes;
        ASSERT_EQ(notes.size(), c.alters.size());
        std::vector<int> got;
        for (const ImportedNote& n : notes) got.push_back(n.alter);
        EXPECT_EQ(got, c.readAs) << c.alters[0];
        for (const std::string& w : score.warnings) EXPECT_NE(w.find("is read as "), std::string::npos) << w;
        size_t said = 0;
        for (size_t i = 0; i < c.alters.size(); i++) {
            if (c.alters[i].find('.') == std::string::npos) continue;
            ASSERT_LT(said, score.warnings.size());
            EXPECT_NE(score.warnings[said++].find("<alter> " + c.alters[i] + " is read as " + std::to_string(c.readAs[i]) + " (line "),
                      std::string::npos)
                << score.warnings[said - 1];
        }
        EXPECT_EQ(said, score.warnings.size());
        expectRoundTrip(score, "quarter tones");
    }
    // A tie from a quarter-sharp A does not end on the A natural beside it.
    const ImportedScore tied = read(onePart(measure(
        attributes(1) + "<note><pitch><step>A</step><alter>0.5</alter><octave>4</octave></pitch><duration>1</duration><tie type=\"start\"/></note>" +
        note("A4", 1, "<tie type=\"stop\"/>"))));
    EXPECT_TRUE(tied.tieNext.empty());
}

// A part without <divisions> is read as 1 to a quarter; one whose first
// <divisions> comes after its first notes serves them too. Each warns once.
TEST(MusicXmlRead, MissingOrLateDivisionsAreReadAsNotationProgramsDo) {
    const ImportedScore none = read(onePart(measure(note("C4", 1) + note("D4", 2)) + measure(note("E4", 4), "2")));
    EXPECT_EQ(layer(none, 1, 1, 0).at(1).position, 1024);
    EXPECT_EQ(layer(none, 1, 1, 0).at(1).duration, 2048);
    EXPECT_EQ(layer(none, 1, 2, 0).at(0).duration, 4096);
    EXPECT_EQ(none.warnings, (std::vector<std::string>{
                                 "part \"P1\", measure 1: the part gives no <divisions>; durations are read as 1 division to a quarter"}));

    // P2's notes in measure 1 come before its <divisions> in measure 2;
    // P1's own divisions are not P2's.
    const ImportedScore late = read(scoreXml(
        {{"P1", measure(attributes(8) + note("C4", 32)) + measure(note("C4", 32), "2")},
         {"P2", measure(note("C4", 16) + note("D4", 16)) + measure(attributes(4) + note("E4", 8) + "<attributes><divisions>2</divisions></attributes>" + note("F4", 2), "2")}}));
    const auto& first = layer(late, 2, 1, 0);
    EXPECT_EQ(first.at(1).position, 4096) << "16 divisions of 4 to a quarter";
    EXPECT_EQ(layer(late, 2, 2, 0).at(1).position, 2048);
    EXPECT_EQ(layer(late, 2, 2, 0).at(1).duration, 1024) << "a later change of divisions still counts from where it stands";
    EXPECT_EQ(late.warnings, (std::vector<std::string>{
                                 "part \"P2\", measure 1: durations before the part's first <divisions> (measure 2) are read with it"}));
}

TEST(MusicXmlRead, BadInputIsRefusedWithOneLineNamingThePlace) {
    std::string chord13 = note("C2", 1);
    for (int i = 0; i < 12; i++) chord13 += chordNote(std::string(1, "CDEFGAB"[i % 7]) + std::to_string(3 + i / 7), 1);
    std::string voices21 = attributes(1);
    for (int v = 1; v <= 21; v++) voices21 += note("C4", 1, voice(v)) + backup(1);
    struct Case {
        const char* what;
        std::string xml;
        std::string error;
    } cases[] = {
        {"not XML", "<score-partwise><part-list></score-partwise>", "not XML: Start-end tags mismatch (line 1)"},
        {"empty", "", "not XML: No document element found (line 1)"},
        {"not MusicXML", "<?xml version=\"1.0\"?>\n<html><body/></html>",
         "not a MusicXML score: the root element is <html>, not <score-partwise>"},
        {"timewise", "<score-timewise version=\"3.1\"><part-list/></score-timewise>",
         "a timewise MusicXML score (score-timewise) is not read: only partwise scores can be patched"},
        {"no pitch", onePart(measure(attributes(1)) + measure("<note><duration>1</duration></note>", "7")),
         "part \"P1\", measure 2 (number \"7\"): a note without <pitch> (line 11)"},
        {"no duration", onePart(measure(attributes(1) + "<note>" + pitch("C4") + "</note>")),
         "part \"P1\", measure 1: a <note> without <duration> (line 9)"},
        {"13 notes", onePart(measure(attributes(1) + chord13)), "part \"P1\", measure 1: a chord of more than 12 notes (line 21)"},
        {"long", onePart(measure(attributes(1) + note("C4", 32))),
         "part \"P1\", measure 1: a duration of 32768 (1024 to a quarter) is longer than an entry can hold (32767) (line 9)"},
        // Kept alone, the chord note would be the entry, as long as itself.
        {"long chord note", onePart(measure(attributes(1) + note("C4", 1) + chordNote("E4", 32))),
         "part \"P1\", measure 1: a duration of 32768 (1024 to a quarter) is longer than an entry can hold (32767) (line 10)"},
        {"21 voices", scoreXml({{"P1", measure(attributes(1))}, {"P2", measure(voices21)}}),
         "part \"P2\", measure 1: staff 1 has more than 20 voices (voice \"21\" is one too many) (line 55)"},
        {"bad backup", onePart(measure(attributes(1) + "<backup/>")),
         "part \"P1\", measure 1: a <backup> without <duration> (line 9)"},
    };
    for (const Case& c : cases) {
        ImportedScore score;
        score.noteCount = 99;
        std::string error;
        EXPECT_FALSE(keepline::readMusicXml(c.xml, score, error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.what;
        EXPECT_TRUE(score.staves.empty() && score.noteCount == 0) << c.what << ": nothing half-read is left";
    }
    // 20 voices are fine.
    std::string voices20 = attributes(1);
    for (int v = 1; v <= 20; v++) voices20 += note("C4", 1, voice(v)) + backup(1);
    EXPECT_EQ(read(onePart(measure(voices20))).layers, 20);
}

// The host numbers measures, staves and a frame's entries with signed
// 16-bit values: 32767 of each is the most a score may have.
TEST(MusicXmlRead, ScoresBeyondTheHostsMeasureAndStaffNumbersAreRefused) {
    auto measures = [](int count) {
        std::string xml = measure(attributes(1));
        for (int m = 2; m <= count; m++) xml += "<measure/>";
        return onePart(xml);
    };
    // 32 parts of 1000 staves and one of `last`.
    auto staves = [](int last) {
        std::vector<Part> parts;
        for (int p = 1; p <= 33; p++) {
            const int count = p <= 32 ? 1000 : last;
            parts.push_back({"P" + std::to_string(p), measure("<attributes><staves>" + std::to_string(count) + "</staves></attributes>\n")});
        }
        return scoreXml(parts);
    };
    // Grace notes: as many entries as wanted in one frame, at one moment.
    auto entries = [](int count) {
        std::string body = attributes(1);
        for (int i = 0; i < count; i++) body += "<note><grace/>" + pitch("C4") + "</note>\n";
        return onePart(measure(body));
    };
    EXPECT_EQ(read(measures(32767)).keySigs.size(), 32767u);
    EXPECT_EQ(layer(read(entries(32767)), 1, 1, 0).size(), 32767u);
    EXPECT_EQ(read(staves(767)).staves.size(), 32767u);

    struct Case {
        const char* what;
        std::string xml;
        std::string error;
    } cases[] = {
        {"32768 measures", measures(32768), "part \"P1\" has 32768 measures, more than the host can number (32767)"},
        {"32768 staves", staves(768), "part \"P33\", measure 1: the score has more than 32767 staves, more than the host can number (line 200)"},
        {"32768 entries in a frame", entries(32768),
         "part \"P1\", measure 1: voice \"1\" has more than 32767 entries on one staff in this measure, more than the host's frame can hold (line 32776)"},
    };
    for (const Case& c : cases) {
        ImportedScore score;
        std::string error;
        EXPECT_FALSE(keepline::readMusicXml(c.xml, score, error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
}

// Every score file kept with the tool (these tests' data, the fixtures and
// the samples): every note comes back from the framework as written.
TEST(MusicXmlRead, EveryNoteOfEveryKeptScoreComesBackFromTheFramework) {
    std::vector<std::string> files;
    for (const char* dir : {"/tests/data", "/fixtures", "/samples"}) {
        for (const std::string& f : musicXmlFilesIn(std::string(KEEPLINE_SOURCE_DIR) + dir)) files.push_back(f);
    }
    ASSERT_FALSE(files.empty());
    int notes = 0;
    for (const std::string& file : files) {
        ImportedScore score;
        std::string error;
        if (!keepline::readMusicXml(slurp(file), score, error)) {
            // A fixture that shows a refusal is no score.
            EXPECT_NE(file.find("/fixtures/"), std::string::npos) << file << ": " << error;
            continue;
        }
        notes += expectRoundTrip(score, file);
    }
    EXPECT_GT(notes, 0);
}

// The piano piece of these tests' data, as written: a pickup, C minor with
// a change to G major written on beat 3 of measure 2 (in force from measure
// 3), two voices on the lower staff, a tie over the barline and one into a
// chord, a grace chord, a clef change; with a byte-order mark it reads the
// same.
TEST(MusicXmlRead, ThePianoPieceReadsAsWritten) {
    const std::string xml = slurp(std::string(KEEPLINE_SOURCE_DIR) + "/tests/data/piano.musicxml");
    for (const std::string& text : {xml, "\xEF\xBB\xBF" + xml}) {
        const ImportedScore score = read(text);
        EXPECT_EQ(score.noteCount, 28);
        EXPECT_EQ(score.keySigs, (std::vector<uint16_t>{0x1FD, 0x1FD, 0x1FD, 0x0001}));
        EXPECT_EQ(score.measureNumbers, (std::vector<std::string>{"0", "1", "2", "3"}));
        ASSERT_EQ(score.staves.size(), 2u);
        EXPECT_EQ(score.staves[1].partName, "Piano");
        EXPECT_EQ(score.layers, 2);
        EXPECT_EQ(score.tieNext, (std::map<int, int>{{0, 2}, {13, 15}}));
        EXPECT_EQ(names(layer(score, 1, 2, 0).at(0)), (std::vector<std::string>{"G4", "Eb5", "C5"}));
        EXPECT_EQ(names(layer(score, 1, 3, 0).at(1)), (std::vector<std::string>{"G4", "Bb4", "Eb5", "G5"}));
        EXPECT_TRUE(layer(score, 1, 3, 0).at(0).grace);
        EXPECT_EQ(layer(score, 2, 3, 0).at(2).position, 2048) << "G3 after the key change";
        EXPECT_EQ(layer(score, 2, 3, 1).at(0).notes.at(0).ordinal, 19) << "voice 6";
        EXPECT_EQ(score.clefs.at(layer(score, 2, 4, 0).at(0).clefIndex).sign, "G");
        EXPECT_EQ(score.clefs.at(layer(score, 2, 3, 0).at(0).clefIndex).sign, "F");
        // B4 natural in C minor: one above the key's Bb; F#5 in G major: none.
        EXPECT_EQ(layer(score, 1, 2, 0).at(1).notes.at(0).raiseLower, 1);
        EXPECT_EQ(layer(score, 1, 4, 0).at(0).notes.at(0).raiseLower, 0);
        EXPECT_EQ(layer(score, 1, 4, 0).at(1).notes.at(1).raiseLower, -1) << "F natural in G major";
        EXPECT_EQ(expectRoundTrip(score, "piano"), 27);
    }
}
