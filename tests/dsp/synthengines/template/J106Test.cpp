// plume-sanitize: address
// plume-libs: plume_allocation_counter
#include "dsp/synthengines/template/J106.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/synthengines/template/TemplateSynthEngines.h"
#include "tests/support/dsp/SignalLevels.h"
#include "tests/support/dsp/SynthEngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using TestSupport::Dsp::SynthEngineHarness;
using Voice = J106::Voice;
using Envelope = J106::Envelope;

// Used by sawModel below, which works out its filter angle in double precision.
constexpr double pi = 3.141592653589793;

/** A J106 in a harness at 44.1 kHz, 512-frame blocks, 120 bpm. */
struct Synth
{
    // The comma expression runs the registration first and then yields the class name, so the
    // engine class is registered by the time the harness is asked to build a "J106".
    explicit Synth(float rate = 44100.0f)
        : harness((registerTemplateSynthEngines(), "J106"), nullptr, rate, 512, 120.0)
    {
    }

    // The cast result is dereferenced straight away, so the harness must hold a J106. The first
    // test asserts a non-null engine before it calls this.
    J106& j106() { return *dynamic_cast<J106*>(harness.engine()); }

    /** The active voices of the pool that have not finished. */
    std::vector<Voice*> sounding()
    {
        std::vector<Voice*> found;
        // A finished voice can still sit in the pool's active range until the pool is serviced, so
        // getActiveVoiceCount() alone would count voices that no longer play.
        for (size_t i = 0; i < j106().getActiveVoiceCount(); ++i)
        {
            auto* v = static_cast<Voice*>(j106().getActiveVoice(i));
            if (!v->finished) found.push_back(v);
        }
        return found;
    }
    /** The sounding voice of a key, or null. */
    Voice* voiceOf(int key)
    {
        // If two sounding voices share a key, the one earlier in the pool is returned. A voice
        // that was cut short but is still fading also matches.
        for (Voice* v : sounding())
            if (v->note.key == key) return v;
        return nullptr;
    }
    /** Voices still playing their note: neither finished nor cut short. */
    int unreleasedVoices()
    {
        // A voice being cut short stays in sounding() while it fades, so it is left out here. That
        // makes this the number to hold against the polyphony.
        int n = 0;
        for (Voice* v : sounding())
            n += v->releasedFast ? 0 : 1;
        return n;
    }
    int soundingVoices() { return int(sounding().size()); }
    int countNotices(int32_t kind, int64_t index)
    {
        // Both kind and index must match, so a notice of the same kind for another parameter is
        // not counted.
        int n = 0;
        for (const auto& note : harness.observerLog().notifications)
            n += note.kind == kind && note.index == index ? 1 : 0;
        return n;
    }

    SynthEngineHarness harness;
};

// GoogleTest builds a new fixture for every TEST_F, so each test starts with its own engine at
// default settings and can use harness and j106() unqualified.
struct J106Test : ::testing::Test, Synth
{
};

// ---- table, shared tables ---------------------------------------------------------------------

TEST_F(J106Test, TableRowsKindAndPerInstanceRetyping)
{
    ASSERT_NE(harness.engine(), nullptr);
    EXPECT_EQ(TarnClassRegistry::kindOf("J106"), kindInstrument);
    EXPECT_EQ(int(kindInstrument), 2);
    EXPECT_EQ(j106().getParameterCount(0), 65);
    EXPECT_EQ(j106().getParameterCount(1), 65);
    EXPECT_EQ(j106().getVoiceCost(), 125);
    EXPECT_EQ(alignof(Voice), 32u);
    struct Row
    {
        int index;
        const char* id;
        const char* name;
        float defaultValue;
        int group;
    };
    // The defaults are compared with exact float equality, so the table in the engine has to hold
    // the same float values as these literals.
    const Row rows[] = {{0, "OutputVolume", "Volume", 0.5f, 0},
                        {1, "Polyphony", "Polyphony", 0.5f, 0},
                        {14, "PulseWidthModulationSource", "PWM Source", 0.5f, 1},
                        {19, "VcfCutoff", "VCF Cutoff", 1.0f, 2},
                        {32, "EnvRelease", "Env1 Release", 0.25f, 4},
                        {40, "LfoSpeed", "Lfo Speed", 0.0f, 6},
                        {46, "PitchBendUpRange", "Pitch Bend Up", 0.0833333f, 7},
                        {54, "ChorusDryWetMix", "Chorus Dry/Wet Mix", 0.5f, 9},
                        {57, "ArpeggiatorSpeed", "Arpeggiator Speed", 0.764706f, 8},
                        {64, "NoiseModel", "Noise Type", 0.0f, 1}};
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.index);
        const vqParameterDescriptor* d = j106().getParameterDescriptor(r.index);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->id, r.id);
        EXPECT_STREQ(d->name, r.name);
        EXPECT_EQ(d->defaultValue, r.defaultValue);
        EXPECT_EQ(d->group, r.group);
        EXPECT_EQ(d->index, r.index);
    }
    // Valid indices run from 0 to 64. The first one past the end must give null and not a stale
    // row.
    EXPECT_EQ(j106().getParameterDescriptor(65), nullptr);
    for (int i = 0; i < 65; ++i)
        EXPECT_EQ(j106().isParameterDescriptorDynamic(i), (i >= 15 && i <= 18) || i == 53 || i == 59) << i;

    // Sync on one instance retypes only its own rows 40 and 57 and announces the change.
    Synth other;
    // Both types are taken before the switches change. At the defaults the LFO speed runs free and
    // the arpeggiator speed is a note division, so the two writes below should swap exactly these
    // two pointers.
    const vqParameterType* freeType = j106().getParameterDescriptor(J106::pLfoSpeed)->type;
    const vqParameterType* division = j106().getParameterDescriptor(J106::pArpSpeed)->type;
    j106().setParameter(J106::pLfoSync, 1.0f);
    j106().setParameter(J106::pArpSync, 0.0f);
    EXPECT_EQ(j106().getParameterDescriptor(J106::pLfoSpeed)->type, division);
    EXPECT_EQ(j106().getParameterDescriptor(J106::pArpSpeed)->type, freeType);
    // The second instance must still show the unswapped types. If retyping wrote to a table shared
    // by the instances, these two checks would fail.
    EXPECT_EQ(other.j106().getParameterDescriptor(J106::pLfoSpeed)->type, freeType);
    EXPECT_EQ(other.j106().getParameterDescriptor(J106::pArpSpeed)->type, division);
    // At least one notice is required, not exactly one, so a setter may announce the same
    // descriptor more than once.
    EXPECT_GE(countNotices(vqObserver::kindDescriptor, J106::pLfoSpeed), 1);
    EXPECT_GE(countNotices(vqObserver::kindDescriptor, J106::pArpSpeed), 1);
    char text[32];
    // 0.764706 is 13/17, step 13 on the division scale, which reads "8". It is also the
    // arpeggiator speed's default value.
    j106().getParameterDescriptor(J106::pLfoSpeed)->type->valueToText(text, sizeof text, 0.764706f);
    EXPECT_STREQ(text, "8");

    // One pitch table for every instance: 2^(2i/976 − 1).
    EXPECT_EQ(J106::pitchTable(), J106::pitchTable());
    // The entries run from 0.5 at 0 through 1 at 488 to 2 at 976, and on to about 2.138 at 1023.
    // The tolerance grows with the value, so it is a relative error of 2e-6 across the table.
    for (int i : {0, 1, 488, 976, 1023})
        EXPECT_NEAR(J106::pitchTable()[i], std::exp2(2.0 * i / 976.0 - 1.0),
                    1e-6 * std::exp2(2.0 * i / 976.0))
            << i;
    // The midpoint is checked exactly, because a ratio slightly off 1 would detune a voice that
    // has no pitch modulation.
    EXPECT_EQ(J106::pitchTable()[488], 1.0f);
}

