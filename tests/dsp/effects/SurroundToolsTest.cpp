// plume-libs: plume_dsp_patch plume_allocation_counter
// The 5.1 tools together: created by name through the class registry and rendering a 5.1 block,
// null channel pointers (a silent input, an output never written), finite output with every
// control at its ends, and steady rendering without allocation.
#include "tests/dsp/effects/SurroundRig.h"

#include "dsp/effects/eq/SurroundParametricEQ.h"
#include "dsp/effects/surround/ChannelRouter.h"
#include "dsp/effects/surround/StereoSurroundPan.h"
#include "dsp/effects/surround/SurroundDownmix.h"
#include "dsp/effects/surround/SurroundPan.h"
#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/patch/TarnPatch.h"

#include "tests/support/alloc/AllocationCounter.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

using namespace Duzar::Ruzave;
using namespace SurroundTest;

namespace
{
/** Each tool with how to make it and how many channels it writes. */
struct Tool
{
    const char* name;
    TarnCreatorFn creator;
    // The per-channel checks cover outputs 0 to channels - 1, so with 5 for the equaliser its
    // sixth output is left out of them.
    int channels;
};

// Each test below walks this whole table, so a row added here goes through the registry, patch,
// null-pointer, finite-output and allocation checks at once. The name is also written into the
// patch document as the part's Type, so it must be the string the creator is registered under.
const Tool tools[] = {
    {"SurroundPan", &createTarnObject<SurroundPan>, 6},
    {"StereoSurroundPan", &createTarnObject<StereoSurroundPan>, 6},
    {"SurroundDownmix", &createTarnObject<SurroundDownmix>, 6},
    {"SurroundParametricEQ", &createTarnObject<SurroundParametricEQ>, 5},
    {"ChannelRouter", &createTarnObject<ChannelRouter>, 6},
};

/** A tool prepared on a 5.1 stream, with every parameter first set by a rule. */
struct Made
{
    // The rule turns a parameter index into the value to set. Left out, it is an empty
    // std::function, which tests false, so the tool keeps its defaults; calling an empty one would
    // throw.
    Made(const Tool& tool, const std::function<float(int64_t)>& rule = {})
    {
        // Set before the creator runs, because the tool is handed the stream information at
        // construction and again in prepare, and both should see six channels.
        stream.info.inputs = stream.info.outputs = 6;
        effect.reset(tool.creator(&parent, stream.get()));
        if (rule)
            for (int64_t i = 0; i < effect->getParameterCount(1); ++i)
                effect->setParameter(i, rule(i));
        effect->prepare(stream.get());
    }

    // Members are destroyed in reverse order, so the effect goes first, while the parent and the
    // stream it was given still exist. Keep it declared last.
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream{48000.0f, 512};
    std::unique_ptr<vqDSP> effect;
};

// Raw channel pointers into two Six blocks, in the array form process takes. They own nothing:
// both blocks must outlive this object and keep their sample storage. A test may set single
// entries to null to take a channel away.
struct Pointers
{
    explicit Pointers(Six& in, Six& out)
    {
        for (int c = 0; c < 6; ++c)
        {
            inputs[c] = in.ch[size_t(c)].data();
            outputs[c] = out.ch[size_t(c)].data();
        }
    }
    const float* inputs[6];
    float* outputs[6];
};
} // namespace

