#pragma once

// The plate as it stood before its passes took eight frames at once under AVX2: PlateLanes,
// PlateLine, PlateNetwork and the octave plate's shifter, copied whole into a namespace of their
// own, so that a test can render the same input through the old code and the new and compare the
// bits. Test code only; not to be changed but to follow a deliberate change of the plate's sound.
#include "dsp/effects/common/BlockRamp.h"
#include "dsp/foundation/FourLanes.h"
#include "dsp/foundation/LineMemory.h"
#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/TarnEffect.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace Duzar::Ruzave::PlateReference
{

/** Samples of successive frames side by side, for the plate's passes along time: Four holds four
    frames in one SSE register, One a single frame, with the same interface, so that one pass body
    serves a stretch's groups of four and its last frames. Every lane's arithmetic is the float
    operation a scalar loop does, in the same order. */
struct PlateLanes
{
    struct One
    {
        float v;

        static constexpr int32_t width = 1;
        static One load(const float* p) { return {*p}; }
        static One all(float x) { return {x}; }
        template <class Fill> static One gather(Fill&& fill) { return {fill(0)}; }
        void store(float* p) const { *p = v; }
        /** Bit 0 set when the lane is below x (clear for a NaN). */
        int32_t below(float x) const { return v < x ? 1 : 0; }
        One abs() const { return {__builtin_fabsf(v)}; }
        friend One operator+(One a, One b) { return {a.v + b.v}; }
        friend One operator-(One a, One b) { return {a.v - b.v}; }
        friend One operator*(One a, One b) { return {a.v * b.v}; }
    };

    struct Four
    {
        __m128 v;

        static constexpr int32_t width = 4;
        static Four load(const float* p) { return {_mm_loadu_ps(p)}; }
        static Four all(float x) { return {_mm_set1_ps(x)}; }
        template <class Fill> static Four gather(Fill&& fill)
        {
            const float a = fill(0), b = fill(1), c = fill(2), d = fill(3);
            return {_mm_setr_ps(a, b, c, d)};
        }
        void store(float* p) const { _mm_storeu_ps(p, v); }
        int32_t below(float x) const { return _mm_movemask_ps(_mm_cmplt_ps(v, _mm_set1_ps(x))); }
        Four abs() const { return {_mm_andnot_ps(_mm_set1_ps(-0.0f), v)}; }
        friend Four operator+(Four a, Four b) { return {_mm_add_ps(a.v, b.v)}; }
        friend Four operator-(Four a, Four b) { return {_mm_sub_ps(a.v, b.v)}; }
        friend Four operator*(Four a, Four b) { return {_mm_mul_ps(a.v, b.v)}; }
    };

    /** body(Four{}, i) for i = 0, 4, … while four frames are left (when wide), then body(One{}, i)
        for the rest, in frame order. */
    template <class Body> [[gnu::always_inline]] static void run(int32_t n, bool wide, Body&& body)
    {
        int32_t i = 0;
        if (wide)
            for (; i + 4 <= n; i += 4)
                body(Four{}, i);
        for (; i < n; ++i)
            body(One{}, i);
    }

    /** The quiet count after frames whose quiet bits are mask (bit j for the j-th frame of width):
        it goes on growing through all-quiet frames and restarts after the last loud one. */
    static int64_t countQuiet(int64_t quiet, int32_t mask, int32_t width)
    {
        const int32_t all = (1 << width) - 1;
        if (mask == all) return quiet + width;
        const int32_t loud = ~mask & all;
        return int64_t(width - 1 - (31 - __builtin_clz(uint32_t(loud))));
    }
};

/** One delay line of the plate: reads are counted back from the write position (read back 1 is
    the sample just written, read back N the oldest of a line of N). The storage is a power of two
    at least room places longer than N, so reads wrap with a mask and give exactly what a ring of N
    samples gives, and a read after up to room further writes still finds what it would have found
    before them. The storage takes memory only as it fills, and clearing it zeroes only what was
    written. */
struct PlateLine
{
    static constexpr int32_t room = 256;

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

    /** The hook that leaves its samples as they are. */
    struct Pass
    {
        void operator()(float*, int32_t) const {}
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

    /** The plate over a block. inputShift (u, n) runs after the pre-delay, tankShift (x, n) on the
        right half's input; each replaces n successive samples of a frame each by the samples to go
        on with, and is called in frame order. */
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
    /** Frames in a row, up to the last one rendered, with input and taps below quietLevel. */
    int64_t getQuietSamples() const { return quietSamples; }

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
    /** The most frames of a stretch: the halves' delays reach at least this far back. */
    int32_t stretchLimit = 1;
    /** Whether the diffusers, and the modulated reads without depth, reach four frames back. */
    bool diffusersWide = false;
    bool stillWide = false;

    static constexpr int32_t maxStretch = PlateLine::room;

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
    constexpr bool inputPasses = std::is_same_v<std::decay_t<InputShift>, Pass>;
    constexpr bool tankPasses = std::is_same_v<std::decay_t<TankShift>, Pass>;
    // Two hooks with state of their own may share more (a random generator): they keep the order
    // of their calls, frame by frame.
    constexpr bool interleaved = !inputPasses && !tankPasses;
    const float h = block.decayGain, c = block.widthFactor, gain = block.wetGain;
    const float mixStep = ramping ? mix.step : 0.0f, depthStep = ramping ? depth.step : 0.0f;
    float mixNow = mix.current, depthNow = depth.current;
    // Without depth every modulated read lands on the line's end, trunc(span) with no fraction.
    const bool still = depthNow == 0.0f && depthStep == 0.0f;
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

    // The frames run in stretches, and a stretch in passes along time: the pre-delay's writes,
    // the recursions of one frame, the diffusers, each half's first allpass and delay, each
    // half's second allpass and delay, and the taps and the mix. A pass reads what the passes
    // before it wrote in the stretch, and what a later pass writes only from before the stretch:
    // the halves' cross-feeds and the damping filters read their delays at least a stretch back.
    // Every read at a fixed distance and every write moves on by one place a frame, so until one
    // of them reaches the end of its line's storage each is a plain pointer. The passes without a
    // recursion of one frame take four frames at once where what they read of their own lines
    // lies four frames back or more.
    alignas(16) float es[maxStretch];
    alignas(16) float tx[maxStretch];
    alignas(16) float qLs[maxStretch];
    alignas(16) float qRs[maxStretch];
    alignas(16) float mixes[maxStretch];
    alignas(16) int32_t nearPlaces[4 * maxStretch];
    alignas(16) float fs[4 * maxStretch];
    for (int32_t done = 0; done < frames;)
    {
        int32_t n = std::min(frames - done, stretchLimit);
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
        // Without depth a modulated read takes back span and span + 1.
        const float* stillNear[4] = {};
        const float* stillFar[4] = {};
        PlateLine* const modulated[4] = {&LA1, &LA2, &RA1, &RA2};
        if (still)
            for (int32_t m = 0; m < 4; ++m)
            {
                stillNear[m] = place(*modulated[m], 1 - modulated[m]->length);
                stillFar[m] = place(*modulated[m], -modulated[m]->length);
            }

        // Linear between read back trunc(d) and trunc(d) + 1 of modulated line m.
        auto modulatedRead = [&](auto lane, int32_t m, int32_t i) __attribute__((always_inline))
        {
            using V = decltype(lane);
            if (still)
            {
                const V a = V::load(stillNear[m] + i), b = V::load(stillFar[m] + i);
                return a + (b - a) * V::all(0.0f);
            }
            const float* const data = modulated[m]->buffer.data();
            const int32_t mask = int32_t(modulated[m]->mask);
            const int32_t* const near = nearPlaces + 4 * i + m;
            const float* const fraction = fs + 4 * i + m;
            if constexpr (V::width == 4)
            {
                // Where no frame's read lands on the storage's first place, the place before
                // it lies just below: one load takes both samples.
                const int32_t p0 = near[0], p1 = near[4], p2 = near[8], p3 = near[12];
                if ((p0 != 0) & (p1 != 0) & (p2 != 0) & (p3 != 0))
                {
                    const auto pair = [data](int32_t p)
                    { return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(data + p - 1))); };
                    const __m128 low = _mm_movelh_ps(pair(p0), pair(p1));
                    const __m128 high = _mm_movelh_ps(pair(p2), pair(p3));
                    const V b{_mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0))};
                    const V a{_mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1))};
                    const V f{_mm_setr_ps(fraction[0], fraction[4], fraction[8], fraction[12])};
                    return a + (b - a) * f;
                }
            }
            return V::gather(
                [&](int32_t j)
                {
                    const int32_t p = near[4 * j];
                    const float a = data[p];
                    const float b = data[(p - 1) & mask];
                    return a + (b - a) * fraction[4 * j];
                });
        };
        auto diffuse = [](auto s, float* put, const float* get, int32_t i, float g)
        {
            using V = decltype(s);
            const V d = V::load(get + i);
            const V v = s - V::all(g) * d;
            v.store(put + i);
            return V::all(g) * v + d;
        };
        auto diffuseAll = [&](auto s, int32_t i)
        {
            s = diffuse(s, d1Put, d1Get, i, a1);
            s = diffuse(s, d2Put, d2Get, i, a1);
            s = diffuse(s, d3Put, d3Get, i, a2);
            return diffuse(s, d4Put, d4Get, i, a2);
        };
        const float* const xLs = inL + done;
        const float* const xRs = inR + done;
        float* const yLs = outL + done;
        float* const yRs = outR + done;

        // The pre-delay's writes, before its reads.
        PlateLanes::run(n, true,
                        [&](auto lane, int32_t i)
                        {
                            using V = decltype(lane);
                            ((V::load(xLs + i) + V::load(xRs + i)) * V::all(0.5f)).store(prePut + i);
                        });
        // What runs frame by frame, side by side: the ramps, the LFOs, the input hook and filters
        // and the damping band-passes, which read their delays from before the stretch.
        if constexpr (!interleaved && !inputPasses)
        {
            std::copy(preGet, preGet + n, es);
            inputShift(es, n);
        }
        const float* const us = inputPasses ? preGet : es;
        __m128i nearest = _mm_set1_epi32(INT32_MAX);
        const __m128i writes =
            _mm_setr_epi32(int32_t(LA1.write), int32_t(LA2.write), int32_t(RA1.write), int32_t(RA2.write));
        const __m128i masks =
            _mm_setr_epi32(int32_t(LA1.mask), int32_t(LA2.mask), int32_t(RA1.mask), int32_t(RA2.mask));
        __m128 highs = _mm_setr_ps(lH, rH, iH, 0.0f), lows = _mm_setr_ps(lL, rL, iL, 0.0f);
        const __m128 highCoefficients = _mm_setr_ps(cDH, cDH, cIH, 0.0f);
        const __m128 lowCoefficients = _mm_setr_ps(cDL, cDL, cIL, 0.0f);
        const __m128 decays = _mm_set1_ps(h);
        // The frame loop is made once for each way a block can ramp and move its LFOs' reads.
        auto frameLoop = [&](auto stillTag, auto rampTag) __attribute__((always_inline))
        {
            constexpr bool stillReads = decltype(stillTag)::value;
            constexpr bool ramps = decltype(rampTag)::value;
            for (int32_t i = 0; i < n; ++i)
            {
                if constexpr (ramps)
                {
                    mixNow += mixStep;
                    mixes[i] = mixNow;
                    depthNow += depthStep;
                }
                const FourLanes p = phase + increment;
                phase = FourLanes::select(_mm_cmpgt_ps(p.v, one.v), p, p - one);
                if constexpr (!stillReads)
                {
                    const FourLanes delay =
                        (one - (two * phase - one).abs() * FourLanes::all(depthNow)) * span;
                    const __m128i whole = _mm_cvttps_epi32(delay.v);
                    (delay - FourLanes(_mm_cvtepi32_ps(whole))).store(fs + 4 * i);
                    // Read back k of a line whose write position is w: place (w − k) & mask.
                    _mm_store_si128(
                        reinterpret_cast<__m128i*>(nearPlaces + 4 * i),
                        _mm_and_si128(_mm_sub_epi32(_mm_add_epi32(writes, _mm_set1_epi32(i)), whole), masks));
                    const __m128i less = _mm_cmplt_epi32(whole, nearest);
                    nearest = _mm_or_si128(_mm_and_si128(less, whole), _mm_andnot_si128(less, nearest));
                }
                float u;
                if constexpr (interleaved)
                {
                    u = preGet[i];
                    inputShift(&u, 1);
                }
                else
                    u = us[i];
                // The damping filters of both halves and the input filters, a lane each.
                const __m128 delayed = _mm_unpacklo_ps(_mm_load_ss(ld1Get + i), _mm_load_ss(rd1Get + i));
                const __m128 in = _mm_movelh_ps(delayed, _mm_set_ss(u));
                highs = _mm_add_ps(highs, _mm_mul_ps(_mm_sub_ps(in, highs), highCoefficients));
                lows = _mm_add_ps(lows, _mm_mul_ps(_mm_sub_ps(highs, lows), lowCoefficients));
                const __m128 bands = _mm_sub_ps(highs, lows);
                const __m128 q = _mm_mul_ps(bands, decays);
                _mm_store_ss(qLs + i, q);
                _mm_store_ss(qRs + i, _mm_shuffle_ps(q, q, _MM_SHUFFLE(1, 1, 1, 1)));
                const float s = _mm_cvtss_f32(_mm_movehl_ps(bands, bands));
                if constexpr (interleaved)
                {
                    const float e = diffuseAll(PlateLanes::One{s}, i).v;
                    es[i] = e;
                    tx[i] = e + h * ld2Get[i];
                    tankShift(tx + i, 1);
                }
                else
                    es[i] = s;
            }
        };
        if (still)
            ramping ? frameLoop(std::true_type{}, std::true_type{})
                    : frameLoop(std::true_type{}, std::false_type{});
        else
            ramping ? frameLoop(std::false_type{}, std::true_type{})
                    : frameLoop(std::false_type{}, std::false_type{});
        alignas(16) float states[8];
        _mm_store_ps(states, highs);
        _mm_store_ps(states + 4, lows);
        lH = states[0];
        rH = states[1];
        iH = states[2];
        lL = states[4];
        rL = states[5];
        iL = states[6];
        bool tankWide = stillWide;
        if (!still)
        {
            alignas(16) int32_t k[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(k), nearest);
            tankWide = std::min(std::min(k[0], k[1]), std::min(k[2], k[3])) >= 4;
        }
        if constexpr (!interleaved)
        {
            PlateLanes::run(n, diffusersWide,
                            [&](auto lane, int32_t i)
                            {
                                using V = decltype(lane);
                                diffuseAll(V::load(es + i), i).store(es + i);
                            });
            if constexpr (!tankPasses)
            {
                for (int32_t i = 0; i < n; ++i)
                    tx[i] = es[i] + h * ld2Get[i];
                tankShift(tx, n);
            }
        }

        // Each half's first allpass and delay.
        PlateLanes::run(n, tankWide,
                        [&](auto lane, int32_t i)
                        {
                            using V = decltype(lane);
                            const V e = V::load(es + i);
                            const V g = V::all(a3);
                            {
                                const V x = e + V::all(h) * V::load(rd2Get + i);
                                const V d = modulatedRead(lane, 0, i);
                                const V v = x + g * d;
                                v.store(la1Put + i);
                                (d - g * v).store(ld1Put + i);
                            }
                            {
                                const V x =
                                    tankPasses ? e + V::all(h) * V::load(ld2Get + i) : V::load(tx + i);
                                const V d = modulatedRead(lane, 2, i);
                                const V v = x + g * d;
                                v.store(ra1Put + i);
                                (d - g * v).store(rd1Put + i);
                            }
                        });
        // Each half's second allpass and delay.
        PlateLanes::run(n, tankWide,
                        [&](auto lane, int32_t i)
                        {
                            using V = decltype(lane);
                            const V g = V::all(a4);
                            {
                                const V d = modulatedRead(lane, 1, i);
                                const V v = V::load(qLs + i) - g * d;
                                v.store(la2Put + i);
                                (g * v + d).store(ld2Put + i);
                            }
                            {
                                const V d = modulatedRead(lane, 3, i);
                                const V v = V::load(qRs + i) - g * d;
                                v.store(ra2Put + i);
                                (g * v + d).store(rd2Put + i);
                            }
                        });
        // The taps, the quiet count and the mix.
        PlateLanes::run(
            n, true,
            [&](auto lane, int32_t i)
            {
                using V = decltype(lane);
                auto at = [i](const float* p) { return V::load(p + i); };
                const V xL = at(xLs), xR = at(xRs);
                const V yL = at(tap0) + at(tap1) - at(tap2) + at(tap3) - at(tap4) - at(tap5) - at(tap6);
                const V yR = at(tap7) + at(tap8) - at(tap9) + at(tap10) - at(tap11) - at(tap12) - at(tap13);
                quiet = PlateLanes::countQuiet(
                    quiet, (xL.abs() + xR.abs() + yL.abs() + yR.abs()).below(quietLevel), V::width);
                const V m = ramping ? at(mixes) : V::all(mixNow);
                const V g = V::all(gain), w = V::all(c);
                (xL + m * (g * (yL + w * yR) - xL)).store(yLs + i);
                (xR + m * (g * (yR + w * yL) - xR)).store(yRs + i);
            });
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

