/*
 * Looks for faults in an XML text and reports the first one it settles on with its line and
 * column. Scanner does this in one pass over the bytes without building a tree: run() hands '<' to
 * markup(), '&' to reference() and other characters to step(), and all of them move the same
 * cursor i_. A fault goes through fail(), which writes the message and returns false, and that
 * false is passed up unchanged. Attributes given twice are found either during that pass or by
 * checkAttributes on a pugixml tree, and both use the same rule to choose the name and
 * secondAttribute to find its place.
 */
#include "tools/keepline/wellformed.h"

#include "tools/keepline/xmlchars.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace keepline {

namespace {

using namespace xmlchars;

// At least four hex digits, so 1 gives U+0001 and 0x1F600 gives U+1F600. Even the largest uint32_t
// needs only 11 bytes with its end mark.
std::string codePoint(uint32_t c) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Any byte from 0x80 up passes as part of a name. Whether such bytes form a valid character is for
// step() to decide. The cast is needed because char may be signed.
bool startsName(char c) { return isAsciiLetter(c) || c == '_' || c == ':' || static_cast<unsigned char>(c) >= 0x80; }
bool continuesName(char c) { return startsName(c) || isDigit(c) || c == '-' || c == '.'; }

std::string placed(const std::string& text, size_t offset, const std::string& what) {
    int line = 0, column = 0;
    lineAndColumn(text, offset, line, column);
    return "not well-formed XML: " + what + " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
}

// The offset of the second attribute called name in the start tag at
// text[tag] == '<'; tag itself when it cannot be told.
size_t secondAttribute(const std::string& text, size_t tag, const char* name) {
    // Walks the tag name by name and jumps over quoted values, so that a name inside a value is
    // not counted. In <a x="1" x="2"/> with tag 0 the first x is at 3, its value closes at 7, and
    // 9 is returned.
    const size_t n = text.size(), len = std::strlen(name);
    size_t i = tag + 1;
    while (i < n && !isXmlSpace(text[i]) && text[i] != '>' && text[i] != '/') i++;  // the element's name
    int seen = 0;
    while (i < n) {
        while (i < n && isXmlSpace(text[i])) i++;
        if (i >= n || text[i] == '>' || text[i] == '/') break;
        const size_t begin = i;
        while (i < n && !isXmlSpace(text[i]) && text[i] != '=' && text[i] != '>') i++;
        // ++seen comes last in the condition and so counts only names that match in length and
        // bytes.
        if (i - begin == len && text.compare(begin, len, name) == 0 && ++seen == 2) return begin;
        while (i < n && text[i] != '"' && text[i] != '\'' && text[i] != '>') i++;
        if (i >= n || text[i] == '>') break;
        const size_t close = text.find(text[i], i + 1);
        if (close == std::string::npos) break;
        i = close + 1;
    }
    // The start of the tag is still a usable place for the message.
    return tag;
}

// One pass over the text. Every character is decoded and checked once, by
// step() or, for the ASCII bytes that delimit markup, by the caller that
// recognised them; the structure is followed only as far as the checks
// need: the depth of elements, quoted attribute values, and the sections
// whose '&' and '<' are plain text (comments, CDATA, processing
// instructions, the document type declaration).
class Scanner {
public:
    // attributes: also find the first element that carries an attribute
    // twice, as checkAttributes would on the tree of the text.
    Scanner(const std::string& s, std::string& error, bool attributes = false, NotePlaces* places = nullptr)
        : s_(s), d_(s.data()), n_(s.size()), error_(error), attributes_(attributes), places_(places) {}

