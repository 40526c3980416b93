/*
 * Measures the pan and trim effect as a two by two gain matrix, then checks its parameter table,
 * its gain glides and its silence handling. Each test builds a prepared effect, at times with
 * settings passed in, and feeds it constant or noise blocks. Gains stand on their targets after a
 * prepare, but a later parameter change glides over many blocks; the matrix tests therefore pass
 * their settings to the constructor, and the glide test writes them afterwards.
 */
#include "tests/dsp/effects/ModulationEffectHarness.h"

#include "dsp/effects/modulation/StereoPanTrim.h"

#include <gtest/gtest.h>

using namespace Duzar::Ruzave;
using namespace ModulationEffectsTest;

namespace
{
using P = StereoPanTrim;

/** The gains of the matrix as a unit input on one side at a time shows them. */
struct Matrix
{
    // The first letter is the input side and the second the output side: lr is what the left input
    // adds to the right output.
    float ll, lr, rl, rr;
};

// Four samples per side are enough only because the gains are already on their targets. After a
// parameter change this would read a point of the glide.
Matrix measure(Prepared<P>& fx)
{
    const Stereo left = fx.render(Stereo(4, 1.0f, 0.0f));
    const Stereo right = fx.render(Stereo(4, 0.0f, 1.0f));
    return {left.left[3], left.right[3], right.left[3], right.right[3]};
}
} // namespace

TEST(StereoPanTrim, DefaultsPassTheSignalThrough)
{
    // Equality is exact: the default level 0.5 must give a gain of exactly 1, with left panned
    // fully left and right fully right.
    Prepared<P> fx;
    const Stereo input = noiseStereo(1000, 7);
    const Stereo output = fx.render(input);
    EXPECT_EQ(output.left, input.left);
    EXPECT_EQ(output.right, input.right);
}

TEST(StereoPanTrim, LevelPanAndPolarityFormTheGainMatrix)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int64_t, float>> settings;
        Matrix expected;
    };
    // The expected gains follow 4·level² times the pan share, negated once a phase value reaches
    // 0.5. For the right side at level 0.25 and pan 0.25 the level gives 4 · 0.0625 = 0.25, split
    // into 0.25 · 0.75 = 0.1875 to the left and 0.25 · 0.25 = 0.0625 to the right.
    const Case cases[] = {
        {"left level full", {{P::levelLeft, 1.0f}}, {4.0f, 0.0f, 0.0f, 1.0f}},
        {"left level off", {{P::levelLeft, 0.0f}}, {0.0f, 0.0f, 0.0f, 1.0f}},
        {"left level quarter", {{P::levelLeft, 0.25f}}, {0.25f, 0.0f, 0.0f, 1.0f}},
        {"left pan centre (linear law)", {{P::panLeft, 0.5f}}, {0.5f, 0.5f, 0.0f, 1.0f}},
        {"left pan hard right", {{P::panLeft, 1.0f}}, {0.0f, 1.0f, 0.0f, 1.0f}},
        {"L>L inverted", {{P::phaseLeftToLeft, 0.5f}}, {-1.0f, 0.0f, 0.0f, 1.0f}},
        {"L>R inverted only reaches the right output",
         {{P::panLeft, 0.25f}, {P::phaseLeftToRight, 1.0f}},
         {0.75f, -0.25f, 0.0f, 1.0f}},
        {"polarity just below the switch", {{P::phaseLeftToLeft, 0.49f}}, {1.0f, 0.0f, 0.0f, 1.0f}},
        {"right level and pan",
         {{P::levelRight, 0.25f}, {P::panRight, 0.25f}},
         {1.0f, 0.0f, 0.1875f, 0.0625f}},
        {"right inputs inverted both ways",
         {{P::panRight, 0.5f}, {P::phaseRightToLeft, 1.0f}, {P::phaseRightToRight, 0.7f}},
         {1.0f, 0.0f, -0.5f, -0.5f}},
        {"swap", {{P::panLeft, 1.0f}, {P::panRight, 0.0f}}, {0.0f, 1.0f, 1.0f, 0.0f}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Prepared<P> fx(44100.0f, 128, c.settings);
        const Matrix m = measure(fx);
        EXPECT_FLOAT_EQ(m.ll, c.expected.ll);
        EXPECT_FLOAT_EQ(m.lr, c.expected.lr);
        EXPECT_FLOAT_EQ(m.rl, c.expected.rl);
        EXPECT_FLOAT_EQ(m.rr, c.expected.rr);
    }
}

