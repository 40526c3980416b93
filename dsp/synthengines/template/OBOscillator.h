#pragma once

#include <cmath>

namespace Duzar::Ruzave
{
/** One oscillator lane of the OB synth: a band-limited saw (two-point polynomial steps) and a
    pulse from two of them, a leaky integrator of the pulse for the triangle, and a shape that
    morphs triangle (0) through saw (0.5) to a pulse at 0.8 of the saw's level (1). A hard sync
    restarts the phase inside a sample, its step smoothed over that sample and the next like a
    wrap's. A plain value: no heap. */
struct OBOscillator
{
    /** t − ⌊t⌋. */
    static float fraction(float t) { return t - std::floor(t); }

    /** The saw 1 − 2t with the steps at its wraps smoothed over the sample before and after
        (r: the increment, at most 0.5); the after-wrap smoothing can be left out. */
    static float saw(float t, float r, bool smoothAfterWrap = true)
    {
        float v = 1.0f - 2.0f * t;
        if (t < r)
        {
            if (smoothAfterWrap)
            {
                const float a = t / r - 1.0f;
                v -= a * a;
            }
        }
        else if (t > 1.0f - r)
        {
            const float b = (t - 1.0f) / r + 1.0f;
            v += b * b;
        }
        return v;
    }

    /** One sample at increment r (cycles per sample), pulse width w, phase offset po and shape
        sh. syncAt in (0, 1]: the master wraps that far into the sample and the phase restarts
        there; 0 for no sync. */
    float next(float r, float w, float po, float sh, float syncAt = 0.0f)
    {
        r = r < 0.5f ? r : 0.5f;
        const float x = fraction(phase + po + 16.0f);
        const float y = fraction(x + w);
        float sw = saw(x, r, !synced) + pendingSaw;
        float sy = saw(y, r, !synced) + pendingPulse;
        pendingSaw = pendingPulse = 0.0f;
        synced = false;
        if (syncAt > 0.0f)
        {
            // The phase where the master wraps jumps to 0: a step of naive(after) − naive(before),
            // spread as a wrap's step is, before the jump now and after it at the next sample.
            const float before = phase + syncAt * r;
            const float jumpSaw = 2.0f * (fraction(before + po + 16.0f) - fraction(po + 16.0f));
            const float jumpPulse = 2.0f * (fraction(before + po + w + 16.0f) - fraction(po + w + 16.0f));
            const float ahead = 1.0f - syncAt;
            sw += 0.5f * jumpSaw * ahead * ahead;
            sy += 0.5f * jumpPulse * ahead * ahead;
            pendingSaw = -0.5f * jumpSaw * syncAt * syncAt;
            pendingPulse = -0.5f * jumpPulse * syncAt * syncAt;
            phase = fraction(ahead * r);
            synced = true;
        }
        else
            phase = fraction(phase + r);
        const float pl = sy - sw;
        integrator = (1.0f - r) * integrator + r * pl;
        if (sh >= 0.5f) return sw + (sw - 0.8f * pl) * (1.0f - 2.0f * sh);
        return 2.0f * sh * (sw + 4.0f * integrator) - 4.0f * integrator;
    }

    /** Where the lane wraps within the coming sample at increment r: the fraction (0, 1] before
        the wrap, or 0 when it does not wrap. */
    float wrapWithin(float r) const
    {
        r = r < 0.5f ? r : 0.5f;
        return phase + r >= 1.0f && r > 0.0f ? (1.0f - phase) / r : 0.0f;
    }

    float phase = 0.0f;
    float integrator = 0.0f;
    float pendingSaw = 0.0f;
    float pendingPulse = 0.0f;
    bool synced = false;
};
} // namespace Duzar::Ruzave
