#pragma once

#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynth.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#include <xmmintrin.h>

namespace Duzar::Ruzave
{
namespace DrumSynthMath
{
/** Steps a sample's read position by rate; at length or past it the position wraps back into
    0 … length when the sample loops, else the sample stops. */
[[gnu::always_inline]] inline void advanceReadPosition(float& position, float rate, float length, bool loop,
                                                       bool& stopped)
{
    position += rate;
    if (position >= length)
    {
        if (loop)
        {
            position -= length * std::floor(position / length);
            if (!(position < length)) position = 0.0f;
        }
        else
        {
            stopped = true;
        }
    }
}

/** std::min(a, b), NaN and signed zeros alike, without a branch: the models clamp signals whose
    side of the limit changes from sample to sample, which a branch would mispredict. */
inline float minOf(float a, float b)
{
    return _mm_cvtss_f32(_mm_min_ss(_mm_set_ss(b), _mm_set_ss(a)));
}

/** std::max(a, b), NaN and signed zeros alike, without a branch. */
inline float maxOf(float a, float b)
{
    return _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(b), _mm_set_ss(a)));
}

/** log2 from the float's bits, good to about 1e-4; x must be positive. */
inline float fastLog2(float x)
{
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    const float mantissa = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F000000u);
    const float y = float(bits) * 1.1920928955078125e-7f;
    return y - 124.22552f - 1.4980303f * mantissa - 1.72588f / (0.35208872f + mantissa);
}

/** 2^p, with p clamped at −126 so that the result stays a normal float. */
inline float fastExp2(float p)
{
    const float offset = p < 0.0f ? 1.0f : 0.0f;
    const float clipped = std::min(128.0f, std::max(-126.0f, p));
    const float z = clipped - float(int32_t(clipped)) + offset;
    const float scaled =
        8388608.0f * (clipped + 121.274055f + 27.728024f / (4.8425255f - z) - 1.4901291f * z);
    return std::bit_cast<float>(uint32_t(std::max(0.0f, std::min(2130706432.0f, scaled))));
}

/** x^e for positive x through the two approximations. */
inline float fastPow(float x, float e)
{
    return fastExp2(e * fastLog2(x));
}

/** 1/√x by the bit trick and one Newton step, within 0.2 %. */
inline float fastInverseSqrt(float x)
{
    const float y = std::bit_cast<float>(0x5F3759DFu - (std::bit_cast<uint32_t>(x) >> 1));
    return y * (1.5f - 0.5f * x * y * y);
}

/** Reads a shared table at phase p (cycles), interpolating; phases from −10 up are valid. */
inline float readTable(const float* table, float phase)
{
    // The clamps keep a runaway or NaN phase inside the table instead of indexing outside it.
    const float n = minOf(1.0e9f, maxOf(0.0f, (phase + 10.0f) * float(DrumSynth::tableSize)));
    const int32_t whole = int32_t(n);
    const float fraction = n - float(whole);
    // whole is not negative: the unsigned remainder is the same and cheaper.
    const uint32_t i = uint32_t(whole) % uint32_t(DrumSynth::tableSize);
    return table[i] + (table[i + 1] - table[i]) * fraction;
}

/** readTable at the phases of the first three lanes, as readTable gives each (the fourth lane's
    value is of no use). */
inline __m128 readTables(const float* table, __m128 phase)
{
    const __m128 n = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_add_ps(phase, _mm_set1_ps(10.0f)),
                                                      _mm_set1_ps(float(DrumSynth::tableSize))),
                                           _mm_setzero_ps()),
                                _mm_set1_ps(1.0e9f));
    const __m128i whole = _mm_cvttps_epi32(n);
    const __m128 fraction = _mm_sub_ps(n, _mm_cvtepi32_ps(whole));
    const uint32_t size = uint32_t(DrumSynth::tableSize);
    const uint32_t i0 = uint32_t(_mm_cvtsi128_si32(whole)) % size;
    const uint32_t i1 = uint32_t(_mm_cvtsi128_si32(_mm_shuffle_epi32(whole, 1))) % size;
    const uint32_t i2 = uint32_t(_mm_cvtsi128_si32(_mm_shuffle_epi32(whole, 2))) % size;
    // Each entry with the one after it in one load; the fourth lane reads the third's pair.
    auto pair = [&](uint32_t i)
    { return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(table + i))); };
    const __m128 p2 = pair(i2);
    const __m128 low = _mm_unpacklo_ps(pair(i0), pair(i1));
    const __m128 a = _mm_shuffle_ps(low, p2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m128 b = _mm_shuffle_ps(low, p2, _MM_SHUFFLE(0, 1, 3, 2));
    return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), fraction));
}

/** The power-law pitch approach: h moves towards a by k × (h − a)^e, never past it. */
inline float approachPitch(float h, float a, float k, float e)
{
    const float delta = h > a ? fastPow(h - a, e) : 0.0f;
    return std::max(a, h - k * delta);
}

/** The pitch-dependent gain of the kicks: hi above 375 Hz, mid in the 60 to 1125 Hz band. f below
    60 Hz latches low, after which the gain is 1. */
inline float pitchGain(float f, float hi, float mid, bool& low, bool highBand = true)
{
    if (low) return 1.0f;
    float g1 = 1.0f;
    if (highBand && f > 375.0f)
    {
        const float t = std::min(1.0f, f / 375.0f - 1.0f);
        g1 = t * hi + (1.0f - t);
    }
    float m = 1.0f;
    if (f < 60.0f)
    {
        m = 0.0f;
        low = true;
    }
    else if (f < 100.0f)
    {
        m = std::min(1.0f, (f - 60.0f) * 0.025f);
        m *= m;
    }
    else if (f > 750.0f)
    {
        m = std::max(0.0f, (f - 750.0f) * (-1.0f / 375.0f) + 1.0f);
        m *= m;
    }
    return g1 * (1.0f - m + mid * m);
}

