#include "content/ParameterEntryLimit.h"

#include <optional>

namespace Reru
{
namespace
{
/** A forward scan over JSON text that knows strings and nesting, nothing more. */
class JsonScan
{
public:
    explicit JsonScan(std::string_view text) : text(text) {}

    std::size_t position() const { return at; }
    bool atEnd() const { return at >= text.size(); }
    char peek() const { return atEnd() ? '\0' : text[at]; }
    void skip() { ++at; }

    void skipBlanks()
    {
        while (!atEnd() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
    }

    /** The raw text of a string at the current position, without its quotes. */
    std::optional<std::string_view> string()
    {
        if (peek() != '"') return std::nullopt;
        const std::size_t start = ++at;
        while (!atEnd())
        {
            const char c = text[at++];
            if (c == '\\')
                ++at;
            else if (c == '"')
                return text.substr(start, at - 1 - start);
        }
        return std::nullopt;
    }

    /** Steps over one value of any kind; false when the text ends or nests wrongly first. */
    bool value()
    {
        skipBlanks();
        if (peek() == '"') return string().has_value();
        if (peek() != '{' && peek() != '[')
        {
            // A number, true, false or null: up to the next delimiter.
            const std::size_t start = at;
            while (!atEnd() && text[at] != ',' && text[at] != ']' && text[at] != '}' && text[at] != ' ' &&
                   text[at] != '\t' && text[at] != '\n' && text[at] != '\r')
                ++at;
            return at > start;
        }
        std::size_t depth = 0;
        while (!atEnd())
        {
            const char c = text[at];
            if (c == '"')
            {
                if (!string()) return false;
                continue;
            }
            ++at;
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                return true;
        }
        return false;
    }

private:
    std::string_view text;
    std::size_t at = 0;
};

/** Scans the array at the scan's position: counts its entries and notes where the entry past
    the limit begins (its comma) and where the array closes. */
bool scanEntries(JsonScan& scan, std::size_t limit, std::size_t& count, std::size_t& cut, std::size_t& close)
{
    if (scan.peek() != '[') return false;
    scan.skip();
    const std::size_t afterOpen = scan.position();
    count = 0;
    cut = std::string_view::npos;
    scan.skipBlanks();
    if (scan.peek() == ']')
    {
        close = scan.position();
        return true;
    }
    while (true)
    {
        // The entry past the limit starts at its comma, or right after the bracket.
        if (count == limit && cut == std::string_view::npos)
            cut = count == 0 ? afterOpen : scan.position() - 1;
        if (!scan.value()) return false;
        ++count;
        scan.skipBlanks();
        if (scan.peek() == ',')
        {
            scan.skip();
            continue;
        }
        if (scan.peek() != ']') return false;
        close = scan.position();
        return true;
    }
}

/** Finds the entry array: the root itself, or the root object's "p". */
bool findEntries(JsonScan& scan)
{
    scan.skipBlanks();
    if (scan.peek() == '[') return true;
    if (scan.peek() != '{') return false;
    scan.skip();
    while (true)
    {
        scan.skipBlanks();
        const auto key = scan.string();
        if (!key) return false;
        scan.skipBlanks();
        if (scan.peek() != ':') return false;
        scan.skip();
        scan.skipBlanks();
        if (*key == "p" && scan.peek() == '[') return true;
        if (!scan.value()) return false;
        scan.skipBlanks();
        if (scan.peek() != ',') return false;
        scan.skip();
    }
}
} // namespace

std::string limitParameterEntries(std::string_view text, std::size_t limit, std::size_t& defined)
{
    defined = 0;
    JsonScan scan(text);
    if (!findEntries(scan)) return std::string(text);
    std::size_t count = 0;
    std::size_t cut = std::string_view::npos;
    std::size_t close = 0;
    if (!scanEntries(scan, limit, count, cut, close)) return std::string(text);
    defined = count;
    if (cut == std::string_view::npos) return std::string(text);
    std::string kept;
    kept.reserve(cut + (text.size() - close));
    kept.append(text.substr(0, cut));
    kept.append(text.substr(close));
    return kept;
}
} // namespace Reru
