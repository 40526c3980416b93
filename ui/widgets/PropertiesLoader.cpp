/*
 * Turns property text into an ordered list of pairs with a hash index from key to list position. A
 * file is read whole and handed to load, which cuts it into lines, checks the limits, mends the
 * encoding, lets a subclass rewrite the value and stores the pair through set. Malformed lines and
 * mended bytes are noted in one list, breaches of the limits in another; neither throws. Loads add
 * up until clear is called.
 */
#include "ui/widgets/PropertiesLoader.h"

#include "ui/widgets/SkinValues.h"

#include <cctype>
#include <fstream>
#include <iterator>

namespace Vuvazi
{
// Finds the first bad byte without copying, then rebuilds the text from there. Clean text is left
// untouched and costs no allocation.
bool sanitiseUtf8(std::string& text)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    // Most skins are clean: copy only from the first bad byte on.
    auto sequenceLength = [&](std::size_t at) -> std::size_t
    {
        // The lead byte gives the length and the first bits of the code point, and later bytes add
        // six bits each. For E2 82 AC the value grows from 2 to 130 to 8364 (U+20AC), with length
        // 3. Zero means no valid sequence starts here.
        const unsigned char c = s[at];
        if (c < 0x80) return 1;
        std::size_t length = 0;
        char32_t cp = 0;
        if ((c >> 5) == 0x6)
        {
            length = 2;
            cp = c & 0x1F;
        }
        else if ((c >> 4) == 0xE)
        {
            length = 3;
            cp = c & 0x0F;
        }
        else if ((c >> 3) == 0x1E)
        {
            length = 4;
            cp = c & 0x07;
        }
        else
            return 0;
        // A sequence cut off by the end of the text is malformed; this check also keeps the loop
        // below inside the buffer.
        if (at + length > n) return 0;
        for (std::size_t k = 1; k < length; ++k)
        {
            if ((s[at + k] & 0xC0) != 0x80) return 0;
            cp = (cp << 6) | (s[at + k] & 0x3F);
        }
        // Indexed by length, the smallest code point that needs that many bytes. It rejects
        // overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes require. Surrogates
        // and values past U+10FFFF fail too.
        const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < minimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
        return length;
    };
    while (i < n)
    {
        const std::size_t length = sequenceLength(i);
        if (length == 0) break;
        i += length;
    }
    if (i == n) return false;
    std::string out(text.data(), i);
    while (i < n)
    {
        const std::size_t length = sequenceLength(i);
        if (length == 0)
        {
            // Only one byte is skipped, so scanning resumes right after it: E2 82 41 gives two
            // replacement characters and then keeps the 'A'.
            out += "\xEF\xBF\xBD";
            ++i;
        }
        else
        {
            out.append(text, i, length);
            i += length;
        }
    }
    text = std::move(out);
    return true;
}

namespace
{
bool looksNumeric(std::string_view text)
{
    text = SkinValues::trim(text);
    return !text.empty() && (std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '-' ||
                             text.front() == '+' || text.front() == '.');
}

/** Whether a position or size value is two numbers that make a point far outside any editor. */
bool isPointOutOfBounds(std::string_view key, std::string_view value)
{
    if (key.find(".position") == std::string_view::npos && key.find(".size") == std::string_view::npos)
        return false;
    const auto comma = value.find(',');
    if (comma == std::string_view::npos) return false;
    Platform::CPoint point;
    // A failed parse alone is not enough: "40000,10" fails on the coordinate limit and starts like
    // two numbers, so it is refused, while "left,top" is not number-like and is stored as plain
    // text.
    return !SkinValues::parsePoint(value, 1.0, point) && looksNumeric(value.substr(0, comma)) &&
           looksNumeric(value.substr(comma + 1));
}
} // namespace

void PropertiesLoader::refuse(std::string what)
{
    constexpr std::size_t listed = 8;
    ++refusedCount;
    // After eight messages one "and more" closes the list, so a file full of bad lines cannot grow
    // it past nine entries; refusedCount goes on counting.
    if (refused.size() < listed)
        refused.push_back(std::move(what));
    else if (refused.size() == listed)
        refused.push_back("and more");
}

