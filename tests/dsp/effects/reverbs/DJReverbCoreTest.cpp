// The DJ reverb's four-line core: its sizes and defaults, its gliding room size, the two-line tick,
// and a double-precision model of the stereo tick that any faster version must still match.
#include "dsp/effects/reverbs/DJReverbCore.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
// One row for each delay line, one column for each allpass stage. The last column also sets the
// buffer size of the whole line.
constexpr int primes[4][6] = {
    {487, 719, 1069, 1567, 2309, 3407},
    {509, 761, 1123, 1657, 2447, 3607},
    {659, 971, 1433, 2113, 3119, 4603},
    {739, 1093, 1613, 2381, 3511, 5179},
};
constexpr double factors[6] = {0.5, 0.6, 0.7, 0.8, 1.0, 1.0};

/** The stereo tick written out in double precision from the design: four lines of six allpass
    stages, unscaled sum/difference feedback, first-order band sections, ambience crossfade. */
class ReferenceCore
{
public:
    // The test cases fill this by position, so the field order matters. A case that stops after
    // ambience gets 0.01 and 0.9 for the two band frequencies.
    struct Settings
    {
        double density, time, timeLow, timeHigh, ambience, freqLow = 0.01, freqHigh = 0.9;
    };

    // Copies the stage delays out of the core, so the core must already have its sample rate and
    // be at rest at room size 1 when the model is built.
    ReferenceCore(double sampleRate, const Settings& s, const DJReverbCore& core)
    {
        const double scale = std::max(32000.0, sampleRate) / 48000.0;
        for (int k = 0; k < 4; ++k)
        {
            size[k] = int(primes[k][5] * scale) + 2;
            for (int st = 0; st < 6; ++st)
            {
                buffers[k][st].assign(size_t(size[k]) + 1, 0.0);
                // Room size 1: the stage lengths are the primes times their factors, plus one.
                length[k][st] = std::min(size[k] - 1, int(primes[k][st] * factors[st] * scale + 1.0));
                // The core's float arithmetic may land one sample off at a rounding boundary;
                // the model follows the core's lengths so that the signal comparison is exact.
                lengthDiffers |= length[k][st] != core.line(k).getDelay(st);
                length[k][st] = core.line(k).getDelay(st);
            }
        }
        // Stage gains at full density; a density of 0.6 turns the first into 0.42.
        const double g[6] = {0.7, 0.6, 0.5, 0.4, 0.3, 0.2};
        for (int st = 0; st < 6; ++st)
            gain[st] = g[st] * s.density;
        g0 = 0.7 * s.time;
        // A band control at 0.5 adds nothing. Above it the gain is scaled by the room left up to
        // full time, below it by the time itself, so g0 plus one band's gain stays between 0 and
        // 0.7. With time 0.8, timeLow 0.9 gives 0.2 × 2 × 0.4 × 0.7 = 0.112.
        gLow = (s.timeLow > 0.5 ? 1.0 - s.time : s.time) * 2.0 * (s.timeLow - 0.5) * 0.7;
        gHigh = (s.timeHigh > 0.5 ? 1.0 - s.time : s.time) * 2.0 * (s.timeHigh - 0.5) * 0.7;
        // Crossfade curve from 1 at x = 0 to 0 at x = 1. The midpoint gives 0.04375 + 1 - 0.3375 =
        // 0.70625, so both paths are about 3 dB down there.
        const auto mix = [](double x) { return 0.35 * x * x * x + 1.0 - 1.35 * x * x; };
        tapGain = mix(s.ambience);
        outGain = mix(1.0 - s.ambience);
        // Turns a 0 to 1 frequency into a one-pole coefficient. The limits at both ends keep it
        // strictly between -1 and 1, where the filters would stop decaying. 0.01 gives about 0.969
        // and 0.9 about -0.727.
        const auto warp = [](double x)
        {
            x = std::max(x, 0.0004);
            const double t = x > 0.999 ? 1.56922555 : x * M_PI / 2.0;
            return (std::cos(t) - std::sin(t)) / (std::cos(t) + std::sin(t));
        };
        bLow = warp(s.freqLow);
        // Scales the low band to unity gain for a constant input: the sum of two equal samples is
        // 2f, and 2 × kLow / (1 - bLow) = 1. kHigh does the same for the high band at half the
        // sample rate.
        kLow = (1.0 - bLow) / 2.0;
        bHigh = warp(s.freqHigh);
        kHigh = (1.0 + bHigh) / 2.0;
    }

