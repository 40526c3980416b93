#pragma once

#include "dsp/foundation/FourLanes.h"

#include <cstdint>

namespace Duzar::Ruzave::MiniClone
{
/** Four oscillator lanes side by side: where each pulse falls, each phase in [0, 1), each
    lane's pulse base and waveform type (0..5). The shapes of all four lanes are computed at once
    and each lane takes its own by type, so a sample holds no branch per lane. */
struct QuadOscillator
{
    enum Type : std::int32_t
    {
        triangle = 0,
        fatTriangle = 1,
        halfTriSaw = 2,
        ramp = 3,
        saw = 4,
        pulse = 5,
        typeCount = 6,
    };

    /** The phase a type starts from, in periods: the saw leads the others by a quarter. */
    static float phaseOffset(std::int32_t type) { return type == saw ? 0.25f : 0.0f; }
    /** One wrap into [0, 1): the arguments never lie further out. */
    static float frac(float x) { return x >= 1.0f ? x - 1.0f : (x < 0.0f ? x + 1.0f : x); }

    /** Gives a lane a type; 5, 6 and 7 are pulses of three widths and types above 7 (or a lane
        outside 0..3) change nothing. A change of phase offset moves the phase at once. */
    void setWaveform(int lane, std::int32_t type)
    {
        if (lane < 0 || lane > 3 || type < 0 || type > 7) return;
        const std::int32_t old = types[lane];
        switch (type)
        {
        case halfTriSaw:
            pulsePosition[lane] = pulseBase[lane] + 0.75f;
            types[lane] = halfTriSaw;
            break;
        case 5:
            pulsePosition[lane] = pulseBase[lane] + 0.485f;
            types[lane] = pulse;
            break;
        case 6:
            pulsePosition[lane] = pulseBase[lane] + 0.285f;
            types[lane] = pulse;
            break;
        case 7:
            pulsePosition[lane] = pulseBase[lane] + 0.165f;
            types[lane] = pulse;
            break;
        default:
            types[lane] = type;
            break;
        }
        if (phaseOffset(types[lane]) != phaseOffset(old))
            phase[lane] = frac(phase[lane] + phaseOffset(types[lane]) - phaseOffset(old));
    }

    /** Phases 0, types 0, pulse positions 0.5, pulse bases 0. */
    void restart()
    {
        for (int i = 0; i < 4; ++i)
        {
            phase[i] = 0.0f;
            types[i] = triangle;
            pulsePosition[i] = 0.5f;
            pulseBase[i] = 0.0f;
        }
    }

    alignas(16) float pulsePosition[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    alignas(16) float phase[4] = {};
    alignas(16) float pulseBase[4] = {};
    alignas(16) std::int32_t types[4] = {};
};

/** The six shapes of four lanes at their phases w, band-limited by polynomial steps and ramps
    around the discontinuities for increments o (at most 0.5) and pulse positions pw. */
struct QuadShapes
{
    Vuvazi::Dsp::FourLanes shapes[QuadOscillator::typeCount];

    /** Each lane's own shape, from masks that hold all bits set in lane k of row t when lane k
        plays type t. Inlined into the sample loop, so the six rows stay in registers. */
    [[gnu::always_inline]] static inline Vuvazi::Dsp::FourLanes
    select(Vuvazi::Dsp::FourLanes w, Vuvazi::Dsp::FourLanes o, Vuvazi::Dsp::FourLanes inverseO,
           Vuvazi::Dsp::FourLanes pw, const __m128 (&masks)[QuadOscillator::typeCount])
    {
        const QuadShapes all = compute(w, o, inverseO, pw);
        // Written out, not looped, so that the rows never leave the registers.
        const __m128 a =
            _mm_or_ps(_mm_and_ps(masks[0], all.shapes[0].v), _mm_and_ps(masks[1], all.shapes[1].v));
        const __m128 b =
            _mm_or_ps(_mm_and_ps(masks[2], all.shapes[2].v), _mm_and_ps(masks[3], all.shapes[3].v));
        const __m128 c =
            _mm_or_ps(_mm_and_ps(masks[4], all.shapes[4].v), _mm_and_ps(masks[5], all.shapes[5].v));
        return _mm_or_ps(_mm_or_ps(a, b), c);
    }

