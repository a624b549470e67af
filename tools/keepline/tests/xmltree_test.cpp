// The tree the reader and the patcher work on, taken from pugixml's.
#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <string>

#include "tools/keepline/xmltree.h"

namespace {

void assignFrom(const std::string& text, keepline::XmlTree& tree, unsigned options) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8));
    tree.assign(doc, text);
}

TEST(XmlTree, HoldsWhatPugixmlParsed) {
    const std::string text =
        "<?xml version=\"1.0\"?>\n<!-- c --><a x=\"1&amp;2\" y='\t'>\r\n  <b>t&lt;u</b>v<c/>w&#65;<![CDATA[<z>]]>\n"
        "<d><!-- c -->first<e/>second</d></a>\n";
    keepline::XmlTree tree;
    assignFrom(text, tree, pugi::parse_default | pugi::parse_embed_pcdata);
    const keepline::XmlNode a = tree.root();
    ASSERT_TRUE(a.is("a"));
    EXPECT_EQ(a.offset(), text.find("a x"));
    EXPECT_EQ(a.attribute("x").value(), "1&2");
    EXPECT_EQ(a.attribute("y").value(), " ");
    EXPECT_FALSE(a.attribute("z"));
    EXPECT_EQ(a.value(), "");  // the blanks before <b> make no text
    EXPECT_EQ(a.childValue(), "v");
    const keepline::XmlNode b = a.firstChild();
    EXPECT_TRUE(b.is("b"));
    EXPECT_EQ(b.value(), "t<u");
    EXPECT_EQ(b.childValue(), "t<u");
    const keepline::XmlNode v = b.nextSibling();
    EXPECT_EQ(v.type(), keepline::XmlType::text);
    EXPECT_EQ(v.value(), "v");
    EXPECT_EQ(v.offset(), text.find("v<c/>"));
    EXPECT_EQ(v.value().data(), text.data() + v.offset()) << "undecoded text stays in the text";
    EXPECT_EQ(a.child("c").nextSibling().value(), "wA");
    EXPECT_EQ(a.child("c").nextSibling().nextSibling().type(), keepline::XmlType::cdata);
    EXPECT_EQ(a.child("c").nextSibling().nextSibling().value(), "<z>");
    const keepline::XmlNode d = a.lastChild();
    EXPECT_TRUE(d.is("d"));
    EXPECT_EQ(d.value(), "first");
    EXPECT_EQ(d.lastChild().value(), "second");
    EXPECT_EQ(d.lastChild().previousSibling(), d.child("e"));
    EXPECT_EQ(d.parent(), a);
    EXPECT_EQ(a.parent(), tree.document());
    EXPECT_FALSE(tree.document().parent());
    int children = 0;
    for (keepline::XmlNode c : a.children()) children += c ? 1 : 0;
    EXPECT_EQ(children, 6);
    EXPECT_EQ(tree.nodeCount(), 10u);  // the document, a, b, v, c, wA, CDATA, d, e, second

    // Without parse_embed_pcdata a first text is a child of its own.
    keepline::XmlTree plain;
    assignFrom(text, plain, pugi::parse_default);
    EXPECT_EQ(plain.root().child("b").value(), "");
    EXPECT_EQ(plain.root().child("b").childValue(), "t<u");
    std::string difference;
    EXPECT_FALSE(tree.sameAs(plain, &difference));
    EXPECT_NE(difference, "");
    keepline::XmlTree again;
    assignFrom(text, again, pugi::parse_default | pugi::parse_embed_pcdata);
    EXPECT_TRUE(tree.sameAs(again, &difference)) << difference;
}

TEST(XmlTree, DeepNestingNeedsNoStack) {
    std::string text;
    for (int i = 0; i < 200000; i++) text += "<a>";
    text += "x";
    for (int i = 0; i < 200000; i++) text += "</a>";
    keepline::XmlTree tree;
    assignFrom(text, tree, pugi::parse_default | pugi::parse_embed_pcdata);
    EXPECT_EQ(tree.nodeCount(), 200001u);
    EXPECT_EQ(tree.node(200000).value(), "x");
}

}  // namespace
