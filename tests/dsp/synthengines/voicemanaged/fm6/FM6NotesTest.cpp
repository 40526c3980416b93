// plume-sanitize: address
#include "tests/dsp/synthengines/voicemanaged/fm6/FM6Rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using namespace FM6Testing;

// Drives an FM6 engine through a rig with note, controller, bend and pressure events, renders some
// samples, then reads the voices and the engine's sources directly. Notes carry a sample offset
// and take effect while a later block renders, so a render stands between a note and its checks; a
// controller's effect on a voice's state is checked at once. Voice states are plain numbers: 4
// while the key is down, 2 when the pedal alone holds the note, 1 once released and 0 during a
// fast fade. The voice list starts with the newest.
TEST(FM6Notes, AnOffsetDelaysTheStartByOneSampleMore)
{
    FM6Rig early, late;
    early.flatEnvelope(1);
    late.flatEnvelope(1);
    early.harness.noteOn(69, 100, 0);
    late.harness.noteOn(69, 100, 10);
    const auto a = early.harness.renderBlock(512);
    const auto b = late.harness.renderBlock(512);
    for (int i = 0; i <= 11; ++i)
        EXPECT_EQ(b.left[size_t(i)], 0.0f) << i;
    EXPECT_NE(b.left[13], 0.0f);
    for (int i = 0; i + 10 < 512; ++i)
        ASSERT_EQ(b.left[size_t(i + 10)], a.left[size_t(i)]) << i;
}

TEST(FM6Notes, ANoteOffAtItsNoteOnsOffsetEndsTheNote)
{
    // Starts land one sample after their offset: a note-off at the same offset finds the voice
    // one sample before its start and must still end it.
    FM6Rig rig;
    rig.harness.renderBlock(64);
    rig.harness.noteOn(60, 100, 10);
    rig.harness.noteOff(60, 10);
    rig.harness.noteOn(64, 100, 20);
    rig.harness.noteOff(64, 300);
    // One block holds both notes. Key 60 is due to start at sample 11 but is let go at 10, while
    // key 64 starts at 21 and sounds until 300; both must end in the released state.
    rig.harness.renderBlock(512);
    for (TarnVoice* v : rig.voices())
        EXPECT_EQ(v->state, 1) << v->key;
    // 96000 samples are two seconds at 48000 per second, enough for both releases to run out and
    // the voices to leave the list.
    rig.harness.render(96000);
    EXPECT_TRUE(rig.voices().empty());
    // A note-off before the note-on's offset belongs to an earlier press and leaves it alone.
    rig.harness.noteOn(67, 100, 30);
    rig.harness.noteOff(67, 10);
    rig.harness.render(48000);
    ASSERT_EQ(rig.voices().size(), 1u);
    EXPECT_EQ(rig.voices()[0]->state, 4);
}

