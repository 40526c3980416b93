/*
 * Checks how the analogue poly engine's parameters read as text and what they do to the engine.
 * The tests set normalised values through the rig's harness, then read the stored parameter, its
 * descriptor or the value the engine derived from it. Some parameters change their type or list
 * with the engine's state, so several tests run a second engine alongside and check that it keeps
 * its own.
 */
#include "AnaloguePolyRig.h"

#include "dsp/foundation/FastRandom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using namespace AnaloguePolyTests;

// Pitches here are natural logs of frequency, so an octave is ln2 and a semitone ln2 / 12.
constexpr double ln2 = 0.69314718055994530942;

TEST(AnaloguePolyParameters, OwnTypesShowTheirTexts)
{
    Rig rig;
    struct Case
    {
        int index;
        float x;
        const char* expected;
    };
    // Each third of the shape knob is one blend. 0.1 is 30 % of the way through the first, 0.5 is
    // halfway through the second, and 0.9 is 70 % through the last, where the pulse narrows from
    // 50 % to 15 %.
    const Case cases[] = {
        {P::pOsc1Shape, 0.0f, "Tri"},        {P::pOsc2Shape, 0.0f, "Noise"},
        {P::pOsc1Shape, 0.1f, "30% Saw"},    {P::pOsc1Shape, 0.334f, "Saw"},
        {P::pOsc1Shape, 0.5f, "50% Square"}, {P::pSubOscShape, 0.9f, "15% Pulse"},
        {P::pOsc2Shape, 1.0f, "1% Pulse"},   {P::pPolyphony, 1.0f, "4 Voices"},
        {P::pPolyphony, 0.0f, "Legato"},     {P::pLFO1DepthFade, 0.5f, "No Fade"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.index) + " at " + std::to_string(c.x));
        EXPECT_EQ(rig.text(c.index, c.x), c.expected);
    }
    EXPECT_STREQ(rig.harness.engine()->getParameterDescriptor(P::pModLfo2Rate)->name, "LFO  2 Rate");
    // Both count queries give 74, so index 74 is the first past the end and has no descriptor.
    EXPECT_EQ(rig.harness.engine()->getParameterCount(0), 74);
    EXPECT_EQ(rig.harness.engine()->getParameterCount(1), 74);
    EXPECT_EQ(rig.harness.engine()->getParameterDescriptor(74), nullptr);
}

// Times run from 0.001 to 100 seconds as 0.001 * 10^(5w), where w is the knob bent to be flattest
// in the middle: w = 0.5 ± 0.5 * (2x - 1)^2. So 0.25 gives w = 0.375 and 0.9 gives 0.82, while
// both ends and the centre stay put.
TEST(AnaloguePolyParameters, WarpedTimeMapsAndParsesBack)
{
    Rig rig;
    const vqParameterType* type = rig.harness.engine()->getParameterDescriptor(P::pEnv1Dec)->type;
    struct Case
    {
        float x;
        double seconds;
    };
    EXPECT_NEAR(type->normalisedToValue(0.0f), 0.001, 1e-8);
    for (const Case& c : {Case{0.5f, 0.001 * std::pow(10.0, 2.5)}, Case{1.0f, 100.0},
                          Case{0.25f, 0.001 * std::pow(1e5, 0.375)}, Case{0.9f, 0.001 * std::pow(1e5, 0.82)}})
    {
        SCOPED_TRACE(c.x);
        EXPECT_NEAR(type->normalisedToValue(c.x), c.seconds, c.seconds * 1e-5);
        char text[64] = {};
        type->valueWithUnitText(text, sizeof text, c.x);
        // Three significant digits survive the round trip.
        EXPECT_NEAR(type->normalisedToValue(type->textToNormalised(text, 0.77f)), c.seconds,
                    c.seconds * 0.005)
            << text;
    }
    // Text with no number in it hands back the fallback. The 0.77 passed above is none of the
    // tested positions, so a failed parse could not pass for a good one.
    EXPECT_EQ(type->textToNormalised("", 0.3f), 0.3f);
}

