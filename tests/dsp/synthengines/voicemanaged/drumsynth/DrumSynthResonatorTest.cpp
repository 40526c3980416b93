/*
 * Checks the resonator's output against a separate double-precision model, then its flam delay,
 * the noise on its frequencies, and its block rendering. The reference sums three decaying sines
 * after a curved attack rise, scales and clips the sum, and sends it through a low-pass run twice
 * per sample and then a high-pass, under a linear fade-in. Each test takes one common parameter
 * set, changes a few fields and calls start before it renders. The tested model carries phases,
 * elapsed time and filter state from sample to sample, so the number and order of calls matter.
 */
#include "DrumModelsKit.h"

#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynthResonator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;
using DrumModelsKit::sineAt;

namespace
{
constexpr float period = 1.0f / 48000.0f;

// The decays are factors per sample and the fade-in step is added per sample, so 0.005 reaches
// full level after about 200 samples. The levels add up to 1.05, so the attack drives the filters
// to at most 1.05 * 0.25 * 3 = 0.79, below the clip at 1.
DrumSynth::ResonatorParams resonatorParams()
{
    DrumSynth::ResonatorParams p;
    p.frequency1 = 330.0f;
    p.frequency2 = 520.0f;
    p.frequency3 = 770.0f;
    p.attack = 0.00104f; // off the sample grid, so float and double agree on its end
    p.level1 = 0.5f;
    p.level2 = 0.3f;
    p.level3 = 0.25f;
    p.decay1 = 0.9995f;
    p.decay2 = 0.999f;
    p.decay3 = 0.998f;
    p.clip = 3.0f;
    p.lowPass = 0.7f;
    p.highPass = 0.1f;
    p.noise = 0.0f;
    p.fadeInStep = 0.005f;
    p.flam = 0.0f;
    p.octaveFactor = 1.0f;
    return p;
}

/** One filter of the model in double precision, mono, fixed cutoff. */
struct Filter
{
    double g, k, s[5] = {}, dither = 1e-8;
    int mode;
    Filter(int tap, double rate, double cutoff) : mode(tap)
    {
        // The cutoff is exponential and f is capped at 0.5, which keeps g at or below 0.5 + 0.8 *
        // 0.25 = 0.7. The low-pass at 0.7 with rate 24000 gets f = 0.263 and g = 0.42.
        const double f = std::min(0.5, std::exp(8 * cutoff + 3.1514 + std::log(1 / rate)));
        g = f + 0.8 * f * (1 - f);
        k = 0.0;
    }
    double run(double x)
    {
        double u = 0.31663677 * x + dither + 1e-8 - k * s[4];
        u = std::clamp(u, -2.0, 2.0);
        // The cubic has slope 1 - u * u / 4, which reaches zero exactly where the clamp starts, so
        // the curve flattens at 2 - 8 / 12 = 1.33 without a corner.
        u -= u * u * u / 12;
        // Each stage moves toward the average of its input's previous and current values, so the
        // old states must stay in s until all four new ones are computed.
        const double s1 = (s[0] + u - 2 * s[1]) * g + s[1], s2 = (s[1] + s1 - 2 * s[2]) * g + s[2];
        const double s3 = (s[2] + s2 - 2 * s[3]) * g + s[3], s4 = (s3 + s[3] - 2 * s[4]) * g + s[4];
        s[0] = u;
        s[1] = s1;
        s[2] = s2;
        s[3] = s3;
        s[4] = s4;
        dither = -dither;
        // Tap 0 takes the fourth stage, a low-pass. Any other tap takes the first stage minus its
        // input, which is a high-pass with its sign inverted.
        return mode == 0 ? s4 : s1 - u;
    }
};

std::vector<double> resonatorModel(const DrumSynth::ResonatorParams& p, int frames)
{
    Filter lp(0, 0.5 / period, p.lowPass), hp(5, 1 / period, p.highPass);
    const double f[3] = {p.frequency1, p.frequency2, p.frequency3}, lv[3] = {p.level1, p.level2, p.level3},
                 dc[3] = {p.decay1, p.decay2, p.decay3};
    // Phases count cycles and are not wrapped here: the 770 Hz mode reaches about 33 cycles in
    // 2048 samples, which a double holds easily.
    double ph[3] = {0.75, 0.75, 0.75}, amp[3] = {1, 1, 1}, prev = 0, fade = 0;
    std::vector<double> out;
    for (int n = 0; n < frames; ++n)
    {
        const double t = n * double(period), tm = t - p.flam;
        double sum = 0;
        // Only the first mode runs on the delayed time tm. While tm is negative neither branch
        // adds anything, so the mode is silent and its phase and decay stand still.
        if (tm >= 0 && tm < p.attack)
            sum += (1 - std::pow(1 - tm / p.attack, 2)) * p.level1;
        else if (tm >= p.attack)
        {
            sum += sineAt(ph[0]) * lv[0] * amp[0];
            ph[0] += f[0] * period;
            amp[0] *= dc[0];
        }
        // The second and third modes ignore the flam and share one rise, so their levels can be
        // added before multiplying. The 0.00104 s attack covers samples 0 to 49, and the sines
        // start at sample 50.
        if (t < p.attack)
            sum += (1 - std::pow(1 - t / p.attack, 2)) * (p.level2 + p.level3);
        else
            for (int i = 1; i < 3; ++i)
            {
                sum += sineAt(ph[i]) * lv[i] * amp[i];
                ph[i] += f[i] * period;
                amp[i] *= dc[i];
            }
        const double d = sum * 0.25 * p.clip;
        // The low-pass runs twice per sample, first on the midpoint between the last drive and
        // this one, with its output dropped. Drives of 0.4 and then 0.8 feed it 0.6 and 0.8. The
        // midpoint uses unclipped drives, so prev must keep d before the clamp.
        lp.run(std::clamp((prev + d) / 2, -1.0, 1.0));
        prev = d;
        const double y = hp.run(lp.run(std::clamp(d, -1.0, 1.0)));
        fade = std::min(1.0, fade + p.fadeInStep);
        out.push_back(fade * 3 * y);
    }
    return out;
}
} // namespace

