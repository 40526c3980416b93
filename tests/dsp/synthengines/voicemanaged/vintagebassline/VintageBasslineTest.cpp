// plume-libs: plume_allocation_counter
// plume-sanitize: address
#include "dsp/synthengines/voicemanaged/vintagebassline/VintageBassline.h"

#include "dsp/foundation/vqParameterType.h"
#include "dsp/patch/TarnPatch.h"
#include "dsp/synthengines/voicemanaged/common/BandLimitedImpulseTable.h"
#include "tests/support/dsp/SignalLevels.h"
#include "tests/support/dsp/SynthEngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace
{
using namespace Duzar::Ruzave;
using TestSupport::Dsp::estimatePitch;
using TestSupport::Dsp::goertzelMagnitude;
using TestSupport::Dsp::SynthEngineHarness;
using P = VintageBassline::Parameter;

// Plays a bass synth engine through a test harness and checks both what it reports and what it
// renders. The fixture registers the engines and then builds a harness; some tests build their own
// for another rate, a patch or a fresh start. A typical test sets parameters, queues notes and
// renders, then reads the engine's getters or measures the audio. Queued notes act during
// rendering, so a render has to come before such a check, and the spectral tests also let the tone
// settle first.
double cents(double ratio)
{
    return 1200.0 * std::log2(ratio);
}
double noteHz(int key)
{
    return 440.0 * std::pow(2.0, (key - 69) / 12.0);
}

// The comma expression in the constructor registers the engines before the harness looks one up by
// name. It has to stand in the initializer list, because the harness member is built before the
// constructor body runs.
struct BasslineTest : ::testing::Test
{
    explicit BasslineTest(float rate = SynthEngineHarness::defaultRate)
        : harness((registerVoiceManagedSynthEngines(), "VintageBassline"), nullptr, rate)
    {
    }
    // Valid only while the harness holds a VintageBassline; for another type the cast gives null.
    VintageBassline& engine() { return *dynamic_cast<VintageBassline*>(harness.engine()); }
    std::string text(int index, float x)
    {
        char buffer[64] = {};
        harness.engine()->getParameterDescriptor(index)->type->valueToText(buffer, sizeof buffer, x);
        return buffer;
    }
    /** A steady tone without envelopes in the way: no decay, open filter, no filter envelope. */
    void steadyTone(float wave)
    {
        harness.setParameter(P::pWave, wave);
        harness.setParameter(P::pAmpDecay, 1.0f);
        harness.setParameter(P::pCutoff, 1.0f);
        harness.setParameter(P::pEnvMod, 0.5f);
        harness.setParameter(P::pReso, 0.0f);
    }

    SynthEngineHarness harness;
};

TEST_F(BasslineTest, OwnTypesShowTheirTexts)
{
    struct Case
    {
        int index;
        float x;
        const char* expected;
    };
    // The wave control blends between neighbouring shapes, while the other two are centred on 0.5
    // and show the distance from there: 0.25 and 0.75 both lie halfway out, hence 50% on either
    // side.
    const Case cases[] = {
        {P::pWave, 0.0f, "Saw Oct"},      {P::pWave, 0.2f, "39%Oct 61%Sw"}, {P::pWave, 0.34f, "Saw"},
        {P::pWave, 0.5f, "52%Sw 48%Squ"}, {P::pWave, 0.66f, "Square"},      {P::pWave, 1.0f, "Sine"},
        {P::pEQEnv, 0.25f, "Gain 50%"},   {P::pEQEnv, 0.5f, "Off"},         {P::pEQEnv, 0.75f, "Freq 50%"},
        {P::pAttack, 0.0f, "100% Soft"},  {P::pAttack, 0.5f, "Neutral"},    {P::pAttack, 1.0f, "100% Hard"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.index) + " at " + std::to_string(c.x));
        EXPECT_EQ(text(c.index, c.x), c.expected);
    }
    // The id is a C string, so it needs a comparison of characters; EXPECT_EQ would compare
    // pointers. The texts above come back as std::string and compare by content.
    EXPECT_STREQ(harness.engine()->getParameterDescriptor(P::pLevel)->id, "Level");
    EXPECT_EQ(harness.engine()->getParameterCount(0), 24);
}

