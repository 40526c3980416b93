// The writer's exact bytes, and documents that survive a write, a read and a second write.
#include "XmlTestTree.h"

#include "dsp/patch/io/XmlNode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using DspPatchTest::describe;

// Writes a tree to a string for comparison, with "null" for a refused one. The length the writer
// reports is checked on each call that yields text, so the tests below need not do it.
std::string write(const XmlNode* root, const char* comment = nullptr, const char* encoding = "UTF-8",
                  bool leaves = false)
{
    // No text has this length, so the writer must have set it.
    int64_t length = -1;
    auto text = writeXmlDocument(root, &length, comment, encoding, leaves);
    if (text == nullptr) return "null";
    EXPECT_EQ(length, int64_t(std::strlen(text.get())));
    return std::string(text.get(), size_t(length));
}

// Expected at the start of each document written with the default encoding. Lines end in CR and
// LF.
const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

TEST(XmlWriter, WritesTheExactBytes)
{
    XmlNode root("Root", nullptr, false);
    createXmlNode(&root, xmlAttribute | xmlAppendChild, "a", "1");
    EXPECT_EQ(write(&root), declaration + "<Root a=\"1\"/>\r\n");
    // With a null encoding the declaration goes without that attribute. The comment gets its own
    // line between declaration and root.
    EXPECT_EQ(write(&root, "made here", nullptr),
              "<?xml version=\"1.0\"?>\r\n<!-- made here -->\r\n<Root a=\"1\"/>\r\n");

    XmlNode patch("TarnPatch", nullptr, false);
    XmlNode* part = createXmlNode(&patch, xmlAppendChild, "TarnPart", nullptr);
    createXmlNode(part, xmlAttribute | xmlAppendChild, "Name", "x");
    createXmlNode(part, xmlAttribute | xmlAppendChild, "Mute", "On");
    // Child elements stand on lines of their own, one tab deeper than the parent. An element with
    // neither value nor child elements closes itself.
    EXPECT_EQ(write(&patch),
              declaration + "<TarnPatch>\r\n\t<TarnPart Name=\"x\" Mute=\"On\"/>\r\n</TarnPatch>\r\n");
}

// The same tree is written twice, first with leaves as elements and then with leaves as
// attributes.
TEST(XmlWriter, ValuesChildrenAndEscapes)
{
    XmlNode root("a", nullptr, false);
    createXmlNode(&root, xmlAttribute | xmlAppendChild, "q", "\"&'<>");
    // A value next to a child element is the case that changes the layout: the text moves to a
    // line of its own. In the second form leaf becomes an attribute, b has no child elements left,
    // and its text stays within one line.
    XmlNode* b = createXmlNode(&root, xmlAppendChild, "b", "x < y & z");
    createXmlNode(b, xmlAppendChild, "leaf", "v");
    // Childless but without a value, so it remains an element in both forms, while d moves into
    // the start tag of a.
    createXmlNode(&root, xmlAppendChild, "c", nullptr);
    createXmlNode(&root, xmlAppendChild, "d", "text");
    EXPECT_EQ(write(&root), declaration + "<a q=\"&quot;&amp;&apos;&lt;&gt;\">\r\n"
                                          "\t<b>\r\n"
                                          "\t\tx &lt; y &amp; z\r\n"
                                          "\t\t<leaf>v</leaf>\r\n"
                                          "\t</b>\r\n"
                                          "\t<c/>\r\n"
                                          "\t<d>text</d>\r\n"
                                          "</a>\r\n");
    // Leaves as attributes: every childless child with a value goes into the start tag.
    EXPECT_EQ(write(&root, nullptr, "UTF-8", true), declaration +
                                                        "<a q=\"&quot;&amp;&apos;&lt;&gt;\" d=\"text\">\r\n"
                                                        "\t<b leaf=\"v\">x &lt; y &amp; z</b>\r\n"
                                                        "\t<c/>\r\n"
                                                        "</a>\r\n");
}