/** value ×= factor for decaying envelopes, snapped to 0 before it could turn denormal. */
inline void decay(float& value, float factor)
{
    value *= factor;
    if (std::abs(value) < 1.0e-20f) value = 0.0f;
}
} // namespace DrumSynthMath

/** A stereo four-pole ladder-like filter with six taps, a ±2 limit and a cubic in its feedback path,
    and a cutoff envelope that the models apply at their own rate through updateCoefficients. */
struct DrumSynth::DrumFilter
{
    /** cutoff, resonance and envelopeSpeed run 0 … 1; the cutoff is 23.3688 × e^(8 × cutoff) Hz. */
    void setup(int32_t filterMode, bool monoInput, float rate, float cutoff, float resonanceAmount,
               float envelopeSpeed, float envelopeDepthAmount, float wetAmount)
    {
        logCutoff = 8.0f * cutoff + 3.1514f + std::log(1.0f / rate);
        resonance = 1.06f * resonanceAmount;
        inputGain = 0.31663677f;
        mode = filterMode;
        mono = monoInput ? 1 : 0;
        g = 0.0f;
        k = 0.0f;
        for (int i = 0; i < 7; ++i)
        {
            left[i] = 0.0f;
            right[i] = 0.0f;
        }
        envelope = 1.0f;
        envelopeCoefficient = 1.0f - std::exp(-std::exp(6.0f - 8.0f * envelopeSpeed) / rate);
        envelopeDepth = envelopeDepthAmount;
        dither = 1.0e-8f;
        firstStep = 1;
        wet = wetAmount;
        sampleRate = rate;
        samplePeriod = 1.0f / rate;
        logSamplePeriod = std::log(samplePeriod);
    }

    /** Moves the cutoff to where the envelope is now; returns the new g and k. */
    void updateCoefficients(float& gOut, float& kOut)
    {
        const float f = std::min(0.5f, std::exp(logCutoff + envelopeDepth * envelope));
        g = f + 0.8f * f * (1.0f - f);
        const float q = (f - 0.366f) * (f - 0.366f);
        k = ((20.0f * q + 7.0f) * q + 2.5f) * (1.0f - f) * resonance;
        gOut = g;
        kOut = k;
    }
    void updateCoefficients()
    {
        float a, b;
        updateCoefficients(a, b);
    }

    void setCoefficients(float newG, float newK)
    {
        g = newG;
        k = newK;
    }

    /** Filters one stereo sample in place (the left one only when mono, copied to the right). */
    void process(float& l, float& r, bool advanceEnvelope)
    {
        stepEnvelope(advanceEnvelope);
        l = channel(left, l);
        r = mono != 0 ? l : channel(right, r);
        endStep();
    }

    /** The same with a right input of 0, the result in x. */
    void processMono(float& x, bool advanceEnvelope)
    {
        stepEnvelope(advanceEnvelope);
        x = channel(left, x);
        if (mono == 0) channel(right, 0.0f);
        endStep();
    }

    /** processMono of a mono filter in mode Mode (its mode field), inlined with the tap fixed: for
        a caller that filters every sample one at a time. */
    template <int32_t Mode> [[gnu::always_inline]] void processMonoInMode(float& x, bool advanceEnvelope)
    {
        stepEnvelope(advanceEnvelope);
        x = channel<Mode>(left, x);
        endStep();
    }

    /** The envelope's part of process alone, for a caller that filters the block in
        DrumFilterSeries. */
    void stepEnvelopeOnly(bool advanceEnvelope)
    {
        stepEnvelope(advanceEnvelope);
        if (envelope < 1.0e-8f) envelope = 0.0f;
    }

    enum State
    {
        previousInput,
        stage4,
        stage3,
        stage2,
        stage1,
        bandPass,
        highPass
    };

    float logCutoff = 0.0f;
    float resonance = 0.0f;
    float inputGain = 0.31663677f;
    int32_t mode = 0;
    int32_t mono = 0;
    float g = 0.0f;
    float k = 0.0f;
    float left[7] = {};
    float right[7] = {};
    float envelope = 1.0f;
    float envelopeCoefficient = 0.0f;
    float envelopeDepth = 0.0f;
    float dither = 1.0e-8f;
    int32_t firstStep = 1;
    float wet = 1.0f;
    float sampleRate = 44100.0f, samplePeriod = 1.0f / 44100.0f, logSamplePeriod = 0.0f;
    /** The owner's choice of how a step is worked out (setup leaves it): false steps the stages
        one after the other on the new input, true forms their moves from the old state apart
        first, which leaves the feedback path a third as long for a quarter more operations. The
        short path pays where a sample waits for the filter's feedback (one filter pair in a
        vector); where other work fills that time it only adds operations. The two round
        differently. */
    bool shortFeedback = false;

private:
    void stepEnvelope(bool advance)
    {
        const bool wasFirst = firstStep != 0;
        if (wasFirst && envelope > 0.2f) firstStep = 0;
        const float target = wasFirst ? 0.5f : 0.0f;
        if (advance) envelope += (target - envelope) * envelopeCoefficient;
    }

    void endStep()
    {
        dither = -dither;
        if (envelope < 1.0e-8f) envelope = 0.0f;
    }

