#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Vuvazi
{
/** Reads ".properties" text: UTF-8 lines "key = value", split at the first '=' and trimmed; a line
    whose first character is '#' or '!' is a comment; a key read again takes the later value and
    keeps its first place. Bytes that are not UTF-8 become U+FFFD. */
class PropertiesLoader
{
public:
    using Entry = std::pair<std::string, std::string>;

    PropertiesLoader() = default;
    virtual ~PropertiesLoader() = default;
    PropertiesLoader(const PropertiesLoader&) = default;
    PropertiesLoader& operator=(const PropertiesLoader&) = default;

    /** Adds the keys of text after those already read. */
    void load(std::string_view text);
    /** Reads a whole file; false (and nothing read) when it cannot be read. */
    bool loadFile(const std::string& path);

    /** The keys and values in the order their keys first appeared. */
    const std::vector<Entry>& entries() const { return list; }
    std::size_t size() const { return list.size(); }
    /** The value of key, or none. */
    const std::string* find(std::string_view key) const;
    /** Sets key to value, at the end when the key is new. */
    void set(const std::string& key, const std::string& value);
    void clear();

    /** Lines that were skipped or mended, as "line N: what", for whoever wants to know. */
    const std::vector<std::string>& problems() const { return issues; }

    /** Files larger than this are not read. */
    static constexpr std::size_t maxFileSize = 16u * 1024u * 1024u;
    /** A longer value is not read: no colour, font, point or file name comes near it, and a
        huge one costs the text drawing its memory. */
    static constexpr std::size_t maxValueLength = 64u * 1024u;
    /** Keys past this many in one file are not read. */
    static constexpr std::size_t maxKeys = 65536;

    /** What was not read for the bounds above (a text too large, a value too long, keys past
        the count, a point far outside any editor), for a person: the first few and a count. */
    const std::vector<std::string>& refusals() const { return refused; }

protected:
    /** Each key and value as read, before it is stored; a loader may rewrite the value. */
    virtual void propertyRead(const std::string& key, std::string& value) {}

private:
    struct Hash
    {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    std::vector<Entry> list;
    std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index;
    std::vector<std::string> issues;
    std::vector<std::string> refused;
    std::size_t refusedCount = 0;

    void refuse(std::string what);
};

/** text with every byte that is not part of a well-formed UTF-8 sequence replaced by U+FFFD;
    answers whether anything was replaced. */
bool sanitiseUtf8(std::string& text);
} // namespace Vuvazi
