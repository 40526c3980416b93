// plume-sanitize: address
// plume-libs: plume_allocation_counter
#include "dsp/synthengines/template/Sh101.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/synthengines/template/TemplateSynthEngines.h"
#include "tests/support/dsp/SignalLevels.h"
#include "tests/support/dsp/SynthEngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using SH101::Sh101;
using TestSupport::Dsp::SynthEngineHarness;

/** An SH101 in a harness: 48 kHz unless asked, 512-frame blocks, 120 bpm. */
struct Synth
{
    // The comma expression registers the engines before the harness gets the name "SH101" to look
    // up. The rate is passed on so that the engine tests can run at several sample rates.
    explicit Synth(float rate = 48000.0f) : harness((registerTemplateSynthEngines(), "SH101"), nullptr, rate)
    {
    }

    Sh101& sh() { return *dynamic_cast<Sh101*>(harness.engine()); }
    std::string text(int64_t index)
    {
        // The text comes from this instance's own descriptor, because a row's type can change at
        // run time, as the LFO speed row does when sync is switched.
        const vqParameterDescriptor* d = sh().getParameterDescriptor(index);
        char out[64] = {};
        d->type->valueToText(out, sizeof out, sh().getParameter(index));
        return out;
    }
    // Counts the logged notices of one kind; the default index of -2 matches any row. The log is
    // never cleared here, so tests compare with an earlier count or expect the running total.
    int countNotices(int32_t kind, int64_t index = -2)
    {
        int n = 0;
        for (const auto& note : harness.observerLog().notifications)
            n += note.kind == kind && (index == -2 || note.index == index) ? 1 : 0;
        return n;
    }
    /** Voices that have not finished. */
    int sounding()
    {
        // The active list can still hold voices that have finished, so this count can be lower
        // than getActiveVoiceCount(). A test for a clean end checks both.
        int n = 0;
        for (size_t i = 0; i < sh().getActiveVoiceCount(); ++i)
            n += sh().getActiveVoice(i)->finished ? 0 : 1;
        return n;
    }

    SynthEngineHarness harness;
};

// Each test gets a new fixture and with it a new engine at 48 kHz, so the defaults checked in one
// test are not touched by another.
struct Sh101Test : ::testing::Test, Synth
{
};

// ---- table ------------------------------------------------------------------------------------