// ---- engine cases -------------------------------------------------------------------------------

TEST_F(J106Test, EngineCases)
{
    // act brings a fresh engine into a state and check reads the result. The loop at the end
    // builds a new Synth per case, so nothing set in one case reaches the next.
    struct Case
    {
        const char* what;
        std::function<void(Synth&)> act;
        std::function<void(Synth&)> check;
    };
    const Case cases[] = {
        {"Poly allows 32 voices, Legato and Retrigger one",
         [](Synth& s) { s.harness.setParameter(J106::pPolyphony, 1.0f); },
         [](Synth& s)
         {
             EXPECT_EQ(s.j106().getPolyphony(), 32u);
             // Forty keys, 30 to 69, start one frame apart. That is eight more than the polyphony,
             // so eight voices have to be cut short and 32 stay unreleased.
             for (int k = 0; k < 40; ++k)
                 s.harness.noteOn(30 + k, 100, k);
             s.harness.renderBlock();
             EXPECT_EQ(s.unreleasedVoices(), 32);
             s.harness.setParameter(J106::pPolyphony, 0.0f);
             EXPECT_EQ(s.j106().getPolyphony(), 1u);
             // Settings 0 and 0.125 both leave one voice, and 0.25 gives two.
             s.harness.setParameter(J106::pPolyphony, 0.125f);
             EXPECT_EQ(s.j106().getPolyphony(), 1u);
             s.harness.setParameter(J106::pPolyphony, 0.25f);
             EXPECT_EQ(s.j106().getPolyphony(), 2u);
         }},
        {"single mode: lane 0 only, retrigger",
         [](Synth& s) { s.harness.setParameter(J106::pVoiceMode, 0.0f); },
         [](Synth& s)
         {
             // Only the first lane has gain in single mode. The other lanes' ratios must still
             // return to 1, so no detune or chord interval lingers in them.
             const float g[4] = {1, 0, 0, 0};
             for (int l = 0; l < 4; ++l)
             {
                 EXPECT_EQ(s.j106().laneGains[l], g[l]);
                 EXPECT_EQ(s.j106().laneRatios[l], 1.0f);
             }
             EXPECT_EQ(s.j106().getRepeatMode(), J106::repeatRetrigger);
         }},
        {"unison with detune 0",
         [](Synth& s)
         {
             s.harness.setParameter(J106::pUnisonDetune, 0.0f);
             s.harness.setParameter(J106::pVoiceMode, 0.5f);
         },
         [](Synth& s)
         {
             // Even with detune at 0 the lanes are not in tune with each other: the ratios are
             // about +2.2, −2.5 and +1.6 cents away from the first lane.
             const double expected[4] = {1.0, 1.00128, 0.99856, 1.00091};
             for (int l = 0; l < 4; ++l)
             {
                 EXPECT_NEAR(s.j106().laneRatios[l], expected[l], 1e-5) << l;
                 EXPECT_EQ(s.j106().laneGains[l], 0.75f);
             }
             EXPECT_EQ(s.j106().getRepeatMode(), J106::repeatSteal);
         }},
        {"chord record over C4 E4 G4",
         [](Synth& s)
         {
             s.harness.noteOn(60, 100);
             s.harness.noteOn(64, 100);
             s.harness.noteOn(67, 100);
             // The three notes are rendered before recording is switched on, so the recorder finds
             // them as keys that are already down.
             s.harness.renderBlock();
             s.harness.setParameter(J106::pVoiceMode, 1.0f);
             s.harness.setParameter(J106::pChordRecord, 1.0f);
         },
         [](Synth& s)
         {
             const vqParameterType* t = s.j106().getParameterDescriptor(J106::pChordNote1)->type;
             // The parameters hold normalised values, so the type turns them back into steps. Keys
             // 60, 64 and 67 give 0, 4 and 7 semitones above the lowest key.
             EXPECT_EQ(t->normalisedToIndex(s.j106().getParameter(J106::pChordNote1)), 0);
             EXPECT_EQ(t->normalisedToIndex(s.j106().getParameter(J106::pChordNote2)), 4);
             EXPECT_EQ(t->normalisedToIndex(s.j106().getParameter(J106::pChordNote3)), 7);
             // Chord note 2 drives lane 2 and chord note 3 drives lane 3, each as the
             // equal-tempered ratio 2^(semitones/12).
             EXPECT_NEAR(s.j106().laneRatios[2], std::exp2(4.0 / 12.0), 1e-6);
             EXPECT_NEAR(s.j106().laneRatios[3], std::exp2(7.0 / 12.0), 1e-6);
             EXPECT_EQ(s.j106().laneGains[3], 0.5f);
         }},
        {"arpeggiator speed default with sync: division 8", [](Synth&) {},
         [](Synth& s) { EXPECT_EQ(s.j106().arpeggiator().stepLength, 11025); }},
        {"no tempo keeps the step length",
         [](Synth& s)
         {
             s.harness.setParameter(J106::pArpSpeed, 0.0f); // 8/4: 0.25 Hz at 120 bpm
             // With no tempo a division has no length in frames. The later speed write therefore
             // has to leave the step at 44100 / 0.25 = 176400 frames, while the LFO, newly synced,
             // stands still at increment 0.
             s.harness.stream().beatsPerSample = 0.0;
             s.harness.setParameter(J106::pArpSpeed, 0.5f);
             s.harness.setParameter(J106::pLfoSync, 1.0f);
         },
         [](Synth& s)
         {
             EXPECT_EQ(s.j106().arpeggiator().stepLength, 176400);
             EXPECT_EQ(s.j106().lfo.increment, 0.0f);
         }},
        {"synced LFO follows the tempo",
         [](Synth& s)
         {
             s.harness.setParameter(J106::pLfoSync, 1.0f);
             s.harness.setParameter(J106::pLfoSpeed, 10.0f / 17.0f); // "4": one cycle a beat
             // The LFO phase runs from −1 to 1, a span of 2 per cycle. One cycle a beat at 120 bpm
             // is 2 Hz, so the increment is 2 · 2 / 44100.
             EXPECT_NEAR(s.j106().lfo.increment, 2.0 * 2.0 / 44100.0, 1e-9);
             s.harness.stream().setTempo(60.0);
             // Changing the stream's tempo is followed by an explicit tempoChanged call, which
             // makes the engine work the increment out again. Half the tempo gives half the
             // increment.
             s.j106().tempoChanged(0x20, 0.0f);
         },
         [](Synth& s) { EXPECT_NEAR(s.j106().lfo.increment, 2.0 * 1.0 / 44100.0, 1e-9); }},
        {"controller 1 at 127",
         [](Synth& s)
         {
             s.harness.controller(1, 127);
             s.harness.renderBlock();
         },
         [](Synth& s)
         {
             // The controller value ends up in two places, the parameter that is shown and the
             // modWheel field, and both must reach exactly 1.
             EXPECT_EQ(s.j106().getParameter(J106::pModWheel), 1.0f);
             EXPECT_EQ(s.j106().modWheel, 1.0f);
         }},
        {"bend 0.5 with up range 2",
         [](Synth& s)
         {
             s.harness.pitchBend(0.5f, 0, 2, 7);
             s.harness.renderBlock();
         },
         [](Synth& s)
         {
             EXPECT_FLOAT_EQ(s.j106().bendSemitones, 1.0f);
             // bendFactor combines the bend ratio with the division by the sample rate, so
             // multiplying it by a frequency in hertz gives cycles per frame. Half of a 2-semitone
             // range is 1 semitone, hence 2^(1/12) / 44100.
             EXPECT_NEAR(s.j106().bendFactor, std::exp2(1.0 / 12.0) / 44100.0, 1e-11);
             EXPECT_EQ(s.j106().bendAmount, 0.5f);
         }},
        {"reset turns Chord Record off",
         [](Synth& s)
         {
             s.harness.setParameter(J106::pChordRecord, 1.0f);
             s.j106().reset();
         },
         [](Synth& s)
         {
             EXPECT_EQ(s.j106().getParameter(J106::pChordRecord), 0.0f);
             // Exactly one reset notice is expected, so switching the parameter off inside reset()
             // must not cause a second one.
             EXPECT_EQ(s.harness.observerLog().resetNotices, 1);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Synth s;
        c.act(s);
        c.check(s);
    }
}

// ---- arpeggiator hook-up ------------------------------------------------------------------------

TEST_F(J106Test, ArpeggiatorPlaysThroughItsRingInTheSameBlock)
{
    harness.setParameter(J106::pArpOn, 1.0f);
    // Remembering the size of the log lets the loop below count only notices caused by this
    // note-on, not those from switching the arpeggiator on.
    const size_t before = harness.observerLog().notifications.size();
    EXPECT_TRUE(harness.noteOn(60, 100, 100));
    // The host note asked for no budget: only the arpeggiator's note will.
    int requests = 0;
    for (size_t i = before; i < harness.observerLog().notifications.size(); ++i)
        requests += harness.observerLog().notifications[i].kind == vqObserver::kindBudgetRequest ? 1 : 0;
    // The count is taken before any block is rendered, so the arpeggiator must already have asked
    // for its first note while the host's note-on was being handled.
    EXPECT_EQ(requests, 1);
    // With the arpeggiator on, the host's key goes to the arpeggiator and stays out of the
    // engine's own note stack. Otherwise it would sound a second time beside the arpeggiated note.
    EXPECT_EQ(j106().getNoteStack().size(), 0);
    const auto out = harness.renderBlock();
    ASSERT_NE(voiceOf(60), nullptr);
    EXPECT_EQ(soundingVoices(), 1);
    // The note starts at its frame: nothing before it.
    EXPECT_EQ(TestSupport::Dsp::peakOf(out.left, 0, 100), 0.0);
    // This lower bound goes with the silence check above it: a note that never started would pass
    // the first check but not this one.
    EXPECT_GT(TestSupport::Dsp::peakOf(out.left, 100, 512), 1e-3);
}

TEST_F(J106Test, ArpeggiatorSwitchCutsVoicesHoldFollowsPedalAndOffReleases)
{
    harness.noteOn(60, 100);
    harness.noteOn(64, 100);
    harness.renderBlock();
    EXPECT_EQ(soundingVoices(), 2);
    harness.setParameter(J106::pArpOn, 1.0f);
    // No block is rendered between the switch and this check, so the voices must be cut inside the
    // parameter write and not at the next block.
    EXPECT_EQ(soundingVoices(), 0);
    EXPECT_EQ(j106().getNoteStack().size(), 0);
    // These keys belong to voices that are already gone. Their note-offs must be harmless and must
    // not start anything in the arpeggiator.
    harness.noteOff(60);
    harness.noteOff(64);
    harness.renderBlock();
    EXPECT_EQ(soundingVoices(), 0);

    // The pedal is the hold switch.
    harness.controller(64, 127);
    harness.renderBlock();
    EXPECT_EQ(j106().getParameter(J106::pArpHold), 1.0f);
    EXPECT_TRUE(j106().arpeggiator().isHolding());
    // The pedal is taken over by the arpeggiator here. If it also set sustain, voices would hang
    // on after the arpeggiator had released them.
    EXPECT_FALSE(j106().isSustainOn());
    harness.controller(64, 0);
    harness.renderBlock();
    EXPECT_FALSE(j106().arpeggiator().isHolding());

    harness.noteOn(67, 100);
    harness.renderBlock();
    Voice* v = voiceOf(67);
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->keyHeld);
    // Writing "on" again cuts again.
    harness.setParameter(J106::pArpOn, 1.0f);
    EXPECT_EQ(voiceOf(67), nullptr);
    // The old pointer refers to a voice that was just cut, so it is cleared and looked up afresh.
    // Forty blocks are 20480 frames, more than the 11025 frames of a default step, so the next
    // step falls within the loop.
    v = nullptr;
    for (int b = 0; b < 40 && v == nullptr; ++b)
    {
        harness.renderBlock();
        v = voiceOf(67);
    }
    ASSERT_NE(v, nullptr);
    harness.setParameter(J106::pArpOn, 0.0f);
    // Switching off does not touch the key at once: the release reaches the voice while the next
    // block is rendered, which is why keyHeld is checked before and after it.
    EXPECT_TRUE(v->keyHeld);
    harness.renderBlock();
    EXPECT_FALSE(v->keyHeld);
    // A value of −1 means that the arpeggiator has no key sounding.
    EXPECT_EQ(j106().arpeggiator().sounding(), -1);
}

TEST_F(J106Test, ArpeggiatorOctavesAboveTheTopKeyAndVelocityZeroRelease)
{
    harness.setParameter(J106::pArpOn, 1.0f);
    harness.setParameter(J106::pArpSync, 0.0f);
    harness.setParameter(J106::pArpSpeed, 1.0f); // 30 Hz: 1470 frames a step
    harness.setParameter(J106::pArpRange, 1.0f); // three octaves
    harness.setParameter(J106::pArpMode, 1.0f / 7.0f);
    harness.noteOn(120, 100);
    int highest = 0;
    // Sixty blocks are 30720 frames, about 20 steps of 1470, which is enough to pass through the
    // three octaves several times. A step is longer than a block, so checking once per block
    // misses none.
    for (int b = 0; b < 60; ++b)
    {
        harness.renderBlock();
        for (Voice* v : sounding())
            highest = std::max(highest, int(v->note.key));
    }
    // Two octaves over key 120 play as keys 132 and 144, whose pitch the increment cap holds.
    EXPECT_EQ(highest, 144);
    // A note-on of velocity 0 is the key's release for the arpeggiator too.
    harness.noteOn(120, 0);
    // One second gives the running step time to end and its voice time to fade out before the
    // state is read.
    harness.render(44100);
    EXPECT_TRUE(j106().arpeggiator().heldNotes().empty());
    EXPECT_EQ(soundingVoices(), 0);
    // serviceVoices is called once more so that finished voices leave the pool and return their
    // budget. Only then can the held units be expected to be 0.
    j106().serviceVoices(512);
    EXPECT_EQ(harness.observerLog().heldBudgetUnits, 0);
}

// ---- voice --------------------------------------------------------------------------------------

TEST_F(J106Test, IncrementsCapAtHalfACyclePerFrame)
{
    // Uncapped, the lane would advance by 0.00593 · 2^(127/12), about 9.1 cycles a frame, far
    // beyond the cap of 0.5.
    harness.setParameter(J106::pChordNote3, 1.0f); // 127 semitones up
    harness.setParameter(J106::pVoiceMode, 1.0f);
    harness.noteOn(60, 100);
    // Blocks of one frame let the phases be read after exactly one step of the oscillators.
    harness.renderBlock(1);
    Voice* v = voiceOf(60);
    ASSERT_NE(v, nullptr);
    const double d0 = 440.0 * std::exp2((60 - 69) / 12.0) / 44100.0;
    EXPECT_NEAR(v->sawPhases[0], d0, 1e-6);
    EXPECT_EQ(v->sawPhases[3], 0.5f);
    EXPECT_EQ(v->subPhases[3], 0.5f); // 0.25 start + half the increment
    harness.renderBlock(1);
    // The phase wraps only when it is greater than 1, so it rests at exactly 1.0 here. The next
    // step makes 1.5, which wraps to 0.5.
    EXPECT_EQ(v->sawPhases[3], 1.0f);
    harness.renderBlock(1);
    EXPECT_EQ(v->sawPhases[3], 0.5f);
}

TEST_F(J106Test, CutoffEndsWithoutModulation)
{
    EXPECT_EQ(J106::cutoffHertz(1.0f), 22000.0f);
    EXPECT_EQ(J106::cutoffHertz(0.0f), 40.0f);
    // The midpoint fits 40 · (90000/40)^x, about 1897 Hz. At x = 1 that formula would reach 90000,
    // but the function returns 22000, so the top of the range is held at a ceiling.
    EXPECT_NEAR(J106::cutoffHertz(0.5f), 40.0 * std::sqrt(90000.0 / 40.0), 0.5);
    for (float x : {1.0f, 0.0f})
    {
        Synth s;
        s.harness.setParameter(J106::pCutoff, x);
        s.harness.noteOn(72, 100);
        s.harness.renderBlock();
        ASSERT_NE(s.voiceOf(72), nullptr);
        // The comparison is exact: at default settings no modulation source may move the cutoff
        // the voice really used, not even by rounding.
        EXPECT_EQ(s.voiceOf(72)->lastCutoff, x > 0.5f ? 22000.0f : 40.0f);
    }
}

TEST_F(J106Test, GateHalvesEvery64FramesAndEndsTheVoiceWhateverTheEnvelopes)
{
    harness.setParameter(J106::pVcaMode, 1.0f);
    harness.setParameter(J106::pEnv1Release, 1.0f); // 12 s: the envelopes would go on
    harness.setParameter(J106::pEnv2Release, 1.0f);
    harness.noteOn(60, 100);
    harness.renderBlock();
    Voice* v = voiceOf(60);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->gateLevel, 1.0f);
    harness.noteOff(60);
    harness.renderBlock(64);
    // Halving every 64 frames means a factor of 2^(−1/64), about 0.9892, per frame.
    EXPECT_NEAR(v->gateLevel, 0.5, 1e-4);
    harness.renderBlock(64);
    EXPECT_NEAR(v->gateLevel, 0.25, 1e-4);
    // The count starts with the 128 frames already rendered since the note-off. Single-frame
    // blocks then find the exact frame at which the voice ends, and the limit of 5000 stops the
    // loop if it never does.
    int64_t frames = 128;
    while (!v->finished && frames < 5000)
    {
        harness.renderBlock(1);
        ++frames;
    }
    // 2^(−n/64) < 1e-6 from n = 64 · log2(1e6) ≈ 1275.6 on.
    EXPECT_EQ(frames, 1276);
    // The first envelope is still in its long release, which proves that the gate alone ended the
    // voice.
    EXPECT_FALSE(v->envelope1.finished);
}

