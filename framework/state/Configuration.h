#pragma once

#include "framework/Registry.h"
#include "framework/state/JsonObject.h"
#include "framework/state/Serializable.h"

#include <string>

namespace Vuvazi
{
/** The user settings of one "config.json": a JSON object kept in memory, written back when saved and
    when destroyed. Message thread only. */
class Configuration : public JsonObject, public Serializable
{
public:
    /** Loads the file (a missing or malformed file leaves the object empty) and enters itself in the
        registry unless the path is already there. */
    explicit Configuration(const std::string& path);
    ~Configuration() override;

    /** Writes the file; on failure tells the user and keeps the settings in memory. Going, a
        configuration writes itself only when its settings changed since they were read or
        written. */
    void save();

    /** A string member, or the default when it is missing or of another kind. */
    std::string getString(const std::string& key, const std::string& defaultValue) const;
    void setString(const std::string& key, const std::string& text);
    /** Whether the member is a string of exactly that text. */
    bool holdsString(const std::string& key, const std::string& text) const;

    const std::string& getPath() const { return path; }

    void writeToJson(picojson::value& out) override { out = value; }
    bool readFromJson(picojson::value& in) override;

private:
    std::string path;
    /** The settings as last read from the file or written to it. */
    std::string writtenText;
};

/** The process-wide registry of configurations, one per file path; it owns them. */
class ConfigurationRegistry : public Registry<Configuration*, std::string>
{
public:
    ConfigurationRegistry() = default;
    /** Deletes every configuration; each saves itself. */
    ~ConfigurationRegistry() override;

    /** The configuration of folder + "/config.json", created (with a "{}" file when none exists) on first
        use; null on failure. */
    static Configuration* getConfiguration(const std::string& folder);
};
} // namespace Vuvazi
