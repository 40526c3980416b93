#pragma once

#include "engine/modules/ReruUtility.h"
#include "engine/modules/ReruVoice.h"
#include "framework/threads/PostedCall.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Reru
{
class FileSystem;

/** "lppres": its parameter "Preset" chooses one of the panel presets of a target module, and each
    change loads that preset into the target (on the message thread, or at once while the
    instrument reads a state). The target is named by uid in the saved state ("targetPlugin"),
    bound after a state read and followed through renames and deletion. */
class ReruPanelPresetControl : public ReruUtility
{
public:
    static constexpr std::int32_t numParameters = 4;
    static constexpr std::int32_t presetParameter = 3;

    class Voice : public ReruPlugin::ReruVoice
    {
    public:
        explicit Voice(Vuvazi::InternalSynth* synth) : ReruVoice(synth) {}
        std::int32_t getNumChannels() override { return 0; }
        bool render(float**, float**, std::int32_t, std::int32_t) override { return true; }
    };

    ReruPanelPresetControl(ReruInstrument* owner, const std::string& uid);
    ~ReruPanelPresetControl() override;

    void start() override;
    void stop() override;
    std::int32_t getNumParameters() override { return numParameters; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    /** A change of "Preset" with a bound target loads a preset, then the value is stored. Any thread;
        from the audio thread only the newest value is queued, without allocating. */
    void setParameter(std::int32_t index, float value) override;
    /** The module's state plus "targetPlugin" while a target is bound. */
    void writeState(picojson::value& state) override;
    /** Takes "targetPlugin" (another JSON type counts as absent) and unbinds, then the module's
        state: restoring "Preset" loads nothing. */
    bool readState(picojson::value& state) override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    const ReruPluginInfo& getPluginInfo() override;
    /** In the second pass, binds the module of the saved uid (or forgets a uid no module has). */
    void refreshParameterCache(bool keepBypass) override;

    /** Binds the module (its panel presets become the list), or unbinds with null. Message thread. */
    void bindTarget(ReruPlugin* module, const std::string& uid);
    /** Loads the preset the value names into the target; nothing without one. Message thread. */
    void applyPreset(float value);
    std::int32_t getNumPresets() const { return static_cast<std::int32_t>(presetNames.size()); }
    /** The name of the preset the value selects; empty without presets. */
    std::string presetNameFor(float value) const;
    void onPluginUidChanged(const std::string& oldUid, const std::string& newUid);
    void onPluginDeleted(const std::string& uid);

    ReruPlugin* getTarget() const { return target.load(); }
    const std::string& getTargetUid() const { return targetUid; }
    const std::vector<std::string>& getPresetNames() const { return presetNames; }
    /** Preset loads that could not be queued for the message thread. */
    std::uint64_t getDroppedLoadCount() const { return droppedLoads.load(std::memory_order_relaxed); }

private:
    /** A second start must not answer every event twice. */
    bool hubEventsConnected = false;
    FileSystem* mainFileSystem() const;

    std::string targetUid;
    std::atomic<ReruPlugin*> target{nullptr};
    std::vector<std::string> presetNames;
    /** The newest "Preset" value waiting for the message thread. */
    std::atomic<float> queuedValue{0.0f};
    std::atomic<std::uint64_t> droppedLoads{0};
    Vuvazi::PostedCall::Owner postedLoad;
};
} // namespace Reru