namespace
{

constexpr int32_t lineSizes[PlateNetwork::lineCount] = {142,  107,  379, 277,  672,  1800,
                                                        4453, 3720, 908, 2656, 4217, 3163};
constexpr int32_t tapSizes[14] = {266, 2974, 1913, 1996, 1990, 187, 1066,
                                  353, 3627, 1228, 2673, 2111, 335, 121};
} // namespace

inline void PlateLine::resize(int32_t n)
{
    n = std::max(n, 1);
    uint32_t size = 2;
    while (size < uint32_t(n) + uint32_t(room))
        size <<= 1;
    if (buffer.size() != size) buffer.allocate(size);
    mask = size - 1;
    length = n;
    write &= mask;
}

inline void PlateLine::clear()
{
    buffer.clear();
}

inline PlateNetwork::PlateNetwork() = default;

inline void PlateNetwork::prepare(float rate)
{
    sampleRate = rate > 0.0f ? rate : 44100.0f;
    inverseSampleRate = 1.0f / sampleRate;
    preLine.resize(int32_t(0.25f * sampleRate));
    for (int32_t k = 0; k < lineCount; ++k)
        lines[k].resize(scaledLength(lineSizes[k], sampleRate));
    for (int32_t k = 0; k < 14; ++k)
        taps[k] = std::max(scaledLength(tapSizes[k], sampleRate), 1);
    preLine.clear();
    for (auto& line : lines)
        line.clear();
    inHigh = inLow = leftHigh = leftLow = rightHigh = rightLow = 0.0f;
    quietSpan = preLine.length;
    for (const auto& line : lines)
        quietSpan += line.length;
    quietSamples = 0;
    flushed = true;
    const int32_t shortestDelay = std::min({lines[leftDelay1].length, lines[leftDelay2].length,
                                            lines[rightDelay1].length, lines[rightDelay2].length});
    stretchLimit = std::clamp(shortestDelay - 1, 1, maxStretch);
    diffusersWide = std::min({lines[inputDiffuser1].length, lines[inputDiffuser2].length,
                              lines[inputDiffuser3].length, lines[inputDiffuser4].length}) >= 4;
    const int32_t shortestAllpass = std::min({lines[leftAllpass1].length, lines[leftAllpass2].length,
                                              lines[rightAllpass1].length, lines[rightAllpass2].length});
    stillWide = shortestAllpass - 1 >= 4;
}