TEST(J106Lfo, ShapesAndResetPhases)
{
    // Outputs for a phase a in −1 … 1 by shape, and where a reset puts the phase.
    auto expected = [](int shape, double a, double value, double previous)
    {
        switch (shape)
        {
        case 0:
            return (a + 1.0) / 2.0;
        case 1:
            return 1.0 - (a + 1.0) / 2.0;
        case 2:
            return std::fabs(a);
        case 3:
            return 2.0 * a * (1.0 - std::fabs(a)) + 0.5;
        case 4:
            return a < 0.0 ? 0.0 : 1.0;
        case 5:
            return a < 0.0 ? 0.5 : 1.0;
        case 6:
            return value;
        default:
            return value + (previous - value) * (1.0 - a) / 2.0;
        }
    };
    // For shapes 2 and 3 these phases put the output at its middle, 0.5, and rising. Shapes 0 and
    // 4 start from −1, where their output is 0.
    const float resets[8] = {-1.0f, -1.0f, 0.5f, 0.0f, -1.0f, -1.0f, 0.0f, 0.0f};
    for (int shape = 0; shape < 8; ++shape)
    {
        SCOPED_TRACE(shape);
        J106::Lfo lfo;
        lfo.shape = shape;
        lfo.value = 0.3f;
        lfo.previous = 0.8f;
        lfo.resetPhase();
        EXPECT_EQ(lfo.phase, resets[shape]);
        for (float a = -1.0f; a < 1.0f; a += 0.125f)
        {
            // The phase is set again on each pass because tick() advances it. The expected value
            // uses the old phase, so tick() must compute its output before it steps.
            lfo.phase = a;
            lfo.increment = 0.01f;
            EXPECT_NEAR(lfo.tick(), expected(shape, a, 0.3, 0.8), 1e-6) << a;
            EXPECT_FLOAT_EQ(lfo.phase, a + 0.01f);
        }
        // At the wrap the random shapes draw a new value in 0 … 1.
        lfo.phase = 1.0f;
        lfo.tick();
        // The wrap subtracts the full span of 2 and keeps the remainder: 1 + 0.01 − 2 = −0.99.
        EXPECT_FLOAT_EQ(lfo.phase, -0.99f);
        if (shape >= 6)
        {
            // The old value moves to previous before the new draw. For the sliding shape this
            // joins the new segment to the end of the last one without a jump.
            EXPECT_EQ(lfo.previous, 0.3f);
            EXPECT_GE(lfo.value, 0.0f);
            EXPECT_LT(lfo.value, 1.0f);
        }
        else
        {
            EXPECT_EQ(lfo.value, 0.3f);
        }
    }
}

