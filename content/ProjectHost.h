#pragma once

#include <picojson.h>

#include <string>

namespace Vuvazi
{
class GlobalEventsQueue;
class PluginDescription;
} // namespace Vuvazi

namespace Reru
{
class ReruExpansion;

/** What a project reaches of the engine plug-in that owns it: the plug-in's description, its
    configuration and resource folder, its message-thread queue, the module-type registry's panel
    versions and the two hub requests content packages make. */
class ProjectHost
{
public:
    virtual ~ProjectHost() = default;

    /** The plug-in's description, or null when there is no engine plug-in. */
    virtual const Vuvazi::PluginDescription* getPluginDescription() const = 0;
    /** The operating-system path of name in the plug-in's resource folder. */
    virtual std::string getResourcePath(const std::string& name) const = 0;
    /** The configuration's text for key; false when there is no configuration or no such key. */
    virtual bool getConfigurationText(const std::string& key, std::string& text) const = 0;
    /** The queue that carries events to the message thread; null fires them at once. */
    virtual Vuvazi::GlobalEventsQueue* getGlobalEventsQueue() const = 0;
    /** Whether every key names a registered module type whose panel version is at least the
        given integer. */
    virtual bool checkPanelVersions(const picojson::object& versions) const = 0;
    /** Asks the engine to load a preset of a content package (the hub's load-preset event). */
    virtual void requestPresetLoad(ReruExpansion* expansion, const std::string& presetPath) = 0;
    /** Asks the engine to run a script text (the hub's evaluate event). */
    virtual void requestScriptEvaluation(std::string& text) = 0;
};
} // namespace Reru
