// plume-libs: plume_dsp_patch
// The DJ reverb reached by its class name, as a patch reaches it: registered as an effect (kind 4),
// created by name, prepared and rendered through its base interface and as a part of a patch.
#include "dsp/effects/reverbs/DJReverb.h"
#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/patch/TarnPatch.h"
#include "tests/support/dsp/DspTestKit.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Duzar::Ruzave;

// Creation goes by name, so the class is registered before anything asks for it; the entry that
// comes back is checked for kind, note handling and concrete type before the instance is rendered
// through the base interface.
TEST(DJReverbByName, CreatedByItsRegisteredNameAsAnEffect)
{
    TarnClassRegistry::registerClass("DJReverb", &createTarnObject<DJReverb>, kindEffect);
    EXPECT_EQ(TarnClassRegistry::kindOf("DJReverb"), kindEffect);

    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(48000.0f, 256, 128.0);
    TarnPartEntry entry;
    TarnClassRegistry::createInstance(entry, "DJReverb", &parent, stream.get());
    ASSERT_NE(entry.dsp, nullptr);
    // Takes ownership of the raw pointer, so the instance is deleted when the test ends. Being
    // declared after parent and stream, it is destroyed before both.
    std::unique_ptr<vqDSP> dsp(entry.dsp);
    EXPECT_EQ(entry.kind, kindEffect);
    EXPECT_FALSE(entry.receivesNotes);
    ASSERT_NE(dynamic_cast<DJReverb*>(dsp.get()), nullptr);
    EXPECT_EQ(dsp->getParameterCount(0), 7);
    EXPECT_EQ(dsp->findParameter("Depth", 0), 2);

    ASSERT_TRUE(dsp->prepare(stream.get()));
    dsp->setParameter(DJReverb::depthParameter, 0.4f);
    dsp->setParameter(DJReverb::onParameter, 1.0f);
    std::vector<float> left = TestSupport::Dsp::noise(256, 1), right = left;
    // The same pointers serve as input and output, so each call overwrites left and right with
    // what it rendered.
    float* channels[2] = {left.data(), right.data()};
    int64_t flags = 0;
    dsp->process(channels, channels, 256, &flags, 0);
    double tail = 0.0;
    // 40 blocks of 256 samples are 10240 samples, about 213 ms at 48 kHz. The buffers are zeroed
    // before each call because they still hold the last output, which would otherwise go back in
    // as input.
    for (int b = 0; b < 40; ++b)
    {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        dsp->process(channels, channels, 256, &flags, 0);
        tail = std::max(tail, TestSupport::Dsp::peakOf(left));
    }
    EXPECT_GT(tail, 1e-3); // the reverb's tail after the burst
}

TEST(DJReverbByName, RendersInsideAPatch)
{
    TarnClassRegistry::registerClass("DJReverb", &createTarnObject<DJReverb>, kindEffect);
    TarnClassRegistry::registerClass("TestPatchFeed", &TestSupport::Dsp::PatchFeed::create, kindEffect);
    TarnClassRegistry::registerClass("TestPatchTap", &TestSupport::Dsp::PatchTap::create, kindEffect);
    TestSupport::Dsp::StreamDescription stream(48000.0f, 256, 128.0);
    TarnPatch patch(nullptr, stream.get(), nullptr, nullptr, nullptr);
    // The reverb between a part that feeds it and one that sees what it made.
    const std::string text =
        "<?xml version=\"1.0\"?><TarnPatch Version=\"1.0\"><TarnPart Type=\"TestPatchFeed\"/>"
        "<TarnPart Type=\"DJReverb\"/><TarnPart Type=\"TestPatchTap\"/></TarnPatch>";
    // Part indices follow the order in the text: 0 feeds, 1 is the reverb, 2 listens. The calls
    // below rely on that order.
    ASSERT_TRUE(patch.setState(text.c_str(), int64_t(text.size()), false, false));
    ASSERT_EQ(patch.getPartCount(), 3);
    ASSERT_NE(dynamic_cast<DJReverb*>(patch.getPartDsp(1)), nullptr);
    auto* feed = dynamic_cast<TestSupport::Dsp::PatchFeed*>(patch.getPartDsp(0));
    auto* tap = dynamic_cast<TestSupport::Dsp::PatchTap*>(patch.getPartDsp(2));
    // Both casts must have succeeded, since feed and tap are dereferenced from here on.
    ASSERT_TRUE(feed != nullptr && tap != nullptr);
    patch.prepare(stream.get());
    patch.setPartParameterByIndex(1, DJReverb::depthParameter, 0.4f);
    patch.setPartParameterByIndex(1, DJReverb::onParameter, 1.0f);

    const std::vector<float> burst = TestSupport::Dsp::noise(256, 1);
    feed->block = {burst, burst};
    std::vector<float> left(256), right(256);
    float* channels[2] = {left.data(), right.data()};
    // The burst block is rendered outside the loop, so its own level never counts towards the
    // tail.
    patch.process(channels, channels, 256, nullptr, 0);
    // Two silent channels replace the burst; whatever the tap sees from now on was held in the
    // reverb.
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