TEST(DrumSynthResonator, MatchesADoublePrecisionModel)
{
    // A flam of 0.00401 s is 192.48 samples, again off the sample grid, so the first mode enters
    // at sample 193 in float and double alike.
    for (float flam : {0.0f, 0.00401f})
    {
        SCOPED_TRACE(flam);
        auto p = resonatorParams();
        p.flam = flam;
        DrumSynth::ResonatorModel m;
        m.start(p, nullptr, 0, period, 1.0f);
        const auto expected = resonatorModel(p, 2048);
        bool gate = false;
        for (int i = 0; i < 2048; ++i)
        {
            if (i % 64 == 0) m.wrapPhases();
            ASSERT_NEAR(m.renderSample(gate), expected[size_t(i)], 1e-4) << i;
        }
        EXPECT_TRUE(gate);
    }
}

TEST(DrumSynthResonator, FlamDelaysTheFirstModeWithItsOwnAttack)
{
    const auto noise = DrumModelsKit::noiseTable(4410, 1, 3);
    auto p = resonatorParams();
    p.flam = 0.05f;
    // With the other two modes at level 0, previousDrive holds the first mode alone, before the
    // filters and the fade-in.
    p.level2 = p.level3 = 0.0f;
    DrumSynth::ResonatorModel m;
    m.start(p, noise.data(), 4410, period, 1.0f);
    bool gate = false;
    // 50 ms at 48 kHz: 2400 samples of silence from mode 1 (the rest sound at level 0).
    for (int i = 0; i < 2400; ++i)
    {
        m.renderSample(gate);
        ASSERT_EQ(m.previousDrive, 0.0f) << i;
        ASSERT_FALSE(gate);
    }
    // Then its own attack rise, after which the gate opens.
    const double a = p.attack;
    // This truncates 49.92 to 49, so the loop stays inside the attack.
    const int attack = int(a * 48000.0);
    for (int i = 0; i < attack; ++i)
    {
        // The time is the model's own running sum, so that float rounding over 2400 samples does
        // not count against the curve.
        const double t = double(m.elapsed) - double(p.flam);
        m.renderSample(gate);
        // Summed in float, 2400 periods may fall a hair short of 50 ms: one more silent sample.
        const double rise = t < 0.0 ? 0.0 : 1 - std::pow(1 - t / a, 2);
        // The factors are level1, the fixed 0.25 and clip, so the rise ends near 0.375; halfway
        // through the attack it is 0.75 of that, 0.281.
        EXPECT_NEAR(m.previousDrive, rise * 0.5 * 0.25 * 3.0, 1e-5) << i;
        if (i == 1)
        {
            EXPECT_GT(m.previousDrive, 0.0f);
        }
    }
    for (int i = 0; i < 4; ++i)
        m.renderSample(gate);
    EXPECT_TRUE(gate);
}

