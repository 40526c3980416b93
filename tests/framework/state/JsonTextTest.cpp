// plume-sanitize: address thread
#include "framework/state/JsonText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using namespace Vuvazi;

namespace
{
// Uses EXPECT because the ASSERT macros need a function returning void. After a failed parse the
// caller gets a null value, since parseJson leaves v untouched, so a later typed access fails as
// well.
picojson::value parsed(const std::string& text)
{
    picojson::value v;
    std::string error;
    EXPECT_TRUE(parseJson(text, v, error)) << text << ": " << error;
    return v;
}

// The const key matches the element type of the map behind picojson::object, which lets the braced
// list go straight to its constructor.
picojson::value object(std::initializer_list<std::pair<const std::string, picojson::value>> members)
{
    return picojson::value(picojson::object(members));
}

picojson::value array(std::initializer_list<picojson::value> elements)
{
    return picojson::value(picojson::array(elements));
}

// The parameter type picks picojson's integer constructor. A plain int would be ambiguous between
// the bool, int64_t and double ones.
picojson::value integer(int64_t x)
{
    return picojson::value(x);
}
} // namespace

TEST(JsonText, WritesTheEngineLayout)
{
    struct Case
    {
        const char* name;
        picojson::value value;
        std::string text;
    };
    // Each object level adds one tab and puts its members on their own lines, while arrays stay on
    // one line and add no tab: the c member inside an array has two tabs, for its two enclosing
    // objects. Floats are rounded to eight decimals and lose trailing zeros but keep one digit
    // after the point, so 1e-9 gives 0.0 and 2.0 does not turn into an integer when read back.
    const std::vector<Case> cases = {
        {"nested object in array",
         object({{"a", integer(1)},
                 {"b", array({integer(1), integer(2), object({{"c", picojson::value(true)}})})}}),
         "{\n\t\"a\":1,\n\t\"b\":[1,2,{\n\t\t\"c\":true\n\t}]\n}"},
        {"empty object", object({}), "{\n\n}"},
        {"empty object as member", object({{"x", object({})}}), "{\n\t\"x\":{\n\n\t}\n}"},
        {"nested objects", object({{"o", object({{"p", object({{"q", picojson::value()}})}})}}),
         "{\n\t\"o\":{\n\t\t\"p\":{\n\t\t\t\"q\":null\n\t\t}\n\t}\n}"},
        {"keys in byte order",
         object({{"b", integer(2)}, {"B", integer(1)}, {"\xc3\xa9", integer(3)}, {"a", integer(0)}}),
         "{\n\t\"B\":1,\n\t\"a\":0,\n\t\"b\":2,\n\t\"\xc3\xa9\":3\n}"},
        {"array of arrays", array({array({}), array({picojson::value(false)}), picojson::value("s")}),
         "[[],[false],\"s\"]"},
        {"top-level object in array", array({object({{"k", integer(-5)}})}), "[{\n\t\"k\":-5\n}]"},
        {"float 2.0", makeJsonFloat(2.0), "2.0"},
        {"float 0.25", makeJsonFloat(0.25), "0.25"},
        {"eight decimals", makeJsonFloat(0.123456789), "0.12345679"},
        {"tiny float", makeJsonFloat(1e-9), "0.0"},
        {"negative float", makeJsonFloat(-1.5), "-1.5"},
        {"large float", makeJsonFloat(123456789.0), "123456789.0"},
        {"NaN", makeJsonFloat(std::nan("")), "0.0"},
        {"infinity", makeJsonFloat(std::numeric_limits<double>::infinity()), "0.0"},
        {"int64 extremes",
         array({integer(std::numeric_limits<int64_t>::max()), integer(std::numeric_limits<int64_t>::min())}),
         "[9223372036854775807,-9223372036854775808]"},
        {"escapes", picojson::value(std::string("q\" b\\ s/ \b\f\n\r\t \x01\x1f\x7f \xe2\x82\xac")),
         "\"q\\\" b\\\\ s\\/ \\b\\f\\n\\r\\t \\u0001\\u001f\\u007f \xe2\x82\xac\""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toJsonText(c.value), c.text);
        // Every written text reads back to the same document.
        EXPECT_EQ(toJsonText(parsed(c.text)), c.text);
    }
}

