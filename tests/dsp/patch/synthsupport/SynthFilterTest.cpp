// The two-pole filter and the diode ladder against the closed-form response of the low-pass, a
// double-precision model of both filters, and stored impulse responses.
#include "dsp/patch/synthsupport/SynthFilter.h"
#include "dsp/patch/synthsupport/SynthDiodeLadder.h"

#include "tests/support/GoldenRender.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;

constexpr double pi = std::numbers::pi;

/** The low-pass as a biquad in double precision: the topology-preserving stages are the bilinear
    transform of 1 + G s over s^2 + (2 - K) s + 1 with the cutoff prewarped, so this is the filter's
    exact response, derived without its structure. */
struct LowPassBiquad
{
    LowPassBiquad(double fc, double resonance)
    {
        const double K = 1.283 * resonance + 0.707;
        const double g = std::tan(pi * fc);
        const double G = g / (1.0 + g);
        const double a0 = 1.0 + (2.0 - K) * g + g * g;
        b[0] = (g * g + G * g) / a0;
        b[1] = 2.0 * g * g / a0;
        b[2] = (g * g - G * g) / a0;
        a[1] = (2.0 * g * g - 2.0) / a0;
        a[2] = (1.0 - (2.0 - K) * g + g * g) / a0;
        level = std::sqrt(1.0 + G * G) / (2.0 - K);
    }
    double process(double x)
    {
        const double y = b[0] * x + s1;
        s1 = b[1] * x - a[1] * y + s2;
        s2 = b[2] * x - a[2] * y;
        return y;
    }
    double b[3] = {}, a[3] = {};
    double s1 = 0.0, s2 = 0.0;
    /** |H| at the cutoff. */
    double level = 0.0;
};

/** Both filters written out again in double precision, step by step as their recurrences read. */
struct ReferenceFilter
{
    struct Stage
    {
        double z = 0.0;
        double lp = 0.0, hp = 0.0, shelf = 0.0;
        void run(double y, double G)
        {
            const double v = (y - z) * G;
            lp = z + v;
            z = lp + v;
            hp = y - lp;
            shelf = lp + G * hp;
        }
    };

    ReferenceFilter(double fc, double resonance)
    {
        K = 1.283 * resonance + 0.707;
        const double g = std::tan(pi * fc);
        G = g / (1.0 + g);
        alpha0 = 1.0 / (K * G * G + 1.0 - K * G);
        betaB = (1.0 - G) * K / (1.0 + g);
        betaC = -1.0 / (1.0 + g);
        betaE = -G / (1.0 + g);
        betaF = 1.0 / (1.0 + g);
    }
    void process(double x, double& lowPass, double& highPass)
    {
        A.run(x, G);
        const double u = (betaC * C.z + betaB * B.z + A.shelf) * alpha0;
        B.run(u, G);
        lowPass = K * B.lp;
        C.run(lowPass, G);
        D.run(x, G);
        highPass = (betaF * F.z + betaE * E.z + D.hp) * alpha0 * K;
        E.run(highPass, G);
        F.run(E.hp, G);
        lowPass /= K;
        highPass /= K;
    }
    Stage A, B, C, D, E, F;
    double K, G, alpha0, betaB, betaC, betaE, betaF;
};

