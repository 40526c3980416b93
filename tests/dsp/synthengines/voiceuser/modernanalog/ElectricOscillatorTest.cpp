// The electric-piano pickup model: the tine's fade with frequency, its phase across notes, and a
// render against a double-precision model.
#include "dsp/synthengines/voiceuser/modernanalog/ElectricOscillator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;

constexpr double rate = 48000.0;

double onePole(double w)
{
    return ((w * w - w) * 17.7 + 6.283185307179586) * w;
}

TEST(ElectricOscillator, TineFadesOutTowardTwentyKilohertz)
{
    // P5 0.5: the tine at 4 times the start frequency.
    struct Case
    {
        float f0;
        double level;
    } cases[] = {
        {1000.0f, 1.0}, {1500.0f, 1.0}, {2500.0f, 10000.0 / 14000.0}, {5000.0f, 0.0}, {6000.0f, 0.0}};
    for (const Case& c : cases)
    {
        ElectricOscillator e;
        e.prepare(48000.0f);
        e.setParameters(true, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f, c.f0);
        EXPECT_FLOAT_EQ(e.tineRatio(), 4.0f);
        EXPECT_NEAR(e.tineLevelTarget(), c.level, 1e-6) << c.f0;
    }
}

TEST(ElectricOscillator, TineFarAboveTheRateStaysInItsCycle)
{
    // Ratio 16 at 20 kHz: the tine's phase steps by more than a cycle a sample.
    ElectricOscillator e;
    e.prepare(48000.0f);
    e.setParameters(true, 1.0f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f, 100.0f);
    for (int n = 0; n < 4800; ++n)
    {
        const float y = e.render(20000.0f);
        ASSERT_TRUE(std::isfinite(y) && std::fabs(y) < 100.0f) << n;
    }
}

struct ElectricModel
{
    double drive, tine, w1, w2, d1, d2, e1, e2, ratio, tracker;
    float phase = 0.5f, tinePhase;
    int countdown = 1;

    ElectricModel(const float* p, double f0, float tineStart) : tinePhase(tineStart)
    {
        drive = 2.0 * p[0];
        d1 = 0.1 * std::pow(p[2], 3.0) + 0.002;
        d2 = 0.25 * d1;
        e1 = 0.07 * p[3] * p[3];
        e2 = 0.7 * e1;
        w1 = (1.0 - p[1]) * (0.01 + d1) * 0.2;
        w2 = p[1] * d1;
        ratio = std::exp2(std::floor(256.0 * double(48.0f * p[4])) / 256.0 / 12.0);
        const double tf = ratio * f0;
        tine = p[5] * p[5] * (tf <= 6000.0 ? 1.0 : std::max(0.0, (20000.0 - tf) / 14000.0));
        tracker = -w2 / (e1 * e1 + d1);
    }
    static double shape(double x) { return x - 1.5 * x * x * x + 0.5 * std::pow(x, 5.0); }
    double render(float F)
    {
        // The phases are float state, as the oscillator keeps them.
        const float inc = 2.0f * F / float(rate);
        tinePhase += float(ratio) * inc;
        if (tinePhase > 1.0f) tinePhase -= 2.0f;
        phase += inc;
        if (phase > 1.0f) phase -= 2.0f;
        float q = phase + 0.5f;
        if (q > 1.0f) q -= 2.0f;
        const double t = shape(tinePhase) * tine;
        const double u = (shape(phase) + t) * drive, v = (shape(q) + t) * drive;
        const double raw = w1 * v / ((u + e2) * (u + e2) + d2) - w2 / ((v + e1) * (v + e1) + d1);
        const double out = raw - tracker;
        tracker += out * onePole(20.0 / rate);
        return out;
    }
};

TEST(ElectricOscillator, MatchesTheDoublePrecisionModelAndKeepsTheTinePhase)
{
    const float p[6] = {0.6f, 0.4f, 0.5f, 0.3f, 0.25f, 0.7f};
    ElectricOscillator e;
    e.prepare(48000.0f);
    e.setParameters(true, p[0], p[1], p[2], p[3], p[4], p[5], 220.0f);
    ElectricModel model(p, 220.0, 0.0f);
    for (int n = 0; n < 2048; ++n)
        ASSERT_NEAR(e.render(220.0f), model.render(220.0f), 1e-5) << n;
    // A new note restarts the main phase but not the tine's: the model carries its tine phase on.
    e.prepare(48000.0f);
    e.setParameters(true, p[0], p[1], p[2], p[3], p[4], p[5], 330.0f);
    ElectricModel next(p, 330.0, model.tinePhase);
    ElectricModel fresh(p, 330.0, 0.0f);
    double differsFromFresh = 0.0;
    for (int n = 0; n < 2048; ++n)
    {
        const float y = e.render(330.0f);
        ASSERT_NEAR(y, next.render(330.0f), 1e-5) << n;
        differsFromFresh = std::max(differsFromFresh, std::fabs(y - fresh.render(330.0f)));
    }
    EXPECT_GT(differsFromFresh, 1e-3);
}
} // namespace