TEST(AnaloguePolyParameters, MoreVoicesWidensOnlyItsOwnEngine)
{
    Rig first;
    Rig second;
    EXPECT_EQ(first.engine().getVoiceCount(), 4);
    EXPECT_TRUE(first.harness.engine()->handleCommand(AnaloguePoly::commandMoreVoices, 0, nullptr));
    // An unknown command is refused, and the voice count read next comes from the first command
    // alone.
    EXPECT_FALSE(first.harness.engine()->handleCommand(fourCharCode("Nope"), 0, nullptr));
    EXPECT_EQ(first.engine().getVoiceCount(), 10);
    EXPECT_EQ(first.text(P::pPolyphony, 1.0f), "10 Voices");
    // The other engine's list, its query and its voice count stay its own.
    EXPECT_EQ(second.text(P::pPolyphony, 1.0f), "4 Voices");
    // The second engine is set after the first was widened, so a list or limit shared between
    // engines would give 10 voices here.
    second.harness.setParameter(P::pPolyphony, 1.0f);
    EXPECT_EQ(second.engine().getVoiceCount(), 4);
    EXPECT_EQ(first.text(P::pPolyphony, 1.0f), "10 Voices");

    struct Case
    {
        float x;
        int voices;
        bool retrigger;
    };
    // With four voices at most, the options lie a quarter apart. The first two both play one voice
    // and differ only in whether a new note retriggers.
    for (const Case& c : {Case{0.0f, 1, false}, Case{0.25f, 1, true}, Case{0.5f, 2, false}})
    {
        second.harness.setParameter(P::pPolyphony, c.x);
        EXPECT_EQ(second.engine().getVoiceCount(), c.voices) << c.x;
        EXPECT_EQ(second.engine().isRetriggerMono(), c.retrigger) << c.x;
    }
}

TEST(AnaloguePolyParameters, OutOfRangeValuesClampAndNaNIsIgnored)
{
    Rig rig;
    rig.harness.setParameter(P::pPolyphony, 7.0f);
    EXPECT_EQ(rig.harness.engine()->getParameter(P::pPolyphony), 1.0f);
    EXPECT_EQ(rig.engine().getVoiceCount(), 4);
    rig.harness.setParameter(P::pLFO1Dest, -3.0f);
    EXPECT_EQ(rig.harness.engine()->getParameter(P::pLFO1Dest), 0.0f);
    rig.harness.setParameter(P::pOsc1Fine, std::numeric_limits<float>::quiet_NaN());
    // NaN cannot be clamped, as its comparisons are false, so the old value of 0.5 has to stay.
    // The pitch derived from it is checked as well, because a NaN there would spread into the
    // sound.
    EXPECT_EQ(rig.harness.engine()->getParameter(P::pOsc1Fine), 0.5f);
    EXPECT_TRUE(std::isfinite(rig.engine().getOsc1Pitch()));
}

TEST(AnaloguePolyParameters, FinePitchLaws)
{
    Rig rig;
    AnaloguePoly& e = rig.engine();
    // Expected pitches are differences from middle C, so the cases do not depend on the sample
    // rate.
    const double c = e.getMiddleCPitch();
    struct Case
    {
        const char* what;
        int row;
        float value;
        float octave;
        double expected; // relative to middle C, natural log
    };
    // The fine knob reaches 12 semitones either side of its centre, or 70 when the range is at 0.
    // Octave 0.6 is the neutral range and 0.8 lies one octave above it.
    const Case cases[] = {
        {"centre", P::pOsc1Fine, 0.5f, 0.6f, 0.0},
        {"+12 semitones", P::pOsc1Fine, 1.0f, 0.6f, ln2},
        {"Wide +70 semitones", P::pOsc1Fine, 1.0f, 0.0f, 70.0 * ln2 / 12.0},
        {"Wide -70 semitones", P::pOsc1Fine, 0.0f, 0.0f, -70.0 * ln2 / 12.0},
        {"4' octave up", P::pOsc1Fine, 0.5f, 0.8f, ln2},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        rig.harness.setParameter(P::pOsc1Range, k.octave);
        rig.harness.setParameter(k.row, k.value);
        EXPECT_NEAR(e.getOsc1Pitch() - c, k.expected, 1e-5);
    }
    // The argument is in semitones, so 0.005 is half a cent. Halves round away from zero on both
    // sides, and -0.49 cents goes to 0.
    EXPECT_EQ(AnaloguePoly::roundCents(-0.005), -1);
    EXPECT_EQ(AnaloguePoly::roundCents(0.005), 1);
    EXPECT_EQ(AnaloguePoly::roundCents(-0.0049), 0);

    rig.harness.setParameter(P::pOsc2MicroDetune, 1.0f);
    // Full micro detune is 0.0051 of an octave, about 6 cents. At 0 it adds nothing.
    EXPECT_NEAR(e.getOsc2Pitch() - c, 0.0051 * ln2, 1e-6);
    rig.harness.setParameter(P::pOsc2MicroDetune, 0.0f);
    EXPECT_NEAR(e.getOsc2Pitch() - c, 0.0, 1e-6);
    // In "LFO" the fine knob is a rate and the micro detune does nothing.
    rig.harness.setParameter(P::pOsc2Range, 0.0f);
    rig.harness.setParameter(P::pOsc2Fine, 1.0f);
    const float lfoPitch = e.getOsc2Pitch();
    // As a rate, the knob's top is 20 Hz, held as the log of cycles per sample at 48 kHz.
    EXPECT_NEAR(lfoPitch, std::log(20.0 / 48000.0), 1e-5);
    rig.harness.setParameter(P::pOsc2MicroDetune, 1.0f);
    EXPECT_EQ(e.getOsc2Pitch(), lfoPitch);
}