TEST(FM6Notes, LegatoRetargetsGlidesAndReturnsToTheOlderKey)
{
    FM6Rig rig;
    rig.set(Row::polyphony, option(0, 8));
    rig.set(216, 1.0f); // "GlideEnable"
    rig.set(215, 1.0f); // "GlideLegato"
    // 1000 ms: 2000 ms · x², x the float just above √0.5 (√0.5 itself rounds to 999.99994).
    rig.set(Row::glideTime, std::nextafter(std::sqrt(0.5f), 1.0f));
    rig.harness.renderBlock(64);
    rig.harness.noteOn(60, 100, 0);
    rig.harness.render(4096);
    ASSERT_EQ(rig.voices().size(), 1u);
    // The pointer is kept to prove that one voice carries both keys: a legato change must neither
    // replace it nor add a second.
    TarnVoice* voice = rig.voices()[0];
    EXPECT_FLOAT_EQ(rig.first().glideFactor, 1.0f); // the first note does not glide
    // The envelope has to be past its first stages here, or a restart by the second note could not
    // be told from a continued envelope.
    const int stage = rig.first().envelopes[0].stage;
    ASSERT_GE(stage, 2);

    rig.harness.noteOn(72, 100, 0);
    // The retarget lands one sample into the block, between two of the voice's ticks.
    rig.harness.renderBlock(2);
    ASSERT_EQ(rig.voices().size(), 1u);
    EXPECT_EQ(rig.voices()[0], voice);
    EXPECT_EQ(voice->key, 72);
    EXPECT_EQ(rig.first().envelopes[0].stage, stage);
    // The glide starts from the old frequency: 0.5 of the new one, for 750 ticks after the first.
    EXPECT_NEAR(rig.first().glideFactor, 0.5, 1e-6);
    // 1000 ms are 48000 samples, or 750 ticks of 64. The countdown reads 750 before the glide's
    // first tick and 749 after it, so the count starts at 0 or 1 depending on whether the two
    // samples above held a tick.
    int ticks = int(750 - rig.first().glideCountdown);
    ASSERT_GE(ticks, 0);
    ASSERT_LE(ticks, 1);
    EXPECT_NEAR(rig.first().operators.increments().current.v[0], 440.0 * std::pow(2.0, 3.0 / 12.0) / 48000.0,
                1e-8);
    // Each control tick moves the factor by (1 − 0.5)/750: 751 ticks from the old frequency.
    while (rig.first().glideCountdown >= 0 && ticks < 2000)
    {
        // A block of 64 samples holds one voice tick, which keeps the count in step with the
        // countdown. The bound of 2000 ends the loop if the countdown ever stalls.
        rig.harness.renderBlock(64);
        ++ticks;
        // A countdown of 749 gives 1 − 750 · 0.5 / 750 = 0.5, the old frequency, and −1 gives 1.0,
        // the end of the glide.
        const double expected = 1.0 - double(rig.first().glideCountdown + 1) * 0.5 / 750.0;
        ASSERT_NEAR(rig.first().glideFactor, expected, 1e-5) << ticks;
    }
    EXPECT_EQ(ticks, 751);
    EXPECT_FLOAT_EQ(rig.first().glideFactor, 1.0f);

    // Key 60 has been down all along, so letting go of 72 hands the voice back to it in the held
    // state and in the same envelope stage. Only the release of 60 ends the note.
    const int held = rig.first().envelopes[0].stage;
    rig.harness.noteOff(72, 0);
    rig.harness.renderBlock(8);
    ASSERT_EQ(rig.voices().size(), 1u);
    EXPECT_EQ(voice->key, 60);
    EXPECT_EQ(voice->state, 4);
    EXPECT_EQ(rig.first().envelopes[0].stage, held);
    rig.harness.noteOff(60, 0);
    rig.harness.renderBlock(8);
    EXPECT_EQ(voice->state, 1);
}

TEST(FM6Notes, RetriggerStartsAVoiceAndFadesTheOldOne)
{
    FM6Rig rig;
    rig.set(Row::polyphony, option(1, 8));
    rig.harness.renderBlock(64);
    rig.harness.noteOn(60, 100, 0);
    rig.harness.renderBlock(512);
    // The old voice is followed by pointer because the new one takes the front of the list. It is
    // last read before the 2048-sample render, after which it is no longer listed.
    TarnVoice* old = rig.voices().at(0);
    rig.harness.noteOn(64, 100, 0);
    rig.harness.renderBlock(64);
    ASSERT_EQ(rig.voices().size(), 2u);
    EXPECT_EQ(rig.voices()[0]->key, 64);
    EXPECT_EQ(rig.voices()[0]->state, 4);
    EXPECT_EQ(old->state, 0);
    rig.harness.render(2048);
    ASSERT_EQ(rig.voices().size(), 1u);
    // Releasing the newer key returns to the older one, still held, without a new start.
    const int stage = rig.first().envelopes[0].stage;
    rig.harness.noteOff(64, 0);
    rig.harness.renderBlock(64);
    ASSERT_EQ(rig.voices().size(), 1u);
    EXPECT_EQ(rig.voices()[0]->key, 60);
    EXPECT_EQ(rig.first().envelopes[0].stage, stage);
}

