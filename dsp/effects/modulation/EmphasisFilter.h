#pragma once

namespace Duzar::Ruzave
{
/** The choruses' treble lift: a one-pole step y += k·(x − y) with k above 1, so that
    y = k·x − (k − 1)·y(previous). Gain 1 at DC and k / (2 − k) at half the sample rate, which makes
    up for the treble that interpolated reads lose. Stable for k below 2. */
struct EmphasisFilter
{
    float process(float x, float k)
    {
        state += k * (x - state);
        return state;
    }

    void reset() { state = 0.0f; }

    float state = 0.0f;
};
} // namespace Duzar::Ruzave
