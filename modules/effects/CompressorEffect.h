#pragma once

#include "engine/modules/ReruEffect.h"
#include "framework/ISampleDataProviderInterface.h"
#include "framework/dsp/FastMath.h"
#include "framework/dsp/SmoothedValue.h"
#include "modules/effects/ReruKmodSource.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

namespace Reru
{
/** "@Compressor": a stereo-linked RMS compressor, downwards (above the threshold) or upwards
    (below it), with a soft knee, a floor on the gain change ("Range") and an automatic make-up
    gain ("Autogain"). It publishes its detector level and gain reduction, and offers the editor
    its static transfer curve. "Dry/Wet" mixes without smoothing. */
class CompressorEffect : public ReruEffect, public ReruKmodSource, public Vuvazi::ISampleDataProviderInterface
{
public:
    static constexpr std::int32_t attackParameter = 5;
    static constexpr std::int32_t releaseParameter = 6;
    static constexpr std::int32_t windowParameter = 7;
    static constexpr std::int32_t thresholdParameter = 8;
    static constexpr std::int32_t ratioParameter = 9;
    static constexpr std::int32_t autogainParameter = 10;
    static constexpr std::int32_t rangeParameter = 11;
    static constexpr std::int32_t upwardsParameter = 12;
    static constexpr std::int32_t kneeParameter = 13;

    static constexpr std::size_t rmsOutput = 0;
    static constexpr std::size_t gainReductionOutput = 1;

    class ReruCompressorSettings : public ReruPlugin::Settings
    {
    public:
        ReruCompressorSettings() { resetToDefaults(); }
        void writeToJson(picojson::value& value) override;
        /** A pair of values that would leave a divisor at 0 keeps its defaults; a negative
            smoothing time reads as 0; "legacyRatio" absent reads true; times, threshold,
            gain scale, ratios, make-up factors, range floors and knee are held to ranges. */
        bool readFromJson(picojson::value& value) override;
        void resetToDefaults() override;

        bool legacyRatio = false;
        float minAttack = 0.0f, maxAttack = 150.0f;
        float minRelease = 10.0f, maxRelease = 300.0f;
        float minWindow = 1.0f, maxWindow = 10.0f;
        float minThreshold = -36.0f;
        float gainScale = 0.0f;
        float autogainDezipper = 0.0f;
        float ratioDezipper = 0.0f;
        float minRatio = 1.0f, maxRatio = 4.0f;
        float inverseMinRatio = 1.0f, inverseMaxRatio = 0.25f;
        float minMakeupGain = 0.5f, maxMakeupGain = 1.0f;
        float minRange = -100.0f, maxRange = -30.0f;
        float maxKneeDb = 30.0f;
        float rmsKmodScale = 1.0f;
        float uiLowRange = -90.0f, uiHighRange = 1.0f;
    };

    /** The static curve's shape: threshold T, slope s, knee K (and 1 / K), floor R, direction. */
    struct Curve
    {
        float threshold = 0.0f;
        float slope = 1.0f;
        float knee = 0.0f;
        float inverseKnee = 1.0f;
        float range = -20.0f;
        bool downwards = true;

        /** The gain change in dB at the level e: 0 outside the compression zone (the floor is
            bypassed), else max(R, y - e) with y the curve's output. Free of branches, so the
            voice's loops run without guessing. */
        float changeAt(float e) const
        {
            const float below = threshold - knee * 0.5f;
            const float above = threshold + knee * 0.5f;
            const float straight = (e - threshold) * (slope - 1.0f);
            const float corner = downwards ? e - below : e - above;
            const float bend = (slope - 1.0f) * 0.5f * inverseKnee * corner * corner;
            const bool none = downwards ? e < below : e > above;
            const bool beyond = downwards ? e > above : e < below;
            float change = beyond ? straight : (downwards ? bend : -bend);
            change = change > range ? change : range;
            return none ? 0.0f : change;
        }
    };

    /** The stereo-linked RMS detector and its envelope in dB. */
    struct Detector
    {
        float attack = 0.99773502f;
        float release = 0.99977326f;
        float envelope = 0.0f;
        float window = 0.99546486f;
        float meanSquare = 1e-25f;
        float rms = 0.0f;
        Curve curve;

        /** The root's 1e-25 is far below a float's step wherever the root is above this floor. */
        static constexpr float meanSquareFloor = 3.1622776e-8f * 3.1622776e-8f;

