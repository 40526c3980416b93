// The saturating ladder core: its filter designs, the pass-band level of the clean path, what
// each character does to the signal, the cutoff and resonance laws, its stability at full
// resonance, and the golden render of its three tick variants against a double-precision model.
#include "dsp/effects/eq/SaturationLadderCore.h"

#include "tests/dsp/effects/eq/SaturationCoreModels.h"
#include "tests/dsp/effects/eq/SaturationCoreRig.h"
#include "tests/support/dsp/DspTestKit.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using Duzar::Ruzave::SaturationCharacter;
using Duzar::Ruzave::SaturationLadderCore;
using SaturationCoreRig::ticked;
using TestSupport::Dsp::goertzelMagnitude;
using TestSupport::Dsp::noise;
using TestSupport::Dsp::sine;

// The values are the character indices that the core receives, so the order must stay as it is: 0
// to 5 are known, and other numbers give silence.
enum Character : int32_t
{
    resample,
    bitCrush,
    rectify,
    hardClip,
    distort,
    overdrive
};

/** The ladder core prepared the way its owners prepare it. */
constexpr auto* preparedCore = &SaturationCoreRig::preparedCore<SaturationLadderCore>;

TEST(SaturationLadderCore, FilterDesignsAt44100)
{
    // The arguments are sample rate, response, character, drive, resonance and cutoff in Hz.
    const SaturationLadderCore core = preparedCore(44100.0f, 0, overdrive, 0.0f, 0.0f, 1000.0f);
    struct Case
    {
        const char* name;
        // The expected values follow the bilinear one-pole design: with t = tan(π·f/rate), the
        // coefficient is (1 − t)/(1 + t), and the gain is (1 − c)/2 for a low-pass or (1 + c)/2
        // for a high-pass. For 700 Hz, t is 0.049908, which gives 0.904929 and 0.047536.
        float coefficient, gain, expectedCoefficient, expectedGain;
    } cases[] = {
        {"DC blocker 40 Hz", core.getDcBlocker().coefficient, core.getDcBlocker().gain, 0.9943172f,
         0.9971586f},
        {"low-pass 700 Hz", core.getCharacter().lowPass.coefficient, core.getCharacter().lowPass.gain,
         0.9049290f, 0.0475355f},
        {"high-pass 300 Hz", core.getCharacter().highPass.coefficient, core.getCharacter().highPass.gain,
         0.9581454f, 0.9790727f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The tolerance is a few float steps near 1, so it allows for rounding but not for another
        // design formula.
        EXPECT_NEAR(c.coefficient, c.expectedCoefficient, 3e-7);
        EXPECT_NEAR(c.gain, c.expectedGain, 3e-7);
    }
}

TEST(SaturationLadderCore, CleanOverdrivePassesTheBandAt108)
{
    // Input gain 0.25, the 0.2 scale, the dry feed 4 and the output 5.4: 1.08, with the
    // saturation path carrying only a bias that its high-pass removes.
    const float rate = 48000.0f;
    for (double hz : {300.0, 700.0, 1500.0})
    {
        SCOPED_TRACE(hz);
        SaturationLadderCore core;
        // The core takes the length of one sample in seconds, not the rate, hence the reciprocal.
        core.setSampleRate(1.0f / rate);
        // An argument of 1 gives 1.95, which the core limits to 0.99, so the ladder is as open as
        // it can be.
        core.setCutoff(1.0f);
        // The character is only a request until applyPendingSettings() takes it over, so the
        // parameters are updated after that call and not before it.
        core.requestedCharacter = overdrive;
        core.applyPendingSettings();
        core.updateModeParameters();
        const std::vector<float> out = ticked(core, sine(48000, hz, rate, 0.5f));
        // Dropping the first half second removes the settling of the filters. The remaining 24000
        // samples hold whole periods of each tone, 150 at 300 Hz for example, so the level is read
        // without leakage.
        const std::vector<float> tail(out.begin() + 24000, out.end());
        EXPECT_NEAR(goertzelMagnitude(tail, hz, rate) / 0.5, 1.08, 0.02 * 1.08);
    }
}

TEST(SaturationLadderCore, ResampleHoldsAtTheDrivenRate)
{
    SaturationLadderCore clean = preparedCore(44100.0f, 0, resample, 0.0f, 0.0f, 15000.0f);
    EXPECT_FLOAT_EQ(clean.getCharacter().holdIncrement, 44000.0f / 44100.0f);
    // Nearly every sample is taken: the phase loses 1/441 of a step per sample, so one sample in
    // 441 is held twice.
    const std::vector<float> out = ticked(clean, noise(44100, 3));
    // Two equal neighbours count as one held sample; with noise as input, equality by chance is
    // too rare to matter. The first 1000 outputs are left out, and the remaining 43100 should give
    // about 97.7 repeats.
    int repeats = 0;
    for (size_t i = 1000; i < out.size(); ++i)
        repeats += out[i] == out[i - 1] ? 1 : 0;
    EXPECT_NEAR(repeats, (44100 - 1000) / 441.0, 2);

    SaturationLadderCore wrecked = preparedCore(44100.0f, 0, resample, 1.0f, 0.0f, 15000.0f);
    // At full drive the phase moves by 4e-6 per sample. The 44100 samples rendered here add up to
    // 0.176, short of the 0.5 that 125,000 samples make, so nothing is ever taken and the output
    // is exactly zero.
    EXPECT_FLOAT_EQ(wrecked.getCharacter().holdIncrement, 4e-6f);
    const std::vector<float> held = ticked(wrecked, noise(44100, 4));
    EXPECT_EQ(TestSupport::Dsp::peakOf(held), 0.0); // the first sample is taken after 125,000
}

TEST(SaturationLadderCore, BitCrushQuantisesOnlyWhenDriven)
{
    auto saturatorOf = [](double w)
    {
        // The curve is written out again here in double precision as an independent reference. An
        // input of 0.3 gives c2 = 0.6 and 0.015 · 0.6 · 11.64 = 0.10476; from an input of 1 on it
        // stays at 0.24.
        const double c2 = 2.0 * std::clamp(w, -1.0, 1.0);
        return 0.015 * c2 * (12.0 - c2 * c2);
    };
    struct Case
    {
        float drive, in;
        // At full drive the expected values lie on a grid of 0.25. The negative case shows the
        // direction: -0.44 becomes -0.5, where cutting towards zero would give -0.25.
        double seenAs; // the value the saturator sees
    } cases[] = {
        {0.0f, 0.3f, 0.3},    {0.0f, 0.0123f, 0.0123}, {1.0f, 0.3f, 0.25},
        {1.0f, 0.0123f, 0.0}, {1.0f, -0.44f, -0.5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.drive) + " " + std::to_string(c.in));
        const SaturationLadderCore core = preparedCore(44100.0f, 0, bitCrush, c.drive, 0.0f, 15000.0f);
        // The template argument true selects the path that quantises. With a drive of 0 that path
        // must leave even the small 0.0123 as it is.
        EXPECT_NEAR(core.getCharacter().saturate<true>(c.in), saturatorOf(c.seenAs), 1e-6);
    }
    // The unmasked path (the voice filter's) never quantises.
    const SaturationLadderCore driven = preparedCore(44100.0f, 0, bitCrush, 1.0f, 0.0f, 15000.0f);
    EXPECT_NEAR(driven.getCharacter().saturate<false>(0.3f), saturatorOf(0.3), 0.02);
}

