/*
 * Turns picojson trees into text in one fixed layout, parses text back into trees, and keeps
 * records for each thread of what went wrong while reading. Writing is a recursion in appendValue
 * that adds to a single output string; parsing is a recursive descent in Reader, whose cursor
 * stays near the fault so that the message can quote the text there. parseJson hands its error to
 * the caller and does not touch the thread's last error. Notes on out-of-range values and
 * unapplied parts pile up per thread until a take call returns and clears them, so noting and
 * taking must happen on the same thread.
 */
#include "framework/state/JsonText.h"

#include "platform/os/MessageBox.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace Vuvazi
{
namespace
{
// One string per thread, so a failed load on one thread does not overwrite the message another
// thread is about to read.
thread_local std::string lastJsonError;

// Escapes '/' as well, which JSON allows but does not require; readString turns it back into a
// plain '/'. Bytes from 0x80 up go out unchanged, so UTF-8 text stays as it is.
void appendString(std::string& out, const std::string& s)
{
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char c : s)
    {
        const auto byte = static_cast<unsigned char>(c);
        switch (c)
        {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (byte < 0x20 || byte == 0x7f)
            {
                const char escaped[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 15]};
                out.append(escaped, sizeof(escaped));
            }
            else
                out.push_back(c);
        }
    }
    out.push_back('"');
}

void appendFloat(std::string& out, double x)
{
    // Non-finite values have no JSON form; they are written like NaN so the text stays readable.
    if (!std::isfinite(x))
    {
        out += "0.0";
        return;
    }
    // The longest finite double in fixed form has a sign, 309 digits, the point and 8 decimals,
    // 319 characters in all, so to_chars cannot run out of room.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), x, std::chars_format::fixed, 8);
    char* end = result.ptr;
    // The 8 decimals guarantee a point, which stops the trimming before it can reach zeros of the
    // whole part: 100 becomes "100.00000000", then "100.", then "100.0". 0.5 ends as "0.5", and
    // 1e-9 rounds to "0.0".
    while (end > buffer && end[-1] == '0')
        --end;
    // The digit after the point keeps the text valid JSON and makes scanNumber see a
    // floating-point number again, not an integer.
    if (end > buffer && end[-1] == '.') *end++ = '0';
    out.append(buffer, end);
}

void appendInteger(std::string& out, int64_t x)
{
    // The longest 64-bit integer, the most negative one, takes 20 characters with its sign.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), x);
    out.append(buffer, result.ptr);
}

// The indentation is per call: two instances saving at once never share it.
void appendValue(std::string& out, const picojson::value& value, std::string& indent)
{
    // The order of the tests matters: picojson answers is<double>() with true for integers too, so
    // int64_t has to be asked first or 3 would be written as "3.0". The last branch takes whatever
    // is left to be an object.
    if (value.is<picojson::null>())
        out += "null";
    else if (value.is<bool>())
        out += value.get<bool>() ? "true" : "false";
    else if (value.is<int64_t>())
        appendInteger(out, value.get<int64_t>());
    else if (value.is<double>())
        appendFloat(out, value.get<double>());
    else if (value.is<std::string>())
        appendString(out, value.get<std::string>());
    else if (value.is<picojson::array>())
    {
        out.push_back('[');
        bool first = true;
        for (const auto& element : value.get<picojson::array>())
        {
            if (!first) out.push_back(',');
            first = false;
            appendValue(out, element, indent);
        }
        out.push_back(']');
    }
    else
    {
        const auto& members = value.get<picojson::object>();
        out += "{\n";
        // One tab per enclosing object; arrays add none, so an object inside an array is indented
        // by the objects around it only. The tab is popped before the closing brace, which
        // therefore lines up with the line that opened the object.
        indent.push_back('\t');
        bool first = true;
        for (const auto& [key, member] : members)
        {
            if (!first) out += ",\n";
            first = false;
            out += indent;
            appendString(out, key);
            out.push_back(':');
            appendValue(out, member, indent);
        }
        indent.pop_back();
        // Written for an empty object too, which comes out as a brace, an empty line and the
        // closing brace.
        out.push_back('\n');
        out += indent;
        out.push_back('}');
    }
}