TEST_F(BasslineTest, ParameterLaws)
{
    struct Case
    {
        float wave, shape, sine, keep;
    };
    // From 0.375 to 0.75 the shape falls in a line from 1 to 0, as 2 - 2 * wave / 0.75. That line
    // would reach 2 at wave 0, where 1.5 is expected, so it does not hold down to the end. Only
    // the last case has a sine amount, and there the ramp is dropped.
    const Case cases[] = {{0.0f, 1.5f, 0.0f, 1.0f},
                          {0.375f, 1.0f, 0.0f, 1.0f},
                          {0.75f, 0.0f, 0.0f, 1.0f},
                          {1.0f, 0.0f, 2.5f, 0.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.wave);
        harness.setParameter(P::pWave, c.wave);
        EXPECT_NEAR(engine().getWaveShape(), c.shape, 1e-6);
        EXPECT_NEAR(engine().getSineAmount(), c.sine, 1e-6);
        EXPECT_NEAR(engine().getRampKeep(), c.keep, 1e-6);
    }
    harness.setParameter(P::pWave, 0.5f);
    // At wave 0.5 the shape is 0.667, and (0.667 * 0.2 + 0.8) * 0.075 * 0.7071² gives 0.0350.
    EXPECT_NEAR(engine().getLevel(), 0.0350, 5e-5);
    harness.setParameter(P::pReso, 0.0f);
    EXPECT_NEAR(engine().getResonanceDamping(), 1.5, 1e-6);
    harness.setParameter(P::pReso, 1.0f);
    EXPECT_NEAR(engine().getResonanceDamping(), 0.02, 1e-6);

    harness.controller(7, 127, -1);
    EXPECT_NEAR(engine().getVolume(), 1.0, 1e-3);
    // With full velocity depth the factor is the velocity curve alone. For 127, x = 0.0048664 *
    // 127 = 0.618 and (x + 1) * x = 1.
    harness.setParameter(P::pVeloToAmp, 1.0f);
    harness.noteOn(45, 127, -1);
    harness.processBlock(64);
    EXPECT_NEAR(engine().getVelocityAmpFactor(), 1.0, 1e-3);
}

TEST_F(BasslineTest, NonFiniteValuesAreIgnored)
{
    harness.setParameter(P::pCutoff, 0.3f);
    harness.setParameter(P::pCutoff, std::numeric_limits<float>::quiet_NaN());
    harness.setParameter(P::pLevel, std::numeric_limits<float>::infinity());
    // The NaN must leave the earlier 0.3 in place. The infinite level is checked through the
    // audio: had it been taken, the rendered samples would not stay finite.
    EXPECT_FLOAT_EQ(harness.engine()->getParameter(P::pCutoff), 0.3f);
    harness.noteOn(45, 100, 0);
    EXPECT_TRUE(TestSupport::Dsp::allFinite(harness.render(4096).left));
}

TEST(BasslinePatch, BendRangeWritesBothPatchRows)
{
    registerVoiceManagedSynthEngines();
    SynthEngineHarness harness("VintageBassline", SynthEngineHarness::InPatch{});
    ASSERT_NE(harness.engine(), nullptr);
    harness.setParameter(P::pPitchBendRange, 0.5f); // 6 semitones
    // Both rows have to hold the same share of a 24-semitone scale, 6 / 24 = 0.25, although the
    // engine's own parameter stands at 0.5.
    EXPECT_NEAR(harness.patch()->getParameter(26), 6.0f / 24.0f, 1e-6);
    EXPECT_NEAR(harness.patch()->getParameter(27), 6.0f / 24.0f, 1e-6);
}

TEST_F(BasslineTest, ImpulseTableProperties)
{
    const float* t = bandLimitedImpulseTable;
    EXPECT_EQ(t[0], 0.0f);
    // Entry 1024 lies outside the mirrored range of 0 to 1023. Interpolation reads one entry past
    // its index, so the last phase of the last tap needs it.
    EXPECT_EQ(t[1024], 0.0f);
    EXPECT_NEAR(t[511], 0.908135, 1e-6);
    EXPECT_NEAR(t[512], 0.908135, 1e-6);
    for (int n = 0; n < 1024; ++n)
        ASSERT_FLOAT_EQ(t[n], t[1023 - n]) << n;
    // The sixteen entries that share a phase p are what one step adds to the output. Their sum
    // must not depend on p, or the height of a step would change with its position between two
    // samples.
    for (int p = 0; p < 64; ++p)
    {
        double sum = 0.0;
        for (int k = 0; k < 16; ++k)
            sum += t[p + 64 * k];
        EXPECT_NEAR(sum, 0.97512, 1e-5) << p;
    }
}