TEST(StereoPanTrim, TableAndDisplays)
{
    Prepared<P> fx;
    EXPECT_EQ(fx.effect->getParameterCount(0), 8);
    EXPECT_EQ(fx.effect->getParameterCount(1), 8);
    const char* ids[] = {"LevelL", "PanL", "PhaseLL", "PhaseLR", "LevelR", "PanR", "PhaseRL", "PhaseRR"};
    const char* names[] = {"Left Level",  "Left Pan",  "L>L Phase", "L>R Phase",
                           "Right Level", "Right Pan", "R>L Phase", "R>R Phase"};
    const float defaults[] = {0.5f, 0.0f, 0.0f, 0.0f, 0.5f, 1.0f, 0.0f, 0.0f};
    // Each row's index must equal its position, since the table is looked up by the same number
    // that selects a parameter.
    for (int i = 0; i < 8; ++i)
    {
        const auto* d = fx.effect->getParameterDescriptor(i);
        EXPECT_STREQ(d->id, ids[i]);
        EXPECT_STREQ(d->name, names[i]);
        EXPECT_EQ(d->defaultValue, defaults[i]);
        EXPECT_EQ(d->index, i);
    }

    struct Case
    {
        int64_t index;
        float value;
        const char* text;
    };
    // The level texts fit 40·log10(value) + 12 dB: 0.25 gives -24.08 + 12 = -12.08, shown as
    // -12.1, and 0.5 gives -0.04, shown as 0.0.
    const Case cases[] = {
        {P::levelLeft, 1.0f, "+12.0"},    {P::levelLeft, 0.5f, "0.0"}, // -0.04 dB loses its sign
        {P::levelLeft, 0.0f, "-Inf"},     {P::levelRight, 0.25f, "-12.1"},   {P::panLeft, 0.5f, "50"},
        {P::phaseLeftToLeft, 0.49f, "+"}, {P::phaseRightToRight, 0.5f, "-"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fx.text(c.index, c.value), c.text);
    }
    char withUnit[32];
    fx.effect->getParameterDescriptor(P::levelLeft)->type->valueWithUnitText(withUnit, sizeof withUnit, 1.0f);
    EXPECT_STREQ(withUnit, "+12.0 dB");
}

TEST(StereoPanTrim, ChangesGlideAndLandExactlyOnTheTarget)
{
    // 44.1 kHz in blocks of 128: each block covers 128 · 32 / 44100 (9.3 %) of the distance left.
    Prepared<P> fx(44100.0f, 128);
    const double share = 128.0 * 32.0 / 44100.0;
    fx.effect->setParameter(P::levelLeft, 1.0f); // unity to 4.0
    double expected = 1.0;
    for (int block = 0; block < 5; ++block)
    {
        SCOPED_TRACE(block);
        const Stereo out = fx.render(Stereo(128, 1.0f, 0.0f));
        const double start = expected;
        // The distance left shrinks by the same share each block: the first goes from 1 to 1 + 3 ·
        // 0.0929 = 1.279, the second covers 9.3 % of the remaining 2.721.
        expected += (4.0 - expected) * share;
        // Within the block the gain rises in a straight line.
        EXPECT_NEAR(out.left[0], start + (expected - start) / 128.0, 1e-5);
        EXPECT_NEAR(out.left[63], start + (expected - start) * 64.0 / 128.0, 1e-5);
        EXPECT_NEAR(out.left[127], expected, 1e-4);
        EXPECT_EQ(out.right[127], 0.0f);
    }

    int blocks = 0;
    Stereo out;
    // The exact comparison can end the loop only because the glide finally snaps to 4.0. The cap
    // of 1000 turns a glide that never lands into a failure instead of a hang.
    do
    {
        out = fx.render(Stereo(128, 1.0f, 0.0f));
        ++blocks;
    } while (out.left[127] != 4.0f && blocks < 1000);
    EXPECT_LT(blocks, 1000);
    EXPECT_EQ(out.left[0], 4.0f); // the landing block jumps onto the target whole
    out = fx.render(Stereo(128, 1.0f, 0.0f));
    EXPECT_EQ(out.left[127], 4.0f);

    // A prepare puts the gains on their targets without a glide.
    fx.effect->setParameter(P::levelLeft, 0.5f);
    fx.effect->prepare(fx.stream.get());
    EXPECT_EQ(fx.render(Stereo(128, 1.0f, 0.0f)).left[0], 1.0f);
}