    /** One channel's step; Mode, when not −1, is the mode field's value. */
    template <int32_t Mode = -1> [[gnu::always_inline]] float channel(float* s, float x)
    {
        float u, s1, s2, s3, s4;
        if (shortFeedback)
            shortStep(s, x, u, s1, s2, s3, s4);
        else
        {
            u = inputGain * x + dither + 1.0e-8f - k * s[stage4];
            if (std::abs(u) >= 2.0f) u = u > 0.0f ? 2.0f : -2.0f;
            u = u - u * u * u * (1.0f / 12.0f);
            s1 = (s[previousInput] + u - 2.0f * s[stage1]) * g + s[stage1];
            s2 = (s[stage1] + s1 - 2.0f * s[stage2]) * g + s[stage2];
            s3 = (s[stage2] + s2 - 2.0f * s[stage3]) * g + s[stage3];
            s4 = (s3 + s[stage3] - 2.0f * s[stage4]) * g + s[stage4];
        }
        s[previousInput] = u;
        s[stage1] = s1;
        s[stage2] = s2;
        s[stage3] = s3;
        s[stage4] = s4;
        s[bandPass] = s4 - s2;
        s[highPass] = s1 - u;
        float tap;
        switch (Mode >= 0 ? Mode : mode)
        {
        case 1:
            tap = s3;
            break;
        case 2:
            tap = s2;
            break;
        case 3:
            tap = s1;
            break;
        case 4:
            tap = s[bandPass];
            break;
        case 5:
            tap = s[highPass];
            break;
        default:
            tap = s4;
            break;
        }
        return x * (1.0f - wet) + tap * wet;
    }

    /** The short feedback path's step: the new state into u and s1 … s4. */
    void shortStep(const float* s, float x, float& u, float& s1, float& s2, float& s3, float& s4) const
    {
        // Each stage moves by g × (its input before and now − twice itself). All of that but
        // g × the new input is known from the old state (e1 … e4), so stage 4 moves by
        // t = c + g^4 × u: the feedback path keeps the limiter, the cubic folded into that product,
        // and two sums. Every stage adds its move to its state last, so that a slow stage's state
        // takes a single rounding per step. DrumFilterSeries repeats this operation for operation.
        const float twoG = g + g;
        const float e1 = (s[previousInput] - 2.0f * s[stage1]) * g;
        const float e2 = (s[stage1] - s[stage2]) * twoG;
        const float e3 = (s[stage2] - s[stage3]) * twoG;
        const float e4 = (s[stage3] - s[stage4]) * twoG;
        const float c = ((e1 * g + e2) * g + e3) * g + e4;
        const float g2 = g * g;
        const float g4 = g2 * g2;
        const float g4Twelfth = g4 * (1.0f / 12.0f);
        float v = inputGain * x + dither + 1.0e-8f - k * s[stage4];
        if (std::abs(v) >= 2.0f) v = v > 0.0f ? 2.0f : -2.0f;
        const float v2 = v * v;
        u = v - v2 * v * (1.0f / 12.0f);
        s4 = s[stage4] + ((c + v * g4) - v2 * (v * g4Twelfth));
        const float d1 = e1 + u * g;
        const float d2 = e2 + d1 * g;
        const float d3 = e3 + d2 * g;
        s1 = s[stage1] + d1;
        s2 = s[stage2] + d2;
        s3 = s[stage3] + d3;
    }
};

/** Up to four DrumFilters in series over a block of stereo frames, each exactly as DrumFilter::process
    sample by sample, with the envelopes stepped apart (stepEnvelopeOnly): two filters to an SSE
    vector, one channel to a lane. Filter j runs 2j samples behind the first, so that its input, the
    output of the filter before it, was made two steps earlier and is never waited for: a step costs
    one filter's feedback path however many filters run. */
struct DrumSynth::DrumFilterSeries
{
    static constexpr int32_t maxFilters = 4;
    /** Frames per call. */
    static constexpr int32_t maxFrames = 64;

    /** frames: n interleaved stereo frames (n ≤ maxFrames); consume(i, l, r) takes the result of
        each frame in turn, in the loop that filters the later frames, so that its work runs beside
        theirs. g and k, when given, hold filter j's coefficients for frame i at [j × maxFrames + i];
        without them each filter keeps its own. A mono filter's right input must equal its left
        (its right state is left alone, as process does). */
    template <class Consume>
    static void run(DrumFilter* const* filters, int32_t count, const float* frames, int32_t n, const float* g,
                    const float* k, Consume&& consume)
    {
        if (n <= 0 || count <= 0) return;
        runLimited<true>(filters, count, frames, n, g, k, consume);
    }

    /** As run, the last filter's results into out (n interleaved frames, apart from frames).
        The ±2 limit in the filters' feedback leaves most signals as they are, yet its two
        operations sit on the path every step waits for: the stretch is filtered without it first,
        noting whether any input to it went beyond ±2, and only then filtered again with it. Either
        way the results are those of run. limitActed, the caller's, tells whether an input went
        beyond the limit in the last stretch: while one does, a stretch is filtered with the limit
        at once. */
    static void runInto(DrumFilter* const* filters, int32_t count, const float* frames, int32_t n,
                        const float* g, const float* k, float* out, bool& limitActed)
    {
        if (n <= 0 || count <= 0) return;
        auto store = [out](int32_t i, float l, float r)
        {
            out[2 * i] = l;
            out[2 * i + 1] = r;
        };
        if (!limitActed && runLimited<false, true>(filters, count, frames, n, g, k, store)) return;
        limitActed = !runLimited<true, true>(filters, count, frames, n, g, k, store);
    }

private:
    /** run with the limit (Limit) or without it. Track notes whether an input to the limit went
        beyond it, which the result tells (false); without the limit the filters are then left as
        they were. */
    template <bool Limit, bool Track = false, class Consume>
    static bool runLimited(DrumFilter* const* filters, int32_t count, const float* frames, int32_t n,
                           const float* g, const float* k, Consume& consume)
    {
        Lanes lanes[2];
        const int32_t groups = count > 2 ? 2 : 1;
        for (int32_t q = 0; q < groups; ++q)
            lanes[q].load(filters + 2 * q, std::min(2, count - 2 * q));
        const int32_t lag = 2 * (count - 1);
        Pipeline<Consume> p{count, frames, n, g, k, lag, consume};
        // The filters of a series share the first one's form.
        const bool shortFeedback = filters[0]->shortFeedback;
        bool within = true;
        auto forGroups = [&]<bool Short, bool PerFrame>()
        {
            if (groups == 2)
                within = p.template runAll<2, Short, PerFrame, Limit, Track>(lanes);
            else
                within = p.template runAll<1, Short, PerFrame, Limit, Track>(lanes);
        };
        if (g != nullptr)
            shortFeedback ? forGroups.template operator()<true, true>()
                          : forGroups.template operator()<false, true>();
        else
            shortFeedback ? forGroups.template operator()<true, false>()
                          : forGroups.template operator()<false, false>();
        if (!Limit && !within) return false;
        for (int32_t q = 0; q < groups; ++q)
            lanes[q].store(filters + 2 * q, std::min(2, count - 2 * q));
        return within;
    }

