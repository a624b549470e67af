// A MusicXML score as the keepline tool reads it: what the host stand-in's
// document is built from (hostdocument.h), and what the patching of the file
// needs to know about its <note> elements.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace keepline {

// One note of an entry. ordinal is the index of its <note> element among
// all <note> elements of the score file, in document order (every part).
struct ImportedNote {
    int ordinal = -1;
    int16_t displacement = 0;  // staff steps from the root of the measure record's key; C4 = 0 in C major
    int16_t raiseLower = 0;    // alteration against that key, as the framework's pitch calculation counts it
    bool tieStart = false;     // <tie type="start"/> (becomes NOTEFLAG_TIE)
    bool tieStop = false;
    // The file's own spelling, for checks and printing.
    char step = 'C';
    int alter = 0;
    int octave = 4;
};

// One entry: a chord (its first note and the <chord/> notes after it), a
// single note, or a rest (no notes), in 1024 units per quarter.
struct ImportedEntry {
    int32_t position = 0;    // onset from the start of the measure, rounded on its own
    int32_t duration = 0;    // 0 for a grace chord
    bool rest = false;
    bool grace = false;
    bool cue = false;
    int16_t clefIndex = 0;   // number of the clef definition in force (ImportedScore::clefs)
    int firstOrdinal = -1;   // ordinal of the entry's first <note> element (rests too)
    // The <voice> of the entry's first note as written ("1" when it has
    // none, as readers take it): the chord's voice. Its <chord/> notes join
    // it whatever their own <voice> says.
    std::string voice = "1";
    // The exact onset from the start of the measure, in quarters, in lowest
    // terms (onsetDen > 0): position is this times 1024, rounded.
    int64_t onsetNum = 0;
    int64_t onsetDen = 1;
    std::vector<ImportedNote> notes;
};

// A clef definition: the host's 'gbcf' global record, numbered from 0.
struct ImportedClef {
    std::string sign = "G";  // G, F, C, percussion, TAB, none
    int line = 2;
    int octaveChange = 0;
    int16_t clefOffset = 0;  // staff steps the clef adds to a displacement (the record's first word)
};

struct ImportedTime {
    int beats = 4;
    int beatType = 4;
};

struct ImportedStaff {
    std::string partId;        // <score-part id>
    std::string partName;
    int staffInPart = 1;       // 1-based <staff> number within its part
    // frames[measure - 1][layer] = the entries of that layer, in onset order
    // Each layer holds one MusicXML voice of this staff, the same in every
    // measure: the voices are given layers in the order they first appear
    // on the staff in the part, so layerVoice[layer] is that layer's voice
    // (its size is the number of layers every frame has; a staff with no
    // notes has one layer, voice "1"). A voice whose notes stand on two
    // staves has a layer on each.
    std::vector<std::string> layerVoice;
    std::vector<std::vector<std::vector<ImportedEntry>>> frames;
    // The part's own time signature in each measure, read as
    // ImportedScore::timeSigs is; empty when the part keeps the first
    // part's throughout.
    std::vector<ImportedTime> timeSigs;
};

struct ImportedScore {
    // Measures by position in the part (a pickup is measure 1); the same for
    // every part. keySig is the measure record's key word: fifths in the low
    // byte, 0x100 for minor.
    std::vector<uint16_t> keySigs;
    std::vector<std::string> measureNumbers;  // the first part's number="..." attributes, as written
    // The time signature in force in each measure, from the first part:
    // the first <beats> and <beat-type> of its <time> ("3+2" counts as 3),
    // 4/4 until a <time> is given; a <time> with no usable numbers (senza
    // misura) leaves the one before in force.
    std::vector<ImportedTime> timeSigs;
    // How far into each measure any part reaches with its notes, rests and
    // <forward>s, in 1024 units: a voice that ends early still has the bar.
    std::vector<int64_t> measureReach;
    std::vector<ImportedStaff> staves;       // staff 1 of the document = staves[0]
    int layers = 1;                          // the largest any staff needs (1..20)
    std::vector<ImportedClef> clefs;         // clef definition i = clefs[i]
    int noteCount = 0;                       // <note> elements in the file
    // Ties paired in the input, by ordinal: the note a tie start goes to, and
    // back. Unmatched ties (repeats, let-ring) are in neither.
    std::map<int, int> tieNext;
    std::map<int, int> tiePrev;
    std::vector<std::string> warnings;       // one line each, for standard error
};

}  // namespace keepline
