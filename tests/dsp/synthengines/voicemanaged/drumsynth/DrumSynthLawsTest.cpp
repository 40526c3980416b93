/*
 * Checks how the engine turns control rows with values from 0 to 1 into the numbers its sound
 * components use. Most tests hand check() a table of laws; for each one it sets rows on a new rig,
 * reads one field of the settings and compares it with a value worked out here in double. The
 * formulas E and C stand for the two exponential laws that many rows share. Where a law sets
 * several rows, their order is part of the test, because one row may have to recompute what
 * another produced.
 */
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynth.h"
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynthComponents.h"
#include "tests/dsp/synthengines/voicemanaged/drumsynth/DrumSynthRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
// The rigs in check() run at this rate, and E, C and the linear steps divide by it, so the
// expected values hold for 48 kHz alone.
constexpr double rate = 48000.0;

/** The decay factor e^(−k·e^(c·(1 − x)) / S) in double. */
double E(double k, double c, double x)
{
    // A larger x means a slower decay. For the KDecay law, v = 0.3 gives x = 0.34, so the inner
    // power is e^3.63, about 37.7, and the factor is about 0.999764 per sample.
    return std::exp(-k * std::exp(c * (1.0 - x)) / rate);
}
/** The one-pole coefficient 1 − e^(−T·e^(c − 9.21·x)) in double. */
double C(double c, double x)
{
    // A larger x means a slower approach: e^(−9.21) is about 0.0001, so going from x = 0 to 1
    // slows it ten thousand times. With c = 8.16 and x = 0 the coefficient is about 0.07.
    return 1.0 - std::exp(-(1.0 / rate) * std::exp(c - 9.21 * x));
}

using Settings = DrumSynth::ComponentSettings;
using Read = std::function<double(const Settings&)>;

struct Law
{
    const char* what;
    /** Rows set in order before the reading, (row, value). */
    std::vector<std::pair<int, float>> set;
    // Returning double lets float levels, integer modes and flags go through the same comparison.
    Read read;
    double expected;
};

void check(const std::vector<Law>& laws)
{
    for (const Law& law : laws)
    {
        SCOPED_TRACE(law.what);
        // A new rig per law keeps rows set by one law from leaking into the next, so rows not
        // listed stay at their defaults.
        DrumSynthRig rig{float(rate)};
        for (const auto& [row, v] : law.set)
            rig.e().setParameter(row, v);
        const double got = law.read(rig.s());
        // The tolerance is relative, with a small absolute part that alone remains when the
        // expected value is 0. For a decay factor such as 0.999764 it is 2e-6, under one percent
        // of its distance from 1, so a wrong decay constant still shows.
        EXPECT_NEAR(got, law.expected, 2e-6 * std::fabs(law.expected) + 1e-9);
    }
}
} // namespace