TEST_F(BasslineTest, WaveformsHaveTheirHarmonics)
{
    const double rate = SynthEngineHarness::defaultRate;
    const int key = 45; // 110 Hz
    const double f = noteHz(key);
    auto tone = [&](float wave, float sub, float fifth)
    {
        // All notes off and a second of rendering let the previous tone fade, so the new note does
        // not join it as legato.
        harness.controller(123, 0, -1);
        harness.render(48000);
        steadyTone(wave);
        harness.setParameter(P::pSub, sub);
        harness.setParameter(P::pFifth, fifth);
        harness.noteOn(key, 127, 0);
        // The first 0.2 s are thrown away as settling time. The second that follows holds a whole
        // number of cycles of 55, 110 and 165 Hz, which keeps the partials apart in the
        // measurement.
        harness.render(9600);
        return harness.render(48000).left;
    };
    auto db = [&](const std::vector<float>& s, double hz, double ref)
    { return 20.0 * std::log10(goertzelMagnitude(s, hz, rate) / ref); };

    const auto saw = tone(0.375f, 0.0f, 0.0f);
    const double sawFundamental = goertzelMagnitude(saw, f, rate);
    // A saw: every harmonic near 1/n.
    EXPECT_NEAR(db(saw, 2 * f, sawFundamental), -6.0, 2.0);
    EXPECT_NEAR(db(saw, 3 * f, sawFundamental), -9.5, 2.0);

    // An ideal square has no even harmonics, so the 2nd and 4th must be nearly gone while the 3rd
    // stays at 1/3, or -9.5 dB.
    const auto square = tone(0.75f, 0.0f, 0.0f);
    const double squareFundamental = goertzelMagnitude(square, f, rate);
    EXPECT_LT(db(square, 2 * f, squareFundamental), -30.0);
    EXPECT_LT(db(square, 4 * f, squareFundamental), -30.0);
    EXPECT_NEAR(db(square, 3 * f, squareFundamental), -9.5, 2.0);

    const auto sine = tone(1.0f, 0.0f, 0.0f);
    const double sineFundamental = goertzelMagnitude(sine, f, rate);
    EXPECT_LT(db(sine, 2 * f, sineFundamental), -30.0);
    EXPECT_LT(db(sine, 3 * f, sineFundamental), -25.0);

    const auto layered = tone(0.375f, 1.0f, 1.0f);
    const double layeredFundamental = goertzelMagnitude(layered, f, rate);
    // The sub sounds at half the pitch, 55 Hz, and the fifth at 1.5 times, 165 Hz. The plain saw
    // serves as the control: it must have almost nothing at either place, so the energy comes from
    // the two added layers.
    EXPECT_GT(db(layered, 0.5 * f, layeredFundamental), -20.0);
    EXPECT_GT(db(layered, 1.5 * f, layeredFundamental), -12.0);
    EXPECT_LT(db(saw, 0.5 * f, sawFundamental), -40.0);
    EXPECT_LT(db(saw, 1.5 * f, sawFundamental), -40.0);
}

TEST_F(BasslineTest, DeferredNoteSoundsAfterOffsetPlusOne)
{
    harness.noteOn(45, 100, 10);
    const auto out = harness.renderBlock(64).left;
    // Offset 10 leaves samples 0 to 10 at exactly zero and makes sample 11 the first to sound. By
    // the same rule, offset -1 in other tests starts a note on the first rendered sample.
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(out[size_t(i)], 0.0f) << i;
    EXPECT_NE(out[11], 0.0f);
    EXPECT_EQ(harness.observerLog().heldBudgetUnits, VintageBassline::ownVoiceCost);
}

