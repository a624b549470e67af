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

#include "tools/keepline/spans.h"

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


}  // namespace keepline
