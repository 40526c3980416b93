// The organ model: the partial window, the percussion and a render against a double-precision
// model.
#include "dsp/synthengines/voiceuser/modernanalog/OrganOscillator.h"
#include "dsp/synthengines/template/SineLikeTable.h"

#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using TestSupport::Dsp::goertzelMagnitude;

// The expected decay, phase steps and partial frequencies below are worked out at this rate, so it
// has to stay equal to the 48000.0f handed to prepare.
constexpr double rate = 48000.0;
constexpr double ratios[8] = {1.0, 1.5, 2.0, 3.0, 4.0, 5.0, 6.0, 8.0};

// Smoothing coefficient for a cutoff given as a fraction of the rate: close to 2πw for small w,
// bent down by the cubic. 80 / 48000 gives about 0.01042.
double onePole(double w)
{
    return ((w * w - w) * 17.7 + 6.283185307179586) * w;
}

// Each call builds a new oscillator, so no phase or envelope carries over between cases. p must
// hold six values, P1 to P6.
std::vector<float> renderOrgan(const float* p, float frequency, int frames)
{
    OrganOscillator organ;
    organ.prepare(48000.0f);
    organ.setParameters(true, p[0], p[1], p[2], p[3], p[4], p[5]);
    std::vector<float> out;
    for (int n = 0; n < frames; ++n)
        out.push_back(organ.render(frequency));
    return out;
}

TEST(OrganOscillator, PartialWindow)
{
    // All drawbars full, no percussion: P5 0.5 opens every partial, 0 only the fundamental, 1 the
    // fundamental and the top partial (ratio 8). 200 Hz: every partial a whole number of cycles
    // in a second.
    struct Case
    {
        float p5;
        bool sounds[8];
    } cases[] = {{0.5f, {true, true, true, true, true, true, true, true}},
                 {0.0f, {true, false, false, false, false, false, false, false}},
                 {1.0f, {true, false, false, false, false, false, false, true}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.p5);
        const float p[6] = {1.0f, 1.0f, 1.0f, 1.0f, c.p5, 0.5f};
        const std::vector<float> y = renderOrgan(p, 200.0f, 48000);
        for (int j = 0; j < 8; ++j)
        {
            const double m = goertzelMagnitude(y, 200.0 * ratios[j], rate);
            if (c.sounds[j])
                EXPECT_NEAR(m, 0.2, 0.01) << j; // 0.2 × level 1 × the table's unit sine
            else // at most the sine-like table's own harmonics of the partials that sound
                EXPECT_LT(m, 4e-3) << j;
        }
    }
}

TEST(OrganOscillator, Percussion)
{
    // The envelope falls once per control step of 8 samples, hence the factor 8: one step
    // multiplies it by about 0.99666.
    const double decay = std::exp(-20.085537 * 8.0 / rate);
    struct Case
    {
        float p6;
        int partial;     // the struck partial, −1 for none
        double strength; // m
    } cases[] = {{0.5f, -1, 0.0}, {0.0f, 2, 1.0}, {1.0f, 3, 1.0}, {0.25f, 2, 0.5}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.p6);
        OrganOscillator organ;
        organ.prepare(48000.0f);
        organ.setParameters(true, 1.0f, 0.5f, 0.5f, 0.5f, 0.5f, c.p6);
        organ.render(440.0f); // the first control step takes its levels at once
        const double scale = 1.0 - 0.4 * c.strength;
        EXPECT_NEAR(organ.level(0), scale, 1e-6);
        EXPECT_NEAR(organ.percussionEnvelope(), decay, 1e-6);
        for (int j = 1; j < 8; ++j)
        {
            // Strength 0.5 on a half-open drawbar gives 0.5 × 0.5 + 1.5 × 0.5 = 1.0 for the struck
            // partial, while the others drop to 0.5 × 0.8 = 0.4.
            const double struck = 0.5 * (1.0 - c.strength) + 1.5 * c.strength; // envelope 1 at the first step
            EXPECT_NEAR(organ.level(j), j == c.partial ? struck : 0.5 * scale, 1e-6) << j;
        }
        // Starts at 1 because the single render above already ran the first control step; 99 × 8
        // more samples bring the total to 100 steps, where the envelope is about 0.7155.
        for (int step = 1; step < 100; ++step)
            for (int n = 0; n < 8; ++n)
                organ.render(440.0f);
        EXPECT_NEAR(organ.percussionEnvelope(), std::pow(decay, 100.0), 1e-5);
    }
}

