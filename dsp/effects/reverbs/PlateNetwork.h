#pragma once

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/foundation/FourLanes.h"
#include "dsp/foundation/LineMemory.h"

#include <algorithm>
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
    /** Notes a block's writes: one a frame, frames of them, from the write position start. */
    void notePushes(uint32_t start, int32_t frames) { buffer.noteRingWrites(start, size_t(frames)); }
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
    using Vuvazi::Dsp::FourLanes;
    const float h = block.decayGain, c = block.widthFactor, gain = block.wetGain;
    const float mixStep = ramping ? mix.step : 0.0f, depthStep = ramping ? depth.step : 0.0f;
    float mixNow = mix.current, depthNow = depth.current;
    const FourLanes span =
        _mm_setr_ps(float(lines[leftAllpass1].length - 1), float(lines[leftAllpass2].length - 1),
                    float(lines[rightAllpass1].length - 1), float(lines[rightAllpass2].length - 1));
    const FourLanes increment = FourLanes::loadUnaligned(lfoIncrement);
    const FourLanes one = FourLanes::all(1.0f), two = FourLanes::all(2.0f);
    FourLanes phase = FourLanes::loadUnaligned(lfoPhase);
    float iH = inHigh, iL = inLow, lH = leftHigh, lL = leftLow, rH = rightHigh, rL = rightLow;
    const float cIH = cInHigh, cIL = cInLow, cDH = cDampHigh, cDL = cDampLow;
    const float a1 = g1, a2 = g2, a3 = g3, a4 = g4;
    int64_t quiet = quietSamples;
    PlateLine &D1 = lines[inputDiffuser1], &D2 = lines[inputDiffuser2], &D3 = lines[inputDiffuser3],
              &D4 = lines[inputDiffuser4];
    PlateLine &LA1 = lines[leftAllpass1], &LA2 = lines[leftAllpass2], &LD1 = lines[leftDelay1],
              &LD2 = lines[leftDelay2];
    PlateLine &RA1 = lines[rightAllpass1], &RA2 = lines[rightAllpass2], &RD1 = lines[rightDelay1],
              &RD2 = lines[rightDelay2];
    const uint32_t startPre = preLine.write;
    uint32_t start[lineCount];
    for (int32_t k = 0; k < lineCount; ++k)
        start[k] = lines[k].write;

    // The frames run in stretches. Every read at a fixed distance and every write moves on by one
    // place a frame, so until one of them reaches the end of its line's storage each is a plain
    // pointer; only the four modulated reads wrap with their masks.
    for (int32_t done = 0; done < frames;)
    {
        int32_t n = frames - done;
        auto place = [&n](PlateLine& line, int32_t offset)
        {
            const uint32_t at = (line.write + uint32_t(offset)) & line.mask;
            n = std::min(n, int32_t(line.mask - at) + 1);
            return line.buffer.data() + at;
        };
        // A read after its line's push of the frame is one place further on than one before it.
        float* const prePut = place(preLine, 0);
        const float* const preGet = place(preLine, 1 - preDelay);
        float* const d1Put = place(D1, 0);
        const float* const d1Get = place(D1, -D1.length);
        float* const d2Put = place(D2, 0);
        const float* const d2Get = place(D2, -D2.length);
        float* const d3Put = place(D3, 0);
        const float* const d3Get = place(D3, -D3.length);
        float* const d4Put = place(D4, 0);
        const float* const d4Get = place(D4, -D4.length);
        float* const la1Put = place(LA1, 0);
        float* const la2Put = place(LA2, 0);
        float* const ld1Put = place(LD1, 0);
        const float* const ld1Get = place(LD1, 1 - LD1.length);
        float* const ld2Put = place(LD2, 0);
        const float* const ld2Get = place(LD2, 1 - LD2.length);
        float* const ra1Put = place(RA1, 0);
        float* const ra2Put = place(RA2, 0);
        float* const rd1Put = place(RD1, 0);
        const float* const rd1Get = place(RD1, 1 - RD1.length);
        float* const rd2Put = place(RD2, 0);
        const float* const rd2Get = place(RD2, 1 - RD2.length);
        const float* const tap0 = place(RD1, 1 - taps[0]);
        const float* const tap1 = place(RD1, 1 - taps[1]);
        const float* const tap2 = place(RA2, 1 - taps[2]);
        const float* const tap3 = place(RD2, 1 - taps[3]);
        const float* const tap4 = place(LD1, 1 - taps[4]);
        const float* const tap5 = place(LA2, 1 - taps[5]);
        const float* const tap6 = place(LD2, 1 - taps[6]);
        const float* const tap7 = place(LD1, 1 - taps[7]);
        const float* const tap8 = place(LD1, 1 - taps[8]);
        const float* const tap9 = place(LA2, 1 - taps[9]);
        const float* const tap10 = place(LD2, 1 - taps[10]);
        const float* const tap11 = place(RD1, 1 - taps[11]);
        const float* const tap12 = place(RA2, 1 - taps[12]);
        const float* const tap13 = place(RD2, 1 - taps[13]);
        const float* const la1Data = LA1.buffer.data();
        const float* const la2Data = LA2.buffer.data();
        const float* const ra1Data = RA1.buffer.data();
        const float* const ra2Data = RA2.buffer.data();
        const uint32_t la1Mask = LA1.mask, la2Mask = LA2.mask, ra1Mask = RA1.mask, ra2Mask = RA2.mask;
        uint32_t la1Write = LA1.write, la2Write = LA2.write, ra1Write = RA1.write, ra2Write = RA2.write;
        // Linear between read back trunc(d) and trunc(d) + 1 of a line whose write position is w.
        auto modulatedRead = [](const float* data, uint32_t w, uint32_t mask, int32_t k, float fraction)
        {
            const float a = data[(w - uint32_t(k)) & mask];
            const float b = data[(w - uint32_t(k + 1)) & mask];
            return a + (b - a) * fraction;
        };
        auto diffuse = [](float* put, const float* get, int32_t i, float g, float s)
        {
            const float d = get[i];
            const float v = s - g * d;
            put[i] = v;
            return g * v + d;
        };
        const float* const xLs = inL + done;
        const float* const xRs = inR + done;
        float* const yLs = outL + done;
        float* const yRs = outR + done;
        for (int32_t i = 0; i < n; ++i)
        {
            const float xL = xLs[i], xR = xRs[i];
            if (ramping)
            {
                mixNow += mixStep;
                depthNow += depthStep;
            }
            const FourLanes p = phase + increment;
            phase = FourLanes::select(_mm_cmpgt_ps(p.v, one.v), p, p - one);
            const FourLanes delay = (one - (two * phase - one).abs() * FourLanes::all(depthNow)) * span;
            const __m128i whole = _mm_cvttps_epi32(delay.v);
            alignas(16) float fraction[4];
            alignas(16) int32_t k[4];
            (delay - FourLanes(_mm_cvtepi32_ps(whole))).store(fraction);
            _mm_store_si128(reinterpret_cast<__m128i*>(k), whole);

            prePut[i] = (xL + xR) * 0.5f;
            float u = inputShift(preGet[i]);

            iH += (u - iH) * cIH;
            iL += (iH - iL) * cIL;
            float s = iH - iL;
            s = diffuse(d1Put, d1Get, i, a1, s);
            s = diffuse(d2Put, d2Get, i, a1, s);
            s = diffuse(d3Put, d3Get, i, a2, s);
            const float e = diffuse(d4Put, d4Get, i, a2, s);

            const float pL = ld2Get[i];
            const float pR = rd2Get[i];

            {
                const float x = e + h * pR;
                float d = modulatedRead(la1Data, la1Write, la1Mask, k[0], fraction[0]);
                float v = x + a3 * d;
                la1Put[i] = v;
                ld1Put[i] = d - a3 * v;
                const float r = ld1Get[i];
                lH += (r - lH) * cDH;
                lL += (lH - lL) * cDL;
                const float q = (lH - lL) * h;
                d = modulatedRead(la2Data, la2Write, la2Mask, k[1], fraction[1]);
                v = q - a4 * d;
                la2Put[i] = v;
                ld2Put[i] = a4 * v + d;
            }
            {
                const float x = tankShift(e + h * pL);
                float d = modulatedRead(ra1Data, ra1Write, ra1Mask, k[2], fraction[2]);
                float v = x + a3 * d;
                ra1Put[i] = v;
                rd1Put[i] = d - a3 * v;
                const float r = rd1Get[i];
                rH += (r - rH) * cDH;
                rL += (rH - rL) * cDL;
                const float q = (rH - rL) * h;
                d = modulatedRead(ra2Data, ra2Write, ra2Mask, k[3], fraction[3]);
                v = q - a4 * d;
                ra2Put[i] = v;
                rd2Put[i] = a4 * v + d;
            }
            ++la1Write;
            ++la2Write;
            ++ra1Write;
            ++ra2Write;

            const float yL = tap0[i] + tap1[i] - tap2[i] + tap3[i] - tap4[i] - tap5[i] - tap6[i];
            const float yR = tap7[i] + tap8[i] - tap9[i] + tap10[i] - tap11[i] - tap12[i] - tap13[i];
            const bool isQuiet = std::fabs(xL) + std::fabs(xR) + std::fabs(yL) + std::fabs(yR) < quietLevel;
            quiet = isQuiet ? quiet + 1 : 0;
            yLs[i] = xL + mixNow * (gain * (yL + c * yR) - xL);
            yRs[i] = xR + mixNow * (gain * (yR + c * yL) - xR);
        }
        preLine.write = (preLine.write + uint32_t(n)) & preLine.mask;
        for (PlateLine& line : lines)
            line.write = (line.write + uint32_t(n)) & line.mask;
        done += n;
    }
    mix.current = mixNow;
    depth.current = depthNow;
    preLine.notePushes(startPre, frames);
    for (int32_t k = 0; k < lineCount; ++k)
        lines[k].notePushes(start[k], frames);
    inHigh = iH;
    inLow = iL;
    leftHigh = lH;
    leftLow = lL;
    rightHigh = rH;
    rightLow = rL;
    _mm_storeu_ps(lfoPhase, phase.v);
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
