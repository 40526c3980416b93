#pragma once

#include "engine/modules/ReruEffect.h"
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

        /** True while the voice rests: a block of zeros left its detector exactly as it was, so
            it skips zeros until a sample that is not zero or a parameter changes what it holds. */
        bool isResting() const { return resting; }

        Dezad::LinPeakDetector<float> detector;
        float threshold = 0.84139514f;

    private:
        /** What the detector's steps read and change, with the threshold. */
        struct Held
        {
            float envelope, smoothed, smoothing, attack, release, limit;
            bool operator==(const Held& o) const
            {
                return envelope == o.envelope && smoothed == o.smoothed && smoothing == o.smoothing &&
                       attack == o.attack && release == o.release && limit == o.limit;
            }
        };
        Held held() const
        {
            return {detector.envelope, detector.smoother.state, detector.smoother.k,
                    detector.attack,   detector.release,        threshold};
        }

        /** One block through the kernel: outputs it proved finite in place spare the rack's look. */
        void limitBlock(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames);
        /** render() of a block whose first frame is silent: only a block of zeros can find the
            voice at rest or bring it there. Out of line, so that a block that sounds from its
            first frame keeps few registers. */
        bool renderFromSilence(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames);

        bool resting = false;
        Held restingState{};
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
