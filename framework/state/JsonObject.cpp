/*
 * Keeps one JSON value, empty object at first, with loading and saving as text and typed access to
 * members by key. Getters look members up through findMember, which copes with a held value that
 * is no object; setters go through members, which makes it an object first. Parsing, loading and
 * saving report failure by returning false, with the reason passed to setLastJsonError.
 */
#include "framework/state/JsonObject.h"

#include "framework/state/JsonText.h"

#include <cmath>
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
} // namespace

JsonObject::JsonObject() : value(picojson::object_type, false) {}

JsonObject::~JsonObject() = default;

// Unlike loadFromFile, this does not check that the result is an object. Should the text yield an
// array, getters return their defaults and the first setter replaces the array with an object.
bool JsonObject::parse(const std::string& text)
{
    std::string error;
    setLastJsonError({});
    if (!parseJson(text, value, error))
    {
        setLastJsonError(std::move(error));
        return false;
    }
    return true;
}

bool JsonObject::loadFromFile(const std::string& path)
{
    File file(std::fopen(path.c_str(), "rb"));
    if (!file)
    {
        setLastJsonError("File not found");
        return false;
    }
    std::string text;
    char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file.get())) > 0)
        text.append(buffer, n);
    // fread returns 0 at the end of the file and on an error alike; without this test a partly
    // read file would go on to the parser.
    if (std::ferror(file.get()))
    {
        setLastJsonError("File cannot be read");
        return false;
    }
    setLastJsonError({});
    // Parsed aside and swapped in only once it proves to be an object, so a refused file cannot
    // disturb the held value.
    picojson::value loaded;
    std::string error;
    if (!parseJson(text, loaded, error))
    {
        setLastJsonError(std::move(error));
        return false;
    }
    if (!loaded.is<picojson::object>())
    {
        setLastJsonError("File is not a json object");
        return false;
    }
    value.swap(loaded);
    return true;
}

bool JsonObject::saveToFile(const std::string& path) const
{
    File file(std::fopen(path.c_str(), "wb"));
    if (!file)
    {
        setLastJsonError("File not found");
        return false;
    }
    const std::string text = toJsonText(value);
    const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    // release keeps FileCloser from closing the file a second time. fclose flushes buffered bytes
    // and may fail doing so, hence its result counts; it stands first so that a short write still
    // closes the file.
    if (std::fclose(file.release()) != 0 || !written)
    {
        setLastJsonError("File cannot be written");
        return false;
    }
    return true;
}

const picojson::value* JsonObject::findMember(const std::string& key) const
{
    if (!value.is<picojson::object>()) return nullptr;
    const auto& object = value.get<picojson::object>();
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &found->second;
}

// The returned reference points into the held value, so replacing that value invalidates it.
picojson::object& JsonObject::members()
{
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object_type, false);
    return value.get<picojson::object>();
}

int32_t JsonObject::getInt(const std::string& key, int32_t defaultValue) const
{
    const auto* member = findMember(key);
    if (member == nullptr) return defaultValue;
    // Tested before double because picojson's is<double> also accepts integers.
    if (member->is<int64_t>()) return static_cast<int32_t>(member->get<int64_t>());
    if (member->is<double>())
    {
        const double x = member->get<double>();
        // The cast drops the fraction, so the open bounds lie one beyond the int32_t range:
        // 2147483647.9 gives 2147483647, while 2147483648.0 gives the default.
        if (std::isfinite(x) && x > -2147483649.0 && x < 2147483648.0) return static_cast<int32_t>(x);
    }
    return defaultValue;
}

float JsonObject::getFloat(const std::string& key, float defaultValue) const
{
    const auto* member = findMember(key);
    double x = 0.0;
    if (member == nullptr || !readJsonNumber(*member, x)) return defaultValue;
    return static_cast<float>(x);
}

bool JsonObject::getBool(const std::string& key, bool defaultValue) const
{
    const auto* member = findMember(key);
    if (member == nullptr || !member->is<bool>()) return defaultValue;
    return member->get<bool>();
}

void JsonObject::setInt(const std::string& key, int32_t x)
{
    members()[key] = picojson::value(static_cast<int64_t>(x));
}

void JsonObject::setFloat(const std::string& key, float x)
{
    members()[key] = makeJsonFloat(x);
}

void JsonObject::setBool(const std::string& key, bool x)
{
    members()[key] = picojson::value(x);
}
} // namespace Vuvazi
