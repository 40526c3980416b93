// plume-libs: plume_dsp_patch
// The multi-effect reached by class name, as a patch reaches it: registered as an effect (kind 4),
// created by name and rendered as a part of a patch.
#include "dsp/effects/multi/SynthMulti.h"
#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/patch/TarnPatch.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace Duzar::Ruzave;

TEST(SynthMultiByName, CreatedByItsRegisteredNameAndRenderedInAPatch)
{
    TarnClassRegistry::registerClass("SynthMulti", &createTarnObject<SynthMulti>, kindEffect);
    EXPECT_EQ(TarnClassRegistry::kindOf("SynthMulti"), kindEffect);
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(48000.0f, 256, 120.0);
    TarnPartEntry entry;
    TarnClassRegistry::createInstance(entry, "SynthMulti", &parent, stream.get());
    ASSERT_NE(entry.dsp, nullptr);
    std::unique_ptr<vqDSP> dsp(entry.dsp);
    EXPECT_EQ(dsp->getParameterCount(0), SynthMulti::visibleParameterCount);
    EXPECT_EQ(dsp->findParameter("FdbkComp", 0), SynthMulti::fdbkComp);

    TarnPatch patch(nullptr, stream.get(), nullptr, nullptr, nullptr);
    const std::string text =
        "<?xml version=\"1.0\"?><TarnPatch Version=\"1.0\"><TarnPart Type=\"SynthMulti\"/></TarnPatch>";
    ASSERT_TRUE(patch.setState(text.c_str(), int64_t(text.size()), false, false));
    ASSERT_EQ(patch.getPartCount(), 1);
    patch.prepare(stream.get());
    std::vector<float> buffers[2] = {TestSupport::Dsp::noise(256, 1), TestSupport::Dsp::noise(256, 2)};
    float* channels[2] = {buffers[0].data(), buffers[1].data()};
    int64_t flags = 0;
    patch.process(channels, channels, 256, &flags, 0);
    for (const auto& b : buffers)
        for (float s : b)
            ASSERT_TRUE(std::isfinite(s));
}
