/*
 * Designs first- and second-order filter sections as five coefficients, b0, b1, b2, a1 and a2 with
 * a0 scaled to 1. Each designer passes its set to setTarget, which stores it in target and leaves
 * current alone unless the change is immediate. glideArrived closes the remaining gap between the
 * two sets, while the crossfaded peak has swapAtSilence replace current in one go. The magnitude
 * methods read target, so they describe the filter being headed for, not the one in current.
 */
#include "dsp/foundation/SmoothedBiquad.h"

#include "dsp/foundation/detail/GlideRate.h"

#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
constexpr double pi = 3.14159265358979323846;

struct SineCosine
{
    double s, c;
};

SineCosine angle(float frequency, float sampleRate)
{
    // The angle is in radians per sample: a quarter of the sample rate gives pi/2, so s is 1 and c
    // is about 0.
    const double w = 2.0 * pi * double(frequency) / double(sampleRate);
    return {std::sin(w), std::cos(w)};
}

// b0, b1, b2 over a0 (times gain), a1, a2 over a0.
void normalise(double out[5], double b0, double b1, double b2, double a0, double a1, double a2, double gain)
{
    // Dividing by a0 lets the recursion do without it. The gain goes on the b terms only, so it
    // scales the output without moving the poles.
    const double scale = 1.0 / a0;
    out[0] = b0 * scale * gain;
    out[1] = b1 * scale * gain;
    out[2] = b2 * scale * gain;
    out[3] = a1 * scale;
    out[4] = a2 * scale;
}
} // namespace

void SmoothedBiquad::setTarget(bool immediate, const double coefficients[5], float sampleRate)
{
    for (int k = 0; k < 5; ++k)
        target[k] = coefficients[k];
    smoothingRate = GlideRate::forSampleRate(sampleRate);
    // This must follow the copy above, since the snap takes its values from target.
    if (immediate) clearStateAndSnap();
}

// Old history belongs to the old coefficients, so both are replaced together and the filter starts
// from silence.
void SmoothedBiquad::clearStateAndSnap()
{
    for (double& word : state)
        word = 0.0;
    for (int k = 0; k < 5; ++k)
        current[k] = target[k];
}

void SmoothedBiquad::setLowPass(bool immediate, float frequency, float q, float gain, float sampleRate)
{
    // Written as a negated comparison so that a NaN rate is refused as well; the previous target
    // then stays in force.
    if (!(sampleRate > 0.0f)) return;
    const auto [s, c] = angle(frequency, sampleRate);
    const double alpha = s / (2.0 * double(q));
    double set[5];
    // The gain at 0 Hz is exactly gain. At a quarter of the sample rate with q 0.5, alpha is 1 and
    // a0 is 2, which gives b = 0.25, 0.5, 0.25 and a1 and a2 of about 0. q must not be 0.
    normalise(set, (1.0 - c) * 0.5, 1.0 - c, (1.0 - c) * 0.5, 1.0 + alpha, -2.0 * c, 1.0 - alpha, gain);
    setTarget(immediate, set, sampleRate);
}

void SmoothedBiquad::setHighPass(bool immediate, float frequency, float q, float gain, float sampleRate)
{
    if (!(sampleRate > 0.0f)) return;
    const auto [s, c] = angle(frequency, sampleRate);
    const double alpha = s / (2.0 * double(q));
    double set[5];
    // The b terms sum to 0, which blocks 0 Hz; at half the sample rate the response is gain.
    normalise(set, (1.0 + c) * 0.5, -(1.0 + c), (1.0 + c) * 0.5, 1.0 + alpha, -2.0 * c, 1.0 - alpha, gain);
    setTarget(immediate, set, sampleRate);
}

