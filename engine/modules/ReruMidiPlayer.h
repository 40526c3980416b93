#pragma once

#include "engine/modules/ReruPlugin.h"
#include "engine/modules/ReruVoice.h"
#include "framework/midi/MidiEventsScheduler.h"

namespace Reru
{
/** The base of MIDI player modules: modules without audio that see every MIDI event of their
    rack first, may consume it, and may schedule events of their own ahead within the block.
    They run with one permanent voice, which carries the player's behaviour. */
class ReruMidiPlayer : public ReruPlugin, public Vuvazi::MidiEventsScheduler
{
public:
    /** The voice base of MIDI players: it decides what becomes of each event. */
    class PlayerVoice : public ReruPlugin::ReruVoice
    {
    public:
        using ReruVoice::ReruVoice;
        std::int32_t getNumChannels() override { return 0; }
        bool render(float**, float**, std::int32_t, std::int32_t) override { return true; }
        /** True lets the event go on; false consumes it. */
        virtual bool handleMidiEvent(VstMidiEvent* event) { return true; }
    };

    static constexpr std::int32_t numParameters = 5;
    static constexpr std::uint32_t schedulerCapacity = 64;

    ReruMidiPlayer(ReruInstrument* owner, const std::string& uid);
    ~ReruMidiPlayer() override;

    std::int32_t getNumInputs() override { return 0; }
    std::int32_t getNumOutputs() override { return 0; }
    std::int32_t getNumParameters() override { return numParameters; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    /** A player has no audio: it leaves the buffers as they are. */
    void processReplacing(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override
    {
    }
    /** Switching the player back on drops the events it had scheduled before the bypass. */
    void bypassChanged() override;

    /** Hands the event to the running voice, under the manager's use count; true lets it go on to
        the next player and the instrument or layer, false consumes it. Without a running voice the
        event passes. */
    virtual bool handleMidiEvent(VstMidiEvent* event);

    Vuvazi::MidiEventsScheduler& getScheduler() { return *this; }
    /** Drops every scheduled event. */
    void clearScheduledEvents();
};
} // namespace Reru