    /** Two filters' state, a channel to a lane: left and right of the first, then of the second. */
    struct Lanes
    {
        __m128 s[7];
        __m128 g, k, inputGain, wet, dry, dither;
        __m128 tap[6];
        /** The tap every used lane takes (0 … 5), or −1 where they differ. */
        int32_t sharedTap;
        /** Where the two filters take s4 and the high-pass, or the other way round: 0 and 5, or
            5 and 0; −1 otherwise. */
        int32_t tapPair;
        /** The output of the last two steps, the newer first. */
        __m128 out1, out2;
        bool mono[2];

        void load(DrumFilter* const* f, int32_t used)
        {
            // A missing second filter's lanes hold zeros.
            static constexpr float zeros[7] = {};
            const DrumFilter* first = f[0];
            const DrumFilter* second = used > 1 ? f[1] : nullptr;
            mono[0] = first->mono != 0;
            mono[1] = second != nullptr && second->mono != 0;
            const float* lane0 = first->left;
            const float* lane1 = mono[0] ? first->left : first->right;
            const float* lane2 = second != nullptr ? second->left : zeros;
            const float* lane3 = second == nullptr ? zeros : mono[1] ? second->left : second->right;
            for (int32_t i = 0; i < 7; ++i)
                s[i] = _mm_setr_ps(lane0[i], lane1[i], lane2[i], lane3[i]);
            auto pair = [&](float DrumFilter::*field)
            {
                const float a = first->*field, b = second != nullptr ? second->*field : 0.0f;
                return _mm_setr_ps(a, a, b, b);
            };
            g = pair(&DrumFilter::g);
            k = pair(&DrumFilter::k);
            inputGain = pair(&DrumFilter::inputGain);
            wet = pair(&DrumFilter::wet);
            dry = _mm_sub_ps(_mm_set1_ps(1.0f), wet);
            dither = pair(&DrumFilter::dither);
            const float modeA = float(first->mode), modeB = float(second != nullptr ? second->mode : 0);
            const __m128 mode = _mm_setr_ps(modeA, modeA, modeB, modeB);
            __m128 other = _mm_setzero_ps();
            // Modes 1 … 5 pick s3, s2, s1, the band-pass and the high-pass; anything else s4.
            for (int32_t m = 1; m <= 5; ++m)
            {
                tap[m] = _mm_cmpeq_ps(mode, _mm_set1_ps(float(m)));
                other = _mm_or_ps(other, tap[m]);
            }
            tap[0] = _mm_andnot_ps(other, _mm_castsi128_ps(_mm_set1_epi32(-1)));
            auto tapOf = [](int32_t m) { return m >= 1 && m <= 5 ? m : 0; };
            const int32_t tapA = tapOf(first->mode);
            sharedTap = second == nullptr || tapOf(second->mode) == tapA ? tapA : -1;
            const int32_t tapB = second != nullptr ? tapOf(second->mode) : tapA;
            tapPair = sharedTap < 0 && (tapA == 0 || tapA == 5) && (tapB == 0 || tapB == 5) ? tapA : -1;
            out1 = out2 = _mm_setzero_ps();
        }

        void store(DrumFilter* const* f, int32_t used) const
        {
            alignas(16) float v[8][4];
            for (int32_t i = 0; i < 7; ++i)
                _mm_store_ps(v[i], s[i]);
            _mm_store_ps(v[7], dither);
            for (int32_t j = 0; j < used; ++j)
            {
                DrumFilter& d = *f[j];
                for (int32_t i = 0; i < 7; ++i)
                {
                    d.left[i] = v[i][2 * j];
                    if (!mono[j]) d.right[i] = v[i][2 * j + 1];
                }
                d.dither = v[7][2 * j];
            }
        }
    };

    /** A step's coefficients and the products of g the short path takes. */
    struct Coefficients
    {
        __m128 g, k, twoG, g4, g4Twelfth;

        static Coefficients of(__m128 g, __m128 k)
        {
            const __m128 g2 = _mm_mul_ps(g, g);
            const __m128 g4 = _mm_mul_ps(g2, g2);
            return Coefficients{g, k, _mm_add_ps(g, g), g4, _mm_mul_ps(g4, _mm_set1_ps(1.0f / 12.0f))};
        }
    };

    /** The state a step feeds the next, held in registers through the unmasked steps. */
    struct Recurrence
    {
        __m128 u, s4, s3, s2, s1, dither;
    };