    // Replaces the input pair with the output pair. The feedback comes from o, the line outputs of
    // the previous tick, so all four lines can be computed in turn without depending on each
    // other.
    void tick(double& left, double& right)
    {
        // These sums and differences double the total energy, a factor of √2 in amplitude. With g0
        // at most 0.7 the direct loop gain peaks at about 0.99, just under 1.
        const double f[4] = {o[0] - o[1], o[2] - o[3], -o[2] - o[3], o[0] + o[1]};
        double y[4], tap[4];
        for (int k = 0; k < 4; ++k)
        {
            const double lp = bLow * lpOut[k] + kLow * (f[k] + lastF[k]);
            const double hp = bHigh * hpOut[k] + kHigh * (f[k] - lastF[k]);
            // Updated only after both filters have used the previous value.
            lastF[k] = f[k];
            lpOut[k] = lp;
            hpOut[k] = hp;
            double u = g0 * f[k] + gLow * lp + gHigh * hp + ((k == 0 || k == 2) ? left : right);
            for (int st = 0; st < 6; ++st)
            {
                // The write position moves downwards, so the slot length places above it was
                // written length ticks ago. Both terms are at most size - 1, so one subtraction is
                // enough to wrap.
                int r = w[k] + length[k][st];
                if (r > size[k] - 1) r -= size[k];
                // The delayed value is read before the current slot is written. A length of at
                // least 1 and below size keeps the two slots apart.
                const double v = buffers[k][st][size_t(r)] - gain[st] * u;
                buffers[k][st][size_t(w[k])] = u + gain[st] * v;
                u = v;
                // The output after the third stage is the ambience tap, taken halfway through the
                // line.
                if (st == 2) tap[k] = v;
            }
            // All six stages of a line share one write position, so it moves once, after the last
            // stage.
            w[k] = w[k] == 0 ? size[k] - 1 : w[k] - 1;
            y[k] = u;
        }
        // Mixes the line outputs of the previous tick with the taps of this one, so o must not be
        // replaced until both channels are done.
        left = (o[0] + o[3]) * outGain + (tap[0] + tap[3]) * tapGain;
        right = (o[1] + o[2]) * outGain + (tap[1] + tap[2]) * tapGain;
        for (int k = 0; k < 4; ++k)
            o[k] = y[k];
    }

    bool lengthDiffers = false;

private:
    int size[4] = {};
    int length[4][6] = {};
    int w[4] = {};
    std::vector<double> buffers[4][6];
    double gain[6] = {};
    double g0 = 0, gLow = 0, gHigh = 0, tapGain = 0, outGain = 0;
    double bLow = 0, kLow = 0, bHigh = 0, kHigh = 0;
    double lastF[4] = {}, lpOut[4] = {}, hpOut[4] = {}, o[4] = {};
};
} // namespace

TEST(DJReverbCore, LineSizesFollowTheRateWithA32kFloor)
{
    struct Case
    {
        float rate;
        int sizes[4];
    };
    const Case cases[] = {
        {48000.0f, {3409, 3609, 4605, 5181}},
        {22050.0f, {2273, 2406, 3070, 3454}},
        {32000.0f, {2273, 2406, 3070, 3454}},
        {96000.0f, {6816, 7216, 9208, 10360}},
    };
    DJReverbCore core;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        core.setSampleRate(c.rate);
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_EQ(core.line(k).getLength(), c.sizes[k]);
            // Room size 1: the longest stage reaches the prime plus one, within the limit.
            EXPECT_LE(core.line(k).getDelay(5), c.sizes[k] - 1);
        }
    }
}