struct ReferenceLadder
{
    ReferenceLadder(double hz, double resonance, double fs)
    {
        K = 17.0 * (resonance - 1.0);
        const double g = std::tan(pi * hz / fs), h = 0.5 * g;
        const double G4 = h / (1 + g), G3 = h / (1 + g - h * G4), G2 = h / (1 + g - h * G3),
                     G1 = g / (1 + g - g * G2);
        alpha0 = 1.0 / (K * G1 * G2 * G3 * G4 + 1.0);
        SG[0] = G4 * G3 * G2, SG[1] = G4 * G3, SG[2] = G4, SG[3] = 1.0;
        G = g / (1 + g);
        const double betas[4] = {1 / (1 + g - g * G2), 1 / (1 + g - h * G3), 1 / (1 + g - h * G4),
                                 1 / (1 + g)};
        const double gammas[4] = {1 + G1 * G2, 1 + G2 * G3, 1 + G3 * G4, 1};
        const double deltas[4] = {g, h, h, 0};
        const double epsilons[4] = {G2, G3, G4, 0};
        for (int k = 0; k < 4; ++k)
            beta[k] = betas[k], gamma[k] = gammas[k], delta[k] = deltas[k], epsilon[k] = epsilons[k];
        gain = 1.2164154 / (std::pow(2 * pi * hz / fs / 1.113067, 0.8783896) + 1) - 0.2110344;
    }
    double process(double x, double& first)
    {
        double S[5];
        S[4] = 0.0;
        S[3] = beta[3] * z[3];
        for (int k = 2; k >= 0; --k)
            S[k] = beta[k] * (delta[k] * S[k + 1] + z[k]);
        const double u = (x - K * (SG[0] * S[0] + SG[1] * S[1] + SG[2] * S[2] + SG[3] * S[3])) * alpha0;
        double y = u, y2 = u;
        for (int k = 0; k < 4; ++k)
        {
            const double in = gamma[k] * y + S[k + 1] + epsilon[k] * S[k];
            const double v = (a0[k] * in - z[k]) * G;
            y = z[k] + v;
            z[k] = y + v;
            const double in2 =
                gamma[k] * y2 + S[k + 1] + epsilon[k] * beta[k] * (z2[k] + delta[k] * S[k + 1]);
            const double v2 = (a0[k] * in2 - z2[k]) * G;
            y2 = z2[k] + v2;
            z2[k] = y2 + v2;
        }
        first = y;
        return y2 * gain;
    }
    double K, alpha0, G, gain, SG[4], beta[4], gamma[4], delta[4], epsilon[4];
    double a0[4] = {1.0, 0.5, 0.5, 0.5};
    double z[4] = {}, z2[4] = {};
};

constexpr float sampleRate = 48000.0f;

TEST(SynthFilter, ARepeatedSettingComputesNothingAndPrepareForgetsTheLastOne)
{
    SynthFilter filter;
    filter.prepare(sampleRate);
    EXPECT_TRUE(filter.setCutoffResonance(0.1f, 0.5f));
    EXPECT_FALSE(filter.setCutoffResonance(0.1f, 0.5f));
    EXPECT_TRUE(filter.setCutoffResonance(0.1f, 0.6f));
    EXPECT_TRUE(filter.setCutoffResonance(0.2f, 0.6f));
    filter.prepare(sampleRate);
    EXPECT_TRUE(filter.setCutoffResonance(0.2f, 0.6f));

    SynthDiodeLadder ladder;
    ladder.prepare(sampleRate);
    EXPECT_TRUE(ladder.setCutoffResonance(1000.0f, 0.95f));
    EXPECT_FALSE(ladder.setCutoffResonance(1000.0f, 0.95f));
    ladder.prepare(sampleRate);
    EXPECT_TRUE(ladder.setCutoffResonance(1000.0f, 0.95f));
}