    /** The step around a discontinuity at x for increments o (upper = 1 - o): E(x) is -1 below
        o, +1 above 1 - o, else 0; T(x) = (x - (1 + E)/2)/o + E. */
    [[gnu::always_inline]] static inline void edges(Vuvazi::Dsp::FourLanes x, Vuvazi::Dsp::FourLanes o,
                                                    Vuvazi::Dsp::FourLanes upper,
                                                    Vuvazi::Dsp::FourLanes inverseO,
                                                    Vuvazi::Dsp::FourLanes& e, Vuvazi::Dsp::FourLanes& t)
    {
        using L = Vuvazi::Dsp::FourLanes;
        const L one = L::all(1.0f);
        const __m128 low = _mm_cmplt_ps(x.v, o.v);
        const __m128 high = _mm_cmpgt_ps(x.v, upper.v);
        e = L(_mm_or_ps(_mm_and_ps(high, one.v), _mm_and_ps(low, L::all(-1.0f).v)));
        t = (x - (one + e) * L::all(0.5f)) * inverseO + e;
    }

    /** A phase a little outside 0 … 1 moved back in by one period. */
    [[gnu::always_inline]] static inline Vuvazi::Dsp::FourLanes wrap(Vuvazi::Dsp::FourLanes x)
    {
        using L = Vuvazi::Dsp::FourLanes;
        const L one = L::all(1.0f);
        const __m128 over = _mm_cmpge_ps(x.v, one.v);
        const __m128 under = _mm_cmplt_ps(x.v, _mm_setzero_ps());
        return x - L(_mm_and_ps(over, one.v)) + L(_mm_and_ps(under, one.v));
    }

    [[gnu::always_inline]] static inline QuadShapes compute(Vuvazi::Dsp::FourLanes w,
                                                            Vuvazi::Dsp::FourLanes o,
                                                            Vuvazi::Dsp::FourLanes inverseO,
                                                            Vuvazi::Dsp::FourLanes pw)
    {
        using L = Vuvazi::Dsp::FourLanes;
        const L one = L::all(1.0f);
        const L half = L::all(0.5f);
        const L upper = one - o;
        L G, H;
        edges(w, o, upper, inverseO, G, H);
        const L I = wrap(w - pw);
        L J, I1;
        edges(I, o, upper, inverseO, J, I1);
        const L Lw = wrap(w + half);
        L M, L1;
        edges(Lw, o, upper, inverseO, M, L1);
        const L H2 = H * H;
        const L square = L::select(L(_mm_cmplt_ps(w.v, pw.v)), L::all(-1.0f), one);
        const L pulse = square + G * H2 - J * I1 * I1;
        const L triangle =
            L::all(4.0f) * (w - half).abs() - one + L::all(4.0f / 3.0f) * o * (M * L1 * L1 * L1 - G * H2 * H);
        const L k = L::select(L(_mm_cmplt_ps(w.v, half.v)), L::all(-0.20000002f), L::all(0.3f));
        const L fat = triangle + k * (triangle * triangle - one);
        const L ramp = L::all(2.0f) * w - one - G * H2;
        QuadShapes out;
        out.shapes[QuadOscillator::triangle] = triangle;
        out.shapes[QuadOscillator::fatTriangle] = fat;
        out.shapes[QuadOscillator::halfTriSaw] = (fat - ramp) * pw + ramp;
        out.shapes[QuadOscillator::ramp] = ramp;
        out.shapes[QuadOscillator::saw] = L::zero() - ramp;
        out.shapes[QuadOscillator::pulse] = pulse;
        return out;
    }
};
} // namespace Duzar::Ruzave::MiniClone
