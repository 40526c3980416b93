#pragma once

#include "engine/modules/ReruMidiPlayer.h"
#include "modules/modulators/MidiLayerGroupSource.h"

#include <picojson.h>

#include <cstdint>

namespace Reru
{
/** "@MidiStringArticulation": chooses for every note-on the string of a fretted bass a hand would
    play it on (frets 0 to 23, nearest the previous fret, fret 12 after a pause) and publishes that
    string's name as the current layer group. A note-on no string reaches is consumed. */
class MidiStringArticulation : public ReruMidiPlayer, public MidiLayerGroupSource
{
public:
    static constexpr std::int32_t numParameters = 6;
    static constexpr std::int32_t highestFret = 23;
    static constexpr std::int32_t middleFret = 12;

    class MidiStringArticulationSettings : public ReruPlugin::Settings
    {
    public:
        MidiStringArticulationSettings() { resetToDefaults(); }

        void writeToJson(picojson::value& value) override;
        /** Defaults first, then each member present; a member of another JSON type counts as
            absent. */
        bool readFromJson(picojson::value& value) override;
        void resetToDefaults() override;

        /** The open-string notes, in string order; entries that are not integers reach no note. */
        picojson::array notes;
        /** The group name of each string; entries that are not strings count as missing. */
        picojson::array articulation;
        /** The pause, counted as resetMs times the sample rate frames. */
        std::int64_t resetMs = 750;
    };

    class Voice : public PlayerVoice
    {
    public:
        explicit Voice(Vuvazi::InternalSynth* synth) : PlayerVoice(synth) {}

        /** The pause counter: forgets the hand once more frames than the limit passed. */
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
        /** A note-on with a velocity restarts the pause and chooses its string. */
        bool handleMidiEvent(VstMidiEvent* event) override;
        /** Starting the voice forgets the hand. */
        void markAllocated() override;
        /** Makes room for the longest name, so that publishing one never allocates. */
        void settingsChanged() override;

        std::int64_t elapsed = 0;

    private:
        MidiStringArticulation& owner() const { return *static_cast<MidiStringArticulation*>(module); }
    };

    MidiStringArticulation(ReruInstrument* owner, const std::string& uid);
    ~MidiStringArticulation() override;

    void start() override;
    std::int32_t getNumParameters() override { return numParameters; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    /** Reads the program, then makes room for the longest name (see reserveGroup). */
    bool setProgramState(picojson::value& program, bool asState) override;
    /** Makes room in the group for the longest name, so that publishing one on the audio thread
        never allocates. Where the settings change, while nothing renders. */
    void reserveGroup();
    /** Renders the voice, which counts the pause. */
    void processReplacing(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
    /** Hands the event to the running voice (every voice of the manager is this module's own);
        without one the event passes. */
    bool handleMidiEvent(VstMidiEvent* event) override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    const ReruPluginInfo& getPluginInfo() override;

    /** Chooses the string of the note; true when one reaches it, and publishes its name. */
    bool chooseString(std::int64_t note);
    /** Forgets the hand: the next choice starts from the middle of the neck. */
    void forgetHand() { lastFret = lastString = -1; }
    /** Frames without a note-on after which the hand is forgotten, in 64 bits (saturated). */
    std::int64_t getPauseLimit() const;

    MidiStringArticulationSettings articulationSettings;
    std::int32_t lastFret = -1;
    std::int32_t lastString = -1;
};
} // namespace Reru
