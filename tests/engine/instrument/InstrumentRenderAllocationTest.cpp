// Steady rendering through the instrument's audio path must not allocate: this program counts
// every operator new while blocks with notes, scheduled player events and effects render.
// plume-libs: plume_allocation_counter
#include "tests/engine/AudioPathFixture.h"

#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

using namespace AudioPathTest;

// The same block is rendered 64 times uncounted and then 512 times between two readings of the
// counter, so buffers that grow to their working size on first use don't fail the test.
TEST(InstrumentRenderAllocationTest, SteadyRenderingAllocatesNothing)
{
    Engine e(R"({"isSynth": false, "savePresetsAsParameters": true, "silentDelayMsAfterPresetChanges": 1})");
    SawLayer* layer = addSawLayer(e, "layer");
    SawLayer* other = addSawLayer(e, "other");
    layer->layerSettings.exclusiveZone = other->layerSettings.exclusiveZone = 1;
    auto* player = e.add(e.instrument->midiPlayers, new RecordingPlayer(e.instrument.get(), "player"));
    player->seen.reserve(4096);
    auto* effect = e.add(e.instrument->effects, new PieceRecorder(e.instrument.get(), "fx", 0.01f));
    effect->pieces.reserve(16);
    Reru::HostNotifications records(8);
    Reru::HostNotificationSink sink;
    e.instrument->path.setHostNotifications(&records, &sink);

    EventList events;
    events.events.reserve(64);
    Stereo in(512, 0.1f), out(512);
    const auto renderBlock = [&](int block)
    {
        events.clear();
        // Whether a key gets a note on or a note off flips with each block: key 40 starts in block
        // 0 and ends in block 1, while key 41 does the reverse. The offsets run from 0 to 420,
        // inside the 512 frames.
        for (int k = 0; k < 8; ++k)
            events.add(k * 60, (block + k) % 2 == 0 ? 0x90 : 0x80, static_cast<std::uint8_t>(40 + k), 100);
        player->getScheduler().send(0x90, 70, 90, 0, 100);
        player->getScheduler().send(0x80, 70, 0, 0, 300);
        records.queue(block % 8, 0x100 | 2, block % 3);
        // True in blocks 0, 16, 32 and 48 of the warm-up and in 32 of the 512 counted blocks, so
        // both runs include a preset change.
        if (block % 16 == 0) e.instrument->presetChangeCount.fetch_add(1);
        Reru::releaseExclusiveZone(*e.instrument, layer);
        out.fill(0.0f);
        e.instrument->processReplacingBlockSplitByEvents(&events, in.channels(), out.channels(), 512);
        // Clearing keeps the reserved capacity, so the recorder needs room for one block's pieces
        // only.
        effect->pieces.clear();
    };
    for (int block = 0; block < 64; ++block)
        renderBlock(block);

    const long allocationsBefore = TestSupport::allocationCount();
    for (int block = 0; block < 512; ++block)
        renderBlock(block);
    EXPECT_EQ(TestSupport::allocationCount() - allocationsBefore, 0);
}