TEST(StereoPanTrim, SilentInputAfterTheTailLeavesTheOutputsAlone)
{
    // Full levels, so that a rendered block differs from what the buffers held.
    Prepared<P> fx(44100.0f, 128, {{P::levelLeft, 1.0f}, {P::levelRight, 1.0f}});
    Stereo sound(128, 0.5f, -0.5f);
    EXPECT_EQ(fx.processBlock(sound, 0) & vqDSP::flagOutputSilent, 0);

    // 8820 samples of tail: 69 silent blocks of 128 are still rendered, the 70th is not.
    int rendered = 0;
    // 69 · 128 = 8832 is the first multiple of 128 to reach 8820, and 80 blocks run well past it.
    for (int block = 0; block < 80; ++block)
    {
        // The buffers hold 0.25 although the flag calls them silent. A rendered block turns that
        // into 0.25 · 4 = 1.0, so an unchanged sample shows that nothing was written.
        Stereo buffers(128, 0.25f, 0.25f);
        // The output flag goes in already set, so a rendered block has to clear it and not merely
        // leave it alone.
        const int64_t flags = fx.processBlock(buffers, vqDSP::flagInputSilent | vqDSP::flagOutputSilent);
        const bool untouched = buffers.left[0] == 0.25f && buffers.right[0] == 0.25f;
        if ((flags & vqDSP::flagOutputSilent) == 0)
        {
            ++rendered;
            EXPECT_FALSE(untouched);
        }
        else
            EXPECT_TRUE(untouched);
    }
    EXPECT_EQ(rendered, 69);

    // Other bits of the flag word stay as they were.
    Stereo buffers(128, 0.25f, 0.25f);
    const int64_t other = 0x100;
    // The tail has run out by now, so the block is skipped and only the output flag is added.
    EXPECT_EQ(fx.processBlock(buffers, vqDSP::flagInputSilent | other),
              vqDSP::flagInputSilent | vqDSP::flagOutputSilent | other);

    // A pending change renders one more block, then the effect is silent again.
    fx.effect->setParameter(P::levelLeft, 1.0f);
    // The level written is the one already in force, so there is no glide to finish and a single
    // block settles the change.
    Stereo again(128, 0.25f, 0.25f);
    EXPECT_EQ(fx.processBlock(again, vqDSP::flagInputSilent) & vqDSP::flagOutputSilent, 0);
    EXPECT_EQ(again.left[0], 1.0f); // the matrix ran
    EXPECT_EQ(again.right[0], 1.0f);
    Stereo after(128, 0.25f, 0.25f);
    EXPECT_NE(fx.processBlock(after, vqDSP::flagInputSilent) & vqDSP::flagOutputSilent, 0);

    // Sound again restarts the tail.
    Stereo loud(128, 0.5f, 0.5f);
    fx.processBlock(loud, 0);
    Stereo quiet(128, 0.0f, 0.0f);
    // The loud block refilled the tail, so this block must be rendered even though it is flagged
    // silent and holds zeros.
    EXPECT_EQ(fx.processBlock(quiet, vqDSP::flagInputSilent) & vqDSP::flagOutputSilent, 0);
}
