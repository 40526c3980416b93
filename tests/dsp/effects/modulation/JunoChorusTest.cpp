// plume-sanitize: address
#include "tests/dsp/effects/SweepRig.h"

#include "dsp/effects/modulation/JunoChorus.h"
#include "dsp/effects/modulation/JunoChorusCore.h"
#include "dsp/foundation/Random.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;
using SweepTest::Rig;

namespace
{
constexpr float rate44 = 44100.0f;

/** The two-mode chorus at 44.1 kHz with its buttons and mix set, prepared again afterwards so
    that nothing glides. */
struct Chorus : Rig<JunoChorus>
{
    explicit Chorus(bool one = false, bool two = false, float mix = 0.5f, float sampleRate = rate44,
                    int32_t block = 512)
        : Rig<JunoChorus>(sampleRate, block)
    {
        set(JunoChorus::chorusOne, one ? 1.0f : 0.0f);
        set(JunoChorus::chorusTwo, two ? 1.0f : 0.0f);
        set(JunoChorus::dryWetMix, mix);
        reprepare();
    }

    const JunoChorusCore& core() const { return effect.getCore(); }

    /** Runs one sample at a time, recording the delays each sample's taps read at. */
    void trackDelays(size_t frames, std::vector<float>& tapA, std::vector<float>& tapB)
    {
        tapA.resize(frames);
        tapB.resize(frames);
        std::vector<float> l(1, 0.0f), r(1, 0.0f);
        for (size_t n = 0; n < frames; ++n)
        {
            core().getNextTapDelays(tapA[n], tapB[n]);
            l[0] = r[0] = 0.0f;
            run(l, r);
        }
    }
};

/** Group delay of the four 20 kHz one-pole stages at low frequencies, in samples. */
double stageDelay(double sampleRate)
{
    const double w = 20000.0 / sampleRate;
    const double c = w / (0.15915494 + w);
    return 4.0 * (1.0 - c) / c;
}

TEST(JunoChorus, DefaultsPassTheInputExactlyFromTheFirstSampleAfterEveryPrepare)
{
    // Both buttons off: the outputs keep the stereo input, with no wet part fading out after a
    // prepare.
    Chorus chorus;
    for (int pass = 0; pass < 2; ++pass)
    {
        SCOPED_TRACE(pass);
        const std::vector<float> inL = TestSupport::Dsp::noise(22050, 11);
        const std::vector<float> inR = TestSupport::Dsp::noise(22050, 12);
        std::vector<float> left = inL, right = inR;
        chorus.run(left, right);
        EXPECT_EQ(left, inL);
        EXPECT_EQ(right, inR);
        chorus.reprepare();
    }
}

TEST(JunoChorus, SwitchingOffGlidesOutThenPassesTheInputExactly)
{
    Chorus chorus(true);
    std::vector<float> left = TestSupport::Dsp::noise(8820, 1), right = TestSupport::Dsp::noise(8820, 2);
    chorus.run(left, right);
    chorus.set(JunoChorus::chorusOne, 0.0f);

    // The wet part fades with a 10 ms time constant; it is gone (settled) within 0.2 s.
    std::vector<float> inL = TestSupport::Dsp::noise(8820, 3), inR = TestSupport::Dsp::noise(8820, 4);
    left = inL;
    right = inR;
    chorus.run(left, right);
    EXPECT_NE(left[0], inL[0]);
    EXPECT_EQ(left.back(), inL.back());
    EXPECT_EQ(right.back(), inR.back());
    EXPECT_EQ(chorus.core().getMix(), 0.0f);
    left = inL;
    right = inR;
    chorus.run(left, right);
    EXPECT_EQ(left, inL);
    EXPECT_EQ(right, inR);
}

TEST(JunoChorus, ModesSweepTheirTapsInOppositeDirectionsAtTheirRates)
{
    struct Case
    {
        const char* name;
        bool one, two;
        double rate;
        double shortest, longest;
    };
    const Case cases[] = {
        {"Chorus I", true, false, 0.513, 73.206, 235.935},
        {"Chorus II", false, true, 0.863, 73.206, 235.935},
        {"both", true, true, 9.75, 36.603, 36.603 + 0.25 * (160.672 - 36.603)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Chorus chorus(c.one, c.two);
        const size_t period = size_t(rate44 / c.rate + 0.5);
        std::vector<float> a, b;
        chorus.trackDelays(3 * period + period / 5, a, b);

        const auto [lo, hi] = std::minmax_element(a.begin(), a.end());
        EXPECT_NEAR(*lo, c.shortest, 0.01);
        EXPECT_NEAR(*hi, c.longest, 0.01);
        for (size_t n = 0; n < a.size(); n += 97)
            ASSERT_NEAR(a[n] + b[n], c.shortest + c.longest, 1e-3) << n; // tap B mirrors tap A

        // The shortest delay comes round once a period.
        std::vector<size_t> troughs;
        for (size_t n = 1; n + 1 < a.size(); ++n)
            if (a[n] <= a[n - 1] && a[n] < a[n + 1]) troughs.push_back(n);
        // The phase accumulates in single precision, which stretches the cycle by a few parts in
        // ten thousand.
        ASSERT_EQ(troughs.size(), 3u);
        EXPECT_NEAR(double(troughs[2] - troughs[0]) / 2.0 / (rate44 / c.rate), 1.0, 1e-3);
    }
}

TEST(JunoChorus, TapsHeardWhereTheSweepPutsThem)
{
    // Fully wet, a click every 400 samples. A tap hears the click at the sample n where n equals
    // its delay then; the output's centroid lies the stages' group delay later. The click comes
    // out at gain 1.75, give or take what a moving tap adds or drops by reading it at a slightly
    // different spacing. (The click is loud: the stages' denormal guard rounds quiet tails to
    // float resolution at 1.)
    Chorus chorus(true, false, 1.0f);
    const size_t spacing = 400;
    const double saturated = 0.5 * (0.25 + 27.0) / (9.0 * 0.25 + 27.0);
    std::vector<float> l(1), r(1);
    for (int click = 0; click < 60; ++click)
    {
        std::vector<float> delayA(spacing), delayB(spacing), outL(spacing), outR(spacing);
        for (size_t n = 0; n < spacing; ++n)
        {
            chorus.core().getNextTapDelays(delayA[n], delayB[n]);
            l[0] = r[0] = n == 0 ? 0.5f : 0.0f;
            chorus.run(l, r);
            outL[n] = l[0];
            outR[n] = r[0];
        }
        const auto check = [&](const std::vector<float>& out, const std::vector<float>& delay)
        {
            size_t n = 1;
            while (double(n) < delay[n])
                ++n;
            const double before = double(n - 1) - delay[n - 1];
            const double after = double(n) - delay[n];
            const double heard = double(n - 1) + before / (before - after);
            const double slope = (delay[n + 10] - delay[n - 10]) / 20.0;
            double sum = 0.0, moment = 0.0;
            for (size_t k = 0; k < spacing; ++k)
            {
                sum += out[k];
                moment += double(k) * out[k];
            }
            EXPECT_NEAR(moment / sum, heard + stageDelay(rate44), 0.02);
            EXPECT_NEAR(sum / saturated, 1.75, 1.75 * 2.0 * std::fabs(slope) + 1e-4);
        };
        SCOPED_TRACE(click);
        check(outL, delayA);
        check(outR, delayB);
    }
}

TEST(JunoChorus, MixSetsTheWetShareAndTheGain)
{
    // Mix 0 % with a mode on: the mono sum on both sides at gain 1. Mix 100 %: the chorus at
    // gain 1.75 (a steady level passes the saturator and the stages as x(x² + 27)/(9x² + 27)).
    std::vector<float> inL = TestSupport::Dsp::noise(4410, 5, 0.5f),
                       inR = TestSupport::Dsp::noise(4410, 6, 0.5f);
    {
        Chorus chorus(true, false, 0.0f);
        std::vector<float> left = inL, right = inR;
        chorus.run(left, right);
        for (size_t n = 0; n < left.size(); ++n)
        {
            ASSERT_EQ(left[n], (inL[n] + inR[n]) * 0.5f) << n;
            ASSERT_EQ(right[n], (inL[n] + inR[n]) * 0.5f) << n;
        }
    }
    for (float level : {0.01f, 0.5f})
    {
        SCOPED_TRACE(level);
        Chorus chorus(false, true, 1.0f);
        std::vector<float> left(8820, level), right(8820, level);
        chorus.run(left, right);
        const double saturated = level * (level * level + 27.0) / (9.0 * level * level + 27.0);
        EXPECT_NEAR(left.back(), 1.75 * saturated, 2e-6);
        EXPECT_NEAR(right.back(), 1.75 * saturated, 2e-6);
    }
}

TEST(JunoChorus, LineLengthAndDelaysFollowTheSampleRate)
{
    struct Case
    {
        float rate;
        int32_t length;
    };
    const Case cases[] = {{44100.0f, 251}, {48000.0f, 272}, {96000.0f, 529}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        Chorus chorus(true, false, 0.5f, c.rate);
        EXPECT_EQ(chorus.core().getLineLength(), c.length);
        // Prepared with a mode on, the delays are at the rate's values at once.
        EXPECT_FLOAT_EQ(chorus.core().getDelayRange().minimum, 0.00166f * c.rate);
        EXPECT_FLOAT_EQ(chorus.core().getDelayRange().maximum, 0.00535f * c.rate);
    }
}

TEST(JunoChorus, NoiseFloorNeedsAModeAndOutlivesTheInputByTheTail)
{
    seedRandomForThisThread(1234);
    Chorus chorus;
    chorus.set(JunoChorus::chorusNoise, 1.0f);
    EXPECT_EQ(chorus.effect.getNoiseLevel(), 0.0f);
    std::vector<float> left(4410, 0.0f), right(4410, 0.0f);
    chorus.run(left, right);
    EXPECT_EQ(SweepTest::peak(left), 0.0);
    EXPECT_EQ(SweepTest::peak(right), 0.0);

    chorus.set(JunoChorus::chorusOne, 1.0f);
    EXPECT_EQ(chorus.effect.getNoiseLevel(), JunoChorus::noiseAmplitude);
    chorus.run(left, right);
    EXPECT_GT(SweepTest::peak(left), 1e-5);
    EXPECT_LT(SweepTest::peak(left), 2.0 * JunoChorus::noiseAmplitude);

    // Input reported silent: the noise goes on for the 0.2 s tail, then the output is reported
    // silent and the buffers are left alone.
    int64_t flags = 0;
    size_t sounding = 0;
    for (int block = 0; block < 40; ++block)
    {
        std::fill(left.begin(), left.begin() + 512, 7.0f);
        std::vector<float> l(left.begin(), left.begin() + 512), r(512, 7.0f);
        flags = chorus.run(l, r, false, vqDSP::flagInputSilent);
        if ((flags & vqDSP::flagOutputSilent) != 0)
        {
            EXPECT_EQ(l[0], 7.0f);
            break;
        }
        EXPECT_LT(SweepTest::peak(l), 1e-2);
        sounding += 512;
    }
    EXPECT_NE(flags & vqDSP::flagOutputSilent, 0);
    EXPECT_GE(double(sounding), 0.2 * rate44);
    EXPECT_LT(double(sounding), 0.2 * rate44 + 1024);
}

TEST(JunoChorusCore, ReadPositionsWrapOntoTheLine)
{
    const std::vector<float> line = {10.0f, 11.0f, 12.0f, 13.0f, 14.0f, 15.0f, 16.0f, 17.0f};
    const int32_t n = int32_t(line.size());
    struct Case
    {
        int32_t writeIndex;
        float delay;
        float expected;
    };
    const Case cases[] = {
        {5, 2.25f, 12.75f}, // inside the line
        {0, 0.5f, 13.5f},   // between the last sample and the first
        {0, 1e-7f, 10.0f},  // −1e-7 + 8 rounds to 8: position 8 is sample 0
        {3, 0.0f, 13.0f},   // the sample just written
        {2, 8.0f, 12.0f},   // a whole line back
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.delay);
        EXPECT_FLOAT_EQ(JunoChorusCore::readDelayed(line.data(), n, c.writeIndex, c.delay), c.expected);
    }
}

/** The per-sample chain of "Chorus I" at mix 0.5 from a prepare, in double precision. */
class ChorusOneModel
{
public:
    explicit ChorusOneModel(double sampleRate)
        : period(1.0 / sampleRate), shortest(0.00166 * sampleRate), longest(0.00535 * sampleRate),
          increment(0.513 * 2.0 / sampleRate), line(size_t(0.00535 * sampleRate + 16.0), 0.0)
    {
        const double w = 20000.0 * period;
        c = w / (0.15915494 + w);
    }