// The numbers agree with the model's formulas at density 1, time 0.5, both band times 0.5,
// ambience 0.5 and frequencies 0.01 and 0.9; the feedback, for instance, is 0.7 × 0.5 = 0.35.
TEST(DJReverbCore, DefaultsAfterSetSampleRate)
{
    DJReverbCore core;
    core.setSampleRate(48000.0f);
    EXPECT_FLOAT_EQ(core.getFeedback(), 0.35f);
    EXPECT_EQ(core.getLowFeedback(), 0.0f);
    EXPECT_EQ(core.getHighFeedback(), 0.0f);
    EXPECT_NEAR(core.getTapGain(), 0.70625f, 1e-7);
    EXPECT_NEAR(core.getOutputGain(), 0.70625f, 1e-7);
    EXPECT_NEAR(core.getLowCoefficient(), 0.96906739f, 1e-7);
    EXPECT_NEAR(core.getLowGain(), 0.01546630f, 1e-7);
    EXPECT_NEAR(core.getHighCoefficient(), -0.72654253f, 1e-7);
    EXPECT_NEAR(core.getHighGain(), 0.13672873f, 1e-7);
    const float densityGains[6] = {0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.2f};
    for (int k = 0; k < 4; ++k)
        for (int st = 0; st < 6; ++st)
            EXPECT_FLOAT_EQ(core.line(k).getGain(st), densityGains[st]);
    // Room size 1: every stage at prime × factor + 1.
    for (int k = 0; k < 4; ++k)
        for (int st = 0; st < 6; ++st)
            EXPECT_EQ(core.line(k).getDelay(st), int(primes[k][st] * factors[st] + 1.0)) << k << " " << st;
}

// At room size 0 one hundredth of each length remains, plus one sample. The shortest stage at 48
// kHz is 487 × 0.5 × 0.01 + 1 = 3.435; the added sample keeps even the low rates above 1.
TEST(DJReverbCore, RoomSizeZeroKeepsEveryLengthAtLeastOne)
{
    for (float rate : {8000.0f, 32000.0f, 48000.0f})
    {
        SCOPED_TRACE(rate);
        DJReverbCore core;
        core.setSampleRate(rate);
        core.setRoomSize(true, 0.0f);
        for (int k = 0; k < 4; ++k)
            for (int st = 0; st < 6; ++st)
            {
                EXPECT_GE(core.line(k).getStageLength(st), 1.0f);
                EXPECT_GE(core.line(k).getDelay(st), 1);
            }
        float l = 1.0f, r = -1.0f;
        for (int i = 0; i < 1000; ++i)
        {
            core.processStereo(l, r);
            ASSERT_TRUE(std::isfinite(l) && std::isfinite(r));
            l = r = 0.0f;
        }
    }
}