// Recursive descent over a text it does not own: the characters must outlive the reader,
// describeError included. The cursor p stays between begin and end, and each dereference is
// preceded by a check against end, since the text need not end in a zero. A method that returns
// false leaves p where describeError should quote from.
class Reader
{
public:
    explicit Reader(std::string_view text)
        : p(text.data()), begin(text.data()), end(text.data() + text.size())
    {
    }

    /** One value, with nothing but white space around it. */
    bool read(picojson::value& out)
    {
        skipSpace();
        if (!readValue(out, 0)) return false;
        skipSpace();
        return p == end || fail("text after the value");
    }

    std::string describeError() const
    {
        int line = 1;
        // Lines are counted only when an error is described, so a successful parse pays nothing
        // for them.
        for (const char* q = begin; q < p; ++q)
            if (*q == '\n') ++line;
        std::string text = "syntax error at line " + std::to_string(line) + " near: ";
        // A quote of a few hundred bytes: a state may be one line of many megabytes.
        std::string quote;
        // Stops at the end of the line and leaves out control characters. The <= lets the quote
        // grow one byte past longestQuote, so a longer line reaches clipForMessage as too long and
        // not as an exact fit.
        for (const char* q = p; q < end && *q != '\n' && quote.size() <= Platform::longestQuote; ++q)
            if (static_cast<unsigned char>(*q) >= ' ') quote.push_back(*q);
        text += Platform::clipForMessage(quote, Platform::longestQuote);
        if (!reason.empty()) text += " (" + reason + ")";
        return text;
    }

private:
    static constexpr int maxDepth = 512;

    const char* p;
    const char* begin;
    const char* end;
    std::string reason;

    // Keeps the first reason given, and returns false so that callers can report and leave in one
    // statement.
    bool fail(const char* why)
    {
        if (reason.empty()) reason = why;
        return false;
    }

