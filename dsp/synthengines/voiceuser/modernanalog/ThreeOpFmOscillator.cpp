/*
 * Produces one sample per render call by advancing three integer phases and reading each through a
 * shared sine table. prepare must come first, since render divides by the sample rate and uses the
 * coefficients set there. setParameters then writes targets, and render moves the working ratios,
 * indices and feedback toward them a little each sample, so changed settings glide. A restart
 * copies the targets straight into the working values and is the only time the pitch-dependent
 * level is worked out.
 */
#include "dsp/synthengines/voiceuser/modernanalog/ThreeOpFmOscillator.h"

#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/synthengines/voiceuser/modernanalog/SpecialOscillatorTables.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeExp modulatorHz("Hz", "%.1f", 20.0f, 16000.0f);

// Semitones by index 0 … 128: plateaus at the selectable ratios, linear glides between, and a
// closing 0 for the interpolation at 128.
constexpr float ratioTable[130] = {
    -12,      -12,      -12,      -11.84,   -11.84,   -11.84,   -11.11,   -10.38,   -9.65,     -8.92,
    -8.19,    -7.46,    -6.73,    -6,       -6,       -6,       -5.54551, -5.09102, -4.63653,  -4.18205,
    -4.18205, -4.18205, -3.65929, -3.13653, -2.61378, -2.09102, -1.56827, -1.04551, -0.522756, 0,
    0,        0,        0.16,     0.16,     0.16,     0.89,     1.62,     2.35,     3.08,      3.81,
    4.54,     5.27,     6,        6,        6,        6.45449,  6.90898,  7.36347,  7.81795,   7.81795,
    7.81795,  8.28553,  8.75311,  9.22068,  9.68826,  9.68826,  9.68826,  10.2662,  10.8441,   11.4221,
    12,       12,       12,       12.16,    12.16,    12.16,    12.6298,  13.0996,  13.5693,   14.0391,
    14.0391,  14.0391,  14.9076,  15.7761,  16.6447,  17.5132,  17.5132,  17.5132,  18,        18,
    18,       18.5098,  19.0196,  19.0196,  19.0196,  19.818,   19.818,   19.818,   20.6639,   21.5098,
    21.5098,  21.5098,  22.1323,  22.7549,  23.3774,  24,       24,       24,       24.5098,   25.0196,
    25.0196,  25.0196,  25.474,   25.9285,  26.383,   26.8375,  26.8375,  26.8375,  27.3503,   27.8631,
    27.8631,  27.8631,  28.3974,  28.9316,  29.4658,  30,       30,       30,       30.75,     31.5,
    32.25,    33,       33.75,    34.5,     35.25,    36,       36,       36,       36,        0};

constexpr double cycle = 4294967296.0;

/** A phase offset in cycles (any sign) as a 32-bit step, taken modulo one cycle. */
uint32_t cycles(float x)
{
    // Going through a signed 64-bit integer makes the wrap well defined, as converting a negative
    // float straight to unsigned is not. For example −0.25 becomes −1073741824, then 3221225472,
    // which is 0.75 of a cycle.
    return uint32_t(int64_t(double(x) * cycle));
}

/** sin(2π·phase) from the 1024-point table: the top 10 bits pick the entry, the low 22 bits
    interpolate. */
float sineAt(uint32_t phase)
{
    const uint32_t i = phase >> 22;
    const float t = float(phase & 0x3FFFFFu) * (1.0f / 4194304.0f);
    const float a = specialOscillatorTables.sine[i];
    // Entry i + 1 reaches 1024 when i is 1023, so the table needs one entry past its 1024 points.
    return a + (specialOscillatorTables.sine[i + 1] - a) * t;
}
} // namespace

float ThreeOpFmOscillator::ratioSemitones(float y)
{
    y = y > 0.0f ? (y < 128.0f ? y : 128.0f) : 0.0f;
    const int32_t i = int32_t(y);
    // At y = 36.5 this goes halfway from 1.62 to 2.35, giving 1.985 semitones.
    return ratioTable[i] + (y - float(i)) * (ratioTable[i + 1] - ratioTable[i]);
}

