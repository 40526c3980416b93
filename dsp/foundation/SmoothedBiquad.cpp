#include "dsp/foundation/SmoothedBiquad.h"

#include "dsp/foundation/detail/GlideRate.h"

#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
constexpr float pi = 3.14159265358979f;

struct SineCosine
{
    float s, c;
};

SineCosine angle(float frequency, float sampleRate)
{
    const float w = 2.0f * pi * frequency / sampleRate;
    return {std::sin(w), std::cos(w)};
}

// b0, b1, b2 over a0 (times gain), a1, a2 over a0.
void normalise(float out[5], float b0, float b1, float b2, float a0, float a1, float a2, float gain)
{
    const float scale = 1.0f / a0;
    out[0] = b0 * scale * gain;
    out[1] = b1 * scale * gain;
    out[2] = b2 * scale * gain;
    out[3] = a1 * scale;
    out[4] = a2 * scale;
}
} // namespace

void SmoothedBiquad::setTarget(bool immediate, const float coefficients[5], float sampleRate)
{
    for (int k = 0; k < 5; ++k)
        target[k] = coefficients[k];
    smoothingRate = GlideRate::forSampleRate(sampleRate);
    if (immediate) clearStateAndSnap();
}

void SmoothedBiquad::clearStateAndSnap()
{
    for (float& word : state)
        word = 0.0f;
    for (int k = 0; k < 5; ++k)
        current[k] = target[k];
}

void SmoothedBiquad::setLowPass(bool immediate, float frequency, float q, float gain, float sampleRate)
{
    if (!(sampleRate > 0.0f)) return;
    const auto [s, c] = angle(frequency, sampleRate);
    const float alpha = s / (2.0f * q);
    float set[5];
    normalise(set, (1.0f - c) * 0.5f, 1.0f - c, (1.0f - c) * 0.5f, 1.0f + alpha, -2.0f * c, 1.0f - alpha,
              gain);
    setTarget(immediate, set, sampleRate);
}

void SmoothedBiquad::setHighPass(bool immediate, float frequency, float q, float gain, float sampleRate)
{
    if (!(sampleRate > 0.0f)) return;
    const auto [s, c] = angle(frequency, sampleRate);
    const float alpha = s / (2.0f * q);
    float set[5];
    normalise(set, (1.0f + c) * 0.5f, -(1.0f + c), (1.0f + c) * 0.5f, 1.0f + alpha, -2.0f * c, 1.0f - alpha,
              gain);
    setTarget(immediate, set, sampleRate);
}

void SmoothedBiquad::setBandPass(bool immediate, float frequency, float q, float gain, float sampleRate)
{
    if (!(sampleRate > 0.0f)) return;
    const auto [s, c] = angle(frequency, sampleRate);
    const float alpha = s / (2.0f * q);
    float set[5];
    normalise(set, alpha, 0.0f, -alpha, 1.0f + alpha, -2.0f * c, 1.0f - alpha, gain);
    setTarget(immediate, set, sampleRate);
}

void SmoothedBiquad::setPeak(bool immediate, float frequency, float a, float q, float gain, float sampleRate)
{
    if (!(sampleRate > 0.0f)) return;
    const auto [s, c] = angle(frequency, sampleRate);
    const float alpha = s / (2.0f * q);
    float set[5];
    normalise(set, 1.0f + alpha * a, -2.0f * c, 1.0f - alpha * a, 1.0f + alpha / a, -2.0f * c,
              1.0f - alpha / a, gain);
    setTarget(immediate, set, sampleRate);
}

void SmoothedBiquad::setLowShelf(bool immediate, float frequency, float a, float q, float gain,
                                 float sampleRate)
{
    if (!(sampleRate > 0.0f)) return;
    const auto [s, c] = angle(frequency, sampleRate);
    const float t = std::sqrt(a) * s / q; // 2 sqrt(A) alpha
    float set[5];
    normalise(set, a * ((a + 1.0f) - (a - 1.0f) * c + t), 2.0f * a * ((a - 1.0f) - (a + 1.0f) * c),
              a * ((a + 1.0f) - (a - 1.0f) * c - t), (a + 1.0f) + (a - 1.0f) * c + t,
              -2.0f * ((a - 1.0f) + (a + 1.0f) * c), (a + 1.0f) + (a - 1.0f) * c - t, gain);
    setTarget(immediate, set, sampleRate);
}

