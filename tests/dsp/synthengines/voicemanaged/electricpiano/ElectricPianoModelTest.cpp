// plume-libs: plume_allocation_counter
// plume-sanitize: address
#include "dsp/synthengines/voicemanaged/electricpiano/ElectricPianoModel.h"

#include "dsp/effects/modulation/VintageTremolo.h"
#include "dsp/foundation/Random.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/synthengines/voicemanaged/vintagebassline/VintageBassline.h"
#include "tests/support/dsp/SignalLevels.h"
#include "tests/support/dsp/SynthEngineHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using TestSupport::Dsp::SynthEngineHarness;
using E = ElectricPianoModel;

double cents(double ratio)
{
    return 1200.0 * std::log2(ratio);
}

// Holds one engine inside a harness that gives it voice slots of the right size. The helpers reach
// into the engine's live voices, so the pointers and references they return show the slot's
// current state, also after it has ended or been used again.
struct PianoTest : ::testing::Test
{
    // The comma expression registers the engines before the harness looks one up by name; a call
    // in the constructor's body would come too late, after the member is built.
    PianoTest() : harness((registerVoiceManagedSynthEngines(), "ElectricPianoModel"), inPatch()) {}
    static SynthEngineHarness::InPatch inPatch() { return SynthEngineHarness::InPatch{E::voiceSize}; }

    E& engine() { return *dynamic_cast<E*>(harness.engine()); }
    std::string text(const E& e, int index, float x)
    {
        char buffer[64] = {};
        e.getParameterDescriptor(index)->type->valueWithUnitText(buffer, sizeof buffer, x);
        std::string shown = buffer;
        // A type without a unit leaves the separating blank behind.
        while (!shown.empty() && shown.back() == ' ')
            shown.pop_back();
        return shown;
    }
    std::vector<TarnVoice*> voices()
    {
        // The list runs from the newest voice to the oldest: of two notes the first played is at
        // index 1. Several tests below index it on that basis.
        std::vector<TarnVoice*> list;
        for (TarnVoice* v = engine().getFirstVoice(); v != nullptr; v = v->nextInUser)
            list.push_back(v);
        return list;
    }
    /** Starts the queued notes without rendering. */
    E::Voice& startOne(int key, int velocity)
    {
        // Handling the events by hand gives the voice its start values while no sample has yet
        // changed them. The note has to get a voice, since the first voice is used without a null
        // check.
        harness.noteOn(key, velocity, 0);
        engine().processNoteEvents();
        // Adding 4 keeps the dividend positive: from 0.9 to −0.9 gives fmod(2.2, 2) = 0.2. It is
        // right for advances below one cycle, which is 2.
        return *E::state(engine().getFirstVoice());
    }
    /** Unwrapped advance of a phase in [−1, 1). */
    static double advance(float before, float after) { return std::fmod(double(after) - before + 4.0, 2.0); }

    SynthEngineHarness harness;
};

TEST_F(PianoTest, ParameterTable)
{
    ASSERT_NE(harness.engine(), nullptr);
    EXPECT_EQ(engine().getParameterCount(0), 34);
    EXPECT_EQ(engine().getParameterCount(1), 34);
    EXPECT_STREQ(engine().getParameterDescriptor(E::pAttackMode)->name, "Peak Length");
    EXPECT_STREQ(engine().getParameterDescriptor(E::pAttackMode)->description, "P");

    struct Case
    {
        int index;
        float x;
        const char* expected;
    };
    // The attack and pickup rows read as a distance from the middle, doubled: 0.25 and 0.75 both
    // show 50 %, with the text naming the side. Attack 0.5 itself falls on the hard side, as 0 %.
    const Case cases[] = {
        {E::pAttack, 0.0f, "100% Hard"},        {E::pAttack, 0.5f, "0% Hard"},
        {E::pAttack, 1.0f, "100% Soft"},        {E::pPickupType, 0.0f, "El-Static"},
        {E::pPickupType, 0.25f, "50% El-Sta."}, {E::pPickupType, 0.75f, "50% El-Mag."},
        {E::pPickupType, 1.0f, "El-Magnetic"},  {E::pMasterLevel, 0.71f, "+0.1 dB"},
        {E::pPolyphony, 0.75f, "12 Voices"},    {E::pBellTune, 0.5f, "30 semi"},
        {E::pNoiseAttack, 1.0f, "50 ms"},       {E::pTremoloBypass, 1.0f, "Off"},
        {E::pTremoloMode, 1.0f, "Pan"},         {E::pPickupHeight, 1.0f, "5.0 mm"},
    };
    // The descriptor is asked of the engine, not of a shared table, because some rows change their
    // type per instance.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.index) + " at " + std::to_string(c.x));
        EXPECT_EQ(text(engine(), c.index, c.x), c.expected);
    }
}

