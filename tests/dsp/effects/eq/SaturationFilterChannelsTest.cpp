// plume-sanitize: address
// The saturation filter holds read positions for two channels: a wider stream gets its first two
// channels filtered and the others left as they are, a mono stream only its one channel.
#include "dsp/effects/eq/SaturationFilter.h"

#include "tests/support/dsp/DspTestKit.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
using Duzar::Ruzave::SaturationFilter;
using TestSupport::Dsp::noise;

TEST(SaturationFilterChannels, OnlyTheFirstTwoOfFourChannelsAreProcessed)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(48000.0f, 256);
    stream.info.inputs = stream.info.outputs = 4;
    SaturationFilter effect(&parent, stream.get());
    effect.setParameter(SaturationFilter::filterMode, 1.0f);
    ASSERT_TRUE(effect.prepare(stream.get()));
    EXPECT_EQ(effect.getProcessedChannels(), 2);

    // Separate buffers of exactly one block each, so that a read or write past them is caught.
    std::vector<std::unique_ptr<float[]>> in, out;
    const float* inputs[4];
    float* outputs[4];
    for (int c = 0; c < 4; ++c)
    {
        in.push_back(std::make_unique<float[]>(256));
        out.push_back(std::make_unique<float[]>(256));
        const std::vector<float> n = noise(256, uint32_t(c + 1), 0.5f);
        std::copy(n.begin(), n.end(), in.back().get());
        std::fill(out.back().get(), out.back().get() + 256, 9.0f);
        inputs[c] = in.back().get();
        outputs[c] = out.back().get();
    }
    for (int b = 0; b < 20; ++b)
    {
        int64_t flags = 0;
        effect.process(inputs, outputs, 256, &flags, 0);
        const float frameIn[4] = {0.1f, 0.2f, 0.3f, 0.4f};
        float frameOut[4] = {5.0f, 5.0f, 5.0f, 5.0f};
        const float* fi[4] = {&frameIn[0], &frameIn[1], &frameIn[2], &frameIn[3]};
        float* fo[4] = {&frameOut[0], &frameOut[1], &frameOut[2], &frameOut[3]};
        effect.processFrame(fi, fo);
        EXPECT_EQ(frameOut[2], 5.0f);
        EXPECT_EQ(frameOut[3], 5.0f);
    }
    for (int c = 0; c < 2; ++c)
        EXPECT_NE(outputs[c][200], 9.0f);
    for (int c = 2; c < 4; ++c)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(outputs[c][i], 9.0f) << "channel " << c;
}

TEST(SaturationFilterChannels, AMonoStreamReadsOneChannel)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(44100.0f, 128);
    stream.info.inputs = stream.info.outputs = 1;
    SaturationFilter effect(&parent, stream.get());
    ASSERT_TRUE(effect.prepare(stream.get()));
    auto buffer = std::make_unique<float[]>(128);
    const std::vector<float> n = noise(128, 3, 0.5f);
    float* channels[1] = {buffer.get()};
    double peak = 0.0;
    for (int b = 0; b < 10; ++b)
    {
        std::copy(n.begin(), n.end(), buffer.get());
        int64_t flags = 0;
        effect.process(channels, channels, 128, &flags, 0);
        peak = std::max(peak, TestSupport::Dsp::peakOf(std::vector<float>(buffer.get(), buffer.get() + 128)));
    }
    EXPECT_GT(peak, 0.01);
}
} // namespace
