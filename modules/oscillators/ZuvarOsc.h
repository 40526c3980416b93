#pragma once

#include "engine/modules/ReruOsc.h"
#include "framework/ISampleDataProviderInterface.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Reru::Osc
{
/** One of Zuvar's two oscillators for one sub-sample step: saw, square, triangle and sine, all
    built from polynomial sines of running phases, the square and saw bent by their own feedback.
    A period spans a phase distance of 2. The voices and the waveform drawing share it. */
struct ZuvarCore
{
    static constexpr float shaperGain = 2.598076f;

    /** Subtracts 2 while above 1, adds 2 while below -1. */
    static float wrap(float x)
    {
        while (x > 1.0f)
            x -= 2.0f;
        while (x < -1.0f)
            x += 2.0f;
        return x;
    }
    /** The sine shaper: cubic, or quintic with hiq. */
    template <bool hiq> static float shape(float x)
    {
        const float x2 = x * x;
        if constexpr (hiq)
            return (x - 1.5f * x2 * x + 0.5f * x2 * x2 * x) * shaperGain;
        else
            return (x - x2 * x) * shaperGain;
    }

    /** Every phase at -1, every feedback and the triangle at 0. */
    void restart()
    {
        phaseSaw = phaseSq = phaseSin = -1.0f;
        fbSaw = fbSq = 0.0f;
        tri = 0.0f;
    }

    /** One sub-sample: a moves the shaped phase, b the running phase, c is the feedback
        coefficient; sawLevel carries the saw's sign and triLevel is the doubled triangle level. */
    template <bool hiq>
    [[gnu::always_inline]] inline float step(float a, float b, float c, float sqLevel, float sawLevel,
                                             float triLevel, float sinLevel)
    {
        phaseSin = wrap(phaseSin + b + incSin);
        sineTap = shape<hiq>(wrap(a + phaseSin));
        phaseSq = wrap(phaseSq + b + incSq);
        const float ySq = shape<hiq>(wrap(fbSq + a + phaseSq));
        fbSq = (1.0f - c) * fbSq - c * ySq * ySq;
        phaseSaw = wrap(phaseSaw + b + incSaw);
        const float ySaw = shape<hiq>(wrap(a + fbSaw + phaseSaw));
        fbSaw = c * ySaw + (1.0f - c) * fbSaw;
        tri = (1.0f - incSq) * tri + incSq * ySq;
        return ySaw * sawLevel + ySq * sqLevel + sineTap * sinLevel + tri * triLevel;
    }

    /** Square and saw at f cycles per sample, the sine at half, each held at 0.5. */
    void setIncrements(float f)
    {
        incSaw = incSq = f < 0.5f ? f : 0.5f;
        const float half = 0.5f * f;
        incSin = half < 0.5f ? half : 0.5f;
    }

    float incSaw = 0.0f, fbSaw = 0.0f, phaseSaw = -1.0f;
    float incSq = 0.0f, fbSq = 0.0f, phaseSq = -1.0f;
    float incSin = 0.0f, phaseSin = -1.0f;
    float tri = 0.0f;
    float sineTap = 0.0f;
};

/** The analogue-model oscillator module ("@Zuvar"): two feedback-shaped oscillators with
    cross-modulation, ring modulation and coloured noise into a state-variable and a ladder
    filter, at 1, 2 or 4 sub-samples per sample. Draws one oscillator's waveform for displays. */
class ZuvarOsc : public ReruOsc, public Vuvazi::ISampleDataProviderInterface
{
public:
    class ZuvarSettings;
    class Voice;

    static constexpr std::int32_t numParameters = 54;
    /** x of the feedback coefficient in the voices and in the drawing. */
    static constexpr double voiceFeedbackX = 0.37427798;
    static constexpr double drawingFeedbackX = 0.31408376;
    enum Parameter : std::int32_t
    {
        semitones1 = 11,
        cents1,
        fine1,
        fixed1,
        sqrLevel1,
        sawLevel1,
        triLevel1,
        sinLevel1,
        semitones2,
        cents2,
        fine2,
        fixed2,
        sqrLevel2,
        sawLevel2,
        triLevel2,
        sinLevel2,
        pw1,
        pw2,
        negSaw1,
        negSaw2,
        fmDepth,
        pwm,
        linearFm,
        osc1Out,
        osc2Out,
        ringModOut,
        cutoff1,
        res1,
        cutoff2,
        res2,
        lowpass1Out,
        hipass1Out,
        bandpass1Out,
        bandpassInvert,
        lowpass2Out,
        preFilterSine1,
        preFilterSine2,
        preFilterRingMod,
        filter2PreMixIn,
        filter2BandPassIn,
        filter2NotchIn,
        preFilterNoise,
        noiseColor,
    };

    ZuvarOsc(ReruInstrument* owner, const std::string& uid);
    ~ZuvarOsc() override;

    const ReruPluginInfo& getPluginInfo() override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    std::int32_t getNumParameters() override { return numParameters; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    bool isBipolarParameter(std::int32_t index) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    void setParameter(std::int32_t index, float value) override;

    int getNumWaveforms() override { return 1; }
    /** Oscillator selector (0 or 1) over numPoints points holding numPeriods periods of its
        square and saw. Caller owns it. */
    std::unique_ptr<Vuvazi::SampleProvider> getWaveformProvider(int index, int numPoints,
                                                                int numPeriods) override;
    std::string getWaveformName(int index) override { return getName(); }

    ZuvarSettings& getZuvarSettings() { return *settings; }

    /** c for a sample rate and x; equals x at 44100 Hz. */
    static double feedbackCoefficient(double sampleRate, double x);
    /** Cutoff in Hz of a normalised value: note 127·v of the default scale. */
    static float cutoffHz(float value);

private:
    ZuvarSettings* settings = nullptr;
};

/** Voice quality, sub-sampling and smoothing times, flat in the oscillator settings' object.
    Read values are clamped to what the voices support. */
class ZuvarOsc::ZuvarSettings : public ReruPlugin::Settings
{
public:
    void writeToJson(picojson::value& value) override;
    bool readFromJson(picojson::value& value) override;
    void resetToDefaults() override;

    bool hiq = false;
    std::int64_t oversampleAmount = 0;
    float frequencySmoothingTimeMs = 0.0f;
    float levelSmoothingTimeMs = 20.0f;
};
} // namespace Reru::Osc
