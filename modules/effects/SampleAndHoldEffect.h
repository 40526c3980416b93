#pragma once

#include "engine/modules/ReruEffect.h"
#include "framework/dsp/TwoToOneDecimator.h"

#include <cstdint>
#include <string>

namespace Vuvazi
{
class TuningScale;
} // namespace Vuvazi

namespace Reru
{
/** "@SampleAndHoldFX": samples the signal once per cycle of a musical frequency (the played note
    or "Base", divided by sub-octaves, transposed by coarse, fine and shift amounts and optionally
    by the channel's pitch bend) and holds it until the next capture; "Dry/Wet" mixes without
    smoothing. Optionally the hold runs four times faster and passes two 2:1 decimators. */
class SampleAndHoldEffect : public ReruEffect
{
public:
    static constexpr std::int32_t subParameter = 5;
    static constexpr std::int32_t baseParameter = 6;
    static constexpr std::int32_t coarseParameter = 7;
    static constexpr std::int32_t fineParameter = 8;
    static constexpr std::int32_t shiftParameter = 9;

    class SampleAndHoldSettings : public ReruPlugin::Settings
    {
    public:
        void writeToJson(picojson::value& value) override;
        bool readFromJson(picojson::value& value) override;
        void resetToDefaults() override;

        bool oversample = false;
        bool followNotesPitch = false;
        bool followPitchBend = false;
        bool useGlobalTuningScale = false;
    };

    class Voice : public ReruPlugin::ReruVoice
    {
    public:
        using ReruVoice::ReruVoice;
        std::int32_t getNumChannels() override { return 2; }
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
        void setParameter(std::int32_t index, float value) override;
        void noteOn(std::int8_t channel, std::uint8_t note, std::uint8_t velocity) override;
        void setNoteAndVelocity(std::uint8_t newNote, std::uint8_t newVelocity) override;
        /** Started as the module's single voice: the period is recomputed and the holds cleared. */
        void startWithoutParent() override;
        void prepare() override;

        float subFactor = 1.0f;
        float coarse = 0.0f;
        float fine = 0.0f;
        float shift = 0.0f;
        float baseFrequency = 0.0f;
        float ratio = 1.0f;
        bool periodStale = true;
        bool transpositionStale = true;
        float counter = 0.0f;
        float period = 0.0f;
        float held[2] = {0.0f, 0.0f};
        float heldOversampled[2] = {0.0f, 0.0f};

    private:
        const Vuvazi::TuningScale& scale() const;
        void refreshPeriod(bool always);
        void followNote();

        Vuvazi::Dsp::TwoToOneDecimator firstStage[2];
        Vuvazi::Dsp::TwoToOneDecimator secondStage[2];
    };

    /** The coarse transposition (semitones, -24 to 24) of a normalised value. */
    static std::int32_t coarseOf(float v) { return static_cast<std::int32_t>(48.0f * v + 0.5f) - 24; }
    /** The sub-octave step (0 to 3) of a normalised value. */
    static std::int32_t subStepOf(float v);

    SampleAndHoldEffect(ReruInstrument* owner, const std::string& uid);

    std::int32_t getNumParameters() override { return numEffectParameters + 5; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    bool isBipolarParameter(std::int32_t index) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    const ReruPluginInfo& getPluginInfo() override;
    void pitchBend(std::int8_t channel, float value) override;
    /** Inside a layer, the layer's smoothed bend of each channel wins. */
    void controlTick() override;

    /** 2^(bend / 12) of the channel, recomputed only after the bend changed. */
    float getBendRatio(std::int32_t channel);

    SampleAndHoldSettings holdSettings;
    float bend[16] = {};
    float bendRatio[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
};
} // namespace Reru
