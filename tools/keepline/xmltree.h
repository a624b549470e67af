// The tree that the reader and the patcher work on: the elements and texts
// of a score's XML, with every string pointing into the score's own bytes
// where it is written there unchanged, in one block of nodes.
//
// It holds what pugixml's default parse with parse_embed_pcdata builds from
// the same text, no more and no less: elements (name, attributes, and the
// first text as the element's value while it has no child yet), texts
// (whitespace-only texts dropped, references decoded, line breaks read as
// "\n", blanks of attribute values read as spaces) and CDATA sections; no
// comments, processing instructions or declarations. Offsets are those of
// pugixml's offset_debug: an element's is its name's (just past the '<'), a
// text's its first byte.
//
// A score comes into it one of two ways. parseScore reads the text in one
// pass of our own that also makes the checks of wellformed.h and finds
// where the notes stand; it takes only plain, well-formed text and declines
// anything it does not read exactly as pugixml would (it never gives a
// reason). What it declines, pugixml parses and the checks check, and
// assign copies pugixml's tree. Both ways give equal trees for every text
// the single pass takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "tools/keepline/wellformed.h"

namespace keepline {

enum class XmlType : uint8_t { null, document, element, text, cdata };

class XmlTree;

class XmlAttribute {
public:
    XmlAttribute() = default;
    XmlAttribute(std::string_view name, std::string_view value) : _name(name), _value(value), _set(true) {}
    explicit operator bool() const { return _set; }
    std::string_view name() const { return _name; }
    std::string_view value() const { return _value; }

private:
    std::string_view _name, _value;
    bool _set = false;
};

// A node of a tree, or null (every question to a null node answers null,
// empty or 0, as pugixml's do). Valid while its tree is.
class XmlNode {
public:
    XmlNode() = default;
    XmlNode(const XmlTree* tree, uint32_t index) : _tree(tree), _index(index) {}

    explicit operator bool() const { return _tree != nullptr; }
    bool operator==(const XmlNode& o) const { return _tree == o._tree && _index == o._index; }
    bool operator!=(const XmlNode& o) const { return !(*this == o); }

    XmlType type() const;
    // An element's name; empty for other nodes.
    std::string_view name() const;
    bool is(std::string_view name) const;  // an element of that name
    // An element's embedded text or a text's (or CDATA section's) text.
    std::string_view value() const;
    // The node's value when it has one, else its first text or CDATA child's
    // (pugixml's child_value).
    std::string_view childValue() const;
    size_t offset() const;

    XmlNode parent() const;
    XmlNode firstChild() const;
    XmlNode lastChild() const;
    XmlNode nextSibling() const;
    XmlNode previousSibling() const;
    // The first child element, or the next sibling element, of that name.
    XmlNode child(std::string_view name) const;
    XmlNode nextSibling(std::string_view name) const;

    size_t attributeCount() const;
    XmlAttribute attributeAt(size_t i) const;
    XmlAttribute attribute(std::string_view name) const;  // the first of that name

    // for (XmlNode c : node.children()) and for (XmlNode c : node.children("note")).
    class Range;
    Range children() const;
    Range children(std::string_view name) const;

    // The node's place in its tree (0 is the document).
    uint32_t index() const { return _index; }

private:
    const XmlTree* _tree = nullptr;
    uint32_t _index = 0;
};

class XmlTree {
public:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    XmlTree() { clear(); }
    XmlTree(const XmlTree&) = delete;
    XmlTree& operator=(const XmlTree&) = delete;

    // The single pass over text: true when it took the text (well-formed,
    // passing every check of checkTextAndAttributes, and plain enough to be
    // read exactly as pugixml reads it), with the tree built and, when
    // given, places filled as checkTextAndAttributes fills them. False when
    // it declined; then the tree is empty and places undefined, and the
    // caller goes the other way. text must outlive the tree.
    bool parseScore(const std::string& text, NotePlaces* places = nullptr);

    // The tree of doc, which pugixml parsed from text with its default
    // options (parse_embed_pcdata or not). text must outlive the tree.
    void assign(const pugi::xml_document& doc, const std::string& text);

    void clear();

    XmlNode document() const { return XmlNode(this, 0); }
    XmlNode root() const;  // the document element, or null
    size_t nodeCount() const { return _nodes.size(); }
    XmlNode node(uint32_t index) const { return index < _nodes.size() ? XmlNode(this, index) : XmlNode(); }

