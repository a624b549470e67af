// Byte spans in the original text of a score: where an element's markup
// ends, and edits (cut a range, write text in its place) applied in one
// pass, so that every byte no edit touches is copied as it was. Shared by
// the patch and the extract.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace keepline {

namespace spans {

// Offset just past the markup of the element whose start tag begins at
// text[at] == '<'; std::string::npos when the text ends first. With open
// elements already open at at (which then lies between two pieces of
// markup), the offset just past the end tag that closes the outermost.
size_t elementEnd(const std::string& text, size_t at, int open = 0);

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

// Whether text, put between two pieces of markup, would keep an XML
// document whole: every element it opens it closes, in order, and it
// closes none it did not open; every comment, CDATA section and processing
// instruction ends; every '<' starts one of these or a tag; every start tag
// ends outside its quoted values. Markup within a tag is taken as written
// (the patch writes only tags it copied from a parsed score or made without
// attributes).
bool wholeMarkup(std::string_view text);

// The text with the edits applied; false when two of them overlap.
bool applyEdits(const std::string& text, std::vector<Edit> edits, std::string& out);

}  // namespace spans

}  // namespace keepline
