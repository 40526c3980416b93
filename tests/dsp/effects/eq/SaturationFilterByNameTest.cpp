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
    TarnPatch patch(nullptr, stream.get(), nullptr, nullptr, nullptr);
    const std::string text = "<?xml version=\"1.0\"?><TarnPatch Version=\"1.0\"><TarnPart "
                             "Type=\"SaturationFilter\"/></TarnPatch>";
    ASSERT_TRUE(patch.setState(text.c_str(), int64_t(text.size()), false, false));
    ASSERT_EQ(patch.getPartCount(), 1);
    auto* filter = dynamic_cast<SaturationFilter*>(patch.getPartDsp(0));
    ASSERT_NE(filter, nullptr);
    patch.prepare(stream.get());
    patch.setPartParameterByIndex(0, SaturationFilter::filterMode, 1.0f);

    const std::vector<float> source = TestSupport::Dsp::noise(256, 1, 0.5f);
    std::vector<float> left(256), right(256);
    float* channels[2] = {left.data(), right.data()};
    auto renderBlock = [&]()
    {
        left = right = source;
        int64_t flags = 0;
        patch.process(channels, channels, 256, &flags, 0);
        EXPECT_TRUE(TestSupport::Dsp::allFinite(left));
        return TestSupport::Dsp::peakOf(left);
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
