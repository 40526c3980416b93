// plume-libs: plume_dsp_patch plume_allocation_counter
// The soft clipper, the look-ahead de-esser, the gain, the high-pass, the oscilloscope and the
// chord display together: created by name through the class registry and rendered by a patch
// as each renders alone, the chord display's lines reaching the log when the patch resets, finite
// output at every parameter extreme, and steady rendering (the chord analysis included)
// without allocation.
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/analysis/ChordDisplay.h"
#include "dsp/effects/analysis/Oscilloscope.h"
#include "dsp/effects/drive/SoftClipper.h"
#include "dsp/effects/dynamics/DeEsserPro.h"
#include "dsp/effects/dynamics/Gain.h"
#include "dsp/effects/eq/HighpassFilter.h"
#include "dsp/foundation/TarnLog.h"
#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/patch/TarnPatch.h"

#include "tests/support/alloc/AllocationCounter.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
struct Tool
{
    const char* name;
    // Returns a raw pointer that the caller must own; its address also serves to recognise a tool
    // in the allocation test.
    TarnCreatorFn creator;
};

const Tool tools[] = {
    {"SoftClipper", &createTarnObject<SoftClipper>},
    {"DeEsserPro", &createTarnObject<DeEsserPro>},
    {"Gain", &createTarnObject<Gain>},
    {"HighpassFilter", &createTarnObject<HighpassFilter>},
    {"Oscilloscope", &createTarnObject<Oscilloscope>},
    {"ChordDisplay", &createTarnObject<ChordDisplay>},
};

// Both patch tests call this themselves, so either can run without the other.
void registerTools()
{
    // Until the built-in class table lists them, a patch's registry learns them like this.
    for (const Tool& tool : tools)
        TarnClassRegistry::registerClass(tool.name, tool.creator, kindEffect);
}

std::string oneToolPatch(const char* name)
{
    return std::string("<?xml version=\"1.0\"?><TarnPatch Version=\"1.0\"><TarnPart Type=\"") + name +
           "\"></TarnPart></TarnPatch>";
}

// The log sink is a plain function with no context argument, so the lines it receives have to be
// kept at namespace scope.
std::vector<std::string> captured;
void capture(const char* line)
{
    // Copies the text, so the entry does not depend on how long the logger keeps its buffer.
    captured.emplace_back(line);
}

/** A C major chord with harmonics, as the chord display hears one. */
std::vector<float> cMajor(size_t length, double rate)
{
    std::vector<float> x(length, 0.0f);
    // The notes C, E and G, each with six partials falling as 1/k. The partials of one note add up
    // to at most 0.1225, so the whole chord stays below 0.37 and cannot clip.
    for (double f : {130.81, 164.81, 196.0})
        for (int k = 1; k <= 6; ++k)
            for (size_t n = 0; n < length; ++n)
                x[n] += float(0.05 / k * std::sin(2.0 * std::numbers::pi * f * k * double(n) / rate));
    return x;
}

/** A tool made by its creator on its own stream, every parameter first set by a rule. */
struct Made
{
    Made(const Tool& tool, float rate = 48000.0f, int32_t block = 512) : stream(rate, block)
    {
        // The tool is created but not prepared, which lets a test set parameters first. The effect
        // is declared after the parent and stream it was given, so it is destroyed before them.
        effect.reset(tool.creator(&parent, stream.get()));
    }
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream;
    std::unique_ptr<vqDSP> effect;
};
} // namespace