TEST(DrumSynthLaws, KickAndKick9)
{
    // The exponent v² + 1 for v = 0.5, which is 1.25. It also enters the pitch speed: 0.25 · 0.7 +
    // 1 scales the speed by 1.175.
    const double tweakB = 0.5 * 0.5 + 1.0;
    // The shaped speed for v = 0.3: 1 − 0.874² is about 0.236. The first kick's law multiplies it
    // by 1.175 to get x, about 0.277, while the MK9 law sets its tweak row to 0 and uses it
    // unscaled.
    const double speed = 1.0 - std::pow(1.0 - 0.42 * 0.3, 2.0);
    // Several laws sit on both sides of a threshold: 0.5 and 0.51 for the distortion type, 0.99
    // and 0.991 for the sustain. Exponential ranges are read at half travel, where the result is
    // the geometric mean of the ends: 80 and 14000 Hz give about 1058 Hz. In the tweak law the
    // speed row comes first, so it passes only if setting the tweak recomputes the coefficient.
    check({
        {"KLevel v²", {{18, 0.6f}}, [](const Settings& s) { return s.kick.level; }, 0.36},
        {"KHold 500 ms · v", {{19, 0.4f}}, [](const Settings& s) { return s.kickHold; }, 0.2},
        {"KDecay E",
         {{20, 0.3f}},
         [](const Settings& s) { return s.kickDecay; },
         E(0.3, 5.5, 0.8 * 0.3 + 0.1)},
        {"KFreq 30 … 80 Hz", {{22, 0.5f}}, [](const Settings& s) { return s.kick.frequency; }, 55.0},
        {"KStartFreq exponential",
         {{23, 0.5f}},
         [](const Settings& s) { return s.kick.startFrequency; },
         80.0 * std::sqrt(14000.0 / 80.0)},
        {"a tweak row re-applies its speed row",
         {{24, 0.3f}, {25, 0.5f}},
         [](const Settings& s) { return s.kick.pitchCoefficient; },
         C(8.16, ((tweakB - 1.0) * 0.7 + 1.0) * speed)},
        {"KPitchSpeedTweak v² + 1",
         {{25, 0.5f}},
         [](const Settings& s) { return s.kick.pitchExponent; },
         1.25},
        {"KRumble 1.8 v", {{28, 0.5f}}, [](const Settings& s) { return s.kick.rumble; }, 0.9},
        {"KDistType off is mode 1", {{30, 0.5f}}, [](const Settings& s) { return s.kick.distortionMode; }, 1},
        {"KDistType on is mode 0", {{30, 0.51f}}, [](const Settings& s) { return s.kick.distortionMode; }, 0},
        {"KHarmDecay E",
         {{33, 0.5f}},
         [](const Settings& s) { return s.kick.harmonicDecay; },
         E(0.3, 5.5, 0.7 * 0.5 + 0.2)},
        {"KStartDec 50 ms · v", {{42, 0.5f}}, [](const Settings& s) { return s.kick.startDecay; }, 25.0},
        {"MK9Hold at 0.99 holds without sustain",
         {{257, 0.99f}},
         [](const Settings& s) { return s.kick9Sustain ? 1.0 : 0.0; },
         0.0},
        {"MK9Hold above 0.99 sustains",
         {{257, 0.991f}},
         [](const Settings& s) { return s.kick9Sustain ? 1.0 : 0.0; },
         1.0},
        {"MK9Hold seconds", {{257, 0.991f}}, [](const Settings& s) { return s.kick9Hold; }, 0.4955},
        {"MK9Sat low", {{266, 0.25f}}, [](const Settings& s) { return s.kick9.saturationGain; }, 1.625},
        {"MK9Sat high", {{266, 0.75f}}, [](const Settings& s) { return s.kick9.saturationGain; }, 28.5},
        {"MK9PostSat gain",
         {{271, 0.5f}},
         [](const Settings& s) { return s.kick9.postSaturationGain; },
         26.0},
        {"MK9PostSat level",
         {{271, 0.5f}},
         [](const Settings& s) { return s.kick9.postSaturationLevel; },
         0.7},
        {"MK9NoiseDec E",
         {{272, 0.5f}},
         [](const Settings& s) { return s.kick9.noiseDecay; },
         E(0.3, 10.0, 0.2)},
        {"MK9NoiseAtt µs", {{273, 0.4f}}, [](const Settings& s) { return s.kick9.attackTime; }, 0.002},
        {"MK9PulseDec E",
         {{275, 0.5f}},
         [](const Settings& s) { return s.kick9.pulseDecay; },
         E(0.3, 12.0, 0.4)},
        {"MK9Alpha high", {{278, 0.75f}}, [](const Settings& s) { return s.kick9.alpha; }, 2.5},
        {"MK9Alpha low", {{278, 0.25f}}, [](const Settings& s) { return s.kick9.alpha; }, 0.5},
        {"MK9AlphaDec above 0.99 is 1",
         {{279, 0.995f}},
         [](const Settings& s) { return s.kick9.alphaDecay; },
         1.0},
        {"MK9AlphaDec E",
         {{279, 0.5f}},
         [](const Settings& s) { return s.kick9.alphaDecay; },
         E(0.3, 7.0, 0.5)},
        {"MK9PitchSpeed with its own exponent",
         {{263, 0.0f}, {262, 0.3f}},
         [](const Settings& s) { return s.kick9.pitchCoefficient; },
         C(8.16, speed)},
        {"MK9PostSatUnbalanced 1 − v",
         {{281, 0.25f}},
         [](const Settings& s) { return s.kick9.postSaturationBalance; },
         0.75},
    });
}

