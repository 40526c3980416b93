#pragma once

#include "dsp/effects/BlockRamp.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace Duzar::Ruzave
{
/** One delay line of the plate: reads are counted back from the write position (read back 1 is
    the sample just written, read back N the oldest of a line of N). The storage is a power of two
    longer than N, so reads wrap with a mask and give exactly what a ring of N samples gives. */
struct PlateLine
{
    std::vector<float> buffer;
    uint32_t write = 0;
    uint32_t mask = 0;
    int32_t length = 0;

    /** Sizes the line for n samples (at least 1), zeroed. */
    void resize(int32_t n);
    void clear();

    void push(float v)
    {
        buffer[write] = v;
        write = (write + 1) & mask;
    }
    /** k in 0 … length. */
    float back(int32_t k) const { return buffer[(write - uint32_t(k)) & mask]; }
    /** Linear between read back trunc(d) and trunc(d) + 1; d in 0 … length − 1. */
    float backFractional(float d) const
    {
        const int32_t k = int32_t(d);
        const float a = back(k);
        const float b = back(k + 1);
        return a + (b - a) * (d - float(k));
    }
};

/** The figure-eight plate shared by the three plate reverbs: a mono pre-delay, two one-pole input
    filters, four input allpasses, two cross-coupled tank halves (modulated allpass, delay,
    damping band-pass, decay gain, second modulated allpass, second delay) and fourteen signed
    output taps. Line lengths follow the rate as trunc(n · rate / 29761). The owner adds its pitch
    stages through the two hooks of render() and chooses its width law and wet level. */
class PlateNetwork
{
public:
    /** The plate's derived values of one block. */
    struct BlockSettings
    {
        float decayGain = 0.0f;
        /** Share of the other channel's taps in each output. */
        float widthFactor = 0.0f;
        float wetGain = 1.0f;
    };

    PlateNetwork();

    /** Sizes the pre-delay and the twelve lines, computes the taps and zeroes every line and
        filter state; write positions still inside their lines and the LFO phases survive. */
    void prepare(float sampleRate);

    void setPreDelay(float x);
    void setPreLowCut(float x);
    void setPreHighCut(float x);
    void setDiffusion(float x);
    void setDampingLowCut(float x);
    void setDampingHighCut(float x);
    void setModulationSpeed(float x);
    void setModulationAmount(float x);
    void setMix(float x);
    /** Current mix and depth onto their targets, no ramp pending. */
    void settleRamps();

    /** Computes this block's mix and depth steps; true while a ramp runs. */
    bool startRamps(float rampStep);
    bool isRampPending() const { return rampPending; }

    /** 0.1 + 0.899 · a · (2 − a): 0.1 at 0, 0.9428 at 0.75, 0.999 at 1. */
    static float decayGain(float a) { return 0.1f + 0.899f * a * (2.0f - a); }
    /** trunc(n · rate / 29761), in single precision. */
    static int32_t scaledLength(int32_t n, float sampleRate)
    {
        return int32_t(float(n) * sampleRate / 29761.0f);
    }

    /** The plate over a block. inputShift (u) runs after the pre-delay, tankShift (x) on the right
        half's input; each returns the sample to go on with. */
    template <class InputShift, class TankShift>
    void render(const float* inL, const float* inR, float* outL, float* outR, int32_t frames, bool ramping,
                const BlockSettings& block, InputShift&& inputShift, TankShift&& tankShift);

    int32_t getPreDelay() const { return preDelay; }
    int32_t getPreDelayLength() const { return preLine.length; }
    int32_t getTap(int32_t k) const { return taps[k]; }
    int32_t getLineLength(int32_t k) const { return lines[k].length; }
    float getCurrentMix() const { return mix.current; }
    float getMixTarget() const { return mix.target; }
    float getCurrentDepth() const { return depth.current; }

    enum Line
    {
        inputDiffuser1,
        inputDiffuser2,
        inputDiffuser3,
        inputDiffuser4,
        leftAllpass1,
        leftAllpass2,
        leftDelay1,
        leftDelay2,
        rightAllpass1,
        rightAllpass2,
        rightDelay1,
        rightDelay2,
        lineCount
    };

private:
    float sampleRate = 44100.0f;
    float inverseSampleRate = 1.0f / 44100.0f;
    PlateLine preLine;
    int32_t preDelay = 1;
    PlateLine lines[lineCount];
    int32_t taps[14] = {};
    float g1 = 0.76f, g2 = 0.666f, g3 = 0.707f, g4 = 0.571f;
    float cInLow = 0.0f, cInHigh = 0.0f, inHigh = 0.0f, inLow = 0.0f;
    float cDampLow = 0.0f, cDampHigh = 0.0f;
    float leftHigh = 0.0f, leftLow = 0.0f, rightHigh = 0.0f, rightLow = 0.0f;
    float lfoPhase[4] = {0.0f, 0.71f, 0.32f, 0.9f};
    float lfoIncrement[4] = {};
    BlockRamp mix;
    BlockRamp depth;
    bool rampPending = false;
    /** Samples in a row with input and taps below quietLevel; once they outlast every line the
        plate is empty in all but subnormal dust, which is cleared away. */
    int64_t quietSamples = 0;
    int64_t quietSpan = 0;
    bool flushed = false;

    void flushQuietLines();

public:
    static constexpr float quietLevel = 1e-20f;
};

template <class InputShift, class TankShift>
void PlateNetwork::render(const float* inL, const float* inR, float* outL, float* outR, int32_t frames,
                          bool ramping, const BlockSettings& block, InputShift&& inputShift,
                          TankShift&& tankShift)
{
    const float h = block.decayGain, c = block.widthFactor, gain = block.wetGain;
    const float mixStep = ramping ? mix.step : 0.0f, depthStep = ramping ? depth.step : 0.0f;
    float mixNow = mix.current, depthNow = depth.current;
    float modulated[4];
    const float span[4] = {float(lines[leftAllpass1].length - 1), float(lines[leftAllpass2].length - 1),
                           float(lines[rightAllpass1].length - 1), float(lines[rightAllpass2].length - 1)};
    PlateLine& d1 = lines[inputDiffuser1];
    PlateLine& d2 = lines[inputDiffuser2];
    PlateLine& d3 = lines[inputDiffuser3];
    PlateLine& d4 = lines[inputDiffuser4];
    PlateLine& la1 = lines[leftAllpass1];
    PlateLine& la2 = lines[leftAllpass2];
    PlateLine& ld1 = lines[leftDelay1];
    PlateLine& ld2 = lines[leftDelay2];
    PlateLine& ra1 = lines[rightAllpass1];
    PlateLine& ra2 = lines[rightAllpass2];
    PlateLine& rd1 = lines[rightDelay1];
    PlateLine& rd2 = lines[rightDelay2];

    auto diffuse = [](PlateLine& line, float g, float s)
    {
        const float d = line.back(line.length);
        const float v = s - g * d;
        line.push(v);
        return g * v + d;
    };

    for (int32_t i = 0; i < frames; ++i)
    {
        const float xL = inL[i], xR = inR[i];
        if (ramping)
        {
            mixNow += mixStep;
            depthNow += depthStep;
        }
        for (int32_t k = 0; k < 4; ++k)
        {
            float p = lfoPhase[k] + lfoIncrement[k];
            if (p > 1.0f) p -= 1.0f;
            lfoPhase[k] = p;
            modulated[k] = (1.0f - std::fabs(2.0f * p - 1.0f) * depthNow) * span[k];
        }

        preLine.push((xL + xR) * 0.5f);
        float u = inputShift(preLine.back(preDelay));

        inHigh += (u - inHigh) * cInHigh;
        inLow += (inHigh - inLow) * cInLow;
        float s = inHigh - inLow;
        s = diffuse(d1, g1, s);
        s = diffuse(d2, g1, s);
        s = diffuse(d3, g2, s);
        const float e = diffuse(d4, g2, s);

        const float pL = ld2.back(ld2.length - 1);
        const float pR = rd2.back(rd2.length - 1);

        {
            const float x = e + h * pR;
            float d = la1.backFractional(modulated[0]);
            float v = x + g3 * d;
            la1.push(v);
            ld1.push(d - g3 * v);
            const float r = ld1.back(ld1.length);
            leftHigh += (r - leftHigh) * cDampHigh;
            leftLow += (leftHigh - leftLow) * cDampLow;
            const float q = (leftHigh - leftLow) * h;
            d = la2.backFractional(modulated[1]);
            v = q - g4 * d;
            la2.push(v);
            ld2.push(g4 * v + d);
        }
        {
            const float x = tankShift(e + h * pL);
            float d = ra1.backFractional(modulated[2]);
            float v = x + g3 * d;
            ra1.push(v);
            rd1.push(d - g3 * v);
            const float r = rd1.back(rd1.length);
            rightHigh += (r - rightHigh) * cDampHigh;
            rightLow += (rightHigh - rightLow) * cDampLow;
            const float q = (rightHigh - rightLow) * h;
            d = ra2.backFractional(modulated[3]);
            v = q - g4 * d;
            ra2.push(v);
            rd2.push(g4 * v + d);
        }

        const float yL = rd1.back(taps[0]) + rd1.back(taps[1]) - ra2.back(taps[2]) + rd2.back(taps[3]) -
                         ld1.back(taps[4]) - la2.back(taps[5]) - ld2.back(taps[6]);
        const float yR = ld1.back(taps[7]) + ld1.back(taps[8]) - la2.back(taps[9]) + ld2.back(taps[10]) -
                         rd1.back(taps[11]) - ra2.back(taps[12]) - rd2.back(taps[13]);
        const bool quiet = std::fabs(xL) + std::fabs(xR) + std::fabs(yL) + std::fabs(yR) < quietLevel;
        quietSamples = quiet ? quietSamples + 1 : 0;
        outL[i] = xL + mixNow * (gain * (yL + c * yR) - xL);
        outR[i] = xR + mixNow * (gain * (yR + c * yL) - xR);
    }
    mix.current = mixNow;
    depth.current = depthNow;
    // A dying tail must not leave the filter states in the subnormal range.
    for (float* state : {&inHigh, &inLow, &leftHigh, &leftLow, &rightHigh, &rightLow})
        if (std::fabs(*state) < 1e-15f) *state = 0.0f;
    if (quietSamples == 0)
        flushed = false;
    else if (quietSamples > quietSpan && !flushed)
        flushQuietLines();
}

/** The tail rule of the plates: the common one, except that a pending ramp keeps a silent,
    spent plate processing. True when the block is to be processed. */
bool plateTailGate(int64_t& flags, int64_t& countdown, int64_t tailLength, int64_t frames, bool rampPending);
} // namespace Duzar::Ruzave
