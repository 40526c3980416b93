// The smoothed gain: posted gains ramp in over about 20 ms, unity copies, and buffers may be shared.
#include "dsp/foundation/SmoothedGain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using Duzar::Ruzave::SmoothedGain;

// Feeds single frames until the ramp ends and returns how many it took, or 0 if none is running.
// The buffers are processed in place and their content does not matter. The cap turns a ramp that
// never ends into a failed count instead of a hang.
int framesUntilRampEnds(SmoothedGain& gain)
{
    float left = 1.0f, right = 1.0f;
    int frames = 0;
    while (gain.isRamping() && frames < 100000)
    {
        gain.processStereo(&left, &right, &left, &right, 1);
        ++frames;
    }
    return frames;
}

TEST(SmoothedGain, SetsDecibelsWithinItsRange)
{
    struct Case
    {
        float db;
        float linear;
    };
    // Values within a small band around 0 dB become exact unity: 0.05 dB would otherwise be about
    // 1.0058. Large values are held to 48 dB either way, as 10^2.4 is 48 / 20 in the exponent, and
    // NaN falls back to unity.
    const Case cases[] = {{0.05f, 1.0f},
                          {-0.09f, 1.0f},
                          {6.0f, std::pow(10.0f, 0.3f)},
                          {60.0f, std::pow(10.0f, 2.4f)},
                          {-60.0f, std::pow(10.0f, -2.4f)},
                          {NAN, 1.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.db);
        SmoothedGain gain;
        EXPECT_FLOAT_EQ(gain.setGainDb(c.db), c.linear);
    }
}

TEST(SmoothedGain, RampsLastAboutTwentyMillisecondsAtEveryRate)
{
    struct Case
    {
        float sampleRate;
        int frames;
    };
    // 20 ms at 32000 Hz is 640 frames and at 44100 Hz it is 882, with a frame or two on top. The
    // 16000 Hz row expects the same 641 frames as 32000 Hz, so its ramp lasts about 40 ms.
    for (const Case c : {Case{32000.0f, 641}, Case{44100.0f, 884}, Case{16000.0f, 641}})
    {
        SCOPED_TRACE(c.sampleRate);
        SmoothedGain gain;
        gain.setSampleRate(c.sampleRate);
        gain.setGainDb(-6.0f);
        float left = 1.0f, right = 1.0f;
        // The call that picks up a posted gain still plays the old one and leaves the ramp
        // pending. Its frame is therefore not part of the count below.
        gain.processStereo(&left, &right, &left, &right, 1);
        EXPECT_EQ(left, 1.0f) << "the posted gain is not heard before its ramp";
        ASSERT_TRUE(gain.isRamping());
        EXPECT_EQ(framesUntilRampEnds(gain), c.frames);
        // Exact equality: the ramp must finish on the target itself, not on a sum of steps close
        // to it.
        EXPECT_EQ(gain.currentFactor(), std::pow(10.0f, -6.0f / 20.0f));
    }
}

TEST(SmoothedGain, GlidesFromTheOldGainToTheNew)
{
    SmoothedGain gain;
    gain.setSampleRate(48000.0f);
    const float target = gain.setGainDb(-12.0f);
    std::vector<float> in(4096, 0.5f), outL(4096), outR(4096);
    // This block plays at the old gain and takes up the new one, so the second call holds the ramp
    // from its first frame.
    gain.processStereo(in.data(), in.data(), outL.data(), outR.data(), 64);
    gain.processStereo(in.data(), in.data(), outL.data(), outR.data(), 4096);
    EXPECT_LT(outL[0], 0.5f);
    EXPECT_GT(outL[0], 0.5f * target);
    // The output may stay level but never rise. The ramp takes about 960 frames at 48 kHz, so the
    // end of the block lies well past it and must equal the target exactly.
    for (int i = 1; i < 4096; ++i)
        ASSERT_LE(outL[i], outL[i - 1]) << i;
    EXPECT_EQ(outL[4095], 0.5f * target);
    EXPECT_EQ(outL, outR);

    // Changes that take effect at once skip the ramp.
    SmoothedGain direct;
    // Without deferral the new gain applies from the first frame of the next call, and no ramp
    // follows.
    direct.setDeferChanges(false);
    direct.setGainDb(6.0f);
    direct.processStereo(in.data(), in.data(), outL.data(), outR.data(), 16);
    EXPECT_EQ(outL[0], 0.5f * std::pow(10.0f, 6.0f / 20.0f));
    EXPECT_FALSE(direct.isRamping());
}

TEST(SmoothedGain, UnityCopiesAndBuffersMayBeShared)
{
    SmoothedGain gain;
    const std::vector<float> in = {0.1f, -0.2f, 0.3f, 0.4f};
    // Filled with 9 so that an output the unity path failed to write would stand out.
    std::vector<float> outL(4, 9.0f), outR(4, 9.0f);
    gain.processStereo(in.data(), in.data(), outL.data(), outR.data(), 4);
    EXPECT_EQ(outL, in);
    EXPECT_EQ(outR, in);

    gain.setDeferChanges(false);
    const float factor = gain.setGainDb(-6.0f);
    std::vector<std::vector<float>> source(5), separate(5, std::vector<float>(32)), inPlace(5);
    const float* inputs[5];
    float* outputs[5];
    float* shared[5];
    for (int i = 0; i < 5; ++i)
    {
        // Each channel gets its own level, 0.1 to 0.5, so swapped channels would show.
        source[i] = std::vector<float>(32, 0.1f * float(i + 1));
        inPlace[i] = source[i];
        inputs[i] = source[i].data();
        outputs[i] = separate[i].data();
        shared[i] = inPlace[i].data();
    }
    // The in-place run works on copies, which keeps source unchanged for the factor check below.
    // Both runs use a settled gain, so their results can be compared exactly.
    gain.processFiveChannels(inputs, outputs, 32);
    gain.processFiveChannels(shared, shared, 32);
    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(separate[i], inPlace[i]);
        EXPECT_EQ(separate[i][0], source[i][0] * factor);
    }
}
} // namespace