TEST_F(BasslineTest, LegatoGlidesAndTheLastReleaseReleases)
{
    const float dt = 1.0f / SynthEngineHarness::defaultRate;
    const float a = float(noteHz(45)) * dt;
    const float b = float(noteHz(52)) * dt;
    // Without decay, a change in the amplitude level can come only from a release or a restart,
    // which the checks below rely on.
    harness.setParameter(P::pAmpDecay, 1.0f);
    harness.noteOn(45, 100, 0);
    harness.render(2048);
    EXPECT_NEAR(engine().getCurrentFrequency(), a, 1e-7);
    harness.noteOn(52, 100, 0);
    harness.render(64);
    // After 64 samples the pitch has to lie strictly between the two notes: it has left 110 Hz but
    // not jumped to 164.8 Hz.
    EXPECT_GT(engine().getCurrentFrequency(), a);
    EXPECT_LT(engine().getCurrentFrequency(), b * 0.99f);
    harness.render(48000);
    EXPECT_NEAR(engine().getCurrentFrequency(), b, 1e-6);
    const float levelHeld = engine().getAmpLevel();

    harness.noteOff(52, 0);
    harness.render(64);
    // Releasing the newer key returns the target to the key still held. The pitch glides back from
    // above, and the level stays because the voice is not released.
    EXPECT_FLOAT_EQ(engine().getTargetFrequency(), a);
    EXPECT_GT(engine().getCurrentFrequency(), a);
    EXPECT_NEAR(engine().getAmpLevel(), levelHeld, 0.01);

    // With no key left the voice releases, and 4800 samples, a tenth of a second, must take it
    // below 1% of the held level.
    harness.noteOff(45, 0);
    harness.render(4800);
    EXPECT_LT(engine().getAmpLevel(), 0.01 * levelHeld);
}

TEST_F(BasslineTest, RetriggerRestartsEnvelopesNotPhases)
{
    harness.setParameter(P::pRetriggerEnv, 1.0f);
    harness.setParameter(P::pAttack, 0.0f);
    harness.noteOn(45, 100, 0);
    harness.render(9600);
    // The 9600 samples are well beyond the 50 ms soft attack, so the level is 1 before the second
    // note; a low value afterwards can only come from a restart.
    EXPECT_FLOAT_EQ(engine().getAttackLevel(), 1.0f);
    const float phase = engine().getMainPhase();
    harness.noteOn(52, 100, -1);
    harness.render(1);
    // The attack starts again from 0; the phase carried on.
    EXPECT_LT(engine().getAttackLevel(), 0.01f);
    EXPECT_NE(engine().getMainPhase(), 0.5f);
    EXPECT_NE(engine().getMainPhase(), phase);
}

TEST_F(BasslineTest, StartPhase180StartsAtZeroWithBothStepsDone)
{
    harness.setParameter(P::pStartPhaseMode, 1.0f);
    harness.noteOn(45, 100, -1);
    // Neither zero-length call may use up the queued note or touch the null buffers.
    harness.processBlock(0);
    harness.engine()->process(nullptr, nullptr, 0, nullptr, 0);
    // The queued note starts at the next render: one sample on, both phases have moved once.
    harness.render(1);
    const float c = float(noteHz(45)) / SynthEngineHarness::defaultRate;
    // Starting from 0, the first decrement goes below zero and wraps: 110 Hz gives c = 0.00229 and
    // a phase of 0.99771. The fifth runs 1.5 times as fast and ends at 0.99656. A mid-cycle step
    // still pending would be due at phase 0, hence both steps count as done.
    EXPECT_NEAR(engine().getMainPhase(), 1.0f - c, 1e-6);
    EXPECT_NEAR(engine().getFifthPhase(), 1.0f - 1.5f * c, 1e-6);
}

TEST_F(BasslineTest, PitchBendRaisesByTheRange)
{
    steadyTone(1.0f);
    harness.noteOn(57, 127, 0);
    harness.render(4800);
    const double plain = estimatePitch(harness.render(48000).left, SynthEngineHarness::defaultRate);
    harness.pitchBend(1.0f, 0, 2, 2);
    harness.render(4800);
    const double bent = estimatePitch(harness.render(48000).left, SynthEngineHarness::defaultRate);
    EXPECT_NEAR(plain, 220.0, 0.05);
    // Two semitones are 200 cents, a factor of 1.1225 that takes 220 Hz to about 246.9 Hz.
    EXPECT_NEAR(cents(bent / plain), 200.0, 0.1);
    EXPECT_NEAR(engine().getPitchBendFactor(), std::pow(2.0, 2.0 / 12.0), 1e-6);
}