    bool run() {
        // Offsets keep counting from the first byte of the file, byte order mark included; only
        // the scan starts behind it.
        if (s_.compare(0, 3, "\xEF\xBB\xBF") == 0) i_ = 3;
        start_ = i_;
        ascii_ = declaresAscii(s_, start_);
        while (i_ < n_) {
            // Inside the root, runs of plain text need no more than a look.
            if (depth_ > 0) {
                // This shortcut holds only inside the root. Outside it each character has to be
                // looked at, because anything but a blank is a fault there.
                i_ = runEnd(d_, i_, n_, kEndsText);
                if (i_ >= n_) break;
            }
            const char c = s_[i_];
            if (c == '<') {
                if (!markup()) return false;
            } else if (depth_ == 0 && !isXmlSpace(c)) {
                // Tested before '&', so a reference outside the root is reported as stray text and
                // not examined as a reference.
                return fail(i_, rootSeen_ ? "text after the root element" : "text before the root element");
            } else if (c == '&') {
                if (!reference()) return false;
            } else if (!step()) {
                return false;
            }
        }
        // A repeated attribute is only remembered during the scan and reported here. Any other
        // fault, even one further down the text, has already returned and so takes precedence.
        if (repeatTag_ != std::string::npos) {
            return fail(secondAttribute(s_, repeatTag_, repeatName_.c_str()),
                        "the attribute \"" + repeatName_ + "\" given twice on <" + repeatElement_ + ">");
        }
        return true;
    }

private:
    // Returns false in every case, so that callers can report and leave in one statement.
    bool fail(size_t at, const std::string& what) {
        error_ = placed(s_, at, what);
        return false;
    }

    // The bytes step() passes as they are: printable ASCII and the three
    // control characters XML allows.
    static bool plain(char c) {
        const unsigned char b = static_cast<unsigned char>(c);
        return (b >= 0x20 && b < 0x80) || b == '\t' || b == '\n' || b == '\r';
    }

    // Moves past the character at i_ after checking it.
    bool step() {
        // Printable ASCII is passed without decoding. All else is decoded, and on a fault i_ stays
        // on the offending character, which is where the message points.
        const unsigned char b = static_cast<unsigned char>(s_[i_]);
        if (b >= 0x20 && b < 0x80) {
            i_++;
            return true;
        }
        size_t len = 0;
        const uint32_t c = decode(s_, i_, len);
        // A length of 0 is how decode reports a broken sequence. It has to be caught before i_ +=
        // len, which would not move at all.
        if (len == 0) return fail(i_, "bytes that are not UTF-8");
        if (!isXmlChar(c)) return fail(i_, "the character " + codePoint(c) + ", which XML does not allow");
        if (ascii_ && c >= 0x80) return fail(i_, "the character " + codePoint(c) + " in a file declared US-ASCII");
        i_ += len;
        return true;
    }

    // Steps up to and past end; what was opened at from must be closed.
    bool skipPast(const char* end, size_t from, const char* what) {
        // i_ must already be past the opening token; otherwise the dashes of <!--> could serve as
        // its end as well. Characters on the way are still checked, so a broken byte in a comment
        // is a fault too.
        const size_t len = std::strlen(end);
        const char first = end[0];
        while (i_ < n_) {
            size_t i = i_;
            while (i < n_ && d_[i] != first && plain(d_[i])) i++;
            i_ = i;
            if (i_ >= n_) break;
            const char c = d_[i_];
            // The length is compared first, so memcmp stays within the text. A first byte that
            // does not lead to the whole token is passed singly: in "--->" the match comes at the
            // second dash.
            if (c == first && n_ - i_ >= len && std::memcmp(d_ + i_, end, len) == 0) {
                i_ += len;
                return true;
            }
            if (plain(c))
                i_++;
            else if (!step())
                return false;
        }
        // The message points to where the section was opened, since the end of the text would tell
        // the reader nothing.
        return fail(from, std::string("an unterminated ") + what);
    }

    template <size_t N>
    bool at(const char (&token)[N]) const {
        // N counts the literal's closing NUL, hence N - 1.
        return n_ - i_ >= N - 1 && std::memcmp(s_.data() + i_, token, N - 1) == 0;
    }

