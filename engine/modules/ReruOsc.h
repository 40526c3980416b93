#pragma once

#include "engine/modules/ReruPlugin.h"
#include "framework/modules/QuietTickEpochs.h"

#include <cstdint>
#include <string>
#include <utility>

namespace Reru
{
/** The base of sound-source modules (oscillators and samplers): level, pan, pitch, fine tune,
    pitch shift, portamento, key-tracking range and fade-in, the oscillator settings, and the
    voice base that turns notes into a pitch ratio with glides. */
class ReruOsc : public ReruPlugin
{
public:
    class OscSettings;
    class OscVoice;

    static constexpr std::int32_t numOscParameters = 11;
    /** Parameters of the oscillator after the three of the module base. */
    static constexpr std::int64_t ownParameterCount = 8;
    enum Parameter : std::int32_t
    {
        fadeInParameter = 2,
        levelParameter,
        panParameter,
        pitchParameter,
        tuneParameter,
        pitchShiftParameter,
        portamentoParameter,
        keytrackLowParameter,
        keytrackHighParameter,
    };

    ReruOsc(ReruInstrument* owner, const std::string& uid);
    ~ReruOsc() override;

    void start() override;
    void stop() override;
    std::int32_t getNumInputs() override { return 0; }
    std::int32_t getNumOutputs() override { return 2; }
    std::int32_t getNumParameters() override { return numOscParameters; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    std::pair<float, float> getParameterRange(std::int32_t index) override;
    bool isBipolarParameter(std::int32_t index) override;
    float normalizeParameterValue(std::int32_t index, float value) override;
    void adjustParameterValue(std::int32_t index, float& value) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    std::optional<float> readParameterText(std::int32_t index, const std::string& text) override;
    bool canCreateChildModule() override { return true; }
    std::uint8_t getDefaultProcessingLevel() override { return 0; }
    /** The module's program plus "keyTrackValid" and "ncop". */
    void getProgramState(picojson::object& program, bool asState) override;
    /** A program of an older oscillator without key-tracking values gets the full range. */
    bool setProgramState(picojson::value& program, bool asState) override;
    /** Stored "parameters" of an oscillator with fewer own parameters ("ncop") need fixing. */
    bool needsParameterArrayFix(const picojson::value& state) override;
    /** The base fix, then defaults ("-") after the stored own parameters so later ones keep
        their index. */
    void fixParameterArray(picojson::array& values, const picojson::value& state) override;

    virtual bool isSampleSource() { return false; }

    /** A tick of the module and its voices is quiet while no parameter change waits, tempo sync
        is off, no feedback module or bypass link is set and, for each active voice (all of type
        V, whose control update must be the oscillator voice's own), no link, linked voice or
        glide is running. For the modules that know their voices (defined with the voice). */
    template <class V> bool oscillatorTicksAreQuiet();
    virtual bool hasReservedFeature() { return false; }
    /** What the last look over the voices found quiet, kept until a voice joins, a link is
        attached, a linked voice or a glide starts (in any module). */
    Vuvazi::QuietTickEpochs::KeptAnswer quietVoices;

protected:
    /** An oscillator voice's update is its own (final): one whose tick would change nothing is
        passed over without the call. */
    void updateVoicesAtTick(Vuvazi::IVoiceManager* manager) override;

public:
    OscSettings& getOscSettings() { return *oscSettings; }

    /** Note of the last glide set-up of any voice; 255 for none. Audio thread. */
    std::uint8_t lastNote = 255;

private:
    OscSettings* oscSettings;
};

} // namespace Reru
