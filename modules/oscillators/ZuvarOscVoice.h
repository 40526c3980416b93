#pragma once

#include "engine/modules/OscVoice.h"
#include "framework/dsp/DezadFilters.h"
#include "modules/oscillators/HalfBandDecimator.h"
#include "modules/oscillators/ZuvarOsc.h"

#include <algorithm>
#include <cstdint>

namespace Reru::Osc
{
/** One note of the Zuvar oscillator: both oscillators at N sub-samples per sample with smoothed
    frequencies and levels, decimated by half-band stages, then ring modulation, noise and the two
    filters at the module rate. One of six renderers (quality × N) is chosen per note, so the
    sample loop holds no branch on either. Audio thread; allocates nothing. */
class ZuvarOsc::Voice : public ReruOsc::OscVoice
{
public:
    /** Moves towards its target by a share of the distance per step; tested once per block. */
    struct Smoother
    {
        float coefficient = 0.0f;
        float current = 0.0f;
        float target = 0.0f;
        float threshold = 1e-6f;
        bool done = true;

        void setTarget(float t)
        {
            const float distance = t - current;
            threshold = std::max((distance < 0.0f ? -distance : distance) * 0.002f, 1e-6f);
            done = t == current;
            target = t;
        }
        /** Once done, current equals the target, so the step needs no test. */
        float step()
        {
            current = target + (current - target) * coefficient;
            return current;
        }
        void snap()
        {
            current = target;
            done = true;
        }
        void endBlock();
    };

    /** Noise colours of "Noise Color". */
    enum NoiseColour
    {
        white = 0,
        pink = 1,
        red = 2,
    };

    explicit Voice(Vuvazi::InternalSynth* synth);
    ~Voice() override;

    bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
    void setParameter(std::int32_t index, float value) override;
    /** Prepares the voice, then the base pushes every parameter. */
    void markAllocated() override;
    /** Note start: restarts both oscillators, picks the renderer and snaps the smoothers. */
    void noteOn(std::int8_t channel, std::uint8_t note, std::uint8_t velocity) override;
    /** A new sample rate: recomputes c and retunes both filters. */
    void reloadParameters() override;
    void updateFrequency(float keyTrackedNote) override;

    /** The smoother coefficient of a time in ms at a rate; 0 for times at or below 0. */
    static float smoothingCoefficient(float milliseconds, float sampleRate);
    /** count noise values of a colour from the shared random state into out. */
    static void drawNoise(int colour, float* out, std::int32_t count, float& redLevel, float* pinkPoles);

    // Read by tests.
    const ZuvarCore& getCore(int oscillator) const { return cores[oscillator]; }
    const Smoother& getSmoother(int index) const { return smoothers[index]; }
    float getFeedbackCoefficient() const { return feedback; }
    int getOversamplingFactor() const { return oversampling; }
    bool isHighQuality() const { return highQuality; }
    float getSawSign(int oscillator) const { return sawSign[oscillator]; }
    bool isLinearFm() const { return linearFmOn; }
    int getNoiseColour() const { return noiseColour; }
    float getBaseFrequency() const { return baseFrequency; }
    const Dezad::VASVFilter& getFilter1() const { return filter1; }
    const Dezad::VAMoogFilter& getFilter2() const { return filter2; }

    enum SmootherIndex
    {
        frequency1,
        frequency2,
        levelsOf1,
        levelsOf2 = levelsOf1 + 4,
        smootherCount = levelsOf2 + 4,
    };

private:
    using Renderer = void (Voice::*)(float* left, float* right, std::int32_t frames);
    template <bool hiq, int N> void renderFrames(float* left, float* right, std::int32_t frames);
    void renderBlock(float* left, float* right, std::int32_t frames);
    void startBlock();

    ZuvarOsc* owner;
    ZuvarCore cores[2];
    Smoother smoothers[smootherCount];
    float baseFrequency = 1.0f;
    float inverseBaseFrequency = 1.0f;
    float ratio[2] = {1.0f, 1.0f};
    bool pitchDirty[2] = {true, true};
    bool highQuality = false;
    int oversampling = 1;
    Renderer renderer = nullptr;
    float feedback = 0.0f;
    float sawSign[2] = {-1.0f, -1.0f};
    bool linearFmOn = true;
    int noiseColour = white;
    float redLevel = 0.0f;
    float pinkPoles[3] = {};
    float lastModulator = 0.0f;
    Dezad::VASVFilter filter1;
    Dezad::FilterParameters filter1Parameters;
    Dezad::VAMoogFilter filter2;
    Dezad::FilterParameters filter2Parameters;
    Vuvazi::Dsp::HalfBandDecimator stageA;
    Vuvazi::Dsp::HalfBandDecimator stageB;

    // Read at block start.
    float gainLeft = 0.0f;
    float gainRight = 0.0f;
    float depth = 0.0f;
    float mix[preFilterNoise - osc1Out + 1] = {};
};
} // namespace Reru::Osc
