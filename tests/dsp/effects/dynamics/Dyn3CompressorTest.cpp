// plume-sanitize: address
#include "dsp/effects/dynamics/Dyn3Compressor.h"

#include "dsp/foundation/FourCharCode.h"
#include "tests/support/dsp/DspTestKit.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace Duzar::Ruzave;
using namespace TestSupport::Dsp;

namespace
{
// Drives one stereo compressor through known signals and checks its output, meters and texts
// against worked numbers. The fixture applies the settings, calls prepare and feeds the signal in
// place in blocks of up to 512 frames, so after a run the same vectors hold the output. Meter
// reads go through getProperty and change what the next read returns, so their order within a test
// matters. Settings made before prepare are in force from the first frame, while a mix set
// afterwards glides.
constexpr float rate = 48000.0f;

struct Dyn3Fixture
{
    explicit Dyn3Fixture(std::initializer_list<std::pair<int64_t, float>> settings = {})
    {
        for (auto [index, value] : settings)
            effect.setParameter(index, value);
        effect.prepare(stream.get());
    }

    void run(std::vector<float>& left, std::vector<float>& right, int64_t flags = 0)
    {
        for (size_t start = 0; start < left.size(); start += 512)
        {
            const int64_t n = int64_t(std::min<size_t>(512, left.size() - start));
            float* channels[2] = {left.data() + start, right.data() + start};
            // A fresh copy for each block, because process writes its output bits into the word;
            // callers of run never see those bits.
            int64_t word = flags;
            effect.process(channels, channels, n, &word, 0);
        }
    }

    // Returns the property's float, or 0 for a null pointer; the size check records a failure but
    // does not stop the read.
    float read(const char (&code)[5])
    {
        size_t size = 0;
        const void* value = effect.getProperty(fourCharCode(code), &size);
        EXPECT_EQ(size, 4u);
        return value != nullptr ? *static_cast<const float*>(value) : 0.0f;
    }

