#pragma once

#include "engine/modules/NamedSignalRegistry.h"
#include "engine/modules/ReruEffect.h"

#include <picojson.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace Reru
{
class EffectsBus;

/** "Bus Send": adds the signal of its rack, scaled by a de-zipped "Amount", into the buffer of one
    effects bus, named by the bus's uid, and passes its input on unchanged. */
class BusSendEffect : public ReruEffect, public NamedSignalRegistry::Listener
{
public:
    static constexpr std::int32_t amountParameter = 5;

    /** "gainScale" (dB reached at "Amount" 1) and "dezipper" (ms; 0: none). */
    class BusSendSettings : public ReruPlugin::Settings
    {
    public:
        BusSendSettings() { resetToDefaults(); }
        void writeToJson(picojson::value& value) override;
        /** Defaults first, then each key present as a number; the maximum gain follows. */
        bool readFromJson(picojson::value& value) override;
        void resetToDefaults() override;

        std::atomic<float> gainScale{6.0f};
        std::atomic<float> maxGain{1.9952623f};
        std::atomic<float> dezipper{0.0f};
    };

    class Voice : public ReruPlugin::ReruVoice
    {
    public:
        using ReruVoice::ReruVoice;
        std::int32_t getNumChannels() override { return 2; }
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
        void setParameter(std::int32_t index, float value) override;
        void settingsChanged() override;
        void prepare() override;

        /** The send gain: "Amount" × the maximum gain, smoothed. */
        DryWetSmoother gain;

    private:
        float amountValue() const;
    };

    BusSendEffect(ReruInstrument* owner, const std::string& uid);
    ~BusSendEffect() override;

    const ReruPluginInfo& getPluginInfo() override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    std::int32_t getNumParameters() override { return numEffectParameters + 1; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    /** Every index, the base ones too, as a percentage. */
    std::string getParameterDisplay(std::int32_t index, float value) override;
    void start() override;
    void setParentInstrument(ReruInstrument* instrument) override;

    /** Connects to the bus (null: none); the uid follows. */
    void setTargetBus(EffectsBus* bus);
    EffectsBus* getTargetBus() const { return targetBus.load(); }
    const std::string& getTargetUid() const { return targetUid; }
    float getMaxGain() const { return sendSettings.maxGain.load(); }
    float getDezipperTime() const { return sendSettings.dezipper.load(); }

    /** Adds "bus": the target's uid (empty without one). */
    void getProgramState(picojson::object& program, bool asState) override;
    bool setProgramState(picojson::value& program, bool asState) override;
    void writeRoutingState(picojson::object& state) const;
    /** Connects to the bus that "busNumber" n (as "Bus<n + 1>") or else "bus" names, when such a
        bus is registered now; otherwise the send has no target. */
    bool readRoutingState(const picojson::object& state);

    void endpointLeaving(ReruPlugin* endpoint) override;

    BusSendSettings sendSettings;

private:
    friend class Voice;
    /** Holds the target for one render: the bus cannot go while a render adds into it. Inside a
        hold of the module's gate (an audio block) the hold stands for the count: publishTarget
        waits for both. */
    struct TargetUse
    {
        explicit TargetUse(const BusSendEffect& send)
            : users(send.targetUsers), counted(!send.useHeldByGate())
        {
            if (counted) users.fetch_add(1);
            bus = send.targetBus.load();
        }
        ~TargetUse()
        {
            if (counted) users.fetch_sub(1);
        }
        TargetUse(const TargetUse&) = delete;
        TargetUse& operator=(const TargetUse&) = delete;

        std::atomic<std::int64_t>& users;
        const bool counted;
        EffectsBus* bus;
    };

    /** Publishes the target; a bus let go of is no longer written once this returns (by a render
        counted, or inside another thread's hold of the gate). */
    void publishTarget(EffectsBus* bus);
    void joinRegistry(ModuleOwner* owner);
    void onModuleUidChanged(const std::string& oldUid, const std::string& newUid);
    void onModuleRemoved(const std::string& uid);

    std::atomic<EffectsBus*> targetBus{nullptr};
    mutable std::atomic<std::int64_t> targetUsers{0};
    std::string targetUid;
    NamedSignalRegistry* registry = nullptr;
};
} // namespace Reru