        /** The power of a stereo frame, with the floor that keeps the mean square normal. */
        static float powerOf(float left, float right)
        {
            return static_cast<float>(static_cast<double>(left * left + right * right) + 1e-25);
        }
        /** powerOf of four frames at once, lane for lane the same. */
        static __m128 powerOfFour(__m128 left, __m128 right)
        {
            const __m128 sum = _mm_add_ps(_mm_mul_ps(left, left), _mm_mul_ps(right, right));
            const __m128d floor = _mm_set1_pd(1e-25);
            const __m128 low = _mm_cvtpd_ps(_mm_add_pd(_mm_cvtps_pd(sum), floor));
            const __m128 high = _mm_cvtpd_ps(_mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(sum, sum)), floor));
            return _mm_movelh_ps(low, high);
        }
        /** The level in dB of a mean square: 20 log10 of its root, -150 where the root is under
            the floor. */
        static float levelOfMeanSquare(float meanSquareValue)
        {
            const bool under = !(meanSquareValue >= meanSquareFloor);
            const float level = Vuvazi::Dsp::fastLog(under ? 1.0f : meanSquareValue) * 4.3429445f;
            return under ? -150.0f : level;
        }
        /** levelOfMeanSquare of four mean squares at once, lane for lane the same. */
        static __m128 levelOfMeanSquareFour(__m128 meanSquares)
        {
            const __m128 above = _mm_cmpge_ps(meanSquares, _mm_set1_ps(meanSquareFloor));
            const __m128 argument =
                _mm_or_ps(_mm_and_ps(above, meanSquares), _mm_andnot_ps(above, _mm_set1_ps(1.0f)));
            const __m128 level = _mm_mul_ps(Vuvazi::Dsp::fastLogFour(argument), _mm_set1_ps(4.3429445f));
            return _mm_or_ps(_mm_and_ps(above, level), _mm_andnot_ps(above, _mm_set1_ps(-150.0f)));
        }
        /** The envelope's step towards a level in dB. */
        void follow(float level)
        {
            const float c = level > envelope ? attack : release;
            envelope = (envelope - level) * c + level;
        }
        /** One stereo frame: the gain change in dB. */
        float computeGain(float left, float right)
        {
            const float p = powerOf(left, right);
            meanSquare = (meanSquare - p) * window + p;
            rms = std::sqrt(meanSquare);
            follow(levelOfMeanSquare(meanSquare));
            return curve.changeAt(envelope);
        }
    };

    class Voice : public ReruPlugin::ReruVoice
    {
    public:
        explicit Voice(Vuvazi::InternalSynth* synth);
        std::int32_t getNumChannels() override { return 2; }
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
        void setParameter(std::int32_t index, float value) override;
        void settingsChanged() override;
        /** The voice's start: envelope at 0 dB, make-up gain and slope at their targets; the
            mean square lives on. */
        void prepare() override;
        /** True while the voice rests: a block of zeros left its detector exactly as it was, so
            more zeros would change nothing and give zeros; it then skips them until a sample
            that is not zero, a parameter or a glide changes what it holds. */
        bool isResting() const { return resting; }

        Detector detector;
        float threshold = 0.0f;
        float makeupFactor = 1.0f;
        Vuvazi::Dsp::SmoothedValue makeup;
        Vuvazi::Dsp::SmoothedValue slope;

    private:
        void updateMakeupTarget();
        void updateSmoothingCoefficients();
        static bool sameDetector(const Detector& a, const Detector& b);
        /** One block through the kernel, its detector's state, measurements and rest kept; only a
            block of zeros can bring the voice to rest. */
        void compressBlock(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames,
                           bool zeroInput);
        /** render() of a block whose first frame is silent: only a block of zeros can find the
            voice at rest or bring it there. Out of line, so that a block that sounds from its
            first frame keeps few registers. */
        bool renderFromSilence(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames);

        bool resting = false;
        /** Whether the curve at the slope's target and the make-up gain's target let a block
            without glides, fully wet, shape the kernel's settled way; kept with every parameter
            and setting that moves them, false until the first. */
        bool curveSettles = false;
        /** The detector as it came to rest. */
        Detector restingDetector;
    };

    CompressorEffect(ReruInstrument* owner, const std::string& uid);

    std::int32_t getNumParameters() override { return numEffectParameters + 9; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    std::pair<float, float> getParameterRange(std::int32_t index) override;
    float normalizeParameterValue(std::int32_t index, float value) override;
    /** The parameters that shape the transfer curve raise the data version. */
    void setParameter(std::int32_t index, float value) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    const ReruPluginInfo& getPluginInfo() override;

    int getNumWaveforms() override { return 1; }
    std::string getWaveformName(int index) override { return "Compressor"; }
    /** The transfer curve over numPoints input levels, recomputed from the module's current
        values on every read; it refers to the module, so its display releases it first. */
    std::unique_ptr<Vuvazi::SampleProvider> getWaveformProvider(int index, int numPoints,
                                                                int numPeriods) override;

    float attackMs(float v) const;
    float releaseMs(float v) const;
    float windowMs(float v) const;
    float thresholdDb(float v) const { return v * compressorSettings.minThreshold; }
    /** The ratio mapping's position r' of a "Ratio" value. */
    float ratioPosition(float v) const { return compressorSettings.legacyRatio ? v : 1.0f - v; }
    float slopeOf(float v) const;
    float makeupFactorOf(float v) const;
    float rangeDb(float v) const;
    /** The knee width in dB; under 0.05 dB the knee is hard (0). */
    float kneeDb(float v) const;
    /** The curve of normalised values of Threshold, Ratio, Range, Upwards and Knee Width. */
    Curve curveOf(float threshold, float ratio, float range, float upwards, float knee) const;
    /** The transfer curve's point i of n, in 0..1 of the editor's axis. */
    float transferPoint(int i, int n);

    ReruCompressorSettings compressorSettings;
};
} // namespace Reru
