// plume-libs: plume_allocation_counter
// The note-sync LFO, the segment envelope and the two note generators run on the audio thread:
// parameter writes, starts, copies, samples, key presses and blocks allocate nothing.
#include "dsp/foundation/Random.h"
#include "dsp/synthengines/template/Arp.h"
#include "dsp/synthengines/template/NoteSyncLfo.h"
#include "dsp/synthengines/template/SegmentEnvelope.h"
#include "dsp/synthengines/template/StepSequencer.h"

#include "tests/support/alloc/AllocationCounter.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

namespace
{
using namespace Duzar::Ruzave;

TEST(TemplateBlocksAllocation, LfoAndEnvelopeAllocateNothing)
{
    NoteSyncLfoParams params;
    NoteSyncLfo global, voice;
    SegmentEnvelope env;
    float out[256];
    randomUnipolar(); // this thread's generator is seeded before the count starts

    // The reading comes after the LFOs, the envelope and the buffer exist, so only work inside the
    // loop counts towards the difference checked at the end.
    const long before = TestSupport::allocationCountOnThisThread();
    for (int note = 0; note < 20; ++note)
    {
        const float x = float(note) / 19.0f;
        for (int index = 0; index < 5; ++index)
            params.setParameter(index, x);
        // The last argument runs from −3 to 16 over the 20 notes, so starts with a negative, a
        // zero and a positive value are all covered.
        global.start(&params, true, note % 2 == 0, 48000.0f, 120.0f, float(note) - 3.0f);
        voice.copyFrom(global);
        voice.setRateModulation(x - 0.5f);
        float sum = 0.0f;
        for (int n = 0; n < 256; ++n)
            sum += voice.process(120.0f) + global.process(120.0f);
        // NaN is the one value unequal to itself, so this fails if any sample of the 256 was NaN.
        EXPECT_TRUE(sum == sum);

        env.configure({0.001f * float(note), x, 0.01f, 0.005f}, 48000.0f, 1.0f / 48000.0f);
        env.trigger(note % 3 == 0);
        env.render(out, 256);
        env.setStageLength(SegmentEnvelope::decay, 100 + note);
        env.setSustainLevel(1.0f - x);
        env.retriggerFromLevel();
        env.render(out, 256);
        // Odd notes call enterRelease, with true for 1, 5, 9 and false for 3, 7, 11; even notes
        // take the quick release instead.
        note % 2 ? env.enterRelease(note % 4 == 1) : env.quickRelease(64);
        env.render(out, 256);
    }
    EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
}
/** Counts what the generators send; allocates nothing itself. */
struct CountingHandler : Midi::MidiProcessorHandler
{
    void noteOn(int32_t, int32_t, int64_t) override { ++count; }
    void noteOff(int32_t, int64_t) override { ++count; }
    vqStreamInfo* streamInfo() override { return stream.get(); }
    TestSupport::Dsp::StreamDescription stream;
    long count = 0;
};

TEST(TemplateBlocksAllocation, ArpeggiatorAndStepSequencerAllocateNothingWhilePlaying)
{
    // Declared before the arpeggiator and the sequencer, which are given its address, so it is
    // destroyed after both.
    CountingHandler handler;
    handler.stream.setTransportRunning(true);
    Midi::Arp arp(&handler);
    arp.enabled = true;
    arp.stepLength = 100;
    arp.octaves = 3;
    Midi::StepSequencer<32, 4> sequencer(&handler);
    sequencer.useGlobalGate = false;
    sequencer.running = true;
    sequencer.resyncPending = true;
    sequencer.stepLength = 100;
    sequencer.legato = true;
    // Steps 4, 9, 14, 19, 24 and 29 of each lane get 128, one above the highest MIDI key; the
    // others lie between 40 and 51. Lane 2, step 7 gives 40 + 6 + 1 = 47.
    for (int32_t lane = 0; lane < 4; ++lane)
        for (int32_t step = 0; step < 32; ++step)
            sequencer.lanes[lane].steps[step].note = step % 5 == 4 ? 128 : 40 + 3 * lane + step % 3;
    randomUnipolar();

    const long before = TestSupport::allocationCountOnThisThread();
    for (int block = 0; block < 400; ++block)
    {
        arp.mode = block % Midi::Arp::modeCount;
        arp.pattern = block % Midi::Arp::patternCount;
        arp.stride = 1 + block % 3;
        arp.setHold(block % 50 < 25);
        // A key goes down when block + key is a multiple of 7 and up three blocks later: key 0 is
        // pressed in block 0, released in block 3 and pressed again in block 7. Block 0 also
        // releases key 3, which was never pressed.
        for (int32_t key = 0; key < 8; ++key)
            if ((block + key) % 7 == 0)
                arp.noteOn(48 + 3 * key, 100, key * 10);
            else if ((block + key) % 7 == 3)
                arp.noteOff(48 + 3 * key);
        arp.process(512);
        handler.stream.setTransportRunning(block % 90 < 80);
        handler.stream.setPosition(double(block) * 0.0213);
        // The sequencer pauses for blocks 120–129, 250–259 and 380–389, and the transport for
        // 80–89, 170–179, 260–269 and 350–359, so each pause is met while the other one is
        // running.
        sequencer.running = block % 130 < 120;
        sequencer.tick(512);
    }
    EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
    // Without this lower bound, generators that sent no notes at all would pass the allocation
    // check.
    EXPECT_GT(handler.count, 1000);
}
} // namespace
