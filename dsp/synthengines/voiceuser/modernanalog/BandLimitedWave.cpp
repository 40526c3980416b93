/*
 * Writes jumps into correction rings as interpolated band-limited impulses, and configures the
 * waveform and the shaping stages around it. Each configure turns a control into constants and a
 * function pointer, so the per-sample call need not test the control again; near-neutral settings
 * of the warp, clip and quantiser select a pass-through. The waveform generators come from
 * WaveGenerators and are only chosen here. Jumps read one shared table of impulse rows, filled
 * during static initialisation.
 */
#include "dsp/synthengines/voiceuser/modernanalog/BandLimitedWave.h"

#include "dsp/synthengines/voiceuser/modernanalog/WaveGenerators.h"

#include "dsp/synthengines/template/SineLikeTable.h"
#include "dsp/synthengines/voicemanaged/common/BandLimitedImpulseTable.h"

#include <cmath>

#include <xmmintrin.h>

namespace Duzar::Ruzave
{
namespace
{
constexpr int32_t phases = bandLimitedImpulsePhases;

/** The impulse phase by phase, its 16 taps side by side (phase 64 being phase 0 a tap later) and
    written twice over, so that a jump reads the two phases it falls between four taps at a time,
    starting at any tap. */
struct ImpulseByPhase
{
    static constexpr int32_t taps = BandLimitedWave::ringSize;
    ImpulseByPhase()
    {
        for (int32_t i = 0; i <= phases; ++i)
            for (int32_t j = 0; j < 2 * taps; ++j)
                rows[i][j] = bandLimitedImpulseTable[phases * (j % taps) + i];
    }
    float rows[phases + 1][2 * taps];
};

const ImpulseByPhase impulseByPhase;

// Sets the single-sample generator and its runners together so that they cannot disagree; the
// runner index is the base-2 logarithm of the sub-sample count.
template <WaveGenerator generate> void use(WaveShape& shape)
{
    shape.generator = generate;
    shape.runners[0] = WaveGenerators::renderRun<generate, 1>;
    shape.runners[1] = WaveGenerators::renderRun<generate, 2>;
    shape.runners[2] = WaveGenerators::renderRun<generate, 4>;
}

// Falls from 101 at s = 0 to 1 at s = 1 by a cube, so s = 0.5 already gives 13.5.
float shapeFactor(float s)
{
    const float t = 1.0f - s;
    return 100.0f * t * t * t + 1.0f;
}

float warpPhase(const PhaseWarp& stage, float a)
{
    return stage.warp(a);
}
// Warps from the other end of the cycle: the bend is mirrored while 0 and 1 still map to
// themselves.
float warpPhaseMirrored(const PhaseWarp& stage, float a)
{
    return 1.0f - stage.warp(1.0f - a);
}

// Cuts the top, then recentres and stretches what is left back to −1 … 1. With amount 0.5 the
// ceiling is 0.025; adding 0.4875 leaves ±0.5125, and the gain of about 1.951 restores ±1.
void hardClip(const TopClip& stage, float& x)
{
    x = (std::fmin(x, stage.ceiling) + 0.975f * stage.amount) * stage.gain;
}

// In the scaled level e the ceiling lies at 1. A parabola from 1 − w to 1 + w joins the straight
// part with slope 1 and the flat part with slope 0, so neither end has a kink. It divides by w,
// which is above 0 because configure picks this stage only for a knee and drive of at least 0.01.
void softClip(const TopClip& stage, float& x)
{
    const float A = stage.gain;
    const float w = stage.width;
    float u = 0.5f * (x + 1.0f);
    const float e = A * u;
    if (e > 1.0f + w)
        u = 1.0f / A;
    else if (e > 1.0f - w)
        u = ((-0.25f / w) * e * e + 0.5f * (1.0f / w + 1.0f) * e + 0.25f * (2.0f - w - 1.0f / w)) / A;
    x = (2.0f * u - 1.0f + 0.975f * stage.amount) * A;
}

void quantise(const StepQuantiser& stage, float& x)
{
    x = std::trunc(stage.n * x + 0.5f) / stage.m;
}
} // namespace

void BandLimitedWave::reset()
{
    *this = BandLimitedWave{};
}

namespace
{
/** A jump into a ring whose next slot to read is writeIndex; with summed, the taps' sum. */
template <bool summed> float jumpInto(float* ring, int32_t writeIndex, float jump, float fraction)
{
    constexpr int32_t ringSize = BandLimitedWave::ringSize;
    static_assert(phases == 64 && ImpulseByPhase::taps == ringSize);
    float t;
    const float* below = ImpulseJumps::rowFor(BandLimitedWave::impulseRows(), fraction, t);
    const float* above = below + 2 * ImpulseByPhase::taps;
    // Four ring slots a vector: slot s takes tap (s − writeIndex) mod 16, interpolated as a lone
    // tap would be.
    static_assert(ringSize == ImpulseByPhase::taps && ringSize == 16);
    const __m128 fractionV = _mm_set1_ps(t), jumpV = _mm_set1_ps(jump);
    __m128 v[4];
    for (int32_t k = 0; k < 4; ++k)
    {
        // The mask also wraps negative differences. With writeIndex 3, slots 0 … 3 take taps 13,
        // 14, 15 and 0; the doubled row lets these load as one run.
        v[k] =
            ImpulseJumps::scaledTaps(below, above, (4 * k - writeIndex) & (ringSize - 1), fractionV, jumpV);
        _mm_storeu_ps(ring + 4 * k, _mm_add_ps(_mm_loadu_ps(ring + 4 * k), v[k]));
    }
    if constexpr (!summed) return 0.0f;
    // Vectors k and k + 2 hold taps 8 apart lane by lane, and each lane one class of taps mod 4:
    // the lanes of their sums are the jumps' in reading order, only rotated.
    return ImpulseJumps::tapSum(_mm_add_ps(_mm_add_ps(v[0], v[2]), _mm_add_ps(v[1], v[3])));
}
} // namespace

float BandLimitedWave::insertJumpInto(float* ring, int32_t writeIndex, float jump, float fraction)
{
    return jumpInto<true>(ring, writeIndex, jump, fraction);
}

void BandLimitedWave::addJumpInto(float* ring, int32_t writeIndex, float jump, float fraction)
{
    jumpInto<false>(ring, writeIndex, jump, fraction);
}

float BandLimitedWave::insertJumpAt(float* at, float jump, float fraction)
{
    return ImpulseJumps::insertAt(impulseRows(), at, jump, fraction);
}

void BandLimitedWave::addJumpAt(float* at, float jump, float fraction)
{
    ImpulseJumps::insertAt(impulseRows(), at, jump, fraction);
}

const float* BandLimitedWave::impulseRows()
{
    return impulseByPhase.rows[0];
}

// l is chosen so that W(1) = 1. Strength 2 gives h = 0.5, slope −1 and l = 1.5, so W(0.5) = 0.75.
// Strength 1 would divide by zero, which is why callers configure a warp only above 1.01.
void RationalWarp::configure(float strength)
{
    h = 1.0f / strength;
    slope = -2.0f * (1.0f - h);
    l = 1.0f / (h / (slope - h) + 1.0f);
}

void WaveShape::configure(int32_t shape, float s)
{
    using G = WaveGenerators;
    // Defaults that individual shapes override below.
    subEdgePhase = 0.5f;
    values[0] = s;
    switch (shape)
    {
    case saw:
        if (s < 1.0f)
            use<G::gappedSaw>(*this);
        else
            use<G::plainSaw>(*this);
        plain = G::plainSaw;
        values[0] = shapeFactor(s);
        break;
    case square:
        if (s < 1.0f)
            use<G::gappedSquare>(*this);
        else
            use<G::plainSquare>(*this);
        plain = G::plainSquare;
        values[0] = 0.5f * s;
        subEdgePhase = 0.25f;
        break;
    case pulse:
        use<G::pulse>(*this);
        plain = G::pulse;
        break;
    case sawPlusPulse1:
        use<G::sawPlusPulse>(*this);
        plain = G::sawPlusPulse;
        break;
    case sawTimesPulse2:
    case sawTimesPulse3:
    case sawTimesPulse4:
        use<G::gatedSaw>(*this);
        plain = G::gatedSaw;
        // Shapes 4, 5 and 6 give 2, 3 and 4 pulses a cycle.
        pulseMultiplier = float(shape - sawTimesPulse2 + 2);
        break;
    case triangle:
        if (s < 1.0f)
            use<G::flattenedTriangle>(*this);
        else
            use<G::plainTriangle>(*this);
        plain = G::plainTriangle;
        values[0] = shapeFactor(s);
        break;
    case sine:
    {
        const float t = 1.0f - s;
        // Equals 1 + 399 · t³: 400 at s = 0 and 1 at s = 1. From s of about 0.971 up it is within
        // 1.01 and the plain sine is used.
        const float c = 400.0f - 399.0f * (1.0f - t * t * t);
        plain = G::tableSine;
        if (c > 1.01f)
        {
            RationalWarp warp;
            warp.configure(c);
            values[1] = warp.h;
            values[2] = warp.l;
            values[3] = warp.slope;
            use<G::hardenedSine>(*this);
        }
        else
            use<G::tableSine>(*this);
        break;
    }
    default:
        use<G::silence>(*this);
        plain = G::silence;
        break;
    }
}

// c exceeds 1.01 once g is more than 0.05 from the middle; g = 0.25 gives x = 0.5 and c = 7.25.
// The negated test also turns the stage off for a NaN.
void PhaseWarp::configure(float g)
{
    const float x = 2.0f * std::fabs(g - 0.5f);
    const float c = x * x * x * x * 100.0f + 1.0f;
    if (!(c > 1.01f))
    {
        apply = off;
        return;
    }
    warp.configure(c);
    apply = g < 0.5f ? warpPhase : warpPhaseMirrored;
}

void TopClip::configure(float drive, float knee)
{
    if (!(drive >= 0.01f))
    {
        apply = off;
        return;
    }
    const float t = 1.0f - drive;
    // Drive 0.5 gives amount 0.75, ceiling −0.4625 and a gain of about 3.72. The amount stays at
    // or below 1 for drives up to 1, so the gain's divisor never falls below 0.05 and the gain
    // peaks at 40.
    amount = 1.0f - t * t;
    ceiling = 1.0f - 1.95f * amount;
    gain = 2.0f / (2.0f - 1.95f * amount);
    width = knee * amount;
    apply = knee < 0.01f ? hardClip : softClip;
}

void StepQuantiser::configure(float q)
{
    if (!(q > 0.0f))
    {
        apply = off;
        return;
    }
    const float t = 1.0f - q;
    // n runs from 25 for q just above 0 down to 1 at q = 1, so m is at least 1 and quantise can
    // divide by it.
    n = 24.0f * t * t + 1.0f;
    m = std::trunc(n + 0.5f);
    apply = quantise;
}

} // namespace Duzar::Ruzave