TEST(J106Envelope, StageEdgesTable)
{
    // An attack of 0 starts at 1.
    {
        Envelope e;
        // The second number is the sustain level, not a decay time. With attack and decay both 0
        // the output is 1 for one frame and then 0.5 from the next frame on.
        e.start({0.0f, 0.5f, 0.0f, 0.0f}, false, 44100.0f);
        EXPECT_EQ(e.next(), 1.0f);
        EXPECT_EQ(e.next(), 0.5f);
        EXPECT_EQ(e.next(), 0.5f);
        EXPECT_EQ(e.stage, Envelope::stageSustain);
    }
    // A 100-frame attack lands on 1 after 101 frames with the plain curve constant.
    {
        Envelope e;
        // The extra half frame keeps float rounding from dropping the length to 99 when it is
        // truncated to whole frames. The curve constant 0.99 equals 1 − 1/100.
        e.start({100.5f / 44100.0f, 1.0f, 0.0f, 0.0f}, false, 44100.0f);
        EXPECT_EQ(e.attackLength, 100);
        EXPECT_EQ(e.attackCurve, 0.99f);
        float v = 0.0f;
        for (int i = 0; i <= 100; ++i)
        {
            const float before = v;
            v = e.next();
            EXPECT_GE(v, before);
        }
        // The end of the attack must be exactly 1 and not merely close to it, and the last step
        // also moves the envelope on to the decay.
        EXPECT_EQ(v, 1.0f);
        EXPECT_EQ(e.stage, Envelope::stageDecay);
    }
    // A release still at or above 1e-5 gets a 64-frame tail, then finishes.
    {
        Envelope e;
        e.start({0.0f, 1.0f, 0.0f, 0.0f}, false, 44100.0f);
        // The fields are set by hand to the moment when a release's counter has run out while the
        // level is still 0.5, far above the 1e-5 limit.
        e.stage = Envelope::stageRelease;
        e.level = 0.5f;
        e.target = 0.5f;
        e.counter = 0;
        e.step = 0.0f;
        EXPECT_EQ(e.next(), 0.5f);
        EXPECT_FALSE(e.finished);
        EXPECT_EQ(e.counter, 64);
        float last = 0.0f;
        // The first call above only started the tail at 0.5. These 65 calls run its 64 frames down
        // to 0 and take the one step that marks the envelope as finished.
        for (int i = 0; i <= 64; ++i)
            last = e.next();
        EXPECT_EQ(last, 0.0f);
        EXPECT_TRUE(e.finished);
        float block[8];
        // Writing a block after the end must still fill it, with zeros, or the caller would read
        // whatever the buffer held before.
        e.write(block, 8);
        for (float x : block)
            EXPECT_EQ(x, 0.0f);
    }
    // A legato start mid-release climbs from where it is over the rest of the attack.
    {
        Envelope e;
        e.start({0.01f, 1.0f, 0.0f, 0.01f}, false, 44100.0f);
        // A thousand frames are more than the 441 of the attack, so the envelope rests at its
        // sustain level of 1 when it is released. Two hundred frames later it is partway through
        // its 441-frame release.
        for (int i = 0; i < 1000; ++i)
            e.next();
        e.release();
        for (int i = 0; i < 200; ++i)
            e.next();
        const float level = e.level;
        ASSERT_GT(level, 0.0f);
        e.start({0.01f, 1.0f, 0.0f, 0.01f}, true, 44100.0f);
        EXPECT_EQ(e.stage, Envelope::stageAttack);
        // The remaining attack is scaled by the distance still to climb: a level of 0.25 would
        // leave 330 of the 441 frames.
        EXPECT_EQ(e.counter, int64_t(441.0f * (1.0f - level)));
        // The first output after the legato start repeats the current level, so there is no
        // audible jump.
        EXPECT_NEAR(e.next(), level, 1e-6);
    }
}