    bool markup() {
        const size_t from = i_;
        // For a '<' that is the last byte, next is NUL. Unless the root is already closed, this
        // goes on to startTag, which reports the tag as unterminated.
        const char next = i_ + 1 < n_ ? d_[i_ + 1] : '\0';
        if (next == '/') {
            // An end tag: its name and blanks up to '>'.
            if (depth_ == 0) return fail(from, "an end tag outside the root element");
            i_ += 2;
            const size_t i = runEnd(d_, i_, n_, kEndsTag);
            i_ = i;
            if (i < n_ && d_[i] == '>') {
                // The run can stop at a byte other than '>', such as one of a non-ASCII name.
                // skipPast then checks the rest up to '>'.
                i_++;
            } else if (!skipPast(">", from, "end tag")) {
                return false;
            }
            if (--depth_ == 0) rootSeen_ = true;
            // open_ holds exactly depth_ names whenever places are wanted: place() pushes for the
            // same tags that raise depth_. Since depth_ was above 0, there is something to pop.
            if (places_ != nullptr) open_.pop_back();
            return true;
        }
        if (next == '!') {
            if (at("<!--")) {
                i_ += 4;
                return skipPast("-->", from, "comment");
            }
            if (at("<![CDATA[")) {
                if (depth_ == 0) return fail(from, "a CDATA section outside the root element");
                i_ += 9;
                return skipPast("]]>", from, "CDATA section");
            }
            if (depth_ > 0 || rootSeen_) return fail(from, "a document type declaration inside or after the root element");
            if (doctypeSeen_) return fail(from, "a second document type declaration");
            doctypeSeen_ = true;
            return doctype(from);
        }
        if (next == '?') {
            i_ += 2;
            // Up to four characters are read although "xml" has three. The fourth tells
            // xml-stylesheet, which becomes "xml-", from a true declaration.
            size_t end = i_;
            while (end < n_ && end - i_ < 4 && !isXmlSpace(s_[end]) && s_[end] != '?') end++;
            if (lowerAscii(s_.substr(i_, end - i_)) == "xml" && from != start_) {
                return fail(from, "an XML declaration that is not at the start of the file");
            }
            // i_ has not moved past the target, so its characters are checked here together with
            // the rest.
            return skipPast("?>", from, "processing instruction");
        }
        if (depth_ == 0 && rootSeen_) return fail(from, "a second root element");
        return startTag(from);
    }

    // <name attributes> or <name attributes/>.
    bool startTag(size_t from) {
        i_++;
        // True when the byte just before '>' is a '/'. A '/' inside a value does not count, as in
        // <a x="/">, because slash is reset after each value.
        bool slash = false;
        int values = 0;
        while (i_ < n_) {
            // Names, '=', blanks and '/' up to the next value or the end.
            const size_t i = runEnd(d_, i_, n_, kEndsTag);
            if (i > i_) {
                slash = d_[i - 1] == '/';
                i_ = i;
                if (i_ >= n_) break;
            }
            const char c = s_[i_];
            if (c == '>') {
                i_++;
                // Fewer than two values cannot repeat a name, so most of the work is avoided for
                // such tags. Only the first tag with a repeat is kept.
                if (attributes_ && values >= 2 && repeatTag_ == std::string::npos) findRepeat(from);
                // Must come before depth_ changes hands to the new element: place() judges a note
                // by the elements open around it.
                if (places_ != nullptr) place(from, slash);
                if (slash) {
                    // A root such as <a/> is opened and finished at once; no end tag will come to
                    // set this.
                    if (depth_ == 0) rootSeen_ = true;
                } else {
                    depth_++;
                }
                return true;
            }
            if (c == '"' || c == '\'') {
                // Values are read apart from the rest of the tag, so that a '>' between quotes
                // does not end it.
                if (!attributeValue(c)) return false;
                slash = false;
                values++;
                continue;
            }
            slash = c == '/';
            if (plain(c))
                i_++;
            else if (!step())
                return false;
        }
        return fail(from, "an unterminated start tag");
    }

