// plume-sanitize: address
#include "TarnSynthTestRig.h"
#include "dsp/patch/synthsupport/TarnEnvelopeTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

using namespace VoiceUserTests;

namespace
{
// The natural logarithm of one semitone's frequency ratio, ln(2) / 12, because the synth adds its
// pitches up as logarithms.
constexpr double lnSemitone = 0.057762265;

// Maps a MIDI key to the 0..1 range that setOwn takes: key 60 becomes 60 / 127, about 0.472.
float keyValue(int key)
{
    return float(key) / 127.0f;
}

// With mono and legato both on, a second key retunes the sounding voice, so the count of started
// voices must stay at 1 through the whole key sequence.
TEST(TarnSynthNotes, MonoLegatoMovesOneVoiceBetweenHeldKeys)
{
    PartRig rig;
    rig.part->setOwn(TarnSynth::pMono, 1.0f);
    rig.part->setOwn(TarnSynth::pLegato, 1.0f);
    EXPECT_TRUE(rig.note(60, 100));
    EXPECT_TRUE(rig.note(64, 100));
    ASSERT_EQ(rig.part->started.size(), 1u);
    ASSERT_EQ(rig.part->voices().size(), 1u);
    EXPECT_EQ(rig.part->voices()[0]->key, 64);
    rig.off(64);
    EXPECT_EQ(rig.part->started.size(), 1u);
    EXPECT_EQ(rig.part->voices()[0]->key, 60);
    // State 4 is a voice whose key is held and 1 a voice in normal release. The pedal cases
    // further down add 2 for sustain, 3 for sostenuto and 0 for a fast release.
    EXPECT_EQ(rig.part->voices()[0]->state, 4);
    rig.off(60);
    EXPECT_EQ(rig.part->voices()[0]->state, 1);
}

// Without legato every change of the sounding key starts a new voice, including the return to a
// key that is still held when the top key goes up.
TEST(TarnSynthNotes, MonoWithoutLegatoRestartsTheRemainingKeyWithGlide)
{
    PartRig rig;
    rig.part->setOwn(TarnSynth::pMono, 1.0f);
    rig.part->setOwn(TarnSynth::pGlideMode, 0.5f); // Legato
    rig.note(60, 100);
    rig.note(64, 100);
    ASSERT_EQ(rig.part->started.size(), 2u);
    // No other key is down at the first note, so the Legato glide mode has nothing to glide from;
    // the second note overlaps key 60 and does glide.
    EXPECT_FALSE(rig.part->started[0].glide);
    EXPECT_TRUE(rig.part->started[1].glide);
    rig.off(64);
    ASSERT_EQ(rig.part->started.size(), 3u);
    EXPECT_EQ(rig.part->started[2].key, 60);
    EXPECT_TRUE(rig.part->started[2].glide);
    const auto voices = rig.part->voices();
    // The list runs from newest to oldest and still contains voices that are ending: index 0 is
    // the restarted key 60, index 1 the released key 64.
    ASSERT_EQ(voices.size(), 3u);
    EXPECT_EQ(voices[0]->state, 4);
    EXPECT_EQ(voices[1]->state, 0) << "the released top key's voice goes fast";
}

TEST(TarnSynthNotes, LowestPriorityRemembersAHigherKeyWithoutSounding)
{
    PartRig rig;
    rig.part->setOwn(TarnSynth::pMono, 1.0f);
    // This value selects lowest-note priority, so key 64 above the held key 60 is refused a voice.
    // It still enters the note stack, which is why the stack holds 2 keys after one start.
    rig.part->setOwn(TarnSynth::pMonoMode, 2.0f / 3.0f);
    EXPECT_TRUE(rig.note(60, 100));
    EXPECT_FALSE(rig.note(64, 100));
    EXPECT_EQ(rig.part->getNoteStack().size(), 2);
    EXPECT_EQ(rig.part->started.size(), 1u);
}

TEST(TarnSynthNotes, PedalsAndReleaseKinds)
{
    struct Case
    {
        const char* name;
        std::function<void(PartRig&)> play;
        std::vector<int> states; // newest first
        float releaseVelocity;   // of the newest voice
    };
    // Expected release velocities follow (v - 1) / 126. The value -2/126 is what v = -1 would
    // give, below the range of real velocities, and it appears wherever the release carries no
    // note-off velocity of its own.
    const std::vector<Case> cases = {
        {"key poly 1 cuts the older voice of the key",
         [](PartRig& r)
         {
             r.part->setOwn(TarnSynth::pKeyPoly, 0.25f);
             r.note(60, 100);
             r.note(60, 100);
         },
         {4, 0},
         0.5f},
        {"sustain holds, pedal up releases with -2/126",
         [](PartRig& r)
         {
             r.cc(64, 127);
             r.note(60, 100);
             r.off(60);
             // Checked before the pedal goes up, since the final states could not show that the
             // voice was held in between.
             EXPECT_EQ(r.part->voices()[0]->state, 2);
             r.cc(64, 0);
         },
         {1},
         -2.0f / 126.0f},
        {"sostenuto keeps only the key held when pressed",
         [](PartRig& r)
         {
             // Only key 60 is down when the pedal is pressed, so it alone goes to state 3. Key 64
             // comes later and releases normally; being newer, it is listed first.
             r.note(60, 100);
             r.cc(66, 127);
             r.note(64, 100);
             r.off(64);
             r.off(60);
         },
         {1, 3},
         63.0f / 126.0f},
        {"note-on velocity 0 releases with -2/126",
         [](PartRig& r)
         {
             r.note(60, 100);
             // MIDI treats a note-on with velocity 0 as a note-off, so this must release the voice
             // and not start a second one.
             r.note(60, 0);
         },
         {1},
         -2.0f / 126.0f},
        {"note-off velocity byte 128 is fast",
         [](PartRig& r)
         {
             r.note(60, 100);
             // 128 does not fit in a MIDI data byte, so it can serve as a request for the fast
             // release. The expected 0.5 equals what the never released newest voice of the first
             // case shows.
             r.off(60, 128);
         },
         {0},
         0.5f},
        {"all notes off keeps the note stack",
         [](PartRig& r)
         {
             r.note(60, 100);
             r.cc(123, 0);
             EXPECT_EQ(r.part->getNoteStack().size(), 1);
         },
         {1},
         -2.0f / 126.0f},
    };
    // A new rig for each case keeps pedals, note stack and voices from leaking into the next one.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PartRig rig;
        c.play(rig);
        const auto voices = rig.part->voices();
        ASSERT_EQ(voices.size(), c.states.size());
        for (size_t i = 0; i < voices.size(); ++i)
            EXPECT_EQ(voices[i]->state, c.states[i]) << i;
        EXPECT_FLOAT_EQ(TarnSynth::synthVoice(voices[0])->releaseVelocity, c.releaseVelocity);
    }
}

