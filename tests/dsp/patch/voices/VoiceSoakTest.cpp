// plume-libs: plume_allocation_counter
#include "dsp/patch/streams/TarnSendAndOutput.h"
#include "dsp/patch/streams/TarnStreamManager.h"
#include "tests/dsp/patch/voices/VoiceTestRig.h"

#include "tests/support/alloc/AllocationCounter.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace VoiceTests;
using TestSupport::Dsp::ChannelBuffers;
using TestSupport::Dsp::StreamDescription;

namespace
{
constexpr int32_t blockSize = 512;
constexpr float sampleRate = 48000.0f;
} // namespace

// Ten seconds of random MIDI through two engines sharing a small pool (so they steal from each
// other and from themselves), the stage and the stream manager, with the pool's limit moving,
// quiet voices given up and parameters changing: the output stays finite, the lists stay
// consistent, every voice comes back, and nothing is allocated once everything is prepared.
TEST(VoiceSoak, TenSecondsOfRandomMidiAllocateNothingAndGiveEveryVoiceBack)
{
    StreamDescription stream(sampleRate, blockSize, 120.0);
    TarnVoiceManager pool(toneVoiceSize, 16);
    FakePatch patch(&pool);
    ToneEngine drums(&patch, stream.get());
    ToneEngine keys(&patch, stream.get());
    // Five of the sixteen voices at most for this engine, so it often steals from itself. The loop
    // checks this cap after each block.
    drums.setPolyphony(5);
    keys.setVoicePriority(2);
    ToneEngine* engines[] = {&drums, &keys};
    for (ToneEngine* e : engines)
        e->prepare(stream.get());

    TarnStreamManager streams;
    streams.setFormat(blockSize, 2, 4);
    streams.setOutputConnected(2, true);
    TarnSendAndOutput stage;
    // Here 32 / 48000 is about 0.00067 and 1 / 512 about 0.00195, so the first is passed.
    stage.setup(&streams, nullptr, std::min(32.0f / sampleRate, 1.0f / float(blockSize)));
    stage.setParameter(TarnSendAndOutput::outputBusParameter, 0.03f);
    stage.setParameter(3, 1.0f);
    stage.setParameter(5, 0.3f);

    ChannelBuffers host(4, blockSize);
    ChannelBuffers rendered(2, blockSize);
    // The fixed seed makes each run of the same build draw the same sequence, so a failure can be
    // repeated.
    std::mt19937 random(93);
    // Gives 0 to n - 1; n must be above zero.
    auto below = [&random](int32_t n) { return int32_t(random() % uint32_t(n)); };

    // 480,000 frames in blocks of 512 make 937 whole blocks; the remaining half block is dropped.
    const int32_t blocks = int32_t(10.0f * sampleRate) / blockSize;
    // Counting starts after all setup, since preparing may allocate. Only this thread's
    // allocations are counted.
    const long allocationsBefore = TestSupport::allocationCountOnThisThread();
    // Faults are counted in the loop and checked after it, which keeps the test framework's own
    // work out of the measured stretch.
    int64_t nonFinite = 0;
    int32_t inconsistent = 0;
    for (int32_t b = 0; b < blocks; ++b)
    {
        for (int32_t n = below(7); n > 0; --n)
        {
            ToneEngine* e = engines[below(2)];
            // About one message in three is a note off. Keys run from 36 to 83 and velocities from
            // 1 to 127, so a note on never has velocity zero.
            const uint8_t kind = below(3) == 0 ? TarnMidiEvent::noteOff : TarnMidiEvent::noteOn;
            const TarnMidiEvent m = ToneEngine::note(kind, uint8_t(36 + below(48)), uint8_t(1 + below(127)));
            // Offsets run from -10 to 609, so some messages fall before the block and some beyond
            // its 512 frames.
            const int32_t offset = below(620) - 10;
            if (below(2) == 0)
                e->queueMidiEvent(offset, m.bytes(), 20);
            else
                e->insertMidiEvent(offset, m.bytes(), 20);
        }
        if (below(40) == 0) engines[below(2)]->releaseQuietestVoice(below(6), below(2) == 0);
        // The limit moves between 0 and 16. At 0 the pool gives no voice, and new notes are
        // skipped until it rises again.
        if (below(60) == 0) pool.setVoiceLimit(below(17));
        if (below(30) == 0) stage.setParameter(TarnSendAndOutput::panParameter, float(below(101)) / 100.0f);
        if (below(30) == 0)
            stage.setParameter(TarnSendAndOutput::volumeParameter, float(below(101)) / 100.0f);

        streams.beginBlock(nullptr, host.outputs(), blockSize, 0);
        // The engines add to this buffer, so it must be cleared before each block or the old sound
        // would pile up.
        for (int32_t c = 0; c < 2; ++c)
            std::fill(rendered.channel(c).begin(), rendered.channel(c).end(), 0.0f);
        for (ToneEngine* e : engines)
        {
            // Each engine gets fresh flags, because rendering clears a bit in them.
            int64_t flags = 7;
            e->process(nullptr, rendered.outputs(), blockSize, &flags, 0);
        }
        const float* channels[2] = {rendered.channel(0).data(), rendered.channel(1).data()};
        stage.process(channels, blockSize, 0, 2, nullptr);
        streams.endBlock(nullptr, host.outputs(), blockSize, 0);

        for (int32_t c = 0; c < 4; ++c)
            for (float s : host.channel(c))
                if (!std::isfinite(s)) ++nonFinite;
        // Each active voice must be in exactly one engine's list, also after one engine has taken
        // it from the other.
        if (pool.getActiveVoiceCount() != drums.getActiveVoiceCount() + keys.getActiveVoiceCount())
            ++inconsistent;
        if (drums.getActiveVoiceCount() > 5) ++inconsistent;
    }
    const long allocationsDuring = TestSupport::allocationCountOnThisThread() - allocationsBefore;

    EXPECT_EQ(allocationsDuring, 0);
    EXPECT_EQ(nonFinite, 0);
    EXPECT_EQ(inconsistent, 0);
    // Guards against an empty pass. With about three messages a block and two thirds of them note
    // ons, some 1,900 notes are asked for.
    EXPECT_GT(patch.started, 500) << "the soak should have played many notes";

    // Every key released, the limit back up: all voices fade, end and return.
    pool.setVoiceLimit(16);
    for (ToneEngine* e : engines)
    {
        // Waiting messages go first, since a note on still queued would start a new voice after
        // its key had been released below.
        while (e->getQueuedMidiEventCount() > 0)
            e->dispatchNextMidiEvent();
        for (int key = 0; key < 128; ++key)
        {
            const TarnMidiEvent off = ToneEngine::note(TarnMidiEvent::noteOff, uint8_t(key));
            e->handleMidiMessage(off.bytes(), 0);
        }
    }
    // A voice fading from a gain of 1 needs about 1,838 frames, so four blocks are enough. The cap
    // of 100 keeps a voice that never ends from hanging the test.
    for (int32_t b = 0; b < 100 && pool.getActiveVoiceCount() > 0; ++b)
        for (ToneEngine* e : engines)
        {
            int64_t flags = 7;
            e->process(nullptr, rendered.outputs(), blockSize, &flags, 0);
        }
    EXPECT_EQ(pool.getActiveVoiceCount(), 0);
    // Each start needs its own end, whether the voice faded out, was stolen or was given up.
    EXPECT_EQ(patch.started, patch.ended);
    EXPECT_EQ(drums.getActiveVoiceCount() + keys.getActiveVoiceCount(), 0);
}