    bool attributeValue(char quote) {
        const size_t from = i_;
        i_++;
        // Only the quote that opened the value closes it; x="it's" runs on to the second double
        // quote.
        while (i_ < n_ && s_[i_] != quote) {
            i_ = runEnd(d_, i_, n_, kEndsValue);
            if (i_ >= n_ || d_[i_] == quote) break;
            if (s_[i_] == '<') return fail(i_, "a '<' in an attribute value");
            if (plain(s_[i_]) && s_[i_] != '&') {
                i_++;
            } else if (s_[i_] == '&') {
                if (!reference()) return false;
            } else if (!step()) {
                return false;
            }
        }
        if (i_ >= n_) return fail(from, "an unterminated attribute value");
        i_++;
        return true;
    }

    // &name; &#digits; &#xhex; and nothing else.
    bool reference() {
        const size_t from = i_;
        i_++;
        if (i_ < n_ && s_[i_] == '#') {
            i_++;
            // Only a small x marks a hex number. With &#X41; the X is left where a decimal digit
            // is expected.
            const bool hex = i_ < n_ && s_[i_] == 'x';
            if (hex) i_++;
            int digits = 0;
            const uint32_t value = referenceNumber(d_, i_, n_, hex, digits);
            if (digits == 0 || i_ >= n_ || s_[i_] != ';') return fail(from, "a character reference that is not &#N; or &#xH;");
            i_++;
            // The form is right by now, but the number may still name a character XML forbids,
            // such as &#0; or &#xD800;.
            if (!isXmlChar(value)) {
                return fail(from, value > 0x10FFFF ? std::string("a reference to a character beyond U+10FFFF")
                                                   : "a reference to the character " + codePoint(value) +
                                                         ", which XML does not allow");
            }
            return true;
        }
        // A named reference is judged by its form alone. &nbsp; passes, whether or not anything in
        // the text declares it.
        if (i_ >= n_ || !startsName(s_[i_])) return fail(from, "a '&' that starts no reference (a plain '&' is written &amp;)");
        while (i_ < n_ && continuesName(s_[i_])) {
            // continuesName looks at one byte, while step() checks and passes the whole character,
            // so the next look falls on the start of a character again.
            if (!step()) return false;
        }
        if (i_ >= n_ || s_[i_] != ';') return fail(from, "a '&' that starts no reference (a plain '&' is written &amp;)");
        i_++;
        return true;
    }

    // <!DOCTYPE ... [internal subset] >: quoted literals and comments in
    // it may hold any of '<', '>', '[' and ']'.
    bool doctype(size_t from) {
        i_ += 2;
        // A '>' ends the declaration only outside the brackets. In <!DOCTYPE a [<!ENTITY e "x">]>
        // the first '>' is met at 1 and passed, and the one after ']' is met at 0.
        int brackets = 0;
        while (i_ < n_) {
            const char c = s_[i_];
            if (c == '"' || c == '\'') {
                const size_t quoted = i_;
                i_++;
                const char end[2] = {c, 0};
                if (!skipPast(end, quoted, "literal")) return false;
            } else if (brackets > 0 && at("<!--")) {
                const size_t comment = i_;
                // Without this branch the apostrophe in a comment such as <!-- it's --> would be
                // taken for the start of a literal.
                i_ += 4;
                if (!skipPast("-->", comment, "comment")) return false;
            } else if (c == '[') {
                brackets++;
                i_++;
            } else if (c == ']') {
                brackets--;
                i_++;
            } else if (c == '>' && brackets <= 0) {
                i_++;
                return true;
            } else if (!step()) {
                return false;
            }
        }
        return fail(from, "an unterminated document type declaration");
    }