    /** One sample of every lane, as DrumFilter::channel, on the recurrence r with the constants of c. */
    template <bool Short, bool Limit = true, bool Track = false>
    [[gnu::always_inline]] static __m128 filterStep(Recurrence& r, const Lanes& c, const Coefficients& f,
                                                    __m128 x, __m128& bandPass, __m128& highPass,
                                                    __m128* beyond = nullptr)
    {
        const __m128 two = _mm_set1_ps(2.0f);
        const __m128 g = f.g, k = f.k;
        __m128 u, s1, s2, s3, s4;
        if constexpr (Short)
        {
            // The stages' moves from the old state first, as DrumFilter::shortStep forms them.
            const __m128 twoG = f.twoG, g4 = f.g4, g4Twelfth = f.g4Twelfth;
            const __m128 e1 = _mm_mul_ps(_mm_sub_ps(r.u, _mm_mul_ps(two, r.s1)), g);
            const __m128 e2 = _mm_mul_ps(_mm_sub_ps(r.s1, r.s2), twoG);
            const __m128 e3 = _mm_mul_ps(_mm_sub_ps(r.s2, r.s3), twoG);
            const __m128 e4 = _mm_mul_ps(_mm_sub_ps(r.s3, r.s4), twoG);
            const __m128 c4 = _mm_add_ps(
                _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(e1, g), e2), g), e3), g), e4);
            __m128 v = _mm_add_ps(_mm_add_ps(_mm_mul_ps(c.inputGain, x), r.dither), _mm_set1_ps(1.0e-8f));
            v = _mm_sub_ps(v, _mm_mul_ps(k, r.s4));
            // The limit leaves |v| ≤ 2 (and NaN) as it is: where asked, the largest |v| is kept,
            // off the feedback path (a NaN, the first operand, leaves it as it was).
            if constexpr (Track) *beyond = _mm_max_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), v), *beyond);
            if constexpr (Limit)
                // |v| ≥ 2 becomes ±2; NaN passes, as the scalar test lets it (v is the second operand).
                v = _mm_min_ps(two, _mm_max_ps(_mm_set1_ps(-2.0f), v));
            const __m128 v2 = _mm_mul_ps(v, v);
            u = _mm_sub_ps(v, _mm_mul_ps(_mm_mul_ps(v2, v), _mm_set1_ps(1.0f / 12.0f)));
            const __m128 t4 =
                _mm_sub_ps(_mm_add_ps(c4, _mm_mul_ps(v, g4)), _mm_mul_ps(v2, _mm_mul_ps(v, g4Twelfth)));
            s4 = _mm_add_ps(r.s4, t4);
            const __m128 d1 = _mm_add_ps(e1, _mm_mul_ps(u, g));
            const __m128 d2 = _mm_add_ps(e2, _mm_mul_ps(d1, g));
            const __m128 d3 = _mm_add_ps(e3, _mm_mul_ps(d2, g));
            s1 = _mm_add_ps(r.s1, d1);
            s2 = _mm_add_ps(r.s2, d2);
            s3 = _mm_add_ps(r.s3, d3);
        }
        else
        {
            u = _mm_add_ps(_mm_add_ps(_mm_mul_ps(c.inputGain, x), r.dither), _mm_set1_ps(1.0e-8f));
            u = _mm_sub_ps(u, _mm_mul_ps(k, r.s4));
            if constexpr (Track) *beyond = _mm_max_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), u), *beyond);
            if constexpr (Limit)
                // |u| ≥ 2 becomes ±2; NaN passes, as the scalar test lets it (u is the second operand).
                u = _mm_min_ps(two, _mm_max_ps(_mm_set1_ps(-2.0f), u));
            u = _mm_sub_ps(u, _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(u, u), u), _mm_set1_ps(1.0f / 12.0f)));
            auto stage = [&](__m128 a, __m128 b, __m128 own)
            { return _mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_add_ps(a, b), _mm_mul_ps(two, own)), g), own); };
            s1 = stage(r.u, u, r.s1);
            s2 = stage(r.s1, s1, r.s2);
            s3 = stage(r.s2, s2, r.s3);
            s4 = stage(s3, r.s3, r.s4);
        }
        r.u = u;
        r.s1 = s1;
        r.s2 = s2;
        r.s3 = s3;
        r.s4 = s4;
        r.dither = _mm_xor_ps(r.dither, _mm_castsi128_ps(_mm_set1_epi32(int32_t(0x80000000u))));
        bandPass = _mm_sub_ps(s4, s2);
        highPass = _mm_sub_ps(s1, u);
        // Mostly every lane takes the same tap, the high-pass or s4, or a pair of filters takes the
        // two: a branch the predictor learns rather than six masks.
        __m128 t;
        if (c.sharedTap == 5)
            t = highPass;
        else if (c.sharedTap == 0)
            t = s4;
        else if (c.tapPair == 0)
            t = _mm_shuffle_ps(s4, highPass, _MM_SHUFFLE(3, 2, 1, 0));
        else if (c.tapPair == 5)
            t = _mm_shuffle_ps(highPass, s4, _MM_SHUFFLE(3, 2, 1, 0));
        else
        {
            t = _mm_and_ps(c.tap[0], s4);
            t = _mm_or_ps(t, _mm_and_ps(c.tap[1], s3));
            t = _mm_or_ps(t, _mm_and_ps(c.tap[2], s2));
            t = _mm_or_ps(t, _mm_and_ps(c.tap[3], s1));
            t = _mm_or_ps(t, _mm_and_ps(c.tap[4], bandPass));
            t = _mm_or_ps(t, _mm_and_ps(c.tap[5], highPass));
        }
        return _mm_add_ps(_mm_mul_ps(x, c.dry), _mm_mul_ps(t, c.wet));
    }

    template <class Consume> struct Pipeline
    {
        int32_t count;
        const float* frames;
        int32_t n;
        const float* g;
        const float* k;
        int32_t lag;
        Consume& consume;

        /** Filter j's coefficient for step t, which is its frame t − 2j; 0 where it is idle. */
        float at(const float* c, int32_t j, int32_t t) const
        {
            const int32_t i = t - 2 * j;
            return j < count && i >= 0 && i < n ? c[j * maxFrames + i] : 0.0f;
        }

        /** What a step moves: the recurrences, the last two outputs and, tracked, the largest
            magnitude of the limit's input in each lane. */
        template <int32_t Groups> struct Live
        {
            Recurrence r[Groups];
            __m128 out1[Groups], out2[Groups];
            __m128 beyond;
        };

        /** Every step: the recurrences stay in registers. Filters start and finish at their lags,
            so the steps at either end (Edge) leave the idle ones as they were. */
        template <int32_t Groups, bool Short, bool PerFrame, bool Limit, bool Track>
        bool runAll(Lanes* lanes) const
        {
            Live<Groups> live;
            // The constants as locals, which the consumer's stores cannot reach: loop-invariant
            // products of them leave the loop.
            Lanes c[Groups];
            Coefficients fixed[Groups];
            // Where every filter is busy, filter j's coefficient for step t is at [t] from
            // j × maxFrames − 2j; a missing second filter of a pair reads the first's.
            const float* gFirst[Groups];
            const float* gSecond[Groups];
            const float* kFirst[Groups];
            const float* kSecond[Groups];
            // The loops over the groups are unrolled, so that the recurrences stay in registers.
#pragma GCC unroll 2
            for (int32_t q = 0; q < Groups; ++q)
            {
                const Lanes& l = lanes[q];
                c[q] = l;
                fixed[q] = Coefficients::of(l.g, l.k);
                const int32_t a = 2 * q, b = 2 * q + 1 < count ? 2 * q + 1 : a;
                if constexpr (PerFrame)
                {
                    gFirst[q] = g + (a * maxFrames - 2 * a);
                    kFirst[q] = k + (a * maxFrames - 2 * a);
                    gSecond[q] = g + (b * maxFrames - 2 * b);
                    kSecond[q] = k + (b * maxFrames - 2 * b);
                }
                live.r[q] = Recurrence{l.s[0], l.s[1], l.s[2], l.s[3], l.s[4], l.dither};
                live.out1[q] = l.out1;
                live.out2[q] = l.out2;
            }
            const int32_t last = count - 1;
            // Tracked, the busy steps note the largest input to the limit in each lane. The steps
            // at either end keep the limit and note nothing: their idle lanes' inputs mean nothing.
            live.beyond = _mm_setzero_ps();
            auto step = [&]<bool Edge>(Live<Groups> & s, int32_t t) __attribute__((always_inline))
            {
                __m128 x[Groups];
                __m128 frame = _mm_setzero_ps();
                if (!Edge || t < n)
                    frame =
                        _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(frames + 2 * t)));
                x[0] = _mm_movelh_ps(frame, s.out2[0]);
                if constexpr (Groups == 2)
                    x[1] = _mm_shuffle_ps(s.out2[0], s.out2[1], _MM_SHUFFLE(1, 0, 3, 2));
#pragma GCC unroll 2
                for (int32_t q = 0; q < Groups; ++q)
                {
                    Coefficients f = fixed[q];
                    if constexpr (PerFrame)
                    {
                        float ga, gb, ka, kb;
                        if constexpr (Edge)
                        {
                            ga = at(g, 2 * q, t), gb = at(g, 2 * q + 1, t);
                            ka = at(k, 2 * q, t), kb = at(k, 2 * q + 1, t);
                        }
                        else
                        {
                            ga = gFirst[q][t], gb = gSecond[q][t];
                            ka = kFirst[q][t], kb = kSecond[q][t];
                        }
                        f = Coefficients::of(_mm_setr_ps(ga, ga, gb, gb), _mm_setr_ps(ka, ka, kb, kb));
                    }
                    // At the edges a pair with neither filter busy is not stepped: what it would make
                    // feeds no busy filter. A missing second filter's lanes are never read.
                    bool onA = true, onB = true;
                    if constexpr (Edge)
                    {
                        const int32_t a = t - 4 * q, b = a - 2;
                        onA = a >= 0 && a < n;
                        onB = 2 * q + 1 < count ? b >= 0 && b < n : onA;
                        if (!onA && !onB)
                        {
                            s.out2[q] = s.out1[q];
                            continue;
                        }
                    }
                    const Recurrence before = s.r[q];
                    __m128 bandPass, highPass;
                    s.out2[q] = s.out1[q];
                    constexpr bool limited = Edge || Limit, tracked = !Edge && Track;
                    s.out1[q] = filterStep<Short, limited, tracked>(s.r[q], c[q], f, x[q], bandPass, highPass,
                                                                    &s.beyond);
                    if (Edge && !(onA && onB))
                    {
                        const __m128 on = _mm_castsi128_ps(
                            _mm_setr_epi32(onA ? -1 : 0, onA ? -1 : 0, onB ? -1 : 0, onB ? -1 : 0));
                        auto keep = [&](__m128& now, __m128 old)
                        { now = _mm_or_ps(_mm_and_ps(on, now), _mm_andnot_ps(on, old)); };
                        keep(s.r[q].u, before.u);
                        keep(s.r[q].s4, before.s4);
                        keep(s.r[q].s3, before.s3);
                        keep(s.r[q].s2, before.s2);
                        keep(s.r[q].s1, before.s1);
                        keep(s.r[q].dither, before.dither);
                    }
                }
                const int32_t i = t - lag;
                if (!Edge || (i >= 0 && i < n))
                {
                    __m128 y = s.out1[last / 2];
                    if (last % 2 != 0) y = _mm_movehl_ps(y, y);
                    consume(i, _mm_cvtss_f32(y), _mm_cvtss_f32(_mm_shuffle_ps(y, y, 1)));
                }
            };
            const int32_t fullFrom = std::min(lag, n + lag), fullTo = std::max(fullFrom, n);
            for (int32_t t = 0; t < fullFrom; ++t)
                step.template operator()<true>(live, t);
            {
                // The steps where every filter is busy work on a copy of their own, which the
                // consumer's stores cannot reach: it stays in registers rather than making each
                // step wait for its own stores.
                Live<Groups> busy = live;
                for (int32_t t = fullFrom; t < fullTo; ++t)
                    step.template operator()<false>(busy, t);
                live = busy;
            }
            const bool within = !Track || _mm_movemask_ps(_mm_cmplt_ps(_mm_set1_ps(2.0f), live.beyond)) == 0;
            if (!Limit && !within) return false;
            for (int32_t t = fullTo; t < n + lag; ++t)
                step.template operator()<true>(live, t);
