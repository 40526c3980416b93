/*
 * Checks the pitch corrector at two levels: whole renders through a rig, where the output's
 * strongest frequency is measured, and direct calls of getTargetFrequency, which turns a detected
 * frequency into a correction in semitones. The direct calls need no audio; the tests read the
 * choice back through getLastTarget, getDisplayedNote or the properties. Because a choice can
 * depend on the one before it, table cases that share a rig start with an unvoiced period. Scale
 * and key go in as normalised parameter values, and notes are counted in semitones from A.
 */
#include "tests/dsp/effects/DelayRig.h"
#include "tests/dsp/effects/pitch/PitchSignals.h"

#include "dsp/effects/pitch/AutoTune.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/vqParameterType.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::Rig;
using PitchTest::harmonicTone;
using PitchTest::strongestFrequency;

namespace
{
// Fourteen scales spread evenly over 0 to 1, so index 9 is stored as 9 / 13 = 0.692 and index 13
// as exactly 1.
float scaleOption(int index)
{
    return float(index) / 13.0f;
}
constexpr int chromatic = 9, root = 13, major = 0, minor = 1;

// Twelve keys counted upwards from A: 0 is A, 3 is C, and 11 lands on 1.
float keyOption(int index)
{
    return float(index) / 11.0f;
}

/** The frequency this many semitones above A 440. */
float above(double semitones)
{
    return float(440.0 * std::pow(2.0, semitones / 12.0));
}
} // namespace

TEST(AutoTune, ChromaticPullsASteadyToneOntoTheNearestNote)
{
    // The grains take their source frequency from the whole-sample period, so a period between
    // two samples leaves the corrected pitch off by the period's fraction: about 2 Hz for 452 Hz at
    // 44.1 kHz (a period of 97.57 samples played as 98).
    struct Case
    {
        float rate;
        double tolerance;
    };
    for (const Case& c : {Case{44100.0f, 2.5}, Case{48000.0f, 1.0}})
    {
        const float rate = c.rate;
        SCOPED_TRACE(rate);
        Rig<AutoTune> rig(rate, 512);
        rig.set(AutoTune::paramScale, scaleOption(chromatic));
        rig.prepare();
        const size_t n = size_t(0.7f * rate);
        // 452 Hz lies 0.47 semitone above A, just short of half-way, so 440 Hz is the nearest
        // note. At 48 kHz its period of 106.19 samples counts as 106, which reads as 452.8 Hz and
        // puts the result near 439.2 Hz, within the 1 Hz allowed.
        const auto in = harmonicTone(n, 452.0, rate);
        const auto out = rig.render(in, in);
        // Leaves out the first 0.3 s, so the start of the correction does not blur the measured
        // peak.
        const std::vector<float> settled(out.left.begin() + size_t(0.3f * rate), out.left.end());
        EXPECT_NEAR(strongestFrequency(settled, 425.0, 465.0, rate), 440.0, c.tolerance);
        EXPECT_EQ(out.left, out.right);
    }
}

TEST(AutoTune, TargetSelection)
{
    struct Case
    {
        const char* name;
        int scale;
        int key;
        double semitones; ///< input above A 440
        float target;     ///< chosen correction
        int note;         ///< displayed note, 0 = A
    };
    // A correction is target minus input: the C# at 4.2 in C major moves to D at 5, hence 5 - 4.2
    // = 0.8. A target an octave up shows the same note, as with E at 7 + 5 = 12, displayed as 0.
    const Case cases[] = {
        {"Chromatic, a quarter tone sharp goes down", chromatic, 0, 0.25, -0.25f, 0},
        {"Chromatic, exactly half-way goes down", chromatic, 0, 0.5, -0.5f, 0},
        {"Root, A# goes down to A", root, 0, 1.0, -1.0f, 0},
        {"Root, a tritone above A goes down", root, 0, 6.0, -6.0f, 0},
        {"Root, E goes up to A", root, 0, 7.0, 5.0f, 0},
        {"Major in C, a sharp C# goes up to D", major, 3, 4.2, 0.8f, 5},
        {"Minor in A, C# goes down to C", minor, 0, 4.0, -1.0f, 3},
        {"Minor in A, a sharp D stays D", minor, 0, 5.2, -0.2f, 5},
    };
    Rig<AutoTune> rig(48000.0f, 512);
    rig.prepare();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        rig.set(AutoTune::paramScale, scaleOption(c.scale));
        rig.set(AutoTune::paramKey, keyOption(c.key));
        // An unvoiced period, marked by frequency -1, separates the cases; without it the
        // hysteresis could carry one case's direction into the next.
        rig.effect.getTargetFrequency(0, false, -1.0f, 5.0f);
        rig.effect.getTargetFrequency(0, true, above(c.semitones), 5.0f);
        EXPECT_NEAR(rig.effect.getLastTarget(), c.target, 1e-3f);
        EXPECT_EQ(rig.effect.getDisplayedNote(), c.note);
    }
}