    // The element whose complete start tag is at s_[tag] == '<': a note is
    // counted and its place checked; an element that stays open is pushed.
    void place(size_t tag, bool empty) {
        const size_t end = runEnd(d_, tag + 1, n_, kEndsName);
        const Name name{tag + 1, end - tag - 1};
        if (is(name, "note")) {
            // The list holds the offset of the name, as XmlNode::offset() does, while misplaced
            // below holds that of the '<'.
            places_->notes.push_back(tag + 1);
            // Exactly three elements must be open: a root of any name, then part, then measure. A
            // note inside a note has four around it, so it is misplaced and its holder is "note".
            // Only the first such note is recorded.
            if (places_->misplaced == std::string::npos &&
                (open_.size() != 3 || !is(open_[2], "measure") || !is(open_[1], "part"))) {
                places_->misplaced = tag;
                if (!open_.empty()) places_->holder.assign(d_ + open_.back().at, open_.back().size);
            }
        }
        // Pushed after the check, so that a note is never taken for its own holder.
        if (!empty) open_.push_back(name);
    }

    // An offset and a length into the scanned text, so that following the open elements copies no
    // names.
    struct Name {
        size_t at, size;
    };
    template <size_t N>
    bool is(const Name& name, const char (&text)[N]) const {
        return name.size == N - 1 && d_[name.at] == text[0] && std::memcmp(d_ + name.at, text, N - 1) == 0;
    }

    // The attribute names of the start tag at s_[tag] == '<' (one that the
    // scan found complete); the first one given twice, chosen as
    // repeatedAttribute chooses among the names in the tree, is kept.
    void findRepeat(size_t tag) {
        // The names are read from the text again, since startTag counts values but does not keep
        // names. The walk is the same as in secondAttribute, which later has to find the name
        // chosen here.
        size_t i = tag + 1;
        while (i < n_ && !isXmlSpace(s_[i]) && s_[i] != '>' && s_[i] != '/') i++;
        const size_t nameEnd = i;
        std::vector<std::string_view>& names = names_;  // kept from tag to tag: no allocation per tag
        names.clear();
        while (i < n_) {
            while (i < n_ && isXmlSpace(s_[i])) i++;
            if (i >= n_ || s_[i] == '>' || s_[i] == '/') break;
            const size_t begin = i;
            while (i < n_ && !isXmlSpace(s_[i]) && s_[i] != '=' && s_[i] != '>') i++;
            names.emplace_back(s_.data() + begin, i - begin);
            while (i < n_ && s_[i] != '"' && s_[i] != '\'' && s_[i] != '>') i++;
            if (i >= n_ || s_[i] == '>') break;
            const size_t close = s_.find(s_[i], i + 1);
            if (close == std::string::npos) break;
            i = close + 1;
        }
        std::string_view repeated;
        bool found = false;
        if (names.size() <= 8) {
            for (size_t a = 0; a < names.size() && !found; a++)
                for (size_t b = a + 1; b < names.size() && !found; b++)
                    if (names[a] == names[b]) {
                        repeated = names[a];
                        found = true;
                    }
        } else {
            // The choice depends on the number of names. For y x y x the pairs give y, the first
            // that comes again; in a longer list the sorted order would give x. repeatedAttribute
            // has the same limit of 8 and the same byte order, and a change to one without the
            // other would make the two checks name different attributes.
            std::sort(names.begin(), names.end());
            for (size_t a = 1; a < names.size() && !found; a++)
                if (names[a - 1] == names[a]) {
                    repeated = names[a];
                    found = true;
                }
        }
        if (!found) return;
        // Once set, this also keeps startTag from searching any further tags.
        repeatTag_ = tag;
        repeatName_.assign(repeated);
        repeatElement_.assign(s_, tag + 1, nameEnd - tag - 1);
    }