#pragma GCC unroll 2
            for (int32_t q = 0; q < Groups; ++q)
            {
                Lanes& l = lanes[q];
                l.s[0] = live.r[q].u;
                l.s[1] = live.r[q].s4;
                l.s[2] = live.r[q].s3;
                l.s[3] = live.r[q].s2;
                l.s[4] = live.r[q].s1;
                l.s[5] = _mm_sub_ps(live.r[q].s4, live.r[q].s2);
                l.s[6] = _mm_sub_ps(live.r[q].s1, live.r[q].u);
                l.dither = live.r[q].dither;
                l.out1 = live.out1[q];
                l.out2 = live.out2[q];
            }
            return within;
        }
    };
};

/** Reads a mono 16-bit table with linear interpolation, advancing pitchHz / 100 table samples per
    call whatever the sample rate: a table recorded with a band at 100 Hz sounds it at pitchHz. */
struct DrumSynth::WaveTableReader
{
    /** Without data the length is 0 and every read yields 0. */
    void start(const int16_t* table, int32_t tableLength, float startValue, float startPosition)
    {
        data = tableLength > 0 ? table : nullptr;
        length = data != nullptr ? tableLength : 0;
        value = startValue;
        position = startPosition;
        wrap();
    }

    float read(float pitchHz)
    {
        if (length <= 0) return 0.0f;
        const int32_t i = int32_t(position);
        const float r = position - float(i);
        const int32_t next = i + 1 < length ? i + 1 : 0;
        const float result = ((1.0f - r) * float(data[i]) + r * float(data[next])) * (1.0f / 32768.0f);
        position += pitchHz * 0.01f;
        if (!(position < float(length)) || position < 0.0f) wrap();
        return result;
    }

