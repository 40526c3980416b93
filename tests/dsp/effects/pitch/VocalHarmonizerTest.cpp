// plume-sanitize: thread
#include "tests/dsp/effects/DelayRig.h"
#include "tests/dsp/effects/pitch/PitchSignals.h"

#include "dsp/effects/pitch/VocalHarmonizer.h"
#include "dsp/foundation/vqParameterType.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::Rig;
using PitchTest::harmonicTone;
using PitchTest::strongestFrequency;
using H = VocalHarmonizer;

namespace
{
constexpr float rate = 48000.0f;
// Stored values of a voice's mode parameter. The remaining mode, at 0, gives notes as scale steps
// such as "3rd+".
const float chromaMode = 0.5f, fixedMode = 1.0f;

/** Only voice 1 sounds, at full level in the middle, without the lead. */
void soloFirstVoice(Rig<H>& rig)
{
    rig.set(H::paramLeadVol, 0.0f);
    rig.set(H::paramHarmVol, 1.0f);
    rig.set(H::paramPan1, 0.5f);
    // The switches of the four voices have consecutive indices, so paramOn1 + v reaches voice v +
    // 1. The loop starts at 1 to leave the first voice on.
    for (int v = 1; v < 4; ++v)
        rig.set(H::paramOn1 + v, 0.0f);
}

// Asks this instance's own descriptor, because the text for the same stored value depends on the
// voice's mode. v counts from 0.
std::string noteText(const H& effect, int v, float x)
{
    char text[16] = {};
    effect.getParameterDescriptor(H::paramNote1 + v)->type->valueToText(text, sizeof(text), x);
    return text;
}
} // namespace

TEST(VocalHarmonizer, Defaults)
{
    Rig<H> rig(rate, 512);
    rig.prepare();
    EXPECT_EQ(rig.effect.getKey(), 7);   // E
    EXPECT_EQ(rig.effect.getScale(), 1); // Minor
    const int notes[4] = {3, 3, -5, -5};
    const float lefts[4] = {1.0f, 0.0f, 1.0f, 0.0f};
    for (int v = 0; v < 4; ++v)
    {
        SCOPED_TRACE(v);
        EXPECT_EQ(rig.effect.getNoteValue(v), notes[v]);
        EXPECT_EQ(rig.effect.getLeftGain(v), lefts[v]);
        // Each default voice sits wholly on one side, alternating left and right, so the two gains
        // always add up to 1.
        EXPECT_EQ(rig.effect.getRightGain(v), 1.0f - lefts[v]);
        EXPECT_EQ(rig.effect.getDelay(v), 0.0f);
    }
    EXPECT_EQ(noteText(rig.effect, 0, 0.36f), "3rd+");
    EXPECT_EQ(noteText(rig.effect, 2, 0.72f), "5th-");
    EXPECT_FLOAT_EQ(rig.effect.getHarmonyGainTarget(), 0.49f);
    EXPECT_EQ(rig.effect.getLeadGainTarget(), 1.0f);
}

TEST(VocalHarmonizer, NoHarmonyLevelLeavesExactlyTheInput)
{
    Rig<H> rig(rate, 512);
    rig.set(H::paramHarmVol, 0.0f);
    rig.prepare();
    // Different signals in the two channels would reveal a swap or a mono sum. Exact equality also
    // rules out any delay or rounding in the lead path.
    const auto inL = harmonicTone(24000, 220.0, rate), inR = TestSupport::Dsp::noise(24000, 3, 0.2f);
    const auto out = rig.render(inL, inR);
    EXPECT_EQ(out.left, inL);
    EXPECT_EQ(out.right, inR);
}

