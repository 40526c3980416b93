// plume-sanitize: address
#include "framework/state/Serializable.h"
#include "framework/state/JsonText.h"
#include "framework/state/ZlibStream.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace Vuvazi;

namespace
{
/** A state holder: its document is whatever was last read, and it counts the reads. */
class Document : public Serializable
{
public:
    // Starts as an empty object rather than null, so a test may call get<picojson::object>() on it
    // without parsing anything first.
    picojson::value state{picojson::object_type, false};
    int reads = 0;
    // Returned by maxInflatedStateSize(), so a test can lower the limit on one document, as the
    // refusal cases do with 1000 bytes.
    size_t inflateCap = ZlibStream::defaultMaxInflatedSize;
    std::string lastReported;

    void writeToJson(picojson::value& value) override { value = state; }
    bool readFromJson(picojson::value& value) override
    {
        ++reads;
        state = value;
        return true;
    }
    // Passes the error on to the base class first and then keeps the bare text, so a test can
    // compare it with the prefixed text from getLastJsonError().
    void reportParseError(const std::string& error) override
    {
        Serializable::reportParseError(error);
        lastReported = error;
    }

protected:
    size_t maxInflatedStateSize() const override { return inflateCap; }
};

Document makeDocument(const std::string& text)
{
    Document d;
    std::string error;
    // EXPECT and not ASSERT, because a failed ASSERT returns without a value and so can't be used
    // in a function that returns a Document.
    EXPECT_TRUE(parseJson(text, d.state, error)) << error;
    return d;
}

std::string readFile(const std::filesystem::path& path)
{
    // Binary mode keeps compressed bytes as they are; text mode may translate line endings on some
    // platforms.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
} // namespace

TEST(Serializable, WritesMembersInKeyOrder)
{
    Document d;
    auto& o = d.state.get<picojson::object>();
    o["b"] = picojson::value(int64_t(1));
    o["a"] = picojson::value(picojson::array());
    // The keys went in as b, a and come out as a, b, because a picojson object is a sorted map. An
    // empty array stays on one line, while object members get a line and a tab.
    EXPECT_EQ(d.getState(false), "{\n\t\"a\":[],\n\t\"b\":1\n}");
}

TEST(Serializable, CompressedStateStartsWithZlibHeaderAndRestores)
{
    Document source = makeDocument(R"({"name":"kit","gain":0.75,"notes":[36,38,42],"nested":{"on":true}})");
    const std::string packed = source.getState(true);
    ASSERT_GT(packed.size(), 2u);
    // 0x78 is the usual first byte of a zlib stream. It is also the letter x, which is why the
    // refusal cases below include a text starting with x.
    EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x78);

    Document target;
    ASSERT_TRUE(target.setState(packed));
    // Comparing the written texts compares the values, since key order and layout depend on the
    // content alone.
    EXPECT_EQ(target.getState(false), source.getState(false));
}

// The text is exactly as long as a zlib header, so the length can't decide the format. One read
// shows that it went through the JSON path to readFromJson().
TEST(Serializable, TwoByteTextIsJsonNotZlib)
{
    Document d;
    EXPECT_TRUE(d.setState("{}"));
    EXPECT_EQ(d.reads, 1);
}

