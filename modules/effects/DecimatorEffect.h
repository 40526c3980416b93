#pragma once

#include "engine/modules/ReruEffect.h"
#include "framework/dsp/TwoToOneDecimator.h"

#include <cstdint>
#include <string>

namespace Reru
{
/** "@Decimator": lowers the effective sample rate with a sample-and-hold driven by a fractional
    phase counter, mixed with the dry input by "Dry/Wet" (unsmoothed); optionally the hold runs
    eight times oversampled with the bit crusher's interpolation and decimation chain. */
class DecimatorEffect : public ReruEffect
{
public:
    static constexpr std::int32_t amountParameter = 5;
    static constexpr std::int32_t unusedParameter = 6;

    class DecimatorSettings : public ReruPlugin::Settings
    {
    public:
        void writeToJson(picojson::value& value) override;
        bool readFromJson(picojson::value& value) override;
        void resetToDefaults() override;

        float maxDownsamplingAmount = 32.0f;
        bool oversample = false;
    };

    class Voice : public ReruPlugin::ReruVoice
    {
    public:
        using ReruVoice::ReruVoice;
        std::int32_t getNumChannels() override { return 2; }
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
        void setParameter(std::int32_t index, float value) override;
        void prepare() override;

        float factor = 1.0f;
        float phase = 0.0f;
        float held[2] = {0.0f, 0.0f};
        float previous[2] = {0.0f, 0.0f};

    private:
        struct Oversampling
        {
            float previousInput = 0.0f;
            float previousPoint = 0.0f;
            Vuvazi::Dsp::TwoToOneDecimator eightToFour;
            Vuvazi::Dsp::TwoToOneDecimator fourToTwo;
            Vuvazi::Dsp::TwoToOneDecimator twoToOne;
        };
        Oversampling oversampling[2];
    };

    DecimatorEffect(ReruInstrument* owner, const std::string& uid);

    std::int32_t getNumParameters() override { return numEffectParameters + 2; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    const ReruPluginInfo& getPluginInfo() override;

    /** The hold factor of an "Amount" value. */
    float factorOf(float v) const { return 1.0f + v * (decimatorSettings.maxDownsamplingAmount - 1.0f); }

    DecimatorSettings decimatorSettings;
};
} // namespace Reru