// The gain rises over the fade as (key - low + 1) / (fade + 1). With low key 60 and a fade of 10,
// key 60 gets 1/11 and key 70 gets 11/11; key 59 is outside the zone and starts nothing.
TEST(TarnSynthNotes, KeyZoneFadeScalesTheNoteGain)
{
    PartRig rig;
    rig.part->setOwn(1, keyValue(60));
    rig.part->setOwn(2, 10.0f / 127.0f);
    struct Case
    {
        int key;
        bool starts;
        float gain;
    };
    for (const Case c :
         {Case{59, false, 0.0f}, Case{60, true, 1.0f / 11.0f}, Case{70, true, 1.0f}, Case{100, true, 1.0f}})
    {
        SCOPED_TRACE(c.key);
        // Cleared on every pass so that started[0] belongs to the key under test.
        rig.part->started.clear();
        EXPECT_EQ(rig.note(c.key, 100), c.starts);
        if (c.starts)
        {
            ASSERT_EQ(rig.part->started.size(), 1u);
            EXPECT_NEAR(rig.part->started[0].gain, c.gain, 1e-6);
        }
    }
}

TEST(TarnSynthValues, PitchAndCutoffFromTheirParameters)
{
    PartRig rig;
    // The three controls add up to 10.5 semitones: 5/8 is one octave above the centre (+12), 10/24
    // is two steps below the centre of 12 (-2), and the cents add 0.5.
    rig.part->setOwn(TarnSynth::pOctave, 5.0f / 8.0f);
    rig.part->setOwn(TarnSynth::pSemitones, 10.0f / 24.0f);
    rig.part->setOwn(TarnSynth::pCents, 0.5f + 0.5f * std::sqrt(0.5f)); // +50 cents on the squared law
    rig.part->setOwn(TarnSynth::pPitchKeytrack, 0.5f);                  // 100 %
    EXPECT_NEAR(rig.part->getPartPitchOffset(), lnSemitone * 10.5, 1e-5);

    rig.part->setOwn(TarnSynth::pCutoff, 1.0f);
    rig.part->setOwn(TarnSynth::pFilterKeytrack, 0.0f);
    // The cutoff is the logarithm of an angular frequency in radians per sample, so exp and then
    // rate / 2π turn it into hertz. 20 × exp(7.6) is about 39964 Hz, within the 500 Hz allowed
    // around 40000.
    const double hz = std::exp(double(rig.part->getCutoff())) * 48000.0 / (2.0 * M_PI);
    EXPECT_NEAR(hz, 20.0 * std::exp(7.6), 1.0);
    EXPECT_NEAR(hz, 40000.0, 500.0);
}