TEST_F(PianoTest, PolyphonyListIsPerInstance)
{
    SynthEngineHarness second("ElectricPianoModel", inPatch());
    E& other = *dynamic_cast<E*>(second.engine());
    EXPECT_EQ(engine().getPolyphonySetting(), 12);
    EXPECT_EQ(engine().getPolyphony(), 12);

    // A command the engine does not know has to be refused and leave the list alone, so the row
    // must still be on its first list when the next command arrives.
    EXPECT_FALSE(engine().handleCommand(0x4D725664, 0, nullptr));
    EXPECT_TRUE(engine().handleCommand(E::commandPolyphonyList, 0, nullptr));
    // The stored row value stays 0.75; the list behind it changes, so the same value now means 20
    // voices, not 12.
    EXPECT_EQ(engine().getPolyphonySetting(), 20);
    EXPECT_EQ(text(engine(), E::pPolyphony, 0.75f), "20 Voices");
    // The setting changes at once, but the count that voices are given out by follows at the next
    // render.
    harness.renderBlock(16);
    EXPECT_EQ(engine().getPolyphony(), 20);

    // The other engine's row and voice count stay its own, also when it re-reads its value.
    EXPECT_EQ(text(other, E::pPolyphony, 0.75f), "12 Voices");
    second.setParameter(E::pPolyphony, 0.75f);
    EXPECT_EQ(other.getPolyphonySetting(), 12);
    // The top of the first list is 16 voices and the top of the other is 40, so the two writes of
    // 1.0 below show which list each engine uses.
    second.setParameter(E::pPolyphony, 1.0f);
    EXPECT_EQ(other.getPolyphonySetting(), 16);
    harness.setParameter(E::pPolyphony, 1.0f);
    EXPECT_EQ(engine().getPolyphonySetting(), 40);
}

TEST_F(PianoTest, ValuesOutsideTheRangeAreHeldAndNaNIgnored)
{
    struct Case
    {
        const char* what;
        int64_t index;
        float x;
        float stored;
        int32_t polyphony;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The order matters: the NaN row expects what the "below" row stored (0 and one voice),
    // because an ignored write keeps the value before it. Moving it after "above" would need other
    // numbers.
    const Case cases[] = {
        {"above", E::pPolyphony, 7.0f, 1.0f, 16},
        {"below", E::pPolyphony, -3.0f, 0.0f, 1},
        {"NaN", E::pPolyphony, nan, 0.0f, 1},
        {"infinite", E::pPolyphony, std::numeric_limits<float>::infinity(), 1.0f, 16},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        harness.setParameter(c.index, c.x);
        EXPECT_EQ(engine().getParameter(c.index), c.stored);
        EXPECT_EQ(engine().getPolyphonySetting(), c.polyphony);
    }
    // 5.0 is held at 1.0, which is the row's top of 60 semitones, not 300.
    harness.setParameter(E::pBellTune, 5.0f);
    EXPECT_EQ(engine().getBellTune(), 60);

    // A row past the table changes nothing at all.
    std::vector<float> before;
    for (int i = 0; i < 34; ++i)
        before.push_back(engine().getParameter(i));
    // The count of notices is compared too: a write outside the table must not tell the observer
    // of a change that did not happen.
    const size_t notices = harness.observerLog().notifications.size();
    harness.setParameter(34, 0.3f);
    harness.setParameter(-1, 0.3f);
    for (int i = 0; i < 34; ++i)
        EXPECT_EQ(engine().getParameter(i), before[size_t(i)]) << i;
    EXPECT_EQ(harness.observerLog().notifications.size(), notices);
}

TEST_F(PianoTest, DerivedValues)
{
    const double sr = 48000.0;
    // 6 − 6 · 0.25 = 4.5, so the release falls at exp(4.5) ≈ 90 per second, taken here per sample.
    harness.setParameter(E::pRelease, 0.25f);
    EXPECT_NEAR(engine().getReleaseCoefficient(), std::exp(-std::exp(6.0 - 1.5) / sr), 1e-7);
    harness.setParameter(E::pAttackMode, 0.5f);
    EXPECT_NEAR(engine().getPeakDecayCoefficient(), std::exp(-44.0 * std::exp(2.3 - 1.15) / sr), 1e-7);
    harness.setParameter(E::pBellMix, 0.8f);
    harness.setParameter(E::pBellPUMix, 0.75f);
    // Above 0.5 the pickup mix takes from the dry path alone: 0.75 leaves half of it, so 2.5 ·
    // 0.64 · 0.5 = 0.8, while the pickup path keeps its full 0.64.
    EXPECT_NEAR(engine().getBellDryLevel(), 2.5 * 0.64 * 0.5, 1e-6);
    EXPECT_NEAR(engine().getBellPickupLevel(), 0.64, 1e-6);
    harness.setParameter(E::pBellOn, 0.0f);
    // Off has to mean exactly zero, not merely small, whatever the mix rows hold.
    EXPECT_EQ(engine().getBellDryLevel(), 0.0f);
    EXPECT_EQ(engine().getBellPickupLevel(), 0.0f);
    harness.setParameter(E::pNoiseMix, 0.5f);
    EXPECT_NEAR(engine().getNoiseLevel(), 0.75, 1e-6);
    harness.setParameter(E::pNoiseOn, 0.0f);
    EXPECT_EQ(engine().getNoiseLevel(), 0.0f);
    // The level row has not been written here, so this checks its default of 0.71 as well: 6 ·
    // 0.71² ≈ 3.02.
    EXPECT_NEAR(engine().getOutputGainTarget(), 6.0 * 0.71 * 0.71, 1e-5);
}

TEST_F(PianoTest, TremoloFollowsItsRows)
{
    VintageTremolo& tremolo = *engine().getTremolo();
    // "Tremolo" reads "On|Off": 1 is off.
    harness.setParameter(E::pTremoloDepth, 0.8f);
    // While the switch is off the depth row keeps its 0.8 and the tremolo gets 0. Switching on has
    // to bring the 0.8 back without a new write to the depth row.
    EXPECT_EQ(tremolo.getParameter(VintageTremolo::depth), 0.0f);
    harness.setParameter(E::pTremoloBypass, 0.0f);
    EXPECT_FLOAT_EQ(tremolo.getParameter(VintageTremolo::depth), 0.8f);
    harness.setParameter(E::pTremoloBypass, 1.0f);
    EXPECT_EQ(tremolo.getParameter(VintageTremolo::depth), 0.0f);
    harness.setParameter(E::pTremoloBypass, 0.0f);

    // The modulation wheel drives the depth row and says so.
    harness.controller(1, 127, 0);
    EXPECT_EQ(engine().getParameter(E::pTremoloDepth), 1.0f);
    EXPECT_EQ(tremolo.getParameter(VintageTremolo::depth), 1.0f);
    // This is a reference to the harness's live log, so sizes read from it later count the notices
    // that came in between.
    const auto& log = harness.observerLog().notifications;
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().kind, vqObserver::kindValue);
    EXPECT_EQ(log.back().index, E::pTremoloDepth);
    EXPECT_EQ(log.back().value, 1.0f);

    harness.setParameter(E::pTremoloMode, 0.0f);
    EXPECT_EQ(tremolo.getParameter(VintageTremolo::mode), 0.0f);

    // Sync re-applies the rate; row 32 shows divisions or Hz with it, for this engine only.
    SynthEngineHarness second("ElectricPianoModel", inPatch());
    E& other = *dynamic_cast<E*>(second.engine());
    harness.setParameter(E::pTremoloRate, 0.6f);
    const size_t before = log.size();
    harness.setParameter(E::pTremoloSync, 0.0f);
    // The rate row is written again through the engine (its notice comes first).
    ASSERT_EQ(log.size(), before + 2);
    EXPECT_EQ(log[before].index, E::pTremoloRate);
    EXPECT_FLOAT_EQ(log[before].value, 0.6f);
    EXPECT_EQ(log[before + 1].index, E::pTremoloSync);
    // A write to the second engine's sync row must leave the first engine's tremolo, rate and row
    // text as they were.
    second.setParameter(E::pTremoloSync, 1.0f);
    EXPECT_EQ(tremolo.getParameter(VintageTremolo::sync), 0.0f);
    EXPECT_FLOAT_EQ(tremolo.getParameter(VintageTremolo::rate), 0.6f);
    EXPECT_TRUE(engine().isParameterDescriptorDynamic(E::pTremoloRate));
    EXPECT_TRUE(engine().isParameterDescriptorDynamic(E::pTremoloDepth));
    EXPECT_FALSE(engine().isParameterDescriptorDynamic(E::pPolyphony));
    // The type is compared by address: with sync off the row has to point at something other than
    // the shared list of divisions, with sync on at that very list.
    EXPECT_NE(engine().getParameterDescriptor(E::pTremoloRate)->type, VintageTremolo::divisionType());
    EXPECT_EQ(text(engine(), E::pTremoloRate, 1.0f), "13.00 Hz");
    EXPECT_EQ(other.getParameterDescriptor(E::pTremoloRate)->type, VintageTremolo::divisionType());
    EXPECT_STREQ(other.getParameterDescriptor(E::pTremoloRate)->id, "TremoloRate");
    harness.setParameter(E::pTremoloSync, 1.0f);
    EXPECT_EQ(engine().getParameterDescriptor(E::pTremoloRate)->type, VintageTremolo::divisionType());
}

