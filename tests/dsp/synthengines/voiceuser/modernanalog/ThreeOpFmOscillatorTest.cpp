// The three-operator FM model: its level factor, fixed and ratio modulators, the ratio table's
// plateaus, the 32-bit phases, and a render against a double-precision model.
#include "dsp/synthengines/voiceuser/modernanalog/ThreeOpFmOscillator.h"
#include "dsp/synthengines/voiceuser/modernanalog/SpecialOscillatorTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;

constexpr double rate = 96000.0; // the model runs at the oscillator's oversampled rate

double onePole(double w)
{
    return ((w * w - w) * 17.7 + 6.283185307179586) * w;
}
double hz(double x)
{
    return 20.0 * std::exp(x * std::log(800.0));
}

ThreeOpFmOscillator started(const float* p, float f0, float phase = 0.0f)
{
    ThreeOpFmOscillator fm;
    fm.prepare(float(rate), phase);
    fm.setParameters(true, p[0], p[1], p[2], p[3], p[4], p[5], f0);
    return fm;
}

TEST(ThreeOpFmOscillator, LevelFactorRatiosAndFixedModulators)
{
    const float p[6] = {0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 1.0f};
    struct Level
    {
        float f0;
        double expected;
    } levels[] = {{100.0f, 1.0},
                  {500.0f, 1.0},
                  {1000.0f, 0.49},
                  {500.0f * std::exp2(40.0f / 12.0f), 0.0},
                  {8000.0f, 0.0}};
    for (const Level& l : levels)
        EXPECT_NEAR(started(p, l.f0).levelFactor(), l.expected, 1e-5) << l.f0;

    // The plateau around index 30 is ratio 1; P3 1 reads the top (36 semitones) times 4.
    for (float p1 : {29.0f / 128.0f, 30.0f / 128.0f, 31.0f / 128.0f})
    {
        const float q[6] = {p1, 0.5f, 1.0f, 0.5f, 0.0f, 1.0f};
        EXPECT_FLOAT_EQ(started(q, 220.0f).ratio1Target(), 1.0f) << p1;
        EXPECT_FLOAT_EQ(started(q, 220.0f).ratio2Target(), 32.0f);
    }
    EXPECT_NEAR(ThreeOpFmOscillator::ratioSemitones(3.5f), -11.84f, 1e-5f);
    EXPECT_NEAR(ThreeOpFmOscillator::ratioSemitones(6.5f), 0.5f * (-11.11f - 10.38f), 1e-5f);

    // P6 0: the modulators sit at Hz(P1) and 4·Hz(P3) whatever is played, and stop at half the
    // rate.
    for (float played : {110.0f, 1760.0f})
    {
        const float q[6] = {0.3f, 0.5f, 0.4f, 0.5f, 0.0f, 0.0f};
        ThreeOpFmOscillator fm = started(q, played);
        fm.render(played);
        EXPECT_NEAR(fm.modulator1Increment(), hz(0.3f) / rate, 1e-7) << played;
        EXPECT_NEAR(fm.modulator2Increment(), 4.0 * hz(0.4f) / rate, 1e-7) << played;
    }
    const float top[6] = {1.0f, 0.5f, 1.0f, 0.5f, 0.0f, 1.0f};
    ThreeOpFmOscillator fm = started(top, 3000.0f);
    fm.render(3000.0f);
    EXPECT_EQ(fm.modulator2Increment(), 0.5f); // 32 × 3 kHz is above 48 kHz
}

TEST(ThreeOpFmOscillator, PhasesWrapModuloTwoToTheThirtyTwo)
{
    const float p[6] = {0.5f, 0.0f, 0.5f, 0.0f, 0.0f, 1.0f};
    ThreeOpFmOscillator fm = started(p, 1000.0f);
    const uint32_t step = uint32_t(int64_t(double(1000.0f / float(rate)) * 4294967296.0));
    uint32_t expected = 0;
    for (int n = 0; n < 500; ++n) // five cycles: the phase wraps five times
    {
        fm.render(1000.0f);
        expected += step;
    }
    EXPECT_EQ(fm.carrierPhase(), expected);
}

double sineAt(uint32_t phase)
{
    const uint32_t i = phase >> 22;
    const double t = double(phase & 0x3FFFFFu) / 4194304.0;
    return specialOscillatorTables.sine[i] +
           (specialOscillatorTables.sine[i + 1] - specialOscillatorTables.sine[i]) * t;
}

uint32_t cycles(double x)
{
    return uint32_t(int64_t(x * 4294967296.0));
}

TEST(ThreeOpFmOscillator, MatchesTheDoublePrecisionModel)
{
    const float sets[][6] = {{0.3f, 0.6f, 0.55f, 0.4f, 0.5f, 1.0f}, {0.7f, 0.3f, 0.2f, 0.8f, 0.9f, 0.4f}};
    for (const auto& p : sets)
    {
        SCOPED_TRACE(p[4]);
        ThreeOpFmOscillator fm = started(p, 330.0f, 0.25f);
        // Model: the integer phases as the oscillator keeps them, the rest in double.
        const double g = onePole(10.0 / rate), gy = onePole(500.0 / rate);
        const double level = 1.0;
        const double i1 = 2.0 * p[1] * p[1] * level, i2 = 2.0 * p[3] * p[3] * level;
        // The ratios as the oscillator holds them (their table is tested above); the
        // modulators' increments in float, as it rounds them to whole phase steps.
        const float r1 = fm.ratio1Target(), r2 = fm.ratio2Target();
        // The fixed frequencies as the exponential type gives them in float.
        const float logRatio = std::log(16000.0f / 20.0f);
        const float f1 = 20.0f * std::exp(p[0] * logRatio), f2 = 4.0f * (20.0f * std::exp(p[2] * logRatio)),
                    b = p[5];
        const double fb = p[4];
        uint32_t carrier = 0, m1 = cycles(0.25), m2 = m1;
        double y = 0.0;
        (void)g; // the targets never move, so the smoothed values stay on them
        for (int n = 0; n < 2048; ++n)
        {
            const float F = n < 1000 ? 330.0f : 415.3f;
            const float out = fm.render(F);
            const float a1 = std::clamp((r1 * b * F + f1 * (1.0f - b)) / float(rate), 0.0f, 0.5f);
            const float a2 = std::clamp((r2 * b * F + f2 * (1.0f - b)) / float(rate), 0.0f, 0.5f);
            m1 += uint32_t(double(a1) * 4294967296.0);
            m2 += uint32_t(double(a2) * 4294967296.0);
            carrier += cycles(double(F / float(rate)));
            const uint32_t o = fb > 0.0 ? cycles(0.25 * fb * fb * y) : 0u;
            const double s1 = sineAt(m1 + o), s2 = sineAt(m2 + o);
            const double t = sineAt(carrier + cycles(i2 * s2 + i1 * s1));
            y += (t - y) * gy;
            ASSERT_NEAR(out, 0.7 * t, 1e-5) << n;
        }
    }
}
} // namespace