TEST(TarnSynthValues, ResetControllersKeepsBreathCc3AndFoot)
{
    PartRig rig;
    for (int cc : {1, 2, 3, 4, 11})
        rig.cc(cc, 64);
    rig.note(60, 100);
    // The pedal has to be down before the key is released; otherwise the voice would already be in
    // release and the last check would prove nothing about controller 121.
    rig.cc(64, 127);
    rig.off(60);
    rig.cc(121, 0);
    for (int cc : {2, 3, 4})
        EXPECT_NEAR(rig.part->getControllerValue(cc), 64.0f / 127.0f, 1e-6) << cc;
    // The two controllers that do reset go to different rest values: the mod wheel to 0,
    // expression to full level, since 0 there would silence the part.
    EXPECT_EQ(rig.part->getControllerValue(1), 0.0f);
    EXPECT_EQ(rig.part->getControllerValue(11), 1.0f);
    EXPECT_EQ(rig.part->voices()[0]->state, 1) << "the sustained voice is released";
}

TEST(TarnSynthValues, DescriptorsAndWritesStayInsideTheInstance)
{
    PartRig a, b;
    // Fetched before the retyping and read after it, so the descriptor pointer has to remain
    // usable across a parameter change.
    const auto* da = a.part->getParameterDescriptor(TarnSynth::pDelay);
    a.part->setOwn(TarnSynth::pDelaySync, 1.0f);
    const auto* synced = a.part->getParameterDescriptor(TarnSynth::pDelay)->type;
    const auto* plain = b.part->getParameterDescriptor(TarnSynth::pDelay)->type;
    EXPECT_NE(synced, plain) << "retyping one instance leaves the other alone";
    EXPECT_STREQ(da->id, "Delay");
    // Valid indices run from 0 to ownCount - 1; both neighbours of that range must answer null.
    EXPECT_EQ(a.part->getParameterDescriptor(TarnSynth::ownCount), nullptr);
    EXPECT_EQ(a.part->getParameterDescriptor(-1), nullptr);
    // Writes are clamped to 0..1, so 3 is stored as 1.
    a.part->setOwn(TarnSynth::pLevel, 3.0f);
    EXPECT_EQ(a.part->getParameter(TarnSynth::pLevel), 1.0f);
    EXPECT_EQ(a.part->getParameterCount(0), TarnSynth::ownVisible);
}

TEST(TarnSynthValues, SettingsCommandRecompilesEveryVoicesRoutes)
{
    PartRig rig;
    rig.note(60, 100);
    rig.part->runVoices(64);
    TarnSynthVoice* v = TarnSynth::synthVoice(rig.part->voices()[0]);
    // The voice remembers the matrix version its routes were compiled from. The first run sets it,
    // and the command must raise the matrix version so that the next run compiles again.
    const int before = v->routingVersionSeen;
    TarnPartSettings settings;
    EXPECT_TRUE(rig.part->handleCommand(TarnPatch::commandSettings, sizeof settings, &settings));
    rig.part->runVoices(64);
    EXPECT_NE(v->routingVersionSeen, before);
    EXPECT_EQ(v->routingVersionSeen, rig.part->getMatrix().version);
}

