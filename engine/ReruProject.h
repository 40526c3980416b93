#pragma once

#include <cstdint>
#include <string>

namespace Vuvazi
{
class InternalPlugin;
class PluginDescription;
} // namespace Vuvazi

namespace Reru
{
class PluginEvents;
class ReruExpansion;

/** What the engine core reads of the loaded project: its event hub, the plug-in description,
    its settings and its first content. The content layer grows it into the full project. */
class ReruProject
{
public:
    /** Settings with the values a project has when its content sets none. */
    struct Settings
    {
        std::int32_t controlPeriod = 128;
        std::int64_t maxPolyphony = 64;
        std::int64_t maxLinuxPolyphony = 16;
        std::int64_t voiceManagerPolyphonyScaling = 4;
    };

    /** The description may be null: every read then answers its default. */
    explicit ReruProject(PluginEvents* events, const Vuvazi::PluginDescription* description = nullptr);
    virtual ~ReruProject();

    ReruProject(const ReruProject&) = delete;
    ReruProject& operator=(const ReruProject&) = delete;

    PluginEvents* getEvents() const { return events; }
    const Vuvazi::PluginDescription* getDescription() const { return description; }

    int getDescriptionInt(const std::string& key, int defaultValue) const;
    bool getDescriptionBool(const std::string& key, bool defaultValue) const;

    /** Samples per control tick (at least 1). */
    std::int32_t getControlPeriod() const;
    float getInverseControlPeriod() const;

    /** The content presets come from by default; null when the project has none. */
    ReruExpansion* getFirstContent() const { return firstContent; }
    void setFirstContent(ReruExpansion* content) { firstContent = content; }

    /** Drops every reference the host parameter definitions hold to a module that is leaving. */
    virtual void forgetModule(Vuvazi::InternalPlugin* module) {}

    Settings settings;

private:
    PluginEvents* events;
    const Vuvazi::PluginDescription* description;
    ReruExpansion* firstContent = nullptr;
};
} // namespace Reru