TEST_F(Sh101Test, TableRowsCountsIdsNamesAndDefaults)
{
    ASSERT_NE(harness.engine(), nullptr);
    EXPECT_EQ(TarnClassRegistry::kindOf("SH101"), kindInstrument);
    EXPECT_EQ(int(kindInstrument), 2);
    EXPECT_EQ(sh().getParameterCount(0), 452);
    EXPECT_EQ(sh().getParameterCount(1), 452);
    // The cost of one voice in budget units. The tests for generated notes rely on it: one
    // sounding voice holds 25 units.
    EXPECT_EQ(sh().getVoiceCost(), 25);
    EXPECT_EQ(alignof(Sh101::Voice), 32u);
    // The engine is monophonic: overlapping keys share one voice, which the legato test below
    // depends on.
    EXPECT_EQ(sh().getPolyphony(), 1u);
    EXPECT_EQ(sh().getRepeatMode(), 2);

    // Inserting into a set reports false for a value already there, which is how the loop finds
    // duplicate ids and names across the table.
    std::set<std::string> ids;
    std::set<std::string> names;
    for (int64_t i = 0; i < 452; ++i)
    {
        SCOPED_TRACE(i);
        const vqParameterDescriptor* d = sh().getParameterDescriptor(i);
        ASSERT_NE(d, nullptr);
        ASSERT_NE(d->type, nullptr);
        EXPECT_EQ(d->index, i);
        EXPECT_GE(d->defaultValue, 0.0f);
        EXPECT_LE(d->defaultValue, 1.0f);
        // Nothing has been set yet, so the live value has to equal the default exactly, with no
        // rounding on the way through the engine.
        EXPECT_EQ(sh().getParameter(i), d->defaultValue);
        EXPECT_TRUE(ids.insert(d->id).second) << d->id;
        // Only the reserved rows share a name.
        if (std::string(d->name) != "Reserved")
        {
            EXPECT_TRUE(names.insert(d->name).second) << d->name;
        }
        // Rows 51 to 434 are three blocks of 128: notes from 51, gates from 179 and switches from
        // 307. Gate 22 is therefore row 179 + 21 = 200. These rows carry an empty description, the
        // others none.
        const bool stepRow = i >= 51 && i <= 434;
        if (stepRow)
        {
            EXPECT_STREQ(d->description, "");
        }
        else
        {
            EXPECT_EQ(d->description, nullptr);
        }
    }
    // One past the end and one before the start both give null, so a caller can probe an index
    // without knowing the count.
    EXPECT_EQ(sh().getParameterDescriptor(452), nullptr);
    EXPECT_EQ(sh().getParameterDescriptor(-1), nullptr);

    struct Row
    {
        int index;
        const char* id;
        const char* name;
        float defaultValue;
        int group;
        const char* text;
    };
    // A selection with the first and last row of each step block. The text is what the default
    // shows, so it checks the row's type together with its value; a null text leaves that check
    // out.
    const Row rows[] = {
        {0, "OutputVolume", "Volume", 0.25f, 10, "25"},
        {1, "GlobalTranspose", "Transpose", 0.5f, 10, "0"},
        {3, "PortamentoMode", "Portamento Mode", 1.0f, 10, "Off"},
        {4, "PortamentoTime", "Portamento Time", 0.0f, 10, "0.01"},
        {7, "LfoSpeed", "Lfo Speed", 0.0f, 1, "0.09"},
        {9, "VcoRange", "VCO Range", 1.0f, 2, "2'"},
        {11, "PulseWidthModulationSource", "PWM Source", 0.5f, 2, "Manual"},
        {14, "SubType", "Sub Mode", 1.0f, 3, "1"},
        {22, "VcaMode", "VCA Mode", 1.0f, 5, "Env"},
        {23, "VcaEnvTrig", "VCA Env Trig", 0.5f, 6, "Gate"},
        {24, "EnvAttack", "Env1 Attack", 0.1f, 6, nullptr},
        {30, "Reserved3", "Reserved", 0.0f, 10, "Off"},
        {43, "StepSequencerNumPlaybackSteps", "StepSeq Playback Steps", 1.0f, 9, "128"},
        {42, "StepSequencerCurrentStep", "StepSeq Step", 0.0f, 9, "1"},
        {47, "StepSequencerTranspose", "StepSeq Transpose", 0.5f, 9, "0"},
        {50, "StepSequencerSwing", "Arp/Seq Swing", 0.0f, 8, "0"},
        {51, "51", "Note 1", 1.0f, 9, "None"},
        {178, "178", "Note 128", 1.0f, 9, "None"},
        {179, "179", "Gate 1", 0.99999f, 9, "100"},
        {200, "200", "Gate 22", 0.99999f, 9, "100"},
        {306, "306", "Gate 128", 0.99999f, 9, "100"},
        {307, "307", "Step 1", 1.0f, 9, "On"},
        {434, "434", "Step 128", 1.0f, 9, "On"},
        {435, "StepSequencerLocked", "StepSeq Locked", 0.0f, 9, "Off"},
        {436, "FrontPanelColor", "Front Panel Color", 0.0f, 10, "Grey"},
        {438, "DecimatorAmount", "Decimator", 0.0f, 7, "OFF"},
        {439, "BitCrushAmount", "Bitcrush", 0.0f, 7, "OFF"},
        {440, "LofiDryWet", "Lo-Fi Dry/Wet", 0.5f, 7, "50"},
        {441, "441", "Reserved", 0.0f, 10, "Off"},
        {451, "451", "Reserved", 0.0f, 10, "Off"},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.index);
        const vqParameterDescriptor* d = sh().getParameterDescriptor(r.index);
        EXPECT_STREQ(d->id, r.id);
        EXPECT_STREQ(d->name, r.name);
        EXPECT_EQ(d->defaultValue, r.defaultValue);
        EXPECT_EQ(d->group, r.group);
        if (r.text != nullptr)
        {
            EXPECT_EQ(text(r.index), r.text);
        }
    }
    // The gate default is just below 1, which would read "Legato".
    EXPECT_LT(sh().getParameterDescriptor(200)->defaultValue, 1.0f);
    EXPECT_EQ(sh().findParameter("200", -1), 200);

    // The flag has to match for each row, so one missing from the list fails just as one too many
    // does. The step rows are all included.
    for (int i = 0; i < 452; ++i)
    {
        const bool swap =
            i == 31 || i == 32 || i == 33 || i == 35 || (i >= 37 && i <= 46) || (i >= 51 && i <= 434);
        EXPECT_EQ(sh().isParameterDescriptorDynamic(i), swap) << i;
    }
}

// ---- sound parameters ---------------------------------------------------------------------------

