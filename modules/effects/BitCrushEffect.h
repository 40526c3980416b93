#pragma once

#include "engine/modules/ReruEffect.h"
#include "framework/dsp/TwoToOneDecimator.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace Reru
{
/** "@Bitcrush": drives the signal by a gain, truncates it to a grid of 2^bits steps per unit and
    mixes it with the dry signal by the smoothed "Dry/Wet"; optionally the quantiser runs eight
    times oversampled (linear interpolation up, three 2:1 decimation stages down). */
class BitCrushEffect : public ReruEffect
{
public:
    static constexpr std::int32_t bitsParameter = 5;
    static constexpr std::int32_t gainParameter = 6;

    class BitCrushSettings : public ReruPlugin::Settings
    {
    public:
        void writeToJson(picojson::value& value) override;
        bool readFromJson(picojson::value& value) override;
        void resetToDefaults() override;

        bool lowresScaling = false;
        float maxGain = 18.0f;
        bool oversample = false;
        float dryWetDezipperTime = 50.0f;
    };

    class Voice : public ReruEffect::VoiceWithDryWetDezipper<ReruPlugin::ReruVoice>
    {
    public:
        explicit Voice(Vuvazi::InternalSynth* synth);
        std::int32_t getNumChannels() override { return 2; }
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
        void setParameter(std::int32_t index, float value) override;
        void settingsChanged() override { prepare(); }
        void prepare() override;

        /** Truncation toward zero onto the grid of levels steps per unit. */
        float quantise(float x) const { return truncate(x * levels) * inverseLevels; }
        /** Toward zero, in floating point: within the range of a 32-bit integer through one
            conversion (defined there); beyond it every float is whole already, and a non-finite
            value stays what it is. */
        static float truncate(float y)
        {
            return std::fabs(y) < 2147483648.0f ? static_cast<float>(static_cast<std::int32_t>(y)) : y;
        }

        float levels = 2.0f;
        float inverseLevels = 0.5f;
        float gain = 1.0f;
        float inverseGain = 1.0f;

    private:
        struct Channel
        {
            Vuvazi::Dsp::TwoToOneDecimator inner1;
            Vuvazi::Dsp::TwoToOneDecimator inner2;
            Vuvazi::Dsp::TwoToOneDecimator outer;
            float previousInner = 0.0f;
            float previousDriven = 0.0f;
        };
        float innerStage(Channel& channel, float s);
        float oversampled(Channel& channel, float x);

        Channel channels[2];
    };

    BitCrushEffect(ReruInstrument* owner, const std::string& uid);

    std::int32_t getNumParameters() override { return numEffectParameters + 2; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    const ReruPluginInfo& getPluginInfo() override;

    /** The bit depth of a "Bits" value (1 to 24). */
    float bitsOf(float v) const;
    /** The drive factor of a "Gain" value. */
    float gainOf(float v) const;

    BitCrushSettings crushSettings;
};
} // namespace Reru