inline void PlateNetwork::flushQuietLines()
{
    preLine.clear();
    for (auto& line : lines)
        line.clear();
    inHigh = inLow = leftHigh = leftLow = rightHigh = rightLow = 0.0f;
    flushed = true;
}

inline void PlateNetwork::setPreDelay(float x)
{
    const int32_t n = preLine.length;
    preDelay = std::clamp(int32_t(float(n - 1) * x + 1.0f), 1, std::max(n, 1));
}

inline void PlateNetwork::setPreLowCut(float x)
{
    cInLow = onePoleCoefficient(sharedParameterTypes().lowFrequency.normalisedToValue(x) * inverseSampleRate);
}

inline void PlateNetwork::setPreHighCut(float x)
{
    cInHigh =
        onePoleCoefficient(sharedParameterTypes().highFrequency.normalisedToValue(x) * inverseSampleRate);
}

inline void PlateNetwork::setDiffusion(float x)
{
    g1 = 0.76f + 0.2f * (x - 0.5f);
    g2 = 0.666f + 0.2f * (x - 0.5f);
    g3 = 0.707f + 0.1f * (x - 0.5f);
    g4 = 0.571f + 0.1f * (x - 0.5f);
}

inline void PlateNetwork::setDampingLowCut(float x)
{
    cDampLow =
        onePoleCoefficient(sharedParameterTypes().lowFrequency.normalisedToValue(x) * inverseSampleRate);
}

