#pragma once

#include "dsp/foundation/SmoothedOnePole.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

// The pieces of a delay's feedback chain that the pro delay and the multi-effect's delay stage
// share: the loop gain's bounds, the loop's low-pass, its soft clip, the triangle LFO that sweeps
// the loop's resonant peak and the transient detector of the automatic clear. Each owner keeps its own laws
// around them (the scale of the clip, the frequency the sweep maps to, what a clear closes).
namespace Duzar::Ruzave
{
/** A loop gain held to 0.001 … 1.5: the loop never closes completely and never runs away. */
inline float heldLoopGain(float g)
{
    return g < 0.0f ? 0.001f : std::min(g, 1.499f) + 0.001f;
}

/** The loop's low-pass: a stereo one-pole blended with its input, all of its output up to 6 kHz,
    half of it at 12 kHz and none from 20 kHz, so that a high cutoff leaves the loop open. */
struct FeedbackLowPass
{
    /** The cutoff in Hz sets the blend; the one-pole's coefficient comes from the owner. */
    void set(float hz, float onePole)
    {
        coefficient = onePole;
        if (hz <= 6000.0f)
            blend = 1.0f;
        else if (hz <= 12000.0f)
            blend = 1.0f - 0.5f * (hz - 6000.0f) / 6000.0f;
        else
            blend = std::max(0.0f, 0.5f - (hz - 12000.0f) * 0.5f / 8000.0f);
    }

    void clear() { left = right = 0.0f; }

    void process(float& l, float& r)
    {
        left += (l - left) * coefficient;
        right += (r - right) * coefficient;
        l = left * blend + l * (1.0f - blend);
        r = right * blend + r * (1.0f - blend);
    }

    float coefficient = 1.0f;
    float blend = 0.0f;
    float left = 0.0f, right = 0.0f;
};

/** The loop's distortion: y = v/E through a quadratic knee of width a around 1, limited to ±1,
    then times E. */
struct FeedbackSoftClip
{
    /** The knee of width a: (c2·m + c1)·m + c0 with c2 = −1/(4a), c1 = (1 + 1/a)/2 and
        c0 = (2 − a − 1/a)/4 joins the straight line to the limit without a corner. */
    void setKnee(float a)
    {
        knee = a;
        c2 = -0.25f / a;
        c1 = (1.0f + 1.0f / a) * 0.5f;
        c0 = (2.0f - a - 1.0f / a) * 0.25f;
    }

    /** The level E at which the clip limits. */
    void setScale(float e)
    {
        scale = e;
        inverseScale = 1.0f / e;
    }

    float process(float v) const
    {
        const float y = v * inverseScale;
        const float m = std::fabs(y);
        float r;
        if (m > 1.0f + knee)
            r = 1.0f;
        else if (m > 1.0f - knee)
            r = (c2 * m + c1) * m + c0;
        else
            r = m;
        return (y < 0.0f ? -r : r) * scale;
    }

    float scale = 4.0f, inverseScale = 0.25f;
    float knee = 1.0f, c2 = -0.25f, c1 = 1.0f, c0 = 0.0f;
};

/** The triangle LFO that sweeps the loop's resonant peak: its position runs between −1 and 1,
    moving by its step once every period samples and turning at either end. */
struct ResonanceSweep
{
    /** The update period in samples (at least 1); the next sample updates. */
    void setPeriod(int32_t samples)
    {
        period = std::max(1, samples);
        countdown = 1;
    }

    /** Back to the middle, moving up. */
    void restart()
    {
        position = 0.0;
        direction = step;
    }

    /** One sample. True on an update, with u = position·depth + centre held to 0 … 1. */
    bool advance(float centre, float& u)
    {
        if (--countdown > 0) return false;
        countdown = period;
        direction = direction < 0.0 ? -step : step;
        position += direction;
        if (position > 1.0)
        {
            position = 1.0;
            direction = -step;
        }
        else if (position < -1.0)
        {
            position = -1.0;
            direction = step;
        }
        u = std::clamp(float(position) * depth + centre, 0.0f, 1.0f);
        return true;
    }

    float depth = 0.0f;
    /** Position change per update; the owner derives it from its rate and the period. */
    double step = 0.0;
    double position = 0.0;
    double direction = 0.0;
    int32_t period = 30;
    int32_t countdown = 1;
};

/** The automatic clear's detector: an 800 Hz high-pass of the mono input, a peak that falls back
    slowly, and a fast and a slow follower of the peak. A transient is the fast follower rising
    above threshold times the slow one; the slow one then jumps to the fast one. */
struct TransientDetector
{
    /** The followers' coefficients for the rate, the high-pass set at once, the peak at 1 and
        the followers at 0. */
    void prepare(float sampleRate)
    {
        fastCoefficient = 1.0f - std::exp(-403.4288f / sampleRate);
        slowCoefficient = 1.0f - std::exp(-95.58347f / sampleRate);
        decayCoefficient = 1.0f - std::exp(-11.023172f / sampleRate);
        highPass.setHighPass(true, 800.0f, sampleRate);
        peak = 1.0f;
        fast = slow = 0.0f;
    }

    /** One sample of the mono input; true on a transient. */
    bool detect(float mono)
    {
        const float h = highPass.processSample(mono);
        if (h > peak)
            peak = h;
        else
            peak += (h - peak) * decayCoefficient;
        fast += (peak - fast) * fastCoefficient;
        slow += (peak - slow) * slowCoefficient;
        if (slow < fast && slow > slowFloor && fast / slow > threshold)
        {
            slow = fast;
            return true;
        }
        return false;
    }

    SmoothedOnePole highPass;
    float peak = 1.0f, fast = 0.0f, slow = 0.0f;
    float fastCoefficient = 0.0f, slowCoefficient = 0.0f, decayCoefficient = 0.0f;
    /** The ratio fast / slow that counts as a transient. */
    float threshold = 3.0f;
    /** The slow follower must lie above this for a transient to count. The multi-effect's delay
        ignores what rises out of near silence (1e-4); the pro delay counts every rise. */
    float slowFloor = -std::numeric_limits<float>::infinity();
};
} // namespace Duzar::Ruzave
