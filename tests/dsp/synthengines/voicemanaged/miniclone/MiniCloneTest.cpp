// plume-libs: plume_allocation_counter
// plume-sanitize: address
#include "dsp/synthengines/voicemanaged/miniclone/MiniClone.h"

#include "dsp/foundation/Random.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "tests/support/dsp/SynthEngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using TestSupport::Dsp::SynthEngineHarness;
using E = MiniClone::MiniClone;

/** The normalised value of option k of a list of n + 1 options. */
float option(int k, int n)
{
    // n is the index of the last option and not the number of options: option(1, 2) is 0.5, the
    // middle one of three, and option(5, 5) is 1.
    return float(k) / float(n);
}

struct MiniCloneTest : ::testing::Test
{
    // The comma expression registers the engines before the harness is built by name. It has to
    // happen inside the initialiser, since the constructor's body would run too late.
    MiniCloneTest()
        : harness((registerVoiceManagedSynthEngines(), "MiniClone"),
                  SynthEngineHarness::InPatch{E::voiceSize})
    {
    }
    E& engine() { return *dynamic_cast<E*>(harness.engine()); }
    std::string text(int index, float x)
    {
        char buffer[64] = {};
        engine().getParameterDescriptor(index)->type->valueToText(buffer, sizeof buffer, x);
        return buffer;
    }
    // Collects the engine's voices in list order, newest first, as the tests below rely on. The
    // pointers are a snapshot: after more rendering a voice may have gone back to the pool, so the
    // list is fetched again.
    std::vector<TarnVoice*> voices()
    {
        std::vector<TarnVoice*> all;
        for (TarnVoice* v = engine().getFirstVoice(); v != nullptr; v = v->nextInUser)
            all.push_back(v);
        return all;
    }
    // Needs at least one active voice, as it goes straight to the state of the list's head.
    MiniClone::Voice& first() { return E::stateOf(engine().getFirstVoice()); }
    // The log keeps growing over a test, so callers compare with a count taken earlier instead of
    // expecting a fixed number.
    int kindCount(int32_t kind, int64_t index)
    {
        int n = 0;
        for (const auto& note : harness.observerLog().notifications)
            n += note.kind == kind && note.index == index;
        return n;
    }

    SynthEngineHarness harness;
};

TEST_F(MiniCloneTest, VoiceStateFitsThePoolSlot)
{
    // The harness's default slot is 1024 bytes; the engine's voices need this much.
    EXPECT_LE(E::voiceSize, 1024u);
    EXPECT_EQ(alignof(E), 32u);
}