inline void PlateNetwork::setDampingHighCut(float x)
{
    cDampHigh =
        onePoleCoefficient(sharedParameterTypes().highFrequency.normalisedToValue(x) * inverseSampleRate);
}

inline void PlateNetwork::setModulationSpeed(float x)
{
    const float r = 0.01f + 9.99f * x * x;
    const float ratios[4] = {1.0f, 1.13f, 1.11f, 1.17f};
    for (int32_t k = 0; k < 4; ++k)
        lfoIncrement[k] = 0.5f * ratios[k] * r / sampleRate;
}

inline void PlateNetwork::setModulationAmount(float x)
{
    depth.target = 0.5f * x;
    rampPending = true;
}

inline void PlateNetwork::setMix(float x)
{
    mix.target = x;
    rampPending = true;
}

inline void PlateNetwork::settleRamps()
{
    rampPending = false;
    mix.jumpToTarget();
    depth.jumpToTarget();
}

inline bool PlateNetwork::startRamps(float rampStep)
{
    if (!rampPending) return false;
    rampPending = false;
    const bool mixMoves = mix.startBlock(rampStep);
    const bool depthMoves = depth.startBlock(rampStep * 0.5f);
    rampPending = mixMoves || depthMoves;
    return rampPending;
}

/** Four heads read a 0.75 s buffer at twice the write speed; each head's weight rises from 0
    at the write position to 1 half a buffer away, and the four weights always sum to 2. */
