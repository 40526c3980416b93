// The shared DSP test kit measures what the effect tests will rely on.
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace TestSupport::Dsp;

TEST(DspTestKit, GoertzelMeasuresOneFrequency)
{
    // 4800 samples at 48 kHz last 0.1 s, so 1000 Hz completes 100 whole cycles and 2000 Hz
    // completes 200. Whole cycles keep the tone from leaking into the other measurement.
    const auto tone = sine(4800, 1000.0, 48000.0, 0.5f);
    EXPECT_NEAR(goertzelMagnitude(tone, 1000.0, 48000.0), 0.5, 1e-4);
    EXPECT_NEAR(goertzelMagnitude(tone, 2000.0, 48000.0), 0.0, 1e-4);

    // 50 and 300 whole cycles, so each part of the mix is measured as if it were alone.
    auto mix = sine(4800, 500.0, 48000.0, 0.25f);
    const auto other = sine(4800, 3000.0, 48000.0, 0.1f);
    std::transform(mix.begin(), mix.end(), other.begin(), mix.begin(),
                   [](float a, float b) { return a + b; });
    EXPECT_NEAR(goertzelMagnitude(mix, 500.0, 48000.0), 0.25, 1e-4);
    EXPECT_NEAR(goertzelMagnitude(mix, 3000.0, 48000.0), 0.1, 1e-4);

    // An impulse holds every frequency at 2/N.
    const auto click = impulse(1000, 10);
    EXPECT_NEAR(goertzelMagnitude(click, 4410.0, 44100.0), 2.0 / 1000.0, 1e-9);
    // An empty input must give exactly 0, although a 2/N scale has no value at N = 0.
    EXPECT_EQ(goertzelMagnitude(nullptr, 0, 1000.0, 48000.0), 0.0);
}

TEST(DspTestKit, NoiseIsRepeatableAndBounded)
{
    const auto a = noise(10000, 7, 0.5f);
    EXPECT_EQ(a, noise(10000, 7, 0.5f));
    EXPECT_NE(a, noise(10000, 8, 0.5f));
    double sum = 0.0;
    for (const float s : a)
    {
        ASSERT_LE(std::fabs(s), 0.5f);
        sum += s;
    }
    // Even noise within ±0.5 has a deviation near 0.29, so the mean of 10000 samples strays by
    // about 0.003; 0.02 leaves ample room.
    EXPECT_NEAR(sum / double(a.size()), 0.0, 0.02);
    EXPECT_GT(*std::max_element(a.begin(), a.end()), 0.45f);
}

TEST(DspTestKit, StreamDescriptionAndBuffers)
{
    StreamDescription stream(44100.0f, 256, 90.0);
    EXPECT_EQ(stream.info.sampleRate, 44100.0f);
    EXPECT_EQ(stream.info.blockSize, 256);
    // 44100 * 60 / 90 is 29400 samples per beat.
    EXPECT_DOUBLE_EQ(stream.info.samplesPerBeat, 44100.0 * 60.0 / 90.0);

    ChannelBuffers buffers(2, 8);
    // The source has 4 samples and each channel 8, so index 5 lies past the source's end and must
    // read zero.
    buffers.fillAll(impulse(4, 1, 0.5f));
    EXPECT_EQ(buffers.channel(1)[1], 0.5f);
    EXPECT_EQ(buffers.channel(1)[5], 0.0f);
    EXPECT_EQ(buffers.outputs()[1], buffers.channel(1).data());
}