TEST_F(J106Test, LegatoGlideNeedsTwoHeldKeysAllGlidesAlways)
{
    struct Case
    {
        float mode;
        bool holdFirst;
        bool glides;
    };
    const Case cases[] = {{0.5f, false, false}, {0.5f, true, true}, {1.0f, false, true}, {0.0f, true, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.holdFirst);
        Synth s;
        s.harness.setParameter(J106::pGlideMode, c.mode);
        s.harness.setParameter(J106::pGlideTime, 0.5f);
        s.harness.noteOn(48, 100);
        s.harness.renderBlock();
        // Releasing the first key before the second is pressed means that the two are never held
        // together, which is what separates the legato mode from the mode that always glides.
        if (!c.holdFirst) s.harness.noteOff(48);
        s.harness.noteOn(60, 100);
        s.harness.renderBlock(1);
        Voice* v = s.voiceOf(60);
        ASSERT_NE(v, nullptr);
        if (c.glides)
        {
            // From key 48 up to key 60 the new voice starts an octave low, at ratio 0.5 and offset
            // −12. Only one frame has been rendered, so the tolerance has to cover just one frame
            // of movement.
            EXPECT_NEAR(v->glideRatio, std::exp2(-1.0), 1e-3);
            EXPECT_NEAR(v->glideOffset, -12.0, 1e-3);
            EXPECT_GT(v->glideCountdown, 0);
        }
        else
        {
            EXPECT_EQ(v->glideRatio, 1.0f);
            EXPECT_EQ(v->glideOffset, 0.0f);
        }
    }
}