TEST_F(MiniCloneTest, ParameterLaws)
{
    EXPECT_EQ(text(E::pOsc1Range, engine().getParameterDescriptor(E::pOsc1Range)->defaultValue), "8'");
    struct Case
    {
        const char* what;
        int index;
        float x;
        // A plain function pointer, so the readers in the table must be lambdas without captures.
        float (*read)(E&);
        float expected;
        float tolerance;
    };
    // The cases run on one engine and their settings add up. The order matters in one place: the
    // write of 7 to pOsc1Range leaves the stored value at 1 and the factor at 4, which the NaN
    // check after the loop expects to find unchanged. The release law jumps at its end, from 30 s
    // at 0.99 to 3600 s at 1, and a pitch of 7 semitones is 2^(7/12) = 1.4983.
    const Case cases[] = {
        {"release 1.0", E::pAmpRelease, 1.0f, [](E& e) { return e.getAmpSettings().release; }, 3600.0f,
         1e-3f},
        {"release 0.99", E::pAmpRelease, 0.99f, [](E& e) { return e.getAmpSettings().release; }, 30.0f,
         0.05f},
        {"attack 0.1", E::pAmpAttack, 0.1f, [](E& e) { return e.getAmpSettings().attack; }, 0.01f, 1e-6f},
        {"glide time 1", E::pGlideTime, 1.0f, [](E& e) { return e.getGlideTime(); }, 1.0f, 1e-6f},
        {"gain 0.5", E::pGain, 0.5f, [](E& e) { return e.getOutputLevels()[1]; }, 1.0f, 1e-6f},
        {"range above 1 clamps", E::pOsc1Range, 7.0f, [](E& e) { return e.getRangeFactors()[0]; }, 4.0f,
         0.0f},
        {"range below 0 clamps", E::pOsc2Range, -3.0f, [](E& e) { return e.getRangeFactors()[1]; }, 0.03125f,
         0.0f},
        {"osc 2 up 7", E::pOsc2Pitch, 1.0f, [](E& e) { return e.getPitchRatios()[1]; }, 1.4983071f, 1e-5f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        harness.setParameter(c.index, c.x);
        EXPECT_NEAR(c.read(engine()), c.expected, c.tolerance);
    }
    // NaN is ignored: the stored value and the law stay.
    harness.setParameter(E::pOsc1Range, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(engine().getParameter(E::pOsc1Range), 1.0f);
    EXPECT_EQ(engine().getRangeFactors()[0], 4.0f);

    for (int i = 0; i < E::parameterCount; ++i)
        EXPECT_EQ(engine().isParameterDescriptorDynamic(i), i == E::pModWheel) << i;
}

TEST_F(MiniCloneTest, PolyphonyOptionsAndTheirChangeFlag)
{
    struct Case
    {
        int from, to;
        int voices;
        bool unison, changed;
    };
    // Options 0 and 1 both play one voice and differ only in retriggering, so going between them
    // is no polyphony change. Options 2 to 4 give that many voices, and option 5 gives three in
    // unison.
    const Case cases[] = {
        {0, 1, 1, false, false}, {1, 0, 1, false, false}, {0, 2, 2, false, true},
        {2, 3, 3, false, true},  {3, 4, 4, false, true},  {4, 5, 3, true, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.to);
        harness.setParameter(E::pPolyphony, option(c.from, 5));
        harness.processBlock(); // applies and clears a pending change
        harness.setParameter(E::pPolyphony, option(c.to, 5));
        EXPECT_EQ(engine().getPolyphonyCount(), c.voices);
        EXPECT_EQ(engine().isUnison(), c.unison);
        EXPECT_EQ(engine().isPolyphonyChanged(), c.changed);
        EXPECT_EQ(engine().isRetriggerMode(), c.to == 1);
    }
}

TEST_F(MiniCloneTest, LfoRatesSyncAndTheSwappedDescriptor)
{
    const float fs = SynthEngineHarness::defaultRate;
    // The descriptor's type pointer is kept to recognise the swap: switching sync on must replace
    // it and switching it off must bring the same object back.
    const auto* hz = engine().getParameterDescriptor(E::pLfoSpeed)->type;
    const int before = kindCount(vqObserver::kindDescriptor, E::pLfoSpeed);
    harness.setParameter(E::pLfoSync, 1.0f);
    EXPECT_NE(engine().getParameterDescriptor(E::pLfoSpeed)->type, hz);
    EXPECT_EQ(text(E::pLfoSpeed, option(10, 16)), "4");
    struct Case
    {
        int division;
        float hz;
    };
    for (const Case c : {Case{10, 2.0f}, Case{16, 8.0f}})
    {
        SCOPED_TRACE(c.division);
        harness.setParameter(E::pLfoSpeed, option(c.division, 16));
        // The LFO's phase covers two units per cycle, hence the factor 2: 2 Hz at 48000 samples
        // per second is an increment of about 0.0000833.
        EXPECT_NEAR(engine().getLfo().increment, 2.0f * c.hz / fs, 1e-8f);
    }
    // A tempo far beyond reason still keeps the rate at half the sample rate.
    harness.stream().setTempo(1.0e7);
    engine().tempoChanged(0x20, 0.0f);
    // With a cycle two units long, an increment of 1 is one cycle in two samples, which is half
    // the sample rate.
    EXPECT_EQ(engine().getLfo().increment, 1.0f);
    harness.setParameter(E::pLfoSync, 0.0f);
    EXPECT_EQ(engine().getParameterDescriptor(E::pLfoSpeed)->type, hz);
    // One notice for each swap. The speed writes and the tempo change in between must not add
    // more.
    EXPECT_EQ(kindCount(vqObserver::kindDescriptor, E::pLfoSpeed), before + 2);
    // The other engines' copies are their own.
    SynthEngineHarness other("MiniClone", SynthEngineHarness::InPatch{E::voiceSize});
    harness.setParameter(E::pLfoSync, 1.0f);
    EXPECT_EQ(other.engine()->getParameterDescriptor(E::pLfoSpeed)->type, hz);
}

TEST_F(MiniCloneTest, Osc3InLfoRangeAndTheFeedbackSwitch)
{
    harness.setParameter(E::pOsc3KeyboardControl, 0.0f);
    harness.setParameter(E::pOsc3Range, 0.0f);
    for (const auto& [x, hz] : {std::pair{0.0f, 0.1f}, std::pair{1.0f, 50.0f}})
    {
        harness.setParameter(E::pOsc3Pitch, x);
        // Without keyboard control the oscillator runs from middle C, and the lowest range divides
        // that by 32, to 8.176 Hz. The pitch ratio makes up the rest: about 0.0122 for 0.1 Hz and
        // 6.12 for 50 Hz. The tolerance is relative because the two ends lie so far apart.
        EXPECT_NEAR(engine().getPitchRatios()[2] * 261.63f * 0.03125f, hz, hz * 1e-4f);
    }
    harness.setParameter(E::pFeedback, 0.5f);
    harness.setParameter(E::pExternalInputOn, 0.0f);
    // The external input's switch silences only its own level at index 0; the feedback level at
    // index 3 stays.
    EXPECT_EQ(engine().getOutputLevels()[0], 0.0f);
    EXPECT_FLOAT_EQ(engine().getOutputLevels()[3], 0.25f);
    harness.setParameter(E::pExternalInputOn, 1.0f);
    harness.setParameter(E::pExternalInputInvert, 1.0f);
    // The inversion is carried by the sign of the level.
    EXPECT_FLOAT_EQ(engine().getOutputLevels()[0], -1.0f);
}

TEST_F(MiniCloneTest, BendRangesWriteThePatchRows)
{
    harness.setParameter(E::pBendUp, 1.0f);
    harness.setParameter(E::pBendDown, 0.5f);
    // The patch stores a bend range as a fraction of 24 semitones. Full up is 12 semitones and
    // reads 0.5; half down is 6 and reads 0.25.
    EXPECT_NEAR(harness.patch()->getParameter(26), 12.0f / 24.0f, 1e-6);
    EXPECT_NEAR(harness.patch()->getParameter(27), 6.0f / 24.0f, 1e-6);
}

TEST_F(MiniCloneTest, ModulationRatioEnds)
{
    EXPECT_EQ(E::modulationRatio(0.0f), 1.0f);
    // Full modulation is 17 semitones either way, a ratio of about 2.67 up and its reciprocal
    // 0.375 down.
    EXPECT_NEAR(E::modulationRatio(1.0f), std::pow(2.0, 17.0 / 12.0), 1e-5);
    EXPECT_NEAR(E::modulationRatio(-1.0f), std::pow(2.0, -17.0 / 12.0), 1e-6);
}

TEST_F(MiniCloneTest, GlideLastsItsSemitonesTimesTheFactor)
{
    harness.setParameter(E::pGlideMode, option(1, 2));
    harness.setParameter(E::pGlideTime, 1.0f);
    struct Case
    {
        int from, to, samples;
    };
    // The same twelve semitones take about 0.73 s upwards and 1.17 s downwards at 48 kHz, so the
    // time per semitone depends on the direction and both have to be tried.
    for (const Case c : {Case{60, 72, 34827}, Case{72, 60, 56260}})
    {
        SCOPED_TRACE(c.to);
        harness.noteOn(c.from, 100);
        harness.processBlock();
        harness.noteOn(c.to, 100);
        harness.processBlock();
        ASSERT_EQ(voices().size(), 1u);
        // The re-target lands one sample in; every later sample counts the glide down.
        EXPECT_EQ(first().glideCount + 511, c.samples);
        // Both keys are let go and a second is rendered, so the next pair begins with a new voice
        // and not with a glide from this one.
        harness.controller(123, 0);
        harness.noteOff(c.from);
        harness.noteOff(c.to);
        harness.render(48000);
    }
}

TEST_F(MiniCloneTest, IncrementIsHeldAtHalf)
{
    harness.setParameter(E::pOsc1Range, 1.0f);
    harness.noteOn(127, 100);
    // Key 127 is 12544 Hz; the range factor of 4 and an octave of bend make it about 100 kHz, an
    // increment near 2.09. That is far above the limit, so the test fails clearly if nothing holds
    // it.
    harness.pitchBend(1.0f, 0, 12, 12);
    harness.processBlock(64);
    const float before = first().oscillators.phase[0];
    // A block of one sample makes the difference of the two phases the increment itself. Adding 1
    // before fmod covers a wrap: from 0.7 to 0.2 the difference is -0.5, which becomes 0.5.
    harness.processBlock(1);
    const float after = first().oscillators.phase[0];
    EXPECT_FLOAT_EQ(std::fmod(after - before + 1.0f, 1.0f), 0.5f);
}

TEST_F(MiniCloneTest, AnalogZeroGivesExactPulseWidths)
{
    harness.setParameter(E::pOsc1Shape, option(2, 7)); // HalfSaw
    harness.setParameter(E::pOsc2Shape, option(5, 7)); // Square
    harness.setParameter(E::pOsc3Shape, option(6, 7)); // Pulse25
    harness.noteOn(60, 100);
    harness.processBlock();
    // Read from the voice itself after its first block. Exact comparison is intended, since any
    // drift added to the widths would show. The fourth entry belongs to none of the three
    // oscillators and stays at 0.5.
    const float* widths = first().oscillators.pulsePosition;
    EXPECT_EQ(widths[0], 0.75f);
    EXPECT_EQ(widths[1], 0.485f);
    EXPECT_EQ(widths[2], 0.285f);
    EXPECT_EQ(widths[3], 0.5f);
    // A shape change reaches a sounding voice at its next control update.
    harness.setParameter(E::pOsc3Shape, 1.0f);
    harness.processBlock(64);
    EXPECT_EQ(first().oscillators.pulsePosition[2], 0.165f);
}

TEST_F(MiniCloneTest, VcaModulationWithoutModulationIsSilent)
{
    harness.setParameter(E::pVcaModulation, 1.0f);
    harness.noteOn(60, 100);
    EXPECT_EQ(harness.render(4096).peak(), 0.0f);
    // The same held note is heard once the switch is off, which proves that the silence before
    // came from the modulation and not from a missing voice.
    harness.setParameter(E::pVcaModulation, 0.0f);
    EXPECT_GT(harness.render(4096).peak(), 0.01f);
}

TEST_F(MiniCloneTest, DelayedStartsSoundAfterTheirOffsetPlusOne)
{
    harness.setParameter(E::pCutoff, 1.0f);
    harness.noteOn(60, 127, 10);
    const auto block = harness.renderBlock();
    // The voice begins at 10 + 1 = 11, and its first sample is still 0 because the attack starts
    // from there; sample 12 is the first that can be heard.
    for (int i = 0; i <= 11; ++i)
        EXPECT_EQ(block.left[size_t(i)], 0.0f) << i;
    EXPECT_NE(block.left[12], 0.0f);

    // Beyond the block: nothing added, the voice waits alive.
    harness.controller(120, 0);
    harness.render(4800);
    ASSERT_TRUE(voices().empty());
    harness.noteOn(64, 127, 600);
    EXPECT_EQ(harness.renderBlock().peak(), 0.0f);
    EXPECT_EQ(voices().size(), 1u);
    const auto next = harness.renderBlock();
    // Offset 600 lies 88 samples into the second block of 512. The index works out at 88, the last
    // sample before the voice starts at 89.
    EXPECT_EQ(next.left[600 + 1 - 512 - 1], 0.0f);
    EXPECT_GT(next.peak(), 0.0f);
}

TEST_F(MiniCloneTest, ANoteOffAtItsNoteOnsOffsetEndsTheNoteAndAnEarlierOneDoesNot)
{
    struct Case
    {
        int on, off;
        size_t sounding;
    };
    // At equal offsets the events keep the order they were sent in, so the note-off finds its
    // note. One at offset 4 comes before the note-on at 10 and finds nothing to end, so the voice
    // is still there after two seconds.
    for (const Case c : {Case{10, 10, 0}, Case{10, 30, 0}, Case{10, 4, 1}})
    {
        SCOPED_TRACE(c.off);
        harness.noteOn(60, 100, c.on);
        harness.noteOff(60, c.off);
        harness.render(48000 * 2);
        EXPECT_EQ(voices().size(), c.sounding);
        harness.controller(120, 0);
        harness.render(4800);
    }
}

TEST_F(MiniCloneTest, MonoSecondKeyStealsTheFirstWhichFades)
{
    harness.noteOn(60, 100);
    harness.processBlock();
    harness.noteOn(64, 100);
    harness.processBlock(256);
    // The new voice stands at the head of the list and the stolen one behind it, so the fading
    // voice is at index 1.
    ASSERT_EQ(voices().size(), 2u);
    EXPECT_EQ(voices()[1]->state, 0);
    // 50 ms at 48 kHz: 2400 samples of fade, then the closing 64-sample segment.
    harness.processBlock(2000);
    EXPECT_EQ(voices().size(), 2u);
    harness.processBlock(512);
    EXPECT_EQ(voices().size(), 1u);
    EXPECT_EQ(engine().getFirstVoice()->key, 64);
}

TEST_F(MiniCloneTest, LegatoTakesTheVoiceOverAndRetriggerRestarts)
{
    // With this glide mode a second key re-targets the sounding voice, so one voice remains where
    // the steal in the preceding test left two for a while.
    harness.setParameter(E::pGlideMode, option(1, 2));
    for (const bool retrigger : {false, true})
    {
        SCOPED_TRACE(retrigger);
        harness.setParameter(E::pPolyphony, option(retrigger ? 1 : 0, 5));
        harness.noteOn(60, 100);
        // Long enough for the first note's attack to end. A voice found in its attack 16 samples
        // after the second key must therefore have been restarted, and one taken over by legato
        // must not be.
        harness.render(2048);
        harness.noteOn(67, 100);
        harness.processBlock(16);
        ASSERT_EQ(voices().size(), 1u);
        EXPECT_EQ(engine().getFirstVoice()->key, 67);
        EXPECT_GT(first().glideCount, 0);
        EXPECT_EQ(first().ampEnvelope.stage == MiniClone::Envelope::attack, retrigger);
        harness.controller(120, 0);
        harness.render(4800);
    }
}

TEST_F(MiniCloneTest, UnisonStacksThreeDetunedVoicesAndReTargetsThem)
{
    harness.setParameter(E::pPolyphony, 1.0f);
    harness.setParameter(E::pUnisonDetune, 1.0f);
    // The polyphony change is pending until a block is processed; the note has to come after it to
    // get three voices.
    harness.processBlock();
    harness.noteOn(60, 100);
    harness.processBlock();
    auto all = voices();
    ASSERT_EQ(all.size(), 3u);
    std::vector<float> offsets;
    for (TarnVoice* v : all)
        offsets.push_back(E::stateOf(v).detuneOffset);
    // The list order is not the order of the offsets, so they are sorted before the comparison.
    // Full detune spreads the outer voices by 0.24 semitones.
    std::sort(offsets.begin(), offsets.end());
    EXPECT_EQ(offsets, (std::vector<float>{-0.24f, 0.0f, 0.24f}));
    EXPECT_FLOAT_EQ(E::stateOf(all[0]).note, 60.0f - 0.24f);

    // A second key moves the same three voices instead of adding three more. When it is let go,
    // the first key is still held and the voices return to it.
    harness.noteOn(65, 100);
    harness.processBlock();
    all = voices();
    ASSERT_EQ(all.size(), 3u);
    for (TarnVoice* v : all)
        EXPECT_EQ(v->key, 65);
    harness.noteOff(65);
    harness.processBlock();
    for (TarnVoice* v : voices())
        EXPECT_EQ(v->key, 60);
}

TEST_F(MiniCloneTest, PedalControllersAndPressure)
{
    // Two voices are needed so that the second key does not steal the first.
    harness.setParameter(E::pPolyphony, option(2, 5));
    harness.processBlock();
    harness.controller(64, 127);
    harness.noteOn(60, 100);
    harness.noteOn(64, 100);
    harness.processBlock();
    harness.noteOff(60);
    harness.noteOff(64);
    harness.processBlock();
    // State 2 is a voice whose key is up while the pedal still holds it. Lifting the pedal below
    // turns it into state 1.
    for (TarnVoice* v : voices())
        EXPECT_EQ(v->state, 2);

    // Poly pressure on key 0 reaches every voice.
    TarnMidiEvent pressure;
    pressure.kind = TarnMidiEvent::polyPressure;
    pressure.key = 0;
    pressure.value = 127;
    harness.send(pressure, 0);
    for (TarnVoice* v : voices())
        EXPECT_NEAR(E::stateOf(v).pressure, 1.0f, 1e-5f);

    harness.controller(64, 0);
    ASSERT_EQ(voices().size(), 2u);
    for (TarnVoice* v : voices())
        EXPECT_EQ(v->state, 1);
    // Two seconds let both releases run out, so the next part starts with an empty list.
    harness.render(96000);

    // All notes off leaves a voice that waits for its start.
    harness.noteOn(60, 100);
    harness.processBlock();
    // No block is rendered between this note and the controller, so the voice is still waiting for
    // sample 300 when all notes off arrives.
    harness.noteOn(62, 100, 300);
    harness.controller(123, 0);
    const auto all = voices();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]->key, 62);
    EXPECT_EQ(all[0]->state, 4);
    EXPECT_EQ(all[1]->state, 0);

    // Volume and expression controllers do nothing.
    const float before = engine().getOutputLevels()[2];
    harness.controller(7, 0);
    harness.controller(11, 0);
    EXPECT_EQ(engine().getOutputLevels()[2], before);
}

