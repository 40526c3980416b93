#pragma once

#include "dsp/effects/reverbs/PlateReverbEffect.h"
#include "dsp/foundation/vqParameterType.h"

#include <cstdint>
#include <vector>

namespace Duzar::Ruzave
{
/** Base/granular shares shown as "075/025": the unshifted share before the slash. */
class vqParameterTypeOctavesMix : public vqParameterTypeFloat
{
public:
    vqParameterTypeOctavesMix();
    void valueToText(char* text, size_t size, float x) const override;
};

/** The plate reverb with granular pitch shifters: one on the input (always) and, in "Infinite"
    mode, one on the right half's input inside the tank, so the tail is re-pitched on every pass.
    Wet level 0.25, width factor 1 − StereoWidth. */
class ModReverb : public PlateReverbEffect
{
public:
    enum Parameter : int64_t
    {
        preDelay,
        preLowCut,
        preHighCut,
        diffusion,
        decay,
        dampingLowCut,
        dampingHighCut,
        octaveMix,
        octaveMode,
        octaveFeedback,
        modulationSpeed,
        modulationAmount,
        stereoWidth,
        mix,
        grainLength,
        grainPitch,
        grainShape,
        grainSkew,
        parameterCount
    };

    static constexpr int32_t grainsPerShifter = 8;
    static constexpr float wetLevel = 0.25f;

    /** One grain: settings copied from its shifter when it spawns, kept for its life. */
    struct Grain
    {
        float readPosition = 0.0f;
        float phase = 0.0f;
        uint64_t countdown = 0;
        float phaseIncrement = 0.0f;
        float ratio = 1.0f;
        float skew = 0.5f;
        float level = 0.0f;

        /** The skewed, squared window 4u(1 − u) at phase t, times level, at most 1. */
        static float windowGain(float t, float skew, float level)
        {
            const float u = (1.0f - skew) * t * (2.0f - t) + skew * t * t;
            const float e = 4.0f * u * (1.0f - u);
            const float g = level * e * e;
            return g < 1.0f ? g : 1.0f;
        }
    };

    /** A 0.75 s buffer read by eight grains with random starts and delays. */
    class GrainShifter
    {
    public:
        /** Resizes for the rate when the length changes; a write position outside returns to 0. */
        void prepare(float sampleRate);
        void clear();
        void setGrainLength(float milliseconds, float sampleRate);
        void setRatio(float r) { ratio = r; }
        void setSkew(float s) { skew = s; }
        void setLevel(float l) { level = l; }
        /** Empties the grain list and spawns eight fresh grains. */
        void seed();
        /** One sample: each grain in turn reads the buffer (nothing while its countdown runs)
            and, once its phase reaches 1, spawns again; x and feedback times the grains' sum
            go into the buffer. */
        float process(float x, float feedback);
        /** process() over n samples in place, each replaced by share · y + (1 − share) · x. */
        void run(float* samples, int32_t n, float share, float feedback);

        uint64_t getGrainLength() const { return grainLength; }
        uint64_t getStartSpread() const { return startSpread; }
        float getRatio() const { return ratio; }
        /** The grains as they stand. */
        std::vector<Grain> getGrains() const;

    private:
        void spawn(int32_t k);
        float step(float x, float feedback);

        uint64_t write = 0;
        uint64_t grainLength = 100;
        float phaseIncrement = 0.01f;
        float ratio = 2.0f;
        float skew = 0.5f;
        float level = 1.7f;
        uint64_t startSpread = 0;
        std::vector<float> buffer;
        /** The grains, one a lane, four lanes to a vector: 0 before the first seed, then eight. */
        int32_t grainCount = 0;
        alignas(16) float readPositions[grainsPerShifter] = {};
        alignas(16) float phases[grainsPerShifter] = {};
        alignas(16) int32_t countdowns[grainsPerShifter] = {};
        alignas(16) float phaseIncrements[grainsPerShifter] = {};
        alignas(16) float ratios[grainsPerShifter] = {};
        alignas(16) float skews[grainsPerShifter] = {};
        alignas(16) float levels[grainsPerShifter] = {};
    };

    ModReverb(vqDSP_Parent* parent, vqStreamInfo* info);
    ~ModReverb() override;

    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    /** 2^(s / 12) for s = −24 … +24. */
    static float pitchRatio(int32_t semitones);
    static const vqParameterDescriptor* descriptors();

    const GrainShifter& getInputShifter() const { return inputShifter; }
    const GrainShifter& getTankShifter() const { return tankShifter; }

private:
    GrainShifter inputShifter;
    GrainShifter tankShifter;
};
} // namespace Duzar::Ruzave
