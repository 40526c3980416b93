#pragma once

#include "engine/modules/ReruUtility.h"
#include "engine/modules/ReruVoice.h"
#include "framework/state/JsonObject.h"
#include "framework/threads/PostedCall.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Reru
{
class FileSystem;
class ReruModulator;

/** "@ModMatrixSlot": owns at most one modulation link and keeps it in line with its parameters.
    "Source" and "Target" choose a modulator output and a module parameter from the content's
    "modulationMatrixConfig.json"; parameters 5 to 11 are the link's properties. The link is made
    and removed through the hub's requests on the message thread. */
class ReruModulationMatrixSlot : public ReruUtility
{
public:
    static constexpr std::int32_t numParameters = 12;
    static constexpr std::int32_t sourceParameter = 3;
    static constexpr std::int32_t targetParameter = 4;
    static constexpr const char* configFileName = "modulationMatrixConfig.json";

    /** One choice of the configuration: a module uid and an output or parameter index. */
    struct Entry
    {
        std::string uid;
        std::int32_t index = 0;
    };

    class Voice : public ReruPlugin::ReruVoice
    {
    public:
        explicit Voice(Vuvazi::InternalSynth* synth) : ReruVoice(synth) {}
        std::int32_t getNumChannels() override { return 0; }
        bool render(float**, float**, std::int32_t, std::int32_t) override { return true; }
        /** A changed value reaches the slot; the values pushed as the voice starts do not. */
        void setParameter(std::int32_t index, float value) override;
        void markAllocated() override;

    private:
        bool starting = false;
    };

    ReruModulationMatrixSlot(ReruInstrument* owner, const std::string& uid);
    ~ReruModulationMatrixSlot() override;

    void start() override;
    void stop() override;
    std::int32_t getNumParameters() override { return numParameters; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    /** The module's state plus "linkNumber". */
    void writeState(picojson::value& state) override;
    /** Takes "linkNumber" (-1 without an integer one), then the module's state, reacting to none of
        the restored values. */
    bool readState(picojson::value& state) override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    const ReruPluginInfo& getPluginInfo() override;
    /** Binds the restored "Source" and "Target" without requesting anything. */
    void refreshParameterCache(bool keepBypass) override;

    /** A changed parameter: the choices update the link on the message thread (at once during a
        state read), the properties are written into the slot's link. Audio thread. */
    void handleParameterChange(std::int32_t index, float value);
    /** Makes the link match the current "Source" and "Target". Message thread or state read. */
    void updateLink();
    /** Keeps the link index valid while links of the source go. */
    void onModulationLinkRemoved(ReruModulator* modulator, std::size_t index);
    /** Unbinds the slot when its source or target module is being deleted. */
    void onModuleDeleted(const std::string& uid);

    /** The choice a normalised value selects among n entries. */
    static std::int32_t choiceOf(float value, std::size_t n);
    ReruModulator* findSource(std::int32_t choice, std::int32_t& output) const;
    ReruPlugin* findTarget(std::int32_t choice, std::int32_t& parameter) const;
    std::string getSourceDisplay(std::int32_t choice) const;
    std::string getTargetDisplay(std::int32_t choice) const;
    std::int32_t getNumSourceChoices() const { return static_cast<std::int32_t>(sources.size()) + 1; }
    std::int32_t getNumTargetChoices() const { return static_cast<std::int32_t>(targets.size()) + 1; }

    ReruModulator* getSource() const { return source.load(); }
    ReruPlugin* getTarget() const { return target.load(); }
    std::int32_t getSourceOutput() const { return sourceOutput.load(); }
    std::int32_t getTargetParameterIndex() const { return targetParameterIndex.load(); }
    std::int64_t getLinkIndex() const { return linkIndex.load(); }
    /** Link updates that could not be queued for the message thread. */
    std::uint64_t getDroppedUpdateCount() const { return droppedUpdates.load(std::memory_order_relaxed); }

    Vuvazi::JsonObject config;

private:
    void clearBinding();
    void storeBinding(ReruModulator* modulator, std::int32_t output, ReruPlugin* module,
                      std::int32_t parameter);
    void readConfig();

    std::vector<Entry> sources;
    std::vector<Entry> targets;
    // Written on the message thread while the instrument renders nothing; read by the audio thread.
    std::atomic<ReruModulator*> source{nullptr};
    std::atomic<std::int32_t> sourceOutput{0};
    std::atomic<ReruPlugin*> target{nullptr};
    std::atomic<std::int32_t> targetParameterIndex{0};
    std::atomic<std::int64_t> linkIndex{-1};
    std::atomic<bool> restoring{false};
    /** A second start must not answer every event twice. */
    bool hubEventsConnected = false;
    std::atomic<std::uint64_t> droppedUpdates{0};
    Vuvazi::PostedCall::Owner postedUpdate;
};
} // namespace Reru
