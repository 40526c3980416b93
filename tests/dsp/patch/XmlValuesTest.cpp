// Building trees, finding nodes and reading typed values.
#include "XmlTestTree.h"

#include "dsp/patch/io/XmlNode.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace
{
using namespace Duzar::Ruzave;

// A lone element to read from; null makes one without a value.
XmlNode valued(const char* value)
{
    return XmlNode("v", value, false);
}

// Each value is read with both defaults. The words for true win over either, and anything else
// returns the default, so even "0" and "Off" read as true when the default is true.
TEST(XmlValues, Booleans)
{
    struct Case
    {
        const char* value;
        bool whenDefaultFalse;
        bool whenDefaultTrue;
    };
    const Case cases[] = {
        {"1", true, true},      {"T", true, true},      {"true", true, true}, {"On", true, true},
        {"on", true, true},     {"oN", true, true},     {"yes", false, true}, {"Off", false, true},
        {"0", false, true},     {"False", false, true}, {"", false, true},    {"o", false, true},
        {nullptr, false, true},
    };
    for (const auto& c : cases)
    {
        // The null case needs a text of its own, as a null pointer cannot be printed as a string.
        SCOPED_TRACE(c.value ? c.value : "(none)");
        const XmlNode node = valued(c.value);
        EXPECT_EQ(xmlBoolValue(&node, false), c.whenDefaultFalse);
        EXPECT_EQ(xmlBoolValue(&node, true), c.whenDefaultTrue);
    }
    // A missing node counts like a missing value.
    EXPECT_TRUE(xmlBoolValue(nullptr, true));
}

TEST(XmlValues, IntegersAndHex)
{
    struct Case
    {
        const char* value;
        int integer;
        uint32_t hex;
    };
    // The same text is read both ways. "1F" gives 1 as an integer, which stops at the F, and 31 as
    // hex. Eleven nines stop at INT_MAX, while hex keeps the last eight digits. A minus sign does
    // not negate the hex result, and without a single digit the defaults -5 and 77 come back.
    const Case cases[] = {
        {"42", 42, 0x42},
        {" -7", -7, 7},
        {"99999999999", INT_MAX, 0x99999999},
        {"-99999999999", INT_MIN, 0x99999999},
        {"0x1F", 0, 31},
        {"1F", 1, 31},
        {"zz", -5, 77},
        {nullptr, -5, 77},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value ? c.value : "(none)");
        const XmlNode node = valued(c.value);
        EXPECT_EQ(xmlIntValue(&node, -5), c.integer);
        EXPECT_EQ(xmlHexValue(&node, 77), c.hex);
    }
}

