// plume-sanitize: thread
// The sequencer's control-target lookup is asked for on the audio thread (the patch hands it a
// rebuilt part list) and answered by reset on the editing thread: ThreadSanitizer sees the flag
// between them as ordered, and every request is either answered or still pending at the end.
#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/midi/StepSequencerV2.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using namespace Duzar::Ruzave;

TEST(StepSequencerTargetThreads, ListHandoversAndResetsInterleave)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream;
    StepSequencerV2 sequencer(&parent, stream.get());
    sequencer.prepare(stream.get());
    std::atomic<bool> stop{false};
    std::atomic<int> handovers{0};
    std::thread audio(
        [&]
        {
            TarnPartSlot slot;
            while (!stop.load())
            {
                sequencer.handleCommand(TarnPatch::commandSlot, sizeof slot, &slot);
                handovers.fetch_add(1);
            }
        });
    for (int i = 0; i < 2000; ++i)
    {
        const int before = handovers.load();
        while (handovers.load() == before)
            std::this_thread::yield();
        sequencer.reset();
    }
    stop.store(true);
    audio.join();
    // Outside a patch no target is found, so reset keeps looking.
    EXPECT_EQ(sequencer.getControlTarget(), nullptr);
    EXPECT_GE(handovers.load(), 2000);
}
} // namespace