TEST(SaturationLadderCore, CutoffAndResonanceLaws)
{
    SaturationLadderCore core;
    // setCutoff() changes the target at once, so no tick is needed before reading it. The floor of
    // 4e-6 keeps the target above zero even for an argument of 0.
    core.setCutoff(0.0f);
    EXPECT_FLOAT_EQ(core.getCutoffTarget(), 4e-6f);
    // The argument is the cube of cutoff over sample rate. The law would give about 19 here, and
    // the ceiling holds it at 0.99, which is otherwise reached near half the sample rate.
    core.setCutoff(1000.0f);
    EXPECT_FLOAT_EQ(core.getCutoffTarget(), 0.99f);
    core.setCutoff(0.001f); // x^0.33, not the cube root: 0.19955 rather than 0.195
    EXPECT_NEAR(core.getCutoffTarget(), 1.95 * std::pow(0.001, 0.33), 1e-6);
    core.setResonance(1.0f);
    EXPECT_NEAR(core.getResonanceShape(), 0.992f, 1e-6);
    EXPECT_NEAR(core.getResonance(), 1.034f, 1e-6);
    // A resonance above 1 is held to 1, so the result is the same as before; in the same way a
    // negative drive becomes 0 below.
    core.setResonance(7.0f);
    EXPECT_NEAR(core.getResonance(), 1.034f, 1e-6);
    core.setDrive(-3.0f);
    EXPECT_EQ(core.getDrive(), 0.0f);
}

