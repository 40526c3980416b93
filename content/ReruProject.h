#pragma once

#include "content/ProjectTempoSyncDivisionsManagers.h"
#include "framework/PicoEvents.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace picojson
{
class value;
}

namespace Vuvazi
{
class InternalPlugin;
class PluginDescription;
} // namespace Vuvazi

namespace Reru
{
class PluginEvents;
class ProjectHost;
class ReruExpansion;

/** Everything the engine loads besides the instrument: the content packages (main container
    first, then every expansion), the user's own content, the project settings of the plug-in
    description and the tempo-sync tables. Loaded on the message thread; the settings are
    written only while loading and read from any thread afterwards. */
class ReruProject : public picoevents::ScopedCallbacksHolder
{
public:
    /** host may be null: the project then has no description and loads nothing but packages. */
    explicit ReruProject(ProjectHost* host);
    /** A project without host or packages, described by description (which may be null and
        must outlive it), with its settings read from it: an engine without content. */
    ReruProject(PluginEvents* events, const Vuvazi::PluginDescription* description);
    ~ReruProject() override;

    ReruProject(const ReruProject&) = delete;
    ReruProject& operator=(const ReruProject&) = delete;

    /** What starts loading samples in the background, with the queue size a description names,
        when it asks for that ("loadSamplesInBackground"). The sampler's registration sets it;
        without it nothing starts. Process-wide. */
    using BackgroundSampleLoading = void (*)(std::size_t queueSize);
    static void setBackgroundSampleLoading(BackgroundSampleLoading start);

    /** Opens the main container at path, the user content, the expansions beside it and the
        settings. Failures show alerts; loading goes on with what loaded. */
    void loadProject(const std::string& path);

    const Vuvazi::PluginDescription* getPluginDescription() const;
    const Vuvazi::PluginDescription* getDescription() const { return getPluginDescription(); }
    /** The description's value for key; defaultValue without description. */
    int getDescriptionInt(const std::string& key, int defaultValue) const;
    bool getDescriptionBool(const std::string& key, bool defaultValue) const;
    ProjectHost* getHost() const { return host; }

    /** The engine plug-in's event hub, or null; the engine plug-in sets it. */
    PluginEvents* getEvents() const { return events; }
    void setEvents(PluginEvents* hub) { events = hub; }

    /** The content presets come from by default (the main container); null when none loaded. */
    ReruExpansion* getFirstContent() const;
    /** Drops every reference the host parameter definitions hold to a module that is leaving. */
    virtual void forgetModule(Vuvazi::InternalPlugin* module);
    /** The configuration's "updateServer", else the maker's download server. */
    std::string getUpdateServer() const;
    /** The member key of the description's "overrideSettings" object, or a null value. */
    const picojson::value& getOverrideSetting(const std::string& key) const;

    /** "HOME" gives the user content; otherwise the first package with that id, or null. */
    ReruExpansion* getExpansionById(const std::string& id) const;
    /** The first package with that id (no "HOME" rule), or null. */
    ReruExpansion* findExpansion(const std::string& id) const;
    /** Takes a "<ID>:" prefix off path and answers its package; the main container for a path
        without prefix or with an unknown id; null when nothing is loaded or path is empty. */
    ReruExpansion* resolveExpansion(std::string& path) const;
    /** As resolveExpansion without "HOME", and null for an unknown id. */
    ReruExpansion* resolveExpansionStrict(std::string& path) const;
    /** "" for the main container, else "<ID>:". */
    std::string getExpansionPrefix(const ReruExpansion* expansion) const;

    /** Rescans the user content's presets and fires contentChanged. */
    void reloadUserInstruments();
    void notifyContentChanged();

    const std::vector<std::unique_ptr<ReruExpansion>>& getExpansions() const { return expansions; }
    /** Whether a content container of the project is damaged (it gives only part of what it
        lists): a state read on it cannot be taken as applied whole. */
    bool hasDamagedContent() const;
    ReruExpansion* getUserContent() const { return userContent.get(); }
    const std::string& getUserContentFolder() const { return userContentFolder; }
    const std::string& getProjectPath() const { return projectPath; }
    ProjectTempoSyncDivisionsManagers& getTempoSyncDivisions() { return tempoSyncDivisions; }
    const ProjectTempoSyncDivisionsManagers& getTempoSyncDivisions() const { return tempoSyncDivisions; }

    /** Samples per control tick (at least 1). */
    std::int32_t getControlPeriod() const { return controlPeriod; }
    float getInverseControlPeriod() const { return inverseControlPeriod; }
    float getInstrumentOutputGain() const { return instrumentOutputGain; }
    float getPanCenterGainCompensation() const { return panCenterGainCompensation; }
    float getLinearPanCenterGainCompensation() const { return linearPanCenterGainCompensation; }
    std::int64_t getMaxPolyphony() const { return maxPolyphony; }
    std::int64_t getMaxLinuxPolyphony() const { return maxLinuxPolyphony; }
    std::int64_t getVoiceManagerPolyphonyScaling() const { return voiceManagerPolyphonyScaling; }
    bool getFlipTempoSyncTimes() const { return flipTempoSyncTimes; }
    bool getFlipTempoSyncDelays() const { return flipTempoSyncDelays; }
    bool getSavePresetsAsParameters() const { return savePresetsAsParameters; }
    bool getReloadInitialTemplateWhenReceivingPreset() const
    {
        return reloadInitialTemplateWhenReceivingPreset;
    }
    bool getIgnoreSampleLoadsWhenLoadingTemplatePreset() const
    {
        return ignoreSampleLoadsWhenLoadingTemplatePreset;
    }
    std::int64_t getSilentDelayMsAfterPresetChanges() const { return silentDelayMsAfterPresetChanges; }
    bool getLoadSamplesInBackground() const { return loadSamplesInBackground; }

    picoevents::Event<> contentChanged;

private:
    /** A package for path; with an expected id, one without file system or with another
        "vstid" is dropped (null). */
    ReruExpansion* addContentDescription(const std::string& path, const std::string& expectedId);
    bool openUserContent();
    void addExtraExpansionFolders(const std::string& vstid);
    void readProjectSettings();
    void readDescriptionSettings(const Vuvazi::PluginDescription& description);
    ReruExpansion* resolvePrefixed(std::string& path, bool allowHome, bool strict) const;

    std::string projectPath;
    ProjectHost* host;
    PluginEvents* events = nullptr;
    const Vuvazi::PluginDescription* ownDescription = nullptr;
    std::vector<std::unique_ptr<ReruExpansion>> expansions;
    std::unique_ptr<ReruExpansion> userContent;
    std::string userContentFolder;
    ProjectTempoSyncDivisionsManagers tempoSyncDivisions;

    std::int32_t controlPeriod = 128;
    float inverseControlPeriod = 1.0f / 128.0f;
    float instrumentOutputGain = 1.0f;
    float panCenterGainCompensation = 1.0f;
    float linearPanCenterGainCompensation = 1.0f;
    std::int64_t maxPolyphony = 64;
    std::int64_t maxLinuxPolyphony = 16;
    std::int64_t voiceManagerPolyphonyScaling = 4;
    bool flipTempoSyncTimes = false;
    bool flipTempoSyncDelays = false;
    bool savePresetsAsParameters = false;
    bool reloadInitialTemplateWhenReceivingPreset = false;
    bool ignoreSampleLoadsWhenLoadingTemplatePreset = false;
    std::int64_t silentDelayMsAfterPresetChanges = 0;
    bool loadSamplesInBackground = false;
};
} // namespace Reru
