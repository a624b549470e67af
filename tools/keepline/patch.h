// Writing the result back: the original MusicXML bytes, with exactly the
// <note> elements that the command removed cut out, and the few moves that
// keep the file consistent (a chord's survivor takes over what the removed
// first note wrote for the whole chord; tie marks whose partner is gone go).
// Every other byte stays as it was.
#pragma once

#include <map>
#include <set>
#include <string>

namespace keepline {

struct PatchRequest {
    // Ordinals (document order among all <note> elements of the file) of the
    // notes that the command removed.
    std::set<int> removed;
    // Ties paired in the input (ImportedScore::tieNext / tiePrev).
    std::map<int, int> tieNext;
    std::map<int, int> tiePrev;
};

// Patches score (the score's XML text, as read from the file, UTF-8);
// answers false with a one-line reason in error when it cannot.
bool patchScore(const std::string& score, const PatchRequest& request, std::string& patched, std::string& error);

}  // namespace keepline