void SmoothedBiquad::setBandPass(bool immediate, float frequency, float q, float gain, float sampleRate)
{
    if (!(sampleRate > 0.0f)) return;
    const auto [s, c] = angle(frequency, sampleRate);
    const double alpha = s / (2.0 * double(q));
    double set[5];
    // With b1 at 0 and b2 = -b0 the response is zero at 0 Hz and at half the sample rate, and it
    // peaks at gain at the centre frequency.
    normalise(set, alpha, 0.0, -alpha, 1.0 + alpha, -2.0 * c, 1.0 - alpha, gain);
    setTarget(immediate, set, sampleRate);
}

void SmoothedBiquad::setPeak(bool immediate, float frequency, float aLevel, float q, float gain,
                             float sampleRate)
{
    if (!(sampleRate > 0.0f)) return;
    const double a = aLevel;
    const auto [s, c] = angle(frequency, sampleRate);
    const double alpha = s / (2.0 * double(q));
    double set[5];
    // The centre response is aLevel squared times gain: aLevel 2 gives a factor of 4, about 12 dB.
    // At aLevel 1 numerator and denominator match and the section is flat. aLevel must not be 0,
    // as alpha is divided by it.
    normalise(set, 1.0 + alpha * a, -2.0 * c, 1.0 - alpha * a, 1.0 + alpha / a, -2.0 * c, 1.0 - alpha / a,
              gain);
    setTarget(immediate, set, sampleRate);
}

void SmoothedBiquad::setLowShelf(bool immediate, float frequency, float aLevel, float q, float gain,
                                 float sampleRate)
{
    if (!(sampleRate > 0.0f)) return;
    const double a = aLevel;
    const auto [s, c] = angle(frequency, sampleRate);
    const double t = std::sqrt(a) * s / double(q); // 2 sqrt(A) alpha
    double set[5];
    // The response runs from aLevel squared times gain at 0 Hz to plain gain at half the sample
    // rate. The square root above needs aLevel to be non-negative.
    normalise(set, a * ((a + 1.0) - (a - 1.0) * c + t), 2.0 * a * ((a - 1.0) - (a + 1.0) * c),
              a * ((a + 1.0) - (a - 1.0) * c - t), (a + 1.0) + (a - 1.0) * c + t,
              -2.0 * ((a - 1.0) + (a + 1.0) * c), (a + 1.0) + (a - 1.0) * c - t, gain);
    setTarget(immediate, set, sampleRate);
}

void SmoothedBiquad::setHighShelf(bool immediate, float frequency, float aLevel, float q, float gain,
                                  float sampleRate)
{
    if (!(sampleRate > 0.0f)) return;
    const double a = aLevel;
    const auto [s, c] = angle(frequency, sampleRate);
    const double t = std::sqrt(a) * s / double(q);
    double set[5];
    // The low shelf mirrored: plain gain at 0 Hz, aLevel squared times gain at half the sample
    // rate.
    normalise(set, a * ((a + 1.0) + (a - 1.0) * c + t), -2.0 * a * ((a - 1.0) + (a + 1.0) * c),
              a * ((a + 1.0) + (a - 1.0) * c - t), (a + 1.0) - (a - 1.0) * c + t,
              2.0 * ((a - 1.0) - (a + 1.0) * c), (a + 1.0) - (a - 1.0) * c - t, gain);
    setTarget(immediate, set, sampleRate);
}

void SmoothedBiquad::setFirstOrderLowPass(bool immediate, float frequency, float sampleRate)
{
    if (!(sampleRate > 0.0f)) return;
    const double v = pi * double(frequency) / double(sampleRate);
    // The sine form stays finite where the tangent does not: at half the sample rate v is pi/2 and
    // p comes out as 1. At a quarter of the rate p is 0 and both b terms are 0.5.
    const double p = -std::sin(pi / 4.0 - v) / std::sin(pi / 4.0 + v); // (tan v - 1) / (tan v + 1)
    const double set[5] = {(1.0 + p) * 0.5, (1.0 + p) * 0.5, 0.0, p, 0.0};
    setTarget(immediate, set, sampleRate);
}

