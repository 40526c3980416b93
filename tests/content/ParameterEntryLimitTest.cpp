// The cut of a parameter list past the engine's limit, before anything parses it: the entries
// past the limit go, every other member stays, and a text of another shape comes back as it is.
#include "content/ParameterEntryLimit.h"

#include "framework/state/JsonText.h"

#include <gtest/gtest.h>

#include <picojson.h>

#include <string>

namespace
{
/** count entries {"id":"p<i>", ...} joined by sep; each holds a string with the characters a
    scan must step over inside strings. */
std::string entries(std::size_t count, const std::string& sep = ",")
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += (i == 0 ? "" : sep) + R"({"id":"p)" + std::to_string(i) +
                R"(","n":"a [b], {c} \"d\"","m":[1,{"t":"x"}]})";
    return text;
}

/** The ids of the entry array of a parsed text (the root, or its "p"); empty when none. */
std::vector<std::string> idsOf(const std::string& text)
{
    picojson::value root;
    std::string error;
    if (!Vuvazi::parseJson(text, root, error)) return {};
    const picojson::value& list = root.is<picojson::object>() ? root.get("p") : root;
    std::vector<std::string> ids;
    if (!list.is<picojson::array>()) return ids;
    for (const auto& entry : list.get<picojson::array>())
        ids.push_back(entry.get("id").to_str());
    return ids;
}

TEST(ParameterEntryLimit, EntriesPastTheLimitAreLeftOutAndCounted)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::size_t limit;
        std::size_t defined;
        std::size_t kept;
    };
    const Case cases[] = {
        {"an array under the limit", "[" + entries(3) + "]", 5, 3, 3},
        {"an array at the limit", "[" + entries(5) + "]", 5, 5, 5},
        {"an array past the limit", "[" + entries(9) + "]", 5, 9, 5},
        {"spaced out", " [\n " + entries(9, " ,\n\t ") + " \n] ", 5, 9, 5},
        {"a limit of none", "[" + entries(4) + "]", 0, 4, 0},
        {"an empty array", "[ ]", 5, 0, 0},
        {"the object form", R"({"pg":["a","b"],"p":[)" + entries(9) + R"(],"pr":[{"s":"p1"}]})", 5, 9, 5},
        {"4097 entries for 4096", "[" + entries(4097) + "]", 4096, 4097, 4096},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::size_t defined = 1234;
        const std::string kept = Reru::limitParameterEntries(c.text, c.limit, defined);
        EXPECT_EQ(defined, c.defined);
        const auto ids = idsOf(kept);
        ASSERT_EQ(ids.size(), c.kept) << kept.substr(0, 200);
        for (std::size_t i = 0; i < ids.size(); ++i)
            EXPECT_EQ(ids[i], "p" + std::to_string(i));
        // Nothing is cut from a list within the limit.
        if (c.defined <= c.limit) EXPECT_EQ(kept, c.text);
    }

    // The members around the array stay as they were.
    std::size_t defined = 0;
    const std::string kept = Reru::limitParameterEntries(
        R"({"pg":["a","b"],"p":[)" + entries(9) + R"(],"pr":[{"s":"p1"}]})", 5, defined);
    picojson::value root;
    std::string error;
    ASSERT_TRUE(Vuvazi::parseJson(kept, root, error)) << error;
    EXPECT_EQ(root.get("pg").serialize(), R"(["a","b"])");
    EXPECT_EQ(root.get("pr").serialize(), R"([{"s":"p1"}])");
}

TEST(ParameterEntryLimit, ATextOfAnotherShapeComesBackAsItIs)
{
    const std::string texts[] = {
        "",
        "not JSON",
        R"({"pg":[]})",
        R"({"p":"a list it is not"})",
        "[" + entries(9),                      // never closed
        "[" + entries(9) + ",]",               // a comma before the end
        R"([{"id":"p0","n":"unterminated]}])", // a string that never ends
        "[" + entries(3) + "} ",               // closed by the wrong bracket
        R"({"p" [1,2,3]})",                    // no colon
    };
    for (const auto& text : texts)
    {
        SCOPED_TRACE(text.substr(0, 60));
        std::size_t defined = 1234;
        EXPECT_EQ(Reru::limitParameterEntries(text, 2, defined), text);
        EXPECT_EQ(defined, 0u);
    }
}
} // namespace
