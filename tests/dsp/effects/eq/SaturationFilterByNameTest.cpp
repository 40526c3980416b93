// plume-libs: plume_dsp_patch
// The saturation filter reached by its class name, as a patch reaches it: registered as an effect
// (kind 4), created by name and rendered as a part of a patch.
#include "dsp/effects/eq/SaturationFilter.h"
#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/patch/TarnPatch.h"
#include "tests/support/dsp/DspTestKit.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Duzar::Ruzave;

TEST(SaturationFilterByName, CreatedByItsRegisteredNameAsAnEffect)
{
    TarnClassRegistry::registerClass("SaturationFilter", &createTarnObject<SaturationFilter>, kindEffect);
    EXPECT_EQ(TarnClassRegistry::kindOf("SaturationFilter"), kindEffect);

    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(48000.0f, 256);
    TarnPartEntry entry;
    TarnClassRegistry::createInstance(entry, "SaturationFilter", &parent, stream.get());
    ASSERT_NE(entry.dsp, nullptr);
    std::unique_ptr<vqDSP> dsp(entry.dsp);
    EXPECT_EQ(entry.kind, kindEffect);
    ASSERT_NE(dynamic_cast<SaturationFilter*>(dsp.get()), nullptr);
    EXPECT_EQ(dsp->getParameterCount(0), 7);
    EXPECT_EQ(dsp->findParameter("ResonanceFactor", 0), 5);
}

TEST(SaturationFilterByName, RendersInsideAPatchAndAppliesAChangeOnReset)
{
    TarnClassRegistry::registerClass("SaturationFilter", &createTarnObject<SaturationFilter>, kindEffect);
    TestSupport::Dsp::StreamDescription stream(48000.0f, 256);
    TarnClassRegistry::registerClass("TestPatchFeed", &TestSupport::Dsp::PatchFeed::create, kindEffect);
    TarnClassRegistry::registerClass("TestPatchTap", &TestSupport::Dsp::PatchTap::create, kindEffect);
    TarnPatch patch(nullptr, stream.get(), nullptr, nullptr, nullptr);
    // The filter between a part that feeds it and one that sees what it made: the patch hands the
    // rendered block on to its output stage and clears it.
    const std::string text =
        "<?xml version=\"1.0\"?><TarnPatch Version=\"1.0\"><TarnPart Type=\"TestPatchFeed\"/>"
        "<TarnPart Type=\"SaturationFilter\"/><TarnPart Type=\"TestPatchTap\"/></TarnPatch>";
    ASSERT_TRUE(patch.setState(text.c_str(), int64_t(text.size()), false, false));
    ASSERT_EQ(patch.getPartCount(), 3);
    auto* filter = dynamic_cast<SaturationFilter*>(patch.getPartDsp(1));
    ASSERT_NE(filter, nullptr);
    auto* feed = dynamic_cast<TestSupport::Dsp::PatchFeed*>(patch.getPartDsp(0));
    auto* tap = dynamic_cast<TestSupport::Dsp::PatchTap*>(patch.getPartDsp(2));
    ASSERT_TRUE(feed != nullptr && tap != nullptr);
    patch.prepare(stream.get());
    patch.setPartParameterByIndex(1, SaturationFilter::filterMode, 1.0f);

    const std::vector<float> source = TestSupport::Dsp::noise(256, 1, 0.5f);
    feed->block = {source, source};
    std::vector<float> left(256), right(256);
    float* channels[2] = {left.data(), right.data()};
    auto renderBlock = [&]()
    {
        patch.process(channels, channels, 256, nullptr, 0);
        EXPECT_TRUE(TestSupport::Dsp::allFinite(tap->seen[0]));
        return TestSupport::Dsp::peakOf(tap->seen[0]);
    };
    for (int b = 0; b < 20; ++b)
        renderBlock();
    EXPECT_EQ(filter->getChangeState(), SaturationFilter::waitingForReset); // DCF → VCF, faded out
    EXPECT_EQ(renderBlock(), 0.0);
    patch.reset();
    EXPECT_EQ(filter->getModeInUse(), 1);
    double peak = 0.0;
    for (int b = 0; b < 20; ++b)
        peak = std::max(peak, renderBlock());
    EXPECT_GT(peak, 0.05);
}