    void skipSpace()
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
    }

    bool expectWord(const char* word)
    {
        // p moves along with the word, so on a mismatch it rests on the first wrong character:
        // "nulx" is quoted from the "x".
        for (const char* w = word; *w != 0; ++w, ++p)
            if (p >= end || *p != *w) return fail("unknown literal");
        return true;
    }

    bool readValue(picojson::value& out, int depth)
    {
        // Reached for an empty text, and for a text that stops after '[', ',' or ':'.
        if (p >= end) return fail("unexpected end of text");
        switch (*p)
        {
        case 'n':
            if (!expectWord("null")) return false;
            out = picojson::value();
            return true;
        case 't':
            if (!expectWord("true")) return false;
            out = picojson::value(true);
            return true;
        case 'f':
            if (!expectWord("false")) return false;
            out = picojson::value(false);
            return true;
        case '"':
        {
            std::string s;
            if (!readString(s)) return false;
            out = picojson::value(std::move(s));
            return true;
        }
        case '[':
            return readArray(out, depth + 1);
        case '{':
            return readObject(out, depth + 1);
        default:
            // JSON numbers cannot start with '+' or '.'; they are sent to readNumber all the same,
            // where scanNumber refuses them, so that "+1" is reported as a bad number and not as
            // an unexpected character.
            if ((*p >= '0' && *p <= '9') || *p == '-' || *p == '+' || *p == '.') return readNumber(out);
            return fail("unexpected character");
        }
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    void skipDigits()
    {
        while (p < end && isDigit(*p))
            ++p;
    }

    /** JSON's number grammar exactly: an optional '-', 0 or a digit run without a leading zero,
        then an optional fraction and exponent, each with at least one digit. */
    bool scanNumber(bool& isFloat)
    {
        if (p < end && *p == '-') ++p;
        if (p >= end || !isDigit(*p)) return false;
        // A leading 0 stands alone: for "01" the cursor stops at the 1, and the check at the end
        // of the method refuses it.
        if (*p++ != '0') skipDigits();
        if (p < end && *p == '.')
        {
            isFloat = true;
            if (++p >= end || !isDigit(*p)) return false;
            skipDigits();
        }
        if (p < end && (*p == 'e' || *p == 'E'))
        {
            isFloat = true;
            if (++p < end && (*p == '+' || *p == '-')) ++p;
            if (p >= end || !isDigit(*p)) return false;
            skipDigits();
        }
        // "01", "1.2.3" or "1-2": the number runs on where the grammar ended it.
        return p >= end || !(isDigit(*p) || *p == '.' || *p == 'e' || *p == 'E' || *p == '+' || *p == '-');
    }

    bool readNumber(picojson::value& out)
    {
        // Remembered because scanNumber moves p; every failure puts it back so that the message
        // quotes the whole number and not its tail.
        const char* start = p;
        bool isFloat = false;
        if (!scanNumber(isFloat))
        {
            p = start;
            return fail("bad number");
        }
        if (isFloat)
        {
            double x = 0.0;
            // from_chars ignores the locale, so the point is the decimal separator on every
            // machine. It would also take words such as "inf", which scanNumber has already ruled
            // out. "1e999" fails here as out of range.
            const auto result = std::from_chars(start, p, x);
            if (result.ec != std::errc() || result.ptr != p)
            {
                p = start;
                return fail(result.ec == std::errc::result_out_of_range ? "number out of range"
                                                                        : "bad number");
            }
            out.set<double>(x);
            return true;
        }
        // Whole numbers are not widened to double when too large: 9223372036854775807 is accepted,
        // 9223372036854775808 is an error, and the same digits followed by ".0" are read as a
        // double.
        int64_t x = 0;
        const auto result = std::from_chars(start, p, x);
        if (result.ec != std::errc() || result.ptr != p)
        {
            p = start;
            return fail(result.ec == std::errc::result_out_of_range ? "integer out of 64-bit range"
                                                                    : "bad number");
        }
        out = picojson::value(x);
        return true;
    }

    // The first byte tells the length and each later byte carries six bits. For 0x20ac the third
    // branch gives 0xe0 | 2, 0x80 | 2 and 0x80 | 0x2c, the bytes e2 82 ac. Surrogates must be
    // combined or refused beforehand, as readString does.
    static void appendUtf8(std::string& s, uint32_t c)
    {
        if (c < 0x80)
            s.push_back(static_cast<char>(c));
        else if (c < 0x800)
        {
            s.push_back(static_cast<char>(0xc0 | (c >> 6)));
            s.push_back(static_cast<char>(0x80 | (c & 0x3f)));
        }
        else if (c < 0x10000)
        {
            s.push_back(static_cast<char>(0xe0 | (c >> 12)));
            s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
            s.push_back(static_cast<char>(0x80 | (c & 0x3f)));
        }
        else
        {
            s.push_back(static_cast<char>(0xf0 | (c >> 18)));
            s.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
            s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
            s.push_back(static_cast<char>(0x80 | (c & 0x3f)));
        }
    }

    bool readHex4(uint32_t& out)
    {
        // Compares the remaining length, so no pointer past the end of the text is formed.
        if (end - p < 4) return fail("truncated \\u escape");
        out = 0;
        for (int i = 0; i < 4; ++i, ++p)
        {
            const char c = *p;
            out <<= 4;
            if (c >= '0' && c <= '9')
                out |= static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                out |= static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                out |= static_cast<uint32_t>(c - 'A' + 10);
            else
                return fail("bad \\u escape");
        }
        return true;
    }

    bool readString(std::string& s)
    {
        ++p; // opening quote
        while (true)
        {
            const char* run = p;
            // Ordinary characters are skipped first and appended as one run. The cast matters
            // where char is signed: bytes of 0x80 and up would be negative there and be taken for
            // control characters.
            while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20)
                ++p;
            s.append(run, p);
            if (p >= end) return fail("unterminated string");
            const char c = *p;
            if (c == '"')
            {
                ++p;
                return true;
            }
            if (c != '\\') return fail("control character in string");
            if (++p >= end) return fail("unterminated string");
            switch (*p++)
            {
            case '"':
                s.push_back('"');
                break;
            case '\\':
                s.push_back('\\');
                break;
            case '/':
                s.push_back('/');
                break;
            case 'b':
                s.push_back('\b');
                break;
            case 'f':
                s.push_back('\f');
                break;
            case 'n':
                s.push_back('\n');
                break;
            case 'r':
                s.push_back('\r');
                break;
            case 't':
                s.push_back('\t');
                break;
            case 'u':
            {
                uint32_t code = 0;
                if (!readHex4(code)) return false;
                if (code >= 0xdc00 && code <= 0xdfff) return fail("lone low surrogate");
                if (code >= 0xd800 && code <= 0xdbff)
                {
                    uint32_t low = 0;
                    if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return fail("lone high surrogate");
                    p += 2;
                    if (!readHex4(low)) return false;
                    if (low < 0xdc00 || low > 0xdfff) return fail("bad surrogate pair");
                    code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
                }
                appendUtf8(s, code);
                break;
            }
            default:
                // The switch has already stepped past the character; going back makes the error
                // quote begin with it.
                --p;
                return fail("bad escape");
            }
        }
    }

    bool readArray(picojson::value& out, int depth)
    {
        // Limits the recursion and with it the stack a hostile or broken text can use. The
        // outermost container has depth 1, so 512 levels pass and the 513th is refused.
        if (depth > maxDepth) return fail("nested too deeply");
        ++p;
        picojson::value result(picojson::array_type, false);
        auto& elements = result.get<picojson::array>();
        skipSpace();
        if (p < end && *p == ']')
        {
            ++p;
            out.swap(result);
            return true;
        }
        while (true)
        {
            skipSpace();
            elements.emplace_back();
            // The element is filled in place. The reference stays valid during the recursion
            // because nested arrays grow their own vectors, not this one. After a comma a value is
            // required, so "[1,]" fails on the bracket.
            if (!readValue(elements.back(), depth)) return false;
            skipSpace();
            if (p >= end) return fail("unterminated array");
            if (*p == ',')
            {
                ++p;
                continue;
            }
            if (*p != ']') return fail("expected , or ]");
            ++p;
            // out receives the array only once it is complete; on a failure the partial result is
            // dropped with the local.
            out.swap(result);
            return true;
        }
    }

    bool readObject(picojson::value& out, int depth)
    {
        if (depth > maxDepth) return fail("nested too deeply");
        ++p;
        picojson::value result(picojson::object_type, false);
        auto& members = result.get<picojson::object>();
        skipSpace();
        if (p < end && *p == '}')
        {
            ++p;
            out.swap(result);
            return true;
        }
        while (true)
        {
            skipSpace();
            // Also what refuses a comma before the closing brace, because after a comma only
            // another key may follow.
            if (p >= end || *p != '"') return fail("expected a key");
            std::string key;
            if (!readString(key)) return false;
            skipSpace();
            if (p >= end || *p != ':') return fail("expected :");
            ++p;
            skipSpace();
            // Keys written by the engine arrive in order, so the hint makes insertion constant.
            auto at = members.lower_bound(key);
            // A repeated key finds its existing entry and the value is read over it, so the last
            // one wins: {"a":1,"a":2} gives 2.
            if (at == members.end() || at->first != key)
                at = members.emplace_hint(at, std::move(key), picojson::value());
            if (!readValue(at->second, depth)) return false;
            skipSpace();
            if (p >= end) return fail("unterminated object");
            if (*p == ',')
            {
                ++p;
                continue;
            }
            if (*p != '}') return fail("expected , or }");
            ++p;
            out.swap(result);
            return true;
        }
    }
};
} // namespace