TEST(SaturationLadderCore, FullResonanceStaysBoundedOnTenSecondsOfNoise)
{
    const float rate = 44100.0f;
    const std::vector<float> loud = noise(size_t(10 * rate), 7, 1.0f);
    for (float hz : {60.0f, 150.0f, 1000.0f, 12000.0f})
        for (int32_t character : {resample, hardClip, overdrive})
        {
            SCOPED_TRACE(std::to_string(hz) + " Hz, character " + std::to_string(character));
            SaturationLadderCore core = preparedCore(rate, 0, character, 1.0f, 1.0f, hz);
            double peak = 0.0;
            bool finite = true;
            for (size_t i = 0; i < loud.size(); ++i)
            {
                // The settings are applied every 512 samples, as an owner working in blocks would
                // do, and not on each tick.
                if (i % 512 == 0) core.applyPendingSettings();
                const float y = core.tick(loud[i]);
                // Finiteness needs its own flag: std::max(peak, NaN) keeps the old peak, because a
                // comparison with NaN is false, so a NaN would never show in the peak.
                finite = finite && std::isfinite(y);
                peak = std::max(peak, double(std::fabs(y)));
            }
            EXPECT_TRUE(finite);
            EXPECT_LT(peak, 40.0);
        }
}

TEST(SaturationLadderCore, UnknownResponseAndCharacterAreSilent)
{
    // Response 23 mixes nothing: whatever the input, the output is the same (the bias settling
    // through the character filters).
    SaturationLadderCore a = preparedCore(44100.0f, 23, overdrive, 0.5f, 0.5f, 2000.0f);
    SaturationLadderCore b = preparedCore(44100.0f, 23, overdrive, 0.5f, 0.5f, 2000.0f);
    // The two inputs come from different seeds, so exact equality shows that no part of the input
    // reaches the output.
    EXPECT_EQ(ticked(a, noise(4096, 1)), ticked(b, noise(4096, 2)));
    EXPECT_LT(TestSupport::Dsp::peakOf(ticked(a, noise(4096, 1))), 1e-3);

    for (int32_t character : {6, 40, -1})
    {
        SCOPED_TRACE(character);
        SaturationLadderCore core = preparedCore(44100.0f, 0, character, 0.5f, 0.5f, 2000.0f);
        // An unknown character gives exact zero, which is stricter than the unknown response
        // above, where a small bias remains.
        EXPECT_EQ(TestSupport::Dsp::peakOf(ticked(core, noise(4096, 1))), 0.0);
    }
}

TEST(SaturationLadderCore, AntiDenormalOffsetAlternates)
{
    // Adding a tiny offset keeps decaying filter states out of the denormal range, where
    // arithmetic can be very slow. The starting value is 1e-10; from the first update on the size
    // is 1e-15, and the sign turns with each update.
    SaturationLadderCore core;
    EXPECT_EQ(core.getDenormalOffset(), 1e-10f);
    core.updateModeParameters();
    EXPECT_EQ(core.getDenormalOffset(), -1e-15f);
    core.updateModeParameters();
    EXPECT_EQ(core.getDenormalOffset(), 1e-15f);
}

/** 1e-5 at unit level on the clean path. Float rounding grows with the level and is multiplied
    by the saturator's pre-gain (up to a few hundred when driven), so the bound does too; a wrong
    term in any equation still misses it by orders of magnitude. */
double goldenTolerance(double peak, double preGain)
{
    // A clean case with a peak below 1 is allowed 1e-5. With a peak of 2 and a pre-gain of 300 the
    // limit grows to 1e-5 · 2 · 301 = 6.02e-3.
    return 1e-5 * std::max(1.0, peak) * (1.0 + preGain);
}

