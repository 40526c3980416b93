// plume-libs: plume_dsp_patch
// Both multi-effects reached by class name, as a patch reaches them: registered as effects
// (kind 4), created by name and rendered as parts of a patch.
#include "dsp/effects/multi/SynthMulti.h"
#include "dsp/effects/multi/SynthMultiV2.h"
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

// Registers both multi-effects and two helper parts under class names, creates each effect from
// its name alone, then loads a patch whose state text puts the same name between a noise source
// and a tap. The registrations come first because both createInstance and the patch text refer to
// the classes by those names. One stream description serves the direct creation, the patch and its
// prepare. Twenty blocks are then processed, and what the tap saw has to be finite and audible.
TEST(SynthMultiByName, BothVersionsAreCreatedByTheirRegisteredNamesAndRenderedInAPatch)
{
    TarnClassRegistry::registerClass("SynthMulti", &createTarnObject<SynthMulti>, kindEffect);
    TarnClassRegistry::registerClass("SynthMultiV2", &createTarnObject<SynthMultiV2>, kindEffect);
    TarnClassRegistry::registerClass("TestPatchFeed", &TestSupport::Dsp::PatchFeed::create, kindEffect);
    TarnClassRegistry::registerClass("TestPatchTap", &TestSupport::Dsp::PatchTap::create, kindEffect);
    struct Case
    {
        const char* name;
        int64_t visible, stored;
    };
    // Both rows keep eight more stored parameters than visible ones, and FdbkComp is looked up as
    // the last stored one: index 79 in the first version, 95 in the second.
    const Case cases[] = {{"SynthMulti", 72, 80}, {"SynthMultiV2", 88, 96}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TarnClassRegistry::kindOf(c.name), kindEffect);
        TestSupport::Dsp::StubParent parent;
        TestSupport::Dsp::StreamDescription stream(48000.0f, 256, 120.0);
        TarnPartEntry entry;
        TarnClassRegistry::createInstance(entry, c.name, &parent, stream.get());
        ASSERT_NE(entry.dsp, nullptr);
        // Takes ownership right after the null check, so a later failed assertion still frees the
        // instance. The parent is declared earlier and therefore outlives it.
        std::unique_ptr<vqDSP> dsp(entry.dsp);
        EXPECT_EQ(entry.kind, kindEffect);
        EXPECT_EQ(dsp->getParameterCount(0), c.visible);
        EXPECT_EQ(dsp->getParameterCount(1), c.stored);
        EXPECT_EQ(dsp->findParameter("FdbkComp", 0), c.stored - 1);

        // The multi-effect between a part that feeds it noise and one that sees what it made.
        TarnPatch patch(nullptr, stream.get(), nullptr, nullptr, nullptr);
        const std::string text = std::string("<?xml version=\"1.0\"?><TarnPatch Version=\"1.0\">"
                                             "<TarnPart Type=\"TestPatchFeed\"/><TarnPart Type=\"") +
                                 c.name + "\"/><TarnPart Type=\"TestPatchTap\"/></TarnPatch>";
        ASSERT_TRUE(patch.setState(text.c_str(), int64_t(text.size()), false, false));
        ASSERT_EQ(patch.getPartCount(), 3);
        // Part indices follow the order of the elements in the text: feed 0, effect 1, tap 2. The
        // count is asserted first so that both lookups stay in range.
        auto* feed = dynamic_cast<TestSupport::Dsp::PatchFeed*>(patch.getPartDsp(0));
        auto* tap = dynamic_cast<TestSupport::Dsp::PatchTap*>(patch.getPartDsp(2));
        ASSERT_TRUE(feed != nullptr && tap != nullptr);
        patch.prepare(stream.get());
        for (int ch = 0; ch < 2; ++ch)
            feed->block.push_back(TestSupport::Dsp::noise(256, uint32_t(ch + 1), 0.1f));
        std::vector<float> buffers[2] = {std::vector<float>(256, 0.0f), std::vector<float>(256, 0.0f)};
        float* channels[2] = {buffers[0].data(), buffers[1].data()};
        // Keeps the loudest peak over the twenty blocks, so a quiet start does not fail the test.
        double heard = 0.0;
        for (int b = 0; b < 20; ++b)
        {
            int64_t flags = 0;
            patch.process(channels, channels, 256, &flags, 0);
            ASSERT_FALSE(tap->seen.empty());
            ASSERT_TRUE(TestSupport::Dsp::allFinite(tap->seen[0]));
            heard = std::max(heard, TestSupport::Dsp::peakOf(tap->seen[0]));
        }
        EXPECT_GT(heard, 1e-2); // the noise, rendered by the patch through the multi-effect
    }
}