TEST(JsonText, KeepsIntegersAndFloatsApart)
{
    struct Case
    {
        const char* text;
        // The spelling decides, not the value: a point or an exponent makes a float, so 3 and 3.0
        // differ in kind.
        bool isInteger;
        // A double cannot hold 9223372036854775807 exactly. The expected value and the one read
        // both round to 9223372036854775808, so they still compare equal.
        double value;
    };
    const Case cases[] = {
        {"3", true, 3},
        {"3.0", false, 3},
        {"-0", true, 0},
        {"1e5", false, 100000}, // an exponent makes a floating-point number, not the integer 1
        {"2E-3", false, 0.002},
        {"1.5e+2", false, 150},
        {"-9223372036854775808", true, -9223372036854775808.0},
        {"9223372036854775807", true, 9223372036854775807.0},
        {"0.5", false, 0.5},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        const auto v = parsed(c.text);
        // Asks for int64_t because picojson's is<double>() is also true for integers and would not
        // tell the two kinds apart.
        ASSERT_EQ(v.is<int64_t>(), c.isInteger);
        double x = 0;
        ASSERT_TRUE(readJsonNumber(v, x));
        EXPECT_DOUBLE_EQ(x, c.value);
        // The kind has to survive a save: 1e5 is written as 100000.0, which reads back as a float.
        EXPECT_EQ(v.is<int64_t>(), parsed(toJsonText(v)).is<int64_t>());
    }
}

TEST(JsonText, ReadsEscapesAndUnicode)
{
    const auto v = parsed(R"(["a\u00e9\u20ac\ud83d\ude00", "\/\b\f\n\r\t\"\\", "raw é"])");
    const auto& a = v.get<picojson::array>();
    EXPECT_EQ(a[0].get<std::string>(), "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    EXPECT_EQ(a[1].get<std::string>(), "/\b\f\n\r\t\"\\");
    EXPECT_EQ(a[2].get<std::string>(), "raw \xc3\xa9");
}

TEST(JsonText, RefusesMalformedTextAndKeepsTheValue)
{
    // Besides broken structure, this lists surrogate halves without their partner, raw control
    // characters in strings, and numbers that neither int64_t nor double can hold. Integers out of
    // range are refused, not turned into floats.
    const char* cases[] = {
        "",
        "   ",
        "{",
        "{\"a\":1,}",
        "{\"a\" 1}",
        "{a:1}",
        "[1,2",
        "[1 2]",
        "\"unterminated",
        "\"bad \\q escape\"",
        "\"ctrl \x01 char\"",
        "\"\\ud800 lone\"",
        "\"\\udc00\"",
        "\"\\u12\"",
        "tru",
        "nul",
        "9223372036854775808", // out of the 64-bit integer range
        "-9223372036854775809",
        "1e999",
        "1e",
        "--1",
        "-",
        "{\"a\":[1,{\"b\":}]}",
    };
    for (const char* text : cases)
    {
        SCOPED_TRACE(text);
        // The 42 is a marker: a failed parse must leave the output as it was, even when the text
        // was partly read, as in the last case.
        picojson::value v(int64_t(42));
        std::string error;
        EXPECT_FALSE(parseJson(text, v, error));
        EXPECT_NE(error.find("syntax error at line"), std::string::npos) << error;
        ASSERT_TRUE(v.is<int64_t>());
        EXPECT_EQ(v.get<int64_t>(), 42);
    }
}