// Selects which of the three tick methods is compared: tick(), tickFixed() or tickLight(). They
// take the same settings, but tickFixed() depends on coefficients computed beforehand.
enum class Variant
{
    full,
    fixed,
    light
};

TEST(SaturationLadderCore, MatchesTheDoublePrecisionModelOnASweep)
{
    struct Case
    {
        Variant variant;
        int32_t response, character;
        float drive, resonance;
    } cases[] = {
        {Variant::full, 0, overdrive, 0.3f, 0.5f},  {Variant::full, 10, distort, 0.8f, 0.9f},
        {Variant::full, 5, hardClip, 0.6f, 1.0f},   {Variant::full, 20, rectify, 0.5f, 0.2f},
        {Variant::full, 2, resample, 0.0f, 0.3f},   {Variant::full, 13, resample, 0.5f, 0.0f},
        {Variant::full, 22, bitCrush, 0.0f, 0.7f},  {Variant::full, 23, overdrive, 0.4f, 0.4f},
        {Variant::fixed, 0, overdrive, 0.5f, 0.8f}, {Variant::fixed, 4, distort, 1.0f, 1.0f},
        {Variant::fixed, 8, rectify, 0.7f, 0.6f},   {Variant::light, 8, overdrive, 0.7f, 0.9f},
        {Variant::light, 3, resample, 0.2f, 0.4f},  {Variant::light, 17, hardClip, 0.9f, 0.0f},
    };
    const double rate = 44100.0;
    const std::vector<float> input = noise(4096, 11, 1.0f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE("variant " + std::to_string(int(c.variant)) + ", response " +
                     std::to_string(c.response) + ", character " + std::to_string(c.character) + ", drive " +
                     std::to_string(c.drive) + ", resonance " + std::to_string(c.resonance));
        SaturationLadderCore core =
            preparedCore(float(rate), c.response, c.character, c.drive, c.resonance, 1000.0f);
        // The model is given no cutoff here. The loop sets it on both sides at sample 0, before
        // the first tick.
        SaturationModel::Ladder model(rate, c.response, c.character, c.drive, c.resonance);
        double worst = 0.0, peak = 0.0;
        size_t worstAt = 0;
        for (size_t i = 0; i < input.size(); ++i)
        {
            if (i % 64 == 0)
            {
                // 30 Hz to 18 kHz and back, exponentially.
                const double position = double(i) / double(input.size());
                // The exponent runs from 0 to 1 and back to 0: the start gives 30 Hz, a quarter of
                // the way gives 30 · √600 = 735 Hz, and the middle gives 18 kHz.
                const double hz = 30.0 * std::pow(600.0, position < 0.5 ? 2 * position : 2 - 2 * position);
                const double x = std::pow(hz / rate, 3.0);
                core.setCutoff(float(x));
                // The model gets the value already rounded to float, so both sides start from the
                // same number and the rounding of the argument does not count as an error of the
                // core.
                model.setCutoff(double(float(x)));
                if (c.variant == Variant::fixed)
                {
                    // tickFixed() does not follow the cutoff by itself, so the coefficients are
                    // renewed after each change. The model needs fix() at the same point, or the
                    // two would run on different cutoffs.
                    core.computeCoefficients();
                    model.fix();
                }
            }
            double expected = 0.0;
            float actual = 0.0f;
            switch (c.variant)
            {
            case Variant::full:
                actual = core.tick(input[i]);
                expected = model.tick(input[i]);
                break;
            case Variant::fixed:
                actual = core.tickFixed(input[i]);
                expected = model.tickFixed(input[i]);
                break;
            case Variant::light:
                actual = core.tickLight(input[i]);
                expected = model.tickLight(input[i]);
                break;
            }
            // The peak is taken from the model, so a core that runs away cannot widen its own
            // tolerance.
            peak = std::max(peak, std::fabs(expected));
            if (std::fabs(actual - expected) > worst)
            {
                worst = std::fabs(actual - expected);
                worstAt = i;
            }
        }
        EXPECT_LT(worst, goldenTolerance(peak, core.getCharacter().preGain)) << "at sample " << worstAt;
    }
}
} // namespace