TEST(Serializable, RefusedInputLeavesStateAndReportsWhy)
{
    // Half of this stream still holds the two header bytes, so the truncated case below fails
    // inside the data and not at format detection.
    std::string compressed;
    ASSERT_TRUE(ZlibStream::compress(R"({"a":1,"padding":"................................"})", compressed));
    std::string doubleCompressed;
    ASSERT_TRUE(ZlibStream::compress(compressed, doubleCompressed));
    // 6 + 5000 + 2 = 5008 bytes of text, well over the cap of 1000 set below, while the compressed
    // form is far smaller. The limit therefore has to act on the inflated size.
    const std::string bigText = "{\"x\":\"" + std::string(5000, 'y') + "\"}";
    std::string big;
    ASSERT_TRUE(ZlibStream::compress(bigText, big));

    struct Case
    {
        const char* name;
        std::string text;
        // A fragment expected within the reported error; null means that the message isn't
        // checked, as for empty input.
        const char* reason;
    };
    // The x case passes for zlib by its first byte and has to fail in the inflater. The integer
    // has 20 digits, while the largest signed 64-bit value, 9223372036854775807, has 19.
    const Case cases[] = {
        {"empty", "", nullptr},
        {"malformed JSON", "{\"a\":", "syntax error"},
        {"x but not zlib", "xyz is not a zlib stream", "not a valid zlib stream"},
        {"truncated zlib", compressed.substr(0, compressed.size() / 2), "truncated"},
        {"oversized inflate", big, "exceeds 1000 bytes"},
        {"zlib inside zlib", doubleCompressed, "inside a compressed state"},
        {"integer out of range", "{\"a\":99999999999999999999}", "out of 64-bit range"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Document d = makeDocument(R"({"keep":"me"})");
        d.inflateCap = 1000;
        const std::string before = d.getState(false);
        EXPECT_FALSE(d.setState(c.text));
        // Refusal has to come before readFromJson(), which would replace the state. With no reads
        // counted, the old document survives without any rollback.
        EXPECT_EQ(d.reads, 0);
        EXPECT_EQ(d.getState(false), before);
        if (c.reason != nullptr)
        {
            EXPECT_NE(d.lastReported.find(c.reason), std::string::npos) << d.lastReported;
            EXPECT_EQ(getLastJsonError(), "Serializable::jonParseError: " + d.lastReported);
        }
    }
}

TEST(Serializable, ReadsAWrittenExponentAsFloat)
{
    Document d;
    ASSERT_TRUE(d.setState(R"({"v":1e5})"));
    const auto& v = d.state.get<picojson::object>().at("v");
    // Asks about int64_t because picojson's is<double>() is true for integers as well. The check
    // comes before get<double>(), which turns a stored integer into a double in place.
    ASSERT_FALSE(v.is<int64_t>());
    EXPECT_EQ(v.get<double>(), 100000.0);
}

TEST(Serializable, HandlerSeesAndEditsTheParsedValue)
{
    Document d;
    // The handler has to run between parsing and readFromJson(): state is a copy of the value, so
    // a key added after that copy would not show up in it.
    ASSERT_TRUE(d.setStateWithErrorHandler(R"({"v":1})", [](picojson::value& v)
                                           { v.get<picojson::object>()["added"] = picojson::value(true); }));
    EXPECT_TRUE(d.state.get<picojson::object>().at("added").get<bool>());
}

TEST(Serializable, SavesAndLoadsFiles)
{
    TestSupport::TempFolder folder;
    // 3.0 and 3 are equal as numbers but differ in kind. The writer keeps the ".0", so reading the
    // file back gives a float for f and an integer for i.
    Document source = makeDocument(R"({"f":3.0,"i":3,"s":"a/b"})");
    const auto plain = folder.path() / "state.json";
    ASSERT_TRUE(source.saveToFile(plain.string(), false));
    EXPECT_EQ(readFile(plain), "{\n\t\"f\":3.0,\n\t\"i\":3,\n\t\"s\":\"a\\/b\"\n}");

    Document loaded;
    ASSERT_TRUE(loaded.loadFromFile(plain.string()));
    const auto& o = loaded.state.get<picojson::object>();
    EXPECT_FALSE(o.at("f").is<int64_t>());
    EXPECT_TRUE(o.at("i").is<int64_t>());
    EXPECT_EQ(o.at("s").get<std::string>(), "a/b");

    const auto packed = folder.path() / "state.bin";
    ASSERT_TRUE(source.saveToFile(packed.string(), true));
    EXPECT_EQ(static_cast<unsigned char>(readFile(packed)[0]), 0x78);
    Document fromPacked;
    EXPECT_FALSE(fromPacked.loadFromFile(packed.string())); // files are never inflated
    // The same bytes that loadFromFile() has just refused are accepted here, so a caller with a
    // compressed file has to read it and pass the content to setState().
    EXPECT_TRUE(fromPacked.setState(readFile(packed)));

    EXPECT_FALSE(loaded.loadFromFile((folder.path() / "missing.json").string()));
    // The parent folders don't exist, and saveToFile() reports failure instead of creating them.
    EXPECT_FALSE(source.saveToFile((folder.path() / "no" / "such" / "dir.json").string(), false));
}

TEST(Serializable, UpdatesStringsUnderListedKeysAtAnyDepth)
{
    picojson::value v;
    std::string error;
    ASSERT_TRUE(
        parseJson(R"({"uid":"a","list":[{"uid":"b","other":"x"},{"self":"c","uid":7}],"deep":{"self":"d"}})",
                  v, error));
    std::vector<std::string> seen;
    Serializable::updateValueForKeys(v, {"uid", "self"},
                                     [&](std::string& s)
                                     {
                                         // The callback gets a reference to the string inside the
                                         // tree, so appending to it edits the document itself.
                                         seen.push_back(s);
                                         s += "!";
                                     });
    // Members are visited in sorted key order, going down into nested values on the way: deep
    // gives d, list gives b and c, and the outer uid gives a last. The number under the second uid
    // in the list isn't a string and is passed over.
    EXPECT_EQ(seen, (std::vector<std::string>{"d", "b", "c", "a"}));
    EXPECT_EQ(toJsonText(v).find("\"x!\""), std::string::npos);
    EXPECT_NE(toJsonText(v).find("\"uid\":7"), std::string::npos);
}
