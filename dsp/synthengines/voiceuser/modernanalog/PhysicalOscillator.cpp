/*
 * A struck or sustained string: two mixes of noise and triangle pass through their own filters and
 * are fed to a string model. The first mix sounds at the strike, then fades into the second, which
 * sustains. Pitch and smoothed values update every 8 samples, the exciters and the string every
 * sample.
 */
#include "dsp/synthengines/voiceuser/modernanalog/PhysicalOscillator.h"

#include "dsp/foundation/Random.h"
#include "dsp/foundation/TarnEffect.h"
#include "dsp/synthengines/voiceuser/modernanalog/SpecialOscillatorTables.h"

#include <algorithm>

namespace Duzar::Ruzave
{
void PhysicalOscillator::prepare(float rate)
{
    sampleRate = rate;
    countdown = 1;
    period = 8;
    string.prepare(rate, 8);
    filter1.s1 = filter1.s2 = filter2.s1 = filter2.s2 = 0.0f;
    triangle.reset(0.0f, true);
    smoothing = onePoleCoefficient(16.0f / rate);
}

void PhysicalOscillator::setParameters(bool restart, float p1Value, float p2, float p3, float p4, float p5,
                                       float p6, float startFrequency)
{
    // The block holds the played frequency to 1 … 20000 Hz; a start frequency below that would
    // make the strike's hold endless (at 0 a division by zero).
    const float f0 = startFrequency > 1.0f ? startFrequency : 1.0f;
    p1Target = p1Value;
    noise1 = p4;
    triangle1 = 1.0f - p4;
    ratioTarget = semitoneRatio(60.0f * p6);
    cutoffMultiplier = semitoneRatio(72.0f * p5 + 12.0f);
    string.setDamping(0.65f * (1.0f - p3), f0 / sampleRate);
    // The sustaining exciter is either noise or triangle, and silent at p2 = 0.5. The squares give
    // 0.75 noise at p2 = 1 and 0.25 triangle at p2 = 0.
    if (p2 > 0.5f)
    {
        noise2 = 3.0f * (p2 - 0.5f) * (p2 - 0.5f);
        triangle2 = 0.0f;
    }
    else
    {
        noise2 = 0.0f;
        triangle2 = (0.5f - p2) * (0.5f - p2);
    }
    decay = 0.98f;
    if (restart)
    {
        p1 = p1Target;
        ratio = ratioTarget;
        // The strike holds full gain for one period of the start frequency, 480 samples for 100 Hz
        // at 48000. The filters' memories are not cleared here.
        hold = int32_t(sampleRate / f0);
        gain = 1.0f;
    }
    filtersDirty = true;
    // Makes the next render run its control step at once, so the new cutoff takes effect without
    // waiting out the period.
    countdown = 1;
}

float PhysicalOscillator::render(float frequency)
{
    if (--countdown <= 0)
    {
        countdown = period;
        const float f = frequency / sampleRate;
        p1 += (p1Target - p1) * smoothing;
        ratio += (ratioTarget - ratio) * smoothing;
        exciterIncrement = std::clamp(ratio * f, 1e-6f, 0.25f);
        string.setPitch(p1, f);
        // The cutoff follows the frequency of this one step and then stays until parameters are
        // set again.
        if (filtersDirty)
        {
            filtersDirty = false;
            const float c0 = std::min(0.499f, 4.0f * f * cutoffMultiplier);
            // A cubic close to tan(pi * c0) for small c0; at the 0.499 cap it gives about 3.0
            // where the tangent would soar.
            const float G = (11.583946f * c0 * c0 + 3.14159265f) * c0;
            filter1.set(G, 1.0f);
            filter2.set(G, 3.3333333f);
        }
    }
    const float tri = triangle.process(exciterIncrement);
    const float n = 2.0f * randomUnipolar();
    const float l1 = filter1.process(noise1 * n + triangle1 * tri);
    const float l2 = filter2.process(noise2 * n + triangle2 * tri);
    if (hold > 0)
        --hold;
    else
        gain *= decay;
    return 0.7f * string.process(l1 * gain, l2 * (1.0f - gain));
}
} // namespace Duzar::Ruzave
