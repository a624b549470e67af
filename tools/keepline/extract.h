// Writing only what was selected: the MusicXML text with the other parts
// cut whole (their <part> and <score-part>), and in a kept part the staves
// and the voices not selected cut too: their notes, the <backup> and
// <forward> that served them replaced where the time of what stays would
// otherwise move, <staves> lowered, the clefs, keys, staff details and
// layouts of cut staves dropped and the staves that stay numbered from 1.
// Every other byte stays as it was.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace keepline {

struct ExtractRequest {
    // The parts kept, by id, each with its staves kept (from 1). A part not
    // named here is cut.
    std::map<std::string, std::set<int>> keep;
    std::string voice;  // empty: every voice; else only the notes of this <voice>
};

// False with a one-line reason when the text cannot be cut as asked (a
// chord whose notes stand on a kept and a cut staff, a time that a
// <backup> or <forward> cannot say).
bool extractScore(const std::string& xml, const ExtractRequest& request, std::string& out, std::string& error);

// Byte spans of elements in the original text, for edits that leave every
// other byte as it was.
namespace spans {

// Offset just past the markup of the element whose start tag begins at
// text[at] == '<'; std::string::npos when the text ends first.
size_t elementEnd(const std::string& text, size_t at);

// An edit: cut bytes [at, at + cut) and write text in their place.
struct Edit {
    size_t at = 0, cut = 0;
    std::string text;
    int seq = 0;  // edits at one offset apply in the order they were made
};

// The range to cut for an element at [begin, end): its whole line(s) when
// it stands alone on them, else the element and the blanks that separate it
// from its neighbours.
Edit cutElement(const std::string& text, size_t begin, size_t end);

// The text with the edits applied; false when two of them overlap.
bool applyEdits(const std::string& text, std::vector<Edit> edits, std::string& out);

}  // namespace spans

}  // namespace keepline
