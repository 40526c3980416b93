#pragma once

#include "engine/effects/HostedPluginInterface.h"
#include "engine/modules/ReruEffect.h"
#include "framework/midi/MidiEventsGenerator.h"
#include "framework/modules/IBlockSizeBuffers.h"

#include <picojson.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace Reru
{
/** An effect module around a hosted processor: its parameters follow the five effect parameters,
    the module's MIDI reaches it as events, its audio is processed in place (optionally mixed with
    the dry signal), and its description and chunk are kept in the module's state. A concrete
    subclass turns a saved description into a hosted object. */
class ReruVstToEffectWrapper : public ReruEffect
{
public:
    static constexpr std::uint32_t midiCapacity = 256;

    /** "dryWetMode": 0 the hosted output alone, 1 added to the dry signal by "Dry/Wet", any other
        value a crossfade from dry to hosted by "Dry/Wet". A nested settings object follows. */
    class EffectWrapperSettings : public ReruPlugin::Settings
    {
    public:
        void writeToJson(picojson::value& value) override;
        bool readFromJson(picojson::value& value) override;
        void resetToDefaults() override;

        std::atomic<std::int64_t> dryWetMode{0};
        ReruPlugin::Settings* nested = nullptr;
    };

    class Voice : public ReruPlugin::ReruVoice
    {
    public:
        using ReruVoice::ReruVoice;
        /** The hosted object's output channels (one or two), 2 without one. */
        std::int32_t getNumChannels() override;
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
        void setParameter(std::int32_t index, float value) override;
    };

    ReruVstToEffectWrapper(ReruInstrument* owner, const std::string& uid);
    ~ReruVstToEffectWrapper() override;

    /** Turns a saved description into a hosted object; null when it cannot. */
    virtual HostedPluginInterface* createWrappedPlugin(const picojson::value& description) = 0;

    std::int32_t getNumParameters() override;
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    void start() override;
    void stop() override;
    /** Queues the message for the hosted object's next block; dropped past 256 per block. */
    void processMidiMessage(const std::uint8_t* message) override;
    virtual void queueMidiMessage(const std::uint8_t* message);

    /** Replaces the hosted object (owned from now on), stopping and restarting a started module
        around the exchange; with copyParameters its values become parameters 5 and up. */
    void setHostedPlugin(HostedPluginInterface* plugin, bool copyParameters);
    /** Copies the hosted object's parameter values into parameters 5 and up. */
    void pullHostedParameters();
    /** Message thread. */
    HostedPluginInterface* getHostedPlugin() const { return hosted.load(); }
    std::uint64_t getDroppedMidiCount() const { return midiEvents.getDroppedCount(); }

    /** Adds "chunk" and, when it has one, "wrappedPlugin" (the hosted object's description). */
    void getProgramState(picojson::object& program, bool asState) override;
    bool setProgramState(picojson::value& program, bool asState) override;
    void writeRoutingState(picojson::object& state);
    /** A "wrappedPlugin" equal to the current object's description keeps the object; any other
        makes a new one (possibly none). Then "chunk" goes to the hosted object. */
    bool readRoutingState(const picojson::object& state);

    EffectWrapperSettings wrapperSettings;

private:
    friend class Voice;
    /** Holds the hosted object for one use on the audio thread: it is not deleted meanwhile. */
    struct HostedUse
    {
        explicit HostedUse(const ReruVstToEffectWrapper& wrapper) : users(wrapper.hostedUsers)
        {
            users.fetch_add(1);
            plugin = wrapper.hosted.load();
        }
        ~HostedUse() { users.fetch_sub(1); }
        HostedUse(const HostedUse&) = delete;
        HostedUse& operator=(const HostedUse&) = delete;

        std::atomic<std::int64_t>& users;
        HostedPluginInterface* plugin;
    };

    void exchangeHosted(HostedPluginInterface* plugin, bool copyParameters);

    Vuvazi::MidiEventsGenerator midiEvents{midiCapacity};
    std::atomic<HostedPluginInterface*> hosted{nullptr};
    mutable std::atomic<std::int64_t> hostedUsers{0};
    /** The hosted object's parameter count, kept so that the audio thread never asks it. */
    std::atomic<std::int32_t> hostedParameters{0};
    /** The hosted object's output in the mixing modes, sized at start. */
    Vuvazi::IBlockSizeBuffers scratch{2, 0};
};

/** Two JSON values of the same kind and value: arrays element by element, objects member by
    member; an integer never equals a real. */
bool jsonValuesEqual(const picojson::value& a, const picojson::value& b);
} // namespace Reru