TEST(SurroundTools, CreatedByNameAsEffectsTheyRenderAFiveOneBlock)
{
    // Until the built-in class table lists them, a patch's registry learns them like this.
    for (const Tool& tool : tools)
        TarnClassRegistry::registerClass(tool.name, tool.creator, kindEffect);
    for (const Tool& tool : tools)
    {
        SCOPED_TRACE(tool.name);
        EXPECT_EQ(TarnClassRegistry::kindOf(tool.name), kindEffect);
        TestSupport::Dsp::StubParent parent;
        TestSupport::Dsp::StreamDescription stream(48000.0f, 512);
        stream.info.inputs = stream.info.outputs = 6;
        TarnPartEntry entry;
        TarnClassRegistry::createInstance(entry, tool.name, &parent, stream.get());
        ASSERT_NE(entry.dsp, nullptr);
        // Ownership is taken right after the null check, so a failing ASSERT further down, which
        // returns from the test, still frees the tool.
        std::unique_ptr<vqDSP> owned(entry.dsp);
        EXPECT_STREQ(entry.typeName, tool.name);
        EXPECT_FALSE(entry.receivesNotes);
        ASSERT_TRUE(owned->prepare(stream.get()));

        Six input = noiseSix(512, 40);
        Six out(512);
        Pointers p(input, out);
        int64_t flags = 0x700000;
        owned->process(p.inputs, p.outputs, 512, &flags, 0);
        EXPECT_EQ(flags & vqDSP::flagOutputSilent, 0);
        // At their defaults the surround panner, the equaliser and the router keep every channel
        // (the stereo panner its LFE); the downmix folds them all into the front pair.
        const bool folds = std::string(tool.name) == "SurroundDownmix";
        for (int c = 0; c < tool.channels; ++c)
        {
            SCOPED_TRACE(c);
            EXPECT_TRUE(TestSupport::Dsp::allFinite(out.ch[size_t(c)]));
            if (folds)
            {
                // Compares two truth values: up to R the peak must be above zero, and beyond R it
                // must be exactly zero. A silent front channel fails just as a leak into another
                // channel does.
                EXPECT_EQ(TestSupport::Dsp::peakOf(out.ch[size_t(c)]) > 0.0, c <= R);
            }
            else if (std::string(tool.name) != "StereoSurroundPan" || c == LFE)
            {
                // Looks at frames 0, 37, 74 and so on up to 481, fourteen in each channel.
                for (size_t n = 0; n < 512; n += 37)
                    ASSERT_NEAR(out.ch[size_t(c)][n], input.ch[size_t(c)][n], 1e-5);
            }
        }
    }
}

TEST(SurroundTools, APatchRendersEachInPlaceAsTheToolAloneDoes)
{
    for (const Tool& tool : tools)
        TarnClassRegistry::registerClass(tool.name, tool.creator, kindEffect);
    // The feed and the tap need registering too, since the document names them as part types.
    TarnClassRegistry::registerClass("TestPatchFeed", &TestSupport::Dsp::PatchFeed::create, kindEffect);
    TarnClassRegistry::registerClass("TestPatchTap", &TestSupport::Dsp::PatchTap::create, kindEffect);
    for (const Tool& tool : tools)
    {
        SCOPED_TRACE(tool.name);
        TestSupport::Dsp::StubParent parent;
        TestSupport::Dsp::StreamDescription stream(48000.0f, 512);
        stream.info.inputs = stream.info.outputs = 6;
        TarnPatch patch(&parent, stream.get(), nullptr, nullptr, nullptr);
        // The tool between a part that feeds it and one that sees what it made: the patch hands
        // the rendered block on to its output stage and clears it.
        const std::string document = std::string("<?xml version=\"1.0\"?><TarnPatch Version=\"1.0\">"
                                                 "<TarnPart Type=\"TestPatchFeed\"/><TarnPart Type=\"") +
                                     tool.name +
                                     "\"></TarnPart><TarnPart Type=\"TestPatchTap\"/></TarnPatch>";
        ASSERT_TRUE(patch.setState(document.c_str(), int64_t(document.size()), false, false));
        ASSERT_EQ(patch.getPartCount(), 3);
        ASSERT_TRUE(patch.prepare(stream.get()));
        // Parts are numbered in document order: 0 is the feed, 1 the tool and 2 the tap. The casts
        // reach the feed's block and the tap's seen.
        auto* feed = dynamic_cast<TestSupport::Dsp::PatchFeed*>(patch.getPartDsp(0));
        auto* tap = dynamic_cast<TestSupport::Dsp::PatchTap*>(patch.getPartDsp(2));
        ASSERT_TRUE(feed != nullptr && tap != nullptr);
        tap->channels = 6;
        // Made without a rule, to match a TarnPart element that carries no settings. It lives
        // outside the block loop, so its state runs on through the three blocks as the patch's
        // does.
        Made alone(tool);

        // The patch hands its parts its buffers to work on in place; the tool alone reads one
        // set and writes another. Three blocks, so ramps and glides run across them.
        for (uint32_t block = 0; block < 3; ++block)
        {
            SCOPED_TRACE(block);
            const Six input = noiseSix(512, 70 + block);
            feed->block.assign(input.ch.begin(), input.ch.end());
            Six work(512);
            float* channels[6];
            for (int c = 0; c < 6; ++c)
                channels[c] = work.ch[size_t(c)].data();
            // One array serves as inputs and outputs. What is left in work is not compared; the
            // result is read from the tap.
            patch.process(channels, channels, 512, nullptr, 0);

            // A copy, because input is const and Pointers takes its blocks by non-const reference.
            Six in = input, out(512);
            Pointers p(in, out);
            int64_t flags = 0;
            alone.effect->process(p.inputs, p.outputs, 512, &flags, 0);
            for (int c = 0; c < tool.channels; ++c)
            {
                SCOPED_TRACE(c);
                // Exact equality without a tolerance: working in place must give the very same
                // floats as separate buffers do.
                for (size_t n = 0; n < 512; ++n)
                    ASSERT_EQ(tap->seen[size_t(c)][n], out.ch[size_t(c)][n]) << "frame " << n;
            }
        }
    }
}