TEST_F(MiniCloneTest, ACancelledStartRendersFromAClearedSlot)
{
    // Fill every slot with bytes that are no engine state at all.
    auto* pool = harness.voicePool();
    for (int i = 0; i < pool->getVoiceCount(); ++i)
    {
        auto* bytes = reinterpret_cast<unsigned char*>(pool->getVoice(i)) + TarnVoice::engineStateOffset;
        // Four bytes of 0x7F read as a float are about 3.4e38, finite but enormous. Any field used
        // before it is cleared would therefore show as a peak or overflow to infinity.
        std::fill(bytes, bytes + sizeof(MiniClone::Voice), 0x7F);
    }
    harness.noteOn(60, 100);
    // Sent before any block is rendered, at the same offset as the note-on, so the start is
    // cancelled before the voice has sounded. The slot must still be cleared, as the block may
    // pass over it.
    harness.noteOff(60);
    const auto out = harness.render(4096);
    for (float x : out.left)
        ASSERT_TRUE(std::isfinite(x));
    EXPECT_EQ(out.peak(), 0.0f);
    EXPECT_TRUE(voices().empty());
}

TEST_F(MiniCloneTest, LongCallsRenderInPiecesAndNothingBeforePrepare)
{
    harness.noteOn(60, 100);
    // 2000 frames exceed the prepared block of 512, so the engine has to split the call itself.
    EXPECT_GT(harness.renderBlock(2000).peak(), 0.0f);

    vqStreamInfo info;
    E unprepared(nullptr, &info);
    std::vector<float> left(64), right(64);
    float* outputs[2] = {left.data(), right.data()};
    int64_t flags = 0;
    // An engine that was constructed but not prepared has to return without touching the buffers,
    // which start at zero.
    unprepared.renderVoices(nullptr, outputs, 64, &flags, 0);
    EXPECT_EQ(left[0], 0.0f);
}