TEST(DrumSynthLaws, NineModeChoices)
{
    // One rig serves all four choices, so each must also clear the flags that the previous one
    // set.
    DrumSynthRig rig;
    const struct
    {
        int index;
        // The first and last choices both leave the two attack shapes at 0 and differ in nineMode
        // alone.
        int nine, a, b;
    } cases[] = {{0, 0, 0, 0}, {1, 0, 1, 0}, {2, 1, 0, 1}, {3, 1, 0, 0}}; // 80old, 808, 909, 90old
    for (const auto& c : cases)
    {
        // The row's own type supplies the normalised value, so the test does not depend on how the
        // four choices are spaced between 0 and 1.
        rig.e().setParameter(280, DrumSynth::parameterTable()[280].type->indexToNormalised(c.index));
        EXPECT_EQ(rig.s().kick9.nineMode, c.nine) << c.index;
        EXPECT_EQ(rig.s().kick9.attackShapeA, c.a) << c.index;
        EXPECT_EQ(rig.s().kick9.attackShapeB, c.b) << c.index;
    }
}

TEST(DrumSynthLaws, ModalBothGroups)
{
    // The second group repeats the rows of the first 65 places higher: its frequency is row 112
    // where the first has 47.
    for (int shift : {0, 65})
    {
        SCOPED_TRACE(shift);
        const int m = shift == 0 ? 0 : 1;
        // The tenfold switch is tested in both orders. Set before the frequency it must scale the
        // new value, and set after it must recompute the stored one; both have to end at 1270
        // instead of 127. The modulator frequency is again read at half travel, where 0.125 · √800
        // is about 3.54, the geometric mean of 0.125 and 100.
        check({
            {"MKtFreq 0.1 tenfold",
             {{48 + shift, 1.0f}, {47 + shift, 0.1f}},
             [m](const Settings& s) { return s.modal[m].frequency; },
             1270.0},
            {"MKtFreq 0.1",
             {{48 + shift, 0.0f}, {47 + shift, 0.1f}},
             [m](const Settings& s) { return s.modal[m].frequency; },
             127.0},
            {"the switch re-applies the frequency",
             {{47 + shift, 0.1f}, {48 + shift, 1.0f}},
             [m](const Settings& s) { return s.modal[m].frequency; },
             1270.0},
            {"MKtLevel", {{46 + shift, 0.5f}}, [m](const Settings& s) { return s.modal[m].level; }, 0.125},
            {"MKtDecay E",
             {{49 + shift, 0.45f}},
             [m](const Settings& s) { return s.modalDecay[m]; },
             E(0.3, 5.5, 0.8 * 0.45 + 0.1)},
            {"MKtAttack short",
             {{51 + shift, 0.5f}},
             [m](const Settings& s) { return s.modal[m].attackTime; },
             0.0005},
            {"MKtAttack long fades in",
             {{51 + shift, 0.95f}},
             [m](const Settings& s) { return s.modal[m].fadeInTime; },
             0.025},
            {"MKtSpike", {{52 + shift, 0.5f}}, [m](const Settings& s) { return s.modal[m].spike; }, 8.75},
            {"MKtSpike compensation",
             {{52 + shift, 0.5f}},
             [m](const Settings& s) { return s.modal[m].spikeCompensation; },
             1.0 / 4.75},
            {"MKtSpikeDecay C",
             {{53 + shift, 0.2f}},
             [m](const Settings& s) { return s.modal[m].spikeDecay; },
             C(8.16, 0.12)},
            {"MKtHarmDamp E",
             {{55 + shift, 0.7f}},
             [m](const Settings& s) { return s.modal[m].harmonicDecay; },
             E(0.3, 5.5, 0.42)},
            {"MKtHarmHigh",
             {{56 + shift, 0.5f}},
             [m](const Settings& s) { return s.modal[m].harmonicHigh; },
             0.875},
            {"MKtHarmonizeSpeed off",
             {{59 + shift, 0.009f}},
             [m](const Settings& s) { return s.modal[m].harmonizeSpeed; },
             0.0},
            {"MKtHarmonizeSpeed C",
             {{59 + shift, 0.5f}},
             [m](const Settings& s) { return s.modal[m].harmonizeSpeed; },
             C(8.16, 0.5)},
            {"MKtPitch", {{60 + shift, 0.5f}}, [m](const Settings& s) { return s.modal[m].pitchStart; }, 4.5},
            {"MKtFMModFreq exponential",
             {{63 + shift, 0.5f}},
             [m](const Settings& s) { return s.modal[m].fm1Frequency; },
             0.125 * std::sqrt(800.0)},
            {"MKtFM2Decay E",
             {{70 + shift, 0.5f}},
             [m](const Settings& s) { return s.modal[m].fm2Decay; },
             E(0.3, 5.5, 0.5)},
            {"MKtFM2ToFM1",
             {{72 + shift, 1.0f}},
             [m](const Settings& s) { return s.modal[m].fm2ToFm1; },
             1.0},
            {"MKtHold", {{75 + shift, 0.1f}}, [m](const Settings& s) { return s.modalHold[m]; }, 0.05},
        });
    }
}

