#pragma once

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
/** The four-stage low-pass with softly saturated feedback that the generic part's sample and
    oscillator voices run: four bilinear one-pole stages and a cubic clip of the feedback. Plain
    fields, kept inside a pool voice. */
struct FourStageLadder
{
    float d, k, previousInput, y1, y2, y3, y4, feedback;

    /** The stage coefficient d and the feedback amount k of cutoff value c and resonance r. */
    static void coefficients(float c, float r, float& d, float& k)
    {
        c = 0.278f * c;
        c = c + 0.426f * c * c;
        c = std::min(c, 0.99f);
        d = c + 0.8f * c * (1.0f - c);
        const float e = (c - 0.366f) * (c - 0.366f);
        k = ((20.0f * e + 7.0f) * e + 2.5f) * 1.0576f * r * (1.0f - c);
    }

    /** One sample; the output is the last stage. Inline: a call in a per-sample loop would send
        the whole running state through memory around it. */
    float process(float x)
    {
        // Without resonance the feedback term is an exact zero: skipping it leaves x as it is
        // and takes the feedback off the chain that ties each sample to the one before.
        if (k != 0.0f)
        {
            float fb = y4 - x;
            // A feedback that is not a number is held at the clip too, so it cannot take over
            // the stages.
            if (!(std::abs(fb) < 2.0f)) fb = std::copysign(2.0f, fb);
            x = x - (fb - 0.083333f * fb * fb * fb) * k;
        }
        const float o1 = y1, o2 = y2, o3 = y3;
        y1 += d * (x + previousInput - 2.0f * y1);
        y2 += d * (y1 + o1 - 2.0f * y2);
        y3 += d * (y2 + o2 - 2.0f * y3);
        y4 += d * (y3 + o3 - 2.0f * y4);
        previousInput = x;
        return y4;
    }
};
} // namespace Duzar::Ruzave