TEST(DrumSynthResonator, NoiseZeroLeavesExactFrequenciesAndFadeStepOneIsFull)
{
    const auto noise = DrumModelsKit::noiseTable(4410, 1, 4);
    for (float depth : {0.0f, 0.3f})
    {
        auto p = resonatorParams();
        p.noise = depth;
        p.fadeInStep = 1.0f;
        DrumSynth::ResonatorModel m;
        m.start(p, noise.data(), 4410, period, 1.0f);
        bool gate = false;
        const float first = m.renderSample(gate);
        EXPECT_EQ(m.fadeInLevel, 1.0f);
        // At time zero the attack rise is still 0; in the reference model it is the tiny offset
        // inside the filters that makes the first sample differ from zero.
        EXPECT_NE(first, 0.0f);
        // The phases stand still during the attack of about 50 samples, so measuring starts well
        // after it.
        for (int i = 0; i < 100; ++i)
            m.renderSample(gate);
        const double steps[3] = {m.phase1, m.phase2, m.phase3};
        for (int i = 0; i < 100; ++i)
            m.renderSample(gate);
        const double f[3] = {330.0, 520.0, 770.0};
        const double got[3] = {m.phase1, m.phase2, m.phase3};
        for (int i = 0; i < 3; ++i)
        {
            // The phase advance over 100 samples gives the mean frequency: 0.6875 cycles is 330
            // Hz. This needs phases that are not wrapped between the two readings, so wrapPhases
            // is not called in this test.
            const double hz = (got[i] - steps[i]) / 100.0 * 48000.0;
            if (depth == 0.0f)
                EXPECT_NEAR(hz, f[i], 1e-3 * f[i]) << i;
            else
                EXPECT_GT(std::abs(hz - f[i]), 1e-3 * f[i]) << i;
        }
    }
}

// The voice renders the resonator a block at a time with the filters' state held locally; the
// blocks must give the scalar path's samples and gates and leave both filters where it leaves them.
TEST(DrumSynthResonator, BlocksRenderAsSampleBySample)
{
    const auto noise = DrumModelsKit::noiseTable(4410, 1, 5);
    auto same = [](float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); };
    for (float flam : {0.0f, 0.003f})
        for (float depth : {0.0f, 0.2f})
        {
            SCOPED_TRACE(testing::Message() << "flam " << flam << " noise " << depth);
            auto p = resonatorParams();
            p.flam = flam;
            p.noise = depth;
            p.lowPass = 0.3f;
            p.highPass = 0.4f;
            DrumSynth::ResonatorModel bySample, byBlock;
            bySample.start(p, noise.data(), 4410, period, 1.0f);
            byBlock.start(p, noise.data(), 4410, period, 1.0f);
            int32_t at = 0;
            // The sizes add up to 512 and put the changes inside blocks: the attack ends near
            // sample 50 in the 64-frame block, and the 3 ms flam ends at 144 in the 100-frame one.
            for (const int32_t n : {1, 3, 64, 100, 5, 130, 64, 17, 64, 64})
            {
                // Both models wrap at the same samples, because wrapping changes the rounding of
                // later phases and the comparison is bit for bit.
                bySample.wrapPhases();
                byBlock.wrapPhases();
                std::vector<float> expected;
                std::vector<bool> gates;
                for (int32_t i = 0; i < n; ++i)
                {
                    bool gate = false;
                    expected.push_back(bySample.renderSample(gate));
                    gates.push_back(gate);
                }
                int32_t firstDifferent = -1;
                byBlock.renderBlock(n,
                                    [&](int32_t i, float x, bool gate)
                                    {
                                        const bool ok =
                                            same(x, expected[size_t(i)]) && gate == gates[size_t(i)];
                                        if (!ok && firstDifferent < 0) firstDifferent = at + i;
                                    });
                ASSERT_EQ(firstDifferent, -1);
                at += n;
            }
            const DrumSynth::DrumFilter* filters[2][2] = {{&bySample.lowPass, &byBlock.lowPass},
                                                          {&bySample.highPass, &byBlock.highPass}};
            for (const auto& pair : filters)
            {
                const DrumSynth::DrumFilter &a = *pair[0], &b = *pair[1];
                for (int i = 0; i < 7; ++i)
                    EXPECT_TRUE(same(a.left[i], b.left[i])) << i;
                EXPECT_TRUE(same(a.dither, b.dither));
                EXPECT_TRUE(same(a.envelope, b.envelope));
            }
            EXPECT_TRUE(same(bySample.fadeInLevel, byBlock.fadeInLevel));
            EXPECT_TRUE(same(bySample.previousDrive, byBlock.previousDrive));
        }
}
