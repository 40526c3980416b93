// The reverb tail's nested allpass line against a model that indexes its buffer with explicit
// modulo arithmetic, its tap window, gains and damping set-up; the Householder network against a
// double-precision model.
#include "dsp/effects/reverbs/TailAllpassLine.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
/** The line written plainly: a buffer of n samples, a write index that steps down, and each tap
    read at (write + its distance) mod n. The damping is a pair of sections designed like the
    line's. */
struct ModuloLineModel
{
    // Everything but the tap window is copied from the line here, and the model starts from a
    // buffer of zeros. Build it after the last setter that changes taps, gains or damping and
    // before the line's first process call, or the two histories differ. The window is left out
    // because it changes what is read from the stages, not the recursion.
    ModuloLineModel(const TailAllpassLine& line, float sampleRate)
        : n(line.getBufferSize()), buffer(size_t(n), 0.0f), write(line.getWritePosition())
    {
        for (int k = 0; k < TailAllpassLine::stageCount; ++k)
        {
            // The write index moves, so a tap is kept as its distance ahead of it. The C++
            // remainder takes the sign of the dividend, hence the added n: with n = 10, write 7
            // and tap 2, -5 % 10 stays -5 and then becomes 5.
            distance[k] = ((line.getTapPosition(k) - write) % n + n) % n;
            gains[k] = line.getGain(k);
        }
        lowPass.setFirstOrderLowPass(true, line.getLowPassFreq(), sampleRate);
        lowPass.blendTowardUnity(line.getLowPassBlend());
        highPass.setFirstOrderHighPass(true, line.getHighPassFreq(), sampleRate);
    }

    int at(int k) const { return (write + distance[k]) % n; }

    /** One sample: the end of the chain, and every stage's output (z, y1 … y9). */
    float process(float x, float s[10])
    {
        // Stage 0 stores at the write index and reads at tap 0; stage k stores at tap k - 1 and
        // reads at tap k. The taps thus cut one buffer into the delays of ten allpass stages.
        const float y0 = buffer[size_t(at(0))] - gains[0] * x;
        buffer[size_t(write)] = x + gains[0] * y0;
        // The damping sits once in the chain. Stage 0 has already fed back its undamped y0, so its
        // own recursion stays unfiltered while the later stages receive the filtered signal.
        float u = highPass.processFirstOrderSample(lowPass.processFirstOrderSample(y0));
        s[0] = u;
        for (int k = 1; k < 10; ++k)
        {
            const float y = buffer[size_t(at(k))] - gains[k] * u;
            // This replaces the slot that stage k - 1 read earlier in the same sample, so the
            // stages must run in ascending order. Where two taps coincide, stage k reads the slot
            // just before replacing it and adds no delay.
            buffer[size_t(at(k - 1))] = u + gains[k] * y;
            u = y;
            s[k] = y;
        }
        write = (write - 1 + n) % n;
        return u;
    }

    int n;
    std::vector<float> buffer;
    int write;
    int distance[10] = {};
    float gains[10] = {};
    SmoothedBiquad lowPass, highPass;
};
} // namespace