// The pan law keeps the power constant: the squares of the two shares add up to 0.5 at each
// position, 0.25 + 0.25 in the centre and 0.5 + 0 at either side.
TEST(TarnSynthVoice, PitchRatioGainsAndPan)
{
    struct Case
    {
        float pan;
        float left, right; // share of gain × amplifier envelope
    };
    for (const Case c : {Case{0.5f, 0.5f, 0.5f}, Case{0.0f, 0.707107f, 0.0f}, Case{1.0f, 0.0f, 0.707107f}})
    {
        SCOPED_TRACE(c.pan);
        PartRig rig;
        rig.part->setOwn(TarnSynth::pPan, c.pan);
        rig.part->setOwn(TarnSynth::pAmpEnvFirst + 1, 0.0f); // no attack
        rig.part->prepare(rig.stream.get());
        rig.note(60, 127);
        TarnSynthVoice* v = TarnSynth::synthVoice(rig.part->voices()[0]);
        // Set directly, this makes the expected ratio simply exp(0.25), because key 60 is the zero
        // point of the key scale and adds nothing.
        v->pitchBase = 0.25f;
        // A single sample is enough to trigger the control step that computes pitch and gain
        // targets.
        rig.part->runVoices(1);
        EXPECT_NEAR(v->pitch, std::exp(0.25), 1e-6);
        EXPECT_EQ(v->keyCell, 0.0f);
        const float g = v->ampEnvOut * v->gain;
        // Gains move linearly across a 32-sample control step, so the level being aimed at is the
        // gain plus 32 steps.
        EXPECT_NEAR(v->leftGain + 32.0f * v->leftStep, c.left * g, 1e-5);
        EXPECT_NEAR(v->rightGain + 32.0f * v->rightStep, c.right * g, 1e-5);
    }
}

TEST(TarnSynthVoice, LibraryNoteTakesItsKeyOffsetAndTuning)
{
    // The whole-semitone offset moves the key (cell, zone, one-shot key); the tuning only the pitch.
    struct Case
    {
        int32_t key, keyOffset;
        float tuning;
        float keyCell, pitchTarget; // semitones from key 60
    };
    // Third case: 64 - 7 is key 57, three semitones below 60, so the cell is -3; the tuning of 0.5
    // then brings only the pitch to -2.5.
    for (const Case c : {Case{60, 0, 0.0f, 0.0f, 0.0f}, Case{60, 12, 0.0f, 12.0f, 12.0f},
                         Case{64, -7, 0.5f, -3.0f, -2.5f}, Case{60, 0, -0.25f, 0.0f, -0.25f}})
    {
        SCOPED_TRACE(c.keyOffset);
        PartRig rig;
        rig.part->prepare(rig.stream.get());
        ASSERT_TRUE(rig.libraryNote(c.key, 100, c.keyOffset, c.tuning));
        TarnSynthVoice* v = TarnSynth::synthVoice(rig.part->voices()[0]);
        const float step = std::log(2.0f) / 12.0f;
        EXPECT_NEAR(v->keyCell, c.keyCell * step, 1e-6);
        // The default keytrack is a hair above 100 % (1.0001).
        EXPECT_NEAR(v->pitchTarget, c.pitchTarget * step * 1.0001f, 1e-6);
    }
    // A key zone sees the transposed key: 50 + 12 lies inside 60..127, 50 alone does not.
    PartRig rig;
    rig.part->setOwn(TarnSynth::pKeyLow, keyValue(60));
    rig.part->prepare(rig.stream.get());
    EXPECT_FALSE(rig.libraryNote(50, 100, 0, 0.0f));
    EXPECT_TRUE(rig.libraryNote(50, 100, 12, 0.0f));
}