    /** m reads at one pitch into out, as m calls of read give them: the positions step first, then
        four reads at a time. */
    void readBlock(float pitchHz, float* out, int32_t m)
    {
        if (length <= 0)
        {
            std::fill(out, out + std::max(m, 0), 0.0f);
            return;
        }
        const float step = pitchHz * 0.01f;
        const float end = float(length);
        const uint32_t endBits = std::bit_cast<uint32_t>(end);
        constexpr int32_t chunk = 64;
        alignas(16) float positions[chunk];
        for (int32_t start = 0; start < m; start += chunk)
        {
            const int32_t count = std::min(chunk, m - start);
            float p = position;
            for (int32_t k = 0; k < count; ++k)
            {
                positions[k] = p;
                p += step;
                // Below the end's bits a position is in [0, end); only at or above them is the
                // test itself needed.
                if (std::bit_cast<uint32_t>(p) >= endBits && (!(p < end) || p < 0.0f))
                {
                    position = p;
                    wrap();
                    p = position;
                }
            }
            position = p;
            float* const o = out + start;
            int32_t k = 0;
            const __m128i size = _mm_set1_epi32(length);
            for (; k + 4 <= count; k += 4)
            {
                // A position lies in [0, length): the truncation is the whole part, as in read.
                const __m128 at = _mm_load_ps(positions + k);
                const __m128i whole = _mm_cvttps_epi32(at);
                const __m128 r = _mm_sub_ps(at, _mm_cvtepi32_ps(whole));
                const __m128i after = _mm_add_epi32(whole, _mm_set1_epi32(1));
                alignas(16) int32_t i[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(i), whole);
                __m128 a, b;
                if (_mm_movemask_epi8(_mm_cmplt_epi32(after, size)) == 0xFFFF)
                {
                    // No read wraps: each entry and the one after it come in one 32-bit load.
                    auto pair = [&](int32_t x)
                    {
                        int32_t v;
                        std::memcpy(&v, data + x, sizeof v);
                        return _mm_cvtsi32_si128(v);
                    };
                    const __m128i pairs = _mm_unpacklo_epi64(_mm_unpacklo_epi32(pair(i[0]), pair(i[1])),
                                                             _mm_unpacklo_epi32(pair(i[2]), pair(i[3])));
                    a = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16));
                    b = _mm_cvtepi32_ps(_mm_srai_epi32(pairs, 16));
                }
                else
                {
                    const __m128i next = _mm_and_si128(after, _mm_cmplt_epi32(after, size));
                    alignas(16) int32_t j[4];
                    _mm_store_si128(reinterpret_cast<__m128i*>(j), next);
                    a = _mm_cvtepi32_ps(_mm_setr_epi32(data[i[0]], data[i[1]], data[i[2]], data[i[3]]));
                    b = _mm_cvtepi32_ps(_mm_setr_epi32(data[j[0]], data[j[1]], data[j[2]], data[j[3]]));
                }
                const __m128 v =
                    _mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_set1_ps(1.0f), r), a), _mm_mul_ps(r, b));
                _mm_storeu_ps(o + k, _mm_mul_ps(v, _mm_set1_ps(1.0f / 32768.0f)));
            }
            for (; k < count; ++k)
            {
                const int32_t i = int32_t(positions[k]);
                const float r = positions[k] - float(i);
                const int32_t next = i + 1 < length ? i + 1 : 0;
                o[k] = ((1.0f - r) * float(data[i]) + r * float(data[next])) * (1.0f / 32768.0f);
            }
        }
    }

    float position = 0.0f;
    float value = 0.0f;
    int32_t length = 0;
    const int16_t* data = nullptr;

