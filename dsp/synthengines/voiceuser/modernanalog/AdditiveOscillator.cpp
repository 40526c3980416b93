#include "dsp/synthengines/voiceuser/modernanalog/AdditiveOscillator.h"

#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/synthengines/voiceuser/modernanalog/BandLimitedWave.h"

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeExp glideType("Hz", "%.2f", 0.25f, 20.0f);

constexpr float detuneSign[AdditiveOscillator::partials] = {0.0f,   -1.0f,  1.0f,  -0.73f,
                                                            0.873f, -0.41f, 0.37f, -0.11f};
} // namespace

void AdditiveOscillator::prepare(float rate)
{
    sampleRate = rate;
    controlPeriod = 8;
    countdown = 1;
    firstUpdate = true;
}

void AdditiveOscillator::setParameters(bool restart, float p1, float p2, float p3, float p4, float p5,
                                       float p6)
{
    firstHarmonic = int32_t(16.0f * p1);
    if (p2 > 0.5f)
    {
        const float t = 2.0f * p2 - 1.0f;
        spacing = 8.0f * t * t + 1.0f;
    }
    else
        spacing = 2.0f * p2;
    wholeSpacing = int32_t(spacing + 0.5f);
    wholeBlend = p3;
    if (p4 > 0.5f)
    {
        const float t = 2.0f * p4 - 1.0f;
        tilt = 50.0f * t * t * t + 1.0f;
    }
    else
        tilt = 2.0f * p4;
    spread = 0.1f * p5 * p5;
    if (p6 < 0.01f)
        glide = 1.0f;
    else
        glide = onePoleCoefficient(glideType.normalisedToValue(1.0f - p6) / (sampleRate / 8.0f));
    if (restart)
    {
        for (float& p : phases)
            p = 0.0f;
        firstUpdate = true;
    }
}

void AdditiveOscillator::update(float frequency)
{
    normalisedFrequency = frequency / sampleRate;
    for (int32_t k = 0; k < partials; ++k)
    {
        const float h = float(firstHarmonic + k);
        const float ratio =
            (h * spacing + 1.0f) * (1.0f - wholeBlend) + (float(wholeSpacing) * h + 1.0f) * wholeBlend;
        const float target = (1.0f + detuneSign[k] * spread) * ratio * normalisedFrequency;
        increments[k] = firstUpdate ? target : increments[k] + (target - increments[k]) * glide;
        amplitudes[k] = increments[k] > 0.49f ? 0.0f : 1.0f / (tilt * float(k) + 1.0f);
    }
}

float AdditiveOscillator::render(float frequency, float* left, float* right)
{
    if (--countdown <= 0)
    {
        countdown = controlPeriod;
        update(frequency);
    }
    firstUpdate = false;
    float s[partials];
    for (int32_t k = 0; k < partials; ++k)
    {
        float p = phases[k] + increments[k];
        if (p >= 1.0f) p -= float(int32_t(p));
        phases[k] = p;
        s[k] = sineLikeAt(p) * amplitudes[k];
    }
    *left = 0.7f * (s[0] + s[2] + s[3] + s[6] + s[7]);
    *right = 0.7f * (s[0] + s[1] + s[4] + s[5]);
    return 0.58f * (*left + *right);
}
} // namespace Duzar::Ruzave
