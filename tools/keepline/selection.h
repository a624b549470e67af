// What a musician selects, in the terms of the page: measures by the
// numbers printed in the score (or by position), beats in the unit of the
// time signature in force, a part by name, id or number, its own staves,
// one voice. Read in two steps: the command line's text first (a malformed
// value is a usage error), then against the score (a value the score does
// not have is the file's failure).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "binding/hostrecords.h"
#include "tools/keepline/score.h"

namespace keepline {

// The options as typed; empty: not given.
struct SelectionText {
    std::string measures;      // A-B or A, printed numbers ("0", "12a")
    std::string measureIndex;  // A-B or A, positions from 1
    std::string staves;        // S-T or S
    std::string from, to;      // M:BEAT
    std::string part;          // NAME, ID or N
    std::string voice;         // a MusicXML voice
};

// A beat as typed: 2.5 is kept exactly, as 5/2.
struct Beat {
    int64_t num = 1, den = 1;
};

// The command line's selection, checked for form only.
struct Selection {
    bool byIndex = false;             // measures are positions, not printed numbers
    std::string firstMeasure, lastMeasure;  // empty: not given
    int firstStaff = 0, lastStaff = 0;      // 0: not given
    bool hasFrom = false, hasTo = false;
    std::string fromMeasure, toMeasure;
    Beat fromBeat, toBeat;
    std::string fromText, toText;     // as typed, for messages
    std::string part, voice;
};

// False with a reason when a value is malformed (a range or beat that is
// not a number, --measures with --measure-index).
bool parseSelection(const SelectionText& text, Selection& selection, std::string& error);

// The selection placed on one score.
struct Resolved {
    EREGION region{};               // staves are the document's (over all parts)
    std::string voice;              // empty: every voice
    int partIndex = -1;             // with --part: the part's number from 0 in score order
    std::string partName;           // and its name (its id when it has none)
    std::set<int> staves;           // the document's staves covered, from 1
};

// False with a one-line reason when the score does not have what was asked:
// a printed number it lacks or holds twice, a position past its end, a beat
// past its bar, a part that matches nothing or more than one, staves past
// the part's, a voice without notes in the selection.
bool resolveSelection(const Selection& selection, const ImportedScore& score, Resolved& resolved, std::string& error);

// What a measure is called on the page: its number attribute, or its
// position when it has none.
std::string measureLabel(const ImportedScore& score, int measure);

// The beat of an entry on a staff of the document (from 1) in its measure,
// in the unit of the time signature in force in its part, counted from 1:
// "1", "2.5", "1+1/3".
std::string beatText(const ImportedScore& score, int staff, int measure, const ImportedEntry& entry);

// The parts in score order: the index of the first staff of each.
std::vector<int> partStarts(const ImportedScore& score);

}  // namespace keepline