void appendJsonText(std::string& out, const picojson::value& value)
{
    std::string indent;
    appendValue(out, value, indent);
}

std::string toJsonText(const picojson::value& value)
{
    std::string out;
    appendJsonText(out, value);
    return out;
}

bool parseJson(std::string_view text, picojson::value& out, std::string& error)
{
    Reader reader(text);
    // Parsed into a local and swapped in at the end, so a failure halfway leaves the caller's
    // value as it was.
    picojson::value result;
    if (!reader.read(result))
    {
        error = reader.describeError();
        return false;
    }
    out.swap(result);
    return true;
}

// The reference is to the calling thread's own string, so its contents change with that thread's
// next setLastJsonError; copy it to keep it.
const std::string& getLastJsonError()
{
    return lastJsonError;
}

void setLastJsonError(std::string text)
{
    lastJsonError = std::move(text);
}

namespace
{
// How often something was noted and the first name given. The count can be above zero while the
// name is empty, because notes may come without a name.
struct OutOfRangeNotes
{
    std::size_t count = 0;
    std::string firstMember;
};
thread_local OutOfRangeNotes outOfRangeNotes;
} // namespace

void noteOutOfRange(const char* member)
{
    ++outOfRangeNotes.count;
    // A note without a name still counts but does not take the place, so a later named one can
    // fill it.
    if (member != nullptr && outOfRangeNotes.firstMember.empty()) outOfRangeNotes.firstMember = member;
}