TEST(FinishingAndAnalysisTools, APatchCreatesEachByNameAndRendersItAsTheToolAloneDoes)
{
    registerTools();
    // The feed and the tap need names in the registry too, because the patch creates all its parts
    // from the document.
    TarnClassRegistry::registerClass("TestPatchFeed", &TestSupport::Dsp::PatchFeed::create, kindEffect);
    TarnClassRegistry::registerClass("TestPatchTap", &TestSupport::Dsp::PatchTap::create, kindEffect);
    for (const Tool& tool : tools)
    {
        SCOPED_TRACE(tool.name);
        EXPECT_EQ(TarnClassRegistry::kindOf(tool.name), kindEffect);
        TestSupport::Dsp::StubParent parent;
        TestSupport::Dsp::StreamDescription stream(48000.0f, 512);
        TarnPatch patch(&parent, stream.get(), nullptr, nullptr, nullptr);
        // The tool between a part that feeds it and one that sees what it made.
        const std::string document = std::string("<?xml version=\"1.0\"?><TarnPatch Version=\"1.0\">"
                                                 "<TarnPart Type=\"TestPatchFeed\"/><TarnPart Type=\"") +
                                     tool.name + "\"/><TarnPart Type=\"TestPatchTap\"/></TarnPatch>";
        ASSERT_TRUE(patch.setState(document.c_str(), int64_t(document.size()), false, false));
        ASSERT_EQ(patch.getPartCount(), 3);
        ASSERT_NE(patch.getPartDsp(1), nullptr);
        // Parts are numbered in document order: 0 is the feed, 1 the tool and 2 the tap. The casts
        // also confirm that the registry built the expected classes.
        auto* feed = dynamic_cast<TestSupport::Dsp::PatchFeed*>(patch.getPartDsp(0));
        auto* tap = dynamic_cast<TestSupport::Dsp::PatchTap*>(patch.getPartDsp(2));
        ASSERT_TRUE(feed != nullptr && tap != nullptr);
        ASSERT_TRUE(patch.prepare(stream.get()));
        // The reference copy is made once per tool, outside the block loop, and prepared at the
        // same rate and block size, so its state advances in step with the one in the patch.
        Made alone(tool);
        alone.effect->prepare(alone.stream.get());

        // Both in place, three blocks, so that ramps and glides run across them.
        for (uint32_t block = 0; block < 3; ++block)
        {
            SCOPED_TRACE(block);
            // Seeds differ by block and by channel (block 2 uses 32 and 62), so a repeated block
            // or swapped channels would show as a mismatch.
            const std::vector<float> left = TestSupport::Dsp::noise(512, 30 + block, 0.8f),
                                     right = TestSupport::Dsp::noise(512, 60 + block, 0.8f);
            // Has to be replaced before each call to the patch. The patch's own buffers start as
            // zeros, so the sound compared below comes from the feed.
            feed->block = {left, right};
            std::vector<float> patchLeft(512), patchRight(512), aloneLeft = left, aloneRight = right;
            float* patchChannels[2] = {patchLeft.data(), patchRight.data()};
            int64_t patchFlags = 0;
            patch.process(patchChannels, patchChannels, 512, &patchFlags, 0);
            float* aloneChannels[2] = {aloneLeft.data(), aloneRight.data()};
            // The lone tool starts from the flags word that the feed gives, so both copies process
            // under the same conditions.
            int64_t flags = feed->flagsGiven;
            alone.effect->process(aloneChannels, aloneChannels, 512, &flags, 0);
            ASSERT_GE(tap->seen.size(), 2u);
            // Compared sample for sample with no tolerance: both copies run the same code on the
            // same input, so any difference comes from how the patch drives the tool.
            ASSERT_EQ(tap->seen[0], aloneLeft);
            ASSERT_EQ(tap->seen[1], aloneRight);
        }
    }
}

TEST(FinishingAndAnalysisTools, TheChordDisplaysLinesReachTheLogWhenItsPatchResets)
{
    registerTools();
    captured.clear();
    setTarnLogSink(&capture);
    {
        TestSupport::Dsp::StreamDescription stream(44100.0f, 512);
        TarnPatch patch(nullptr, stream.get(), nullptr, nullptr, nullptr);
        const std::string document = oneToolPatch("ChordDisplay");
        ASSERT_TRUE(patch.setState(document.c_str(), int64_t(document.size()), false, false));
        ASSERT_TRUE(patch.prepare(stream.get()));
        const std::vector<float> chord = cMajor(44100, 44100.0);
        // Only whole blocks are played: 86 of them, 44032 frames, leaving the last 68 frames of
        // the second unused.
        for (size_t start = 0; start + 512 <= chord.size(); start += 512)
        {
            std::vector<float> left(chord.begin() + long(start), chord.begin() + long(start + 512)),
                right = left;
            float* channels[2] = {left.data(), right.data()};
            int64_t flags = 0;
            patch.process(channels, channels, 512, &flags, 0);
        }
        // Taken just before the reset, so that lines logged during playback do not count towards
        // those the reset has to produce.
        const size_t linesBefore = captured.size();
        patch.reset();
        // At least four new lines are required, which also guarantees that there is a last line to
        // look at below.
        ASSERT_GT(captured.size(), linesBefore + 3);
        // The space before the letter matters: it rules out a longer name that merely ends in C.
        EXPECT_EQ(captured.back().substr(captured.back().size() - 2), " C");
    }
    // The patch has already been destroyed at the end of the scope above, so anything it logged on
    // the way out still went to the capture.
    setTarnLogSink(nullptr);
}