void ThreeOpFmOscillator::prepare(float rate, float initialPhase)
{
    sampleRate = rate;
    carrier = 0;
    modulator1 = modulator2 = uint32_t(int64_t(double(initialPhase) * cycle));
    feedbackMemory = 0.0f;
    // Both coefficients depend on the rate, so a new sample rate needs another prepare.
    smoothing = onePoleCoefficient(10.0f / rate);
    memoryCoefficient = onePoleCoefficient(500.0f / rate);
}

void ThreeOpFmOscillator::setParameters(bool restart, float p1, float p2, float p3, float p4, float p5,
                                        float p6, float startFrequency)
{
    if (restart)
    {
        if (startFrequency <= 500.0f)
            level = 1.0f;
        else
        {
            const float s = 12.0f * std::log2(startFrequency / 500.0f);
            const float a = std::clamp(1.0f - 0.025f * s, 0.0f, 1.0f);
            // Modulation depth falls with pitch: 1000 Hz is 12 semitones above 500, so a = 0.7 and
            // level = 0.49. From 40 semitones up, about 5040 Hz, it is 0.
            level = a * a;
        }
    }
    fixed1 = modulatorHz.normalisedToValue(p1);
    // The fixed frequencies and the blend are not smoothed, so they act in full from the next
    // sample.
    fixed2 = 4.0f * modulatorHz.normalisedToValue(p3);
    // The index counts cycles of carrier phase: at level 1, p2 = 0.5 gives a swing of 0.5 cycle
    // and p2 = 1 gives 2.
    index1Target = 2.0f * p2 * p2 * level;
    index2Target = 2.0f * p4 * p4 * level;
    ratio1Target_ = semitoneRatio(ratioSemitones(128.0f * p1));
    ratio2Target_ = 4.0f * semitoneRatio(ratioSemitones(128.0f * p3));
    feedbackTarget = p5;
    blend = p6;
    if (restart)
    {
        ratio1 = ratio1Target_;
        ratio2 = ratio2Target_;
        index1 = index1Target;
        index2 = index2Target;
        feedback = feedbackTarget;
    }
}

float ThreeOpFmOscillator::render(float frequency)
{
    ratio1 += (ratio1Target_ - ratio1) * smoothing;
    ratio2 += (ratio2Target_ - ratio2) * smoothing;
    feedback += (feedbackTarget - feedback) * smoothing;
    index1 += (index1Target - index1) * smoothing;
    index2 += (index2Target - index2) * smoothing;
    // The blend mixes linearly in Hz: ratio 2 at 440 Hz with a fixed 100 Hz and blend 0.5 gives
    // 440 + 50 = 490 Hz.
    lastM1 = std::clamp((ratio1 * blend * frequency + fixed1 * (1.0f - blend)) / sampleRate, 0.0f, 0.5f);
    lastM2 = std::clamp((ratio2 * blend * frequency + fixed2 * (1.0f - blend)) / sampleRate, 0.0f, 0.5f);
    // Below half a cycle the step fits 32 bits as it is.
    modulator1 += uint32_t(lastM1 * 4294967296.0f);
    modulator2 += uint32_t(lastM2 * 4294967296.0f);
    carrier += cycles(frequency / sampleRate);
    // The memory still holds earlier samples here, which lets the loop be computed in order. Full
    // feedback with a memory of 1 shifts both modulators by a quarter cycle.
    const uint32_t offset = feedback > 0.0f ? cycles(0.25f * feedback * feedback * feedbackMemory) : 0u;
    const float s1 = sineAt(modulator1 + offset);
    const float s2 = sineAt(modulator2 + offset);
    const float t = sineAt(carrier + cycles(index2 * s2 + index1 * s1));
    // The memory takes the carrier before the 0.7 output gain, so changing that gain leaves the
    // feedback depth alone.
    feedbackMemory += (t - feedbackMemory) * memoryCoefficient;
    return 0.7f * t;
}
} // namespace Duzar::Ruzave