void SmoothedBiquad::setFirstOrderHighPass(bool immediate, float frequency, float sampleRate)
{
    if (!(sampleRate > 0.0f)) return;
    const double v = pi * double(frequency) / double(sampleRate);
    const double p = -std::sin(pi / 4.0 - v) / std::sin(pi / 4.0 + v);
    // The b terms cancel at 0 Hz; at a quarter of the sample rate they are 0.5 and -0.5.
    const double set[5] = {(1.0 - p) * 0.5, -(1.0 - p) * 0.5, 0.0, p, 0.0};
    setTarget(immediate, set, sampleRate);
}

void SmoothedBiquad::setPeakCrossfaded(bool immediate, float frequency, float a, float q, float gain,
                                       float sampleRate)
{
    // setPeak makes the same test, but its return alone would not keep a fade from starting below.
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

// Exchanges the coefficients while the fade has the output at zero, so the jump is not heard. The
// filter state is kept, unlike in clearStateAndSnap.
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

// Only the glide rate is recomputed. The targets still hold a design for the earlier rate, so a
// caller changing the rate has to set the filter again.
void SmoothedBiquad::setSampleRate(float sampleRate)
{
    smoothingRate = GlideRate::forSampleRate(sampleRate);
    clearStateAndSnap();
}

void SmoothedBiquad::setSmoothingSampleRate(float sampleRate)
{
    smoothingRate = GlideRate::forSampleRate(sampleRate);
}

bool SmoothedBiquad::glideArrived()
{
    // The negated test makes a NaN count as not arrived. All five are checked before any is
    // written, and the exact copy then removes the last difference of up to 1e-9.
    for (int k = 0; k < 5; ++k)
        if (!(std::abs(current[k] - target[k]) <= 1e-9)) return false;
    for (int k = 0; k < 5; ++k)
        current[k] = target[k];
    return true;
}

void SmoothedBiquad::reset()
{
    clearStateAndSnap();
}

void SmoothedBiquad::copyCoefficientsFrom(const SmoothedBiquad& other, bool immediate)
{
    // Takes the other filter's destination, not its current values, history or fade.
    for (int k = 0; k < 5; ++k)
        target[k] = other.target[k];
    smoothingRate = other.smoothingRate;
    if (immediate) clearStateAndSnap();
}

void SmoothedBiquad::blendTowardUnity(float amount)
{
    // With b2 and a2 at 0, an amount of 1 makes numerator and denominator equal, so the section
    // passes its input unchanged. Halfway, a first-order low pass of 0.5, 0.5 and p 0 becomes
    // 0.75, 0.75 and 0.5, still 1 at 0 Hz.
    for (const int k : {0, 1, 3})
        target[k] = target[k] * (1.0 - amount) + amount;
}

float SmoothedBiquad::magnitudeAt(float normalisedFrequency) const
{
    // The frequency is a fraction of the sample rate, so 0.5 is the Nyquist frequency.
    const double w = 2.0 * pi * double(normalisedFrequency);
    return magnitudeAtCosSin(float(std::cos(w)), float(std::sin(w)));
}

float SmoothedBiquad::magnitudeAtCosSin(float cosine, float sine) const
{
    const double c = cosine, s = sine;
    // Double-angle formulas supply the two-sample delay terms without more trigonometric calls;
    // they hold only if cosine and sine belong to the same angle.
    const double c2 = c * c - s * s;
    const double s2 = 2.0 * s * c;
    const double nr = target[0] + target[1] * c + target[2] * c2;
    const double ni = -(target[1] * s + target[2] * s2);
    const double dr = 1.0 + target[3] * c + target[4] * c2;
    const double di = -(target[3] * s + target[4] * s2);
    const double power = dr * dr + di * di;
    const double re = (nr * dr + ni * di) / power;
    const double im = (ni * dr - nr * di) / power;
    return float(std::sqrt(re * re + im * im));
}
} // namespace Duzar::Ruzave