void SmoothedBiquad::setHighShelf(bool immediate, float frequency, float a, float q, float gain,
                                  float sampleRate)
{
    if (!(sampleRate > 0.0f)) return;
    const auto [s, c] = angle(frequency, sampleRate);
    const float t = std::sqrt(a) * s / q;
    float set[5];
    normalise(set, a * ((a + 1.0f) + (a - 1.0f) * c + t), -2.0f * a * ((a - 1.0f) + (a + 1.0f) * c),
              a * ((a + 1.0f) + (a - 1.0f) * c - t), (a + 1.0f) - (a - 1.0f) * c + t,
              2.0f * ((a - 1.0f) - (a + 1.0f) * c), (a + 1.0f) - (a - 1.0f) * c - t, gain);
    setTarget(immediate, set, sampleRate);
}

void SmoothedBiquad::setFirstOrderLowPass(bool immediate, float frequency, float sampleRate)
{
    if (!(sampleRate > 0.0f)) return;
    const float v = pi * frequency / sampleRate;
    const float p = -std::sin(pi / 4.0f - v) / std::sin(pi / 4.0f + v); // (tan v - 1) / (tan v + 1)
    const float set[5] = {(1.0f + p) * 0.5f, (1.0f + p) * 0.5f, 0.0f, p, 0.0f};
    setTarget(immediate, set, sampleRate);
}

void SmoothedBiquad::setFirstOrderHighPass(bool immediate, float frequency, float sampleRate)
{
    if (!(sampleRate > 0.0f)) return;
    const float v = pi * frequency / sampleRate;
    const float p = -std::sin(pi / 4.0f - v) / std::sin(pi / 4.0f + v);
    const float set[5] = {(1.0f - p) * 0.5f, -(1.0f - p) * 0.5f, 0.0f, p, 0.0f};
    setTarget(immediate, set, sampleRate);
}

void SmoothedBiquad::setPeakCrossfaded(bool immediate, float frequency, float a, float q, float gain,
                                       float sampleRate)
{
    if (!(sampleRate > 0.0f)) return;
    setPeak(immediate, frequency, a, q, gain, sampleRate);
    if (immediate)
    {
        fadeLevel = 1.0f;
        fadeStep = 0.0f;
    }
    else if (fadeLevel == 1.0f)
        // Without a step size the fade-out is a single step: the swap comes at the next sample.
        fadeStep = fadeStepSize > 0.0f ? -fadeStepSize : -1.0f;
}

void SmoothedBiquad::swapAtSilence()
{
    for (int k = 0; k < 5; ++k)
        current[k] = target[k];
    if (fadeStepSize > 0.0f)
    {
        fadeLevel = 0.0f;
        fadeStep = fadeStepSize;
    }
    else
    {
        // No fade to come back with: the new coefficients sound at once.
        fadeLevel = 1.0f;
        fadeStep = 0.0f;
    }
}

void SmoothedBiquad::setSampleRate(float sampleRate)
{
    smoothingRate = GlideRate::forSampleRate(sampleRate);
    clearStateAndSnap();
}

void SmoothedBiquad::setSmoothingSampleRate(float sampleRate)
{
    smoothingRate = GlideRate::forSampleRate(sampleRate);
}

void SmoothedBiquad::reset()
{
    clearStateAndSnap();
}

void SmoothedBiquad::copyCoefficientsFrom(const SmoothedBiquad& other, bool immediate)
{
    for (int k = 0; k < 5; ++k)
        target[k] = other.target[k];
    smoothingRate = other.smoothingRate;
    if (immediate) clearStateAndSnap();
}

void SmoothedBiquad::blendTowardUnity(float amount)
{
    for (const int k : {0, 1, 3})
        target[k] = target[k] * (1.0f - amount) + amount;
}

float SmoothedBiquad::magnitudeAt(float normalisedFrequency) const
{
    const float w = 2.0f * pi * normalisedFrequency;
    return magnitudeAtCosSin(std::cos(w), std::sin(w));
}

float SmoothedBiquad::magnitudeAtCosSin(float c, float s) const
{
    const float c2 = c * c - s * s;
    const float s2 = 2.0f * s * c;
    const float nr = target[0] + target[1] * c + target[2] * c2;
    const float ni = -(target[1] * s + target[2] * s2);
    const float dr = 1.0f + target[3] * c + target[4] * c2;
    const float di = -(target[3] * s + target[4] * s2);
    const float power = dr * dr + di * di;
    const float re = (nr * dr + ni * di) / power;
    const float im = (ni * dr - nr * di) / power;
    return std::sqrt(re * re + im * im);
}
} // namespace Duzar::Ruzave
