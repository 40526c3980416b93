#pragma once

#include "dsp/foundation/FourLanes.h"

#include <cmath>
#include <emmintrin.h>

namespace Duzar::Ruzave
{
/** The OB synth's four oscillator lanes (oscillator 1, oscillator 2, sub, and a fourth whose
    output the voice replaces by noise), computed together in one four-float vector: per lane a
    band-limited saw (two-point polynomial steps at its wraps) and a pulse from two of them, a
    leaky integrator of the pulse for the triangle, and a shape that morphs triangle (0) through
    saw (0.5) to a pulse at 0.8 of the saw's level (1). A hard sync restarts lane 0's phase inside
    a sample, its step smoothed over that sample and the next like a wrap's. A plain value: no
    heap. */
struct OBOscillator
{
    using Lanes = Vuvazi::Dsp::FourLanes;

    /** t − ⌊t⌋. */
    static float fraction(float t) { return t - std::floor(t); }
    static Lanes fraction(Lanes t)
    {
        Lanes whole = _mm_cvtepi32_ps(_mm_cvttps_epi32(t.v));
        // Truncation rounds a negative t up: one less there.
        whole = whole - Lanes(_mm_and_ps(_mm_cmpgt_ps(whole.v, t.v), _mm_set1_ps(1.0f)));
        return t - whole;
    }

    /** The saw 1 − 2t with the steps at its wraps smoothed over the sample before and after (r:
        the increment, at most 0.5, ir its inverse); lanes whose afterMask is clear leave out the
        after-wrap smoothing. */
    [[gnu::always_inline]] static Lanes saw(Lanes t, Lanes r, Lanes ir, Lanes afterMask)
    {
        const Lanes one = Lanes::all(1.0f);
        Lanes v = one - Lanes::all(2.0f) * t;
        const Lanes a = t * ir - one;
        const Lanes b = (t - one) * ir + one;
        const Lanes justAfter = _mm_and_ps(_mm_cmplt_ps(t.v, r.v), afterMask.v);
        const Lanes justBefore = _mm_cmpgt_ps(t.v, (one - r).v);
        v = v - Lanes(_mm_and_ps(justAfter.v, (a * a).v));
        v = v + Lanes(_mm_and_ps(justBefore.v, (b * b).v));
        return v;
    }

    /** One sample of the four lanes into out: increments r (cycles per sample), pulse widths w,
        phase offsets po and shapes sh per lane. syncAt in (0, 1]: the master wraps that far into
        the sample and lane 0's phase restarts there; 0 for no sync. */
    [[gnu::always_inline]] inline void next(const float* r4, const float* w4, const float* po4,
                                            const float* sh4, float syncAt, float* out)
    {
        const Lanes r = _mm_min_ps(Lanes::loadUnaligned(r4).v, _mm_set1_ps(0.5f));
        // A lane at rest (r = 0) has no smoothing: its inverse stays finite.
        const Lanes ir = _mm_div_ps(_mm_set1_ps(1.0f), _mm_max_ps(r.v, _mm_set1_ps(1e-30f)));
        const Lanes w = Lanes::loadUnaligned(w4);
        const Lanes po = Lanes::loadUnaligned(po4);
        const float u0 = phase[0];
        const Lanes u = Lanes::load(phase);
        const Lanes x = fraction(u + po + Lanes::all(16.0f));
        const Lanes y = fraction(x + w);
        const Lanes after = _mm_castsi128_ps(_mm_setr_epi32(synced ? 0 : -1, -1, -1, -1));
        alignas(16) float sw[4], sy[4];
        (saw(x, r, ir, after) + Lanes::load(pendingSaw)).store(sw);
        (saw(y, r, ir, after) + Lanes::load(pendingPulse)).store(sy);
        (u + r).store(phase);
        fraction(Lanes::load(phase)).store(phase);
        pendingSaw[0] = pendingPulse[0] = 0.0f;
        synced = false;
        if (syncAt > 0.0f)
        {
            // Lane 0's phase where the master wraps jumps to 0: a step of naive(after) −
            // naive(before), spread as a wrap's step is, before the jump now and after it at the
            // next sample.
            const float r0 = r4[0] < 0.5f ? r4[0] : 0.5f;
            const float before = u0 + syncAt * r0;
            const float jumpSaw = 2.0f * (fraction(before + po4[0] + 16.0f) - fraction(po4[0] + 16.0f));
            const float jumpPulse =
                2.0f * (fraction(before + po4[0] + w4[0] + 16.0f) - fraction(po4[0] + w4[0] + 16.0f));
            const float ahead = 1.0f - syncAt;
            sw[0] += 0.5f * jumpSaw * ahead * ahead;
            sy[0] += 0.5f * jumpPulse * ahead * ahead;
            pendingSaw[0] = -0.5f * jumpSaw * syncAt * syncAt;
            pendingPulse[0] = -0.5f * jumpPulse * syncAt * syncAt;
            phase[0] = fraction(ahead * r0);
            synced = true;
        }
        const Lanes s = Lanes::load(sw);
        const Lanes pl = Lanes::load(sy) - s;
        const Lanes integrated = (Lanes::all(1.0f) - r) * Lanes::load(integrator) + r * pl;
        integrated.store(integrator);
        const Lanes sh = Lanes::loadUnaligned(sh4);
        const Lanes four = Lanes::all(4.0f) * integrated;
        const Lanes sawToPulse = s + (s - Lanes::all(0.8f) * pl) * (Lanes::all(1.0f) - Lanes::all(2.0f) * sh);
        const Lanes triangleToSaw = Lanes::all(2.0f) * sh * (s + four) - four;
        Lanes::select(_mm_cmpge_ps(sh.v, _mm_set1_ps(0.5f)), triangleToSaw, sawToPulse).store(out);
    }

    /** Where a lane wraps within the coming sample at increment r: the fraction (0, 1] before the
        wrap, or 0 when it does not wrap. */
    float wrapWithin(int lane, float r) const
    {
        r = r < 0.5f ? r : 0.5f;
        return phase[lane] + r >= 1.0f && r > 0.0f ? (1.0f - phase[lane]) / r : 0.0f;
    }

    alignas(16) float phase[4] = {};
    alignas(16) float integrator[4] = {};
    alignas(16) float pendingSaw[4] = {};
    alignas(16) float pendingPulse[4] = {};
    /** Lane 0 restarted at the last sample: its after-wrap smoothing is already pending. */
    bool synced = false;
};
} // namespace Duzar::Ruzave