class OctaveShifter
{
public:
    /** Resizes for the rate when the length changes, restarting the heads. */
    void prepare(float sampleRate);
    /** Zeroes what the buffer was written since it was last zero. */
    void clear();
    float process(float x, float feedback)
    {
        // The four heads side by side: each reads its place and the next, both wrapped to
        // the buffer, and moves on two; its weight follows its distance from the write
        // position after the move.
        const __m128i m = _mm_set1_epi32(length);
        const __m128i one = _mm_set1_epi32(1);
        const auto wrap = [m](__m128i at)
        { return _mm_sub_epi32(at, _mm_andnot_si128(_mm_cmplt_epi32(at, m), m)); };
        const __m128i next = wrap(_mm_add_epi32(heads, one));
        const __m128i moved = wrap(_mm_add_epi32(next, one));
        alignas(16) int32_t first[4], second[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(first), heads);
        _mm_store_si128(reinterpret_cast<__m128i*>(second), next);
        heads = moved;
        const float* const data = buffer.data();
        const __m128 s = _mm_setr_ps(data[first[0]] + data[second[0]], data[first[1]] + data[second[1]],
                                     data[first[2]] + data[second[2]], data[first[3]] + data[second[3]]);
        const __m128i d = _mm_sub_epi32(moved, _mm_set1_epi32(int32_t(write)));
        const __m128i sign = _mm_srai_epi32(d, 31);
        const __m128i dist = _mm_sub_epi32(_mm_xor_si128(d, sign), sign);
        const __m128i near = _mm_cmplt_epi32(dist, _mm_set1_epi32(length / 2));
        const __m128i fold =
            _mm_or_si128(_mm_and_si128(near, dist), _mm_andnot_si128(near, _mm_sub_epi32(m, dist)));
        alignas(16) float term[4];
        _mm_store_ps(term, _mm_mul_ps(_mm_mul_ps(_mm_cvtepi32_ps(fold), _mm_set1_ps(slope)), s));
        float sum = 0.0f;
        for (const float t : term)
            sum += t;
        const float y = sum * 0.25f;
        buffer[size_t(write)] = x + feedback * y;
        ++pushes;
        if (++write >= uint64_t(length)) write = 0;
        return y;
    }
    /** process() over n samples in place, each replaced by share · y + (1 − share) · x: four
        frames at once where no head wraps or reads what those frames write. */
    void run(float* samples, int32_t n, float share, float feedback);
    int32_t getLength() const { return length; }
    uint64_t getHead(int32_t j) const
    {
        alignas(16) int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), heads);
        return uint64_t(lanes[j]);
    }