TEST(VocalHarmonizer, ChromaAndFixedVoicesLandOnTheirPitch)
{
    struct Case
    {
        const char* name;
        float mode;
        float note;
        double input;
        double expected;
    };
    // Without refinement the voices measure periods in whole analysis samples (four input
    // samples), so the inputs have periods close to such multiples.
    const Case cases[] = {
        {"Chroma +7 on 220 Hz", chromaMode, 17.0f / 48.0f, 220.0, 329.63},
        {"Fixed A3 on 250 Hz", fixedMode, 35.0f / 61.0f, 250.0, 220.0},
    };
    // Seven semitones above 220 Hz is 220 * 2^(7/12) = 329.63 Hz. The fixed voice goes to A3
    // whatever it is fed, here from 250 Hz.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig<H> rig(rate, 512);
        // The lead and the other voices are silenced before prepare(), so the strongest tone found
        // below can only come from voice 1.
        soloFirstVoice(rig);
        rig.set(H::paramMode1, c.mode);
        rig.set(H::paramNote1, c.note);
        rig.prepare();
        const auto in = harmonicTone(size_t(1.5f * rate), c.input, rate);
        const auto out = rig.render(in, in);
        // Only the last half second of 1.5 s is measured, after pitch detection has settled.
        const std::vector<float> settled(out.left.end() - size_t(0.5f * rate), out.left.end());
        // The search reaches 15 Hz to each side, which leaves out the input's own pitch in both
        // cases, so an unshifted voice could not pass.
        EXPECT_NEAR(strongestFrequency(settled, c.expected - 15.0, c.expected + 15.0, rate), c.expected, 1.5);
    }
}

TEST(VocalHarmonizer, ChangingModeKeepsTheKnobAndReinterpretsIt)
{
    Rig<H> rig(rate, 512);
    rig.prepare();
    struct Case
    {
        float mode;
        int value;
        const char* text;
    };
    // One stored value, three readings. In fixed mode 0.36 * 61 = 21.96 gives step 22, A#4. Higher
    // values mean lower notes: step 35, used in the pitch test, is A3, 13 semitones down.
    for (const Case& c : {Case{0.0f, 3, "3rd+"}, Case{chromaMode, 7, "+7"}, Case{fixedMode, 37, "A#4"}})
    {
        SCOPED_TRACE(c.text);
        rig.set(H::paramMode1, c.mode);
        // The stored value must not be rewritten to suit the new mode. Only its meaning changes.
        EXPECT_EQ(rig.effect.getParameter(H::paramNote1), 0.36f);
        EXPECT_EQ(rig.effect.getNoteValue(0), c.value);
        EXPECT_EQ(noteText(rig.effect, 0, 0.36f), c.text);
        EXPECT_EQ(rig.effect.getNoteValue(1), 3); // the other voices keep their mode
    }
}

TEST(VocalHarmonizer, SyncedDelaysFollowTheTempo)
{
    // The third argument is the tempo: at 60 beats a minute a 4/4 bar lasts 4 s.
    Rig<H> rig(rate, 512, 60.0);
    for (int v = 0; v < 4; ++v)
        rig.set(H::paramDelay1 + v, 1.0f); // "4/4"
    rig.prepare();
    for (int v = 0; v < 4; ++v)
        EXPECT_FLOAT_EQ(rig.effect.getDelay(v), 2.0f * rate) << v; // 4 s halved
    // Tempo changes reach the delays without another prepare(). At 120 the bar is 2 s and needs no
    // halving, so the result equals the one at 60.
    rig.setTempo(120.0);
    for (int v = 0; v < 4; ++v)
        EXPECT_FLOAT_EQ(rig.effect.getDelay(v), 2.0f * rate) << v;
    rig.setTempo(90.0);
    // 2.667 s or 128000 samples, not halved, so the longest delay allowed lies between this and 4
    // s.
    for (int v = 0; v < 4; ++v)
        EXPECT_FLOAT_EQ(rig.effect.getDelay(v), 4.0f * 60.0f / 90.0f * rate) << v;
    rig.set(H::paramSync, 0.0f);
    // Without sync the same stored 1.0 is read as 1000 ms, which is 48000 samples.
    EXPECT_FLOAT_EQ(rig.effect.getDelay(0), 1000.0f * 0.001f * rate);
}