TEST(SurroundTools, NullChannelsAreSilentInputsAndOutputsNeverWritten)
{
    // Spreads settings over 0 to 1 in sixths: parameters 0, 1 and 2 get 2/6, 0 and 5/6. As 5 and 7
    // share no factor, seven neighbouring parameters get seven different values.
    const auto busy = [](int64_t i) { return float((i * 5 + 2) % 7) / 6.0f; };
    for (const Tool& tool : tools)
    {
        SCOPED_TRACE(tool.name);
        // Longer than the scratch the tools walk missing channels with.
        const size_t frames = 1000;
        Six input = noiseSix(frames, 77);
        Six withZeros = input;
        withZeros.ch[Rs].assign(frames, 0.0f);

        // Two instances with the same settings, each rendering its first block, so a difference
        // can only come from the null pointers. One reads zeros in Rs where the other finds null.
        Made full(tool, busy), holes(tool, busy);
        // The fill of 9 marks untouched samples: Ls, whose output pointer is taken away below,
        // must still hold it everywhere after the run.
        Six expected(frames), got(frames, 9.0f);
        Pointers pf(withZeros, expected);
        int64_t flags = 0x700000;
        full.effect->process(pf.inputs, pf.outputs, int64_t(frames), &flags, 0);

        Pointers ph(input, got);
        ph.inputs[Rs] = nullptr;
        ph.outputs[Ls] = nullptr;
        // The flags word is passed by pointer and may come back changed, so the second run is
        // given the same starting word again.
        flags = 0x700000;
        holes.effect->process(ph.inputs, ph.outputs, int64_t(frames), &flags, 0);
        EXPECT_EQ(got.ch[Ls], std::vector<float>(frames, 9.0f));
        for (int c = 0; c < tool.channels; ++c)
        {
            // The reference rendered Ls while got kept its fill there, so the two cannot be
            // compared.
            if (c == Ls) continue;
            for (size_t n = 0; n < frames; ++n)
                ASSERT_NEAR(got.ch[size_t(c)][n], expected.ch[size_t(c)][n], 1e-6) << c << " " << n;
        }

        // No inputs at all: silence, and nothing read.
        Six quiet(frames, 9.0f);
        Pointers pq(input, quiet);
        flags = 0;
        holes.effect->process(nullptr, pq.outputs, int64_t(frames), &flags, 0);
        for (int c = 0; c < tool.channels; ++c)
            EXPECT_TRUE(TestSupport::Dsp::allFinite(quiet.ch[size_t(c)])) << c;
    }
}