TEST(SynthFilter, ResonanceSetsTheLoopGainAndTheLowPassMatchesItsClosedForm)
{
    struct Case
    {
        float fc;
        float resonance;
        float K;
    };
    const Case cases[] = {
        {0.01f, 0.0f, 0.707f},
        {0.05f, 0.5f, 1.3485f},
        {0.2f, 0.9f, 1.8617f},
        {0.45f, 1.0f, 1.99f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("fc " + std::to_string(c.fc) + " resonance " + std::to_string(c.resonance));
        SynthFilter filter;
        filter.prepare(sampleRate);
        filter.setCutoffResonance(c.fc, c.resonance);
        EXPECT_NEAR(filter.getK(), c.K, 1e-5);

        // The impulse response follows the biquad within float rounding (a ringing filter: relative
        // to its peak).
        LowPassBiquad exact(c.fc, c.resonance);
        double peak = 0.0, worst = 0.0;
        for (int n = 0; n < 4000; ++n)
        {
            const double want = exact.process(n == 0 ? 1.0 : 0.0);
            const float got = filter.process(n == 0 ? 1.0f : 0.0f)[SynthFilter::lowPassSlot];
            peak = std::max(peak, std::abs(want));
            worst = std::max(worst, std::abs(want - double(got)));
        }
        EXPECT_LT(worst, 2e-4 * peak);

        // DC passes at unity; a sine at fc comes out at |H(fc)| = sqrt(1 + G^2) / (2 - K).
        filter.prepare(sampleRate);
        filter.setCutoffResonance(c.fc, c.resonance);
        float dc = 0.0f;
        for (int n = 0; n < 200000; ++n)
            dc = filter.process(1.0f)[SynthFilter::lowPassSlot];
        EXPECT_NEAR(dc, 1.0f, 1e-3f);

        if (c.resonance < 1.0f) // at K = 1.99 the ring takes far longer than a test to settle
        {
            filter.prepare(sampleRate);
            filter.setCutoffResonance(c.fc, c.resonance);
            const int settle = 20000, length = int(std::lround(200.0 / c.fc));
            std::vector<float> out;
            for (int n = 0; n < settle + length; ++n)
            {
                const float y =
                    filter.process(float(std::sin(2.0 * pi * c.fc * n)))[SynthFilter::lowPassSlot];
                if (n >= settle) out.push_back(y);
            }
            EXPECT_NEAR(TestSupport::Dsp::goertzelMagnitude(out, c.fc, 1.0), exact.level, 2e-3 * exact.level);
        }
    }
}

/** Impulse responses of both filters at three cutoffs, checked against the double model and stored. */
TEST(SynthFilter, ImpulseResponsesMatchTheModelAndTheirGoldens)
{
    const float cutoffs[] = {0.005f, 0.05f, 0.3f};
    for (float fc : cutoffs)
    {
        SCOPED_TRACE("fc " + std::to_string(fc));
        SynthFilter filter;
        filter.prepare(sampleRate);
        filter.setCutoffResonance(fc, 0.7f);
        ReferenceFilter model(fc, 0.7);

        SynthDiodeLadder ladder;
        ladder.prepare(sampleRate);
        ladder.setCutoffResonance(fc * sampleRate, 0.97f);
        ReferenceLadder ladderModel(fc * sampleRate, 0.97, sampleRate);

        TestSupport::StereoRender twoPole, diode;
        double peak = 0.0, worst = 0.0, ladderPeak = 0.0, ladderWorst = 0.0;
        for (int n = 0; n < 2048; ++n)
        {
            const float x = n == 0 ? 1.0f : 0.0f;
            const float* slots = filter.process(x);
            double lp = 0.0, hp = 0.0;
            model.process(x, lp, hp);
            twoPole.left.push_back(slots[SynthFilter::lowPassSlot]);
            twoPole.right.push_back(slots[SynthFilter::highPassSlot]);
            peak = std::max({peak, std::abs(lp), std::abs(hp)});
            worst = std::max({worst, std::abs(lp - slots[SynthFilter::lowPassSlot]),
                              std::abs(hp - slots[SynthFilter::highPassSlot])});

            double first = 0.0;
            const double main = ladderModel.process(x, first);
            const float got = ladder.process(x);
            diode.left.push_back(got);
            diode.right.push_back(ladder.outputSlots()[1]);
            ladderPeak = std::max({ladderPeak, std::abs(main), std::abs(first)});
            ladderWorst =
                std::max({ladderWorst, std::abs(main - got), std::abs(first - ladder.outputSlots()[1])});
        }
        EXPECT_LT(worst, 1e-4 * peak);
        EXPECT_LT(ladderWorst, 1e-4 * ladderPeak);
        const std::string tag = std::to_string(int(std::lround(fc * 1000)));
        EXPECT_TRUE(TestSupport::matchesGolden(
            TestSupport::goldenPath("dsp/patch/synthsupport", "synth-filter-ir-" + tag), twoPole));
        EXPECT_TRUE(TestSupport::matchesGolden(
            TestSupport::goldenPath("dsp/patch/synthsupport", "diode-ladder-ir-" + tag), diode));
    }
}

TEST(SynthFilter, TheStageIsAWarpedOnePoleHeldBelowHalfTheRate)
{
    SynthFilterStage stage;
    stage.prepare(sampleRate);
    stage.setCutoff(1000.0f);
    const double g = std::tan(pi * 1000.0 / sampleRate);
    EXPECT_NEAR(stage.G, g / (1.0 + g), 1e-6);
    float lp = 0.0f;
    for (int n = 0; n < 2000; ++n)
        lp = stage.process(1.0f).lowPass;
    EXPECT_NEAR(lp, 1.0f, 1e-5f);
    EXPECT_NEAR(stage.out.highPass, 0.0f, 1e-5f);

    // At and beyond half the rate the warp would be infinite: the cutoff stops at 0.49 of it.
    SynthFilterStage limit;
    limit.prepare(sampleRate);
    limit.setCutoff(0.49f * sampleRate);
    for (float hz : {0.5f * sampleRate, 0.7f * sampleRate})
    {
        stage.setCutoff(hz);
        EXPECT_TRUE(std::isfinite(stage.G));
        EXPECT_FLOAT_EQ(stage.G, limit.G);
    }
}

TEST(SynthFilter, NoSettingUpToHalfTheRateLetsAnInfinityOrNaNOut)
{
    const std::vector<float> input = TestSupport::Dsp::noise(64, 7);
    SynthFilter filter;
    filter.prepare(sampleRate);
    SynthDiodeLadder ladder;
    ladder.prepare(sampleRate);
    int ladderSilenced = 0;
    for (int i = 0; i <= 50; ++i)
        for (int j = 0; j <= 20; ++j)
        {
            const float fc = 0.5f * float(i) / 50.0f, resonance = float(j) / 20.0f;
            filter.setCutoffResonance(fc, resonance);
            ladder.setCutoffResonance(fc * sampleRate, resonance);
            for (float x : input)
            {
                const float* slots = filter.process(x);
                ASSERT_TRUE(std::isfinite(slots[SynthFilter::lowPassSlot]) &&
                            std::isfinite(slots[SynthFilter::highPassSlot]) &&
                            std::isfinite(slots[SynthFilter::shelfLowPassSlot]))
                    << "two-pole at fc " << fc << " resonance " << resonance;
                const float y = ladder.process(x);
                ASSERT_TRUE(std::isfinite(y) && std::isfinite(ladder.outputSlots()[1]))
                    << "ladder at fc " << fc << " resonance " << resonance;
                if (y == 0.0f && x != 0.0f) ++ladderSilenced;
            }
        }
    // The ladder's K = 17 (r - 1) passes alpha0 through its pole on this sweep: it must have been
    // caught, not merely been lucky.
    EXPECT_GT(ladderSilenced, 0);
}

TEST(SynthFilter, ARunawayLadderClearsItselfAndPlaysOnOnceTheSettingIsSound)
{
    SynthDiodeLadder ladder;
    ladder.prepare(sampleRate);
    // Just past the pole: alpha0 large and negative, so the loop grows without bound.
    float resonance = 0.0f;
    for (float r = 0.0f; r < 1.0f; r += 0.001f)
    {
        ladder.setCutoffResonance(20000.0f, r);
        if (ladder.getAlpha0() < -20.0f)
        {
            resonance = r;
            break;
        }
    }
    ASSERT_GT(resonance, 0.0f);
    float last = 1.0f;
    for (int n = 0; n < 5000; ++n)
    {
        last = ladder.process(n % 2 ? 1.0f : -1.0f);
        ASSERT_TRUE(std::isfinite(last));
    }
    ladder.setCutoffResonance(1000.0f, 0.99f);
    for (int n = 0; n < 2000; ++n)
        last = ladder.process(0.5f);
    EXPECT_TRUE(std::isfinite(last));
    EXPECT_GT(std::abs(last), 0.01f);
}
} // namespace