// ---- output stage -------------------------------------------------------------------------------

TEST_F(J106Test, ChorusModeValues)
{
    struct Case
    {
        float one;
        float two;
        int mode;
        double rate;
        double depth;
        double baseScale;
        double modulationScale;
    };
    const Case cases[] = {
        {1, 0, 1, 0.513, 1.0, 1.0, 1.0}, {0, 1, 2, 0.863, 1.0, 1.0, 1.0}, {1, 1, 3, 9.75, 0.25, 0.5, 0.681}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        Synth s;
        s.harness.setParameter(J106::pChorus1, c.one);
        s.harness.setParameter(J106::pChorus2, c.two);
        // prepare() is called directly, so the chorus core can be inspected with the new settings
        // without rendering a block.
        s.j106().prepare(&s.harness.stream());
        const JunoChorusCore& core = s.j106().chorusCore();
        EXPECT_EQ(core.getMode(), c.mode);
        // As with the voice LFO, a cycle spans 2 units of phase, hence the factor 2 / 44100 on the
        // rate.
        EXPECT_NEAR(core.getLfoIncrement(), c.rate * 2.0 / 44100.0, 1e-9);
        EXPECT_NEAR(core.getDepth(), c.depth, 1e-7);
        // In frames the delay runs from about 73.2 to 235.9 in modes 1 and 2. With both switches
        // on it narrows to about 36.6 to 160.7.
        EXPECT_NEAR(core.getDelayRange().minimum, 44100.0 * 0.00166 * c.baseScale, 1e-3);
        EXPECT_NEAR(core.getDelayRange().maximum, 44100.0 * 0.00535 * c.modulationScale, 1e-3);
        EXPECT_EQ(s.j106().chorusNoiseLevel, 0.0f);
        s.harness.setParameter(J106::pChorusNoise, 1.0f);
        // The noise level follows its parameter at once, without another prepare() call.
        EXPECT_EQ(s.j106().chorusNoiseLevel, 0.0005f);
    }
}