TEST(FM6Notes, AZeroLengthLegatoNoteLeavesNothingHanging)
{
    for (int offset : {0, 10})
        for (bool pedal : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "offset " << offset << (pedal ? ", pedal down" : ""));
            FM6Rig rig;
            rig.set(Row::polyphony, option(0, 8));
            rig.harness.renderBlock(64);
            rig.harness.noteOn(60, 100, 0);
            rig.harness.renderBlock(512);
            if (pedal) rig.harness.controller(64, 127);
            rig.harness.noteOn(64, 100, offset);
            rig.harness.noteOff(64, offset);
            rig.harness.renderBlock(512);
            ASSERT_EQ(rig.voices().size(), 1u);
            TarnVoice* voice = rig.voices()[0];
            // Without the pedal the voice falls back to key 60, which is still down. With the
            // pedal the let-go key 64 stays sounding, so the voice keeps that key and waits in
            // state 2.
            EXPECT_EQ(voice->key, pedal ? 64 : 60);
            EXPECT_EQ(voice->state, pedal ? 2 : 4);
            rig.harness.noteOff(60, 0);
            if (pedal) rig.harness.controller(64, 0);
            rig.harness.render(96000);
            EXPECT_TRUE(rig.voices().empty());
        }
}

TEST(FM6Notes, PedalHoldsUntilLiftedAndController121ReleasesToo)
{
    FM6Rig rig;
    rig.harness.controller(64, 127);
    rig.harness.noteOn(60, 100, 0);
    rig.harness.renderBlock(256);
    rig.harness.noteOff(60, 0);
    rig.harness.render(48000);
    ASSERT_EQ(rig.voices().size(), 1u);
    EXPECT_EQ(rig.voices()[0]->state, 2);
    // Lifting the pedal releases the voice within the call, as no render comes before the check.
    rig.harness.controller(64, 0);
    EXPECT_EQ(rig.voices()[0]->state, 1);
    EXPECT_FALSE(rig.fm().isSustainPedalDown());

    // A value of 100 counts as pedal down just as 127 does.
    rig.harness.controller(64, 100);
    rig.harness.noteOn(62, 100, 0);
    rig.harness.renderBlock(256);
    rig.harness.noteOff(62, 0);
    rig.harness.renderBlock(256);
    TarnVoice* held = rig.voices()[0];
    EXPECT_EQ(held->key, 62);
    EXPECT_EQ(held->state, 2);
    rig.harness.pitchBend(1.0f, 0);
    rig.harness.controller(7, 30);
    // Controller 121 has to do several things in one call: lift the pedal, which releases the held
    // voice, centre the bend and leave the volume and source 2 at the values below.
    rig.harness.controller(121, 0);
    EXPECT_EQ(held->state, 1);
    EXPECT_FALSE(rig.fm().isSustainPedalDown());
    EXPECT_FLOAT_EQ(rig.fm().getPitchBendFactor(), 1.0f);
    EXPECT_FLOAT_EQ(rig.fm().getVolume(), 6.0f);
    EXPECT_FLOAT_EQ(rig.fm().engineSources()[2], 1.0f);
}

TEST(FM6Notes, AllSoundOffActsOnceUntilTheNextNote)
{
    FM6Rig rig;
    rig.harness.noteOn(60, 100, 0);
    rig.harness.noteOn(64, 100, 0);
    rig.harness.renderBlock(512);
    rig.harness.controller(120, 0);
    ASSERT_EQ(rig.voices().size(), 2u);
    EXPECT_EQ(rig.voices()[0]->state, 0);
    EXPECT_EQ(rig.fm().heldNoteCount(), 0);
    rig.harness.renderBlock(100);
    // The fade is under way after 100 samples. A repeated controller 120 must leave the remaining
    // count alone, since starting the fade again each time would keep the voices from ending.
    const int64_t remaining = rig.first().envelopes[0].remaining;
    rig.harness.controller(120, 0);
    EXPECT_EQ(rig.first().envelopes[0].remaining, remaining);
    rig.harness.render(2048);
    EXPECT_TRUE(rig.voices().empty());

    // A new note arms the controller again, so the next 120 fades this voice too.
    rig.harness.noteOn(67, 100, 0);
    rig.harness.renderBlock(512);
    rig.harness.controller(120, 0);
    EXPECT_EQ(rig.voices()[0]->state, 0);
}

