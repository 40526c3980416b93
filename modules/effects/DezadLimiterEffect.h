#pragma once

#include "engine/effects/ReruEffect.h"
#include "modules/effects/DezadPeakDetector.h"

#include <cstdint>
#include <string>

namespace Reru
{
/** "@AMBLMT": a feed-forward peak limiter without look-ahead. A peak detector follows the mid
    signal with a linear rise and an exponential fall; whenever its smoothed level exceeds the
    threshold both channels are scaled by threshold / level, sample by sample. "Dry/Wet" mixes
    without smoothing. No settings. */
class DezadLimiterEffect : public ReruEffect
{
public:
    static constexpr std::int32_t attackParameter = 5;
    static constexpr std::int32_t releaseParameter = 6;
    static constexpr std::int32_t thresholdParameter = 7;

    class Voice : public ReruPlugin::ReruVoice
    {
    public:
        /** The detector runs at the module's processing rate from the start. */
        explicit Voice(Vuvazi::InternalSynth* synth);
        std::int32_t getNumChannels() override { return 2; }
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
        void setParameter(std::int32_t index, float value) override;
        /** A new processing rate restarts the detector at that rate; then every parameter is
            pushed again, so the times keep their lengths. */
        void reloadParameters() override;

        Dezad::LinPeakDetector<float> detector;
        float threshold = 0.84139514f;
    };

    /** The attack time in seconds of a normalised value (1 to 10 ms). */
    static float attackSeconds(float v) { return (1.0f + 9.0f * v) * 0.001f; }
    /** The release time in seconds of a normalised value (5 to 100 ms). */
    static float releaseSeconds(float v) { return (5.0f + 95.0f * v) * 0.001f; }

    using ReruEffect::ReruEffect;

    std::int32_t getNumParameters() override { return numEffectParameters + 3; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    const ReruPluginInfo& getPluginInfo() override;
};
} // namespace Reru
