#pragma once

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/foundation/LineMemory.h"

#include <cmath>
#include <cstdint>

namespace Duzar::Ruzave
{
/** One delay line of the plate: reads are counted back from the write position (read back 1 is
    the sample just written, read back N the oldest of a line of N). The storage is a power of two
    longer than N, so reads wrap with a mask and give exactly what a ring of N samples gives. The
    storage takes memory only as it fills, and clearing it zeroes only what was written. */
struct PlateLine
{
    LineMemory buffer;
    uint32_t write = 0;
    uint32_t mask = 0;
    int32_t length = 0;

    /** Sizes the line for n samples (at least 1), zeroed. */
    void resize(int32_t n);
    void clear();
    /** Notes frames pushes through a view since the write position was start. */
    void notePushes(uint32_t start, int32_t frames) { buffer.noteRingWrites(start, size_t(frames)); }

    void push(float v)
    {
        buffer[write] = v;
        buffer.noteWritten(write, write + 1);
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

    /** The same line as a block's loop holds it: a local copy of the position that the line's
        own samples cannot alias, so it stays in a register. */
    struct View
    {
        float* data;
        uint32_t write;
        uint32_t mask;
        int32_t length;

        void push(float v)
        {
            data[write] = v;
            write = (write + 1) & mask;
        }
        float back(int32_t k) const { return data[(write - uint32_t(k)) & mask]; }
        float backFractional(float d) const
        {
            const int32_t k = int32_t(d);
            const float a = back(k);
            const float b = back(k + 1);
            return a + (b - a) * (d - float(k));
        }
    };
    View view() { return {buffer.data(), write, mask, length}; }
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
    PlateLine::View pre = preLine.view();
    PlateLine::View d1 = lines[inputDiffuser1].view();
    PlateLine::View d2 = lines[inputDiffuser2].view();
    PlateLine::View d3 = lines[inputDiffuser3].view();
    PlateLine::View d4 = lines[inputDiffuser4].view();
    PlateLine::View la1 = lines[leftAllpass1].view();
    PlateLine::View la2 = lines[leftAllpass2].view();
    PlateLine::View ld1 = lines[leftDelay1].view();
    PlateLine::View ld2 = lines[leftDelay2].view();
    PlateLine::View ra1 = lines[rightAllpass1].view();
    PlateLine::View ra2 = lines[rightAllpass2].view();
    PlateLine::View rd1 = lines[rightDelay1].view();
    PlateLine::View rd2 = lines[rightDelay2].view();
    const int32_t preDelaySamples = preDelay;
    int32_t tap[14];
    for (int32_t k = 0; k < 14; ++k)
        tap[k] = taps[k];
    float iH = inHigh, iL = inLow, lH = leftHigh, lL = leftLow, rH = rightHigh, rL = rightLow;
    const float cIH = cInHigh, cIL = cInLow, cDH = cDampHigh, cDL = cDampLow;
    const float a1 = g1, a2 = g2, a3 = g3, a4 = g4;
    float phase[4] = {lfoPhase[0], lfoPhase[1], lfoPhase[2], lfoPhase[3]};
    const float increment[4] = {lfoIncrement[0], lfoIncrement[1], lfoIncrement[2], lfoIncrement[3]};
    int64_t quiet = quietSamples;

    auto diffuse = [](PlateLine::View& line, float g, float s)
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
            float p = phase[k] + increment[k];
            if (p > 1.0f) p -= 1.0f;
            phase[k] = p;
            modulated[k] = (1.0f - std::fabs(2.0f * p - 1.0f) * depthNow) * span[k];
        }

        pre.push((xL + xR) * 0.5f);
        float u = inputShift(pre.back(preDelaySamples));

        iH += (u - iH) * cIH;
        iL += (iH - iL) * cIL;
        float s = iH - iL;
        s = diffuse(d1, a1, s);
        s = diffuse(d2, a1, s);
        s = diffuse(d3, a2, s);
        const float e = diffuse(d4, a2, s);

        const float pL = ld2.back(ld2.length - 1);
        const float pR = rd2.back(rd2.length - 1);

        {
            const float x = e + h * pR;
            float d = la1.backFractional(modulated[0]);
            float v = x + a3 * d;
            la1.push(v);
            ld1.push(d - a3 * v);
            const float r = ld1.back(ld1.length);
            lH += (r - lH) * cDH;
            lL += (lH - lL) * cDL;
            const float q = (lH - lL) * h;
            d = la2.backFractional(modulated[1]);
            v = q - a4 * d;
            la2.push(v);
            ld2.push(a4 * v + d);
        }
        {
            const float x = tankShift(e + h * pL);
            float d = ra1.backFractional(modulated[2]);
            float v = x + a3 * d;
            ra1.push(v);
            rd1.push(d - a3 * v);
            const float r = rd1.back(rd1.length);
            rH += (r - rH) * cDH;
            rL += (rH - rL) * cDL;
            const float q = (rH - rL) * h;
            d = ra2.backFractional(modulated[3]);
            v = q - a4 * d;
            ra2.push(v);
            rd2.push(a4 * v + d);
        }

        const float yL = rd1.back(tap[0]) + rd1.back(tap[1]) - ra2.back(tap[2]) + rd2.back(tap[3]) -
                         ld1.back(tap[4]) - la2.back(tap[5]) - ld2.back(tap[6]);
        const float yR = ld1.back(tap[7]) + ld1.back(tap[8]) - la2.back(tap[9]) + ld2.back(tap[10]) -
                         rd1.back(tap[11]) - ra2.back(tap[12]) - rd2.back(tap[13]);
        const bool isQuiet = std::fabs(xL) + std::fabs(xR) + std::fabs(yL) + std::fabs(yR) < quietLevel;
        quiet = isQuiet ? quiet + 1 : 0;
        outL[i] = xL + mixNow * (gain * (yL + c * yR) - xL);
        outR[i] = xR + mixNow * (gain * (yR + c * yL) - xR);
    }
    mix.current = mixNow;
    depth.current = depthNow;
    preLine.notePushes(preLine.write, frames);
    preLine.write = pre.write;
    const PlateLine::View* views[lineCount] = {&d1,  &d2,  &d3,  &d4,  &la1, &la2,
                                               &ld1, &ld2, &ra1, &ra2, &rd1, &rd2};
    for (int32_t k = 0; k < lineCount; ++k)
    {
        lines[k].notePushes(lines[k].write, frames);
        lines[k].write = views[k]->write;
    }
    inHigh = iH;
    inLow = iL;
    leftHigh = lH;
    leftLow = lL;
    rightHigh = rH;
    rightLow = rL;
    for (int32_t k = 0; k < 4; ++k)
        lfoPhase[k] = phase[k];
    quietSamples = quiet;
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
