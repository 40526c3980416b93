// The shared base of the interleaved-line echoes, through a probe that only counts what it is
// asked to render: the start and end of a block, the crossfade's step and the clear command.
#include "dsp/effects/delays/InterleavedEchoDelay.h"

#include "dsp/effects/delays/InterleavedLine.h"
#include "dsp/foundation/vqParameterType.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Duzar::Ruzave;

namespace
{
// Two distinct type objects stand for free and synced time, so a test can tell by pointer which
// one the descriptor currently uses.
const vqParameterTypeFloat plainTime("%.0f", "ms", 1.0f, 1000.0f);
const vqParameterTypeString divisions("1/8|1/4", 1);
const vqParameterDescriptor timeRow = {"Time", "Time", &divisions, nullptr, 0, 0, 0.5f, 0};
// One parent is shared by all probes; they keep a pointer to it, so it has static lifetime.
TestSupport::Dsp::StubParent stubParent;

// Gives the abstract echo just enough behaviour to run: prepare sets up a small line with one
// marked sample, and process fills the output with a constant, so that a test decides whether the
// effect sounds. The protected state is exposed through small accessors.
class Probe : public InterleavedEchoDelay
{
public:
    // Of the last two arguments, 0 is the index of the time parameter whose type can change, and 5
    // is the command that clears the line.
    Probe() : InterleavedEchoDelay(&stubParent, nullptr, timeRow, &plainTime, &divisions, 0, 5)
    {
        setParameterTable(&timeRow, 1, 1);
    }

    bool prepare(vqStreamInfo* info) override
    {
        TarnEffect::prepare(info);
        InterleavedLine::resize(line, capacity, 2 * 1000);
        // The marker is written past the line's own interface, so the touched range 0 to 8 has to
        // be reported by hand for the bookkeeping to cover index 7.
        line.data()[7] = 1.0f;
        InterleavedLine::noteWrites(line, 0, 8);
        return true;
    }

    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override
    {
        // Callers may pass no flags; a local word then takes their place so the base class can
        // always read and write one.
        int64_t noFlags = 0;
        int64_t& word = flags != nullptr ? *flags : noFlags;
        bool crossfading = false;
        rendered = beginBlock(inputs, outputs, frames, offset, word, crossfading);
        // On a refusal the outputs stay as beginBlock left them, and endBlock must not run.
        if (!rendered) return 0;
        for (int c = 0; c < 2; ++c)
            for (int64_t i = 0; i < frames; ++i)
                outputs[c][offset + i] = sound;
        // Runs after the outputs are filled, because the base judges from them whether the effect
        // still sounds.
        endBlock(word, outputs, frames, offset);
        return 0;
    }

    /** A change of time whose crossfade has run to position. */
    float stepAfter(float at, float step, int64_t frames)
    {
        position = at;
        // Raising the count makes a change pending, and 42 is a recognisable target that shows up
        // in fresh once a crossfade start has taken it over.
        ++changeCount;
        target.left = 42;
        return crossfadeStepFor(step, frames);
    }

    using InterleavedEchoDelay::chooseTimeType;

    bool rendered = false;
    float sound = 0.0f;
    float heldInLine() const { return line.data()[7]; }
    int32_t freshLeft() const { return fresh.left; }
    bool seenEveryChange() const { return seenCount == changeCount; }
};

TEST(InterleavedEchoDelay, CrossfadeStepNeverRunsPastTheEndAndAStartTakesTheNewTimes)
{
    struct Case
    {
        float position, step;
        int64_t frames;
        float expected;
        bool starts;
    };
    // The step is cut when it would pass 1 within the block. From 0, 512 · 0.01 = 5.12 is too far,
    // so 1 / 512 is used; from 0.75, 0.512 more would overshoot, so the remaining 0.25 is spread
    // over 512 frames. Pending times are taken at position 0, and a crossfade already under way
    // leaves them waiting.
    const Case cases[] = {
        {0.0f, 0.001f, 512, 0.001f, true},       // well inside the crossfade
        {0.0f, 0.01f, 512, 1.0f / 512.0f, true}, // a long block ends it exactly
        {0.75f, 0.001f, 512, 0.25f / 512.0f, false},
        {0.5f, 0.0009765625f, 512, 0.0009765625f, false}, // lands on 1 exactly: not held
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.position << " " << c.step);
        Probe probe;
        EXPECT_FLOAT_EQ(probe.stepAfter(c.position, c.step, c.frames), c.expected);
        EXPECT_EQ(probe.seenEveryChange(), c.starts);
        EXPECT_EQ(probe.freshLeft(), c.starts ? 42 : 0);
    }
}

