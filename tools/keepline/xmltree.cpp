/*
 * Fills and compares a flat XML tree whose nodes and attributes sit in two vectors and refer to
 * each other by index. An outside pugixml document is copied in by walking it in document order:
 * each node is appended, then its attributes, then its value. Strings either point into the
 * caller's text or are copied into blocks the tree owns, so both must stay alive while the tree is
 * read. The comparison goes index by index, so it relies on both trees having numbered their nodes
 * in the same order.
 */
#include "tools/keepline/xmltree.h"

#include <algorithm>
#include <cstring>

namespace keepline {

// Leaves exactly one node, the document at index 0, which addNode and root rely on being there.
// Freeing the blocks invalidates each view that keep handed out earlier.
void XmlTree::clear() {
    _text = nullptr;
    _nodes.clear();
    _attributes.clear();
    _blocks.clear();
    _blockLeft = 0;
    _blockNext = nullptr;
    Node document;
    document.type = XmlType::document;
    _nodes.push_back(document);
}

// Ownership comes from order alone: the attribute falls to the node added last, so a node's
// attributes must all be added before the next addNode.
void XmlTree::addAttribute(std::string_view name, std::string_view value) {
    _attributes.push_back(Attribute{name.data(), value.data(), static_cast<uint32_t>(name.size()),
                                    static_cast<uint32_t>(value.size())});
}

std::string_view XmlTree::keep(std::string_view s) {
    // Never null, even before the first block: an empty value is still a value.
    if (s.empty()) return std::string_view("", 0);
    // What is left of the old block is abandoned, not split across. With 100 bytes left and a
    // string of 200, a new block of 65536 is opened and 65336 remain; a string above 64 KiB gets a
    // block of exactly its size. Growing the vector moves only the owning pointers, so earlier
    // views stay valid.
    if (s.size() > _blockLeft) {
        const size_t size = std::max<size_t>(s.size(), 64 * 1024);
        _blocks.emplace_back(new char[size]);
        _blockNext = _blocks.back().get();
        _blockLeft = size;
    }
    char* at = _blockNext;
    if (!s.empty()) std::memcpy(at, s.data(), s.size());
    _blockNext += s.size();
    _blockLeft -= s.size();
    return std::string_view(at, s.size());
}

void XmlTree::assign(const pugi::xml_document& doc, const std::string& text) {
    // A plain recursion would be simpler but could run out of stack on a
    // deeply nested file; walk with an explicit path instead.
    clear();
    _text = text.data();
    std::vector<std::pair<pugi::xml_node, uint32_t>> path;  // the open nodes and their indices
    pugi::xml_node n = doc.first_child();
    uint32_t parent = 0;
    while (n) {
        XmlType type = XmlType::null;
        switch (n.type()) {
            case pugi::node_element: type = XmlType::element; break;
            case pugi::node_pcdata: type = XmlType::text; break;
            case pugi::node_cdata: type = XmlType::cdata; break;
            default: break;
        }
        uint32_t index = kNone;
        if (type != XmlType::null) {
            // Names are not copied: only the length is stored, and the name is later read from the
            // text at this offset.
            const size_t offset = static_cast<size_t>(n.offset_debug());
            index = addNode(parent, type, offset);
            Node& node = _nodes[index];
            if (type == XmlType::element) {
                node.nameSize = static_cast<uint32_t>(std::strlen(n.name()));
                for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
                    // Copied because pugixml's strings belong to doc, which may be gone before the
                    // tree is.
                    const std::string_view name = keep(a.name());
                    const std::string_view value = keep(a.value());
                    addAttribute(name, value);
                }
            }
            // An element's value is its embedded text (parse_embed_pcdata).
            if (n.value()[0] != '\0' || (type != XmlType::element)) {
                // An element without embedded text never gets here and keeps a null value, while
                // an empty CDATA section gets a non-null pointer with size 0. sameString tells the
                // two apart.
                const std::string_view value(n.value());
                // An element's offset is that of its name, so its value cannot be looked for
                // there. The offset is checked before the subtraction, which would otherwise wrap.
                // Decoded text usually fails the comparison: "a&amp;b" gives "a&b", but the text
                // has "a&a" there. "a&amp;" gives "a&", which does match, and pointing at those
                // two bytes is still right.
                const bool inText = type != XmlType::element && offset <= text.size() &&
                                    text.size() - offset >= value.size() &&
                                    std::memcmp(text.data() + offset, value.data(), value.size()) == 0;
                const std::string_view kept = inText ? std::string_view(text.data() + offset, value.size()) : keep(value);
                _nodes[index].value = kept.data();
                _nodes[index].valueSize = static_cast<uint32_t>(kept.size());
            }
        }
        if (index != kNone && type == XmlType::element && n.first_child()) {
            // Saves the index n itself hangs under, not n's own, since that is the parent its
            // following siblings need after the climb.
            path.emplace_back(n, parent);
            parent = index;
            n = n.first_child();
            continue;
        }
        // Climbs until a node has a next sibling or the path is empty. In "<a><b/></a>", b has
        // none, so a is popped with parent 0; a has none either, and the step below yields null
        // and ends the walk.
        while (!n.next_sibling() && !path.empty()) {
            n = path.back().first;
            parent = path.back().second;
            path.pop_back();
        }
        n = n.next_sibling();
    }
}