TEST(OrganOscillator, MatchesTheDoublePrecisionModel)
{
    const float sets[][6] = {{0.8f, 0.3f, 0.6f, 0.9f, 0.4f, 0.1f}, {0.5f, 1.0f, 0.2f, 0.5f, 0.7f, 0.8f}};
    for (const auto& p : sets)
    {
        SCOPED_TRACE(p[4]);
        std::vector<float> frequencies;
        for (int n = 0; n < 2048; ++n)
            frequencies.push_back(n < 1000 ? 261.6f : 392.0f);
        OrganOscillator organ;
        organ.prepare(48000.0f);
        organ.setParameters(true, p[0], p[1], p[2], p[3], p[4], p[5]);
        // Model: phases in float as the oscillator keeps them, everything else in double.
        const double g = onePole(80.0 / rate), decay = std::exp(-20.085537 / (rate / 8.0));
        // P5 below 0.5 pulls in the upper edge, above 0.5 the lower one; an edge at 7.5 shuts out
        // no partial. P5 0.4 gives upper 6, which closes partial 7; P5 0.7 gives lower 4.5, which
        // closes partial 1 and leaves b at 0.5 for partial 2.
        const double upperT = p[4] < 0.5f ? 15.0 * p[4] : 7.5,
                     lowerT = p[4] > 0.5f ? 15.0 * (1.0 - p[4]) : 7.5;
        const double m = p[5] < 0.5f ? 1.0 - 2.0 * p[5] : 2.0 * (p[5] - 0.5);
        const int struck = p[5] >= 0.5f ? 3 : 2;
        // P2 feeds ratios 2, 4 and 8, P3 feeds 1.5, 3 and 6, and P4 feeds 5. Entry 0 is not read,
        // as the fundamental takes P1 squared instead.
        const double drawbar[8] = {0.0, p[2], p[1], p[2], p[1], p[3], p[2], p[1]};
        double upper = upperT, lower = lowerT, envelope = 1.0, level[8] = {};
        float phase[8] = {}, inc[8] = {};
        for (int n = 0; n < 2048; ++n)
        {
            const float y = organ.render(frequencies[size_t(n)]);
            if (n % 8 == 0)
            {
                upper += (upperT - upper) * g;
                lower += (lowerT - lower) * g;
                const double x = frequencies[size_t(n)] / rate;
                for (int j = 0; j < 8; ++j)
                {
                    inc[j] = float(x * ratios[j]);
                    double target = double(p[0]) * p[0] * (1.0 - 0.4 * m);
                    if (j > 0)
                    {
                        const double a = std::clamp(upper - j + 1.0, 0.0, 1.0),
                                     b = std::clamp(lower + j - 6.0, 0.0, 1.0);
                        target = a * a * b * b * drawbar[j];
                        target =
                            j == struck ? target * (1.0 - m) + 1.5 * m * envelope : target * (1.0 - 0.4 * m);
                    }
                    // The first step takes the target at once; gliding up from 0 would leave the
                    // opening samples too quiet to match.
                    level[j] = n == 0 ? target : level[j] + (target - level[j]) * g;
                }
                envelope *= decay;
            }
            double sum = 0.0;
            for (int j = 0; j < 8; ++j)
            {
                phase[j] += inc[j];
                // One subtraction is enough here: the largest step is 392 × 8 / 48000, about
                // 0.065. A phase of exactly 1 stays, and the modulo in the table read turns its
                // index 10000 into 0.
                if (phase[j] > 1.0f) phase[j] -= 1.0f;
                const double at = double(phase[j]) * 10000.0;
                const int i = int(at);
                const double a = sineLikeTable.values[size_t(i % 10000)],
                             b = sineLikeTable.values[size_t((i + 1) % 10000)];
                sum += level[j] * (a + (b - a) * (at - i));
            }
            ASSERT_NEAR(y, 0.2 * sum, 1e-5) << n;
        }
    }
}

TEST(OrganOscillator, PartialsAboveTheRateStayOnTheTable)
{
    // The top partial advances 20000 × 8 / 48000 = 3.33 cycles a sample, more than one subtraction
    // of 1 can wrap. With unit sines, 0.2 × (0.6 + 1.5 + 6 × 0.6) gives at most 1.14, inside the
    // bound of 2.
    const float p[6] = {1.0f, 1.0f, 1.0f, 1.0f, 0.5f, 1.0f};
    for (float x : renderOrgan(p, 20000.0f, 4800))
        ASSERT_TRUE(std::isfinite(x) && std::fabs(x) < 2.0f);
}
} // namespace
