// plume-sanitize: address
#include "framework/state/JsonObject.h"
#include "framework/state/JsonText.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace Vuvazi;

namespace
{
// Binary mode keeps line ends untranslated, so the file holds exactly the given bytes. The stream
// is closed on return, which lets the caller load the file at once.
void writeFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}
} // namespace

TEST(JsonObject, TypedMembersWithDefaults)
{
    JsonObject o;
    EXPECT_EQ(o.getInt("missing", 7), 7);
    EXPECT_FLOAT_EQ(o.getFloat("missing", 0.5f), 0.5f);
    EXPECT_TRUE(o.getBool("missing", true));

    o.setInt("i", 42);
    o.setFloat("f", 0.25f);
    o.setBool("b", true);
    // picojson's constructor for a double throws on NaN and infinity, so the setter has to deal
    // with them itself.
    o.setFloat("nan", NAN); // no exception: written as 0.0
    EXPECT_EQ(o.getInt("i", 0), 42);
    EXPECT_FLOAT_EQ(o.getFloat("f", 0), 0.25f);
    EXPECT_TRUE(o.getBool("b", false));
    // Members come out in key order, not in the order they were set, because picojson::object is a
    // sorted map.
    EXPECT_EQ(toJsonText(o.getValue()), "{\n\t\"b\":true,\n\t\"f\":0.25,\n\t\"i\":42,\n\t\"nan\":0.0\n}");
    o.setInt("i", -1);
    EXPECT_EQ(o.getInt("i", 0), -1);
}

TEST(JsonObject, MembersOfAnotherKind)
{
    JsonObject o;
    ASSERT_TRUE(o.parse(R"({"big":8589934593,"f":2.75,"i":3,"s":"text","b":false})"));
    // 8589934593 is 2 * 4294967296 + 1, so the low 32 bits hold 1.
    EXPECT_EQ(o.getInt("big", 0), 1);          // truncated to 32 bits
    EXPECT_EQ(o.getInt("f", 0), 2);            // a float member reads truncated
    EXPECT_FLOAT_EQ(o.getFloat("i", 0), 3.0f); // an integer member reads widened
    // picojson's get<double>() turns an integer value into a double in place, even through a const
    // reference. A getter relying on it would make the next save write 3.0 instead of 3.
    EXPECT_TRUE(o.getValue().get<picojson::object>().at("i").is<int64_t>()); // and stays an integer
    EXPECT_EQ(o.getInt("s", 9), 9);
    EXPECT_FLOAT_EQ(o.getFloat("b", 0.5f), 0.5f);
    EXPECT_TRUE(o.getBool("i", true));
}

TEST(JsonObject, ParseErrorKeepsTheValue)
{
    JsonObject o;
    o.setInt("keep", 1);
    EXPECT_FALSE(o.parse("{\"a\":"));
    EXPECT_NE(getLastJsonError().find("syntax error"), std::string::npos);
    EXPECT_EQ(o.getInt("keep", 0), 1);
    EXPECT_TRUE(o.parse("[1,2]")); // parse takes any JSON
    // A successful parse clears the error left by the failed one.
    EXPECT_TRUE(getLastJsonError().empty());
    // The array replaced the whole value, so the earlier member is gone and the default comes
    // back.
    EXPECT_EQ(o.getInt("keep", 0), 0);
    o.setInt("again", 2); // setting a member makes it an object again
    EXPECT_EQ(o.getInt("again", 0), 2);
}

TEST(JsonObject, Files)
{
    TestSupport::TempFolder folder;
    struct Case
    {
        const char* name;
        const char* content; // null: no file
        bool loads;
        const char* error;
    };
    const Case cases[] = {
        {"object", R"({"scale":2.0,"skin":"dark"})", true, ""},
        {"array", "[1,2,3]", false, "File is not a json object"},
        {"missing", nullptr, false, "File not found"},
        {"malformed", "{\"scale\":", false, "syntax error at line 1 near: "},
        {"empty", "", false, "syntax error at line 1 near: "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto path = folder.path() / (std::string(c.name) + ".json");
        if (c.content != nullptr) writeFile(path, c.content);
        JsonObject o;
        o.setInt("before", 1);
        // Loading is stricter than parse: an array is valid JSON, yet it is refused as a file's
        // top level.
        EXPECT_EQ(o.loadFromFile(path.string()), c.loads);
        // rfind with position 0 can match at the start alone, so this compares a prefix and leaves
        // the quoted text after "near: " open.
        EXPECT_EQ(getLastJsonError().rfind(c.error, 0), 0u) << getLastJsonError();
        if (!c.loads)
        {
            // A failed load leaves the members as they were, whether the file is absent, malformed
            // or of the wrong kind.
            EXPECT_EQ(o.getInt("before", 0), 1);
        }
    }

    JsonObject o;
    o.setFloat("scale", 1.5f);
    const auto saved = folder.path() / "config.json";
    ASSERT_TRUE(o.saveToFile(saved.string()));
    JsonObject back;
    ASSERT_TRUE(back.loadFromFile(saved.string()));
    EXPECT_FLOAT_EQ(back.getFloat("scale", 0), 1.5f);
    // Saving does not create the missing parent folder, and it reports the same error as loading
    // an absent file.
    EXPECT_FALSE(o.saveToFile((folder.path() / "none" / "config.json").string()));
    EXPECT_EQ(getLastJsonError(), "File not found");
}
