// Writing the result back: the original MusicXML bytes, with exactly the
// <note> elements that the command removed cut out, and the few changes
// that keep the file reading as it did:
// - a survivor that becomes its chord's first note drops <chord/> and takes
//   over what the removed first note wrote for the whole chord: <stem>,
//   <beam>, tuplets, dynamics, and the <voice> and <staff> it lacks;
// - it keeps the voice's time: where its <duration> differs from the
//   removed first note's, a <forward> (shorter; with the chord's <voice>
//   and <staff> where written) or a <backup> (longer) of the difference
//   follows the chord's last remaining note;
// - a survivor collects from every removed note of its chord the lyrics
//   (by number and name), fermatas, arpeggios, slurs and articulation,
//   technical and ornament marks it lacks (fingerings, frets and strings
//   stay with their own notes);
// - tie marks whose partner is gone go.
// Every other byte stays as it was.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/keepline/output.h"
#include "tools/keepline/xmltree.h"

namespace keepline {

struct PatchRequest {
    // Ordinals (document order among all <note> elements of the file) of the
    // notes that the command removed, in rising order (in any other order,
    // or with repeats, the patch takes them as that rising list).
    std::vector<int> removed;
    // Ties paired in the input (ImportedScore::tieNext / tiePrev).
    std::map<int, int> tieNext;
    std::map<int, int> tiePrev;
};

// Patches score (the score's XML text, as read from the file, UTF-8);
// answers false with a one-line reason in error when it cannot.
bool patchScore(const std::string& score, const PatchRequest& request, std::string& patched, std::string& error);

// The same on the tree already made of score (as the reader leaves it),
// whose offsets are those of score's bytes: no second parse. parsed must be
// the tree of exactly these bytes (an element's only text may be kept as
// its value or as its child: the result is the same).
bool patchScore(const std::string& score, const XmlTree& parsed, const PatchRequest& request, std::string& patched,
                std::string& error);

// The patched text as it is made: runs of the score's own bytes and the
// texts put in between, in order, so that it can be written without being
// joined in memory. pieces point into the score (which must outlive them)
// and into texts.
struct PatchedPieces {
    std::vector<OutputPiece> pieces;
    std::vector<std::string> texts;
    size_t size = 0;  // of all pieces together
    std::string joined() const;
};

// The patch on the tree of score, in pieces, with that tree's <note>
// elements given in place of the tree: every one of them, in document
// order, as a reader that visits them all can collect them. It spares the
// walk over the whole tree that finds them; the tree must outlive the call.
bool patchScore(const std::string& score, const std::vector<XmlNode>& notes, const PatchRequest& request,
                PatchedPieces& patched, std::string& error);

}  // namespace keepline
