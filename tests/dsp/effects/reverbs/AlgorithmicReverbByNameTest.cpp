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

    TarnClassRegistry::registerClass("TestPatchFeed", &TestSupport::Dsp::PatchFeed::create, kindEffect);
    TarnClassRegistry::registerClass("TestPatchTap", &TestSupport::Dsp::PatchTap::create, kindEffect);
    TarnPatch patch(nullptr, stream.get(), nullptr, nullptr, nullptr);
    // The reverb between a part that feeds it and one that sees what it made: the patch hands the
    // rendered block on to its output stage and clears it.
    const std::string text =
        "<?xml version=\"1.0\"?><TarnPatch Version=\"1.0\"><TarnPart Type=\"TestPatchFeed\"/>"
        "<TarnPart Type=\"AlgorithmicReverb\"/><TarnPart Type=\"TestPatchTap\"/></TarnPatch>";
    ASSERT_TRUE(patch.setState(text.c_str(), int64_t(text.size()), false, false));
    ASSERT_EQ(patch.getPartCount(), 3);
    ASSERT_NE(dynamic_cast<AlgorithmicReverb*>(patch.getPartDsp(1)), nullptr);
    auto* feed = dynamic_cast<TestSupport::Dsp::PatchFeed*>(patch.getPartDsp(0));
    auto* tap = dynamic_cast<TestSupport::Dsp::PatchTap*>(patch.getPartDsp(2));
    ASSERT_TRUE(feed != nullptr && tap != nullptr);
    patch.prepare(stream.get());
    patch.setPartParameterByIndex(1, AlgorithmicReverb::mix, 1.0f);

    const std::vector<float> burst = TestSupport::Dsp::noise(256, 1);
    feed->block = {burst, burst};
    std::vector<float> left(256), right(256);
    float* channels[2] = {left.data(), right.data()};
    patch.process(channels, channels, 256, nullptr, 0);
    feed->block = {std::vector<float>(256), std::vector<float>(256)};
    double tail = 0.0;
    for (int b = 0; b < 40; ++b)
    {
        patch.process(channels, channels, 256, nullptr, 0);
        ASSERT_TRUE(TestSupport::Dsp::allFinite(tap->seen[0]));
        tail = std::max(tail, TestSupport::Dsp::peakOf(tap->seen[0]));
    }
    EXPECT_GT(tail, 1e-3); // the reverb's tail, rendered by the patch
}