TEST_F(Sh101Test, SoundParametersReachTheEngineState)
{
    Sh101& e = sh();
    // Defaults as prepared.
    EXPECT_EQ(e.subRate, 0.5f);
    EXPECT_EQ(e.subRateInverse, 2.0f);
    EXPECT_EQ(e.subWidth, 0.5f);
    // The factor follows the footage: 2' gives 2, 4' gives 1 and 16' gives 0.25, doubling each
    // time the length halves.
    EXPECT_EQ(e.rangeFactor, 2.0f);
    EXPECT_EQ(e.pwmSource, Sh101::pwmManual);
    EXPECT_EQ(e.portamentoMode, Sh101::portamentoOff);
    EXPECT_EQ(e.envTriggerMode, Sh101::triggerGate);
    // The two gains are a switch between the envelope and the plain gate: one is 1 while the other
    // is 0, and the Gate case below swaps them.
    EXPECT_EQ(e.envGain, 1.0f);
    EXPECT_EQ(e.gateGain, 0.0f);
    EXPECT_FLOAT_EQ(e.sawLevel, 1.0f);
    EXPECT_EQ(e.pulseLevel, 0.0f);
    EXPECT_FLOAT_EQ(e.toneTargets[0], 0.9433247f);

    // The check is a function so that it reads the engine after the parameter is set; values
    // captured when the table is built would be the old ones.
    struct Case
    {
        const char* what;
        int index;
        float value;
        std::string text;
        std::function<void()> check;
    };
    // The cases run in order on one engine, so each sees what the earlier ones left; moving them
    // can break the later ones. The saw level at 0.375 lies midway between two curve points, so
    // the test takes the mean of 0.095934 and 0.188125, 0.14203, and scales it by 0.25 * 0.375 +
    // 0.75 = 0.84375, about 0.1198.
    const Case cases[] = {
        {"sub 2 narrow", Sh101::pSubMode, 0.0f, "2 narrow",
         [&]
         {
             // Both "2" modes run the sub at a quarter of the rate, two octaves down. They differ
             // in the width alone, 0.75 against 0.5.
             EXPECT_EQ(e.subRate, 0.25f);
             EXPECT_EQ(e.subRateInverse, 4.0f);
             EXPECT_EQ(e.subWidth, 0.75f);
         }},
        {"sub 2", Sh101::pSubMode, 0.5f, "2",
         [&]
         {
             EXPECT_EQ(e.subRate, 0.25f);
             EXPECT_EQ(e.subWidth, 0.5f);
         }},
        {"range 16'", Sh101::pVcoRange, 0.0f, "16'", [&] { EXPECT_EQ(e.rangeFactor, 0.25f); }},
        {"range 4'", Sh101::pVcoRange, 0.6f, "4'", [&] { EXPECT_EQ(e.rangeFactor, 1.0f); }},
        {"transpose -24", Sh101::pTranspose, 0.0f, "-24",
         [&]
         {
             EXPECT_EQ(e.transposeSemitones, -24.0f);
             // Semitones become a ratio as a power of two: -24 / 12 = -2, and two to the -2 is
             // 0.25.
             EXPECT_FLOAT_EQ(e.transposeRatio, 0.25f);
         }},
        {"transpose +7", Sh101::pTranspose, 31.0f / 48.0f, "+7",
         [&] { EXPECT_NEAR(e.transposeRatio, std::exp2(7.0 / 12.0), 1e-6); }},
        {"portamento All", Sh101::pPortamentoMode, 0.0f, "All", [&] { EXPECT_EQ(e.portamentoMode, 0); }},
        {"portamento Legato", Sh101::pPortamentoMode, 0.5f, "Legato",
         [&] { EXPECT_EQ(e.portamentoMode, 1); }},
        {"lfo pitch", Sh101::pLfoPitch, 0.5f, "50",
         [&] { EXPECT_FLOAT_EQ(e.lfoPitchDepth, 0.76f * 0.125f); }},
        {"saw half", Sh101::pSawLevel, 0.5f, "50",
         [&] { EXPECT_FLOAT_EQ(e.sawLevel, (0.25f * 0.5f + 0.75f) * 0.188125f); }},
        {"saw 0.375", Sh101::pSawLevel, 0.375f, "38",
         [&] { EXPECT_NEAR(e.sawLevel, (0.25 * 0.375 + 0.75) * (0.095934 + 0.188125) / 2.0, 1e-6); }},
        {"pulse 0.75", Sh101::pPulseLevel, 0.75f, "75",
         [&] { EXPECT_FLOAT_EQ(e.pulseLevel, 0.75f * 0.513086f); }},
        {"sub level 0.5", Sh101::pSubLevel, 0.5f, "50",
         [&] { EXPECT_NEAR(e.subLevel, 0.47 * 2.16 * (std::exp(2.0) - 1.0) / (std::exp(4.0) - 1.0), 1e-6); }},
        {"sub level 1", Sh101::pSubLevel, 1.0f, "100", [&] { EXPECT_FLOAT_EQ(e.subLevel, 0.47f); }},
        {"noise 0.25", Sh101::pNoiseLevel, 0.25f, "25", [&] { EXPECT_NEAR(e.noiseLevel, 3.8 * 0.13, 1e-6); }},
        {"resonance adds to the noise", Sh101::pResonance, 1.0f, "100",
         [&]
         {
             // The noise is still at 0.25 from the case before, worth 3.8 * 0.13 = 0.494. Full
             // resonance adds 0.001 to it, so this case fails if it is moved ahead of the noise
             // one.
             EXPECT_NEAR(e.noiseLevel, 3.8 * 0.13 + 0.001, 1e-6);
             EXPECT_FLOAT_EQ(e.toneTargets[1], 0.828f);
         }},
        {"cutoff half", Sh101::pCutoff, 0.5f, "50",
         [&] { EXPECT_FLOAT_EQ(e.toneTargets[0], 0.9433247f * 0.5f); }},
        {"env amount", Sh101::pVcfEnvAmount, 0.5f, "50",
         [&] { EXPECT_FLOAT_EQ(e.filterEnvDepth, 0.663f * 0.25f); }},
        {"vca gate", Sh101::pVcaMode, 0.0f, "Gate",
         [&]
         {
             EXPECT_EQ(e.envGain, 0.0f);
             EXPECT_EQ(e.gateGain, 1.0f);
         }},
        {"trigger lfo", Sh101::pEnvTrigger, 0.0f, "Lfo", [&] { EXPECT_EQ(e.envTriggerMode, 0); }},
        {"attack max", Sh101::pAttack, 1.0f, "3.59",
         [&] { EXPECT_NEAR(e.envelopeSettings.attackTime, 3.587, 1e-4); }},
        {"decay min", Sh101::pDecay, 0.0f, "0.00",
         [&] { EXPECT_NEAR(e.envelopeSettings.decayTime, 0.002, 1e-6); }},
        {"release max", Sh101::pRelease, 1.0f, "18.00",
         [&] { EXPECT_NEAR(e.envelopeSettings.releaseTime, 18.0, 1e-3); }},
        {"sustain", Sh101::pSustain, 0.3f, "30", [&] { EXPECT_EQ(e.envelopeSettings.sustainLevel, 0.3f); }},
        {"decimator", Sh101::pDecimator, 0.5f, "50", [&] { EXPECT_EQ(e.decimation, 16.5f); }},
        {"decimator full", Sh101::pDecimator, 1.0f, "100", [&] { EXPECT_EQ(e.decimation, 32.0f); }},
        {"bitcrush full", Sh101::pBitcrush, 1.0f, "100",
         [&]
         {
             // The levels are a power of two whose exponent falls from 24 to 2 as the amount
             // rises. Full crush leaves 2^2 = 4 levels with a step of 1 / 4.
             EXPECT_EQ(e.crushLevels, 4.0f);
             EXPECT_EQ(e.crushStep, 0.25f);
         }},
        {"bitcrush half", Sh101::pBitcrush, 0.5f, "50",
         [&]
         {
             // Half the amount gives 0.5 cubed, 0.125, so the exponent is 22 * 0.125 + 2 = 4.75
             // and about 26.9 levels remain. They need not be a whole number, but the step is
             // still their reciprocal.
             EXPECT_NEAR(e.crushLevels, std::exp2(22.0 * 0.125 + 2.0), 1e-3);
             EXPECT_FLOAT_EQ(e.crushStep * e.crushLevels, 1.0f);
         }},
        {"bitcrush off", Sh101::pBitcrush, 0.0f, "OFF", [&] { EXPECT_EQ(e.crushLevels, 16777216.0f); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        harness.setParameter(c.index, c.value);
        // The shown text is checked before the engine value, so a failure tells whether the row's
        // type or the sound code is at fault.
        EXPECT_EQ(text(c.index), c.text);
        c.check();
    }
}

TEST_F(Sh101Test, PulseWidthReachesOnlyTheSelectedSource)
{
    Sh101& e = sh();
    struct Case
    {
        float source;
        const char* text;
        float manual, lfo, env;
    };
    const Case cases[] = {
        {0.5f, "Manual", 0.6f, 0.0f, 0.0f}, {0.0f, "Env", 0.0f, 0.0f, 0.6f}, {1.0f, "Lfo", 0.0f, 0.6f, 0.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // The source is chosen before the width is written, so the 0.6 goes to the destination
        // selected at that moment; the other two must read 0.
        harness.setParameter(Sh101::pPwmSource, c.source);
        harness.setParameter(Sh101::pPulseWidth, 0.6f);
        EXPECT_EQ(text(Sh101::pPwmSource), c.text);
        EXPECT_EQ(e.manualWidth, c.manual);
        EXPECT_EQ(e.lfoWidthDepth, c.lfo);
        EXPECT_EQ(e.envWidthDepth, c.env);
        // Takes the width back to 0 while this source is still selected. The next case then starts
        // with all three destinations at 0 and does not depend on a change of source clearing the
        // old one.
        harness.setParameter(Sh101::pPulseWidth, 0.0f);
    }
}

TEST_F(Sh101Test, LfoSyncRetypesTheSpeedRowOfThisInstanceOnly)
{
    // A second engine of the same class. Its row must keep the free type while this one is synced,
    // which would fail if the switch changed a type shared by the class.
    Synth other;
    // Every prepare applies the switch again, and tells the observer.
    const int before = countNotices(vqObserver::kindDescriptor, Sh101::pLfoSpeed);
    EXPECT_EQ(before, 1);
    // Types are compared by address: switching sync off has to bring back this very object, and
    // the other instance uses the same one.
    const vqParameterType* free = sh().getParameterDescriptor(Sh101::pLfoSpeed)->type;
    EXPECT_EQ(free->getTypeCode(), vqParameterType::codeFloat);
    harness.setParameter(Sh101::pLfoSync, 1.0f);
    const vqParameterType* synced = sh().getParameterDescriptor(Sh101::pLfoSpeed)->type;
    ASSERT_NE(synced, free);
    int32_t count = 0;
    ASSERT_NE(synced->getOptions(&count), nullptr);
    // Eighteen options have indices 0 to 17. The row's value of 0 now reads as the first, "8/4",
    // and "16" sits at index 16, hence 16 / 17.
    EXPECT_EQ(count, 18);
    EXPECT_EQ(text(Sh101::pLfoSpeed), "8/4");
    EXPECT_NEAR(synced->textToNormalised("16", 0.0f), 16.0f / 17.0f, 1e-6);
    EXPECT_EQ(countNotices(vqObserver::kindDescriptor, Sh101::pLfoSpeed), before + 1);
    EXPECT_EQ(other.sh().getParameterDescriptor(Sh101::pLfoSpeed)->type, free);
    harness.setParameter(Sh101::pLfoSync, 0.0f);
    EXPECT_EQ(sh().getParameterDescriptor(Sh101::pLfoSpeed)->type, free);
    EXPECT_EQ(countNotices(vqObserver::kindDescriptor, Sh101::pLfoSpeed), before + 2);
}

// ---- controllers, bend, sustain ----------------------------------------------------------------

TEST_F(Sh101Test, ControllersBendAndSustain)
{
    Sh101& e = sh();
    harness.controller(1, 127);
    harness.controller(7, 20);
    harness.renderBlock();
    EXPECT_EQ(e.modWheel, 1.0f);
    // Controller 7 was sent with 20 above, yet the volume row still has its default: this engine
    // does not map channel volume to the row.
    EXPECT_EQ(e.getParameter(Sh101::pVolume), 0.25f);
    harness.controller(1, 0);
    harness.renderBlock();
    EXPECT_EQ(e.modWheel, 0.0f);

    struct Bend
    {
        float bend;
        int up, down;
        double semitones;
    };
    // The bend is multiplied by the range of its own direction: 0.5 * 2 up is 1 semitone, and -1
    // with a down range of 7 is -7. The second and third cases use unequal ranges so that mixing
    // up the two would show.
    const Bend bends[] = {{0.5f, 2, 2, 1.0}, {1.0f, 12, 2, 12.0}, {-1.0f, 2, 7, -7.0}, {0.0f, 2, 2, 0.0}};
    for (const Bend& b : bends)
    {
        SCOPED_TRACE(b.bend);
        harness.pitchBend(b.bend, 0, b.up, b.down);
        harness.renderBlock();
        EXPECT_FLOAT_EQ(e.bendSemitones, float(b.semitones));
        // The period is one sample, 1 / 48000 s, times the bend's pitch ratio. It is only about
        // 2e-5, which is why the tolerance has to be as small as 1e-11.
        EXPECT_NEAR(e.bentPeriod, std::exp2(b.semitones / 12.0) / 48000.0, 1e-11);
        EXPECT_EQ(e.bendAmount, b.bend);
    }
    harness.pitchBend(std::nanf(""), 0);
    harness.renderBlock();
    // A NaN in the period would carry on into whatever is computed from it, so the engine must
    // keep it out when the bend arrives.
    EXPECT_TRUE(std::isfinite(e.bentPeriod));

    // The pedal is the hold switch.
    harness.controller(64, 127);
    harness.renderBlock();
    EXPECT_EQ(e.getParameter(Sh101::pArpHold), 1.0f);
    EXPECT_EQ(text(Sh101::pArpHold), "On");
    harness.controller(64, 0);
    harness.renderBlock();
    EXPECT_EQ(e.getParameter(Sh101::pArpHold), 0.0f);

    // Puts the bend, the wheel and the pedal away from rest first, so that controller 121, the
    // MIDI message that resets all controllers, has something to undo in each.
    harness.pitchBend(0.5f, 0);
    harness.controller(1, 64);
    harness.controller(64, 127);
    harness.renderBlock();
    harness.controller(121, 0);
    harness.renderBlock();
    EXPECT_EQ(e.bendSemitones, 0.0f);
    // Compared exactly: with no bend the ratio is 1 and must leave the period untouched.
    EXPECT_EQ(e.bentPeriod, 1.0f / 48000.0f);
    EXPECT_EQ(e.modWheel, 0.0f);
    EXPECT_EQ(e.getParameter(Sh101::pArpHold), 0.0f);
}

// ---- generated notes ----------------------------------------------------------------------------

TEST_F(Sh101Test, GeneratedNotesSoundOnlyWithTheGrantedBudget)
{
    Sh101& e = sh();
    auto& log = harness.observerLog();
    // The observer now refuses the units. The engine still asks once, but no voice may start,
    // since it would play without a budget.
    log.grantBudget = false;
    e.handlerNoteOn(60, 100, 10);
    harness.renderBlock();
    EXPECT_EQ(sounding(), 0);
    EXPECT_EQ(countNotices(vqObserver::kindBudgetRequest), 1);
    EXPECT_EQ(countNotices(vqObserver::kindBudgetAcquired), 0);

    log.grantBudget = true;
    // The last argument is the frame in the next block at which the note starts. The units are
    // asked for in this call, while the voice appears once the block is rendered.
    e.handlerNoteOn(60, 100, 10);
    const auto sound = harness.renderBlock();
    EXPECT_EQ(sounding(), 1);
    EXPECT_EQ(countNotices(vqObserver::kindBudgetAcquired), 1);
    EXPECT_EQ(log.heldBudgetUnits, 25);
    // The note starts at its frame.
    EXPECT_EQ(sound.left[9], 0.0f);
    EXPECT_NE(sound.left[40], 0.0f);
    EXPECT_EQ(e.getActiveVoice(0)->note.key, 60);
    EXPECT_EQ(e.handlerStreamInfo(), &e.getStreamSnapshot());

    // A velocity of 0 ends the key without asking for units.
    e.handlerNoteOn(60, 0, 0);
    harness.renderBlock();
    EXPECT_FALSE(e.getActiveVoice(0)->keyHeld);
    // Still the two requests from the note-ons before: the release did not add a third.
    EXPECT_EQ(countNotices(vqObserver::kindBudgetRequest), 2);
    // Three seconds are enough for the release to end. The voice's 25 units have to come back with
    // it.
    harness.render(48000 * 3);
    EXPECT_EQ(sounding(), 0);
    EXPECT_EQ(log.heldBudgetUnits, 0);

    // Without an observer nothing is queued.
    e.setObserver(nullptr);
    e.handlerNoteOn(62, 100, 0);
    harness.renderBlock();
    EXPECT_EQ(e.getActiveVoiceCount(), 0u);
}

TEST_F(Sh101Test, GeneratedNotesBeyondTheRingGiveTheirUnitsBack)
{
    Sh101& e = sh();
    // No block is rendered in the loop, so nothing takes records out of the ring and it fills up.
    for (int i = 0; i < 200; ++i)
        e.handlerNoteOn(40 + i % 40, 100, i);
    // Units are granted before the ring is tried, so all 200 notes get theirs. The 73 that do not
    // fit must hand back 73 * 25 = 1825, leaving 3175 of the 5000.
    EXPECT_EQ(countNotices(vqObserver::kindBudgetAcquired), 200);
    // The ring holds 127 records: the rest were dropped and gave their units back.
    EXPECT_EQ(harness.observerLog().heldBudgetUnits, 127 * 25);
}

// ---- whole engine -------------------------------------------------------------------------------

TEST(Sh101Engine, PlaysAtEveryRateAndEndsItsNotes)
{
    for (float rate : {44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f})
    {
        SCOPED_TRACE(rate);
        Synth s(rate);
        Sh101& e = s.sh();
        EXPECT_EQ(e.getSampleRate(), rate);
        // The factor is applied per sample, so its exponent shrinks as the rate grows: -1/32 at
        // 44100 and -1/64 at 88200. The gate then takes the same time at every rate.
        EXPECT_FLOAT_EQ(e.gateAttackFactor, float(std::exp2(-44100.0 / rate / 32.0)));
        EXPECT_FLOAT_EQ(e.gateReleaseFactor, float(std::pow(0.75, 44100.0 / rate / 64.0)));
        EXPECT_EQ(e.lfoPhase, -1.0f);
        s.harness.noteOn(48, 100);
        const auto on = s.harness.render(int64_t(rate / 4));
        EXPECT_TRUE(TestSupport::Dsp::allFinite(on.left));
        EXPECT_GT(TestSupport::Dsp::rmsOf(on.left), 0.01);
        // The engine is mono, so both channels have to match sample for sample.
        EXPECT_EQ(on.left, on.right);
        // The default patch: saw at 2' (one octave up from the key's 130.8 Hz).
        EXPECT_NEAR(TestSupport::Dsp::estimatePitch(on.left, rate, size_t(rate / 20)), 261.6256, 0.2);
        s.harness.noteOff(48);
        // Default release: about 0.3 s.
        s.harness.render(int64_t(rate * 2));
        EXPECT_EQ(s.sounding(), 0);
        EXPECT_EQ(e.getActiveVoiceCount(), 0u);
        EXPECT_EQ(s.harness.observerLog().heldBudgetUnits, 0);
    }
}

TEST(Sh101Engine, LegatoMovesTheVoiceAndAReleasedKeyReturnsToTheHeldOne)
{
    Synth s;
    Sh101& e = s.sh();
    s.harness.noteOn(48, 100);
    s.harness.renderBlock();
    // The pointer is kept for the legato checks that follow. That works because the one voice is
    // reused as long as a key is held or its release runs; it is not used after the voice has
    // ended.
    auto* v = static_cast<Sh101::Voice*>(e.getActiveVoice(0));
    s.harness.noteOn(55, 100);
    s.harness.renderBlock();
    EXPECT_EQ(e.getActiveVoiceCount(), 1u);
    EXPECT_EQ(v->key, 55);
    EXPECT_EQ(e.lastKey, 55);
    s.harness.noteOff(55);
    s.harness.renderBlock();
    // Key 48 was never let go, so releasing 55 moves the voice back to it instead of ending the
    // note.
    EXPECT_EQ(v->key, 48);
    EXPECT_TRUE(v->keyHeld);
    // A key pressed again over the held one moves the voice on without a restart.
    s.harness.noteOn(48, 100);
    s.harness.renderBlock();
    EXPECT_EQ(v->envelope.stage, SegmentEnvelope::decay);
    // Pressed again while releasing, it restarts the attack from where the envelope is.
    s.harness.noteOff(48);
    s.harness.renderBlock();
    EXPECT_EQ(v->envelope.stage, SegmentEnvelope::release);
    // Keeps the level in the middle of the release. Only 16 frames follow the new note-on, so an
    // attack that began again from zero would still be below it.
    const float level = v->envelope.current;
    s.harness.noteOn(48, 100);
    s.harness.renderBlock(16);
    EXPECT_EQ(e.getActiveVoiceCount(), 1u);
    EXPECT_EQ(v->envelope.stage, SegmentEnvelope::attack);
    EXPECT_GT(v->envelope.current, level);
    s.harness.noteOff(48);
    s.harness.render(48000 * 2);
    EXPECT_EQ(e.getActiveVoiceCount(), 0u);
    // Keys at both ends and a transposed key.
    for (int key : {0, 127})
    {
        SCOPED_TRACE(key);
        // The softest velocity at both ends of the keyboard, where pitch-dependent values are at
        // their extremes. The two seconds after the note-off let it end before the next one.
        s.harness.noteOn(key, 1);
        const auto out = s.harness.render(4096);
        EXPECT_TRUE(TestSupport::Dsp::allFinite(out.left));
        s.harness.noteOff(key);
        s.harness.render(48000 * 2);
    }
    s.harness.noteOnTransposed(60, 100, -12, 0.0f);
    const auto out = s.harness.render(12000);
    // Key 60 moved down by 12 sounds as key 48, so the pitch is the 261.6 Hz the default patch
    // gives for that key.
    EXPECT_NEAR(TestSupport::Dsp::estimatePitch(out.left, 48000.0, 2400), 261.6256, 0.2);
}

TEST(Sh101Engine, ExtremeSettingsStayFinite)
{
    Synth s;
    // Every third row gets its maximum and the others a NaN. The rows that drive level and filter
    // are then set to 1, so the loudest settings apply whatever the NaN did.
    for (int i = 0; i < 452; ++i)
        s.harness.setParameter(i, (i % 3) == 0 ? 1.0f : std::nanf(""));
    for (int i : {Sh101::pResonance, Sh101::pPulseLevel, Sh101::pSubLevel, Sh101::pSawLevel,
                  Sh101::pVcfEnvAmount, Sh101::pVcfKbdAmount, Sh101::pCutoff, Sh101::pNoiseLevel})
        s.harness.setParameter(i, 1.0f);
    for (int i = 0; i < 452; ++i)
    {
        const float v = s.sh().getParameter(i);
        // Comparisons with NaN are false, so this also fails for a row that has kept one.
        EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << i;
    }
    s.harness.pitchBend(1.0f, 0, 24, 24);
    s.harness.noteOn(127, 127);
    s.harness.noteOn(0, 127, 100);
    const auto out = s.harness.render(48000);
    EXPECT_TRUE(TestSupport::Dsp::allFinite(out.left));
    // A loose limit that catches a filter running away. It does not claim that the output stays
    // within full scale.
    EXPECT_LT(TestSupport::Dsp::peakOf(out.left), 10.0);
}

// ---- soak, allocation ---------------------------------------------------------------------------

TEST(Sh101Soak, RandomPlayingEndsEveryVoiceAndReturnsEveryUnit)
{
    // The lowest and the highest rate of the engine test, where coefficients that depend on the
    // rate differ most.
    for (float rate : {44100.0f, 192000.0f})
    {
        SCOPED_TRACE(rate);
        Synth s(rate);
        s.harness.setParameter(Sh101::pResonance, 1.0f);
        s.harness.setParameter(Sh101::pPortamentoMode, 0.0f);
        s.harness.setParameter(Sh101::pPulseLevel, 1.0f);
        s.harness.setParameter(Sh101::pSubLevel, 1.0f);
        s.harness.setParameter(Sh101::pPwmSource, 0.0f);
        s.harness.setParameter(Sh101::pPulseWidth, 1.0f);
        s.harness.setParameter(Sh101::pVcfEnvAmount, 1.0f);
        // The function passed in reports the sounding voices to the harness, leaving out those
        // that have finished but are still listed.
        const auto report = s.harness.soak(10.0, 1013u, [&] { return int64_t(s.sounding()); });
        EXPECT_TRUE(report.finite);
        // Without enough notes the checks below would pass on a soak that hardly played.
        EXPECT_GT(report.notesSent, 50);
        EXPECT_EQ(report.unitsHeldAfter, 0);
        EXPECT_EQ(report.voicesActiveAfter, 0);
        // Unlike the count in the report, this one includes finished voices, so it shows that they
        // have left the list as well.
        EXPECT_EQ(s.sh().getActiveVoiceCount(), 0u);
    }
}

TEST(Sh101Allocation, SteadyPlayingAllocatesNothing)
{
    // A value of 0 selects the plain gate and 1 the envelope, so both ways of shaping the level
    // are covered. Portamento and the sub are on so that their code runs too.
    for (float gate : {0.0f, 1.0f})
    {
        Synth s;
        s.harness.setParameter(Sh101::pVcaMode, gate);
        s.harness.setParameter(Sh101::pPortamentoMode, 0.0f);
        s.harness.setParameter(Sh101::pSubLevel, 0.5f);
        EXPECT_EQ(TestSupport::Dsp::allocationsWhilePlaying(s.harness, 64), 0) << gate;
    }
}
} // namespace
