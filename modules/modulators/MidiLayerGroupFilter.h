#pragma once

#include "engine/modules/ReruMidiPlayer.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Reru
{
class MidiLayerGroupSource;

/** "@MidiLayerGroupFilter": lets a note-on through only while its group source publishes the
    filter value; every other message passes. Source and value come only from the saved state;
    the source is resolved after a state read and followed through renames and removals. */
class MidiLayerGroupFilter : public ReruMidiPlayer
{
public:
    static constexpr std::int32_t numParameters = 6;

    class Voice : public PlayerVoice
    {
    public:
        explicit Voice(Vuvazi::InternalSynth* synth) : PlayerVoice(synth) {}
        bool handleMidiEvent(VstMidiEvent* event) override;
    };

    MidiLayerGroupFilter(ReruInstrument* owner, const std::string& uid);

    void start() override;
    void stop() override;
    std::int32_t getNumParameters() override { return numParameters; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    /** The base's program, then "layerGroupSource" and "filterValue" while the source is resolved. */
    void getProgramState(picojson::object& program, bool asState) override;
    /** Takes the two texts (another JSON type counts as absent) and drops the resolved source. */
    bool setProgramState(picojson::value& program, bool asState) override;
    /** Hands the event to the running voice (every voice of the manager is this module's own);
        without one the event passes. */
    bool handleMidiEvent(VstMidiEvent* event) override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    const ReruPluginInfo& getPluginInfo() override;
    /** In the second pass, resolves the source uid among the instrument's modules. */
    void refreshParameterCache(bool keepBypass) override;

    /** The note-on test: true lets the message pass. */
    bool passes(const std::uint8_t* message) const;

    MidiLayerGroupSource* getSource() const { return source.load(std::memory_order_acquire); }

    std::string layerGroupSource;
    /** Read by the audio thread; written where the engine edits its racks. */
    std::atomic<MidiLayerGroupSource*> source{nullptr};
    std::string filterValue;

private:
    /** A second start must not answer every event twice. */
    bool hubEventsConnected = false;
};
} // namespace Reru
