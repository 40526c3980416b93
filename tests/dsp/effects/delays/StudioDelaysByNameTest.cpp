// plume-libs: plume_dsp_patch
// The pro delay and the five-tap surround delay reached by class name, as a patch reaches them:
// registered as effects (kind 4), created by name and rendered as parts of a patch.
#include "dsp/effects/delays/MultiTapSurround.h"
#include "dsp/effects/delays/ProDelay.h"
#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/patch/TarnPatch.h"
#include "tests/support/dsp/DspTestKit.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace Duzar::Ruzave;

TEST(StudioDelaysByName, CreatedByTheirRegisteredNamesAndRenderedInAPatch)
{
    TarnClassRegistry::registerClass("ProDelay", &createTarnObject<ProDelay>, kindEffect);
    TarnClassRegistry::registerClass("MultiTapSurround", &createTarnObject<MultiTapSurround>, kindEffect);
    struct Case
    {
        const char* name;
        int64_t parameters;
        const char* id;
        int64_t index;
    };
    const Case cases[] = {{"ProDelay", 42, "Mix", 41}, {"MultiTapSurround", 34, "Tap3Pan", 22}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TarnClassRegistry::kindOf(c.name), kindEffect);
        TestSupport::Dsp::StubParent parent;
        TestSupport::Dsp::StreamDescription stream(48000.0f, 256, 120.0);
        TarnPartEntry entry;
        TarnClassRegistry::createInstance(entry, c.name, &parent, stream.get());
        ASSERT_NE(entry.dsp, nullptr);
        std::unique_ptr<vqDSP> dsp(entry.dsp);
        EXPECT_EQ(entry.kind, kindEffect);
        EXPECT_EQ(dsp->getParameterCount(0), c.parameters);
        EXPECT_EQ(dsp->findParameter(c.id, 0), c.index);

        TarnPatch patch(nullptr, stream.get(), nullptr, nullptr, nullptr);
        const std::string text =
            std::string("<?xml version=\"1.0\"?><TarnPatch Version=\"1.0\"><TarnPart Type=\"") + c.name +
            "\"/></TarnPatch>";
        ASSERT_TRUE(patch.setState(text.c_str(), int64_t(text.size()), false, false));
        ASSERT_EQ(patch.getPartCount(), 1);
        patch.prepare(stream.get());
        // Six channels of a 5.1 bus: the surround delay uses five of them, the pro delay two.
        std::vector<float> buffers[6];
        float* channels[6];
        for (int ch = 0; ch < 6; ++ch)
        {
            buffers[ch] = TestSupport::Dsp::noise(256, uint32_t(ch + 1));
            channels[ch] = buffers[ch].data();
        }
        std::vector<float>& left = buffers[0];
        int64_t flags = 0;
        patch.process(channels, channels, 256, &flags, 0);
        double tail = 0.0;
        for (int b = 0; b < 400; ++b)
        {
            for (auto& channel : buffers)
                std::fill(channel.begin(), channel.end(), 0.0f);
            flags = 0;
            patch.process(channels, channels, 256, &flags, 0);
            ASSERT_TRUE(TestSupport::Dsp::allFinite(left));
            tail = std::max(tail, TestSupport::Dsp::peakOf(left));
        }
        EXPECT_GT(tail, 1e-3); // the echoes, rendered by the patch
    }
}