namespace {

// Null and empty count as different. The zero-length exit keeps null pointers away from memcmp.
bool sameString(const char* a, uint32_t an, const char* b, uint32_t bn) {
    if ((a == nullptr) != (b == nullptr) || an != bn) return false;
    return an == 0 || std::memcmp(a, b, an) == 0;
}

}  // namespace

bool XmlTree::sameAs(const XmlTree& other, std::string* difference) const {
    auto differ = [&](const std::string& what) {
        if (difference) *difference = what;
        return false;
    };
    // Equal counts also keep the indexing of the other tree in range below.
    if (_nodes.size() != other._nodes.size())
        return differ(std::to_string(_nodes.size()) + " nodes against " + std::to_string(other._nodes.size()));
    for (size_t i = 0; i < _nodes.size(); i++) {
        const Node& a = _nodes[i];
        const Node& b = other._nodes[i];
        const std::string at = "node " + std::to_string(i) + " (offset " + std::to_string(a.offset) + ")";
        if (a.type != b.type) return differ(at + ": another type");
        if (a.offset != b.offset) return differ(at + ": offset " + std::to_string(b.offset) + " in the other");
        if (std::string_view(_text + a.offset, a.nameSize) != std::string_view(other._text + b.offset, b.nameSize))
            return differ(at + ": another name");
        if (!sameString(a.value, a.valueSize, b.value, b.valueSize))
            return differ(at + ": value \"" + std::string(a.value ? a.value : "", a.valueSize) + "\" against \"" +
                          std::string(b.value ? b.value : "", b.valueSize) + "\"");
        // Links are indices, not addresses, so they can be compared directly across trees.
        if (a.parent != b.parent || a.firstChild != b.firstChild || a.lastChild != b.lastChild ||
            a.nextSibling != b.nextSibling || a.previousSibling != b.previousSibling)
            return differ(at + ": linked otherwise");
        const uint32_t count = attributeCountOf(static_cast<uint32_t>(i));
        if (count != other.attributeCountOf(static_cast<uint32_t>(i)))
            return differ(at + ": another number of attributes");
        // Counted from each node's own first attribute; the counts were found equal just above, so
        // both reads stay within their node's run.
        for (uint32_t k = 0; k < count; k++) {
            const Attribute& x = _attributes[a.firstAttribute + k];
            const Attribute& y = other._attributes[b.firstAttribute + k];
            if (!sameString(x.name, x.nameSize, y.name, y.nameSize) ||
                !sameString(x.value, x.valueSize, y.value, y.valueSize))
                return differ(at + ": attribute " + std::to_string(k) + " differs");
        }
    }
    return true;
}

std::string compareWithPugixml(const std::string& text, bool* taken) {
    XmlTree tree;
    NotePlaces places;
    const bool took = tree.parseScore(text, &places);
    if (taken != nullptr) *taken = took;
    // A declined text must leave just the document node, hence a count of 1. places is not looked
    // at in this case.
    if (!took) return tree.nodeCount() == 1 ? "" : "declined but left nodes in the tree";
    pugi::xml_document doc;
    // load_buffer parses a private copy, so text keeps its original bytes for both trees to point
    // into. Naming the encoding avoids detection and conversion, which could shift offsets against
    // text.
    if (!doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_embed_pcdata, pugi::encoding_utf8))
        return "taken, but pugixml refuses it";
    std::string error;
    NotePlaces checked;
    if (!checkTextAndAttributes(text, error, &checked)) return "taken, but the checks refuse it: " + error;
    XmlTree other;
    other.assign(doc, text);
    std::string difference;
    if (!tree.sameAs(other, &difference)) return "another tree: " + difference;
    if (places.notes != checked.notes) return "other note offsets";
    if (places.misplaced != checked.misplaced || places.holder != checked.holder)
        return "another misplaced note: " + std::to_string(places.misplaced) + " in <" + places.holder + "> against " +
               std::to_string(checked.misplaced) + " in <" + checked.holder + ">";
    return "";
}

}  // namespace keepline
