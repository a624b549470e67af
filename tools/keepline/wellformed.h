// The checks that make a score's text well-formed XML where pugixml is
// lenient, for the scores that keepline's own single pass (xmltree.h)
// declines and pugixml parses instead: pugixml accepts
// invalid UTF-8, references to characters XML does not allow (&#0;), a bare
// '&', a second root element or text after the root, and an attribute
// given twice, and the patcher would copy all of it through into its
// output.
//
// What pugixml already refuses (unclosed or mismatched tags, a missing
// root) is left to it: checkText runs on text that pugixml parsed, in one
// pass over its bytes, and checkAttributes on the document pugixml built.
// No second parser, and nothing here allocates per byte.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <pugixml.hpp>

namespace keepline {

// The line and column (both from 1; columns count characters, not bytes)
// of a byte offset of text. A line ends at "\n", "\r\n" or a lone "\r".
void lineAndColumn(const std::string& text, size_t offset, int& line, int& column);

// Line numbers of many offsets of one text, each in logarithmic time (the
// reader names the line of every warning; counting from the start each
// time would make a file with many warnings take quadratic time). Lines end
// as for lineAndColumn. Built on the first question; text must outlive it.
class LineIndex {
public:
    explicit LineIndex(const std::string& text) : _text(text) {}
    int lineOf(size_t offset);

private:
    const std::string& _text;
    std::vector<size_t> _starts;  // offsets where lines 2, 3, ... begin, rising
    bool _built = false;
};

// The text (UTF-8, without a byte order mark, or with one at its start):
// valid UTF-8 made of XML characters only; character references that name
// XML characters and every '&' starting a reference; no '<' in an attribute
// value; an XML declaration only at the very start; outside the root
// element only blanks, comments, processing instructions and (before it)
// one document type declaration. A file that declares US-ASCII holds no
// byte above 127. False with a one-line reason naming line and column.
bool checkText(const std::string& text, std::string& error);

// No element of doc carries two attributes of one name. text is what doc
// was parsed from (for the place in the reason).
bool checkAttributes(const pugi::xml_document& doc, const std::string& text, std::string& error);

// Where the <note> elements of a text stand, found on the same pass: the
// reader counts notes in document order and refuses one that is not
// directly in a measure of a part, and it need not walk the whole tree for
// either.
struct NotePlaces {
    // The offset of the name of each <note> start tag (just past its '<',
    // as pugixml's offset_debug gives it), rising.
    std::vector<size_t> notes;
    // The first <note> that is not a child of a <measure> that is a child
    // of a <part> that is a child of the root element: its '<', and the
    // name of the element that holds it. npos when every note is.
    size_t misplaced = std::string::npos;
    std::string holder;
};

// checkText, then checkAttributes on the tree pugixml parsed from text,
// with the same answer and reason, in the one pass over the bytes (the
// attribute names read from the start tags). text must be one pugixml
// parsed without error. With places, also where the notes stand.
bool checkTextAndAttributes(const std::string& text, std::string& error, NotePlaces* places = nullptr);

}  // namespace keepline