TEST(DrumSynthLaws, GrainNoiseBothGroups)
{
    // Here too the second group lies 65 rows above the first, so its decay is row 149 where the
    // first has 84.
    for (int shift : {0, 65})
    {
        SCOPED_TRACE(shift);
        const int g = shift == 0 ? 0 : 1;
        // These readers are shared because the spike row alone drives four fields, and each needs
        // its own law.
        const auto spike = [g](const Settings& s) { return s.grain[g].spike; };
        const auto compensation = [g](const Settings& s) { return s.grain[g].spikeCompensation; };
        const auto fadeIn = [g](const Settings& s) { return s.grain[g].fadeInTime; };
        const auto spikeDecay = [g](const Settings& s) { return s.grain[g].spikeDecay; };
        // The spike row is neutral at 0.5: spike and compensation are 1, there is no fade-in and
        // the decay is 1. Below the middle a spike appears, 4.875 at 0.25; above it a fade-in
        // grows to 20 and then 132. The decay law sets the length row first and then leaves the
        // middle, since at 0.5 the decay is 1. Both smoothing laws use x = 0.6 · v, but the small
        // value takes the constant 9.1 instead of 8.6.
        check({
            {"MGnDecay E",
             {{84 + shift, 0.5f}},
             [g](const Settings& s) { return s.grainDecay[g]; },
             E(1, 5.5, 0.5)},
            {"MGnBandWidth half band",
             {{87 + shift, 0.5f}},
             [g](const Settings& s) { return s.grain[g].halfBand; },
             0.475},
            {"MGnGrainSmooth fine",
             {{91 + shift, 0.04f}},
             [g](const Settings& s) { return s.grain[g].grainSmooth; },
             C(9.1, 0.024)},
            {"MGnGrainSmooth",
             {{91 + shift, 0.5f}},
             [g](const Settings& s) { return s.grain[g].grainSmooth; },
             C(8.6, 0.3)},
            {"MGnGrainSpeed exponential",
             {{93 + shift, 0.5f}},
             [g](const Settings& s) { return s.grain[g].grainRate; },
             2.0 * std::sqrt(500.0)},
            {"MGnGrainSpeedEnvDepth count",
             {{95 + shift, 0.5f}},
             [g](const Settings& s) { return s.grain[g].grainCount; },
             5.0},
            {"MGnGrainSpeedDecay C",
             {{96 + shift, 0.5f}},
             [g](const Settings& s) { return s.grain[g].grainRateEnvelopeDecay; },
             C(8.16, 0.5)},
            {"MGnDensityDecay E",
             {{99 + shift, 0.75f}},
             [g](const Settings& s) { return s.grain[g].densityDecay; },
             E(0.3, 8.0, 0.65 * 0.75 + 0.35)},
            {"MGnTune up", {{100 + shift, 1.0f}}, [g](const Settings& s) { return s.grain[g].tune; }, 4.0},
            {"MGnTune down", {{100 + shift, 0.0f}}, [g](const Settings& s) { return s.grain[g].tune; }, 0.25},
            {"MGnAntiBoost",
             {{101 + shift, 1.0f}},
             [g](const Settings& s) { return s.grain[g].antiBoostGain; },
             1.0},
            {"MGnSpike 0.5: spike", {{103 + shift, 0.5f}}, spike, 1.0},
            {"MGnSpike 0.5: compensation", {{103 + shift, 0.5f}}, compensation, 1.0},
            {"MGnSpike 0.5: no fade-in", {{103 + shift, 0.5f}}, fadeIn, 0.0},
            {"MGnSpike 0.5: spike decay 1", {{103 + shift, 0.5f}}, spikeDecay, 1.0},
            {"MGnSpike low: spike", {{103 + shift, 0.25f}}, spike, 31.0 * 0.125 + 1.0},
            {"MGnSpike low: spike decay from its length",
             {{104 + shift, 0.5f}, {103 + shift, 0.25f}},
             spikeDecay,
             C(8.16, 0.35)},
            {"MGnSpike high: fade-in", {{103 + shift, 0.75f}}, fadeIn, 20.0},
            {"MGnSpike top: fade-in", {{103 + shift, 1.0f}}, fadeIn, 132.0},
            {"MGnSpektrum",
             {{105 + shift, 0.4f}},
             [g](const Settings& s) { return s.grainSpectrum[g]; },
             2.0},
            {"MGnTweakVol",
             {{108 + shift, 0.5f}},
             [g](const Settings& s) { return s.grain[g].tweakLevel; },
             1.0},
        });
    }
}

