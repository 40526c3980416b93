#pragma once

#include <picojson.h>

#include <cstdint>
#include <string>

namespace Vuvazi
{
/** One JSON object with typed members and its own file load and save. Failures leave their
    reason in the calling thread's last JSON error (getLastJsonError). */
class JsonObject
{
public:
    JsonObject();
    virtual ~JsonObject();

    /** Replaces the held value with the parsed text; false (value kept) on a parse error. */
    bool parse(const std::string& text);
    /** Loads a file holding a JSON object; false (value kept) when missing, malformed or not an object. */
    bool loadFromFile(const std::string& path);
    /** Writes the held value in the engine's text layout. */
    bool saveToFile(const std::string& path) const;

    /** Member values, or the default when the member is missing or of another kind. */
    int32_t getInt(const std::string& key, int32_t defaultValue) const;
    float getFloat(const std::string& key, float defaultValue) const;
    bool getBool(const std::string& key, bool defaultValue) const;

    void setInt(const std::string& key, int32_t value);
    void setFloat(const std::string& key, float value);
    void setBool(const std::string& key, bool value);

    picojson::value& getValue() { return value; }
    const picojson::value& getValue() const { return value; }

protected:
    picojson::value value;

private:
    const picojson::value* findMember(const std::string& key) const;
    picojson::object& members();
};
} // namespace Vuvazi