TEST(TailAllpassLine, AgreesWithAModuloIndexedModelAndListensBetweenStages)
{
    constexpr float rate = 44100.0f;
    struct Case
    {
        const char* name;
        float delaySeconds, minRatio, window, lowPass;
    };
    // Tap k lies about delay * ratio^((9 - k) / 13) back. The 45-sample case puts tap 0 near 2.07
    // and tap 1 near 2.92, and both truncate to 2. The 3 s case asks for 132300 samples from a
    // buffer of 88201.
    const Case cases[] = {
        {"preset line", 1.2f * 49.8f / 343.2f, 0.0873f, 2.0f, 30000.0f},
        {"between stages", 0.95f * 69.1f / 343.2f, 0.0348f, 2.5f, 8000.0f},
        {"upper end", 3.3f * 73.8f / 343.2f, 0.0327f, 8.0f, 25000.0f},
        // 45 samples: two taps truncate to the same sample and run out of the buffer together.
        {"coinciding taps", 45.0f / rate, 0.011737143f, 5.25f, 30000.0f},
        // Longer than the buffer: held to its length less two samples.
        {"beyond the buffer", 3.0f, 0.43178779f, 7.75f, 30000.0f},
    };
    // Five seconds are 220500 samples, about two and a half trips round a two-second buffer, so
    // the wrap is compared too.
    const std::vector<float> input = TestSupport::Dsp::noise(size_t(5 * rate), 17, 0.5f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TailAllpassLine line;
        line.setLowPassFreq(c.lowPass);
        line.setSampleRate(rate);
        line.setGains(0.7f, 0.3f);
        line.setTaps(c.delaySeconds, c.minRatio);
        line.setTapWindow(c.window);
        ModuloLineModel model(line, rate);
        if (std::string(c.name) == "coinciding taps")
        {
            ASSERT_EQ(line.getTapPosition(0), line.getTapPosition(1)); // the case is what it says
        }
        // The whole part picks a stage and the fraction is the share of the next one, so the
        // window must stay below 9 for s[upper] to exist. Even stages enter inverted: 5.25 gives
        // 0.75 * y5 - 0.25 * y6.
        const int lower = int(c.window), upper = lower + 1;
        const float fraction = c.window - float(lower);
        auto sign = [](int i) { return i % 2 == 0 ? -1.0f : 1.0f; };
        for (size_t i = 0; i < input.size(); ++i)
        {
            float out = 0.0f, tap = 0.0f, s[10];
            line.process(input[i], out, tap);
            const float expected = model.process(input[i], s);
            ASSERT_NEAR(out, expected, 1e-6f) << i;
            ASSERT_NEAR(tap, sign(upper) * fraction * s[upper] + (1.0f - fraction) * sign(lower) * s[lower],
                        1e-6f)
                << i;
        }
    }
}

TEST(TailAllpassLine, TapWindowPicksAndBlendsAdjacentStages)
{
    constexpr float rate = 48000.0f;
    TailAllpassLine line;
    line.setSampleRate(rate);
    line.setGains(0.6f, 0.2f);
    line.setTaps(0.2f, 0.05f);
    ModuloLineModel model(line, rate);
    struct Case
    {
        float window;
        float y2, y3; // weights of y2 and y3
    };
    const Case cases[] = {{2.0f, -1.0f, 0.0f}, {2.5f, -0.5f, 0.5f}};
    const std::vector<float> input = TestSupport::Dsp::noise(20000, 5);
    for (size_t i = 0; i < input.size(); ++i)
    {
        // The window switches after each run of 1000 samples while the model runs on untouched.
        // The first sample after a switch must already match, so a new window applies without a
        // glide and without disturbing the stages.
        const Case& c = cases[(i / 1000) % 2];
        line.setTapWindow(c.window);
        float out, tap, s[10];
        line.process(input[i], out, tap);
        model.process(input[i], s);
        ASSERT_NEAR(tap, c.y2 * s[2] + c.y3 * s[3], 1e-6f) << i;
    }
    line.setTapWindow(2.5f);
    EXPECT_EQ(line.getTapLower(), 2);
    EXPECT_EQ(line.getTapUpper(), 3);
    EXPECT_FLOAT_EQ(line.getTapFraction(), 0.5f);
}

TEST(TailAllpassLine, TapsLieGeometricallyAlongTheDelay)
{
    constexpr float rate = 48000.0f;
    TailAllpassLine line;
    line.setSampleRate(rate);
    const double delay = 0.25, minRatio = 0.03;
    line.setTaps(float(delay), float(minRatio));
    // Thirteen steps span the whole ratio, but ten taps use nine of them: tap 9 sits at the full
    // 12000 samples and tap 0 at 12000 * 0.03^(9/13), about 1059, not at 360.
    const double b = std::pow(minRatio, 1.0 / 13.0);
    const int n = line.getBufferSize();
    EXPECT_EQ(n, int(2 * rate) + 1);
    for (int k = 0; k < 10; ++k)
    {
        SCOPED_TRACE(k);
        const int distance = ((line.getTapPosition(k) - line.getWritePosition()) % n + n) % n;
        EXPECT_NEAR(distance, delay * rate * std::pow(b, 9 - k), 1.0);
    }
}

TEST(TailAllpassLine, GainsStopOneStepShortOfTheLast)
{
    TailAllpassLine line;
    // The range is divided by the ten stages, not by the nine gaps between them: (0.7 - 0.3) / 10
    // = 0.04, so 0.3 itself is not reached.
    line.setGains(0.7f, 0.3f);
    for (int k = 0; k < 10; ++k)
        EXPECT_NEAR(line.getGain(k), 0.7 - 0.04 * k, 1e-6) << k; // 0.7, 0.66, … 0.34
}