// Cutoff contributions add as logarithms, so the wheel's share is its depth times its value on top
// of velocity, part and envelope terms.
TEST(TarnSynthVoice, WheelRowAddsDepthTimesWheelToCutoff)
{
    PartRig rig;
    const int row = TarnSynth::pMatrixFirst;
    rig.part->setOwn(row + 0, 10.0f / 32.0f); // Mod Wheel
    rig.part->setOwn(row + 3, 3.0f / 18.0f);  // Cutoff
    rig.part->setOwn(row + 4, 0.75f);         // depth
    rig.part->setOwn(TarnSynth::pFilterKeytrack, 0.0f);
    rig.cc(1, 127);
    rig.part->prepare(rig.stream.get());
    rig.cc(1, 127);
    // 51200 samples in all, enough for the wheel value to settle at 1 before the note, which the
    // factor 1.0 in the expected sum relies on.
    for (int i = 0; i < 100; ++i)
        rig.part->process(nullptr, nullptr, 512, nullptr, 0);
    rig.note(60, 127);
    TarnSynthVoice* v = TarnSynth::synthVoice(rig.part->voices()[0]);
    rig.part->runVoices(1);
    const double depth = double(rig.part->getMatrix().rows[0].depth);
    const double expected =
        v->velocityCutoff + v->partCutoff + v->filterEnvOut * v->partEnvDepth + depth * 1.0;
    EXPECT_NEAR(std::log(v->cutoff), expected, 1e-4);
    // A depth of 0 would let the comparison above pass without any route at work.
    EXPECT_NE(depth, 0.0);
}

TEST(TarnSynthVoice, NullDestinationRowWritesTheScratchCell)
{
    PartRig rig;
    const int row = TarnSynth::pMatrixFirst;
    rig.part->setOwn(row + 0, 30.0f / 32.0f); // Constant
    // A code past the destination list, as an engine without custom destinations may meet.
    rig.part->getMatrix().rows[0].destination = 25;
    // Writing the row directly bypasses setOwn, so the active row count and the version have to be
    // updated by hand for the voices to see the change.
    rig.part->getMatrix().activeRows = 1;
    ++rig.part->getMatrix().version;
    rig.note(60, 100);
    rig.part->runVoices(256);
    TarnSynthVoice* v = TarnSynth::synthVoice(rig.part->voices()[0]);
    // An unknown destination must still leave the route with a valid pointer; its output lands in
    // a cell of the voice itself.
    EXPECT_EQ(v->routes[2].out, &v->scratch);
}

// Pitch approaches its target exponentially, once per 32 samples, and the test runs its own model
// of that alongside the voice.
TEST(TarnSynthVoice, GlideMovesOncePerControlStep)
{
    PartRig rig;
    TarnPartSettings settings;
    settings.glideTime = 1.0f;
    ASSERT_TRUE(rig.part->handleCommand(TarnPatch::commandSettings, sizeof settings, &settings));
    rig.part->setOwn(TarnSynth::pMono, 1.0f);
    rig.part->setOwn(TarnSynth::pGlideMode, 1.0f); // On
    const float x = 0.3f;
    rig.part->setOwn(TarnSynth::pGlideTime, x);
    rig.note(60, 100);
    rig.part->runVoices(64);
    rig.note(64, 100);
    TarnSynthVoice* v = TarnSynth::synthVoice(rig.part->voices()[0]);
    const double seconds = double(TarnEnvelopeTime::curve(100.0f, x));
    // After the full glide time the exponents of all steps add up to -3.5, leaving about 3 % of
    // the distance.
    const double g = 1.0 - std::exp(-3.5 * 32.0 / (seconds * 48000.0));
    ASSERT_NEAR(v->glide, g, 1e-6);
    ASSERT_LT(g, 0.2) << "a glide long enough to watch";
    // Keytrack 100 % reads as a factor of 1.0001 on its 0.01 % grid.
    const double target = 4.0 * std::log(2.0) / 12.0 * 1.0001;
    EXPECT_NEAR(v->pitchTarget, target, 1e-6);
    double model = 0.0; // from the pitch of key 60
    EXPECT_NEAR(v->currentPitch, model, 1e-6);
    for (int step = 1; step <= 40; ++step)
    {
        // The first sample of a control step performs the movement and the 31 that follow finish
        // the step; together they keep the loop aligned to 32 samples.
        rig.part->runVoices(1);
        model += (target - model) * g;
        ASSERT_NEAR(v->currentPitch, model, 1e-5) << step;
        ASSERT_NEAR(std::log(v->pitch), model + double(rig.part->getPartPitchOffset()), 1e-5) << step;
        const float held = v->currentPitch;
        rig.part->runVoices(31);
        ASSERT_EQ(v->currentPitch, held) << "no movement between control steps";
    }
}