TEST_F(MiniCloneTest, FourVoicesRenderWithoutAllocating)
{
    harness.setParameter(E::pPolyphony, option(4, 5));
    // Applies the new polyphony outside the counted stretch, so that only playing is measured.
    harness.processBlock();
    EXPECT_EQ(TestSupport::Dsp::allocationsWhilePlaying(harness, 32), 0);
}

/** A random play of one engine from seed: settings, then blocks of random lengths (some beyond
    the prepared block) with notes, controllers, bends and parameter writes at random frames. */
struct Play
{
    // Blocks one after another, each with its left channel followed by its right. Only runs with
    // the same block lengths can be compared by index.
    std::vector<float> samples;
    // The highest number of active voices seen after a block, which tells whether the four-lane
    // path can have been used at all.
    int32_t mostVoices = 0;
};

// Two sources of chance are at work: the local generator picks the events and the thread's
// generator feeds the engine. No choice here may depend on sideBySide or on rendered output, or
// the two runs of a seed would play different notes and their comparison would mean nothing.
Play play(uint32_t seed, int polyphony, bool sideBySide)
{
    SynthEngineHarness harness("MiniClone", SynthEngineHarness::InPatch{E::voiceSize});
    auto& engine = *dynamic_cast<E*>(harness.engine());
    engine.setVoicesSideBySide(sideBySide);
    std::mt19937 random(seed);
    auto unit = [&] { return std::uniform_real_distribution<float>(0.0f, 1.0f)(random); };
    auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    // Everything that changes what the voices' loop does; levels stay audible.
    const int32_t varied[] = {
        E::pGlideMode,      E::pGlideTime,        E::pFeedback,         E::pOsc1Range,
        E::pOsc1Shape,      E::pOsc2Pitch,        E::pOsc2Range,        E::pOsc2Shape,
        E::pOsc3Pitch,      E::pOsc3Range,        E::pOsc3Shape,        E::pOsc3KeyboardControl,
        E::pNoiseVolume,    E::pNoiseColor,       E::pCutoff,           E::pResonance,
        E::pContour,        E::pKeyboardControl1, E::pKeyboardControl2, E::pAmpAttack,
        E::pAmpDecay,       E::pAmpSustain,       E::pFilterAttack,     E::pFilterDecay,
        E::pFilterSustain,  E::pLfoShape,         E::pLfoSpeed,         E::pModSource1,
        E::pModSource2,     E::pModMix,           E::pOsc1Modulation,   E::pFilterModulation,
        E::pAnalog,         E::pModWheel,         E::pFilterModel,      E::pExternalInputOn,
        E::pOsc2Modulation, E::pOsc3Modulation,   E::pVcaModulation,    E::pOsc1Mixer,
        E::pOsc2Mixer,      E::pOsc3Mixer,        E::pNoiseMixer};
    const int32_t variedCount = int32_t(std::size(varied));
    auto write = [&](int32_t index)
    {
        float x = unit();
        // Halving keeps these times short enough for notes to be heard within the play; position
        // 0.5 of the amp attack is 0.5 s.
        if (index == E::pAmpAttack || index == E::pFilterAttack || index == E::pAmpDecay) x *= 0.5f;
        harness.setParameter(index, x);
    };
    harness.setParameter(E::pPolyphony, option(polyphony, 5));
    harness.setParameter(E::pAmpRelease, 0.4f);
    for (const int32_t index : varied)
        write(index);
    harness.processBlock();
    // Seeded after the set-up and just before the events, so both runs enter the play with the
    // engine's random numbers at the same point.
    seedRandomForThisThread(seed);
    Play result;
    std::vector<int> held;
    // 700 and 1100 lie beyond the prepared 512 and force a split; 1 and 17 end within a 64-sample
    // control segment.
    const int64_t lengths[] = {1, 17, 64, 200, 511, 512, 700, 1100};
    for (int b = 0; b < 48; ++b)
    {
        const int64_t frames = lengths[below(int(std::size(lengths)))];
        const int events = below(5);
        for (int e = 0; e < events; ++e)
        {
            const int32_t at = below(int(frames));
            const int what = below(10);
            // Out of ten draws four start a note, two end one, one bends, one moves the mod wheel
            // or the pedal, and two write a parameter. With no key held a note is started whatever
            // was drawn, so the note-off branch below has something to choose from.
            if (what < 4 || held.empty())
            {
                const int key = 36 + below(48);
                // About one note in three starts at a random frame, the others at the start of the
                // block. Delayed starts make voices enter in the middle of a vector group.
                harness.noteOn(key, 1 + below(127), below(3) == 0 ? at : 0);
                held.push_back(key);
            }
            else if (what < 6)
            {
                const size_t k = size_t(below(int(held.size())));
                harness.noteOff(held[k], below(3) == 0 ? at : 0);
                held.erase(held.begin() + std::ptrdiff_t(k));
            }
            else if (what == 6)
                harness.pitchBend(2.0f * unit() - 1.0f, at);
            else if (what == 7)
                harness.controller(below(2) == 0 ? 1 : 64, below(128), at);
            else
                write(varied[below(variedCount)]);
        }
        const auto out = harness.renderBlock(frames);
        result.samples.insert(result.samples.end(), out.left.begin(), out.left.end());
        result.samples.insert(result.samples.end(), out.right.begin(), out.right.end());
        result.mostVoices = std::max(result.mostVoices, engine.getActiveVoiceCount());
    }
    return result;
}

