// The writer's exact bytes, and documents that survive a write, a read and a second write.
#include "XmlTestTree.h"

#include "dsp/patch/io/XmlNode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace
{
using namespace Duzar::Ruzave;
using DspPatchTest::describe;

std::string write(const XmlNode* root, const char* comment = nullptr, const char* encoding = "UTF-8",
                  bool leaves = false)
{
    int64_t length = -1;
    auto text = writeXmlDocument(root, &length, comment, encoding, leaves);
    if (text == nullptr) return "null";
    EXPECT_EQ(length, int64_t(std::strlen(text.get())));
    return std::string(text.get(), size_t(length));
}

const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

TEST(XmlWriter, WritesTheExactBytes)
{
    XmlNode root("Root", nullptr, false);
    createXmlNode(&root, xmlAttribute | xmlAppendChild, "a", "1");
    EXPECT_EQ(write(&root), declaration + "<Root a=\"1\"/>\r\n");
    EXPECT_EQ(write(&root, "made here", nullptr),
              "<?xml version=\"1.0\"?>\r\n<!-- made here -->\r\n<Root a=\"1\"/>\r\n");

    XmlNode patch("TarnPatch", nullptr, false);
    XmlNode* part = createXmlNode(&patch, xmlAppendChild, "TarnPart", nullptr);
    createXmlNode(part, xmlAttribute | xmlAppendChild, "Name", "x");
    createXmlNode(part, xmlAttribute | xmlAppendChild, "Mute", "On");
    EXPECT_EQ(write(&patch),
              declaration + "<TarnPatch>\r\n\t<TarnPart Name=\"x\" Mute=\"On\"/>\r\n</TarnPatch>\r\n");
}

TEST(XmlWriter, ValuesChildrenAndEscapes)
{
    XmlNode root("a", nullptr, false);
    createXmlNode(&root, xmlAttribute | xmlAppendChild, "q", "\"&'<>");
    XmlNode* b = createXmlNode(&root, xmlAppendChild, "b", "x < y & z");
    createXmlNode(b, xmlAppendChild, "leaf", "v");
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
    XmlNode nameless(nullptr, "v", false);
    EXPECT_EQ(write(&nameless), "null");
    EXPECT_EQ(write(nullptr), "null");

    XmlNode first("first", nullptr, false);
    XmlNode* second = createXmlNode(&first, 0, "second", nullptr);
    second->next = new XmlNode(nullptr, nullptr, false);
    createXmlNode(second->next, 0, "unreached", nullptr);
    EXPECT_EQ(write(&first), declaration + "<first/>\r\n<second/>\r\n");
}

TEST(XmlWriter, WriteReadWriteGivesTheSameBytes)
{
    std::unique_ptr<XmlNode> patch(DspPatchTest::buildPatchLikeTree(3));
    XmlNode* extra = createXmlNode(patch.get(), xmlAppendChild, "TarnAssign", nullptr);
    createXmlNode(extra, xmlAttribute | xmlAppendChild, "Expr", "A=B \"quoted\" 'single' <&>");
    createXmlNode(extra, xmlAppendChild, "Note", "  two blanks & <angle>");
    XmlNode* system = createXmlNode(patch.get(), xmlAppendChild, "TarnSystem", nullptr);
    createXmlNode(system, xmlAppendChild, "Debug", "4");

    const std::string first = write(patch.get());
    auto reread = parseXmlDocument(first.c_str(), int64_t(first.size()));
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(describe(reread.get()), describe(patch.get()));
    EXPECT_EQ(write(reread.get()), first);
}
} // namespace
