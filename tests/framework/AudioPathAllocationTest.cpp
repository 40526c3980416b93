// plume-libs: plume_allocation_counter
#include "framework/midi/MidiEvents.h"
#include "framework/midi/MidiEventsAggregator.h"
#include "framework/midi/MidiEventsGenerator.h"
#include "framework/midi/MidiEventsScheduler.h"
#include "framework/modules/VuMeter.h"
#include "framework/threads/SimpleAsyncRunnableQueue.h"

#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace
{
void nothing(void*, void*) {}

// What the audio thread does with these blocks once per block must not allocate.
TEST(AudioPathAllocationTest, BlockWorkAllocatesNothing)
{
    // Everything is built before the first count is read, so allocations made by constructors and
    // vectors are not charged to the loop.
    Vuvazi::AudioCallsQueue audioCalls(64);
    Vuvazi::UiCallsQueue uiCalls(64);
    Vuvazi::MidiEventsGenerator internalMidi(256), hostMidiOut(256);
    Vuvazi::MidiEventsAggregator aggregator(3);
    Vuvazi::MidiEventsScheduler scheduler(64);
    Vuvazi::VuMeterProvider meter(2);
    meter.addClient();
    std::vector<float> left(512, 0.25f), right(512, -0.5f);
    const float* buffers[2] = {left.data(), right.data()};
    VstMidiEvent hostRecord;
    Vuvazi::initVstMidiEvent(hostRecord, 0x90, 60, 100, 0, 12);
    VstEvent* hostPointers[1] = {reinterpret_cast<VstEvent*>(&hostRecord)};

    const long before = TestSupport::allocationCount();
    for (int block = 0; block < 100; ++block)
    {
        audioCalls.push(nothing, nullptr, nullptr);
        audioCalls.drain();
        // Unlike audioCalls, this queue is not drained inside the loop. It is built with 64 but
        // receives 100 pushes, so pushing onto a long undrained queue is measured too.
        uiCalls.push(nothing, nullptr, nullptr);
        internalMidi.send(0x90, 60, 100, 0, 0);
        aggregator.getSource(0).setEvents(hostPointers, 1);
        aggregator.getSource(1).setEvents(internalMidi.swap());
        aggregator.getSource(2).setEvents(hostMidiOut.swap());
        aggregator.rewind();
        while (aggregator.nextEvent() != nullptr)
        {
        }
        // Offset 700 lies beyond the 512-sample block, so the loop below leaves it queued. After
        // advanceTime(512) it is due at 188 in the next block, while the event at 100 is popped in
        // this one.
        scheduler.send(0x90, 60, 100, 0, 700);
        scheduler.send(0x80, 60, 0, 0, 100);
        VstMidiEvent* due = nullptr;
        while (scheduler.peekEvent(due) && due->deltaFrames < 512)
            scheduler.popEvent();
        scheduler.advanceTime(512);
        meter.process(buffers, 0, 512);
    }
    EXPECT_EQ(TestSupport::allocationCount() - before, 0);
    // Runs after the count has been compared, so it is outside the measured work.
    uiCalls.drain();
}
} // namespace