TEST(JsonText, AcceptsExactlyJsonsGrammarAroundOneValue)
{
    struct Case
    {
        std::string text;
        double value; // the number, or the first element of an array
    };
    const Case cases[] = {
        {"0", 0},      {"-0", 0},        {"-0.0", 0},    {"10", 10},
        {"-12", -12},  {"0.25", 0.25},   {"-0.5e1", -5}, {"1E2", 100},
        {"1e+2", 100}, {"25e-2", 0.25},  {"0e0", 0},     {" \t\r\n7 \t\r\n", 7},
        {"[3]\n", 3},  {"[ 4 , 5 ]", 4}, {"[-1,2]", -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        picojson::value v;
        std::string error;
        ASSERT_TRUE(parseJson(c.text, v, error)) << error;
        // Both branches name existing values, so the reference points into v and is good for as
        // long as v is unchanged.
        const picojson::value& number = v.is<picojson::array>() ? v.get<picojson::array>()[0] : v;
        double x = -1;
        ASSERT_TRUE(readJsonNumber(number, x));
        EXPECT_DOUBLE_EQ(x, c.value);
    }
    // Objects, literals and strings with white space after them.
    for (const char* text : {"{\"a\":1}\n", "true ", "null\r\n", "\"x\"\t", "{}  ", "[]\n\n"})
    {
        SCOPED_TRACE(text);
        // The helper reports a failure itself, so its result can be dropped.
        parsed(text);
    }
}

TEST(JsonText, RefusesTrailingTextAndNumbersOutsideTheGrammarSayingWhy)
{
    struct Case
    {
        // A std::string rather than a C string, because one case has a zero byte after {} that has
        // to count as trailing text instead of ending the input.
        std::string text;
        const char* reason;
    };
    // A malformed number is judged as a whole: 1.5.2 and 1-2 are bad numbers, not a good number
    // followed by text. In "1 2" the space ends a valid number, so the 2 is trailing text. The
    // same goes for nullx, where null is complete before the x.
    const Case cases[] = {
        {"+1", "bad number"},
        {"-01", "bad number"},
        {"01", "bad number"},
        {"00", "bad number"},
        {"2.", "bad number"},
        {"2.e3", "bad number"},
        {".2e-3", "bad number"},
        {".5", "bad number"},
        {"-.5", "bad number"},
        {"1e", "bad number"},
        {"1e+", "bad number"},
        {"1.5.2", "bad number"},
        {"1-2", "bad number"},
        {"[+1]", "bad number"},
        {"{\"a\":-01}", "bad number"},
        {"[1,2.]", "bad number"},
        {"{} x", "text after the value"},
        {"{}{}", "text after the value"},
        {"[1]]", "text after the value"},
        {"1 2", "text after the value"},
        {"true false", "text after the value"},
        {"\"a\"\"b\"", "text after the value"},
        {"{\"a\":1}\n// comment", "text after the value"},
        {std::string("{}\0", 3), "text after the value"},
        {"nullx", "text after the value"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        picojson::value v(int64_t(42));
        std::string error;
        EXPECT_FALSE(parseJson(c.text, v, error));
        EXPECT_EQ(error.rfind("syntax error at line ", 0), 0u) << error;
        EXPECT_NE(error.find(std::string("(") + c.reason + ")"), std::string::npos) << error;
        ASSERT_TRUE(v.is<int64_t>());
        EXPECT_EQ(v.get<int64_t>(), 42);
    }
}

TEST(JsonText, NamesTheLineOfAnError)
{
    picojson::value v;
    std::string error;
    ASSERT_FALSE(parseJson("{\n\"a\":1,\n\"b\":oops\n}", v, error));
    EXPECT_EQ(error.rfind("syntax error at line 3 near: oops", 0), 0u) << error;
}

TEST(JsonText, RefusesNestingBeyondTheLimitWithoutCrashing)
{
    // A parser that recursed once per bracket without a limit could exhaust the stack here, which
    // would end the whole test program instead of failing one test.
    std::string deep(100000, '[');
    picojson::value v;
    std::string error;
    EXPECT_FALSE(parseJson(deep, v, error));
    EXPECT_NE(error.find("nested too deeply"), std::string::npos);

    // The limit must leave room for 200 levels, so lowering it below that breaks this check.
    std::string fine = std::string(200, '[') + std::string(200, ']');
    EXPECT_TRUE(parseJson(fine, v, error)) << error;
}

TEST(JsonText, TwoThreadsWriteAndParseIndependently)
{
    // The indentation and the last error belong to each call and thread: concurrent saves give
    // the same text as a lone save, and one thread's error never shows in the other.
    picojson::value doc =
        object({{"a", object({{"b", object({{"c", array({integer(1), makeJsonFloat(0.5)})}})}})}});
    const std::string expected = toJsonText(doc);
    // Both threads use the same doc and expected by reference, so writing a document must not
    // modify it, not even by converting a number in place. The locals must outlive the threads,
    // which the joins below ensure.
    auto work = [&](bool withErrors, bool& ok)
    {
        ok = true;
        for (int i = 0; i < 2000; ++i)
        {
            if (toJsonText(doc) != expected) ok = false;
            picojson::value v;
            std::string error;
            if (withErrors)
            {
                setLastJsonError("mine");
                // parseJson reports through its error argument and leaves the thread's last error
                // alone, so "mine" must still be there after the failure.
                if (parseJson("{oops", v, error) || getLastJsonError() != "mine") ok = false;
            }
            else if (!parseJson(expected, v, error) || !getLastJsonError().empty())
                ok = false;
        }
    };
    bool ok1 = false;
    bool ok2 = false;
    // std::thread copies its arguments, so std::ref is needed for work to set these flags. Each
    // thread has its own flag, read after the joins, so no lock is needed.
    std::thread t1(work, true, std::ref(ok1));
    std::thread t2(work, false, std::ref(ok2));
    t1.join();
    t2.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
}

TEST(JsonText, AnErrorQuotesAFewHundredBytesOfAHugeLine)
{
    picojson::value v;
    std::string error;
    // Puts 60 MiB on a single line, so quoting the rest of the line would copy all of it into the
    // message.
    ASSERT_FALSE(parseJson("{\"a\": " + std::string(std::size_t(60) << 20, 'x') + "}", v, error));
    EXPECT_EQ(error.rfind("syntax error at line 1 near: xxx", 0), 0u) << error.substr(0, 100);
    EXPECT_LE(error.size(), 400u);
}

/** A number no engine value could hold is refused like a member of another kind, and noted. */
TEST(JsonText, NumbersBeyondAFloatAreRefusedAndNoted)
{
    std::string first;
    // Empties whatever notes earlier tests in the same process left, since the counts below start
    // from zero.
    takeOutOfRangeNotes(first);
    double out = 7.0;
    // The largest float is about 3.4e38. Both 1e308 and -1e39 are valid doubles beyond it, while
    // 3.0e38 and the largest int64_t, about 9.2e18, are within it.
    EXPECT_FALSE(readJsonNumber(picojson::value(1e308), out));
    EXPECT_FALSE(readJsonNumber(picojson::value(-1e39), out));
    EXPECT_EQ(out, 7.0);
    EXPECT_TRUE(readJsonNumber(picojson::value(3.0e38), out));
    EXPECT_TRUE(readJsonNumber(picojson::value(std::int64_t(9223372036854775807LL)), out));
    EXPECT_EQ(takeOutOfRangeNotes(first), 2u);
    // The refused values were bare, without a member name, so they are counted but leave no name
    // to report.
    EXPECT_TRUE(first.empty());
    noteOutOfRange("dbMax");
    noteOutOfRange("dbMin");
    EXPECT_EQ(takeOutOfRangeNotes(first), 2u);
    // Of several notes the first name is kept, and taking them resets the count.
    EXPECT_EQ(first, "dbMax");
    EXPECT_EQ(takeOutOfRangeNotes(first), 0u);
}

/** The settings writers' number: always finite, so a save never fails on it, and read back as
    what it held. */
TEST(JsonText, AFiniteFloatIsHeldToAFloatsRange)
{
    const double largest = double(std::numeric_limits<float>::max());
    struct Case
    {
        double in;
        double out;
    };
    // Infinity is held to the largest float here, unlike makeJsonFloat, whose infinity is written
    // as 0.0. NaN has no nearest float and becomes 0.0 in both.
    const Case cases[] = {
        {0.25, 0.25},
        {-96.0, -96.0},
        {largest, largest},
        {-largest, -largest},
        {1e39, largest},
        {-1e39, -largest},
        {std::numeric_limits<double>::infinity(), largest},
        {-std::numeric_limits<double>::infinity(), -largest},
        {std::numeric_limits<double>::quiet_NaN(), 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.in);
        const picojson::value v = makeFiniteJsonFloat(c.in);
        ASSERT_TRUE(v.is<double>());
        EXPECT_EQ(v.get<double>(), c.out);
        // Through the text and back, to the same float.
        const picojson::value back = parsed(toJsonText(v));
        ASSERT_TRUE(back.is<double>());
        // Compared after narrowing, because the text has to bring back the same float, not every
        // digit of a double.
        EXPECT_EQ(static_cast<float>(back.get<double>()), static_cast<float>(c.out));
    }
}

/** Stored settings are held at any depth; integers, texts and numbers in range are left alone,
    and each number held is noted under its member's name. */
TEST(JsonText, NumbersBeyondAFloatAreHeldInPlaceAndNoted)
{
    std::string first;
    takeOutOfRangeNotes(first);
    picojson::value settings =
        parsed("{\"dbMax\":0.0,\"dbMin\":-1e39,\"bands\":[1.5,2e300,{\"q\":1e39}],\"steps\":"
               "9223372036854775807,\"name\":\"1e39\"}");
    // The three are dbMin, the second element of bands and the q nested inside it. The name member
    // spells 1e39 too, but as a string it is not a number to hold.
    EXPECT_EQ(holdNumbersToFloatRange(settings), 3u);
    const double largest = double(std::numeric_limits<float>::max());
    const auto& object = settings.get<picojson::object>();
    EXPECT_EQ(object.at("dbMax").get<double>(), 0.0);
    EXPECT_EQ(object.at("dbMin").get<double>(), -largest);
    const auto& bands = object.at("bands").get<picojson::array>();
    EXPECT_EQ(bands[0].get<double>(), 1.5);
    EXPECT_EQ(bands[1].get<double>(), largest);
    EXPECT_EQ(bands[2].get<picojson::object>().at("q").get<double>(), largest);
    ASSERT_TRUE(object.at("steps").is<std::int64_t>());
    EXPECT_EQ(object.at("steps").get<std::int64_t>(), 9223372036854775807LL);
    EXPECT_EQ(object.at("name").get<std::string>(), "1e39");
    EXPECT_EQ(takeOutOfRangeNotes(first), 3u);
    // Members are visited in key order, so bands comes before dbMin although it stands later in
    // the text. An array element has no name of its own and is noted under its array's.
    EXPECT_EQ(first, "bands");
    // Held once, they hold nothing more to hold.
    EXPECT_EQ(holdNumbersToFloatRange(settings), 0u);
    EXPECT_EQ(takeOutOfRangeNotes(first), 0u);
}

TEST(JsonText, PartsLeftOutOfAStateAreNotedUntilTaken)
{
    std::string first;
    // The notes outlive a single test, so older ones are taken away before counting.
    takeUnappliedParts(first);
    noteUnappliedPart("Demo Kit.velmm");
    noteUnappliedPart("Other.velmm");
    EXPECT_EQ(takeUnappliedParts(first), 2u);
    EXPECT_EQ(first, "Demo Kit.velmm");
    EXPECT_EQ(takeUnappliedParts(first), 0u);
    // Taking with nothing noted also clears the string, which still held the name from the
    // previous call.
    EXPECT_TRUE(first.empty());
}
