#pragma once

#include "dsp/synthengines/template/SineLikeTable.h"
#include "dsp/synthengines/voiceuser/modernanalog/BandLimitedWave.h"

#include <cmath>
#include <cstdint>

#include <xmmintrin.h>

namespace Duzar::Ruzave
{
/** The arithmetic of a band-limited jump into slots laid out in reading order, over the impulse's
    rows (BandLimitedWave::impulseRows): BandLimitedWave's own jumps and a stretch's inline ones
    come out the same. */
struct ImpulseJumps
{
    static constexpr int32_t taps = BandLimitedWave::ringSize;

    /** Adds a jump that happened fraction (0 … 1 of a sample) before now as the band-limited
        impulse from at on; returns how much of the jump the slots received (the taps' sum). */
    [[gnu::always_inline]] static float insertAt(const float* rows, float* at, float jump, float fraction)
    {
        float t;
        const float* below = rowFor(rows, fraction, t);
        const float* above = below + 2 * taps;
        // Tap by tap four at a time; the sum as tapSum groups it.
        const __m128 fractionV = _mm_set1_ps(t), jumpV = _mm_set1_ps(jump);
        __m128 v[4];
#pragma GCC unroll 4
        for (int32_t k = 0; k < 4; ++k)
        {
            v[k] = scaledTaps(below, above, 4 * k, fractionV, jumpV);
            _mm_storeu_ps(at + 4 * k, _mm_add_ps(_mm_loadu_ps(at + 4 * k), v[k]));
        }
        return tapSum(_mm_add_ps(_mm_add_ps(v[0], v[2]), _mm_add_ps(v[1], v[3])));
    }
    /** The taps' sum from the four lanes of (t0 + t8) + (t4 + t12), (t1 + t9) + (t5 + t13), …
        (in any order of lanes): lanes 0 and 2 and lanes 1 and 3 first, then the two. A tree of
        short chains where a run of 16 additions would hold the jump's level back; every jump,
        however its taps lie in vectors, adds them up in this grouping (each addition's operands
        may come either way round: the result is the same). */
    static float tapSum(__m128 quarters)
    {
        const __m128 halves = _mm_add_ps(quarters, _mm_movehl_ps(quarters, quarters));
        return _mm_cvtss_f32(_mm_add_ss(halves, _mm_shuffle_ps(halves, halves, 1)));
    }
    /** The same eight taps at a time, for code built for AVX, which takes the eight in one
        operation (elsewhere they would take more than four at a time). */
    [[gnu::always_inline]] static float insertAtEight(const float* rows, float* at, float jump,
                                                      float fraction)
    {
        float t;
        const float* below = rowFor(rows, fraction, t);
        const float* above = below + 2 * taps;
        // Each tap as a lone tap would be, in separate steps so that none fuses.
        using EightTaps = float __attribute__((vector_size(32)));
        const EightTaps fractionV = {t, t, t, t, t, t, t, t};
        const EightTaps jumpV = {jump, jump, jump, jump, jump, jump, jump, jump};
        EightTaps v[2];
#pragma GCC unroll 2
        for (int32_t k = 0; k < 2; ++k)
        {
            EightTaps a, b, slots;
            __builtin_memcpy(&a, below + 8 * k, sizeof a);
            __builtin_memcpy(&b, above + 8 * k, sizeof b);
            __builtin_memcpy(&slots, at + 8 * k, sizeof slots);
            const EightTaps step = (b - a) * fractionV;
            v[k] = (a + step) * jumpV;
            slots += v[k];
            __builtin_memcpy(at + 8 * k, &slots, sizeof slots);
        }
        // Lanes j and j + 4 of (t0 + t8), (t1 + t9), …: tapSum's grouping.
        const EightTaps pairs = v[0] + v[1];
        __m128 low, high;
        __builtin_memcpy(&low, &pairs, sizeof low);
        __builtin_memcpy(&high, reinterpret_cast<const char*>(&pairs) + sizeof low, sizeof high);
        return tapSum(_mm_add_ps(low, high));
    }
    /** The impulse's row below a jump's position and the fraction towards the next. */
    static const float* rowFor(const float* rows, float fraction, float& t)
    {
        constexpr int32_t phases = 64;
        const float k = float(phases) * (fraction > 0.0f ? (fraction < 1.0f ? fraction : 1.0f) : 0.0f);
        int32_t i = int32_t(k);
        t = k - float(i);
        // A jump a whole sample ago reads the last column, which the 1025th entry closes for the last
        // tap only: take it as the end of the column before.
        if (i == phases)
        {
            i = phases - 1;
            t = 1.0f;
        }
        return rows + 2 * taps * i;
    }
    /** Four taps from tap on, interpolated between the rows at t and scaled by the jump, as a lone
        tap would be. */
    static __m128 scaledTaps(const float* below, const float* above, int32_t tap, __m128 t, __m128 jump)
    {
        const __m128 a = _mm_loadu_ps(below + tap);
        const __m128 b = _mm_loadu_ps(above + tap);
        return _mm_mul_ps(_mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), t)), jump);
    }
};