private:
    LineMemory buffer;
    int32_t length = 0;
    uint64_t write = 0;
    /** The four read heads, one a lane. */
    __m128i heads = _mm_setr_epi32(1, 0, 0, 0);
    float slope = INFINITY;
    /** The write position when the buffer was last zero, and the writes since. */
    uint64_t clearedAt = 0;
    uint64_t pushes = 0;
};

inline void OctaveShifter::prepare(float sampleRate)
{
    const int32_t m = std::max(int32_t(0.75f * sampleRate), 4);
    if (m == length) return;
    buffer.allocate(size_t(m));
    length = m;
    write = 0;
    clearedAt = 0;
    pushes = 0;
    heads = _mm_setr_epi32(1, m / 4, m / 2, int32_t((3 * int64_t(m)) / 4));
    slope = 2.0f / float(m);
}

inline void OctaveShifter::clear()
{
    buffer.noteRingWrites(size_t(clearedAt), size_t(std::min<uint64_t>(pushes, uint64_t(length))));
    buffer.clear();
    clearedAt = write;
    pushes = 0;
}

inline void OctaveShifter::run(float* samples, int32_t n, float share, float feedback)
{
    const float rest = 1.0f - share;
    const __m128 shareLanes = _mm_set1_ps(share), restLanes = _mm_set1_ps(rest);
    const __m128 slopeLanes = _mm_set1_ps(slope), quarter = _mm_set1_ps(0.25f);
    const __m128 feedbackLanes = _mm_set1_ps(feedback);
    const __m128i m = _mm_set1_epi32(length), half = _mm_set1_epi32(length / 2);
    const __m128i steps = _mm_setr_epi32(2, 3, 4, 5);
    // A head's first place must stay below length − 8 through four frames; a head 2 to 7
    // places behind the write position reads what the same four frames write.
    const __m128i lastFirst = _mm_set1_epi32(length - 9);
    const __m128i catching = _mm_set1_epi32(-8), caught = _mm_set1_epi32(-1);
    float* const data = buffer.data();
    int32_t i = 0;
    while (i < n)
    {
        const int32_t w = int32_t(write);
        if (i + 4 <= n && w + 4 <= length)
        {
            const __m128i behind = _mm_sub_epi32(heads, _mm_set1_epi32(w));
            const __m128i blocked = _mm_or_si128(
                _mm_cmpgt_epi32(heads, lastFirst),
                _mm_and_si128(_mm_cmpgt_epi32(behind, catching), _mm_cmplt_epi32(behind, caught)));
            if (_mm_movemask_epi8(blocked) == 0)
            {
                alignas(16) int32_t first[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(first), heads);
                alignas(16) int32_t gap[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(gap), behind);
                // Frame t of the four: a head reads first + 2t and the place after, moves to
                // first + 2t + 2, and the write position is w + t.
                __m128 sum = _mm_setzero_ps();
                for (int32_t j = 0; j < 4; ++j)
                {
                    const __m128 a = _mm_loadu_ps(data + first[j]);
                    const __m128 b = _mm_loadu_ps(data + first[j] + 4);
                    const __m128 pairs = _mm_add_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)),
                                                    _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
                    const __m128i d = _mm_add_epi32(_mm_set1_epi32(gap[j]), steps);
                    const __m128i sign = _mm_srai_epi32(d, 31);
                    const __m128i dist = _mm_sub_epi32(_mm_xor_si128(d, sign), sign);
                    const __m128i near = _mm_cmplt_epi32(dist, half);
                    const __m128i fold = _mm_or_si128(_mm_and_si128(near, dist),
                                                      _mm_andnot_si128(near, _mm_sub_epi32(m, dist)));
                    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_mul_ps(_mm_cvtepi32_ps(fold), slopeLanes), pairs));
                }
                const __m128 y = _mm_mul_ps(sum, quarter);
                const __m128 x = _mm_loadu_ps(samples + i);
                _mm_storeu_ps(data + w, _mm_add_ps(x, _mm_mul_ps(feedbackLanes, y)));
                _mm_storeu_ps(samples + i, _mm_add_ps(_mm_mul_ps(shareLanes, y), _mm_mul_ps(restLanes, x)));
                heads = _mm_add_epi32(heads, _mm_set1_epi32(8));
                pushes += 4;
                write += 4;
                if (write >= uint64_t(length)) write = 0;
                i += 4;
                continue;
            }
        }
        const float x = samples[i];
        samples[i] = share * process(x, feedback) + rest * x;
        ++i;
    }
}

} // namespace Duzar::Ruzave::PlateReference