TEST_F(PianoTest, VoiceSetUp)
{
    // attackMode 1 is the overshoot form and 0 the ramp form; the overshoot is checked in the
    // first form alone. A negative rampStep marks a row whose ramp is not checked.
    struct Case
    {
        const char* what;
        std::vector<std::pair<int, float>> settings;
        int velocity;
        double gain, amplitude;
        int attackMode;
        double overshoot, rampStep;
        double drive, compensation;
    };
    const double sr = 48000.0;
    // For velocity 1, q = 0.0048664 and w = q (1 + q) ≈ 0.00489, so the amplitude is w² ≈ 2.39e-5.
    // Clip 1 gives a drive of 20.1, above the limit of 4, so its compensation stops at 0.25; clip
    // 0.1 gives 2.1 and 1 / 2.1.
    const Case cases[] = {
        {"full velocity", {}, 127, 1.0, 1.0, 1, 1.0, -1, 0.1, 10.0},
        {"softest", {}, 1, 143.4, 2.39e-5, 1, 1.0, -1, 0.1, 10.0},
        {"hardest attack", {{E::pAttack, 0.0f}}, 127, 1.0, 1.0, 1, 5.0, -1, 0.1, 10.0},
        {"softest attack", {{E::pAttack, 1.0f}}, 127, 1.0, 1.0, 0, 1.0, 1.0 / (0.2 * sr + 1.0), 0.1, 10.0},
        {"full clip", {{E::pPickupClip, 1.0f}}, 127, 1.0, 1.0, 1, 1.0, -1, 20.1, 0.25},
        {"quarter clip", {{E::pPickupClip, 0.1f}}, 127, 1.0, 1.0, 1, 1.0, -1, 2.1, 1.0 / 2.1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new harness per row keeps voices and settings of the row before out of the check, and
        // the first voice is sure to be this row's note.
        SynthEngineHarness h("ElectricPianoModel", inPatch());
        E& e = *dynamic_cast<E*>(h.engine());
        for (auto [index, x] : c.settings)
            h.setParameter(index, x);
        h.noteOn(60, c.velocity, 0);
        e.processNoteEvents();
        ASSERT_NE(e.getFirstVoice(), nullptr);
        const E::Voice& v = *E::state(e.getFirstVoice());
        // The tolerance scales with the expected value, as the gains reach from 1 to 143.4 and the
        // amplitudes go down to 2.39e-5; one fixed bound could not suit both.
        EXPECT_NEAR(v.velocityGain, c.gain, c.gain * 1e-3);
        EXPECT_NEAR(v.amplitude, c.amplitude, c.amplitude * 1e-3);
        EXPECT_EQ(v.attackMode, c.attackMode);
        if (c.attackMode == 1)
        {
            EXPECT_NEAR(v.overshoot, c.overshoot, 1e-4);
        }
        if (c.rampStep > 0.0)
        {
            EXPECT_NEAR(v.rampStep, c.rampStep, c.rampStep * 1e-4);
        }
        EXPECT_NEAR(v.clipDrive, c.drive, 1e-5);
        EXPECT_NEAR(v.clipCompensation, c.compensation, 1e-5);
        // A note at offset 0 waits one sample, the same shift that the start delay test and the
        // golden test count on.
        EXPECT_EQ(v.startDelay, 1);
        EXPECT_EQ(v.engine, &e);
    }
}

TEST_F(PianoTest, SoftAttackRampsOverItsTime)
{
    harness.setParameter(E::pAttack, 1.0f);
    E::Voice& v = startOne(60, 127);
    // The step is 1 / 9601 and the first of the 9599 frames is the start delay, so the ramp is
    // still just short of 1 here. Four more frames carry it over, with a little room for float
    // rounding.
    harness.render(9599);
    EXPECT_LT(v.ramp, 1.0f);
    EXPECT_GT(v.ramp, 0.99f);
    harness.render(4);
    EXPECT_GE(v.ramp, 1.0f);
}

TEST_F(PianoTest, Key69SoundsAt440Hz)
{
    // Bell and noise off leave the tine alone to be measured, and the longest decay keeps it
    // strong for the whole second. The bound of 0.1 cent is about 0.025 Hz at this pitch.
    harness.setParameter(E::pBellOn, 0.0f);
    harness.setParameter(E::pNoiseOn, 0.0f);
    harness.setParameter(E::pDecay, 1.0f);
    harness.noteOn(69, 100, 0);
    const auto out = harness.render(48000);
    const double hz = TestSupport::Dsp::estimatePitch(out.left, 48000.0, 4800);
    EXPECT_NEAR(cents(hz / 440.0), 0.0, 0.1) << hz;
}

TEST_F(PianoTest, PitchFactorMovesTineAndTrackedBell)
{
    auto advances = [&](float bend, float keytrack)
    {
        SynthEngineHarness h("ElectricPianoModel", inPatch());
        E& e = *dynamic_cast<E*>(h.engine());
        h.setParameter(E::pBellMix, 1.0f);
        h.setParameter(E::pBellKey2Tune, keytrack);
        // The bend comes before the note, with a range of 12 semitones each way, so a full bend
        // should double the advance.
        h.pitchBend(bend, 0, 12, 12);
        h.noteOn(60, 100, 0);
        h.processBlock(1); // waits out its start offset
        // The phases are read after the start delay has passed; otherwise one of the measured
        // frames would have no advance in it.
        const E::Voice& v = *E::state(e.getFirstVoice());
        const float main = v.mainPhase, bell = v.bellPhase;
        h.processBlock(4);
        return std::pair{advance(main, v.mainPhase), advance(bell, v.bellPhase)};
    };
    for (float keytrack : {1.0f, 0.0f})
    {
        SCOPED_TRACE(keytrack);
        const auto plain = advances(0.0f, keytrack);
        const auto up = advances(1.0f, keytrack);
        EXPECT_NEAR(up.first / plain.first, 2.0, 1e-4);
        // With the bell's key tracking at 0 its pitch is fixed, and the bend must not move it
        // either.
        EXPECT_NEAR(up.second / plain.second, keytrack == 1.0f ? 2.0 : 1.0, 1e-4);
    }
}

TEST_F(PianoTest, BellAboveHalfTheRateStopsAtTheFirstBlock)
{
    harness.setParameter(E::pBellMix, 1.0f);
    harness.setParameter(E::pBellTune, 1.0f);
    // A phase cycle spans 2, so an increment of 1 is half the sample rate and anything above it
    // would fold back. The voice starts with its bell on and loses it when the first block is
    // rendered, hence the check on both sides of that block.
    E::Voice& high = startOne(110, 100);
    EXPECT_TRUE(high.bellActive);
    EXPECT_GT(high.bellIncrement, 1.0f);
    harness.processBlock(64);
    EXPECT_FALSE(high.bellActive);
    EXPECT_TRUE(TestSupport::Dsp::allFinite(harness.render(4096).left));
}

TEST_F(PianoTest, VoicesReadNoiseLanesInTurn)
{
    // Five equal notes differ only in the noise lane they read: the fifth reads the first's.
    harness.setParameter(E::pNoiseMix, 1.0f);
    harness.setParameter(E::pNoiseRand, 0.0f);
    for (int i = 0; i < 5; ++i)
        harness.noteOn(60, 100, 0);
    harness.processBlock(256);
    const auto list = voices();
    ASSERT_EQ(list.size(), 5u);
    for (TarnVoice* v : list)
        ASSERT_TRUE(E::state(v)->noiseActive);
    // The newest voice comes first, so index 0 is the fifth note and index 4 the first. Equal last
    // outputs show that the two read the same lane.
    EXPECT_EQ(list[4]->outputLeft, list[0]->outputLeft);
    EXPECT_EQ(list[4]->outputRight, list[0]->outputRight);
    // Index 4 is left out because it equals index 0. The six pairs that remain show that the four
    // lanes differ from each other.
    for (size_t i = 1; i < 4; ++i)
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(list[i]->outputLeft, list[j]->outputLeft) << i << " " << j;
    // Five starts over four lanes leave the next one at 5 − 4 = 1.
    EXPECT_EQ(engine().getNoiseLane(), 1);
}

TEST_F(PianoTest, StartDelay)
{
    struct Case
    {
        const char* what;
        int32_t frame;
        int64_t silentFirst;
        int64_t silentSecond;
    };
    // A note at frame f starts at f + 1.
    const Case cases[] = {
        {"beyond the block", 600, 512, 89},
        {"equal to the block", 511, 512, 0},
        {"inside the block", 99, 100, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        SynthEngineHarness h("ElectricPianoModel", inPatch());
        E& e = *dynamic_cast<E*>(h.engine());
        h.noteOn(60, 100, c.frame);
        const auto first = h.renderBlock(512);
        const auto second = h.renderBlock(512);
        // A voice that is still waiting for its start already counts as active.
        EXPECT_EQ(e.getActiveVoiceCount(), 1);
        // A block without sound gives its own length, so 512 stands for a wholly silent block and
        // also tells the check below to look into the second one.
        auto firstSound = [](const std::vector<float>& x)
        {
            for (size_t i = 0; i < x.size(); ++i)
                if (x[i] != 0.0f) return int64_t(i);
            return int64_t(x.size());
        };
        EXPECT_EQ(firstSound(first.left), c.silentFirst);
        if (c.silentFirst == 512)
        {
            EXPECT_EQ(firstSound(second.left), c.silentSecond);
        }
    }
}

TEST_F(PianoTest, SustainPedalHoldsAndReleasesExactlyItsVoices)
{
    harness.noteOn(60, 100, 0);
    harness.noteOn(64, 100, 0);
    harness.processBlock(64);
    // The pedal has to be down before the note-off; the other way round the voice would be
    // released and not held.
    harness.controller(64, 127, 0);
    harness.noteOff(60, 0);
    harness.processBlock(64);
    // The newest voice is first, so key 60, played before 64, is at index 1.
    TarnVoice* held = voices()[1];
    TarnVoice* playing = voices()[0];
    ASSERT_EQ(held->key, 60);
    EXPECT_EQ(held->state, 2);
    EXPECT_TRUE(E::state(held)->held);
    EXPECT_EQ(playing->state, 4);

    // Lifting the pedal acts at once, without a render: the voice whose key is up goes over to the
    // release coefficient, while the one whose key is still down stays held.
    harness.controller(64, 0, 0);
    EXPECT_FALSE(engine().isSustainDown());
    EXPECT_FALSE(E::state(held)->held);
    EXPECT_EQ(E::state(held)->amplitudeCoefficient, engine().getReleaseCoefficient());
    EXPECT_TRUE(E::state(playing)->held);
}

TEST_F(PianoTest, NoteOffDuringStartDelayDoesNotRelease)
{
    struct Case
    {
        const char* what;
        int32_t on, off;
        bool held;
    };
    // Both events are queued before the block is rendered, so their offsets decide and not the
    // order of the calls alone. A note-off earlier than the note belongs to nothing yet; one at
    // the same offset already releases it.
    const Case cases[] = {
        {"before the note", 300, 100, true},
        {"a sample before", 300, 299, true},
        {"at the note's own offset", 300, 300, false},
        {"after it", 300, 400, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        SynthEngineHarness h("ElectricPianoModel", inPatch());
        E& e = *dynamic_cast<E*>(h.engine());
        h.noteOn(60, 100, c.on);
        h.noteOff(60, c.off);
        h.processBlock(512);
        ASSERT_NE(e.getFirstVoice(), nullptr);
        EXPECT_EQ(E::state(e.getFirstVoice())->held, c.held);
    }
}

TEST_F(PianoTest, CancelledQueuedStartEndsWithoutReadingItsSlot)
{
    // The slot first plays a note to the end of a long decay, so it holds a live-looking state.
    harness.noteOn(60, 127, 0);
    harness.processBlock(64);
    TarnVoice* slot = voices()[0];
    // Controller 123 turns all notes off, and three seconds are enough for the voice to end, which
    // the assertion below makes sure of. The slot's old contents stay behind.
    harness.controller(123, 0, 0);
    harness.render(48000 * 3);
    ASSERT_EQ(engine().getActiveVoiceCount(), 0);

    const size_t before = harness.observerLog().notifications.size();
    harness.noteOn(72, 100, 0);
    // The voice is in the list as soon as the note is queued, before its state has been set up.
    // That it sits in the same slot is what makes the stale contents matter here.
    ASSERT_EQ(voices().size(), 1u);
    EXPECT_EQ(voices()[0], slot);
    harness.noteOff(72, 0);
    const auto out = harness.renderBlock(512);
    EXPECT_EQ(engine().getActiveVoiceCount(), 0);
    // The peak has to be exactly zero: reading the old state would let a trace of the first note
    // through.
    EXPECT_EQ(TestSupport::Dsp::peakOf(out.left), 0.0);
    int ended = 0;
    for (size_t i = before; i < harness.observerLog().notifications.size(); ++i)
        ended += harness.observerLog().notifications[i].kind == vqObserver::kindBudgetReturned;
    // One notice per voice: none would keep its budget units taken, two would give them back
    // twice.
    EXPECT_EQ(ended, 1);

    // A note-off for another key leaves the queued note alone.
    harness.noteOn(72, 100, 0);
    harness.noteOff(60, 0);
    harness.renderBlock(512);
    EXPECT_EQ(engine().getActiveVoiceCount(), 1);
}

TEST_F(PianoTest, PitchBendUsesItsRanges)
{
    struct Case
    {
        float bend;
        int up, down;
        double semitones;
    };
    // The sign of the bend picks the range: 0.5 with 12 up gives 6 semitones, −1 with 5 down gives
    // −5. Unequal ranges show a mix-up of the two.
    const Case cases[] = {{1.0f, 2, 5, 2.0}, {-1.0f, 2, 5, -5.0}, {0.5f, 12, 1, 6.0}, {0.0f, 3, 3, 0.0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.bend);
        harness.pitchBend(c.bend, 0, c.up, c.down);
        EXPECT_NEAR(engine().getPitchFactor(), std::pow(2.0, c.semitones / 12.0), 1e-5);
    }
}

TEST_F(PianoTest, ResetControllersRestoreVolumePitchAndPedal)
{
    harness.controller(7, 64, 0);
    harness.pitchBend(1.0f, 0);
    harness.controller(64, 100, 0);
    // Controller 7 is linear: 64 gives 64 / 127 ≈ 0.504.
    EXPECT_NEAR(engine().getVolume(), 64.0 / 127.0, 1e-6);
    EXPECT_TRUE(engine().isSustainDown());
    // Controller 121 resets the controllers. The volume goes back to 1.0 and the bend factor to
    // exactly 1, with no render between.
    harness.controller(121, 0, 0);
    EXPECT_EQ(engine().getVolume(), 1.0f);
    EXPECT_EQ(engine().getPitchFactor(), 1.0f);
    EXPECT_FALSE(engine().isSustainDown());
}

TEST_F(PianoTest, PolyphonyChangeReleasesEveryVoiceAtTheNextRender)
{
    for (int key : {60, 64, 67})
        harness.noteOn(key, 100, 0);
    harness.processBlock(64);
    EXPECT_EQ(engine().getActiveVoiceCount(), 3);
    // The write alone must not end voices: all three are still there after it, and the next render
    // lets them go.
    harness.setParameter(E::pPolyphony, 0.0f);
    EXPECT_EQ(engine().getActiveVoiceCount(), 3);
    const size_t before = harness.observerLog().notifications.size();
    harness.processBlock(64);
    EXPECT_EQ(engine().getActiveVoiceCount(), 0);
    // The engine and the shared pool count apart, so both are checked; a voice gone from one alone
    // would be a slot that is lost or used twice.
    EXPECT_EQ(harness.voicePool()->getActiveVoiceCount(), 0);
    EXPECT_EQ(engine().getPolyphony(), 1);
    bool told = false;
    for (size_t i = before; i < harness.observerLog().notifications.size(); ++i)
        told = told || harness.observerLog().notifications[i].kind == vqObserver::kindBudgetAllReturned;
    EXPECT_TRUE(told);
    // From now on one voice at a time.
    harness.noteOn(60, 100, 0);
    harness.noteOn(64, 100, 0);
    harness.processBlock(64);
    EXPECT_EQ(engine().getActiveVoiceCount(), 1);
}

TEST_F(PianoTest, VoicesSideBySideRenderAsOneByOne)
{
    // The engine renders runs of four voices of one noise and bell form side by side. Each voice
    // must come out as its own loop makes it alone, and the block must be their sum in list order:
    // the same block is rendered again voice by voice from the same start, with the same random
    // draws, and compared bit for bit.
    harness.setParameter(E::pTremoloBypass, 1.0f);
    harness.setParameter(E::pPolyphony, 1.0f);
    harness.setParameter(E::pDecay, 1.0f);
    harness.setParameter(E::pNoiseMix, 1.0f);
    harness.setParameter(E::pNoiseRand, 0.8f);
    harness.setParameter(E::pBellMix, 1.0f);
    harness.setParameter(E::pBellTune, 1.0f);
    harness.setParameter(E::pAttack, 0.1f);
    // With the attack depending fully on velocity, the soft notes fall below the 0.5 limit into
    // the ramp form and the loud ones stay in the overshoot form.
    harness.setParameter(E::pAttackVelo, 1.0f);
    harness.processBlock(); // the polyphony change applies here
    // Eight voices (a multiple of four, so the noise lane comes back to 0), hard and soft attacks
    // mixed, one key high enough to have no bell, which breaks a run.
    const int keys[8] = {40, 47, 52, 59, 64, 71, 76, 110};
    const int velocities[8] = {127, 20, 110, 35, 127, 60, 90, 127};
    for (int i = 0; i < 8; ++i)
        harness.noteOn(keys[i], velocities[i], 0);
    harness.renderBlock(1024);
    harness.renderBlock(1024); // the output gain settles on its target
    const auto list = voices();
    ASSERT_EQ(list.size(), 8u);
    int hard = 0, withBell = 0;
    for (TarnVoice* v : list)
    {
        hard += E::state(v)->attackMode == 1;
        withBell += E::state(v)->bellActive;
    }
    // These checks guard the set-up: if settings or velocities were changed so that all voices
    // took one form, the comparison would still pass but no longer cover mixed runs.
    ASSERT_GT(hard, 0);
    ASSERT_LT(hard, 8);
    ASSERT_EQ(withBell, 7);
    // The solo sum is scaled by one constant further down, so the gain must no longer be moving
    // when the block begins.
    ASSERT_EQ(engine().getOutputGain(), engine().getOutputGainTarget());

    const int64_t frames = 4096; // past a noise gain jump in every voice
    std::vector<float> left(frames), right(frames);
    float* outputs[2] = {left.data(), right.data()};
    for (const float bend : {0.0f, 0.6f}) // a bend moving: the pitch smooths in every lane
    {
        SCOPED_TRACE(bend);
        // One frame is rendered after the bend so that the snapshot is taken while the pitch is
        // still on its way to the new value.
        if (bend != 0.0f)
        {
            harness.pitchBend(bend);
            harness.processBlock(1);
        }
        // All that a render changes in a voice and that the second pass needs again: its state and
        // its last outputs.
        struct Snapshot
        {
            E::Voice state;
            float outputLeft, outputRight;
        };
        std::vector<Snapshot> before;
        for (TarnVoice* v : list)
            before.push_back({*E::state(v), v->outputLeft, v->outputRight});
        // Counted before the render, because the number of random draws for the block depends on
        // the voices that have noise at its start.
        int noiseVoices = 0;
        for (TarnVoice* v : list)
            noiseVoices += E::state(v)->noiseActive;
        const float gain = engine().getOutputGain();

        seedRandomForThisThread(4242u);
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        int64_t flags = 0;
        // Called directly, so the buffers hold the voices' sum times the output gain and the
        // harness adds nothing to it.
        engine().renderVoices(nullptr, outputs, frames, &flags, 0);
        std::vector<Snapshot> together;
        for (TarnVoice* v : list)
            together.push_back({*E::state(v), v->outputLeft, v->outputRight});
        ASSERT_EQ(voices().size(), 8u);

        for (size_t k = 0; k < list.size(); ++k)
        {
            *E::state(list[k]) = before[k].state;
            list[k]->outputLeft = before[k].outputLeft;
            list[k]->outputRight = before[k].outputRight;
        }
        // The same seed again, then the draws for the shared noise are skipped: two channels for
        // each lane and frame, at most 2 · 4 · 4096 = 32768. After that the voices' own draws come
        // out as in the first pass.
        seedRandomForThisThread(4242u);
        for (int64_t n = 0; n < 2 * std::min(noiseVoices, int(E::noiseLanes)) * frames; ++n)
            randomBipolar(); // the block's noise, which the engine's buffers still hold
        ASSERT_EQ(engine().getNoiseLane(), 0);
        // The voices are added in list order, as float sums depend on the order; another order
        // could differ in the last bit.
        std::vector<float> soloLeft(frames, 0.0f), soloRight(frames, 0.0f);
        for (TarnVoice* v : list)
            ASSERT_TRUE(E::renderVoice(v, soloLeft.data(), soloRight.data(), frames));

        for (size_t k = 0; k < list.size(); ++k)
        {
            SCOPED_TRACE(k);
            const E::Voice& a = together[k].state;
            const E::Voice& b = *E::state(list[k]);
            // Compared without a tolerance, field by field, so that a failure names the voice, and
            // a difference too small to show in this block's sound is still found.
            for (const auto field :
                 {&E::Voice::mainPhase, &E::Voice::bellPhase, &E::Voice::pitchCurrent, &E::Voice::gainCurrent,
                  &E::Voice::amplitude, &E::Voice::overshoot, &E::Voice::ramp, &E::Voice::magneticRest,
                  &E::Voice::staticRest, &E::Voice::bellAmplitude, &E::Voice::noiseEnvelope,
                  &E::Voice::noiseFilterA, &E::Voice::noiseFilterB, &E::Voice::noiseCoefficient,
                  &E::Voice::noiseRamp, &E::Voice::noiseJumpPhase, &E::Voice::noiseJumpGain})
                EXPECT_EQ(a.*field, b.*field);
            EXPECT_EQ(together[k].outputLeft, list[k]->outputLeft);
            EXPECT_EQ(together[k].outputRight, list[k]->outputRight);
        }
        // Mismatches are counted, not reported one by one, so a failure gives a single line and
        // not thousands.
        int mismatches = 0;
        for (int64_t i = 0; i < frames; ++i)
            mismatches += left[size_t(i)] != soloLeft[size_t(i)] * gain ||
                          right[size_t(i)] != soloRight[size_t(i)] * gain;
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_F(PianoTest, FirstNotesAfterLoadSoundUntrembling)
{
    // With "Tremolo" off the first block passes the tremolo unchanged: both channels equal
    // the engine's own sum (pan mode would otherwise tilt them apart).
    harness.setParameter(E::pNoiseOn, 0.0f);
    harness.noteOn(60, 100, 0);
    const auto out = harness.renderBlock(512);
    // Two silent channels would be equal as well, so some sound is required first.
    EXPECT_GT(TestSupport::Dsp::peakOf(out.left), 0.0);
    EXPECT_EQ(out.left, out.right);
}

TEST_F(PianoTest, SoakInAPatch)
{
    harness.setParameter(E::pTremoloBypass, 0.0f);
    harness.setParameter(E::pTremoloDepth, 0.7f);
    const auto report = harness.soakVoiceManaged(20.0, 113u);
    EXPECT_TRUE(report.finite);
    EXPECT_LT(report.peak, 20.0);
    EXPECT_GT(report.notesSent, 100);
    // Polyphony writes release every voice at once (one notice of all units back), so only the
    // balance counts; the longest release needs up to 14 s to end.
    harness.render(16 * 48000);
    // At the slowest release of 1 / s, 16 s bring a level down to exp(−16) ≈ 1.1e-7 of where it
    // began.
    harness.voiceManaged()->serviceVoices(512);
    EXPECT_EQ(harness.observerLog().heldBudgetUnits, 0);
    EXPECT_GE(report.voicesStarted, report.voicesEnded);
    EXPECT_EQ(harness.voicePool()->getActiveVoiceCount(), 0);
}

TEST_F(PianoTest, TwentyVoicesRenderWithoutAllocating)
{
    // The other voice list makes the default row value mean 20 voices; with the first list it
    // would be 12 and some of the notes would have no voice of their own.
    engine().handleCommand(E::commandPolyphonyList, 0, nullptr);
    harness.processBlock(); // the new count applies here
    harness.setParameter(E::pDecay, 1.0f);
    harness.setParameter(E::pNoiseMix, 1.0f);
    harness.setParameter(E::pBellMix, 1.0f);
    // Keys 30 to 87 in steps of 3, each one sample later than the last, so that the voices do not
    // all start on the same sample.
    for (int i = 0; i < 20; ++i)
        harness.noteOn(30 + 3 * i, 100, i);
    harness.processBlock();
    // The notes are started in the block before, so the count below covers steady playing with all
    // 20 voices.
    EXPECT_EQ(engine().getActiveVoiceCount(), 20);
    EXPECT_EQ(TestSupport::Dsp::allocationsWhilePlaying(harness, 40), 0);
}

TEST_F(PianoTest, RenderCallLongerThanTheNoiseBuffers)
{
    harness.setParameter(E::pNoiseMix, 1.0f);
    harness.setParameter(E::pDecay, 1.0f);
    for (int key : {48, 55, 60, 64, 67})
        harness.noteOn(key, 120, 0);
    // A single call for 30000 frames makes the engine split the block; voices and noise have to
    // carry on across the joins.
    const auto out = harness.renderBlock(30000);
    EXPECT_TRUE(TestSupport::Dsp::allFinite(out.left));
    EXPECT_TRUE(TestSupport::Dsp::allFinite(out.right));
    // The tail past the first piece still sounds, noise included (the channels differ).
    double difference = 0.0;
    // With the tremolo off by default, the channels are equal unless noise is in them, so a
    // difference in the last 5000 frames shows that the noise goes on after the first piece.
    for (size_t i = 25000; i < 30000; ++i)
        difference += std::fabs(out.left[i] - out.right[i]);
    EXPECT_GT(difference, 0.0);
    EXPECT_EQ(engine().getActiveVoiceCount(), 5);
}

TEST(PianoRates, SoakAtOtherRates)
{
    registerVoiceManagedSynthEngines();
    // The coefficients depend on the rate, so the bounds on peak and finite output are tried on
    // both sides of the usual 48 kHz. The rate also goes into the seed, which gives each run its
    // own sequence.
    for (float rate : {44100.0f, 96000.0f})
    {
        SCOPED_TRACE(rate);
        SynthEngineHarness harness("ElectricPianoModel", SynthEngineHarness::InPatch{E::voiceSize}, rate);
        const auto report = harness.soakVoiceManaged(8.0, 7u + uint32_t(rate));
        EXPECT_TRUE(report.finite);
        EXPECT_LT(report.peak, 20.0);
        // The soak's random writes may leave the longest release (1 / s), which needs 14 s to
        // fall from full level to its end: every voice is back within 16.
        harness.render(int64_t(16.0f * rate));
        EXPECT_EQ(harness.voicePool()->getActiveVoiceCount(), 0);
    }
}

TEST(PianoPool, SlotsTooSmallGetNoNotes)
{
    registerVoiceManagedSynthEngines();
    // Slots of half the needed size: the engine has to turn the note down, as setting up its state
    // there would write past the slot's end. The result is silence and no active voice.
    SynthEngineHarness harness("ElectricPianoModel", SynthEngineHarness::InPatch{E::voiceSize / 2});
    harness.noteOn(60, 100, 0);
    const auto out = harness.renderBlock(512);
    EXPECT_EQ(dynamic_cast<E*>(harness.engine())->getActiveVoiceCount(), 0);
    EXPECT_EQ(TestSupport::Dsp::peakOf(out.left), 0.0);
}
} // namespace