    // Both trees hold the same nodes with the same names, values,
    // attributes and offsets in the same shape (the tests compare the two
    // ways with it).
    bool sameAs(const XmlTree& other, std::string* difference = nullptr) const;

    // 44 bytes on the 32-bit targets (pugixml's node is 32, but pugixml
    // also keeps a copy of the whole text, which this tree points into).
    // An element's name is where its offset is, so only its size is kept;
    // a node's attributes run from its firstAttribute to the next node's.
    struct Node {
        const char* value = nullptr;  // into the text, or from keep; null for an element without text
        uint32_t valueSize = 0;
        uint32_t offset = 0;
        uint32_t nameSize = 0;  // elements only
        uint32_t parent = kNone, firstChild = kNone, lastChild = kNone, nextSibling = kNone, previousSibling = kNone;
        uint32_t firstAttribute = 0;
        XmlType type = XmlType::null;
    };
    struct Attribute {
        const char* name;
        const char* value;
        uint32_t nameSize, valueSize;
    };

    // Building, for the two ways in: a new last child of parent, and
    // attributes of the node added last. Strings must stay where they are
    // (into the text, or from keep).
    uint32_t addNode(uint32_t parent, XmlType type, size_t offset);
    void addAttribute(std::string_view name, std::string_view value);
    // A copy that lives as long as the tree (decoded values).
    std::string_view keep(std::string_view s);
    Node& at(uint32_t index) { return _nodes[index]; }
    const Node& at(uint32_t index) const { return _nodes[index]; }
    const Attribute& attributeAt(uint32_t index) const { return _attributes[index]; }
    uint32_t attributeCountOf(uint32_t index) const {
        const uint32_t end = index + 1 < _nodes.size() ? _nodes[index + 1].firstAttribute
                                                       : static_cast<uint32_t>(_attributes.size());
        return end - _nodes[index].firstAttribute;
    }
    // The text the tree was built from (names point into it).
    const char* text() const { return _text; }

private:
    friend class XmlScan;