TEST(VocalHarmonizer, PanAndEQGlide)
{
    Rig<H> rig(rate, 512);
    rig.set(H::paramVol1, 0.5f);
    rig.set(H::paramPan1, 0.5f);
    rig.set(H::paramPan1 + 1, 0.0f);
    rig.prepare();
    // Right after prepare() the gains already stand at their targets, with no glide from an
    // earlier setting.
    EXPECT_EQ(rig.effect.getLeftGain(0), 0.25f);
    EXPECT_EQ(rig.effect.getRightGain(0), 0.25f);
    EXPECT_EQ(rig.effect.getLeftGain(1), 1.0f);
    EXPECT_EQ(rig.effect.getRightGain(1), 0.0f);

    rig.set(H::paramEQHigh, 1.0f);
    // 12 dB as a linear gain, about 3.98.
    const float target = std::pow(10.0f, 12.0f / 20.0f);
    // 48 samples are 1 ms at 48 kHz, so each run advances the glide by one step.
    std::vector<float> l(48, 0.1f), r(48, 0.1f);
    float expected = 1.0f;
    for (int ms = 0; ms < 5; ++ms)
    {
        rig.run(l, r);
        // Each millisecond covers a fifth of the remaining distance: from 1 to about 1.60, then
        // 2.07, and so on towards the target.
        expected += 0.2f * (target - expected);
        EXPECT_NEAR(rig.effect.getEQCurrent()[0], expected, 1e-5f) << ms;
    }
}

// Two instances in opposite modes must each report their own types, and keep reporting them while
// a second thread sets parameters.
TEST(VocalHarmonizer, EachInstanceReportsItsOwnNoteAndDelayTypesWhileAnotherThreadWrites)
{
    Rig<H> a(rate, 512), b(rate, 512);
    a.set(H::paramMode1, chromaMode);
    a.set(H::paramSync, 0.0f);
    b.set(H::paramMode1, fixedMode);
    a.prepare();
    b.prepare();
    // The pointers are taken before the writer starts, as the reference for every later reading.
    const vqParameterType* aNote = a.effect.getParameterDescriptor(H::paramNote1)->type;
    const vqParameterType* bNote = b.effect.getParameterDescriptor(H::paramNote1)->type;
    const vqParameterType* aDelay = a.effect.getParameterDescriptor(H::paramDelay1)->type;
    const vqParameterType* bDelay = b.effect.getParameterDescriptor(H::paramDelay1)->type;
    ASSERT_NE(aNote, bNote);
    ASSERT_NE(aDelay, bDelay);
    std::atomic<bool> done{false};
    std::thread writer(
        [&]
        {
            for (int i = 0; i < 2000; ++i)
            {
                // Mode and sync are rewritten with the values they already have, so the
                // descriptors must stay put. The note and delay writes below do vary, through 49
                // and 21 steps.
                a.set(H::paramMode1, chromaMode);
                b.set(H::paramMode1, fixedMode);
                a.set(H::paramSync, 0.0f);
                b.set(H::paramSync, 1.0f);
                a.set(H::paramNote1, float(i % 49) / 48.0f);
                b.set(H::paramDelay1, float(i % 21) / 20.0f);
            }
            done = true;
        });
    int checks = 0;
    // Goes on until the writer is done and makes at least 100 checks even if it finishes first.
    while (!done || checks < 100)
    {
        ASSERT_EQ(a.effect.getParameterDescriptor(H::paramNote1)->type, aNote);
        ASSERT_EQ(b.effect.getParameterDescriptor(H::paramNote1)->type, bNote);
        ASSERT_EQ(a.effect.getParameterDescriptor(H::paramDelay1)->type, aDelay);
        ASSERT_EQ(b.effect.getParameterDescriptor(H::paramDelay1)->type, bDelay);
        ++checks;
    }
    writer.join();
    // The shared table must still hold the default note type, the one the untouched second voice
    // reports, although voice 1 has switched modes.
    EXPECT_EQ(H::parameterTable()[H::paramNote1].type,
              a.effect.getParameterDescriptor(H::paramNote1 + 1)->type);
}