TEST(MiniCloneVoices, SideBySideRenderTheBitsOfVoicesAlone)
{
    // Voices in vector lanes (four, or fewer beside spare lanes) must come out as each voice's own
    // loop makes it alone, added in list order, with the same random draws: the same play is
    // rendered both ways and compared bit for bit, in every polyphony mode and over many settings.
    registerVoiceManagedSynthEngines();
    for (uint32_t seed = 1; seed <= 12; ++seed)
    {
        // Odd seeds play four voices, the fullest use of the lanes. Even seeds go through the
        // options in turn: 2, 4, 6, 8, 10 and 12 give 1, 2, 3, 4, 5 and 0, so all six occur.
        const int polyphony = seed % 2 == 0 ? int(seed / 2) % 6 : 4;
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", polyphony option " << polyphony);
        const Play together = play(seed, polyphony, true);
        const Play alone = play(seed, polyphony, false);
        ASSERT_EQ(together.samples.size(), alone.samples.size());
        if (polyphony == 4)
        {
            // Without four voices at once the four-lane path would go untested and equality would
            // prove little.
            EXPECT_GE(together.mostVoices, 4);
        }
        float peak = 0.0f;
        int64_t mismatches = 0;
        for (size_t i = 0; i < alone.samples.size(); ++i)
        {
            peak = std::max(peak, std::fabs(alone.samples[i]));
            mismatches += std::memcmp(&together.samples[i], &alone.samples[i], sizeof(float)) != 0;
        }
        // Two silent plays would also agree bit for bit, so the play has to be audible.
        EXPECT_GT(peak, 1e-4f);
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(MiniCloneSoak, EveryModeInAPatch)
{
    registerVoiceManagedSynthEngines();
    for (int mode = 0; mode <= 5; ++mode)
    {
        SCOPED_TRACE(mode);
        SynthEngineHarness harness("MiniClone", SynthEngineHarness::InPatch{E::voiceSize});
        harness.setParameter(E::pPolyphony, option(mode, 5));
        // mode % 3 runs through the three glide modes twice over the six polyphony options.
        harness.setParameter(E::pGlideMode, option(mode % 3, 2));
        const auto report = harness.soakVoiceManaged(4.0, 77u + uint32_t(mode));
        EXPECT_TRUE(report.finite);
        EXPECT_GT(report.notesSent, 20);
        // A "Polyphony" write among the random ones releases every voice at once with one
        // all-returned notice, which the budget count follows.
        EXPECT_EQ(harness.observerLog().heldBudgetUnits, 0);
        // Once the soak is over, no voice may remain active in the pool; one left behind would
        // mean that a return was missed in this mode.
        EXPECT_EQ(report.poolActiveAfter, 0);
    }
}
} // namespace
