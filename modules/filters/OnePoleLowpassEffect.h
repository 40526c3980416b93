#pragma once

#include "modules/filters/SimpleFilter.h"

#include <atomic>

namespace Reru
{
/** "1-Pole multi": a one-pole lowpass or highpass whose feedback is solved without a unit delay
    (trapezoidal integrator), its cutoff in notes of the default scale. */
class OnePoleLowpassEffect : public SimpleFilter
{
public:
    /** "midiTuning" and "cutoffOffset" (semitones). */
    class OnePoleLowpassFilterSettings : public ReruPlugin::Settings
    {
    public:
        void writeToJson(picojson::value& value) override;
        bool readFromJson(picojson::value& value) override;
        /** What a state without settings gets: the mapping ×1.75 from note 0. */
        void resetToDefaults() override;

        std::atomic<bool> midiTuning{true};
        std::atomic<float> cutoffOffset{12.0f};
    };

    class Voice : public ReruPlugin::ReruVoice
    {
    public:
        using ReruVoice::ReruVoice;
        std::int32_t getNumChannels() override { return 2; }
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
        void setParameter(std::int32_t index, float value) override;
        void noteOff(std::int8_t, std::uint8_t, std::uint8_t) override {}
        void prepare() override;

        VSimd<float, 2> x1, y1;
        float g = 0.0f;
        float h = 1.0f;
        float b = 0.0f;
        float a = 1.0f;
        std::int32_t mode = 0;
    };

    OnePoleLowpassEffect(ReruInstrument* owner, const std::string& uid);
    ~OnePoleLowpassEffect() override;

    const ReruPluginInfo& getPluginInfo() override;
    Vuvazi::IVoiceManager* createVoiceManager() override { return new Vuvazi::VoiceManager<Voice>(this); }
    std::string getParameterDisplay(std::int32_t index, float value) override;
    std::pair<float, float> getParameterRange(std::int32_t index) override;
    /** A typed cutoff is in Hz. */
    float normalizeParameterValue(std::int32_t index, float value) override;
    void computeImpulseResponse(std::vector<float>& out) override;

    float getCutoffFrequency(float value) const;
    float getTuningFactor() const { return onePoleSettings.midiTuning.load() ? 1.0f : 1.75f; }
    /** g = tan(pi·w) of the cutoff, w held to 0..0.4999 of the rate. */
    float computeG(float value) const;

    OnePoleLowpassFilterSettings onePoleSettings;
};
} // namespace Reru