// Two overlapping notes sample a pressure that changes at every control step, which shows when
// each voice takes a new value and that their hold timers are independent.
TEST(TarnSynthVoice, SampleAndHoldHoldsAndRestartsWithEachNote)
{
    PartRig rig;
    const int row = TarnSynth::pMatrixFirst;
    const int ticks = 16;
    rig.part->setOwn(row + 0, 9.0f / 32.0f); // Poly Pressure
    rig.part->setOwn(row + 1, float(ModMatrix::opSampleHold) / 50.0f);
    // A hold of 0.01 × 10000^p seconds: 16 control steps at 1500 steps a second.
    rig.part->setOwn(row + 2, float(std::log10(16.0 / 15.0) / 4.0));
    rig.part->setOwn(row + 3, 17.0f / 18.0f); // Bus A
    rig.part->setOwn(row + 4, 1.0f);
    const ModMatrixRow& r = rig.part->getMatrix().rows[0];
    // These checks pin the mapping from 0..1 values to row codes, so a change in a list's length
    // fails here and not in the timing below.
    ASSERT_EQ(r.source, 9);
    ASSERT_EQ(r.modifier, ModMatrix::opSampleHold);
    ASSERT_EQ(r.destination, 17);
    ASSERT_FLOAT_EQ(r.depth, 1.0f);

    // The second note starts half a hold after the first: its holds follow its own start.
    std::vector<TarnSynthVoice*> voices;
    std::vector<std::vector<float>> seen(2), pressures(2);
    for (int t = 0; t < 4 * ticks; ++t)
    {
        if (t == 0 || t == ticks / 2)
        {
            rig.note(t == 0 ? 60 : 64, 100);
            voices.push_back(TarnSynth::synthVoice(rig.part->voices()[0]));
        }
        for (size_t n = 0; n < voices.size(); ++n)
        {
            // Sixteen steps move the value by 80 modulo 128, never by 0, so successive holds
            // always differ and each new sample is visible as a change.
            const int value = (t * 5 + int(n) * 40) % 128;
            const uint8_t m[3] = {0xA0, uint8_t(n == 0 ? 60 : 64), uint8_t(value)};
            rig.part->handleMidiMessage(m, 0);
            // Filled only once the voice exists, so index 0 is the voice's own first step for both
            // notes.
            pressures[n].push_back(float(value) / 127.0f);
        }
        rig.part->runVoices(32);
        for (size_t n = 0; n < voices.size(); ++n)
            seen[n].push_back(voices[n]->busA);
    }
    for (size_t n = 0; n < 2; ++n)
    {
        SCOPED_TRACE(n);
        // The value taken at the note's start (no pressure yet) holds first.
        std::vector<size_t> changes;
        for (size_t t = 0; t < seen[n].size(); ++t)
        {
            const float before = t == 0 ? 0.0f : seen[n][t - 1];
            if (seen[n][t] != before)
            {
                changes.push_back(t);
                EXPECT_NEAR(seen[n][t], pressures[n][t], 1e-6) << "takes the source as it is then, at " << t;
            }
        }
        // The second voice runs for 64 - 8 = 56 steps, with changes near 15, 31 and 47, so three
        // is all it can be asked for.
        ASSERT_GE(changes.size(), 3u);
        EXPECT_NEAR(double(changes[0]), ticks - 1, 1.0) << "the hold restarts at the note";
        for (size_t i = 1; i < changes.size(); ++i)
            EXPECT_NEAR(double(changes[i] - changes[i - 1]), ticks, 1.0) << i;
    }
}

