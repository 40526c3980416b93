#pragma once

#include <picojson.h>

#include <string>

namespace Vuvazi
{
class Configuration;
class GlobalEventsQueue;
class InternalPlugin;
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

    // The host parameters and the configuration store, as the instrument state reaches them.
    // The defaults answer as a plug-in without either.

    /** The engine configuration store, or null when the plug-in has none. */
    virtual Vuvazi::Configuration* getConfigurationStore() const { return nullptr; }
    /** The number of host parameters the project's definitions describe. */
    virtual int getNumHostParameters() const { return 0; }
    /** The plug-in's current value of a host parameter (0..1). */
    virtual float getHostParameter(int index) { return 0.0f; }
    /** Sets a host parameter as the host would, through the definitions onto the modules. */
    virtual void setHostParameter(int index, float value) {}
    /** The value a host parameter has by default, as its definition's first target gives it. */
    virtual float getHostParameterDefault(int index) { return 0.0f; }
    /** The definitions forget every module they cached: the modules are about to be rebuilt. */
    virtual void dropHostParameterTargets() {}
    /** The definitions find their modules again in the instrument's registry. */
    virtual void bindHostParameterTargets() {}
    /** The definitions drop the change notifications they have not delivered yet. */
    virtual void dropHostParameterNotifications() {}
    /** The definitions forget a module that is leaving the instrument, before it goes. */
    virtual void forgetHostParameterModule(const Vuvazi::InternalPlugin* module) {}
};
} // namespace Reru