TEST(SurroundTools, OutputStaysFiniteWithEveryControlAtItsEnds)
{
    // Each rule maps a parameter index to a raw value. The two alternating rules mirror each
    // other, so every parameter meets both ends while its neighbours sit at the opposite one. The
    // last two pass 40, -40 and NaN, which must not reach the audio.
    const std::pair<const char*, std::function<float(int64_t)>> rules[] = {
        {"all 0", [](int64_t) { return 0.0f; }},
        {"all 1", [](int64_t) { return 1.0f; }},
        {"alternating", [](int64_t i) { return float(i % 2); }},
        {"the other way", [](int64_t i) { return float((i + 1) % 2); }},
        {"beyond the range", [](int64_t i) { return i % 2 ? 40.0f : -40.0f; }},
        {"not a number", [](int64_t) { return std::numeric_limits<float>::quiet_NaN(); }},
    };
    for (const Tool& tool : tools)
        for (const auto& [name, rule] : rules)
        {
            SCOPED_TRACE(std::string(tool.name) + ", " + name);
            Made made(tool, rule);
            Six input = noiseSix(512, 5, 4.0f);
            // One huge sample among the noise. The same input is rendered in every block, so the
            // spike comes back every 512 frames.
            input.ch[L][100] = 1e6f;
            Six out(512);
            Pointers p(input, out);
            // Forty blocks are 20480 frames, about 0.43 s at 48 kHz, which gives any feedback time
            // to grow. Checking after each block names the first one that fails.
            for (int block = 0; block < 40; ++block)
            {
                int64_t flags = 0x700000;
                made.effect->process(p.inputs, p.outputs, 512, &flags, 0);
                for (int c = 0; c < tool.channels; ++c)
                    ASSERT_TRUE(TestSupport::Dsp::allFinite(out.ch[size_t(c)])) << c << " block " << block;
            }
        }
}

TEST(SurroundTools, SteadyRenderingAllocatesNothing)
{
    for (const Tool& tool : tools)
    {
        SCOPED_TRACE(tool.name);
        Made made(tool);
        Six input = noiseSix(512, 8);
        Six out(512);
        Pointers p(input, out);
        Pointers holes(input, out);
        holes.inputs[C] = nullptr;
        holes.outputs[R] = nullptr;
        const int64_t count = made.effect->getParameterCount(1);
        // Read once the tool, the buffers and both pointer sets exist, so building them is not
        // counted. Keep anything that may allocate on this thread, test assertions included, out
        // of the loop below.
        const long before = TestSupport::allocationCountOnThisThread();
        for (int block = 0; block < 80; ++block)
        {
            // Moves every parameter before each block: parameter 0 gets 0, 0.7, 0.3 and so on, and
            // since 7 and 11 share no factor it meets all eleven steps from 0 to 1 within eleven
            // blocks.
            for (int64_t i = 0; i < count; ++i)
                made.effect->setParameter(i, float((block * 7 + i * 3) % 11) / 10.0f);
            // Blocks 50 to 79 claim a silent input although the buffers still hold noise, so
            // rendering under that flag is counted as well.
            int64_t flags = block >= 50 ? vqDSP::flagInputSilent : 0x700000;
            // Every third block, starting with block 0, lacks the C input and the R output, so
            // switching between whole and missing channels is covered too.
            const Pointers& use = block % 3 == 0 ? holes : p;
            made.effect->process(use.inputs, use.outputs, 512, &flags, 0);
            made.effect->tempoChanged(0x20, 0.0f);
            size_t size = 0;
            // All the tools are asked for the equaliser's property code, so looking it up must not
            // allocate in the others either.
            made.effect->getProperty(SurroundParametricEQ::codeCurve, &size);
            made.effect->getParameterDescriptor(count - 1);
        }
        EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
    }
}