    void step(double inL, double inR, double& outL, double& outR)
    {
        const double x = (inL + inR) * 0.5;
        phase += increment;
        if (phase >= 1.0) phase -= 2.0;
        const double t = std::fabs(phase);
        const double s = (3.0 - t) * t * 0.5;
        const double u = x * (x * x + 27.0) / (9.0 * x * x + 27.0);
        in1 += (u - in1) * c;
        in2 += (in1 - in2) * c;
        line[write] = in2;
        const double a = read(shortest + s * (longest - shortest));
        const double b = read(shortest + (1.0 - s) * (longest - shortest));
        a1 += (a - a1) * c;
        a2 += (a1 - a2) * c;
        b1 += (b - b1) * c;
        b2 += (b1 - b2) * c;
        const double mix = 0.5;
        const double gain = 1.75 - 0.75 * std::pow(1.0 - mix, 3.0);
        outL = (x + (a2 - x) * mix) * gain;
        outR = (x + (b2 - x) * mix) * gain;
        write = (write + 1) % line.size();
    }

private:
    double read(double delay) const
    {
        const double size = double(line.size());
        double q = double(write) - delay;
        if (q < 0.0) q += size;
        const size_t j = size_t(q);
        const double f = q - double(j);
        return line[j] + f * (line[(j + 1) % line.size()] - line[j]);
    }