TEST(TailAllpassLine, LowPassAboveTwentyKilohertzBlendsTowardNoFilter)
{
    constexpr float rate = 48000.0f;
    TailAllpassLine line;
    line.setSampleRate(rate);
    line.setLowPassFreq(30000.0f);
    EXPECT_FLOAT_EQ(line.getLowPassFreq(), 20000.0f);
    EXPECT_FLOAT_EQ(line.getLowPassBlend(), 1.0f);
    // The section takes its frequency as a fraction of the sample rate, here 14400 Hz, whereas the
    // line's own magnitudeAt takes hertz.
    EXPECT_NEAR(line.getLowPass().magnitudeAt(0.3f), 1.0f, 1e-6f); // no filter left

    line.setLowPassFreq(5000.0f);
    EXPECT_FLOAT_EQ(line.getLowPassBlend(), 0.0f);
    line.setSampleRate(rate); // re-applies 5000 Hz without a blend
    SmoothedBiquad plain;
    plain.setFirstOrderLowPass(true, 5000.0f, rate);
    for (int i = 0; i < 5; ++i)
        EXPECT_DOUBLE_EQ(line.getLowPass().targetCoefficients()[i], plain.targetCoefficients()[i]) << i;

    // Damping magnitude: the product of both sections.
    line.setHighPassFreq(200.0f);
    SmoothedBiquad high;
    high.setFirstOrderHighPass(true, 200.0f, rate);
    for (float f : {50.0f, 1000.0f, 12000.0f})
        EXPECT_NEAR(line.magnitudeAt(f), plain.magnitudeAt(f / rate) * high.magnitudeAt(f / rate), 1e-6f)
            << f;
}

TEST(TailAllpassLine, StaysSilentAndFiniteBeforeItHasABuffer)
{
    TailAllpassLine line;
    // Starting both at 1 proves that process writes its outputs even before a sample rate is set.
    float out = 1.0f, tap = 1.0f;
    line.process(0.5f, out, tap);
    EXPECT_EQ(out, 0.0f);
    EXPECT_EQ(tap, 0.0f);
}

TEST(FourLineHouseholderNetwork, ImpulseResponseMatchesADoublePrecisionModel)
{
    struct Case
    {
        float a, b, c, feedback;
    };
    for (const Case c :
         {Case{10.0f, 1.3f, 1.45f, 0.5f}, Case{37.0f, 2.0f, 1.21f, 1.0f}, Case{3.0f, 1.0f, 1.0f, 0.1f}})
    {
        SCOPED_TRACE(c.a);
        FourLineHouseholderNetwork network;
        network.setSizes(c.a, c.b, c.c);
        network.setFeedback(c.feedback);
        const double g = 1.0 - std::exp(-8.5 * double(c.feedback));
        EXPECT_NEAR(network.getFeedback(), g, 1e-6);

        std::vector<double> lines[4];
        size_t positions[4] = {};
        // Line k holds a * b * c^k samples, rounded. The first case gives 13, 18.85, 27.33 and
        // 39.63, so 13, 19, 27 and 40.
        double size = double(c.a) * c.b;
        for (int k = 0; k < 4; ++k, size *= c.c)
        {
            lines[k].assign(size_t(std::floor(size + 0.5)), 0.0);
            EXPECT_EQ(network.getSize(k), int(lines[k].size())) << k;
        }
        for (int i = 0; i < 3000; ++i)
        {
            const double x = i == 0 ? 1.0 : 0.0;
            double o[4], sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += o[k] = lines[k][positions[k]];
            // (g/2)(2I − J): g times a Householder reflection.
            for (int k = 0; k < 4; ++k)
            {
                // A reflection keeps the energy, so g alone sets the loss per pass: outputs (1, 0,
                // 0, 0) return as g * (0.5, -0.5, -0.5, -0.5).
                lines[k][positions[k]] = x + g * o[k] - 0.5 * g * sum;
                positions[k] = (positions[k] + 1) % lines[k].size();
            }
            // The sum is taken before the new input is stored, so the impulse first appears after
            // the shortest line, at i = 13 in the first case.
            ASSERT_NEAR(network.process(float(x)), sum, 1e-5) << i;
        }
    }
}
