/*
 * Carries an object's state between its JSON tree and text or a file, with optional compression.
 * Writing collects the tree through writeToJson and hands it to toText; reading goes the other
 * way, through inflation where needed, parsing and an optional handler, and ends in readFromJson.
 * Parse and inflate errors are left in the thread's last JSON error.
 */
#include "framework/state/Serializable.h"

#include "framework/state/JsonText.h"
#include "framework/state/ZlibStream.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace Vuvazi
{
namespace
{
struct FileCloser
{
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool readWholeFile(const std::string& path, std::string& out)
{
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) return false;
    char buffer[65536];
    size_t n = 0;
    // fread returns 0 both at the end of the file and on an error; the ferror check afterwards
    // tells them apart.
    while ((n = std::fread(buffer, 1, sizeof(buffer), file.get())) > 0)
        out.append(buffer, n);
    return !std::ferror(file.get());
}

// Visits the whole tree and lets function edit matching strings in place. Only strings that are
// direct members under a listed key qualify; those inside an array have no key of their own and
// are passed over.
void walk(picojson::value& value, const std::vector<std::string>& keys,
          const std::function<void(std::string&)>& function)
{
    if (value.is<picojson::array>())
    {
        for (auto& element : value.get<picojson::array>())
            walk(element, keys, function);
    }
    else if (value.is<picojson::object>())
    {
        for (auto& [key, member] : value.get<picojson::object>())
        {
            if (member.is<std::string>() && std::find(keys.begin(), keys.end(), key) != keys.end())
                function(member.get<std::string>());
            walk(member, keys, function);
        }
    }
}
} // namespace

Serializable::~Serializable() = default;

bool Serializable::saveToFile(const std::string& path, bool compressed)
{
    std::string text;
    if (compressed)
        text = getState(true);
    else
    {
        picojson::value state(picojson::object_type, false);
        writeToJson(state);
        text = toJsonText(state);
    }
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    // Closing flushes buffered data, so its result counts towards success. release() keeps the
    // deleter from closing the file twice, and fclose stands first so that it runs even after a
    // short write.
    return std::fclose(file.release()) == 0 && written;
}

bool Serializable::loadFromFile(const std::string& path)
{
    std::string text;
    if (!readWholeFile(path, text)) return false;
    picojson::value value;
    std::string error;
    if (!parseJson(text, value, error))
    {
        setLastJsonError(error);
        return false;
    }
    return readFromJson(value);
}

std::string Serializable::getState(bool compressed)
{
    picojson::value state(picojson::object_type, false);
    writeToJson(state);
    return toText(state, compressed);
}

bool Serializable::setState(const std::string& text)
{
    return setStateWithErrorHandler(text, [](picojson::value&) {});
}

bool Serializable::setStateWithErrorHandler(const std::string& text, const ValueHandler& handler)
{
    // An empty text is refused without setting an error, so the last one stays as it was.
    if (text.empty()) return false;
    std::string inflated;
    // Points at whichever text is to be parsed, which saves copying an uncompressed state.
    // inflated is declared outside the block because the pointer may refer to it later.
    const std::string* json = &text;
    if (ZlibStream::looksCompressed(text))
    {
        std::string error;
        if (!ZlibStream::inflate(text, inflated, error, maxInflatedStateSize()))
        {
            reportParseError(error);
            return false;
        }
        // One level only: a compressed state inside a compressed state is no state we write.
        if (ZlibStream::looksCompressed(inflated))
        {
            reportParseError("zlib: compressed data inside a compressed state");
            return false;
        }
        json = &inflated;
    }
    picojson::value value;
    std::string error;
    if (!parseJson(*json, value, error))
    {
        reportParseError(error);
        return false;
    }
    // Runs between parsing and reading, so the handler can alter the tree before the object sees
    // it.
    if (handler) handler(value);
    return readFromJson(value);
}

void Serializable::reportParseError(const std::string& error)
{
    setLastJsonError("Serializable::jonParseError: " + error);
}

std::string Serializable::toText(const picojson::value& value, bool compressed)
{
    std::string text = toJsonText(value);
    if (compressed)
    {
        std::string packed;
        // If compression fails the plain text is returned instead, which setState reads just as
        // well because it looks at the data to decide whether to inflate.
        if (ZlibStream::compress(text, packed)) return packed;
    }
    return text;
}

void Serializable::updateValueForKeys(picojson::value& value, const std::vector<std::string>& keys,
                                      const std::function<void(std::string&)>& function)
{
    walk(value, keys, function);
}

size_t Serializable::maxInflatedStateSize() const
{
    return ZlibStream::defaultMaxInflatedSize;
}
} // namespace Vuvazi
