// Reading a partwise MusicXML score (1.0 to 4.0) into an ImportedScore.
//
// What the reader decides, beyond what score.h says of the fields:
// - Staves: the parts in the order of the part list (parts the list does
//   not name follow in file order), each with as many staves as its
//   <staves> says or its notes use.
// - Keys: the score's first part gives every measure's key word; a key that
//   appears after the measure's first moment counts from the next measure.
// - Pitches: displacement and raiseLower are taken against the measure's
//   key word, so that the framework's pitch calculation gives the written
//   step and alter back (transposing parts included: their own key is not
//   used).
// - Clefs: clefOffset is the number of staff steps that moves a note from
//   its place on this clef's staff to the same place on a treble staff;
//   so displacement + clefOffset puts every clef on one scale (treble 0,
//   bass +12, alto +6, tenor +8, treble 8vb +7). Percussion, TAB and
//   "none" read as treble. A staff without a clef has a treble clef.
// - Durations: an entry's duration is its rounded end minus its rounded
//   onset, so that the entries of a voice tile the measure with no gaps
//   from rounding (triplets: 341, 342, 341). Time is exact until then.
// - Divisions: a part without <divisions> is read as 1 to a quarter, and
//   notes before a part's first <divisions> are read with it (a warning
//   each, as notation programs read such files).
// - Quarter tones: held as whole semitones (with a warning), cut toward
//   zero unless a chord has other notes on the same staff step; then each
//   is read so that the order of the exact <alter> values on that step
//   is kept, and the command's highest and lowest are the file's.
// - Entries of a layer are in onset order (a grace chord before the chord
//   at its onset, as the file writes them).
#pragma once

#include <string>
#include <vector>

#include "tools/keepline/score.h"
#include "tools/keepline/xmltree.h"

namespace keepline {

// Reads the UTF-8 text of a MusicXML file. False with a one-line reason
// (naming the part and measure where that helps) when the text is not a
// partwise MusicXML score the host's records can hold: not well-formed XML
// (wellformed.h; line and column named), a <note> anywhere but directly in
// a measure of a part, more than 32767 measures or staves, a note (a chord
// note too) longer than an entry's duration holds, or durations whose
// exact time does not fit in 64-bit fractions. score.warnings lists
// what was read with a loss or a guess (non-traditional keys, quarter
// tones, missing or late <divisions>).
bool readMusicXml(const std::string& xml, ImportedScore& score, std::string& error);

// The same, leaving in tree the tree it read (xml's offsets; xmltree.h),
// for the patcher to work on without parsing again, and with notes every
// <note> element of it in document order (the ordinals' order). xml must
// outlive tree and notes; on a refusal both hold nothing to rely on.
bool readMusicXml(const std::string& xml, ImportedScore& score, std::string& error, XmlTree& tree,
                  std::vector<XmlNode>* notes = nullptr);

// The key word's root letter and alterations as the framework's pitch
// calculation counts them (letters from C: C = 0 ... B = 6).
int keyRootFromC(uint16_t keySig);
int keyAlterationOf(uint16_t keySig, int letterFromC);

// -1, 0 or 1 as an/ad is less than, equal to or greater than bn/bd
// (denominators above 0), exactly for every pair of 64-bit fractions.
int compareFractions(int64_t an, int64_t ad, int64_t bn, int64_t bd);

}  // namespace keepline
