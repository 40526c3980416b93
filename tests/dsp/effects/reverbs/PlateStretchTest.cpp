// plume-sanitize: address
#include "dsp/effects/reverbs/DattorroReverb.h"
#include "dsp/effects/reverbs/DattorroReverbSimplified.h"
#include "dsp/effects/reverbs/ModReverb.h"
#include "dsp/foundation/Random.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

using namespace Duzar::Ruzave;

// A plate cuts a block into stretches and each stretch into passes along time, some of them
// four frames at once, and its shifters take groups of frames too. None of that may show: with
// its settings in force from prepare on, a plate renders the same input to the same bits
// whether the host hands it over one frame at a time, in blocks of 1024 or in ragged blocks,
// processed in place or into separate buffers.
namespace
{
using Settings = std::vector<std::pair<int64_t, float>>;

/** Bursts of noise, an impulse, silence long enough for the tail to ring on, and dust far
    below the quiet level. */
std::vector<float> testInput(size_t length, uint32_t seed)
{
    std::vector<float> x = TestSupport::Dsp::noise(length, seed, 0.5f);
    for (size_t i = 0; i < length; ++i)
    {
        const size_t part = (i * 8) / length;
        if (part == 2 || part == 5) x[i] = i % 997 == 0 ? 1.0f : 0.0f;
        if (part == 6) x[i] *= 1e-30f;
    }
    return x;
}

struct Render
{
    std::vector<float> left, right;
};

template <class Effect>
Render render(const Settings& settings, float rate, const std::vector<int32_t>& sizes, bool inPlace)
{
    seedRandomForThisThread(5);
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(rate, 1024);
    Effect effect(&parent, nullptr);
    for (const auto& [index, value] : settings)
        effect.setParameter(index, value);
    effect.prepare(stream.get());
    const size_t length = size_t(1.6f * rate);
    const std::vector<float> left = testInput(length, 1), right = testInput(length, 2);
    Render out{inPlace ? left : std::vector<float>(length), inPlace ? right : std::vector<float>(length)};
    size_t k = 0;
    for (size_t start = 0; start < length; ++k)
    {
        const int64_t frames = std::min<int64_t>(sizes[k % sizes.size()], int64_t(length - start));
        const float* inputs[2] = {inPlace ? out.left.data() : left.data(),
                                  inPlace ? out.right.data() : right.data()};
        float* outputs[2] = {out.left.data(), out.right.data()};
        int64_t flags = 0;
        effect.process(inputs, outputs, frames, &flags, int64_t(start));
        start += size_t(frames);
    }
    return out;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

template <class Effect> void expectBlockSizesDoNotShow(const Settings& settings, float rate)
{
    const Render single = render<Effect>(settings, rate, {1}, false);
    const std::vector<std::vector<int32_t>> patterns = {{1024}, {3, 256, 1, 1000, 17, 64, 511, 2, 1024, 5}};
    for (const auto& sizes : patterns)
        for (const bool inPlace : {false, true})
        {
            const Render blocks = render<Effect>(settings, rate, sizes, inPlace);
            EXPECT_TRUE(sameBits(single.left, blocks.left) && sameBits(single.right, blocks.right))
                << "rate " << rate << ", first block " << sizes[0] << (inPlace ? ", in place" : "");
        }
}
} // namespace

TEST(PlateStretch, ThePlainPlateRendersTheSameInAnyBlocks)
{
    using P = DattorroReverbSimplified;
    // At 2 kHz the shortest lines are a few samples long. At 62.5 and 65 kHz the longest pre-delays,
    // 15625 and 16250 samples, come within a stretch of the end of their lines' powers of two.
    for (const float rate : {2000.0f, 22050.0f, 48000.0f, 62500.0f, 65000.0f, 115000.0f})
    {
        expectBlockSizesDoNotShow<P>({{P::mix, 1.0f}, {P::preDelay, 0.0f}}, rate);
        expectBlockSizesDoNotShow<P>({{P::mix, 1.0f}, {P::preDelay, 1.0f}}, rate);
        expectBlockSizesDoNotShow<P>(
            {{P::mix, 0.7f}, {P::modulationAmount, 1.0f}, {P::modulationSpeed, 0.8f}}, rate);
    }
}

TEST(PlateStretch, TheOctavePlateRendersTheSameInAnyBlocks)
{
    using P = DattorroReverb;
    for (const float rate : {22050.0f, 48000.0f, 192000.0f})
        for (const float mode : {0.0f, 1.0f})
        {
            // The octaves fed back at the full amount, so that the shifter's heads read what it
            // wrote a moment before as they pass its write position.
            expectBlockSizesDoNotShow<P>({{P::mix, 1.0f},
                                          {P::octaveMode, mode},
                                          {P::octaveMix, 1.0f},
                                          {P::octaveFeedback, 1.0f},
                                          {P::preDelay, 0.0f}},
                                         rate);
            expectBlockSizesDoNotShow<P>({{P::octaveMode, mode},
                                          {P::modulationAmount, 0.6f},
                                          {P::decay, 1.0f},
                                          {P::stereoWidth, 0.0f}},
                                         rate);
        }
}

TEST(PlateStretch, TheGranularPlateRendersTheSameInAnyBlocks)
{
    using P = ModReverb;
    for (const float rate : {32000.0f, 48000.0f})
        for (const float mode : {0.0f, 1.0f})
            expectBlockSizesDoNotShow<P>({{P::mix, 1.0f},
                                          {P::octaveMode, mode},
                                          {P::octaveMix, 0.8f},
                                          {P::modulationAmount, 0.4f},
                                          {P::grainLength, 0.0f},
                                          {P::grainPitch, 0.2f}},
                                         rate);
}