    double period, shortest, longest, increment;
    std::vector<double> line;
    double c = 0.0;
    double phase = 0.0;
    double in1 = 0.0, in2 = 0.0, a1 = 0.0, a2 = 0.0, b1 = 0.0, b2 = 0.0;
    size_t write = 0;
};

TEST(JunoChorus, ChorusOneRendersTheChainWithinSinglePrecision)
{
    const size_t frames = 512;
    std::vector<float> inL(frames), inR(frames);
    for (size_t n = 0; n < frames; ++n)
    {
        // Loud enough to bend in the saturator.
        inL[n] = float(0.9 * std::sin(2.0 * M_PI * 440.0 * n / rate44) +
                       0.3 * std::sin(2.0 * M_PI * 2750.0 * n / rate44));
        inR[n] = float(0.6 * std::sin(2.0 * M_PI * 660.0 * n / rate44 + 1.0));
    }
    Chorus chorus(true);
    std::vector<float> left = inL, right = inR;
    chorus.run(left, right);

    ChorusOneModel model(rate44);
    double worst = 0.0;
    for (size_t n = 0; n < frames; ++n)
    {
        double l, r;
        model.step(inL[n], inR[n], l, r);
        worst = std::max({worst, std::fabs(l - left[n]), std::fabs(r - right[n])});
    }
    EXPECT_LT(worst, 1e-5);
}
} // namespace