TEST(AutoTune, HysteresisKeepsADownwardChoiceUpToATenthAboveHalfWay)
{
    struct Case
    {
        double semitones;
        bool down;
    };
    const Case cases[] = {{0.55, true}, {0.59, true}, {0.61, false}, {0.7, false}};
    Rig<AutoTune> rig(48000.0f, 512);
    rig.set(AutoTune::paramScale, scaleOption(chromatic));
    rig.prepare();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.semitones);
        rig.effect.getTargetFrequency(0, false, -1.0f, 5.0f);
        // Half-way picks the lower note, which sets up the downward choice that the next call must
        // keep or drop.
        rig.effect.getTargetFrequency(0, true, above(0.5), 5.0f);
        ASSERT_LT(rig.effect.getLastTarget(), 0.0f);
        rig.effect.getTargetFrequency(0, true, above(c.semitones), 5.0f);
        // The sign tells the direction: staying down at 0.59 gives -0.59, while the upper note at
        // 0.61 gives +0.39.
        EXPECT_EQ(rig.effect.getLastTarget() < 0.0f, c.down);
    }
}

TEST(AutoTune, RetuneTimeRangeAndProperties)
{
    Rig<AutoTune> rig(48000.0f, 512);
    rig.prepare();
    char text[32] = {};
    const vqParameterDescriptor* retune = rig.effect.getParameterDescriptor(AutoTune::paramRetuneTime);
    retune->type->valueToText(text, sizeof(text), rig.effect.getParameter(AutoTune::paramRetuneTime));
    EXPECT_STREQ(text, "32");
    EXPECT_EQ(AutoTune::mapRetuneTime(10.0f), 30.0f);
    EXPECT_EQ(AutoTune::mapRetuneTime(20.0f), 80.0f);
    EXPECT_EQ(AutoTune::mapRetuneTime(79.0f), 80.0f);
    EXPECT_EQ(AutoTune::mapRetuneTime(120.0f), 120.0f);

    // A Range change waits for the next process call.
    std::vector<float> l(512, 0.0f), r(512, 0.0f);
    rig.run(l, r);
    // The voice counts lags at a quarter of the sample rate, hence the 4: a lowest frequency of
    // 108 Hz gives 111.1, and the 144 Hz of High gives 83.3.
    EXPECT_NEAR(rig.effect.getVoice().getLongestLag(), 48000.0f / (4.0f * 108.0f), 1e-3f);
    rig.set(AutoTune::paramRange, 0.75f); // "High"
    EXPECT_NEAR(rig.effect.getVoice().getLongestLag(), 48000.0f / (4.0f * 108.0f), 1e-3f);
    rig.run(l, r);
    EXPECT_NEAR(rig.effect.getVoice().getLongestLag(), 48000.0f / (4.0f * 144.0f), 1e-3f);

    size_t size = 0;
    const char* note = static_cast<const char*>(rig.effect.getProperty(fourCharCode("note"), &size));
    // The text comes with its length in size, so the string is built from both and does not rely
    // on a terminator.
    EXPECT_EQ(std::string(note, size), "-");
    rig.set(AutoTune::paramScale, scaleOption(root));
    // Fifty periods of 5 ms make 250 ms of steady E, which the Root scale sends up to A.
    for (int i = 0; i < 50; ++i)
        rig.effect.getTargetFrequency(0, true, above(7.0), 5.0f);
    note = static_cast<const char*>(rig.effect.getProperty(fourCharCode("note"), &size));
    EXPECT_EQ(std::string(note, size), "A");
    const float* tune = static_cast<const float*>(rig.effect.getProperty(fourCharCode("tune"), &size));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(*tune, 1.0f); // 5 semitones up, clamped
    // A property the effect does not offer gives null and must also reset size, which still holds
    // 4 from the call before.
    EXPECT_EQ(rig.effect.getProperty(fourCharCode("ltcy"), &size), nullptr);
    EXPECT_EQ(size, 0u);
}

// A host may prepare again without a description before the first full prepare: there are no
// histories yet, so nothing is emptied and the block passes through untouched.
TEST(AutoTune, PrepareWithoutADescriptionBeforeAnyHistoryLeavesTheBlockAlone)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(44100.0f, 64);
    AutoTune effect(&parent, stream.get());
    EXPECT_TRUE(effect.prepare(nullptr));
    std::vector<float> left(64, 0.25f), right(64, -0.25f);
    // The same pointers serve as input and output, so the vectors show whatever process wrote;
    // opposite signs would reveal swapped channels.
    float* channels[2] = {left.data(), right.data()};
    int64_t flags = 0;
    effect.process(channels, channels, 64, &flags, 0);
    EXPECT_EQ(left, std::vector<float>(64, 0.25f));
    EXPECT_EQ(right, std::vector<float>(64, -0.25f));
}