TEST(AnaloguePolyParameters, EngineValueLaws)
{
    Rig rig;
    AnaloguePoly& e = rig.engine();
    // The knob has a flat zone round its centre, where the slope stays at 30100. Both ends reach
    // 100 and differ only in direction, which getEnv3HoldDown tells.
    for (float v : {0.49f, 0.5f, 0.51f})
    {
        rig.harness.setParameter(P::pEnv3Slope1, v);
        EXPECT_EQ(e.getEnv3HoldSlope(), 30100.0f) << v;
    }
    rig.harness.setParameter(P::pEnv3Slope1, 1.0f);
    EXPECT_EQ(e.getEnv3HoldSlope(), 100.0f);
    EXPECT_FALSE(e.getEnv3HoldDown());
    rig.harness.setParameter(P::pEnv3Slope1, 0.0f);
    EXPECT_EQ(e.getEnv3HoldSlope(), 100.0f);
    EXPECT_TRUE(e.getEnv3HoldDown());

    // Mod Depth at full scale by destination.
    rig.harness.setParameter(P::pMod1Depth, 1.0f);
    rig.harness.setParameter(P::pMod1Dest, Rig::option(2, 10));
    EXPECT_FLOAT_EQ(e.getModDepth(), 1.0f);
    rig.harness.setParameter(P::pMod1Dest, Rig::option(1, 10));
    EXPECT_FLOAT_EQ(e.getModDepth(), 3.0f);
    rig.harness.setParameter(P::pMod1Dest, Rig::option(5, 10));
    EXPECT_NEAR(e.getModDepth(), 2.0 * std::log(1000.0), 1e-5);

    // Velocity depth 0.5: no shape effect, half amp sensitivity.
    rig.harness.setParameter(P::pVeloDepth, 0.5f);
    rig.harness.setParameter(P::pVeloDest, Rig::option(2, 5));
    EXPECT_EQ(e.getVeloToOsc1Shape(0), 0.0f);
    // The amp figure is 0 because the depth goes to the chosen destination alone.
    EXPECT_EQ(e.getVeloToAmp(0), 0.0f);
    rig.harness.setParameter(P::pVeloDest, Rig::option(4, 5));
    rig.harness.setParameter(P::pVeloDepth, 1.0f);
    // For shapes the depth is bipolar: 0.5 is no effect and 1.0 gives 3. For amp, below, it runs
    // from 0, so the same 0.5 is half.
    EXPECT_EQ(e.getVeloToOsc1Shape(0), 3.0f);
    EXPECT_EQ(e.getVeloToOsc2Shape(0), 3.0f);
    rig.harness.setParameter(P::pVeloDest, 0.0f);
    rig.harness.setParameter(P::pVeloDepth, 0.5f);
    EXPECT_EQ(e.getVeloToAmp(0), 0.5f);
    EXPECT_EQ(e.getVeloToOsc1Shape(0), 0.0f);

    // Voice cost.
    struct Cost
    {
        float quad, doubling;
        int cost;
    };
    // Quad and doubling each add 25 to a base of 116, independently: 116 + 25 + 25 = 166.
    for (const Cost& c : {Cost{0, 0, 116}, Cost{1, 0, 141}, Cost{0, 1, 141}, Cost{1, 1, 166}})
    {
        rig.harness.setParameter(P::pOsc1Quad, c.quad);
        rig.harness.setParameter(P::pDoubling, c.doubling);
        EXPECT_EQ(e.getVoiceCost(), c.cost);
    }

    // The engine's table must hold a default-built generator's draws in order, so the reference is
    // drawn once per entry. The literal pins the first draw, which comparing the two alone would
    // not.
    FastRandom reference;
    EXPECT_NEAR(e.getRandomEntry(0), -0.3143511f, 1e-6f);
    EXPECT_EQ(e.getRandomEntry(0), reference.nextBipolar());
    EXPECT_EQ(e.getRandomEntry(1), reference.nextBipolar());
}

