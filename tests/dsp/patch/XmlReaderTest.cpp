// plume-sanitize: address
// What the forgiving reader makes of ordinary, odd and hostile text.
#include "XmlTestTree.h"

#include "dsp/patch/io/XmlNode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace
{
using namespace Duzar::Ruzave;
using DspPatchTest::describeParse;

// Each text is parsed and drawn as one line by describeParse(), so a single string comparison
// covers names, values, order and nesting. The picture "null" means that the reader returned no
// tree.
TEST(XmlReader, ReadsWhatTheRulesSay)
{
    struct Case
    {
        const char* what;
        std::string text;
        std::string expected;
    };
    // Some results are easy to take for mistakes. Blanks around '=' leave two attributes without
    // values, named x and 1. An unquoted value loses its first character, where a quote would
    // stand, so 12 becomes 2. Text counts only before the first child element, and a closing tag
    // ends the current element whatever name it bears.
    const Case cases[] = {
        {"a plain document", "<?xml version=\"1.0\"?>\r\n<a x=\"1\"><b/>\r\n</a>", "a(@x=\"1\" [b()])"},
        {"white space before the root", " \t\r\n<a/>", "a()"},
        {"a byte-order mark", "\xEF\xBB\xBF<a/>", "null"},
        {"leading text", "x<a/>", "null"},
        {"nothing", "", "null"},
        {"blanks around '='", "<a x = \"1\"/>", "a(@x @1)"},
        {"an unquoted value", "<a x=12></a>", "a(@x=\"2\")"},
        {"two leading blanks kept", "<a>  text</a>", "a(=\"  text\")"},
        {"tabs and line ends before the text dropped", "<a>\r\n\t  text</a>", "a(=\"  text\")"},
        {"an empty child, then text", "<a><b/>tail</a>", "a([b()])"},
        {"text, then a child", "<a>head<b/></a>", "a(=\"head\" [b()])"},
        {"text between children skipped", "<a><b/>x<c/>y</a>", "a([b() c()])"},
        {"any closing name", "<a><b></x><c/></y>", "a([b() c()])"},
        {"missing closing tags", "<a><b x='1'>", "a([b(@x=\"1\")])"},
        {"only the first element", "<a/><b/>", "a()"},
        {"a quoted value keeps '='", "<a v=\"A=B\"/>", "a(@v=\"A=B\")"},
        {"a quoted value keeps the other quote", "<a v='say \"hi\"'/>", "a(@v=\"say \"hi\"\")"},
        {"the five entities", "<a v=\"&lt;&amp;&gt;&quot;&apos;\">&lt;&amp;&gt;</a>",
         "a(@v=\"<&>\"'\" =\"<&>\")"},
        {"numeric references stay", "<a>&#65;</a>", "a(=\"&#65;\")"},
        {"an entity cut by the token end", "<a>x&ap</a>", "a(=\"x&ap\")"},
        {"&amp without room for its ';'", "<a>&amp</a>", "a(=\"&amp\")"},
        {"&lt at the end decoded", "<a>&lt;</a>", "a(=\"<\")"},
        {"a comment with '>' inside", "<a><!-- x > y --><b/></a>", "a([b()])"},
        {"an empty name", "< a/><b/>", "b()"},
        {"'<' at the very end", "<", "null"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(describeParse(c.text), c.expected);
    }
}

// A length of 0 means that the text ends at its terminator, not that it is empty.
TEST(XmlReader, LengthZeroReadsUpToTheTerminator)
{
    // Exactly as large as the text: a read past the terminator is caught by the address checks.
    const char source[] = "<a><b>unterminated";
    // sizeof counts the terminator too, so the copy below brings it along and the block ends right
    // behind it.
    auto exact = std::make_unique<char[]>(sizeof source);
    std::memcpy(exact.get(), source, sizeof source);
    auto root = parseXmlDocument(exact.get(), 0);
    EXPECT_EQ(DspPatchTest::describe(root.get()), "a([b(=\"unterminated\")])");
    EXPECT_EQ(parseXmlDocument(nullptr, 0), nullptr);
    // A given length stops the reader before the rest of the text.
    EXPECT_EQ(DspPatchTest::describe(parseXmlDocument("<a>bc</a>", 4).get()), "a(=\"b\")");
}

// Going too deep is not a failure without a result: the tree down to the bound is returned and the
// reason is handed out through the third argument.
TEST(XmlReader, NestingBeyondTheBoundKeepsWhatWasReadAndSaysWhy)
{
    // Opens the elements and closes none, which the reader accepts, so the depth is the number of
    // "<n>" pieces.
    auto nested = [](int levels)
    {
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += "<n>";
        return text;
    };
    struct Case
    {
        std::string text;
        int depth;
        bool tooDeep;
    };
    // One below the bound, at it, one above and far beyond. Only the last two report a problem,
    // and their depth stays at maxXmlDepth.
    const Case cases[] = {
        {nested(maxXmlDepth - 1), maxXmlDepth - 1, false},
        {nested(maxXmlDepth), maxXmlDepth, false},
        {nested(maxXmlDepth + 1), maxXmlDepth, true},
        {nested(100000), maxXmlDepth, true},
    };
    for (const Case& c : cases)
    {
        // Each level takes three characters, so this shows the number of levels in a failure
        // message.
        SCOPED_TRACE(c.text.size() / 3);
        // Starts as neither expected result, so the reader must write null itself when all went
        // well.
        const char* problem = "unset";
        auto root = parseXmlDocument(c.text.c_str(), int64_t(c.text.size()), &problem);
        ASSERT_NE(root, nullptr);
        int depth = 0;
        // The root counts as level 1.
        for (const XmlNode* n = root.get(); n != nullptr; n = n->firstChild)
            ++depth;
        EXPECT_EQ(depth, c.depth);
        // Compares addresses, not letters: the reader must hand out xmlTooDeepProblem itself, not
        // a copy of its text.
        EXPECT_EQ(problem, c.tooDeep ? xmlTooDeepProblem : nullptr);
    }
    // The number is written out here and not taken from maxXmlDepth, so a change of the bound in
    // the message needs a change here as well.
    EXPECT_NE(std::string(xmlTooDeepProblem).find("256"), std::string::npos);

    // What came before the too deep element stays, attributes and values included.
    const std::string text = "<r a=\"1\"><first>v</first>" + nested(maxXmlDepth) + "</r>";
    const char* problem = nullptr;
    auto root = parseXmlDocument(text.c_str(), int64_t(text.size()), &problem);
    // The element r takes one level, so the maxXmlDepth elements nested in it reach one level too
    // far.
    EXPECT_EQ(problem, xmlTooDeepProblem);
    ASSERT_NE(root, nullptr);
    // Attributes and elements share one child list in document order: first a, then the element
    // first, then the chain.
    EXPECT_EQ(DspPatchTest::describe(root->firstChild, false), "@a=\"1\"");
    EXPECT_EQ(DspPatchTest::describe(root->firstChild->next, false), "first(=\"v\")");
    int depth = 0;
    for (const XmlNode* n = root->firstChild->next->next; n != nullptr; n = n->firstChild)
        ++depth;
    EXPECT_EQ(depth, maxXmlDepth - 1) << "the chain stops at the bound, counted from the root";
}

TEST(XmlReader, HostileDocumentsEndQuietly)
{
    // An internal entity is never expanded: the DOCTYPE ends at its first '>'.
    EXPECT_EQ(describeParse("<!DOCTYPE a [<!ENTITY e \"eeeeeeeeee\"><!ENTITY f \"&e;&e;&e;\">]><a>&f;</a>"),
              "a(=\"&f;\")");

    std::string siblings = "<r>";
    for (int i = 0; i < 1000000; ++i)
        siblings += "<b/>";
    siblings += "</r>";
    // A million children in one list test width where the cases above test depth.
    auto wide = parseXmlDocument(siblings.c_str(), int64_t(siblings.size()));
    ASSERT_NE(wide, nullptr);
    int count = 0;
    for (const XmlNode* n = wide->firstChild; n != nullptr; n = n->next)
        ++count;
    EXPECT_EQ(count, 1000000);
    wide.reset();

    // A tree built in code may nest far deeper than the reader allows; freeing it must not recurse.
    auto deep = std::make_unique<XmlNode>("n", nullptr, false);
    // Only points into the tree that deep owns. Each new node becomes the parent of the next,
    // which makes a chain of 200000 levels below the root.
    XmlNode* at = deep.get();
    for (int i = 0; i < 200000; ++i)
        at = createXmlNode(at, xmlAppendChild, "n", "v");
    deep.reset();
}
} // namespace