    const char* _text = nullptr;
    std::vector<Node> _nodes;
    std::vector<Attribute> _attributes;
    // Decoded strings, in blocks that never move.
    std::vector<std::unique_ptr<char[]>> _blocks;
    size_t _blockLeft = 0;
    char* _blockNext = nullptr;
};

// For the tests and the fuzz target: parseScore on text against the other
// way (pugixml's parse with parse_embed_pcdata, checkTextAndAttributes,
// assign). Empty when they agree: parseScore declined, or it took a text
// that the other way takes too and built the same tree and the same
// places. Otherwise what differs. taken, when given, says whether
// parseScore took the text.
std::string compareWithPugixml(const std::string& text, bool* taken = nullptr);

// ---- inline accessors: the reader and the patcher call these per node ----

inline XmlType XmlNode::type() const { return _tree ? _tree->at(_index).type : XmlType::null; }

inline std::string_view XmlNode::name() const {
    if (!_tree) return {};
    const XmlTree::Node& n = _tree->at(_index);
    return std::string_view(_tree->text() + n.offset, n.nameSize);
}

inline bool XmlNode::is(std::string_view name) const {
    if (!_tree) return false;
    const XmlTree::Node& n = _tree->at(_index);
    return n.type == XmlType::element && n.nameSize == name.size() &&
           std::string_view(_tree->text() + n.offset, n.nameSize) == name;
}

inline std::string_view XmlNode::value() const {
    if (!_tree) return {};
    const XmlTree::Node& n = _tree->at(_index);
    return std::string_view(n.value, n.valueSize);
}

inline size_t XmlNode::offset() const { return _tree ? _tree->at(_index).offset : 0; }

#define KEEPLINE_XMLNODE_LINK(method, field)                                    \
    inline XmlNode XmlNode::method() const {                                    \
        if (!_tree) return {};                                                  \
        const uint32_t i = _tree->at(_index).field;                             \
        return i == XmlTree::kNone ? XmlNode() : XmlNode(_tree, i);             \
    }
KEEPLINE_XMLNODE_LINK(parent, parent)
KEEPLINE_XMLNODE_LINK(firstChild, firstChild)
KEEPLINE_XMLNODE_LINK(lastChild, lastChild)
KEEPLINE_XMLNODE_LINK(nextSibling, nextSibling)
KEEPLINE_XMLNODE_LINK(previousSibling, previousSibling)
#undef KEEPLINE_XMLNODE_LINK

inline XmlNode XmlNode::nextSibling(std::string_view name) const {
    if (!_tree) return {};
    for (uint32_t i = _tree->at(_index).nextSibling; i != XmlTree::kNone; i = _tree->at(i).nextSibling)
        if (XmlNode(_tree, i).is(name)) return XmlNode(_tree, i);
    return {};
}

inline XmlNode XmlNode::child(std::string_view name) const {
    if (!_tree) return {};
    for (uint32_t i = _tree->at(_index).firstChild; i != XmlTree::kNone; i = _tree->at(i).nextSibling)
        if (XmlNode(_tree, i).is(name)) return XmlNode(_tree, i);
    return {};
}

inline std::string_view XmlNode::childValue() const {
    if (!_tree) return {};
    const XmlTree::Node& n = _tree->at(_index);
    if (n.type == XmlType::element && n.value != nullptr) return std::string_view(n.value, n.valueSize);
    for (uint32_t i = n.firstChild; i != XmlTree::kNone; i = _tree->at(i).nextSibling) {
        const XmlTree::Node& c = _tree->at(i);
        if ((c.type == XmlType::text || c.type == XmlType::cdata) && c.value != nullptr)
            return std::string_view(c.value, c.valueSize);
    }
    return {};
}

inline size_t XmlNode::attributeCount() const { return _tree ? _tree->attributeCountOf(_index) : 0; }

inline XmlAttribute XmlNode::attributeAt(size_t i) const {
    if (!_tree || i >= _tree->attributeCountOf(_index)) return {};
    const XmlTree::Attribute& a = _tree->attributeAt(_tree->at(_index).firstAttribute + static_cast<uint32_t>(i));
    return XmlAttribute(std::string_view(a.name, a.nameSize), std::string_view(a.value, a.valueSize));
}

inline XmlAttribute XmlNode::attribute(std::string_view name) const {
    if (!_tree) return {};
    const uint32_t first = _tree->at(_index).firstAttribute, end = first + _tree->attributeCountOf(_index);
    for (uint32_t i = first; i < end; i++) {
        const XmlTree::Attribute& a = _tree->attributeAt(i);
        if (a.nameSize == name.size() && std::string_view(a.name, a.nameSize) == name)
            return XmlAttribute(std::string_view(a.name, a.nameSize), std::string_view(a.value, a.valueSize));
    }
    return {};
}

class XmlNode::Range {
public:
    class Iterator {
    public:
        Iterator(XmlNode node, std::string_view name, bool named) : _node(node), _name(name), _named(named) {}
        XmlNode operator*() const { return _node; }
        Iterator& operator++() {
            _node = _named ? _node.nextSibling(_name) : _node.nextSibling();
            return *this;
        }
        bool operator!=(const Iterator& o) const { return _node != o._node; }

    private:
        XmlNode _node;
        std::string_view _name;
        bool _named;
    };
    Range(XmlNode first, std::string_view name, bool named) : _first(first), _name(name), _named(named) {}
    Iterator begin() const { return Iterator(_first, _name, _named); }
    Iterator end() const { return Iterator(XmlNode(), _name, _named); }

private:
    XmlNode _first;
    std::string_view _name;
    bool _named;
};

inline XmlNode::Range XmlNode::children() const { return Range(firstChild(), {}, false); }
inline XmlNode::Range XmlNode::children(std::string_view name) const { return Range(child(name), name, true); }

// Inline: the single pass calls it for every node.
inline uint32_t XmlTree::addNode(uint32_t parent, XmlType type, size_t offset) {
    const uint32_t index = static_cast<uint32_t>(_nodes.size());
    _nodes.emplace_back();
    Node& n = _nodes.back();
    n.type = type;
    n.offset = static_cast<uint32_t>(offset);
    n.parent = parent;
    n.firstAttribute = static_cast<uint32_t>(_attributes.size());
    Node& p = _nodes[parent];
    if (p.lastChild == kNone) {
        p.firstChild = index;
    } else {
        _nodes[p.lastChild].nextSibling = index;
        n.previousSibling = p.lastChild;
    }
    p.lastChild = index;
    return index;
}

inline XmlNode XmlTree::root() const {
    for (uint32_t i = _nodes[0].firstChild; i != kNone; i = _nodes[i].nextSibling)
        if (_nodes[i].type == XmlType::element) return XmlNode(this, i);
    return {};
}

}  // namespace keepline
