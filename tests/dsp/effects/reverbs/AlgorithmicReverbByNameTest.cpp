// plume-libs: plume_dsp_patch
// The algorithmic reverb reached by its class name, as a patch reaches it: registered as an effect
// (kind 4), created by name and rendered as a part of a patch.
#include "dsp/effects/reverbs/AlgorithmicReverb.h"
#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/patch/TarnPatch.h"
#include "tests/support/dsp/DspTestKit.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Duzar::Ruzave;

TEST(AlgorithmicReverbByName, CreatedByNameAndRenderedInsideAPatch)
{
    TarnClassRegistry::registerClass("AlgorithmicReverb", &createTarnObject<AlgorithmicReverb>, kindEffect);
    EXPECT_EQ(TarnClassRegistry::kindOf("AlgorithmicReverb"), kindEffect);

    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(48000.0f, 256, 128.0);
    TarnPartEntry entry;
    TarnClassRegistry::createInstance(entry, "AlgorithmicReverb", &parent, stream.get());
    ASSERT_NE(entry.dsp, nullptr);
    std::unique_ptr<vqDSP> dsp(entry.dsp);
    EXPECT_EQ(entry.kind, kindEffect);
    ASSERT_NE(dynamic_cast<AlgorithmicReverb*>(dsp.get()), nullptr);
    EXPECT_EQ(dsp->getParameterCount(0), 39);
    EXPECT_EQ(dsp->getParameterCount(1), 51);
    EXPECT_EQ(dsp->findParameter("GlobalFdbk", 0), AlgorithmicReverb::decay);
    EXPECT_EQ(dsp->findParameter("AP_Level4", 0), 50);

    TarnPatch patch(nullptr, stream.get(), nullptr, nullptr, nullptr);
    const std::string text = "<?xml version=\"1.0\"?><TarnPatch Version=\"1.0\"><TarnPart "
                             "Type=\"AlgorithmicReverb\"/></TarnPatch>";
    ASSERT_TRUE(patch.setState(text.c_str(), int64_t(text.size()), false, false));
    ASSERT_EQ(patch.getPartCount(), 1);
    ASSERT_NE(dynamic_cast<AlgorithmicReverb*>(patch.getPartDsp(0)), nullptr);
    patch.prepare(stream.get());
    patch.setPartParameterByIndex(0, AlgorithmicReverb::mix, 1.0f);

    std::vector<float> left = TestSupport::Dsp::noise(256, 1), right = left;
    float* channels[2] = {left.data(), right.data()};
    int64_t flags = 0;
    patch.process(channels, channels, 256, &flags, 0);
    double tail = 0.0;
    for (int b = 0; b < 40; ++b)
    {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        flags = 0;
        patch.process(channels, channels, 256, &flags, 0);
        ASSERT_TRUE(TestSupport::Dsp::allFinite(left));
        tail = std::max(tail, TestSupport::Dsp::peakOf(left));
    }
    EXPECT_GT(tail, 1e-3); // the reverb's tail, rendered by the patch
}