TEST_F(BasslineTest, StartsAndEndsOncePerSoundingPeriod)
{
    harness.noteOn(45, 100, 0);
    // This note overlaps the first, so both belong to one sounding period and acquire the budget
    // once. The note at key 50 comes after silence and opens the second period, which all notes
    // off ends instead of a note-off.
    harness.noteOn(48, 100, 100);
    harness.render(4800);
    harness.noteOff(45, 0);
    harness.noteOff(48, 0);
    harness.render(48000);
    harness.noteOn(50, 100, 0);
    harness.render(4800);
    harness.controller(123, 0, 0);
    harness.render(48000);
    int started = 0;
    int ended = 0;
    for (const auto& n : harness.observerLog().notifications)
    {
        started += n.kind == vqObserver::kindBudgetAcquired;
        ended += n.kind == vqObserver::kindBudgetReturned;
    }
    EXPECT_EQ(started, 2);
    EXPECT_EQ(ended, 2);
    EXPECT_EQ(harness.observerLog().heldBudgetUnits, 0);
}

TEST(BasslineRates, SoakInAPatchAtEachRate)
{
    registerVoiceManagedSynthEngines();
    for (float rate : {32000.0f, 44100.0f, 48000.0f, 96000.0f})
    {
        SCOPED_TRACE(rate);
        SynthEngineHarness harness("VintageBassline", SynthEngineHarness::InPatch{}, rate);
        ASSERT_NE(harness.engine(), nullptr);
        // The seed differs for each rate, so the runs do not all play the same events, yet each
        // can be repeated.
        const auto report = harness.soakVoiceManaged(10.0, 1234u + uint32_t(rate));
        EXPECT_TRUE(report.finite);
        EXPECT_LT(report.peak, 4.0);
        EXPECT_GT(report.notesSent, 100);
        // Every voice started must also end and leave the pool; a difference here means a voice
        // was left behind.
        EXPECT_EQ(report.voicesStarted, report.voicesEnded);
        EXPECT_EQ(report.poolActiveAfter, 0);
    }
}

TEST(BasslineRates, TopNoteWithTheHighestBoostStaysFinite)
{
    registerVoiceManagedSynthEngines();
    // The low rate makes this a hard corner: key 127 is about 12544 Hz, close to the 16 kHz limit
    // of the band, and the boost frequency is set to its top. The peak check keeps silence from
    // passing as finite output.
    SynthEngineHarness harness("VintageBassline", nullptr, 32000.0f);
    harness.setParameter(P::pEQFreq, 1.0f);
    harness.setParameter(P::pEQGain, 1.0f);
    harness.noteOn(127, 127, 0);
    const auto out = harness.render(32000);
    EXPECT_TRUE(TestSupport::Dsp::allFinite(out.left));
    EXPECT_GT(TestSupport::Dsp::peakOf(out.left), 0.0);
}

TEST_F(BasslineTest, BoostAtZeroDecibelsPassesTheSignalUnchanged)
{
    // At 0 dB the peaking filter is an identity whatever its frequency.
    auto render = [&](float frequency)
    {
        // A new harness for each render gives both the same starting state, so the outputs can be
        // compared sample by sample. The EQ envelope is off at 0.5 and cannot move the gain away
        // from 0 dB.
        SynthEngineHarness harness("VintageBassline");
        harness.setParameter(P::pEQGain, 0.0f);
        harness.setParameter(P::pEQEnv, 0.5f);
        harness.setParameter(P::pEQFreq, frequency);
        harness.noteOn(40, 100, 0);
        return harness.render(4096).left;
    };
    const auto low = render(0.0f);
    const auto high = render(1.0f);
    ASSERT_EQ(low.size(), high.size());
    double worst = 0.0;
    for (size_t i = 0; i < low.size(); ++i)
        worst = std::max(worst, std::fabs(double(low[i]) - double(high[i])));
    // Rounding of b0 = (1 + α)/(1 + α) only; a filter that is not an identity moves whole dBs.
    EXPECT_LT(worst, 2e-3 * TestSupport::Dsp::peakOf(low));
    EXPECT_GT(TestSupport::Dsp::peakOf(low), 0.01);
}