TEST(FM6Notes, VelocityZeroBendAndPressures)
{
    FM6Rig rig;
    rig.harness.noteOn(60, 0, 0);
    rig.harness.renderBlock(64);
    EXPECT_TRUE(rig.voices().empty());
    rig.harness.noteOn(60, 100, 0);
    rig.harness.noteOn(61, 100, 0);
    rig.harness.noteOn(62, 100, 0);
    rig.harness.renderBlock(64);
    // Velocity 0 is expected to do nothing at all: it starts no voice above, and here it does not
    // act as a note-off for key 60, whose voice stays held.
    rig.harness.noteOn(60, 0, 0);
    rig.harness.renderBlock(64);
    ASSERT_EQ(rig.voices().size(), 3u);
    for (TarnVoice* v : rig.voices())
        EXPECT_EQ(v->state, 4);

    struct Bend
    {
        float x;
        double semitones;
    };
    for (const Bend b : {Bend{0.5f, 1.0}, Bend{-0.5f, -6.0}, Bend{1.0f, 2.0}, Bend{0.0f, 0.0}})
    {
        // The last two arguments are the ranges up and down in semitones: 0.5 gives 0.5 · 2 = 1
        // up, −0.5 gives 0.5 · 12 = 6 down. Source 10 maps the same bend to 0..1, so −0.5 reads
        // 0.25.
        rig.harness.pitchBend(b.x, 0, 2, 12);
        EXPECT_NEAR(rig.fm().getPitchBendFactor(), std::pow(2.0, b.semitones / 12.0), 1e-5) << b.x;
        EXPECT_FLOAT_EQ(rig.fm().engineSources()[10], (b.x + 1.0f) * 0.5f);
    }

    // A bend that is not a number changes nothing.
    rig.harness.pitchBend(0.5f, 0, 2, 12);
    rig.harness.pitchBend(std::numeric_limits<float>::quiet_NaN(), 0, 2, 12);
    EXPECT_NEAR(rig.fm().getPitchBendFactor(), std::pow(2.0, 1.0 / 12.0), 1e-5);
    rig.harness.pitchBend(0.0f, 0, 2, 12);

    TarnMidiEvent pressure;
    pressure.kind = 0xA0;
    // Key 0 addresses all the sounding voices, whereas key 61 further down changes that voice
    // alone and leaves the others at 1.0. The response is quadratic: 127 gives about 1.0 and 64
    // about 0.254.
    pressure.key = 0;
    pressure.value = 127;
    rig.harness.send(pressure, 0);
    for (TarnVoice* v : rig.voices())
        EXPECT_NEAR(FM6Voice::of(v).polyPressure, 1.0, 1e-6);
    pressure.key = 61;
    pressure.value = 64;
    rig.harness.send(pressure, 0);
    for (TarnVoice* v : rig.voices())
        EXPECT_NEAR(FM6Voice::of(v).polyPressure, v->key == 61 ? 64.0 * 64.0 * 6.200012e-5 + 1e-8 : 1.0,
                    1e-6);
    // The pressure is stored on the voice at once but reaches its modulation sources on a control
    // tick, so the test renders 128 samples first.
    rig.harness.renderBlock(128);
    for (TarnVoice* v : rig.voices())
        EXPECT_FLOAT_EQ(FM6Voice::of(v).modulation.sources[9], FM6Voice::of(v).polyPressure);

    TarnMidiEvent channel;
    channel.kind = 0xD0;
    // Channel pressure has a single data value, and the event carries it in the key field.
    channel.key = 127;
    rig.harness.send(channel, 0);
    rig.harness.renderBlock(128);
    for (TarnVoice* v : rig.voices())
        EXPECT_NEAR(FM6Voice::of(v).modulation.sources[8], 1.0, 1e-6);
}

TEST(FM6Notes, AControllerReachesTheVoiceWhicheverTickComesFirst)
{
    // The voice starts one sample in, so its ticks fall one sample after the engine's; a
    // controller set just after a voice tick meets the engine's tick first, which copies the
    // newest voice's sources over the engine's.
    FM6Rig rig;
    rig.harness.noteOn(60, 100, 0);
    // Engine ticks fall on samples 0, 64 and 128 and the voice's on 1, 65 and 129. Stopping at 130
    // makes the engine's tick at 192 the next one, ahead of the voice's at 193.
    rig.harness.renderBlock(130);
    rig.harness.controller(1, 127);
    rig.harness.controller(11, 0);
    rig.harness.renderBlock(256);
    EXPECT_FLOAT_EQ(rig.first().modulation.sources[1], 1.0f);
    EXPECT_FLOAT_EQ(rig.first().modulation.sources[2], 0.0f);
    EXPECT_FLOAT_EQ(rig.fm().engineSources()[1], 1.0f);
}
} // namespace