TEST(InterleavedEchoDelay, ClearCommandEmptiesTheLineAtTheNextBlock)
{
    TestSupport::Dsp::StreamDescription stream(48000.0f, 64);
    TestSupport::Dsp::ChannelBuffers in(2, 64), out(2, 64);
    Probe probe;
    probe.prepare(stream.get());
    EXPECT_FALSE(probe.handleCommand(4, 0, nullptr));
    EXPECT_TRUE(probe.handleCommand(5, 0, nullptr));
    // The command merely leaves a request; the line keeps its content until the next block begins.
    EXPECT_EQ(probe.heldInLine(), 1.0f);
    int64_t flags = 0;
    probe.process(in.inputs(), out.outputs(), 64, &flags, 0);
    EXPECT_TRUE(probe.rendered);
    EXPECT_EQ(probe.heldInLine(), 0.0f);
}

TEST(InterleavedEchoDelay, TailRestartsWhileASilentInputStillSounds)
{
    TestSupport::Dsp::StreamDescription stream(48000.0f, 64);
    TestSupport::Dsp::ChannelBuffers in(2, 64), out(2, 64);
    Probe probe;
    probe.prepare(stream.get());
    const int64_t tail = probe.getTailLength();
    int64_t flags = 0;
    probe.process(in.inputs(), out.outputs(), 64, &flags, 0);
    probe.sound = 0.5f;
    // Runs for about three tail lengths. If the tail counted from the start of the silent input,
    // rendering would stop after the first of them.
    for (int i = 0; i < 3 * tail / 64; ++i)
    {
        flags = vqDSP::flagInputSilent;
        probe.process(in.inputs(), out.outputs(), 64, &flags, 0);
        ASSERT_TRUE(probe.rendered);
        EXPECT_EQ(flags & vqDSP::flagOutputSilent, 0);
    }
    probe.sound = 0.0f;
    int blocks = 0;
    do
    {
        flags = vqDSP::flagInputSilent;
        probe.process(in.inputs(), out.outputs(), 64, &flags, 0);
        ++blocks;
    } while (probe.rendered);
    // The tail is rounded up to whole blocks, plus the one that is refused and ends the loop. A
    // tail of 1000 frames would give 16 rendered blocks and stop at the 17th.
    EXPECT_EQ(blocks, (tail + 63) / 64 + 1);
    EXPECT_NE(flags & vqDSP::flagOutputSilent, 0);
}

TEST(InterleavedEchoDelay, NothingIsRenderedWithoutALineOrChannels)
{
    TestSupport::Dsp::ChannelBuffers in(2, 64, 0.25f), out(2, 64);
    Probe probe;
    int64_t flags = 0;
    probe.process(in.inputs(), out.outputs(), 64, &flags, 0); // before prepare: dry copied
    EXPECT_FALSE(probe.rendered);
    EXPECT_EQ(out.outputs()[1][63], 0.25f);
    TestSupport::Dsp::StreamDescription stream(48000.0f, 64);
    probe.prepare(stream.get());
    // The line exists now, so the missing inputs alone cause the refusal; the call after it does
    // the same with a block of zero frames.
    probe.process(nullptr, out.outputs(), 64, &flags, 0);
    EXPECT_FALSE(probe.rendered);
    probe.process(in.inputs(), out.outputs(), 0, &flags, 0);
    EXPECT_FALSE(probe.rendered);
}

TEST(InterleavedEchoDelay, TimeTypeFollowsSyncAndTellsTheObserverOnce)
{
    Probe probe;
    TestSupport::Dsp::ObserverLog log;
    probe.setObserver(new TestSupport::Dsp::RecordingObserver(log));
    EXPECT_TRUE(probe.isParameterDescriptorDynamic(0));
    EXPECT_FALSE(probe.isParameterDescriptorDynamic(1));
    EXPECT_EQ(probe.getParameterDescriptor(0)->type, &divisions);
    // Synced is already the starting state, so this call and the repeated false below change
    // nothing. The one real switch, to the plain time, accounts for the single notification.
    probe.chooseTimeType(true);
    probe.chooseTimeType(false);
    probe.chooseTimeType(false);
    EXPECT_EQ(probe.getParameterDescriptor(0)->type, &plainTime);
    int told = 0;
    // Other kinds of notification and other parameters are left out of the count, so they cannot
    // disturb it.
    for (const auto& n : log.notifications)
        told += n.kind == vqObserver::kindDescriptor && n.index == 0;
    EXPECT_EQ(told, 1);
}
} // namespace