TEST(XmlWriter, NamelessRootsAndChainEnds)
{
    // A root without a name cannot be written, even though it has a value.
    XmlNode nameless(nullptr, "v", false);
    EXPECT_EQ(write(&nameless), "null");
    EXPECT_EQ(write(nullptr), "null");

    // The writer also follows the siblings of the root and stops at the first one without a name,
    // so "unreached" must not appear.
    XmlNode first("first", nullptr, false);
    XmlNode* second = createXmlNode(&first, 0, "second", nullptr);
    // Linked by hand, because createXmlNode() makes no node without a name.
    second->next = new XmlNode(nullptr, nullptr, false);
    createXmlNode(second->next, 0, "unreached", nullptr);
    EXPECT_EQ(write(&first), declaration + "<first/>\r\n<second/>\r\n");
}

TEST(XmlWriter, WriteReadWriteGivesTheSameBytes)
{
    std::unique_ptr<XmlNode> patch(DspPatchTest::buildPatchLikeTree(3));
    XmlNode* extra = createXmlNode(patch.get(), xmlAppendChild, "TarnAssign", nullptr);
    // Holds what could end an attribute early or split it: both quotes, angle brackets, an
    // ampersand and '='.
    createXmlNode(extra, xmlAttribute | xmlAppendChild, "Expr", "A=B \"quoted\" 'single' <&>");
    // Leading blanks belong to the value, so neither writer nor reader may trim them.
    createXmlNode(extra, xmlAppendChild, "Note", "  two blanks & <angle>");
    XmlNode* system = createXmlNode(patch.get(), xmlAppendChild, "TarnSystem", nullptr);
    createXmlNode(system, xmlAppendChild, "Debug", "4");

    const std::string first = write(patch.get());
    auto reread = parseXmlDocument(first.c_str(), int64_t(first.size()));
    ASSERT_NE(reread, nullptr);
    // Comparing the bytes alone would miss anything that is already lost in the first write, so
    // the trees are compared too.
    EXPECT_EQ(describe(reread.get()), describe(patch.get()));
    EXPECT_EQ(write(reread.get()), first);
}
TEST(XmlWriter, EachSpecialCharacterIsEscapedOnItsOwn)
{
    struct Case
    {
        const char* text;
        const char* escaped;
    };
    // Each character stands alone and between two letters, so an escape is checked both at the
    // edges of a value and inside it.
    const Case cases[] = {
        {"\"", "&quot;"},     {"&", "&amp;"},     {"'", "&apos;"},     {"<", "&lt;"},     {">", "&gt;"},
        {"x\"y", "x&quot;y"}, {"x&y", "x&amp;y"}, {"x'y", "x&apos;y"}, {"x<y", "x&lt;y"}, {"x>y", "x&gt;y"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // Attributes and element values are tested apart, each read back and compared with the
        // tree it came from.
        XmlNode inAttribute("r", nullptr, false);
        createXmlNode(&inAttribute, xmlAttribute | xmlAppendChild, "a", c.text);
        const std::string attributeText = write(&inAttribute);
        EXPECT_EQ(attributeText, declaration + "<r a=\"" + c.escaped + "\"/>\r\n");
        EXPECT_EQ(DspPatchTest::describeParse(attributeText), describe(&inAttribute));

        XmlNode inValue("r", c.text, false);
        const std::string valueText = write(&inValue);
        EXPECT_EQ(valueText, declaration + "<r>" + c.escaped + "</r>\r\n");
        EXPECT_EQ(DspPatchTest::describeParse(valueText), describe(&inValue));
    }
}

// A null value still gives a pair of quotes. Leaves as attributes change nothing here, because the
// part has no child elements.
TEST(XmlWriter, AnAttributeWithoutAValueIsWrittenAsAnEmptyAttribute)
{
    XmlNode part("TarnPart", nullptr, false);
    createXmlNode(&part, xmlAttribute | xmlAppendChild, "Type", "TestEffect");
    createXmlNode(&part, xmlAttribute | xmlAppendChild, "Name", nullptr);
    EXPECT_EQ(write(&part), declaration + "<TarnPart Type=\"TestEffect\" Name=\"\"/>\r\n");
    EXPECT_EQ(write(&part, nullptr, "UTF-8", true),
              declaration + "<TarnPart Type=\"TestEffect\" Name=\"\"/>\r\n");
}

/** A chain of elements n, levels deep, the innermost with a value. */
XmlNode* deepTree(int levels)
{
    // With one level the root is itself the innermost element and takes the value. Otherwise the
    // last turn of the loop sets it: for 3 levels i runs over 1 and 2, and 2 gets "deep". The
    // caller owns the root.
    auto* root = new XmlNode("n", levels == 1 ? "deep" : nullptr, false);
    XmlNode* at = root;
    for (int i = 1; i < levels; ++i)
        at = createXmlNode(at, xmlAppendChild, "n", i == levels - 1 ? "deep" : nullptr);
    return root;
}

// Each tree is written, read and written again. The picture of the read tree must match the
// original and the second text must match the first.
TEST(XmlWriter, AWrittenTreeReadsBackTheSame)
{
    struct Case
    {
        const char* name;
        std::unique_ptr<XmlNode> tree;
    };
    std::vector<Case> cases;
    {
        // A value beside child elements, at several depths, with attributes on either side.
        auto root = std::make_unique<XmlNode>("a", "top text", false);
        createXmlNode(root.get(), xmlAttribute | xmlAppendChild, "x", "1");
        // Since b has child elements, its text goes on a line of its own behind tabs. The reader
        // has to drop the line end and the tabs but keep the two blanks.
        XmlNode* b = createXmlNode(root.get(), xmlAppendChild, "b", "  two blanks kept");
        createXmlNode(b, xmlAppendChild, "c", "inner");
        XmlNode* d = createXmlNode(b, xmlAppendChild, "d", "mixed again");
        createXmlNode(d, xmlAttribute | xmlAppendChild, "y", "2");
        createXmlNode(d, xmlAppendChild, "e", nullptr);
        createXmlNode(root.get(), xmlAppendChild, "f", "last");
        cases.push_back({"mixed content", std::move(root)});
    }
    {
        auto root = std::make_unique<XmlNode>("TarnPart", nullptr, false);
        // Written as Name="" and expected back without a value: describe() draws a missing value
        // and an empty one differently.
        createXmlNode(root.get(), xmlAttribute | xmlAppendChild, "Name", nullptr);
        createXmlNode(root.get(), xmlAttribute | xmlAppendChild, "Type", "TestEffect");
        XmlNode* item = createXmlNode(root.get(), xmlAppendChild, "Level", "0.5");
        createXmlNode(item, xmlAttribute | xmlAppendChild, "Hint", nullptr);
        XmlNode* empty = createXmlNode(root.get(), xmlAppendChild, "Empty", nullptr);
        createXmlNode(empty, xmlAttribute | xmlAppendChild, "only", nullptr);
        cases.push_back({"attributes without values", std::move(root)});
    }
    cases.push_back({"nested 200 deep", std::unique_ptr<XmlNode>(deepTree(200))});
    // The deepest tree that the reader takes without reporting a problem; one more level would be
    // cut off.
    cases.push_back({"nested to the bound", std::unique_ptr<XmlNode>(deepTree(maxXmlDepth))});
    {
        auto root = std::make_unique<XmlNode>("e", "\"&'<> & all five again: \"&'<>", false);
        createXmlNode(root.get(), xmlAttribute | xmlAppendChild, "q", "'\"<&>");
        // Looks like an element but must come back as plain text.
        XmlNode* child = createXmlNode(root.get(), xmlAppendChild, "c", "<tag attr=\"v\"/> & 'q'");
        createXmlNode(child, xmlAttribute | xmlAppendChild, "lt", "<");
        createXmlNode(child, xmlAppendChild, "gt", ">");
        cases.push_back({"every escape", std::move(root)});
    }
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string text = write(c.tree.get());
        // Set to something other than null, so the check below shows that the reader cleared it.
        const char* problem = "unset";
        auto reread = parseXmlDocument(text.c_str(), int64_t(text.size()), &problem);
        EXPECT_EQ(problem, nullptr);
        ASSERT_NE(reread, nullptr);
        EXPECT_EQ(describe(reread.get()), describe(c.tree.get()));
        EXPECT_EQ(write(reread.get()), text);
    }
}
} // namespace