TEST(FinishingAndAnalysisTools, EveryParameterExtremeGivesFiniteOutput)
{
    setTarnLogSink(&capture); // the chord display's lines about noise stay out of the test's output
    for (const Tool& tool : tools)
    {
        SCOPED_TRACE(tool.name);
        // Used only to read the parameter count and descriptors; it never processes, and each case
        // below gets its own tool.
        Made probe(tool);
        const int64_t count = probe.effect->getParameterCount(1);
        // Each parameter at its ends (and beyond them, as a host may write), the others at defaults.
        for (int64_t index = 0; index < std::max<int64_t>(count, 1); ++index)
            for (float value : {0.0f, 1.0f, -1.0f, 2.0f})
            {
                // The descriptor is checked for null before its type is read. A parameter without
                // a list of options is tried at 0 and 1 only, one with options also at -1 and 2.
                if ((value < 0.0f || value > 1.0f) &&
                    probe.effect->getParameterDescriptor(index) != nullptr &&
                    probe.effect->getParameterDescriptor(index)->type->getOptions(nullptr) == nullptr)
                    continue; // outside 0 … 1 only where the value picks an option
                SCOPED_TRACE(testing::Message() << "parameter " << index << " = " << value);
                Made made(tool);
                // Set before prepare, so the tool is prepared with the tested value already
                // written.
                if (count > 0) made.effect->setParameter(index, value);
                made.effect->prepare(made.stream.get());
                // Twenty blocks are 10240 frames, about 0.2 seconds, each with its own noise seed,
                // so trouble that builds up through feedback has time to appear.
                for (int block = 0; block < 20; ++block)
                {
                    std::vector<float> left = TestSupport::Dsp::noise(512, 7 + block, 1.0f), right = left;
                    float* channels[2] = {left.data(), right.data()};
                    int64_t flags = 0;
                    made.effect->process(channels, channels, 512, &flags, 0);
                    ASSERT_TRUE(TestSupport::Dsp::allFinite(left));
                    ASSERT_TRUE(TestSupport::Dsp::allFinite(right));
                }
            }
    }
    setTarnLogSink(nullptr);
}

TEST(FinishingAndAnalysisTools, SteadyRenderingAllocatesNothing)
{
    // A line logged during the counted blocks would be stored by the capture, which can itself
    // allocate, so logging while rendering may fail this test too.
    setTarnLogSink(&capture);
    for (const Tool& tool : tools)
    {
        SCOPED_TRACE(tool.name);
        Made made(tool, 44100.0f, 512);
        made.effect->prepare(made.stream.get());
        const std::vector<float> chord = cMajor(512 * 100, 44100.0);
        const int64_t count = made.effect->getParameterCount(1);
        std::vector<int16_t> trace(2000);
        // The request points into the trace buffer; both are made before counting starts and
        // outlive every command that uses them.
        Oscilloscope::DisplayRequest request{1000, 0, trace.data()};
        const auto blocks = [&](int from, int to)
        {
            for (int block = from; block < to; ++block)
            {
                // Every fifth block moves one parameter to a tenth between 0 and 1: block 45 gives
                // 315 % 11 = 7, so 0.7. The count is checked first because the modulo needs it to
                // be non-zero.
                if (count > 0 && block % 5 == 0)
                    made.effect->setParameter(block % count, float((block * 7) % 11) / 10.0f);
                std::vector<float>::const_iterator at = chord.begin() + long(512 * (block % 100));
                // Arrays on the stack keep the test's own loop from allocating. The copy is needed
                // because processing in place would overwrite the chord, which is reused from its
                // start every 100 blocks.
                float left[512], right[512];
                std::copy(at, at + 512, left);
                std::copy(at, at + 512, right);
                float* channels[2] = {left, right};
                // The flag comes in runs of 17 blocks out of every 68, first at 51 to 67, so the
                // warm-up has none and the first passage into silence happens while allocations
                // are counted.
                int64_t flags = (block / 17) % 4 == 3 ? vqDSP::flagInputSilent : 0;
                made.effect->process(channels, channels, 512, &flags, 0);
                made.effect->getProperty(fourCharCode("omtl"), nullptr);
                made.effect->handleCommand(0, 16, &request);
            }
        };
        // A warm-up of 40 blocks, so that whatever a tool allocates on first use is left out of
        // the count.
        blocks(0, 40);
        const long before = TestSupport::allocationCount();
        blocks(40, 400);
        EXPECT_EQ(TestSupport::allocationCount() - before, 0);
        // The creator's address identifies the tool, which is what makes the static cast below
        // valid.
        if (tool.creator == &createTarnObject<ChordDisplay>)
        {
            // Shows that the zero count covered real analyses. The 400 blocks hold 204800 frames,
            // or 33 full stretches of 6144, so the bound leaves room for a few that yield none.
            EXPECT_GT(static_cast<ChordDisplay*>(made.effect.get())->getAnalysisCount(),
                      25); // one every 1024·6 frames
        }
        // Comes after the count has been checked, so lines logged by the reset cannot affect it,
        // and while the sink is still set, so they stay out of the test's output.
        made.effect->reset();
    }
    setTarnLogSink(nullptr);
}