private:
    void wrap()
    {
        if (length <= 0)
        {
            position = 0.0f;
            return;
        }
        // A step can be many table lengths long (a short table at a high pitch), so the position is
        // folded fully rather than by one length.
        const float len = float(length);
        position -= len * std::floor(position / len);
        if (!(position >= 0.0f && position < len)) position = 0.0f;
    }
};

/** A polynomial waveshaper, symmetric (mode 0) or asymmetric, clamped to ±1. */
struct DrumSynth::DriveShaper
{
    void init(int32_t shaperMode, float shaperGain)
    {
        mode = shaperMode;
        gain = shaperGain;
        inverseGain = shaperGain != 0.0f ? 1.0f / shaperGain : 0.0f;
    }

    float process(float x, float amount) const
    {
        const float v = gain * x;
        const float a2 = amount * amount;
        const float y = mode == 0 ? symmetricCurve(v, a2) : asymmetricCurve(v, a2);
        return DrumSynthMath::minOf(1.0f, DrumSynthMath::maxOf(-1.0f, y * inverseGain));
    }

    /** The symmetric curve of v = gain × x before the division by the gain; a2 is the amount squared. */
    static float symmetricCurve(float v, float a2) { return v + 6.6667f * a2 * (std::abs(v) * v - v); }

    /** The asymmetric curve, as symmetricCurve. */
    static float asymmetricCurve(float v, float a2)
    {
        return (v > 0.0f ? 0.0f : 4.708f * a2) * v * v + (1.0f + a2) * v - 1.177f * a2;
    }

    float gain = 1.0f;
    int32_t mode = 0;
    /** 1 / gain, so that a sample needs no division. */
    float inverseGain = 1.0f;
};

inline float DrumSynth::symmetricDrive(float gain, float x, float amount)
{
    // Inlined with a constant gain, the reciprocal folds away.
    const float y = DriveShaper::symmetricCurve(gain * x, amount * amount) * (1.0f / gain);
    return DrumSynthMath::minOf(1.0f, DrumSynthMath::maxOf(-1.0f, y));
}

/** A clipper with separate gains for the two half-waves and a quadratic knee of half-width c. */
struct DrumSynth::KneeClipper
{
    void init(float positiveGain, float negativeGain, float knee)
    {
        // With no knee the knee branch is never taken, and its coefficients would divide by 0.
        if (knee > 0.0f)
        {
            a = -1.0f / (4.0f * knee);
            b = (1.0f + 1.0f / knee) * 0.5f;
            c0 = (2.0f - knee - 1.0f / knee) * 0.25f;
        }
        else
        {
            a = b = c0 = 0.0f;
        }
        inversePositiveGain = positiveGain != 0.0f ? 1.0f / positiveGain : 0.0f;
        this->positiveGain = positiveGain;
        inverseNegativeGain = negativeGain != 0.0f ? 1.0f / negativeGain : 0.0f;
        this->negativeGain = negativeGain;
        c = std::max(0.0f, knee);
        upper = 1.0f + c;
        lower = 1.0f - c;
    }

    float process(float x) const
    {
        const float v = x >= 0.0f ? x * positiveGain : x * negativeGain;
        const float m = std::abs(v);
        const float sign = x >= 0.0f ? 1.0f : -1.0f;
        if (m > upper) return sign;
        if (m > lower) return sign * ((a * m + b) * m + c0);
        return v;
    }

    float a = 0.0f, b = 0.0f, c0 = 0.0f;
    float inversePositiveGain = 1.0f;
    float positiveGain = 1.0f;
    float inverseNegativeGain = 1.0f;
    float negativeGain = 1.0f;
    float c = 0.0f;
    /** The knee's ends, 1 + c and 1 − c, worked out once. */
    float upper = 1.0f, lower = 1.0f;
};

/** Three phases in cycles read through the sine-like table: the body and two partials of a kick. */
struct DrumSynth::PhaseTriple
{
    void init(float value)
    {
        phase1 = phase2 = phase3 = value;
        table = sineLikeTable();
    }

    void wrap()
    {
        phase1 -= std::floor(phase1);
        phase2 -= std::floor(phase2);
        phase3 -= std::floor(phase3);
    }

    /** Returns the table at phase 1; out gets the partials weighted by amplitude2 and amplitude3. */
    float readAdvance(float& out, float increment1, float increment2, float increment3, float amplitude2,
                      float amplitude3)
    {
        const __m128 r = DrumSynthMath::readTables(table, _mm_setr_ps(phase1, phase3, phase2, 0.0f));
        const float result = _mm_cvtss_f32(r);
        out = _mm_cvtss_f32(_mm_shuffle_ps(r, r, 1)) * amplitude3 +
              _mm_cvtss_f32(_mm_shuffle_ps(r, r, 2)) * amplitude2;
        phase1 += increment1;
        phase2 += increment2;
        phase3 += increment3;
        return result;
    }

    float phase1 = 0.0f, phase2 = 0.0f, phase3 = 0.0f;
    /** The sine-like table, looked up once at init rather than per sample. */
    const float* table = sineLikeTable();
};
} // namespace Duzar::Ruzave