std::size_t takeOutOfRangeNotes(std::string& firstMember)
{
    firstMember = std::move(outOfRangeNotes.firstMember);
    const std::size_t count = outOfRangeNotes.count;
    outOfRangeNotes = {};
    return count;
}

namespace
{
// Kept apart from outOfRangeNotes, so taking one kind of note leaves the other in place.
thread_local OutOfRangeNotes unappliedParts;

constexpr double largestFloat = static_cast<double>(std::numeric_limits<float>::max());

/** x held to a float's range, NaN to 0; held tells whether it had to be. */
double heldToFloatRange(double x, bool& held)
{
    // Written as a negated <= because each comparison with NaN is false: NaN is held this way,
    // while a plain > would let it through.
    held = !(std::fabs(x) <= largestFloat);
    if (!held) return x;
    if (std::isnan(x)) return 0.0;
    return x > 0.0 ? largestFloat : -largestFloat;
}

// Walks the tree and passes down the nearest member name. For {"gain":[1e39,2.0]} the first
// element becomes the largest float, "gain" is noted and 1 is returned.
std::size_t holdNumbersIn(picojson::value& value, const char* member)
{
    // is<double>() is true for integers as well; the second test leaves them alone. Any 64-bit
    // integer lies within a float's range, and reading one with get<double>() would turn it into a
    // double.
    if (value.is<double>() && !value.is<int64_t>())
    {
        bool held = false;
        const double x = heldToFloatRange(value.get<double>(), held);
        if (!held) return 0;
        value.set<double>(x);
        noteOutOfRange(member);
        return 1;
    }
    std::size_t count = 0;
    if (value.is<picojson::array>())
        for (auto& element : value.get<picojson::array>())
            count += holdNumbersIn(element, member);
    else if (value.is<picojson::object>())
        for (auto& [key, element] : value.get<picojson::object>())
            count += holdNumbersIn(element, key.c_str());
    return count;
}
} // namespace

void noteUnappliedPart(const std::string& what)
{
    ++unappliedParts.count;
    if (unappliedParts.firstMember.empty()) unappliedParts.firstMember = what;
}

std::size_t takeUnappliedParts(std::string& first)
{
    first = std::move(unappliedParts.firstMember);
    const std::size_t count = unappliedParts.count;
    unappliedParts = {};
    return count;
}

picojson::value makeFiniteJsonFloat(double x)
{
    bool held = false;
    // held is not used further: a value corrected while writing leaves no note, unlike one
    // corrected by holdNumbersToFloatRange.
    const double finite = heldToFloatRange(x, held);
    picojson::value v;
    v.set<double>(finite);
    return v;
}

std::size_t holdNumbersToFloatRange(picojson::value& value)
{
    return holdNumbersIn(value, nullptr);
}

picojson::value makeJsonFloat(double x)
{
    picojson::value v;
    v.set<double>(x);
    return v;
}

bool readJsonNumber(const picojson::value& value, double& out)
{
    // Integers go first because picojson's get<double>() converts the stored integer in place,
    // even through a const reference. Beyond 2^53 the widening rounds: 9007199254740993 becomes
    // 9007199254740992.
    if (value.is<int64_t>())
    {
        out = static_cast<double>(value.get<int64_t>());
        return true;
    }
    if (value.is<double>())
    {
        const double number = value.get<double>();
        if (!std::isfinite(number) ||
            std::fabs(number) > static_cast<double>(std::numeric_limits<float>::max()))
        {
            // Noted without a name, since only the value is known here. A value of another kind is
            // refused below without a note, and out keeps its old content in both cases.
            noteOutOfRange(nullptr);
            return false;
        }
        out = number;
        return true;
    }
    return false;
}
} // namespace Vuvazi