TEST(AnaloguePolyParameters, SwappedTypesFollowTheirEngine)
{
    Rig rig;
    Rig other;
    vqDSP& e = *rig.harness.engine();
    for (int i = 0; i < AnaloguePoly::parameterCount; ++i)
    {
        // These six rows change type with another parameter. The rest must report a fixed
        // descriptor.
        const bool swapped = i == P::pOsc1Fine || i == P::pOsc2Fine || i == P::pModLfoRate ||
                             i == P::pModLfo2Rate || i == P::pVeloDepth || i == P::pVeloDepth2;
        EXPECT_EQ(e.isParameterDescriptorDynamic(i), swapped) << i;
    }
    auto unit = [](vqDSP& dsp, int row)
    {
        char text[32] = {};
        // The descriptor is fetched anew on each call, because a type taken before a parameter
        // change may no longer be the current one.
        dsp.getParameterDescriptor(row)->type->unitText(text, sizeof text, 0.5f);
        return std::string(text);
    };
    EXPECT_EQ(unit(e, P::pOsc1Fine), "");
    rig.harness.setParameter(P::pOsc1Range, 0.0f);
    EXPECT_EQ(unit(e, P::pOsc1Fine), "semi");
    rig.harness.setParameter(P::pOsc2Range, 0.0f);
    EXPECT_EQ(unit(e, P::pOsc2Fine), "Hz");
    EXPECT_EQ(e.getParameterDescriptor(P::pModLfoRate)->type->getStepCount(), 0);
    rig.harness.setParameter(P::pModLfoMode, 1.0f);
    rig.harness.setParameter(P::pModLfo2Mode, 1.0f);
    // Zero steps means a continuous rate. In the other mode the row becomes a list of 20 options,
    // 19 steps, and 10/19 lands on option 10.
    EXPECT_EQ(e.getParameterDescriptor(P::pModLfoRate)->type->getStepCount(), 19);
    EXPECT_EQ(rig.text(P::pModLfo2Rate, 10.0f / 19.0f), "1/4");
    EXPECT_EQ(e.getParameterDescriptor(P::pVeloDepth)->type->getTypeCode(), vqParameterType::codePercent);
    rig.harness.setParameter(P::pVeloDest, Rig::option(2, 5));
    rig.harness.setParameter(P::pVeloDest2, Rig::option(3, 5));
    // A shape destination can be pushed either way, so the depth's type turns from percent to
    // bipolar percent.
    EXPECT_EQ(e.getParameterDescriptor(P::pVeloDepth)->type->getTypeCode(), vqParameterType::codeBiPercent);
    EXPECT_EQ(e.getParameterDescriptor(P::pVeloDepth2)->type->getTypeCode(), vqParameterType::codeBiPercent);
    // The other engine still shows its own state for every swapped row.
    vqDSP& o = *other.harness.engine();
    EXPECT_EQ(unit(o, P::pOsc1Fine), "");
    EXPECT_EQ(unit(o, P::pOsc2Fine), "");
    EXPECT_EQ(o.getParameterDescriptor(P::pModLfoRate)->type->getStepCount(), 0);
    EXPECT_EQ(o.getParameterDescriptor(P::pVeloDepth)->type->getTypeCode(), vqParameterType::codePercent);
}
} // namespace
