#pragma once

#include <cstdint>
#include <vector>

namespace Duzar::Ruzave
{
/** The signal engine of the two-mode chorus, without virtual functions so that any owner (the
    rack effect, a synthesizer's output stage) can embed it and drive it the same way. A mono
    input passes a soft saturator and two gentle low-pass stages into one short line; two taps,
    swept in opposite directions by one softened-triangle LFO, pass two more stages each and
    become the left and the right output.

    Mode 1 and 2 are the two buttons, 3 both pressed (fast and shallow), 0 off. Depth, delays
    and the wet fraction glide toward each mode's values; only prepare() takes them there at
    once. All arithmetic is single precision. One thread at a time. */
class JunoChorusCore
{
public:
    /** A one-pole low-pass per channel, all channels sharing one coefficient. */
    template <int Channels> struct OnePoleStage
    {
        float coefficient = 0.52925f;
        float state[Channels] = {};

        /** ((x − y)·c + y + 1) − 1: the added and removed 1 flushes values far below float
            resolution at 1 to zero, which keeps the state out of the denormal range. */
        float step(int channel, float x)
        {
            float& y = state[channel];
            y = ((x - y) * coefficient + y + 1.0f) - 1.0f;
            return y;
        }
    };

    /** Delay range of a mode in samples, minimum and maximum. */
    struct DelayRange
    {
        float minimum = 0.0f;
        float maximum = 0.0f;
    };

    JunoChorusCore() = default;

    /** Sizes and clears the line (the only allocation), sets the 20 kHz stage coefficient,
        clears every state, restarts the LFO and, when a mode is on, takes depth, delays and the
        wet fraction to their targets without a glide. */
    void prepare(float sampleRate, float samplePeriod);
    /** 0 off, 1, 2 or 3 (anything else counts as off). Rate changes at once; depth, delays and
        the wet fraction glide. */
    void setMode(int32_t newMode);

    /** One mono buffer to two; in may be outLeft. */
    void process(const float* in, float* outLeft, float* outRight, int32_t frames);
    /** As process, with noise[i]·noiseLevel added to each input sample (dry path included). */
    void processWithNoise(const float* in, float* outLeft, float* outRight, int32_t frames,
                          const float* noise, float noiseLevel);
    /** A silent input with only the scaled noise entering the chain; every glide lands first.
        Writes nothing in mode 0. No output gain. */
    void processNoiseOnly(float* outLeft, float* outRight, int32_t frames, const float* noise,
                          float noiseLevel);
    /** frames zeros into the line, as an input known to be silent. */
    void writeSilence(int32_t frames);
    /** Depth and delays take their targets at once (an owner restoring a state does not want
        them to glide); the wet fraction keeps gliding. */
    void settleDepthAndDelays();

    /** The line read at writeIndex − delay with linear interpolation; a position that lands on
        length after wrapping reads sample 0. */
    static float readDelayed(const float* line, int32_t length, int32_t writeIndex, float delay);

    /** Wet fraction the owner asks for, 0 … 1. */
    float mixTarget = 0.5f;

    int32_t getMode() const { return mode; }
    float getMix() const { return mix; }
    float getDepth() const { return depth; }
    DelayRange getDelayRange() const { return delayRange; }
    float getLfoPhase() const { return lfoPhase; }
    float getLfoIncrement() const { return lfoIncrement; }
    int32_t getLineLength() const { return int32_t(delayLine.size()); }
    /** The delays of tap A and tap B the next sample reads at, from the current LFO position. */
    void getNextTapDelays(float& tapA, float& tapB) const;

private:
    template <bool WithNoise>
    void processChain(const float* in, float* outLeft, float* outRight, int32_t frames, const float* noise,
                      float noiseLevel);
    /** Mode 0 with the wet fraction at 0: the line keeps receiving the input, outputs untouched. */
    template <bool WithNoise>
    void runSettledBypass(const float* in, int32_t frames, const float* noise, float noiseLevel);
    void applyModeTargets();
    void snapGlides();
    float advanceLfo();
    float writeInput(float x);

    int32_t mode = 0;
    float lfoPhase = 0.0f;
    float lfoIncrement = 0.0f;
    float depth = 1.0f;
    float depthTarget = 1.0f;
    float samplePeriod = 1.0f / 44100.0f;
    float sampleRate = 44100.0f;
    OnePoleStage<1> inputStage1;
    OnePoleStage<1> inputStage2;
    OnePoleStage<2> outputStage1;
    OnePoleStage<2> outputStage2;
    std::vector<float> delayLine;
    int32_t writeIndex = 0;
    float mix = 0.5f;
    float wetEnable = 1.0f;
    DelayRange delayRange;
    DelayRange delayRangeTarget;
};
} // namespace Duzar::Ruzave