void PropertiesLoader::load(std::string_view text)
{
    if (text.size() > maxFileSize)
    {
        refuse("the text is larger than " + std::to_string(maxFileSize >> 20) +
               " MB; nothing of it was read");
        return;
    }
    // A byte order mark would otherwise become part of the first key.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::size_t lineNumber = 0;
    while (!text.empty())
    {
        const std::size_t end = text.find_first_of("\r\n");
        std::string_view line = text.substr(0, end);
        if (end == std::string_view::npos)
            text = {};
        else
        {
            // "\r\n" is one line end.
            const std::size_t skip =
                text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1;
            text.remove_prefix(end + skip);
        }
        // Counted before blank lines and comments are skipped, so reported numbers match the lines
        // of the text.
        ++lineNumber;
        line = SkinValues::trim(line);
        if (line.empty() || line.front() == '#' || line.front() == '!') continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
        {
            issues.push_back("line " + std::to_string(lineNumber) + ": no '='");
            continue;
        }
        const std::string_view keyText = SkinValues::trim(line.substr(0, equals));
        const std::string_view valueText = SkinValues::trim(line.substr(equals + 1));
        if (keyText.empty())
        {
            issues.push_back("line " + std::to_string(lineNumber) + ": no key");
            continue;
        }
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        if (keyText.size() > maxValueLength || valueText.size() > maxValueLength)
        {
            refuse(where + "a key or value longer than " + std::to_string(maxValueLength) + " bytes");
            continue;
        }
        // A full list still takes new values for keys it holds; the first new key ends the load.
        // Keys from earlier loads count towards the limit.
        if (list.size() >= maxKeys && index.find(keyText) == index.end())
        {
            refuse(where + "more than " + std::to_string(maxKeys) + " keys; the rest was not read");
            return;
        }
        if (isPointOutOfBounds(keyText, valueText))
        {
            refuse(where + std::string(keyText) + " lies outside any editor (at most " +
                   std::to_string(static_cast<int>(SkinValues::largestCoordinate)) + " points each way)");
            continue;
        }
        std::string key(keyText);
        std::string value(valueText);
        // Two separate statements, because joining the calls with || would leave the value
        // unmended whenever the key needed mending.
        const bool mendedKey = sanitiseUtf8(key);
        const bool mendedValue = sanitiseUtf8(value);
        if (mendedKey || mendedValue)
            issues.push_back("line " + std::to_string(lineNumber) + ": bytes that are not UTF-8");
        // Runs after the length and point checks, so a value rewritten here is stored without
        // passing them again.
        propertyRead(key, value);
        set(key, value);
    }
}

bool PropertiesLoader::loadFile(const std::string& path)
{
    // Binary mode keeps the length found by seeking equal to the number of bytes read below.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    if (length < 0 || static_cast<std::uint64_t>(length) > maxFileSize) return false;
    in.seekg(0, std::ios::beg);
    std::string text(static_cast<std::size_t>(length), '\0');
    // An empty file skips the read and still counts as loaded.
    if (length > 0 && !in.read(text.data(), length)) return false;
    load(text);
    return true;
}

// The pointer refers into the list: storing a new key may move the entries and clear destroys
// them, so it should not be kept across either.
const std::string* PropertiesLoader::find(std::string_view key) const
{
    const auto it = index.find(key);
    return it == index.end() ? nullptr : &list[it->second].second;
}

void PropertiesLoader::set(const std::string& key, const std::string& value)
{
    // The position is taken before the pair is appended, so it is the slot the new pair will get.
    // Entries are not removed singly, which keeps stored positions right.
    const auto [it, added] = index.try_emplace(key, list.size());
    if (added)
        list.emplace_back(key, value);
    else
        list[it->second].second = value;
}

void PropertiesLoader::clear()
{
    list.clear();
    index.clear();
    issues.clear();
    refused.clear();
    refusedCount = 0;
}
} // namespace Vuvazi
