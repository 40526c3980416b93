// plume-sanitize: address
#include "ui/widgets/PropertiesLoader.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using Vuvazi::PropertiesLoader;

namespace
{
using Entries = std::vector<std::pair<std::string, std::string>>;
}

// Each row gives a text, the entries expected from it in file order, and how many problems are
// reported while the rest still loads.
TEST(PropertiesLoader, LinesKeysAndValues)
{
    struct Case
    {
        const char* name;
        std::string text;
        Entries expected;
        // Not a count of bad bytes: the row with one in the key and one in the value expects 1,
        // and so does the row with five in one value.
        std::size_t problems;
    };
    // The first '=' splits a line, so "x==y" gives the value "=y". A comment sign counts only as
    // the first non-blank character. In "c=3\n\rd=4" the lone return ends an empty line, and the
    // last line needs no line end. Every invalid byte becomes its own replacement character, hence
    // five for the overlong and surrogate row.
    const Case cases[] = {
        {"plain", "a = 1\nb=2\n", {{"a", "1"}, {"b", "2"}}, 0},
        {"trimmed", "  \tkey  =   spaced value \t \n", {{"key", "spaced value"}}, 0},
        {"comments", "# a = 1\n! b = 2\n  # c = 3\nd = 4 # not a comment\n", {{"d", "4 # not a comment"}}, 0},
        {"blank lines", "\n\n   \n\ta=1\n\n", {{"a", "1"}}, 0},
        {"'=' in a value", "url = a=b=c\nx==y\n", {{"url", "a=b=c"}, {"x", "=y"}}, 0},
        {"empty value", "a =\n", {{"a", ""}}, 0},
        {"repeated key keeps its place", "a = 1\nb = 2\na = 3\n", {{"a", "3"}, {"b", "2"}}, 0},
        {"line ends", "a=1\r\nb=2\rc=3\n\rd=4", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}, 0},
        {"byte order mark",
         "\xEF\xBB\xBF"
         "a=1\n",
         {{"a", "1"}},
         0},
        {"utf-8", "caf\xC3\xA9.text = \xE2\x82\xAC 5\n", {{"caf\xC3\xA9.text", "\xE2\x82\xAC 5"}}, 0},
        {"invalid utf-8 is mended", "k\xFF = v\xC3\n", {{"k\xEF\xBF\xBD", "v\xEF\xBF\xBD"}}, 1},
        {"overlong and surrogate",
         "a = \xC0\xAF\xED\xA0\x80\n",
         {{"a", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}},
         1},
        {"no '=' and no key are skipped", "just text\n= value\nok = yes\n", {{"ok", "yes"}}, 2},
        {"empty text", "", {}, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh loader for each case, because loads add up in one loader.
        PropertiesLoader loader;
        loader.load(c.text);
        // The comparison includes order, so a repeated key must keep its first place with its last
        // value.
        EXPECT_EQ(loader.entries(), c.expected);
        EXPECT_EQ(loader.problems().size(), c.problems);
    }
}

TEST(PropertiesLoader, LaterTextsAddAndReplaceAndAHookMayRewriteValues)
{
    struct Upper : PropertiesLoader
    {
        // The value is passed by reference and may be changed; what the hook leaves in it is what
        // gets stored.
        void propertyRead(const std::string& key, std::string& value) override
        {
            // Only keys with this ending are changed. The cast to unsigned char in the loop is
            // needed because toupper is undefined for negative values, which bytes above 127 can
            // be.
            if (key.ends_with(".upper"))
                for (auto& c : value)
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    };
    Upper loader;
    loader.load("a = 1\nname.upper = quiet\n");
    loader.load("b = 2\na = 9\n");
    // a is replaced where it stood, and b, new in the second text, goes to the end.
    EXPECT_EQ(loader.entries(), (Entries{{"a", "9"}, {"name.upper", "QUIET"}, {"b", "2"}}));
    ASSERT_NE(loader.find("b"), nullptr);
    EXPECT_EQ(*loader.find("b"), "2");
    EXPECT_EQ(loader.find("c"), nullptr);
    // A file that cannot be read returns false and leaves the three entries as they were.
    EXPECT_FALSE(loader.loadFile("/nonexistent/skin.properties"));
    EXPECT_EQ(loader.size(), 3u);
}

/** The bounds of one file, at their stated values: what is within loads, one more is refused
    and said, and the rest of the file is read. */
TEST(PropertiesLoader, BoundsAtTheirStatedValues)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::size_t keys;    // keys read
        const char* refusal; // null: nothing refused
    };
    // Distinct keys k0 to k65535, exactly as many as one text may hold.
    std::string manyKeys;
    for (int i = 0; i < 65536; ++i)
        manyKeys += "k" + std::to_string(i) + " = 1\n";
    // A refusal drops only the entry concerned: after the overlong value b still loads, and of the
    // three entries with points out of range only c remains. The oversized text is a single
    // comment, so its 0 keys prove little and the refusal message is the real check.
    const Case cases[] = {
        {"a value of 64 KB", "a = " + std::string(65536, 'v') + "\nb = 1\n", 2, nullptr},
        {"a value one byte longer", "a = " + std::string(65537, 'v') + "\nb = 1\n", 1,
         "line 1: a key or value longer than 65536 bytes"},
        {"65,536 keys", manyKeys, 65536, nullptr},
        {"one key more", manyKeys + "last = 1\n", 65536, "more than 65536 keys"},
        {"a point at the edge", "frontEndEditor.position = 32768,-32768\n", 1, nullptr},
        {"a point past it", "frontEndEditor.position = 1e308,0\nb.size = 32769, 4\nc = 1\n", 1,
         "frontEndEditor.position lies outside any editor"},
        {"a text over 16 MB", std::string((16u << 20) + 1, '#'), 0, "larger than 16 MB"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PropertiesLoader loader;
        loader.load(c.text);
        EXPECT_EQ(loader.size(), c.keys);
        if (c.refusal == nullptr)
        {
            // The streamed message is evaluated only when the check fails, so front() is not
            // called on an empty list.
            EXPECT_TRUE(loader.refusals().empty()) << loader.refusals().front();
            continue;
        }
        // Must stop the test when nothing was refused, because the next line reads the first
        // refusal.
        ASSERT_FALSE(loader.refusals().empty());
        // Looks for the expected words anywhere in the first refusal, so the rest of the message
        // may change freely.
        EXPECT_NE(loader.refusals().front().find(c.refusal), std::string::npos) << loader.refusals().front();
    }
}