TEST(XmlValues, Floats)
{
    struct Case
    {
        const char* text;
        bool reads;
        double expected;
    };
    // A comma serves as the decimal point too, and the exponent may have a fraction: "1e2.5" is
    // about 316.23. A bare "7e" is still 7, and "0e99999" must be 0 although its power of ten is
    // beyond any float. Blanks and tabs may lead, a line end may not.
    const Case cases[] = {
        {"-1,5", true, -1.5},
        {"2.5e2", true, 250.0},
        {".5", true, 0.5},
        {"x", false, 0},
        {" \t3", true, 3.0},
        {"5.", true, 5.0},
        {"1e-3", true, 0.001},
        {"+2", true, 2.0},
        {"-", false, 0},
        {",", false, 0},
        {"7e", true, 7.0},
        {"0e99999", true, 0.0},
        {"1e2.5", true, std::pow(10.0, 2.5)},
        {"-2E+1", true, -20.0},
        {"12abc", true, 12.0},
        {"\n1", false, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        // A value that none of the cases yields, so a failed parse is seen to leave the output
        // untouched. It is also the default for xmlFloatValue() below, which must agree with the
        // parser.
        float out = 123.0f;
        EXPECT_EQ(parseXmlFloat(c.text, &out), c.reads);
        EXPECT_FLOAT_EQ(out, c.reads ? float(c.expected) : 123.0f);
        const XmlNode node = valued(c.text);
        EXPECT_FLOAT_EQ(xmlFloatValue(&node, 123.0f), c.reads ? float(c.expected) : 123.0f);
    }
}

TEST(XmlValues, HexBytesAndCopies)
{
    const uint8_t bytes[] = {0x00, 0x7f, 0xa5, 0xff};
    // Two capital digits for each byte. No bytes give an empty string, but a null source gives
    // null.
    auto hex = bytesToHex(bytes, 4);
    EXPECT_STREQ(hex.get(), "007FA5FF");
    EXPECT_STREQ(bytesToHex(bytes, 0).get(), "");
    EXPECT_EQ(bytesToHex(nullptr, 3), nullptr);

    const XmlNode node = valued("007FA5FF1");
    // Neither of the sizes expected below, so the reader must have set it.
    int size = -1;
    auto back = xmlHexBytes(&node, &size);
    ASSERT_EQ(size, 4) << "the odd last digit is ignored";
    EXPECT_EQ(std::memcmp(back.get(), bytes, 4), 0);
    // One digit is less than a byte: the result is null, and size must go from 4 back to 0.
    const XmlNode shortNode = valued("7");
    EXPECT_EQ(xmlHexBytes(&shortNode, &size), nullptr);
    EXPECT_EQ(size, 0);

    // Filled without a terminator, so the one found after the copy was written by xmlCopyValue().
    // Of the four places, three take letters.
    char buffer[4] = {'x', 'x', 'x', 'x'};
    const XmlNode text = valued("abcdef");
    // The return value is the node's own full text, not the shortened copy in the buffer.
    EXPECT_EQ(xmlCopyValue(&text, buffer, 4), text.value.get());
    EXPECT_STREQ(buffer, "abc");
    const XmlNode none = valued(nullptr);
    // Without a value the buffer is still written, so the "abc" from before does not remain.
    EXPECT_EQ(xmlCopyValue(&none, buffer, 4), nullptr);
    EXPECT_STREQ(buffer, "");
}

// The names differ only in their last letter, and the deeper match lies before the shallow one in
// document order, so each search shows which way it walked.
TEST(XmlTree, FindIgnoresCaseButNotLetters)
{
    XmlNode root("Part", nullptr, false);
    XmlNode* muta = createXmlNode(&root, xmlAppendChild, "Muta", "1");
    XmlNode* inner = createXmlNode(muta, xmlAppendChild | xmlAttribute, "Mute", "deep");
    XmlNode* mute = createXmlNode(&root, xmlAppendChild | xmlAttribute, "MUTE", "top");

    // The search covers the given node and its later siblings. The last argument adds their
    // children.
    EXPECT_EQ(findXmlNode(root.firstChild, "mute", false), mute);
    EXPECT_EQ(findXmlNode(root.firstChild, "mute", true), inner) << "children before the next sibling";
    // The root is not named mute and has no siblings, and its children are left out.
    EXPECT_EQ(findXmlNode(&root, "mute", false), nullptr);
    EXPECT_EQ(findXmlNode(&root, "mute", true), inner);
    // Whole names must match: neither a shorter nor a longer one will do.
    EXPECT_EQ(findXmlNode(&root, "mut", true), nullptr);
    EXPECT_EQ(findXmlNode(&root, "mutes", true), nullptr);
    EXPECT_TRUE(xmlNameEquals(muta, "MUTA"));
    EXPECT_FALSE(xmlNameEquals(muta, "mute"));
    EXPECT_FALSE(xmlNameEquals(muta, nullptr));
}

TEST(XmlTree, NodesAreAppendedOrInserted)
{
    XmlNode root("root", nullptr, false);
    XmlNode* a = createXmlNode(&root, xmlAppendChild, "a", nullptr);
    createXmlNode(&root, xmlAppendChild, "c", nullptr);
    // Without xmlAppendChild the new node becomes the next sibling of the given one, so b lands
    // between a and c.
    createXmlNode(a, 0, "b", "after a");
    EXPECT_EQ(DspPatchTest::describe(&root), "root([a() b(=\"after a\") c()])");
    // A node without a name is refused and the tree stays as it was.
    EXPECT_EQ(createXmlNode(&root, 0, nullptr, "x"), nullptr);

    // With no node to attach to, the new one belongs to the caller.
    std::unique_ptr<XmlNode> loose(createXmlNode(nullptr, xmlAttribute, "free", "1"));
    EXPECT_TRUE(loose->isAttribute);
    EXPECT_EQ(loose->next, nullptr);
}

TEST(XmlTree, FormattedValuesUseTheCLocaleAndStayBounded)
{
    // A host's comma locale must not reach stored values.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    // Null when the machine lacks this locale. The values are then checked under the locale
    // already in force, and the note below says so.
    const bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    XmlNode root("r", nullptr, false);
    EXPECT_STREQ(createXmlNodeFormatted(&root, xmlAppendChild, "f", "%f", 1.5)->value.get(), "1.500000");
    EXPECT_STREQ(createXmlNodeFormatted(&root, xmlAppendChild, "d", "%d", -42)->value.get(), "-42");
    // The locale holds for the whole process, so it is put back before other tests run.
    std::setlocale(LC_NUMERIC, previous.c_str());
    if (!comma) std::puts("(no comma locale on this machine: the C locale case ran alone)");

    const std::string longText(2000, 'q');
    // Of the 2000 characters 1023 remain; longer values are cut, not refused.
    EXPECT_EQ(
        std::strlen(createXmlNodeFormatted(&root, xmlAppendChild, "s", "%s", longText.c_str())->value.get()),
        1023u);
    // A format longer than 128 characters is the value itself, never formatted.
    std::string longFormat(127, 'x');
    // 127 characters and these two make 129, just over the limit, so "%d" stays as it is and the 5
    // goes unused.
    longFormat.append("%d");
    EXPECT_EQ(
        std::string(createXmlNodeFormatted(&root, xmlAppendChild, "raw", longFormat.c_str(), 5)->value.get()),
        longFormat);
    // A missing format still makes the node, only without a value.
    EXPECT_EQ(createXmlNodeFormatted(&root, xmlAppendChild, "none", nullptr)->value, nullptr);
}
} // namespace