TEST(DJReverbCore, RoomChangeGlidesLinearlyAndASecondOneRestartsFromWhereItIs)
{
    DJReverbCore core;
    core.setSampleRate(48000.0f);
    const auto target = [](int k, int st, double room)
    { return primes[k][st] * factors[st] * (0.01 + 0.99 * room) + 1.0; };
    // Ticks on silence, because the lengths move only as samples are processed.
    const auto run = [&](int n)
    {
        for (int i = 0; i < n; ++i)
        {
            float l = 0.0f, r = 0.0f;
            core.processStereo(l, r);
        }
    };
    core.setRoomSize(false, 0.5f);
    EXPECT_EQ(core.line(0).getGlideCounter(), 8000);
    EXPECT_NEAR(core.line(2).getStageLength(5), target(2, 5, 1.0), 1e-3); // nothing moves before a tick
    run(2000);
    for (int k = 0; k < 4; ++k)
        for (int st = 0; st < 6; ++st)
        {
            const double expected = target(k, st, 1.0) + 0.25 * (target(k, st, 0.5) - target(k, st, 1.0));
            // Float increments add up to a rounding error of about 1e-4 of the length per 1000.
            EXPECT_NEAR(core.line(k).getStageLength(st), expected, 1e-3 * expected + 0.05);
        }
    // Stored line by line, stage by stage; the running index i below reads it back in the same
    // order.
    std::vector<double> at2000;
    for (int k = 0; k < 4; ++k)
        for (int st = 0; st < 6; ++st)
            at2000.push_back(core.line(k).getStageLength(st));

    // A second change within the glide starts a new 8000-sample glide from the present lengths.
    core.setRoomSize(false, 0.2f);
    EXPECT_EQ(core.line(1).getGlideCounter(), 8000);
    run(4000);
    size_t i = 0;
    for (int k = 0; k < 4; ++k)
        for (int st = 0; st < 6; ++st, ++i)
        {
            // Half of the new glide, measured from the stored lengths and not from the old target
            // of 0.5.
            const double expected = at2000[i] + 0.5 * (target(k, st, 0.2) - at2000[i]);
            EXPECT_NEAR(core.line(k).getStageLength(st), expected, 1e-3 * expected + 0.05);
        }
    run(4000);
    const auto slack = [&](int k, int st) { return 1e-3 * target(k, st, 0.2) + 0.05; };
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ(core.line(k).getGlideCounter(), 0);
        for (int st = 0; st < 6; ++st)
        {
            EXPECT_NEAR(core.line(k).getStageLength(st), target(k, st, 0.2), slack(k, st));
            // The delay in use is the fractional length with its fraction cut off.
            EXPECT_EQ(core.line(k).getDelay(st), int(core.line(k).getStageLength(st)));
        }
    }
    run(100); // the glide has ended: nothing moves any more
    EXPECT_NEAR(core.line(3).getStageLength(5), target(3, 5, 0.2), slack(3, 5));

    // With true as first argument the lengths jump to their targets without a glide.
    core.setRoomSize(true, 1.0f);
    EXPECT_EQ(core.line(0).getGlideCounter(), 0);
    EXPECT_NEAR(core.line(0).getStageLength(5), target(0, 5, 1.0), 1e-3);
}

TEST(DJReverbCore, TwoLineTickAtMonoGivesEqualChannelsAndStereoTakesTheOtherLine)
{
    DJReverbCore core;
    core.setSampleRate(48000.0f);
    core.setTime(0.8f);
    const auto noise = TestSupport::Dsp::noise(3000, 7);
    for (size_t i = 0; i < noise.size(); ++i)
    {
        // The right input is a negated, reordered copy, so equal outputs can't come from equal
        // inputs.
        float l = noise[i], r = -noise[(i * 7) % noise.size()];
        core.processTwoLine(l, r, 1.0f);
        ASSERT_EQ(l, r) << i;
    }
    // x = 0: left is line 3's previous output (through the output gain) plus line 2's tap, and
    // right line 2's previous output plus line 3's tap.
    core.setAmbience(1.0f); // taps silent, outputs at full gain
    // Read before the tick, which replaces them. Indices 1 and 2 are the lines called 2 and 3
    // above; with the output gain at 1 only the factor 1.6 remains.
    const float o2 = core.getLineOutput(1), o3 = core.getLineOutput(2);
    float l = 0.0f, r = 0.0f;
    core.processTwoLine(l, r, 0.0f);
    EXPECT_NEAR(l, 1.6f * o3, 1e-6f);
    EXPECT_NEAR(r, 1.6f * o2, 1e-6f);
}