/** The generators of the basic shapes, one sub-sample at a time, and their runs over a whole
    output sample. Kept inline here for the oscillator, which renders its most common case with
    the generator inlined into the rest of the sample. Wave is BandLimitedWave, or a stand-in with
    the same members that a stretch of samples keeps in locals. */
template <typename Wave> struct WaveGeneratorsOf
{
    // Each generator is inlined into the runs of whole output samples below; its address still serves
    // the callers that take one sub-sample at a time.
    [[gnu::always_inline]] static float plainSaw(Wave& w, const float*, float a, float dp)
    {
        if (a < w.previousPhase) sumJump(w, -1.0f, fractionOf(a, dp));
        w.moveTo(2.0f * a - 1.0f);
        return finish(w, a);
    }

    /** The gapped saw's level at phase a for its gap factor F. */
    [[gnu::always_inline]] static float gappedSawLevel(float F, float a)
    {
        if (a < 0.5f)
        {
            const float d = F * a;
            return d < 0.5f ? 2.0f * d - 1.0f : 0.0f;
        }
        const float d = 1.0f - (1.0f - a) * F;
        return d >= 0.5f ? 2.0f * d - 1.0f : 0.0f;
    }

    [[gnu::always_inline]] static float gappedSaw(Wave& w, const float* value, float a, float dp)
    {
        if (a < w.previousPhase) sumJump(w, -1.0f, fractionOf(a, dp));
        w.moveTo(gappedSawLevel(value[0], a));
        return finish(w, a);
    }

    [[gnu::always_inline]] static float plainSquare(Wave& w, const float*, float a, float dp)
    {
        const bool wrapped = a < w.previousPhase;
        if (wrapped) exactJump(w, -1.0f, fractionOf(a, dp));
        if (a >= 0.5f && (wrapped || w.previousPhase < 0.5f)) exactJump(w, 1.0f, fractionOf(a - 0.5f, dp));
        return finish(w, a);
    }

    [[gnu::always_inline]] static float gappedSquare(Wave& w, const float* value, float a, float dp)
    {
        const float width = value[0];
        // A wave that keeps the next edge after its previous phase passes the samples short of it
        // at once: they change nothing.
        if constexpr (requires { w.nextEdge; })
            if (a >= w.previousPhase && a < w.nextEdge) return finish(w, a);
        const float edges[3] = {width, 0.5f, 0.5f + width};
        const float prev = w.previousPhase;
        if (a < prev)
        {
            for (float e : edges)
                if (prev < e && e < 1.0f)
                    exactJump(w, gappedSquareLevel(e, width), fractionOf(a + 1.0f - e, dp));
            exactJump(w, gappedSquareLevel(0.0f, width), fractionOf(a, dp));
            for (float e : edges)
                if (a >= e) exactJump(w, gappedSquareLevel(e, width), fractionOf(a - e, dp));
        }
        else
        {
            for (float e : edges)
                if (prev < e && a >= e) exactJump(w, gappedSquareLevel(e, width), fractionOf(a - e, dp));
        }
        if constexpr (requires { w.nextEdge; })
            w.nextEdge = a < width ? width : (a < 0.5f ? 0.5f : (a < 0.5f + width ? 0.5f + width : 2.0f));
        return finish(w, a);
    }

    [[gnu::always_inline]] static float pulse(Wave& w, const float* value, float a, float dp)
    {
        const float c = value[0];
        if (c > 0.001f)
        {
            const float prev = w.previousPhase;
            if (a < prev)
            {
                if (prev < c) sumJump(w, 1.0f, fractionOf(a + 1.0f - c, dp));
                sumJump(w, -1.0f, fractionOf(a, dp));
                if (a >= c) sumJump(w, 1.0f, fractionOf(a - c, dp));
            }
            else if (prev < c && a >= c)
                sumJump(w, 1.0f, fractionOf(a - c, dp));
            w.moveTo(a < c ? -1.0f : 1.0f);
        }
        return finish(w, a);
    }

    [[gnu::always_inline]] static float sawPlusPulse(Wave& w, const float* value, float a, float dp)
    {
        const float c = value[0];
        const bool edges = c > 0.001f;
        const float prev = w.previousPhase;
        auto rise = [&](float overshoot) __attribute__((always_inline))
        {
            w.lastLevel += w.insertJump(2.0f, fractionOf(overshoot, dp));
            w.pulseState = 1.0f;
        };
        if (a < prev)
        {
            if (edges && prev < c && w.pulseState < 1.0f) rise(a + 1.0f - c);
            w.lastLevel += w.insertJump(-2.0f - w.lastLevel, fractionOf(a, dp));
            w.pulseState = -1.0f;
            if (edges && a >= c) rise(a - c);
        }
        else if (edges && prev < c && a >= c)
            rise(a - c);
        w.pulsePhase = a;
        w.moveTo(2.0f * a - 1.0f + w.pulseState);
        return 0.5f * finish(w, a);
    }

    [[gnu::always_inline]] static float gatedSaw(Wave& w, const float* value, float a, float dp)
    {
        const float s = value[0];
        const float m = w.pulseMultiplier;
        const float scaled = m * a;
        // A wave that keeps the whole part of the previous scaled phase passes a sample that stays
        // within the same pulse cycle at once: the pulse phase only grows there, so at most the
        // pulse switches on.
        if constexpr (requires { w.pulseCycle; })
            if (a >= w.previousPhase && scaled < w.pulseCycle + 1.0f)
            {
                const float pp = scaled - w.pulseCycle;
                w.pulsePhase = pp;
                if (w.pulseState == 0.0f && pp > s)
                {
                    // The pulse switches on within the cycle: the whole part is the one kept.
                    const float f = fractionOf(pp - s, m * dp);
                    const float edgePhase = a - f * dp;
                    w.lastLevel += w.insertJump(2.0f * edgePhase - 1.0f, f);
                    w.pulseState = 1.0f;
                }
                w.moveTo((2.0f * a - 1.0f) * w.pulseState);
                return finish(w, a);
            }
        // A positive phase below 2^23 floors by truncation, exactly and cheaper than floor.
        const float cycle =
            scaled > 0.0f && scaled < 8388608.0f ? float(int32_t(scaled)) : std::floor(scaled);
        const float pp = scaled - cycle;
        const float subIncrement = m * dp;
        if (a < w.previousPhase)
        {
            if (w.pulseState != 0.0f) sumJump(w, 0.0f, fractionOf(a, dp));
            w.pulseState = 0.0f;
        }
        else if (pp < w.pulsePhase && w.pulseState != 0.0f)
        {
            const float f = fractionOf(pp, subIncrement);
            const float edgePhase = a - f * dp;
            w.lastLevel += w.insertJump(1.0f - 2.0f * edgePhase, f);
            w.pulseState = 0.0f;
        }
        if (w.pulseState == 0.0f && pp > s)
        {
            const float f = fractionOf(pp - s, subIncrement);
            const float edgePhase = a - f * dp;
            w.lastLevel += w.insertJump(2.0f * edgePhase - 1.0f, f);
            w.pulseState = 1.0f;
        }
        w.pulsePhase = pp;
        if constexpr (requires { w.pulseCycle; }) w.pulseCycle = cycle;
        w.moveTo((2.0f * a - 1.0f) * w.pulseState);
        return finish(w, a);
    }

    [[gnu::always_inline]] static float plainTriangle(Wave& w, const float*, float a, float)
    {
        w.moveTo(a < 0.5f ? 4.0f * a - 1.0f : 1.0f - 4.0f * (a - 0.5f));
        return finish(w, a);
    }

    [[gnu::always_inline]] static float flattenedTriangle(Wave& w, const float* value, float a, float)
    {
        const float F = value[0];
        float level;
        // The sides are never −0 (a difference is +0 where it vanishes), so a comparison limits
        // them as fmin and fmax would, without their calls.
        if (a < 0.25f)
            level = atMost0(4.0f * F * a - 1.0f);
        else if (a < 0.5f)
            level = atLeast0(1.0f - 4.0f * F * (0.5f - a));
        else if (a < 0.75f)
            level = atLeast0(1.0f - 4.0f * F * (a - 0.5f));
        else
            level = atMost0(4.0f * F * (1.0f - a) - 1.0f);
        w.moveTo(level);
        return finish(w, a);
    }

    [[gnu::always_inline]] static float tableSine(Wave& w, const float*, float a, float)
    {
        w.moveTo(tableValue(a));
        return finish(w, a);
    }

    [[gnu::always_inline]] static float hardenedSine(Wave& w, const float* value, float a, float)
    {
        const float x = tableValue(a);
        const float u = 1.0f - std::fabs(x);
        const float bent = value[2] * value[1] / (value[3] * u - value[1]) + value[2];
        w.moveTo(x < 0.0f ? bent - 1.0f : 1.0f - bent);
        return finish(w, a);
    }

    [[gnu::always_inline]] static float silence(Wave& w, const float*, float a, float)
    {
        return finish(w, a);
    }

    /** One output sample's n sub-samples of generate, with everything it calls inlined. */
    template <auto generate, int32_t n>
    [[gnu::always_inline]] static void renderRun(Wave& wave, const float* value, WaveRun& run, float dp,
                                                 float g, float edge)
    {
        float phase = run.phase;
        float shaped = run.shapedPhase;
        float dc = run.dcState;
        bool lastWrapped = run.wrapped;
        int32_t crossing = -1, wrapIndex = -1;
        float wrapPhase = run.wrapPhase;
        // The sub-samples collect in a local so that their stores cannot alias the wave's state.
        float out[n];
        // Where the phase crossed the edge: the first sub-sample that went from below it to at or
        // above it, or whose step past 1 reached it; four or two sub-samples tested side by side.
        float before[n], after[n];
#pragma GCC unroll 4
        for (int32_t j = 0; j < n; ++j)
        {
            const float x = generate(wave, value, phase, dp);
            shaped = phase;
            float next = phase + dp;
            if constexpr (n == 1)
            {
                if ((phase < edge && next >= edge) || next - 1.0f >= edge) crossing = 0;
            }
            before[j] = phase;
            after[j] = next;
            lastWrapped = next >= 1.0f;
            if (lastWrapped)
            {
                next -= std::floor(next);
                wrapIndex = j;
                wrapPhase = next;
            }
            phase = next;
            dc += (x - dc) * g;
            out[j] = x - dc;
        }
        // Without a wrap, short of the edge from below (or of 1 from above it) no sub-sample
        // crossed: the phases only grew.
        if constexpr (n > 1)
            if (wrapIndex >= 0 || after[n - 1] >= (before[0] < edge ? edge : 1.0f))
            {
                const __m128 p = n == 4 ? _mm_setr_ps(before[0], before[1], before[2], before[3])
                                        : _mm_setr_ps(before[0], before[1], 0.0f, 0.0f);
                const __m128 q = n == 4 ? _mm_setr_ps(after[0], after[1], after[2], after[3])
                                        : _mm_setr_ps(after[0], after[1], 0.0f, 0.0f);
                const __m128 e = _mm_set1_ps(edge);
                const __m128 hit = _mm_or_ps(_mm_and_ps(_mm_cmplt_ps(p, e), _mm_cmple_ps(e, q)),
                                             _mm_cmple_ps(e, _mm_sub_ps(q, _mm_set1_ps(1.0f))));
                const int32_t mask = _mm_movemask_ps(hit) & ((1 << n) - 1);
                if (mask != 0) crossing = __builtin_ctz(uint32_t(mask));
            }
        for (int32_t j = 0; j < n; ++j)
            run.out[j] = out[j];
        run.keep(phase, shaped, dc, lastWrapped, crossing, wrapIndex, wrapPhase);
    }

private:
    static float fractionOf(float overshoot, float increment)
    {
        const float f = overshoot / increment;
        return f > 0.0f ? (f < 1.0f ? f : 1.0f) : 0.0f;
    }

    /** Moves to a new level by a jump at fraction and keeps the level the ring has been given: the
        part of the jump the impulse leaves out arrives with the next continuous difference. */
    [[gnu::always_inline]] static void sumJump(Wave& w, float level, float fraction)
    {
        w.lastLevel += w.insertJump(level - w.lastLevel, fraction);
    }

    /** Moves to a new level by a jump at fraction and books the level as reached. */
    [[gnu::always_inline]] static void exactJump(Wave& w, float level, float fraction)
    {
        if (level == w.lastLevel) return;
        w.addJump(level - w.lastLevel, fraction);
        w.lastLevel = level;
    }

    [[gnu::always_inline]] static float finish(Wave& w, float phase)
    {
        w.previousPhase = phase;
        return w.advance();
    }

    /** min(x, 0) and max(x, 0), a value that is not a number giving 0. */
    static float atMost0(float x)
    {
        return x < 0.0f ? x : 0.0f;
    }
    static float atLeast0(float x)
    {
        return x > 0.0f ? x : 0.0f;
    }

    static float gappedSquareLevel(float p, float width)
    {
        if (p < width) return -1.0f;
        if (p < 0.5f) return 0.0f;
        if (p < 0.5f + width) return 1.0f;
        return 0.0f;
    }

    static float tableValue(float a)
    {
        // The entry below x, limited to the table (a value that is not a number reads entry 0):
        // the maximum answers its second operand, 0, for such a value.
        const float x = float(SineLikeTable::size) * a;
        const __m128 limited = _mm_min_ss(_mm_max_ss(_mm_set_ss(x), _mm_setzero_ps()),
                                          _mm_set_ss(float(SineLikeTable::size - 1)));
        return sineLikeTable.values[size_t(_mm_cvttss_si32(limited))];
    }
};

using WaveGenerators = WaveGeneratorsOf<BandLimitedWave>;
} // namespace Duzar::Ruzave
