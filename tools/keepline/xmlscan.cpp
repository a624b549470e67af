// The single pass that builds an XmlTree from a score's text, checks what
// checkTextAndAttributes checks and finds where the notes stand.
//
// It takes a strict subset of what pugixml (parse_default |
// parse_embed_pcdata) and the checks both accept, and builds what pugixml
// builds from it. Whatever lies outside that subset it declines at once,
// with no reason: the caller then parses with pugixml, whose errors and
// checks explain. Declined, besides everything malformed: names and
// processing-instruction targets that are not ASCII, entity references
// other than the five predefined ones, a target beginning "xml" anywhere
// but in the declaration "<?xml " at the very start, a document type
// declaration with an internal subset or markup in it, files that declare
// US-ASCII, and more than kMaxAttributes attributes on one element.
#include <cstring>

#include "tools/keepline/hugepages.h"
#include "tools/keepline/xmlchars.h"
#include "tools/keepline/xmltree.h"

namespace keepline {

using namespace xmlchars;

class XmlScan {
public:
    XmlScan(XmlTree& tree, const std::string& text, NotePlaces* places)
        : t_(tree), s_(text), d_(text.data()), n_(text.size()), places_(places) {}

    bool run() {
        size_t i = 0;
        if (s_.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
        const size_t start = i;
        if (declaresAscii(s_, start)) return false;
        t_._text = d_;
        // Scores as exporters write them (indented) hold about one node per
        // 25 bytes and one attribute per 200; a denser file costs one
        // reallocation or two.
        t_._nodes.reserve(n_ / 24 + 2);
        t_._attributes.reserve(n_ / 160 + 2);
        adviseHugePages(t_._nodes.data(), t_._nodes.capacity() * sizeof(XmlTree::Node));
        adviseHugePages(t_._attributes.data(), t_._attributes.capacity() * sizeof(XmlTree::Attribute));

        // Before the root: blanks, comments, processing instructions (the
        // XML declaration only at the very start), one document type
        // declaration.
        bool doctype = false;
        for (;;) {
            i = runEnd(d_, i, n_, kEndsBlanks);
            if (d_[i] != '<') return false;  // text, or no root at all
            const char c = d_[i + 1];
            if (c == '?') {
                if (!instruction(i, i == start)) return false;
            } else if (c == '!') {
                if (startsWith(i, "<!--")) {
                    if (!comment(i)) return false;
                } else if (!doctype && startsWith(i, "<!DOCTYPE") && isXmlSpace(d_[i + 9])) {
                    doctype = true;
                    if (!doctypeDeclaration(i)) return false;
                } else {
                    return false;
                }
            } else {
                break;
            }
        }
        if (!startTag(i)) return false;

        // Inside the root.
        while (cur_ != 0) {
            const size_t j = runEnd(d_, i, n_, kEndsBlanks);
            if (d_[j] != '<') {
                if (!text(i)) return false;
            } else {
                i = j;  // blanks alone make no text
            }
            const char c = d_[i + 1];
            if (c == '/') {
                if (!endTag(i)) return false;
            } else if (c == '!') {
                if (startsWith(i, "<!--")) {
                    if (!comment(i)) return false;
                } else if (startsWith(i, "<![CDATA[")) {
                    if (!cdata(i)) return false;
                } else {
                    return false;
                }
            } else if (c == '?') {
                if (!instruction(i, false)) return false;
            } else if (!startTag(i)) {
                return false;
            }
        }

        // After it: blanks, comments, processing instructions.
        for (;;) {
            i = runEnd(d_, i, n_, kEndsBlanks);
            if (i >= n_) return true;
            if (d_[i] != '<') return false;
            if (d_[i + 1] == '?') {
                if (!instruction(i, false)) return false;
            } else if (startsWith(i, "<!--")) {
                if (!comment(i)) return false;
            } else {
                return false;
            }
        }
    }

private:
    using Node = XmlTree::Node;
    static constexpr uint32_t kNone = XmlTree::kNone;
    static constexpr uint32_t kMaxAttributes = 32;

    static bool startsName(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':'; }

    // Names are short: four bytes at a time beat a call to memcmp.
    static bool sameBytes(const char* a, const char* b, size_t n) {
        for (; n >= 4; a += 4, b += 4, n -= 4) {
            uint32_t x, y;
            std::memcpy(&x, a, 4);
            std::memcpy(&y, b, 4);
            if (x != y) return false;
        }
        for (; n > 0; a++, b++, n--)
            if (*a != *b) return false;
        return true;
    }

    template <size_t N>
    bool startsWith(size_t i, const char (&token)[N]) const {
        return n_ - i >= N - 1 && std::memcmp(d_ + i, token, N - 1) == 0;
    }

    // Past the character at k, which must be valid UTF-8 and allowed in XML.
    bool character(size_t& k) const {
        size_t len = 0;
        const uint32_t c = decode(s_, k, len);
        if (len == 0 || !isXmlChar(c)) return false;
        k += len;
        return true;
    }

    // Every character of [k, end) valid and allowed.
    bool characters(size_t k, size_t end) const {
        while (k < end) {
            k = runEnd(d_, k, end, kEndsText);
            if (k >= end) break;
            if (d_[k] == '<' || d_[k] == '&') {
                k++;
            } else if (!character(k)) {
                return false;
            }
        }
        return true;
    }

    // A new last child of the open element.
    uint32_t add(XmlType type, size_t offset) { return t_.addNode(cur_, type, offset); }

    bool is(uint32_t node, const char* name, size_t size) const {
        const Node& n = t_._nodes[node];
        return n.nameSize == size && sameBytes(d_ + n.offset, name, size);
    }

    // The reference at d_[k] == '&', decoded onto scratch_; k past it.
    bool reference(size_t& k) {
        const char* p = d_ + k + 1;
        if (*p == '#') {
            p++;
            const bool hex = *p == 'x';
            if (hex) p++;
            size_t at = static_cast<size_t>(p - d_);
            int digits = 0;
            const uint32_t value = referenceNumber(d_, at, n_, hex, digits);
            p = d_ + at;
            if (digits == 0 || *p != ';' || !isXmlChar(value)) return false;
            appendUtf8(value);
            k = static_cast<size_t>(p + 1 - d_);
            return true;
        }
        static const struct {
            const char* name;
            size_t size;
            char c;
        } kNamed[] = {{"lt;", 3, '<'}, {"gt;", 3, '>'}, {"amp;", 4, '&'}, {"apos;", 5, '\''}, {"quot;", 5, '"'}};
        for (const auto& e : kNamed) {
            if (n_ - k - 1 >= e.size && std::memcmp(p, e.name, e.size) == 0) {
                scratch_ += e.c;
                k += 1 + e.size;
                return true;
            }
        }
        return false;
    }

    void appendUtf8(uint32_t c) {
        if (c < 0x80) {
            scratch_ += static_cast<char>(c);
        } else if (c < 0x800) {
            scratch_ += static_cast<char>(0xC0 | (c >> 6));
            scratch_ += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            scratch_ += static_cast<char>(0xE0 | (c >> 12));
            scratch_ += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            scratch_ += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            scratch_ += static_cast<char>(0xF0 | (c >> 18));
            scratch_ += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            scratch_ += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            scratch_ += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    // The text that starts at i (blanks included, and read again: a '\r'
    // among them is read as '\n' too), up to the next '<'; i is left there.
    // pugixml makes it the open element's value while that has no child
    // and no value yet, and a text node of its own otherwise.
    bool text(size_t& i) {
        const size_t mark = i;
        size_t k = mark, copied = mark;
        bool decoded = false;
        for (;;) {
            k = runEnd(d_, k, n_, kEndsPcdata);
            const char c = d_[k];
            if (c == '<') break;
            if (k >= n_) return false;  // the root is never closed
            if (c == '\r') {
                if (!decoded) scratch_.clear();
                scratch_.append(d_ + copied, k - copied);
                scratch_ += '\n';
                k += d_[k + 1] == '\n' ? 2 : 1;
                copied = k;
                decoded = true;
            } else if (c == '&') {
                if (!decoded) scratch_.clear();
                scratch_.append(d_ + copied, k - copied);
                if (!reference(k)) return false;
                copied = k;
                decoded = true;
            } else if (!character(k)) {
                return false;
            }
        }
        std::string_view value(d_ + mark, k - mark);
        if (decoded) {
            scratch_.append(d_ + copied, k - copied);
            value = t_.keep(scratch_);
        }
        Node* target = &t_._nodes[cur_];
        if (target->firstChild != kNone || target->value != nullptr) target = &t_._nodes[add(XmlType::text, mark)];
        target->value = value.data();
        target->valueSize = static_cast<uint32_t>(value.size());
        i = k;
        return true;
    }

    // <name attributes> or <name attributes/> at d_[i] == '<'; i past it.
    bool startTag(size_t& i) {
        const size_t name = i + 1;
        if (!startsName(d_[name])) return false;
        size_t k = runEnd(d_, name + 1, n_, kEndsAsciiName);
        const uint32_t index = add(XmlType::element, name);
        t_._nodes[index].nameSize = static_cast<uint32_t>(k - name);
        const uint32_t firstAttribute = t_._nodes[index].firstAttribute;
        bool empty = false;
        for (;;) {
            const char c = d_[k];
            if (c == '>') {
                k++;
                break;
            }
            if (c == '/') {
                if (d_[k + 1] != '>') return false;
                k += 2;
                empty = true;
                break;
            }
            if (!isXmlSpace(c)) return false;
            k = runEnd(d_, k + 1, n_, kEndsBlanks);
            if (!startsName(d_[k])) continue;  // '>', '/' or a fault, seen above
            if (!attribute(k, firstAttribute)) return false;
        }
        if (places_ != nullptr && is(index, "note", 4)) note(index);
        if (!empty) cur_ = index;
        i = k;
        return true;
    }

    // name = "value" at d_[k], a name's first byte; k past the closing
    // quote, where a blank, '/' or '>' must follow.
    bool attribute(size_t& k, uint32_t firstAttribute) {
        const size_t name = k;
        k = runEnd(d_, k + 1, n_, kEndsAsciiName);
        const size_t nameSize = k - name;
        std::vector<XmlTree::Attribute>& attributes = t_._attributes;
        if (attributes.size() - firstAttribute >= kMaxAttributes) return false;
        for (size_t a = firstAttribute; a < attributes.size(); a++)
            if (attributes[a].nameSize == nameSize && sameBytes(attributes[a].name, d_ + name, nameSize))
                return false;  // given twice
        if (isXmlSpace(d_[k])) k = runEnd(d_, k, n_, kEndsBlanks);
        if (d_[k] != '=') return false;
        k = runEnd(d_, k + 1, n_, kEndsBlanks);
        const char quote = d_[k];
        if (quote != '"' && quote != '\'') return false;
        const size_t from = ++k;
        size_t copied = from;
        bool decoded = false;
        for (;;) {
            k = runEnd(d_, k, n_, kEndsAttribute);
            const char c = d_[k];
            if (c == quote) break;
            if (k >= n_) return false;
            switch (c) {
                case '"':
                case '\'':
                    k++;
                    break;
                case '<':
                    return false;
                case '\t':
                case '\n':
                case '\r':
                case '&':
                    if (!decoded) scratch_.clear();
                    scratch_.append(d_ + copied, k - copied);
                    decoded = true;
                    if (c == '&') {
                        if (!reference(k)) return false;
                    } else {
                        // Each blank but ' ' is read as a space; "\r\n" as one.
                        scratch_ += ' ';
                        k += c == '\r' && d_[k + 1] == '\n' ? 2 : 1;
                    }
                    copied = k;
                    break;
                default:
                    if (!character(k)) return false;
            }
        }
        std::string_view value(d_ + from, k - from);
        if (decoded) {
            scratch_.append(d_ + copied, k - copied);
            value = t_.keep(scratch_);
        }
        attributes.push_back(XmlTree::Attribute{d_ + name, value.data(), static_cast<uint32_t>(nameSize),
                                                static_cast<uint32_t>(value.size())});
        k++;
        const char next = d_[k];
        return isXmlSpace(next) || next == '/' || next == '>';
    }

    // </name> at d_[i] == '<', closing the open element; i past it.
    bool endTag(size_t& i) {
        const Node& open = t_._nodes[cur_];
        const size_t name = i + 2;
        if (n_ - name < open.nameSize || !sameBytes(d_ + name, d_ + open.offset, open.nameSize)) return false;
        size_t k = name + open.nameSize;
        if (isXmlSpace(d_[k])) k = runEnd(d_, k, n_, kEndsBlanks);
        if (d_[k] != '>') return false;  // also when the name goes on
        i = k + 1;
        cur_ = open.parent;
        return true;
    }

    // <!-- ... --> at d_[i]; i past it.
    bool comment(size_t& i) {
        const size_t end = s_.find("-->", i + 4);
        if (end == std::string::npos || !characters(i + 4, end)) return false;
        i = end + 3;
        return true;
    }

    // <![CDATA[ ... ]]> at d_[i]: a node of its own, its line breaks read
    // as "\n"; i past it.
    bool cdata(size_t& i) {
        const size_t from = i + 9;
        const size_t end = s_.find("]]>", from);
        if (end == std::string::npos || !characters(from, end)) return false;
        std::string_view value(d_ + from, end - from);
        if (value.find('\r') != std::string_view::npos) {
            scratch_.clear();
            for (size_t k = from; k < end; k++) {
                if (d_[k] != '\r') {
                    scratch_ += d_[k];
                } else {
                    scratch_ += '\n';
                    if (d_[k + 1] == '\n') k++;
                }
            }
            value = t_.keep(scratch_);
        }
        Node& n = t_._nodes[add(XmlType::cdata, from)];
        n.value = value.data();
        n.valueSize = static_cast<uint32_t>(value.size());
        i = end + 3;
        return true;
    }

    // <?target ... ?> at d_[i]; the target "xml" (in any case, or as the
    // start of a longer one) only where declaration allows it.
    bool instruction(size_t& i, bool declaration) {
        const size_t target = i + 2;
        if (!startsName(d_[target])) return false;
        if (n_ - target >= 3 && (d_[target] | ' ') == 'x' && (d_[target + 1] | ' ') == 'm' &&
            (d_[target + 2] | ' ') == 'l' && !(declaration && startsWith(i, "<?xml ")))
            return false;
        const size_t end = s_.find("?>", target);
        if (end == std::string::npos || !characters(target, end)) return false;
        i = end + 2;
        return true;
    }

    // <!DOCTYPE name PUBLIC "..." "..."> at d_[i], without an internal
    // subset or markup inside; i past it.
    bool doctypeDeclaration(size_t& i) {
        size_t k = i + 9;
        for (;;) {
            const char c = d_[k];
            if (k >= n_) return false;
            if (c == '>') break;
            if (c == '"' || c == '\'') {
                const size_t close = s_.find(c, k + 1);
                if (close == std::string::npos || !characters(k + 1, close)) return false;
                k = close + 1;
            } else if (c == '<' || c == '[' || c == ']') {
                return false;
            } else if (!character(k)) {
                return false;
            }
        }
        i = k + 1;
        return true;
    }

    // A <note> element just started: counted, and its place checked (it
    // belongs in a measure of a part of the root).
    void note(uint32_t index) {
        const Node& n = t_._nodes[index];
        places_->notes.push_back(n.offset);
        if (places_->misplaced != std::string::npos) return;
        const std::vector<Node>& nodes = t_._nodes;
        const uint32_t measure = n.parent;
        const uint32_t part = measure != 0 ? nodes[measure].parent : 0;
        const uint32_t root = part != 0 ? nodes[part].parent : 0;
        if (root != 0 && nodes[root].parent == 0 && is(measure, "measure", 7) && is(part, "part", 4)) return;
        places_->misplaced = n.offset - 1;
        if (measure != 0) places_->holder.assign(d_ + nodes[measure].offset, nodes[measure].nameSize);
    }

    XmlTree& t_;
    const std::string& s_;
    const char* const d_;
    const size_t n_;
    NotePlaces* const places_;
    uint32_t cur_ = 0;     // the open element; 0 (the document) outside the root
    std::string scratch_;  // a decoded text or value being put together
};

bool XmlTree::parseScore(const std::string& text, NotePlaces* places) {
    clear();
    if (places != nullptr) *places = NotePlaces();
    if (XmlScan(*this, text, places).run()) return true;
    clear();
    return false;
}

}  // namespace keepline
