// plume-sanitize: address
// A sample's description, conversions, resampling, truncation, metadata and its one zone.
#include "dsp/patch/content/Sample.h"
#include "dsp/patch/content/PitchAnalysis.h"

#include "tests/dsp/patch/content/ContentTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using ContentTests::floatSample;

// Interleaved samples: channel 0 rises by 0.001 a frame and any other falls by as much, so frame 5
// in stereo is 0.005, -0.005. The opposite signs make swapped or mixed channels show.
std::vector<float> ramp(int frames, int channels)
{
    std::vector<float> v(size_t(frames) * size_t(channels));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            v[size_t(i * channels + c)] = float(i) * 0.001f * float(c == 0 ? 1 : -1);
    return v;
}

/** A valid stored pitch track for a sample of frames frames: every period set to period. */
std::vector<float> storedTrack(int frames, float period)
{
    // The track holds two floats per step of 256 frames, plus two spare steps: 1000 frames give
    // 3+2 = 5 pairs, or 10 floats.
    std::vector<float> words(size_t(frames / 256 + 2) * 2);
    for (size_t i = 0; i < words.size(); i += 2)
    {
        words[i] = period;
        words[i + 1] = 0.5f;
    }
    return words;
}

TEST(Sample, DescribesItself)
{
    // With no data, the sample still has a default rate of 44100, and its other figures print as
    // zero.
    Sample fresh("a.wav", nullptr, 0, nullptr);
    EXPECT_EQ(fresh.describe(), "0 bit, 0 channel, 44100 Hz, 0.0 sec (0 frames)");

    // The duration is (33075+33075)/22050.4, just under 3 seconds, and prints as 3.0. The bit
    // depth printed is the bitDepth field, although the data here is float.
    auto s = floatSample("b.wav", 2, std::vector<float>(2 * 33075), 22050.4f);
    s->bitDepth = 24;
    s->framesLeftOut = 33075; // counted in the duration, not in the frames
    // 128.25 is exact in binary, so rounding to one decimal is a tie, and the expected text has
    // the even digit, 128.2.
    s->tempo = 128.25f;
    EXPECT_EQ(s->describe(), "24 bit, 2 channel, 22050 Hz, 3.0 sec (33075 frames), 128.2 bpm");
}

TEST(Sample, SixteenBitStereoBecomesFloatMonoOfTheMean)
{
    // The pairs cover both extremes: 32767 with -32768 has a mean of -0.5, and two times -32768
    // gives exactly -1.0 after scaling.
    const std::vector<int16_t> pcm = {32767, -32768, 1000, 3000, -5, 6, 0, 0, -32768, -32768};
    const size_t bytes = pcm.size() * sizeof(int16_t);
    auto block = std::make_unique<uint8_t[]>(bytes);
    std::memcpy(block.get(), pcm.data(), bytes);
    Sample s("pcm.wav", std::move(block), uint32_t(bytes), nullptr);
    // The constructor gets only raw bytes, so the test must describe them itself before any
    // conversion can work.
    s.format = 16;
    s.channels = 2;
    s.frames = 5;

    ASSERT_TRUE(s.convertToFloat());
    EXPECT_EQ(s.format, 32);
    ASSERT_TRUE(s.convertToMono());
    EXPECT_EQ(s.channels, 1);
    EXPECT_EQ(s.getSize(), bytes); // the conversions leave the item's size alone
    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(i);
        // The divisor is 32768 for both signs, so the pair 1000, 3000 gives 2000/32768, about
        // 0.061.
        const double mean = (double(pcm[size_t(2 * i)]) + double(pcm[size_t(2 * i + 1)])) / 2.0 / 32768.0;
        EXPECT_NEAR(s.getFloats()[i], mean, 1e-7);
    }
    EXPECT_TRUE(s.convertToMono()); // already mono
}