TEST(DrumSynthLaws, SampleLayersAndResonator)
{
    for (int l = 0; l < 3; ++l)
    {
        SCOPED_TRACE(l);
        // The three layers have the same rows 19 apart, so the tune row is 177, 196 and 215.
        const int shift = 19 * l;
        // The first law sets no row and so reads the defaults. Its reader folds two fields into
        // one number: 1 means linear decay with mode 0, while a missing linear decay would give 0.
        // The second reader returns −1 if linear decay stays on, so 2 proves both the mode and the
        // cleared flag. The linear step at half travel spreads the fall over 0.51 s, or 24480
        // samples.
        check({
            {"the default slope is 24 dB with linear decay",
             {},
             [l](const Settings& s)
             { return s.layerLinearDecay[l] ? 1.0 + s.layer[l].clipLowPassMode : 0.0; },
             1.0},
            {"\"12\" is mode 2 without linear decay",
             {{192 + shift, 0.6667f}},
             [l](const Settings& s) { return s.layerLinearDecay[l] ? -1.0 : s.layer[l].clipLowPassMode; },
             2.0},
            {"MSm1Tune down", {{177 + shift, 0.0f}}, [l](const Settings& s) { return s.layer[l].tune; }, 0.5},
            {"MSm1Level", {{178 + shift, 0.5f}}, [l](const Settings& s) { return s.layer[l].level; }, 4.0},
            {"MSm1FadeIn exponential",
             {{179 + shift, 1.0f}},
             [l](const Settings& s) { return s.layer[l].fadeIn; },
             500.0},
            {"MSm1Decay E",
             {{183 + shift, 0.5f}},
             [l](const Settings& s) { return s.layerDecay[l]; },
             E(1, 5.5, 0.5)},
            {"MSm1Decay linear step",
             {{183 + shift, 0.5f}},
             [l](const Settings& s) { return s.layerLinearStep[l]; },
             1.0 / (0.51 * rate)},
            {"MSm1HoldDecay E",
             {{184 + shift, 0.5f}},
             [l](const Settings& s) { return s.layerHoldDecay[l]; },
             E(1, 5.5, 0.6)},
            {"MSm1Clip", {{190 + shift, 0.7f}}, [l](const Settings& s) { return s.layer[l].clip; }, 2.0},
        });
    }
    // Frequencies 2 and 3 are multiples of frequency 1, so row 233 is set last and must rescale
    // both. Half travel gives a ratio of 10.5, the middle of 1 to 20, and full travel gives 20:
    // 2050 Hz becomes 21525 and 41000. The linear decay step is negative here, unlike that of the
    // layers. A fade-in setting under 0.001 gives a step of 1, so the fade completes at once,
    // while 0.5 takes about 605 samples.
    check({
        {"MRmFreq1 rescales frequency 2",
         {{234, 0.5f}, {235, 1.0f}, {233, 0.5f}},
         [](const Settings& s) { return s.resonator.frequency2; },
         2050.0 * 10.5},
        {"MRmFreq1 rescales frequency 3",
         {{234, 0.5f}, {235, 1.0f}, {233, 0.5f}},
         [](const Settings& s) { return s.resonator.frequency3; },
         2050.0 * 20.0},
        {"MRmDec1 E", {{240, 0.375f}}, [](const Settings& s) { return s.resonator.decay1; }, E(1, 7, 0.375)},
        {"MRmClip", {{243, 0.5f}}, [](const Settings& s) { return s.resonator.clip; }, 1251.0},
        {"MRmLinDec",
         {{245, 0.5f}},
         [](const Settings& s) { return s.resonatorLinearStep; },
         -1.0 / ((1.25 + 0.0001) * rate)},
        {"MRmFadeIn below 0.001 is one step",
         {{248, 0.0009f}},
         [](const Settings& s) { return s.resonator.fadeInStep; },
         1.0},
        {"MRmFadeIn",
         {{248, 0.5f}},
         [](const Settings& s) { return s.resonator.fadeInStep; },
         1.0 / ((0.0125 + 0.0001) * rate)},
        {"MRmFreq05", {{250, 1.0f}}, [](const Settings& s) { return s.resonator.octaveFactor; }, 0.5},
    });
}
