#pragma once

#include "engine/modules/ReruEffect.h"
#include "framework/dsp/SmoothedValue.h"

#include <cstdint>
#include <string>

namespace Reru
{
/** "@Gain": multiplies the signal by a gain that "Gain" sweeps through a curve from a minimum
    through a centre to a maximum level, laid out in decibels or as factors, optionally inverted;
    "Dry/Wet" blends that gain with unity, and changes glide per sample. */
class GainEffect : public ReruEffect
{
public:
    static constexpr std::int32_t gainParameter = 5;

    class GainEffectSettings : public ReruPlugin::Settings
    {
    public:
        GainEffectSettings() { resetToDefaults(); }
        void writeToJson(picojson::value& value) override;
        bool readFromJson(picojson::value& value) override;
        void resetToDefaults() override;
        /** The factor of the curve at the normalised value v. */
        float gainAt(float v) const;

        float minGain = -1000.0f;
        float maxGain = 6.0f;
        float centerGain = 0.0f;
        float minGainLinear = 0.0f;
        float maxGainLinear = 1.9952623f;
        float centerGainLinear = 1.0f;
        bool linear = true;
        bool invert = false;
        float dryWetDezipperTime = 50.0f;

    private:
        void deriveLinear();
    };

    class Voice : public ReruPlugin::ReruVoice
    {
    public:
        explicit Voice(Vuvazi::InternalSynth* synth);
        std::int32_t getNumChannels() override { return 2; }
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
        void setParameter(std::int32_t index, float value) override;
        void settingsChanged() override;
        void reloadParameters() override;
        void prepare() override { gain.jumpToTarget(); }

        Vuvazi::Dsp::SmoothedValue gain;

    private:
        void updateCoefficient();
    };

    GainEffect(ReruInstrument* owner, const std::string& uid);

    std::int32_t getNumParameters() override { return numEffectParameters + 1; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    bool isBipolarParameter(std::int32_t index) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    const ReruPluginInfo& getPluginInfo() override;

    GainEffectSettings gainSettings;
};
} // namespace Reru