    // The effect is built from pointers to the parent and the stream, so both are declared first:
    // members are constructed in this order and destroyed in reverse.
    StubParent parent;
    StreamDescription stream{rate, 512};
    Dyn3Compressor effect{&parent, stream.get()};
};

/** Settles on a steady square of the given level and returns the gain in dB. */
double steadyGainDb(Dyn3Fixture& f, double levelDb)
{
    const float amplitude = float(amplitudeOf(levelDb));
    std::vector<float> left = square(96000, 480, amplitude), right = left;
    f.run(left, right);
    // Only the last 6000 of 96000 frames are measured, which leaves 1.875 s for the gain to
    // settle.
    return decibels(peakOf(left, 90000) / amplitude);
}

// With x dB over the threshold and a knee W dB wide, the expected reduction is 0 up to −W/2, k·(x
// + W/2)²/(2·W) inside the knee and k·x above it. At the threshold with W = 30 that is
// 0.7436·225/60 = 2.79 dB. At −3 dB with W = 15, x = 9 lies past the knee's end at 7.5 and gives
// 0.7436·9 = 6.69 dB.
TEST(Dyn3Compressor, SteadyReductionFollowsTheKneeAndRatio)
{
    struct Case
    {
        const char* name;
        float knee;
        double levelDb;
        double reductionDb;
    };
    // Threshold −12 dB, 3.9:1 (k = 0.7436), Output 0 dB.
    const Case cases[] = {
        {"hard knee, full scale", 0.0f, 0.0, 8.92},
        {"hard knee, under the threshold", 0.0f, -24.0, 0.0},
        {"30 dB knee, at the threshold", 1.0f, -12.0, 2.79},
        {"30 dB knee, under its start", 1.0f, -30.0, 0.0},
        {"15 dB knee, above its end", 0.5f, -3.0, 6.69},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Dyn3Fixture f({{Dyn3Compressor::threshold, 0.8f},
                       {Dyn3Compressor::ratio, 0.75f},
                       {Dyn3Compressor::knee, c.knee},
                       {Dyn3Compressor::output, 0.0f}});
        EXPECT_NEAR(-steadyGainDb(f, c.levelDb), c.reductionDb, 0.1);
    }
}

TEST(Dyn3Compressor, MixZeroAndRatioZeroPassTheInput)
{
    struct Case
    {
        const char* name;
        float ratio;
        float output;
        float mix;
    };
    const Case cases[] = {
        {"Mix 0 drops the make-up gain too", 1.0f, 1.0f, 0.0f},
        {"Ratio 0 is 1:1", 0.0f, 0.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Dyn3Fixture f({{Dyn3Compressor::threshold, 0.0f},
                       {Dyn3Compressor::ratio, c.ratio},
                       {Dyn3Compressor::output, c.output},
                       {Dyn3Compressor::mix, c.mix}});
        std::vector<float> left = noise(24000, 5), right = noise(24000, 6, 0.01f);
        // run overwrites its vectors, so the input is copied first. The comparison below has no
        // tolerance: both cases must return the very same samples.
        const std::vector<float> inLeft = left, inRight = right;
        f.run(left, right);
        EXPECT_EQ(left, inLeft);
        EXPECT_EQ(right, inRight);
    }
}

TEST(Dyn3Compressor, MixGlidesByTheRampStep)
{
    // Ratio 0 and Output +30 dB make the wet path a plain gain w: out = 1 − mix + mix·w.
    Dyn3Fixture f(
        {{Dyn3Compressor::mix, 0.0f}, {Dyn3Compressor::ratio, 0.0f}, {Dyn3Compressor::output, 1.0f}});
    const double w = amplitudeOf(30.0);
    // Set after prepare, so the mix starts at 0 and has to travel to 1.
    f.effect.setParameter(Dyn3Compressor::mix, 1.0f);
    std::vector<float> left(1024, 1.0f), right = left;
    f.run(left, right);
    const double step = f.effect.getRampStep();
    // Solves the output formula for mix, which works because the input is a constant 1; w is about
    // 31.6.
    auto mixAt = [&](size_t i) { return (left[i] - 1.0) / (w - 1.0); };
    // The first block moves by the ramp step per frame, the next by the ramp step of what was
    // left at its start.
    for (size_t i : {0u, 255u, 511u})
        EXPECT_NEAR(mixAt(i), double(i + 1) * step, 1e-5) << i;
    // With a = 512·step, the first block ends at a and the second at a + (1 − a)·a = 1 − (1 − a)²,
    // so the glide slows from block to block.
    const double afterFirst = 512.0 * step;
    EXPECT_NEAR(mixAt(1023), afterFirst + 512.0 * (1.0 - afterFirst) * step, 1e-5);
}

TEST(Dyn3Compressor, Log2TableStartsAtMinusTen)
{
    Dyn3Fixture f;
    // The first entry holds −10 in place of the logarithm of 0, which is not finite; the next
    // point, 1/4096 = 2^−12, reads −12.
    EXPECT_EQ(f.effect.log2Lookup(0.0f), -10.0f);
    EXPECT_NEAR(f.effect.log2Lookup(1.0f / 4096.0f), -12.0f, 1e-3);
    // Below −72 dBFS the table rises back towards −10: half of 1/4096 reads −11.
    EXPECT_NEAR(f.effect.log2Lookup(0.5f / 4096.0f), -11.0f, 1e-3);
    EXPECT_NEAR(f.effect.log2Lookup(0.25f), -2.0f, 1e-4);
    EXPECT_NEAR(f.effect.log2Lookup(1.0f), 0.0f, 1e-3);
}

TEST(Dyn3Compressor, MetersHalveOrClearAtEachRead)
{
    Dyn3Fixture f({{Dyn3Compressor::output, 0.0f}});
    std::vector<float> left = sine(48000, 1000.0, rate, 1.0f), right = sine(48000, 1000.0, rate, 0.5f);
    f.run(left, right);
    // Peaks read as 1 + dB/100, so full scale gives 1 and half of it 0.9398.
    EXPECT_NEAR(f.read("imtl"), 1.0f, 1e-4);
    EXPECT_NEAR(f.read("imtl"), 1.0f - 0.0602f, 1e-3); // half the peak: −6.02 dB
    EXPECT_NEAR(f.read("imtr"), 1.0f - 0.0602f, 1e-3);
    // Mid = 0.75·sine: mean square 0.28125, −5.5 dB.
    EXPECT_NEAR(f.read("iRMt"), 1.0f + decibels(std::sqrt(0.28125)) * 0.01, 2e-3);
    EXPECT_EQ(f.read("iRMt"), 0.0f); // the maximum was cleared: −100 dB and below read 0
    const float reduction = f.read("rmet");
    // Reduction reads as dB/100 and is negative, so below −0.05 means more than 5 dB. The read
    // moves the held value towards 0, which makes the second one greater.
    EXPECT_LT(reduction, -0.05f);
    EXPECT_GT(f.read("rmet"), reduction);
    EXPECT_LT(f.read("omtl"), 1.0f);
}

TEST(Dyn3Compressor, RatioTexts)
{
    // The ratio shown is 1/(1 − k) with k = x/1.010101: 0.75 gives k = 0.7425 and 3.88, shown as
    // 3.9, and 1 gives k = 0.99 and 100. Parsing goes the other way: 2:1 needs k = 0.5, so x =
    // 0.50505.
    const auto* type = Dyn3Compressor::parameterTable()[Dyn3Compressor::ratio].type;
    struct Shown
    {
        float x;
        std::string text;
    };
    for (const Shown& s : {Shown{0.75f, "3.9:1"}, Shown{1.0f, "100.0:1"}, Shown{0.0f, "1.0:1"}})
    {
        char text[32];
        type->valueToText(text, sizeof(text), s.x);
        EXPECT_EQ(std::string(text), s.text);
    }
    EXPECT_NEAR(type->textToNormalised("2", 0.0f), 0.5f * 1.010101f, 1e-6);
}

TEST(Dyn3Compressor, SilentInputStopsWritingAfterSevenTenthsOfASecond)
{
    Dyn3Fixture f;
    EXPECT_EQ(f.effect.getTailLength(), int64_t(0.7f * rate));
    std::vector<float> left(512, 0.0f), right = left;
    float* channels[2] = {left.data(), right.data()};
    int64_t flags = 0;
    // The word lacks the input-silent bit, so this block counts as sound although its samples are
    // 0, and the countdown starts from the full tail.
    f.effect.process(channels, channels, 512, &flags, 0);
    int blocks = 0;
    for (;; ++blocks)
    {
        flags = vqDSP::flagInputSilent;
        // Marked anew each round, since a block that is still processed writes over it in place;
        // only a block left alone keeps the 0.25.
        left[0] = 0.25f;
        f.effect.process(channels, channels, 512, &flags, 0);
        if ((flags & vqDSP::flagOutputSilent) != 0) break;
        ASSERT_LT(blocks, 200);
    }
    // 33600 / 512 = 65.6, so 66 silent blocks pass and the one after them carries the
    // output-silent bit.
    EXPECT_EQ(blocks, (33600 + 511) / 512);
    EXPECT_EQ(left[0], 0.25f);
}
} // namespace
