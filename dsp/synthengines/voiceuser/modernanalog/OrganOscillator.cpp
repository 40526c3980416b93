/*
 * Additive organ voice: eight sine partials are summed sample by sample, while their increments
 * and levels change only in a control step every 8 samples. Parameters set targets that the
 * control step smooths, so prepare must come first to supply the rate and coefficients. The
 * percussion envelope is struck by a restart and decays once per control step.
 */
#include "dsp/synthengines/voiceuser/modernanalog/OrganOscillator.h"

#include "dsp/foundation/TarnEffect.h"
#include "dsp/synthengines/voiceuser/modernanalog/BandLimitedWave.h"

#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
constexpr float ratios[OrganOscillator::partials] = {1.0f, 1.5f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 8.0f};

float unitClamp(float x)
{
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}
} // namespace

void OrganOscillator::prepare(float rate)
{
    sampleRate = rate;
    controlPeriod = 8;
    countdown = 1;
    first = true;
    // Applied once in 8 samples, so 80 / rate is the same as 10 / (rate / 8) at the control rate.
    smoothing = onePoleCoefficient(80.0f / rate);
    percussionDecay = std::exp(-20.085537f / (rate / 8.0f));
}

void OrganOscillator::setParameters(bool restart, float p1, float p2, float p3, float p4, float p5, float p6)
{
    fundamental = p1 * p1;
    drawbar2 = p2;
    drawbar3 = p3;
    drawbar4 = p4;
    // Below 0.5 p5 closes the window from the top, above 0.5 from the bottom; 7.5 leaves that side
    // fully open. With p5 = 0.2, upper is 3: partial 3 passes whole and partial 4 is silent.
    upperTarget = p5 < 0.5f ? 15.0f * p5 : 7.5f;
    lowerTarget = p5 > 0.5f ? 15.0f * (1.0f - p5) : 7.5f;
    percussion = p6 < 0.5f ? 1.0f - 2.0f * p6 : 2.0f * (p6 - 0.5f);
    // The index is also the ratio here: partials 2 and 3 sit at ratios 2 and 3.
    percussionPartial = p6 >= 0.5f ? 3 : 2;
    scale = 1.0f - 0.4f * percussion;
    if (restart)
    {
        for (float& p : phases)
            p = 0.0f;
        upper = upperTarget;
        lower = lowerTarget;
        first = true;
        envelope = 1.0f;
    }
}

void OrganOscillator::controlStep(float frequency)
{
    upper += (upperTarget - upper) * smoothing;
    lower += (lowerTarget - lower) * smoothing;
    normalisedFrequency = frequency / sampleRate;
    increments[0] = normalisedFrequency;
    const float fundamentalLevel = fundamental * scale;
    levels[0] = first ? fundamentalLevel : levels[0] + (fundamentalLevel - levels[0]) * smoothing;
    // Entry 0 is a placeholder, since the loop starts at 1 and the fundamental ignores the window.
    const float drawbars[partials] = {0.0f,     drawbar3, drawbar2, drawbar3,
                                      drawbar2, drawbar4, drawbar3, drawbar2};
    for (int32_t j = 1; j < partials; ++j)
    {
        increments[j] = normalisedFrequency * ratios[j];
        const float a = unitClamp(upper - float(j) + 1.0f);
        const float b = unitClamp(lower + float(j) - 6.0f);
        float target = a * a * b * b * drawbars[j];
        // Percussion replaces its partial's drawbar level and bypasses the window; the others drop
        // to 0.6 at full percussion.
        target = j == percussionPartial ? target * (1.0f - percussion) + 1.5f * percussion * envelope
                                        : target * scale;
        levels[j] = first ? target : levels[j] + (target - levels[j]) * smoothing;
    }
    envelope *= percussionDecay;
}

float OrganOscillator::render(float frequency)
{
    if (--countdown <= 0)
    {
        countdown = controlPeriod;
        controlStep(frequency);
    }
    float sum = 0.0f;
    for (int32_t j = 0; j < partials; ++j)
    {
        float p = phases[j] + increments[j];
        // One cycle a sample at most wraps by 1; a partial above the rate (ratio 8 of a high
        // note) takes the whole remainder so that the phase stays on the table.
        if (p > 1.0f) p = p - 1.0f < 1.0f ? p - 1.0f : p - std::floor(p);
        phases[j] = p;
        sum += levels[j] * sineLikeAt(p);
    }
    first = false;
    return 0.2f * sum;
}
} // namespace Duzar::Ruzave
