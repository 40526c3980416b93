// plume-libs: plume_allocation_counter
// plume-sanitize: address
#include "tests/dsp/synthengines/voicemanaged/fm6/FM6Rig.h"

#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
using namespace FM6Testing;

/** Every operator on, both filters on, and slots 1 … 12 driving random targets from random
    sources. */
void busyPatch(FM6Rig& rig, std::mt19937& random)
{
    rig.set(Row::polyphony, 1.0f);
    for (int k = 0; k < 4; ++k)
        rig.set(Row::firstOperatorEnabled + k, 1.0f);
    // Option 1 of 24 is the value 1/23; the divisor is the index of the last option, not the
    // number of options.
    rig.set(Row::filter1Type, option(1, 23));
    rig.set(Row::filter2Type, option(21, 23));
    for (int s = 0; s < 12; ++s)
    {
        const int rows = Row::firstSlot + Row::slotStride * s;
        rig.set(rows, float(random() % 36) / 35.0f);
        rig.set(rows + 1, float(random() % 222) / 221.0f);
        rig.set(rows + 2, 1.0f);
        rig.set(rows + 5, float(random() % 4) / 3.0f);
        rig.set(Row::firstShaper + s, float(random() % 15) / 14.0f);
    }
}

TEST(FM6Soak, RandomTargetWritesAndNotesStayFiniteAtEveryRate)
{
    for (float rate : {44100.0f, 48000.0f, 96000.0f, 192000.0f})
    {
        SCOPED_TRACE(rate);
        FM6Rig rig(rate, 1024);
        // Seeding with the rate gives each rate its own sequence and the same one on every run, so
        // a failure can be repeated.
        std::mt19937 random{uint32_t(rate)};
        busyPatch(rig, random);
        double peak = 0.0;
        bool finite = true;
        int maxVoices = 0;
        // Block lengths are drawn evenly from 1 to 1024 and average 512.5 samples, so 44100 Hz
        // gives 86 blocks.
        const int blocks = int(rate / 512.0f); // about a second

        for (int b = 0; b < blocks; ++b)
        {
            // The writes may hit any row from 0 to 221, the polyphony included, so the voice limit
            // can move while notes sound.
            for (int w = 0; w < 8; ++w)
                rig.set(int(random() % 222), float(random() % 1001) / 1000.0f);
            if (random() % 3 == 0) rig.harness.noteOn(int(24 + random() % 80), int(1 + random() % 127), 0);
            if (random() % 4 == 0) rig.harness.noteOff(int(24 + random() % 80), 0);
            if (random() % 50 == 0) rig.harness.controller(1, int(random() % 128));
            if (random() % 70 == 0) rig.harness.pitchBend(float(random() % 2001) / 1000.0f - 1.0f, 0, 12, 12);
            const auto out = rig.harness.renderBlock(int64_t(1 + random() % 1024));
            for (size_t i = 0; i < out.frames(); ++i)
            {
                finite = finite && std::isfinite(out.left[i]) && std::isfinite(out.right[i]);
                peak = std::max(peak, double(std::max(std::fabs(out.left[i]), std::fabs(out.right[i]))));
            }
            // The number of voices goes up and down with the random notes, so the check uses the
            // highest count seen after any block.
            maxVoices = std::max(maxVoices, int(rig.voices().size()));
        }
        EXPECT_TRUE(finite);
        EXPECT_LT(peak, 2000.0);
        EXPECT_GT(maxVoices, 4);
        // Controller 123 is MIDI's All Notes Off; the second of rendering after it is the time
        // every voice has to end in.
        rig.harness.controller(123, 0);
        rig.harness.render(int64_t(rate));
        EXPECT_TRUE(rig.voices().empty());
        EXPECT_EQ(rig.harness.voicePool()->getActiveVoiceCount(), 0);
    }
}

TEST(FM6Soak, TheHarnessSoakEndsEveryVoice)
{
    FM6Rig rig;
    const auto report = rig.harness.soakVoiceManaged(4.0, 115);
    EXPECT_TRUE(report.finite);
    EXPECT_GT(report.voicesStarted, 10);
    EXPECT_EQ(report.voicesStarted, report.voicesEnded);
    // Matching counts would not show a voice that the pool still holds as active, so the pool is
    // asked too.
    EXPECT_EQ(report.poolActiveAfter, 0);
}

TEST(FM6Soak, ExtremeSettingsStayFinite)
{
    for (float value : {0.0f, 1.0f})
    {
        SCOPED_TRACE(value);
        FM6Rig rig(192000.0f, 512);
        for (int row = 0; row < Row::count; ++row)
            if (row != Row::polyphony) rig.set(row, value);
        // Polyphony is left out of the sweep and set to its top here, so that the pass with every
        // row at 0 still plays its chord.
        rig.set(Row::polyphony, 1.0f);
        rig.harness.renderBlock(64);
        // Keys run from 127 down to 36 in steps of 13, at offsets 0 to 49 within one block.
        for (int k = 0; k < 8; ++k)
            rig.harness.noteOn(127 - 13 * k, 127, k * 7);
        const auto out = rig.harness.render(96000);
        for (size_t i = 0; i < out.frames(); ++i)
            ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << i;
        EXPECT_LT(out.peak(), 2000.0f);
    }
}

TEST(FM6Soak, SixtyFourVoicesRenderWithoutAllocating)
{
    FM6Rig rig(48000.0f, 512);
    std::mt19937 random(64);
    busyPatch(rig, random);
    rig.harness.renderBlock(512);
    for (int k = 0; k < 64; ++k)
        rig.harness.noteOn(30 + k, 100, k);
    rig.harness.render(4096);
    ASSERT_EQ(rig.voices().size(), 64u);
    // The count starts only after the notes have been started and rendered, so allocations made
    // while setting up do not enter the difference.
    const long before = TestSupport::allocationCountOnThisThread();
    for (int b = 0; b < 64; ++b)
    {
        if (b % 8 == 0)
        {
            rig.harness.noteOff(30 + b, 3);
            rig.harness.noteOn(30 + b, 90, 5);
            rig.harness.controller(1, b);
        }
        // renderBlock returns sample containers of its own, whose memory would be counted as the
        // engine's; processBlock returns nothing that is used here.
        rig.harness.processBlock(512);
    }
    EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
    EXPECT_EQ(TestSupport::Dsp::allocationsWhilePlaying(rig.harness, 32), 0);
}
} // namespace