    // Text, error and places belong to the caller and must outlive the scanner.
    const std::string& s_;
    const char* const d_;
    const size_t n_;
    std::string& error_;
    const bool attributes_;
    size_t repeatTag_ = std::string::npos;  // the first start tag with an attribute given twice
    std::string repeatName_, repeatElement_;
    std::vector<std::string_view> names_;
    NotePlaces* const places_;
    std::vector<Name> open_;  // the open elements, outermost first (only with places_)
    size_t i_ = 0;
    size_t start_ = 0;  // past a byte order mark
    bool ascii_ = false;
    // The number of open elements. It cannot fall below 0, as an end tag at 0 is refused.
    long depth_ = 0;
    // Set when the root is closed, not when it opens; while it is open, depth_ says so.
    bool rootSeen_ = false;
    bool doctypeSeen_ = false;
};

// Compares the characters; sorting by plain < would order the pointers.
bool less(const char* a, const char* b) { return std::strcmp(a, b) < 0; }

// The name given twice among node's attributes, or null.
const char* repeatedAttribute(const pugi::xml_node& node, std::vector<const char*>& names) {
    // The pointers belong to the pugixml document. The vector is the caller's, so that its memory
    // serves for one element after another.
    names.clear();
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) names.push_back(a.name());
    if (names.size() < 2) return nullptr;
    if (names.size() <= 8) {
        for (size_t i = 0; i < names.size(); i++)
            for (size_t j = i + 1; j < names.size(); j++)
                if (std::strcmp(names[i], names[j]) == 0) return names[i];
        return nullptr;
    }
    std::sort(names.begin(), names.end(), less);
    for (size_t i = 1; i < names.size(); i++)
        if (std::strcmp(names[i - 1], names[i]) == 0) return names[i];
    return nullptr;
}

}  // namespace

void lineAndColumn(const std::string& text, size_t offset, int& line, int& column) {
    line = 1;
    column = 1;
    const size_t end = std::min(offset, text.size());
    for (size_t i = 0; i < end; i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
            line++;
            column = 1;
        } else if (c != '\r' && (c & 0xC0) != 0x80) {
            column++;  // continuation bytes belong to the character before
        }
    }
}

int LineIndex::lineOf(size_t offset) {
    if (!_built) {
        // Runs on the first call only and stores the offset after each line break, in rising
        // order, which the binary search below depends on. Line breaks are recognised as in
        // lineAndColumn, so both give the same line.
        for (size_t i = 0; i < _text.size(); i++) {
            const char c = _text[i];
            if (c == '\n' || (c == '\r' && (i + 1 >= _text.size() || _text[i + 1] != '\n'))) _starts.push_back(i + 1);
        }
        _built = true;
    }
    return 1 + static_cast<int>(std::upper_bound(_starts.begin(), _starts.end(), offset) - _starts.begin());
}

bool checkText(const std::string& text, std::string& error) { return Scanner(text, error).run(); }

bool checkTextAndAttributes(const std::string& text, std::string& error, NotePlaces* places) {
    // Results of an earlier call are dropped first. If the check fails, places holds what was
    // found up to the fault.
    if (places != nullptr) *places = NotePlaces();
    return Scanner(text, error, true, places).run();
}

// Walks the tree in document order without recursion, so deep nesting costs no stack. text must be
// what doc was parsed from, or the offsets would point to the wrong places.
bool checkAttributes(const pugi::xml_document& doc, const std::string& text, std::string& error) {
    std::vector<const char*> names;
    for (pugi::xml_node n = doc.first_child(); n;) {
        if (n.type() == pugi::node_element) {
            if (const char* name = repeatedAttribute(n, names)) {
                const ptrdiff_t offset = n.offset_debug();
                // pugixml gives the offset of the name, so the '<' is one before it. A negative
                // offset means that it has none; the sign is tested before the cast, which would
                // turn it into a huge number.
                const size_t tag = offset > 0 && static_cast<size_t>(offset) <= text.size() ? static_cast<size_t>(offset - 1) : 0;
                error = placed(text, secondAttribute(text, tag, name),
                               std::string("the attribute \"") + name + "\" given twice on <" + n.name() + ">");
                return false;
            }
        }
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n && !n.next_sibling()) n = n.parent();
        // The loop above has climbed to the nearest element with a next sibling. From the last
        // node it climbs past the document to null, and that ends the walk.
        if (n) n = n.next_sibling();
    }
    return true;
}

}  // namespace keepline
