// plume-sanitize: address
// The saturation filter holds read positions for two channels and always runs both: a wider stream
// gets its first two channels filtered and the others left as they are, and a mono stream or one
// without inputs still gets two.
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

/** Two channels of noise through an effect prepared for a stream of the given input count,
    each channel in its own buffer of one block, so that a read or write past them is caught. */
std::vector<std::vector<float>> renderTwoChannels(int32_t streamInputs)
{
    constexpr int frames = 128;
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(44100.0f, frames);
    stream.info.inputs = stream.info.outputs = streamInputs;
    SaturationFilter effect(&parent, stream.get());
    effect.setParameter(SaturationFilter::filterMode, 1.0f);
    EXPECT_TRUE(effect.prepare(stream.get()));
    EXPECT_EQ(effect.getProcessedChannels(), 2);

    std::vector<std::unique_ptr<float[]>> in, out;
    const float* inputs[2];
    float* outputs[2];
    for (int c = 0; c < 2; ++c)
    {
        in.push_back(std::make_unique<float[]>(frames));
        out.push_back(std::make_unique<float[]>(frames));
        inputs[c] = in.back().get();
        outputs[c] = out.back().get();
    }
    std::vector<std::vector<float>> rendered(2);
    for (int b = 0; b < 20; ++b)
    {
        for (int c = 0; c < 2; ++c)
        {
            const std::vector<float> n = noise(frames, uint32_t(7 * b + c + 1), 0.5f);
            std::copy(n.begin(), n.end(), in[size_t(c)].get());
            std::fill(out[size_t(c)].get(), out[size_t(c)].get() + frames, 9.0f);
        }
        int64_t flags = 0;
        effect.process(inputs, outputs, frames, &flags, 0);
        for (int c = 0; c < 2; ++c)
            rendered[size_t(c)].insert(rendered[size_t(c)].end(), outputs[c], outputs[c] + frames);
    }
    return rendered;
}

TEST(SaturationFilterChannels, AMonoOrInputlessStreamStillProcessesTwoChannels)
{
    const auto stereo = renderTwoChannels(2);
    for (const int32_t inputs : {1, 0})
    {
        SCOPED_TRACE(inputs);
        const auto narrow = renderTwoChannels(inputs);
        for (size_t c = 0; c < 2; ++c)
        {
            // Both channels are written (nothing of the fill is left) and filtered like a stereo
            // stream's, once the fade-in of 0.03 s (1323 frames) is over.
            EXPECT_GT(TestSupport::Dsp::peakOf(std::vector<float>(narrow[c].begin() + 1400, narrow[c].end())),
                      0.01);
            for (size_t i = 0; i < narrow[c].size(); ++i)
                ASSERT_EQ(narrow[c][i], stereo[c][i]) << "channel " << c << " frame " << i;
        }
    }
}
} // namespace