TEST_F(J106Test, SilentBlocksStaySilentUnlessTheTailOrChorusNoiseSounds)
{
    struct Case
    {
        const char* what;
        bool note;
        bool noise;
    };
    const Case cases[] = {
        {"nothing played", false, false}, {"chorus noise", false, true}, {"a note's tail", true, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Synth s;
        s.harness.setParameter(J106::pHpf, 0.5f);
        if (c.noise)
        {
            s.harness.setParameter(J106::pChorus1, 1.0f);
            s.harness.setParameter(J106::pChorusNoise, 1.0f);
        }
        if (c.note)
        {
            s.harness.setParameter(J106::pEnv1Release, 0.0f);
            s.harness.noteOn(60, 127);
            s.harness.renderBlock();
            s.harness.noteOff(60);
            s.harness.renderBlock();
            s.harness.renderBlock();
            // No voice is left at this point, so any sound in the blocks below comes from the
            // filters and the chorus after the voices.
            EXPECT_EQ(s.soundingVoices(), 0);
        }
        int silentBlocks = 0;
        // Holds the first block flagged silent, or −1 before there is one. The checks below use it
        // to require a single change from sounding to silent.
        int firstSilent = -1;
        for (int b = 0; b < 40; ++b)
        {
            const auto out = s.harness.renderBlock();
            const bool silent = (s.harness.lastFlags() & vqDSP::flagOutputSilent) != 0;
            if (silent)
            {
                ++silentBlocks;
                // The tail may still be decaying through the first silent block, not after.
                if (firstSilent >= 0)
                {
                    EXPECT_LT(TestSupport::Dsp::peakOf(out.left), 1e-6);
                }
                if (firstSilent < 0) firstSilent = b;
            }
            else
            {
                EXPECT_TRUE(c.note || c.noise);
                // Once silent it stays silent.
                EXPECT_LT(firstSilent, 0) << b;
                // The flag must not miss silence either: a block that is not flagged has to
                // contain at least some signal.
                EXPECT_GT(TestSupport::Dsp::peakOf(out.left), 0.0);
            }
        }
        // Chorus noise never lets a block count as silent. A note's tail may take up to 10 of the
        // 40 blocks, about 116 ms. With nothing played every block must be flagged.
        if (c.noise)
            EXPECT_EQ(silentBlocks, 0);
        else if (c.note)
            EXPECT_GE(silentBlocks, 30);
        else
            EXPECT_EQ(silentBlocks, 40);
    }
}

// ---- golden renders against a double-precision model ------------------------------------------

/** clip(v) = (Φ(v + L) − Φ(v − L)) / 4L with Φ(t) = t² inside ±1, 2|t| − 1 outside. */
double clipModel(double v, double limit)
{
    // Half the slope of Φ is a hard clip at ±1, so the difference quotient is that clip averaged
    // over v ± L. Inside, (v + L)² − (v − L)² = 4vL gives back v. With L = 0.55 and v = 1 it gives
    // (2.1 − 0.2025) / 2.2 = 0.8625, a rounded corner.
    auto phi = [](double t) { return std::fabs(t) < 1.0 ? t * t : 2.0 * std::fabs(t) - 1.0; };
    return (phi(v + limit) - phi(v - limit)) / (4.0 * limit);
}

TEST(J106Filter, ClipIsTheIdentityInsideAndSaturatesOutside)
{
    // The golden test below turns saturation into a limit with 1 − 0.9 · saturation. Saturations
    // of 0, 0.5 and 1 give the limits 1.0, 0.55 and 0.1 tried here.
    for (double limit : {0.1, 0.55, 1.0})
    {
        for (double v = -3.0; v <= 3.0; v += 0.01)
        {
            // The voice takes the reciprocal of the limit as a third argument, so the caller has
            // to keep the two in step.
            const float got = Voice::clip(float(v), float(limit), float(1.0 / limit));
            EXPECT_NEAR(got, clipModel(v, limit), 2e-6) << v << " " << limit;
            if (std::fabs(v) <= 1.0 - limit)
            {
                EXPECT_NEAR(got, v, 1e-6);
            }
            if (std::fabs(v) >= 1.0 + limit)
            {
                EXPECT_NEAR(std::fabs(got), 1.0, 1e-6);
            }
        }
    }
}

/** One saw voice in single mode with the gate as its amplifier, through the filter, the shelf and
    the high-pass, in double precision; the phase runs in single precision as the voice keeps it. */
std::vector<double> sawModel(double frequency, float increment, double rate, double hertz, double resonance,
                             double drive, double limit, double gain, double hpfHertz, size_t frames)
{
    std::vector<double> out(frames);
    // Rounding errors in the phase add up over thousands of frames. A double here would drift away
    // from the voice, and the bandlimited edge would fall at slightly different places.
    float p = 0.0f;
    const double d = increment;
    // The filter runs twice a frame, so the angle is taken at twice the sample rate: π · hertz /
    // (2 · rate), about 0.784 at 22000 Hz and 44.1 kHz.
    const double w = pi * hertz / (2.0 * rate);
    // The voice's short series for sine and cosine.
    const double w2 = w * w;
    const double s = w * (1.0 - w2 / 6.0 * (1.0 - w2 / 20.0 * (1.0 - w2 / 42.0)));
    const double c0 = 1.0 - w2 / 2.0 * (1.0 - w2 / 12.0 * (1.0 - w2 / 30.0));
    // This is sin 2w. Multiplying the usual tan w form of the filter by 2 · cos² w turns its
    // denominator 1 + k · tan w + tan² w into 2 + k · sin 2w, so no tangent is needed.
    const double g = 2.0 * s * c0;
    // The damping falls from 2 without resonance to 0.53 at full resonance, so it stays above zero
    // over the range of the parameter.
    const double k = 2.0 - 2.0 * resonance * 0.735;
    const double n = k * g + 2.0;
    const double a = g / n, b = (-2.0 * s * s - k * g) / n, c = 2.0 * s * s / n;
    double A0 = 0, A1 = 0, A2 = 0, A3 = 0, Y = 0;
    // One half-frame step of two second-order sections in series: A0 and A1 belong to the first,
    // A2 and A3 to the second. The states are updated last because t1, t2 and t3 must all be
    // worked out from their old values.
    auto half = [&](double v, double& band, double& low)
    {
        const double t1 = a * A0 + c * v;
        const double dd = A1 + t1 - A3;
        const double t2 = b * A2 + a * dd;
        const double t3 = a * A2 + c * dd;
        band = A2 + t2;
        low = A3 + t3;
        A0 += 2 * (b * A0 + a * v);
        A1 += 2 * t1;
        A2 += 2 * t2;
        A3 += 2 * t3;
    };
    double s1 = 0, s2 = 0, x1 = 0, y1 = 0;
    const double hw = hpfHertz / rate;
    // A cubic turns the relative frequency into the high-pass coefficient. 50 Hz at 44.1 kHz gives
    // about 0.00328, so the feedback factor below is about 0.9967.
    const double hpf = ((1.448 * hw - 3.482) * hw + 2.897) * hw;
    (void)frequency;
    for (size_t j = 0; j < frames; ++j)
    {
        const double ph = p;
        double r = 0.0;
        // The saw's jump is smoothed over one increment on either side of the wrap. At phase 0 the
        // correction is −1 and at phase 1 it is +1, so both ends meet at 0 and not at −1 and 1.
        if (ph < d)
            r = -std::pow(ph / d - 1.0, 2.0);
        else if (ph > 1.0 - d)
            r = std::pow(1.0 + (ph - 1.0) / d, 2.0);
        const double saw = 2.0 * ph - 1.0 - r;
        p += increment;
        // A phase of exactly 1 is not wrapped, just as in the voice.
        if (p > 1.0f) p -= 1.0f;
        const double x = saw * drive;
        double band1, low1, band2, low2;
        // The clipped feedback of the first half-step is the second section's band output from the
        // frame before. The second half-step uses the one just computed, and it reads A1 after the
        // first has updated it. Swapping the two would change the sound.
        half(x - A1 + clipModel(Y, limit), band1, low1);
        half(x - A1 + clipModel(band1, limit), band2, low2);
        Y = band2;
        // Only the second half-step's output is kept. Dividing by the drive undoes the gain put on
        // the input, so drive changes how far the signal goes into the clip and not the overall
        // level.
        const double voice = low2 / drive * gain;
        // Shelf, then high-pass.
        const double v = voice - s2;
        const double t = 0.19526215 * s1 + 0.2761424 * v;
        const double u = s2 + 0.2761424 * s1 + 0.3905243 * v;
        s1 = 2 * t - s1;
        s2 = 2 * u - s2;
        // At very low frequencies t goes to 0 and u to the input, so the shelf passes them
        // unchanged. At half the sample rate both go to 0 and the gain is 4, about 12 dB.
        const double shelf = 4 * voice - 3 * t - 3 * u;
        const double y = (1.0 - hpf) * (y1 + shelf - x1);
        x1 = shelf;
        y1 = y;
        out[j] = y;
    }
    return out;
}

TEST(J106Golden, OneSawVoiceMatchesTheModel)
{
    struct Case
    {
        const char* what;
        float cutoff;
        float resonance;
        float drive;
        float saturation;
    };
    const Case cases[] = {{"open", 1.0f, 0.0f, 0.2f, 0.5f},
                          {"closed", 0.0f, 0.0f, 0.2f, 0.5f},
                          {"driven into the clip", 0.45f, 0.0f, 0.0f, 1.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Synth s;
        // The gate replaces the envelope as the amplifier. While the key is held its level is a
        // constant 1, so the model needs no envelope.
        s.harness.setParameter(J106::pVcaMode, 1.0f);
        s.harness.setParameter(J106::pCutoff, c.cutoff);
        s.harness.setParameter(J106::pResonance, c.resonance);
        s.harness.setParameter(J106::pDrive, c.drive);
        s.harness.setParameter(J106::pSaturation, c.saturation);
        s.harness.noteOn(45, 100);
        const auto out = s.harness.render(4096);
        Voice* v = s.voiceOf(45);
        ASSERT_NE(v, nullptr);
        const double hertz = J106::cutoffHertz(c.cutoff);
        // The model takes over the engine's own single-precision increment. One computed afresh
        // could differ in its last bits and let the two phases drift apart.
        const float increment = s.j106().bendFactor * v->frequency;
        EXPECT_NEAR(v->frequency, 110.0, 1e-4);
        const auto model =
            sawModel(110.0, increment, 44100.0, hertz, c.resonance, std::exp2(2.0 - 4.0 * c.drive),
                     1.0 - 0.9 * c.saturation, 0.125, 50.0, 4096);
        double worst = 0.0, peak = 0.0;
        for (size_t i = 0; i < 4096; ++i)
        {
            // Both channels are held against the same model, so this also checks that the voice
            // comes out equally on left and right.
            worst = std::max(worst, std::fabs(out.left[i] - model[i]));
            worst = std::max(worst, std::fabs(out.right[i] - model[i]));
            peak = std::max(peak, std::fabs(model[i]));
        }
        // Without this check the error limit would mean little: if the model itself were nearly
        // silent, a silent engine would pass.
        EXPECT_GT(peak, 1e-3);
        EXPECT_LT(worst, 1e-5);
    }
}

// ---- soak, allocation ---------------------------------------------------------------------------

TEST(J106Soak, RandomPlayingWithAndWithoutTheArpeggiator)
{
    for (float arp : {0.0f, 1.0f})
    {
        SCOPED_TRACE(arp);
        Synth s;
        // Polyphony 1.0 allows 32 voices and voice mode 0.5 is the unison that gives gain to four
        // lanes, so the pool can fill with four-lane voices at full resonance.
        s.harness.setParameter(J106::pArpOn, arp);
        s.harness.setParameter(J106::pChorus1, 1.0f);
        s.harness.setParameter(J106::pPolyphony, 1.0f);
        s.harness.setParameter(J106::pVoiceMode, 0.5f);
        s.harness.setParameter(J106::pResonance, 1.0f);
        s.harness.setParameter(J106::pLfoShape, 1.0f);
        s.harness.setParameter(J106::pLfoPitch, 1.0f);
        s.harness.setParameter(J106::pGlideMode, 1.0f);
        const auto report = s.harness.soak(20.0, 977u, [&] { return int64_t(s.soundingVoices()); });
        EXPECT_TRUE(report.finite);
        EXPECT_GT(report.notesSent, 100);
        // After the run the budget, the voice count and the pool must all be back at 0. A voice
        // that hangs or does not return its units would show up here.
        EXPECT_EQ(report.unitsHeldAfter, 0);
        EXPECT_EQ(report.voicesActiveAfter, 0);
        EXPECT_EQ(s.j106().getActiveVoiceCount(), 0u);
    }
}

TEST(J106Allocation, SteadyPlayingAllocatesNothing)
{
    for (float arp : {0.0f, 1.0f})
    {
        Synth s;
        s.harness.setParameter(J106::pArpOn, arp);
        // The chorus, its noise, the other noise type and the last LFO shape are switched on so
        // that their code also runs while allocations are counted.
        s.harness.setParameter(J106::pChorus1, 1.0f);
        s.harness.setParameter(J106::pChorusNoise, 1.0f);
        s.harness.setParameter(J106::pNoiseModel, 1.0f);
        s.harness.setParameter(J106::pLfoShape, 1.0f);
        EXPECT_EQ(TestSupport::Dsp::allocationsWhilePlaying(s.harness, 64), 0) << arp;
    }
}
} // namespace
