// plume-libs: plume_allocation_counter
// The note-sync LFO and the segment envelope run on the audio thread: parameter writes, starts,
// copies, samples and blocks allocate nothing.
#include "dsp/foundation/Random.h"
#include "dsp/synthengines/template/NoteSyncLfo.h"
#include "dsp/synthengines/template/SegmentEnvelope.h"

#include "tests/support/alloc/AllocationCounter.h"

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

    const long before = TestSupport::allocationCountOnThisThread();
    for (int note = 0; note < 20; ++note)
    {
        const float x = float(note) / 19.0f;
        for (int index = 0; index < 5; ++index)
            params.setParameter(index, x);
        global.start(&params, true, note % 2 == 0, 48000.0f, 120.0f, float(note) - 3.0f);
        voice.copyFrom(global);
        voice.setRateModulation(x - 0.5f);
        float sum = 0.0f;
        for (int n = 0; n < 256; ++n)
            sum += voice.process(120.0f) + global.process(120.0f);
        EXPECT_TRUE(sum == sum);

        env.configure({0.001f * float(note), x, 0.01f, 0.005f}, 48000.0f, 1.0f / 48000.0f);
        env.trigger(note % 3 == 0);
        env.render(out, 256);
        env.setStageLength(SegmentEnvelope::decay, 100 + note);
        env.setSustainLevel(1.0f - x);
        env.retriggerFromLevel();
        env.render(out, 256);
        note % 2 ? env.enterRelease(note % 4 == 1) : env.quickRelease(64);
        env.render(out, 256);
    }
    EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
}
} // namespace