// Room size is left at its default of 1, the only one the model's lengths cover.
TEST(DJReverbCore, StereoTickMatchesTheDoubleModel)
{
    struct Case
    {
        ReferenceCore::Settings settings;
        float rate;
    };
    const Case cases[] = {
        {{1.0, 0.5, 0.5, 0.5, 0.5}, 48000.0f},
        {{1.0, 1.0, 0.5, 0.5, 1.0}, 48000.0f},
        {{0.6, 0.8, 0.9, 0.2, 0.0}, 48000.0f},
        {{0.3, 0.9, 0.1, 0.8, 0.3, 0.2, 0.6}, 44100.0f},
        {{1.0, 0.7, 1.0, 1.0, 0.75, 0.05, 0.99}, 22050.0f},
    };
    const auto noise = TestSupport::Dsp::noise(4096, 11);
    const auto noise2 = TestSupport::Dsp::noise(4096, 12);
    for (const auto& c : cases)
    {
        const auto& s = c.settings;
        SCOPED_TRACE(std::to_string(s.density) + " " + std::to_string(s.time) + " " +
                     std::to_string(s.timeLow) + " " + std::to_string(s.timeHigh) + " " +
                     std::to_string(s.ambience));
        for (bool impulse : {true, false})
        {
            // A fresh core for each signal, so that the impulse's tail doesn't leak into the noise
            // run.
            DJReverbCore core;
            core.setSampleRate(c.rate);
            core.setDensity(float(s.density));
            core.setTime(float(s.time));
            core.setTimeLow(float(s.timeLow));
            core.setTimeHigh(float(s.timeHigh));
            core.setAmbience(float(s.ambience));
            core.setFreqLow(float(s.freqLow));
            core.setFreqHigh(float(s.freqHigh));
            // Built after the last setter, as it reads the core's delays.
            ReferenceCore model(c.rate, s, core);
            EXPECT_FALSE(model.lengthDiffers);
            double worst = 0.0;
            for (size_t i = 0; i < 4096; ++i)
            {
                const float inL = impulse ? (i == 0 ? 1.0f : 0.0f) : 0.5f * noise[i];
                const float inR = impulse ? (i == 0 ? 1.0f : 0.0f) : 0.5f * noise2[i];
                float l = inL, r = inR;
                core.processStereo(l, r);
                double ml = inL, mr = inR;
                model.tick(ml, mr);
                // Keeps the largest error of either channel over the whole run, so one bad sample
                // is enough to fail the case.
                worst = std::max({worst, std::fabs(l - ml), std::fabs(r - mr)});
            }
            EXPECT_LT(worst, 1e-5) << (impulse ? "impulse" : "noise");
        }
    }
}

TEST(DJReverbCore, BlockRenderEqualsTheTickAndFlushesOnlyTinyBandStates)
{
    DJReverbCore a, b;
    for (auto* core : {&a, &b})
    {
        core->setSampleRate(48000.0f);
        core->setTimeLow(0.8f);
        core->setTimeHigh(0.3f);
    }
    auto left = TestSupport::Dsp::noise(512, 3), right = TestSupport::Dsp::noise(512, 4);
    // Copied before the block call, which overwrites left and right in place.
    std::vector<float> l2 = left, r2 = right;
    a.processBlock(left.data(), right.data(), 512);
    for (size_t i = 0; i < 512; ++i)
        b.processStereo(l2[i], r2[i]);
    for (size_t i = 0; i < 512; ++i)
    {
        // Compared for exact equality, so a block path that rounds differently from the tick fails
        // here.
        ASSERT_EQ(left[i], l2[i]) << i;
        ASSERT_EQ(right[i], r2[i]) << i;
    }
}

TEST(DJReverbCore, ClearEmptiesTheLinesButKeepsTheSettings)
{
    DJReverbCore core;
    core.setSampleRate(48000.0f);
    core.setTime(0.9f);
    // Starts an 8000-sample glide of which only 100 ticks are run; clear has to finish the rest.
    core.setRoomSize(false, 0.4f);
    float l = 1.0f, r = 1.0f;
    for (int i = 0; i < 100; ++i)
    {
        core.processStereo(l, r);
        l = r = 0.0f;
    }
    core.clear();
    // 0.7 × 0.9: the time setting survives the clear.
    EXPECT_FLOAT_EQ(core.getFeedback(), 0.63f);
    EXPECT_EQ(core.line(0).getGlideCounter(), 0); // lengths at their targets at once
    // The room setting survives too: 3407 × 0.406 + 1 = 1384.242.
    EXPECT_NEAR(core.line(0).getStageLength(5), 3407 * (0.01 + 0.99 * 0.4) + 1.0, 1e-2);
}