TEST(Sample, TwentyFourBitDataIsBigEndian)
{
    // Three bytes a frame, highest first: 80 00 00 is the lowest value, 7F FF FF the highest, FF
    // FF FF is -1 and 00 00 01 is 1. Read in the other order, the first would be 128 and not
    // -8388608.
    const uint8_t packed[] = {0x80, 0x00, 0x00, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01};
    auto block = std::make_unique<uint8_t[]>(sizeof packed);
    std::memcpy(block.get(), packed, sizeof packed);
    Sample s("p24.aif", std::move(block), sizeof packed, nullptr);
    s.format = 24;
    s.channels = 1;
    s.frames = 4;
    ASSERT_TRUE(s.convertToFloat());
    const double expected[] = {-1.0, 8388607.0 / 8388608.0, -1.0 / 8388608.0, 1.0 / 8388608.0};
    // A 24-bit integer divided by a power of two fits a float exactly, so no wide tolerance is
    // needed.
    for (int i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(s.getFloats()[i], expected[i]) << i;
}

TEST(Sample, ConversionsRefuseWhatTheyCannotDo)
{
    // A block shorter than the fields claim is never read past its end.
    auto block = std::make_unique<uint8_t[]>(4);
    // Two stereo frames of 16 bits need 8 bytes, and the block has 4. The refusal must also leave
    // the format field as it was.
    Sample shortData("short.wav", std::move(block), 4, nullptr);
    shortData.format = 16;
    shortData.channels = 2;
    shortData.frames = 2;
    EXPECT_FALSE(shortData.convertToFloat());
    EXPECT_EQ(shortData.format, 16);

    // Sixty floats make ten frames of six channels. Mono is refused for this layout.
    auto surround = floatSample("six.wav", 6, std::vector<float>(60), 48000.0f);
    EXPECT_FALSE(surround->convertToMono());
    EXPECT_FALSE(surround->convertToFloat()); // already float
}

TEST(Sample, ResampleLeavesSameRateAndIntegerDataAlone)
{
    auto s = floatSample("r.wav", 2, ramp(100, 2), 44100.0f);
    const float* before = s->getFloats();
    EXPECT_FALSE(s->resample(44100.0f));
    EXPECT_FALSE(s->resample(0.0f));
    // The same pointer shows that the refused calls did not even replace the buffer.
    EXPECT_EQ(s->getFloats(), before);
    EXPECT_EQ(s->frames, 100);

    // 400 bytes are exactly 100 stereo frames of 16 bits, so the call is refused because of the
    // format and not because the block is too short.
    auto block = std::make_unique<uint8_t[]>(400);
    Sample pcm("pcm.wav", std::move(block), 400, nullptr);
    pcm.format = 16;
    pcm.channels = 2;
    pcm.frames = 100;
    EXPECT_FALSE(pcm.resample(48000.0f));
    EXPECT_EQ(pcm.frames, 100);
    EXPECT_EQ(pcm.rate, 44100.0f);
}

TEST(Sample, ResampleUpMatchesLinearInterpolation)
{
    constexpr int frames = 4410;
    const std::vector<float> source = ramp(frames, 2);
    auto s = floatSample("up.wav", 2, source, 44100.0f);
    ASSERT_TRUE(s->resample(48000.0f));
    // 4410 * 48000 / 44100 is exactly 4800, and the added 1 makes 4801 frames.
    const int expectedFrames = int(std::floor(double(frames) * 48000.0 / 44100.0 + 1.0));
    ASSERT_EQ(s->frames, expectedFrames);
    EXPECT_EQ(s->rate, 48000.0f);
    for (int i = 0; i < expectedFrames; ++i)
    {
        // The output frame's position in the source: frame 1 lies at 0.91875, so it is mostly
        // source frame 1.
        const double p = double(i) * 44100.0 / 48000.0;
        const int k = int(p);
        const double f = p - k;
        for (int c = 0; c < 2; ++c)
        {
            // Past its end the source counts as silence. The last output frame, 4800, falls on
            // position 4410, one past the last source frame, and so is zero.
            const double a = k < frames ? source[size_t(k * 2 + c)] : 0.0;
            const double b = k + 1 < frames ? source[size_t((k + 1) * 2 + c)] : 0.0;
            ASSERT_NEAR(s->getFloats()[i * 2 + c], a * (1 - f) + b * f, 1e-5)
                << "frame " << i << " channel " << c;
        }
    }
}

TEST(Sample, TruncateFadesLinearlyToSilence)
{
    constexpr float rate = 8000.0f;
    auto s = floatSample("long.wav", 2, std::vector<float>(size_t(10 * rate) * 2, 0.5f), rate);
    ASSERT_TRUE(s->truncate(4.0f, 1.0f));
    // 4 seconds at 8000 Hz plus one frame: 32001 out of the original 80000.
    const int n = int(std::floor(1.0 + 4.0 * rate));
    ASSERT_EQ(s->frames, n);
    // The one-second fade lies inside the four seconds kept, so it starts at frame 24000.
    const int fadeStart = int(3 * rate);
    for (int i = 0; i < n; ++i)
    {
        // The gain drops before its first use, so the fade's first frame is already below 1.
        const double gain = i < fadeStart ? 1.0 : std::max(0.0, 1.0 - double(i - fadeStart + 1) / rate);
        ASSERT_NEAR(s->getFloats()[i * 2], 0.5 * gain, 1e-6) << i;
        ASSERT_NEAR(s->getFloats()[i * 2 + 1], 0.5 * gain, 1e-6) << i;
    }
    // The gain reaches zero at frame 31999, one before the last. For frame 32000 the formula would
    // go below zero, which is why the expected gain is clamped.
    EXPECT_EQ(s->getFloats()[(n - 1) * 2], 0.0f);

    // 100 frames last 0.0125 seconds, so there is nothing to cut, and the sample must not be faded
    // either.
    auto shortOne = floatSample("short.wav", 1, std::vector<float>(100, 1.0f), rate);
    EXPECT_FALSE(shortOne->truncate(4.0f, 1.0f));
    EXPECT_EQ(shortOne->frames, 100);
}

TEST(Sample, MetadataKeepsTheFirstPitchTrackAndTempo)
{
    auto s = floatSample("m.wav", 1, std::vector<float>(1000), 44100.0f);
    const auto first = storedTrack(1000, 100.0f);
    const auto second = storedTrack(1000, 200.0f);
    // The size is in bytes: 10 floats are 40.
    EXPECT_TRUE(s->addMetadata(metadataPitchAnalysis, int(first.size() * 4), first.data(), false));
    EXPECT_FALSE(s->addMetadata(metadataPitchAnalysis, int(second.size() * 4), second.data(), false));
    // The lookup by kind is what makes this cast valid, since nothing checks the type at run time.
    auto* pitch = static_cast<PitchAnalysis*>(s->findMetadata(metadataPitchAnalysis));
    ASSERT_NE(pitch, nullptr);
    // The stored periods are all equal, so any position tells the two tracks apart: 200 here would
    // mean the second had replaced the first.
    EXPECT_EQ(pitch->periodAt(300.0), 100.0f);
    EXPECT_EQ(pitch->next, nullptr);

    struct Case
    {
        const char* what;
        float tempoBefore;
        std::vector<uint8_t> bytes;
        bool swap;
        float tempoAfter;
    };
    float t = 97.5f;
    std::vector<uint8_t> plain(4), swapped(4);
    std::memcpy(plain.data(), &t, 4);
    for (int i = 0; i < 4; ++i)
        swapped[size_t(i)] = plain[size_t(3 - i)];
    const Case cases[] = {
        {"taken when none is set", 0.0f, plain, false, 97.5f},
        {"byte-reversed", 0.0f, swapped, true, 97.5f},
        {"a set tempo stays", 120.0f, plain, false, 120.0f},
        {"a record shorter than a float is ignored", 0.0f, {1, 2, 3}, false, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        s->tempo = c.tempoBefore;
        // The result is not checked here, because a tempo record shows its effect in the tempo
        // field.
        s->addMetadata(metadataTempo, int(c.bytes.size()), c.bytes.data(), c.swap);
        EXPECT_EQ(s->tempo, c.tempoAfter);
    }
    EXPECT_FALSE(s->addMetadata(0x41424344, 4, plain.data(), false));
    // The accepted tempo records changed a field and added no entry to the list, and the unknown
    // kind was refused.
    EXPECT_EQ(s->metadata->next, nullptr); // only the pitch track was kept
}

TEST(Sample, AnswersAsAMapOfOneZone)
{
    auto s = floatSample("z.wav", 1, std::vector<float>(10), 44100.0f);
    // The last pair lies outside 0 to 127 and still gets the zone: a plain sample answers for any
    // key and velocity asked here, although its zone states the usual limits.
    for (auto [key, velocity] : {std::pair{0, 0}, {60, 100}, {127, 127}, {-5, 300}})
    {
        SampleMap::Zone* z = s->findZone(key, velocity);
        ASSERT_NE(z, nullptr);
        // Repeated lookups return the same zone object, not a new one for each call.
        EXPECT_EQ(z, s->findZone(0, 0));
        EXPECT_EQ(z->sample, s.get());
        EXPECT_EQ(z->rootKey, 60);
        EXPECT_EQ(z->gain, 1.0f);
        EXPECT_EQ(z->tune, 0.0f);
        EXPECT_EQ(z->lowKey, 0);
        EXPECT_EQ(z->highKey, 127);
        EXPECT_EQ(z->lowVelocity, 0);
        EXPECT_EQ(z->highVelocity, 127);
        EXPECT_EQ(z->next, nullptr);
    }
    EXPECT_TRUE(s->isSample());
}
} // namespace