// The route's depth is the logarithm of a speed factor, spanning ln(10) either way. For a factor
// of 2 the amount is 0.6505, and (2 × 0.6505 - 1) × 2.3026 gives 0.693, which is ln(2).
TEST(TarnSynthVoice, Lfo3RateRouteScalesItsSpeed)
{
    struct Case
    {
        float amount;
        double factor;
    };
    const float ln2 = 0.6931472f;
    for (const Case c : {Case{0.5f, 1.0}, Case{0.5f + ln2 / 4.60517f, 2.0}, Case{0.5f - ln2 / 4.60517f, 0.5}})
    {
        SCOPED_TRACE(c.factor);
        PartRig rig;
        const int row = TarnSynth::pMatrixFirst;
        rig.part->setOwn(row + 0, 30.0f / 32.0f); // Constant
        rig.part->setOwn(row + 3, 15.0f / 18.0f); // LFO 3 Rate
        rig.part->setOwn(row + 4, c.amount);
        EXPECT_NEAR(rig.part->getMatrix().rows[0].depth, std::log(c.factor), 1e-5);
        rig.note(60, 100);
        TarnSynthVoice* v = TarnSynth::synthVoice(rig.part->voices()[0]);
        rig.part->runVoices(32);
        const Modulator& m = v->lfo[2];
        ASSERT_GT(m.increment, 0.0f);
        int measured = 0;
        for (int t = 0; t < 50; ++t)
        {
            const float before = m.remaining;
            // One control step lowers the remaining segment by the increment times the routed
            // factor, so the drop divided by the increment gives the factor back.
            rig.part->runVoices(32);
            // A step that wraps into the next segment starts it afresh; the others show the speed.
            if (m.remaining >= before) continue;
            EXPECT_NEAR((before - m.remaining) / m.increment, c.factor, 1e-3) << t;
            ++measured;
        }
        // Skipped wraps must stay a minority of the 50 steps, or the loop could pass having
        // measured almost nothing.
        EXPECT_GT(measured, 25);
    }
}

TEST(TarnSynthVoice, VelocityCurvesShapeTheAmplifierPeak)
{
    // Vel Sens 0.5: a floor of exp(−11.0524 × 0.25); each curve against its formula in double.
    const double floor = std::exp(-11.0524 * 0.25);
    // The first curve is inverted: it falls from 1 at the softest velocity to the floor at the
    // hardest, while the other five rise from the floor to 1.
    const std::function<double(double)> curves[6] = {
        [&](double v) { return v * v * floor + (1 - v * v); },
        [&](double v) { return (1 - v) * floor + v; },
        [&](double v) { return (1 - (v * v + v) / 2) * floor + (v * v + v) / 2; },
        [&](double v) { return (1 - v * v) * floor + v * v; },
        [&](double v) { return (1 - v * v * v) * floor + v * v * v; },
        [&](double v) { return std::exp((1 - v) * -11.0524 * 0.25); },
    };
    for (int curve = 0; curve < 6; ++curve)
    {
        PartRig rig;
        rig.part->setOwn(TarnSynth::pAmpEnvFirst + 19, 0.5f);
        // Half a code up lands inside the interval of the wanted curve, away from its edges; curve
        // 5 gives 5.5 / 5.9, about 0.93.
        rig.part->setOwn(TarnSynth::pAmpEnvFirst + 20, (float(curve) + 0.5f) / 5.9f);
        // The keys come out as 40, 50, 65 and 71, all different, so no note replaces another.
        for (int velocity : {1, 40, 100, 127})
            rig.note(velocity / 4 + 40, velocity);
        rig.part->runVoices(32 * 8);
        const auto voices = rig.part->voices(); // newest first: velocity 127 leads
        ASSERT_EQ(voices.size(), 4u);
        // Dividing by the voice at velocity 127 cancels the envelope's position, which all four
        // share after starting together. In curve 0 that voice is the quietest, so its ratios are
        // above 1.
        const double top = TarnSynth::synthVoice(voices[0])->ampEnvOut;
        ASSERT_GT(top, 0.0);
        const int velocities[4] = {127, 100, 40, 1};
        for (size_t i = 0; i < 4; ++i)
        {
            SCOPED_TRACE(testing::Message() << "curve " << curve << ", velocity " << velocities[i]);
            // Velocity 1 maps to 0 and 127 to 1; 40 becomes 39 / 126, about 0.31.
            const double v = (velocities[i] - 1) / 126.0;
            EXPECT_NEAR(TarnSynth::synthVoice(voices[i])->ampEnvOut / top,
                        curves[curve](v) / curves[curve](1.0), 1e-4);
        }
    }
}

} // namespace