TEST_F(BasslineTest, AttackLaws)
{
    const float rate = SynthEngineHarness::defaultRate;
    harness.setParameter(P::pAttack, 0.0f); // linear over 50 ms
    harness.noteOn(45, 100, -1);
    // 50 ms are 2400 samples at 48 kHz, so 1200 must reach one half and the next 1200 the end.
    harness.render(1200);
    EXPECT_NEAR(engine().getAttackLevel(), 0.5, 0.01);
    harness.render(1200);
    EXPECT_FLOAT_EQ(engine().getAttackLevel(), 1.0f);

    // The first note has to be gone before the next one, which otherwise would join it instead of
    // starting its own attack.
    harness.controller(123, 0, -1);
    harness.render(96000);
    harness.setParameter(P::pAttack, 1.0f); // 8 times, back to 1 within a third of a period
    harness.noteOn(45, 100, -1);
    harness.render(1);
    EXPECT_GT(engine().getAttackLevel(), 7.5f);
    // One period of 110 Hz is 436 samples, and a third of it 145.
    harness.render(int64_t(rate / noteHz(45) / 3.0));
    EXPECT_FLOAT_EQ(engine().getAttackLevel(), 1.0f);
}

TEST_F(BasslineTest, AllNotesOffActsOneSampleEarly)
{
    auto render = [&](bool allOff)
    {
        SynthEngineHarness harness("VintageBassline");
        harness.noteOn(45, 100, 0);
        harness.render(2048);
        if (allOff) harness.controller(123, 0, 100);
        return harness.renderBlock(512).left;
    };
    const auto plain = render(false);
    const auto stopped = render(true);
    // Starts at the size of the block, so two equal renders would fail the check instead of
    // matching by chance.
    size_t first = plain.size();
    for (size_t i = 0; i < plain.size(); ++i)
        if (plain[i] != stopped[i])
        {
            first = i;
            break;
        }
    // Handled before sample 99: the decay it changes shows from sample 100.
    EXPECT_EQ(first, 100u);
}

TEST_F(BasslineTest, NotesReadTheirWholeAndFineOffsets)
{
    harness.noteOnTransposed(45, 100, 12, 0.5f, -1);
    harness.render(16);
    // 45 + 12 + 0.5 is 57.5, or about 226.4 Hz. The target is read rather than the current pitch,
    // so a glide has no influence.
    const double expected =
        440.0 * std::pow(2.0, (45 + 12 + 0.5 - 69) / 12.0) / SynthEngineHarness::defaultRate;
    EXPECT_NEAR(engine().getTargetFrequency(), expected, 1e-6 * expected);
}

TEST_F(BasslineTest, HighSawAliasesLessThanANaiveSaw)
{
    const double rate = SynthEngineHarness::defaultRate;
    steadyTone(0.375f);
    // The impulses carry 0.97512 of each step, so the integrator settles below zero in
    // proportion to pitch / leak: a high leak keeps a top note inside the limiter.
    harness.setParameter(P::pHPFCutoff, 1.0f);
    harness.noteOn(111, 127, 0);
    harness.render(4800);
    const auto saw = harness.render(48000).left;
    const double f = noteHz(111);
    std::vector<float> naive(saw.size());
    for (size_t i = 0; i < naive.size(); ++i)
    {
        const double phase = std::fmod(double(i) * f / rate, 1.0);
        naive[i] = float(1.0 - 2.0 * phase);
    }
    // Energy at the folded images of harmonics 5 to 12, relative to the fundamental.
    auto aliasDb = [&](const std::vector<float>& s)
    {
        double power = 0.0;
        for (int k = 5; k <= 12; ++k)
        {
            // Subtracts the nearest multiple of the rate: the 5th harmonic, 24890 Hz, folds to
            // 23110 Hz and the 10th, 49780 Hz, to 1780 Hz. The 4th, at 19912 Hz, still lies below
            // half the rate, so the sum starts at 5.
            const double folded = std::fabs(k * f - rate * std::round(k * f / rate));
            power += std::pow(goertzelMagnitude(s, folded, rate), 2.0);
        }
        return 10.0 * std::log10(power / std::pow(goertzelMagnitude(s, f, rate), 2.0));
    };
    // Both levels are relative to their own fundamental, so the different loudness of the two
    // signals does not count.
    EXPECT_LT(aliasDb(saw), aliasDb(naive) - 10.0);
}

TEST_F(BasslineTest, SteadyRenderingAllocatesNothing)
{
    EXPECT_EQ(TestSupport::Dsp::allocationsWhilePlaying(harness, 64), 0);
}
} // namespace
