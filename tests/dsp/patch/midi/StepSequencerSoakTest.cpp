// plume-libs: plume_allocation_counter
// Ten seconds of random keys, pedals, wheels and switch changes into a sequencer in a patch: no
// allocation while it runs, no value that is not a number, and nothing left sounding once every
// key is up and the sequence has ended.
#include "dsp/foundation/Random.h"
#include "tests/dsp/patch/midi/MidiTestRig.h"
#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
using namespace MidiTests;
using Seq = StepSequencerV2;

TEST(StepSequencerSoak, RandomMidiForTenSecondsLeavesNothingSoundingAndAllocatesNothing)
{
    for (const uint32_t seed : {1u, 2u, 3u})
    {
        SCOPED_TRACE(seed);
        SequencerRig rig;
        // The target then counts without storing records, whose growing list could allocate and be
        // charged to the sequencer.
        rig.target->recording = false;
        // Two generators are seeded: this thread's own, and the one below that drives the script.
        // A failing seed can then be run again.
        seedRandomForThisThread(seed);
        std::mt19937 random(seed);
        const auto chance = [&](double p)
        { return std::uniform_real_distribution<double>(0.0, 1.0)(random) < p; };
        const auto pick = [&](int32_t lo, int32_t hi)
        { return std::uniform_int_distribution<int32_t>(lo, hi)(random); };
        rig.set(Seq::paramOn, 1.0f);
        for (int32_t s = 0; s < 16; ++s)
        {
            rig.set(Seq::paramStepOn + s, chance(0.8) ? 1.0f : 0.0f);
            rig.set(Seq::paramNoteA + s, float(pick(0, 48)) / 48.0f);
            // Note B has 50 positions against note A's 49. About half of the steps get the lowest
            // one, 0.
            rig.set(Seq::paramNoteB + s, chance(0.5) ? float(pick(0, 49)) / 49.0f : 0.0f);
            rig.set(Seq::paramJoin + s, chance(0.3) ? 1.0f : 0.0f);
            rig.set(Seq::paramNoteMode + s, float(pick(0, 2)) / 2.0f);
            rig.set(Seq::paramNoteGate + s, float(pick(0, 100)) / 100.0f);
        }
        rig.set(Seq::paramScaleCorrection, 1.0f);
        rig.set(Seq::paramModWheel, 1.0f);
        // Follows the last event sent for each key, so that exactly the keys still down can be
        // released at the end.
        bool held[128] = {};
        // One run before the count starts keeps the work caused by the set-up out of the measured
        // stretch.
        rig.run(512);

        // 480000 samples in blocks of 256 make 1875 rounds.
        const int32_t blocks = int32_t(10.0 * 48000.0 / 256.0);
        const long before = TestSupport::allocationCountOnThisThread();
        for (int32_t b = 0; b < blocks; ++b)
        {
            for (int32_t n = pick(0, 3); n > 0; --n)
            {
                // Keys are drawn without looking at what is held, so repeated note-ons and
                // releases of keys that are not down occur too.
                const int32_t key = pick(36, 84);
                if (chance(0.5))
                {
                    rig.noteOn(key, pick(1, 127));
                    held[key] = true;
                }
                else
                {
                    rig.noteOff(key);
                    held[key] = false;
                }
            }
            if (chance(0.02)) rig.midiIn(TarnMidiEvent::controller, 64, chance(0.5) ? 127 : 0);
            if (chance(0.03)) rig.midiIn(TarnMidiEvent::controller, 1, pick(0, 127));
            if (chance(0.01))
            {
                const int32_t index =
                    std::array<int32_t, 8>{Seq::paramPolyphony, Seq::paramSyncMode, Seq::paramGrid,
                                           Seq::paramSwing,     Seq::paramPlay,     Seq::paramRecord,
                                           Seq::paramLoop,      Seq::paramNumSteps}[size_t(pick(0, 7))];
                // Switches and multi-way options alike get values from the whole range, in steps
                // of 0.01, and not just their exact settings.
                rig.set(index, float(pick(0, 100)) / 100.0f);
            }
            // Half of these calls report a move of a whole beat, a jump that can stop the
            // sequence; the others report none.
            if (chance(0.01)) rig.seq->tempoChanged(0x20, chance(0.5) ? 1.0f : 0.0f);
            rig.run(256, 256);
        }
        // Read before the clean-up below, so the count covers the random stretch alone.
        EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
        EXPECT_EQ(rig.target->nonFiniteCommands, 0);
        // Guards against an empty pass: a sequencer that stayed silent would meet every other
        // check.
        EXPECT_GT(rig.target->noteOnsSeen, 200) << "the sequence played";

        // Every key up, the pedal up, the switches off: once the sequence has run out, nothing
        // the sequencer started may still sound.
        for (int32_t key = 0; key < 128; ++key)
            if (held[key]) rig.noteOff(key);
        rig.midiIn(TarnMidiEvent::controller, 64, 0);
        // Play and Record can each keep the sequence going without a key, so both must be off
        // before the final run of four seconds.
        rig.set(Seq::paramPlay, 0.0f);
        rig.set(Seq::paramRecord, 0.0f);
        rig.run(4 * 48000);
        EXPECT_EQ(rig.seq->getPlayState(), 0);
        EXPECT_EQ(rig.target->soundingCount(), 0);
        EXPECT_TRUE(std::isfinite(rig.seq->getPlayPosition()));
    }
}
} // namespace
