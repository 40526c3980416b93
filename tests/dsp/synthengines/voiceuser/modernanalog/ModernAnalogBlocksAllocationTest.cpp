// plume-libs: plume_allocation_counter
// The random LFO and the ladder run on the audio thread: parameter writes, starts, copies, ticks,
// model switches, coefficient updates and samples allocate nothing.
#include "dsp/foundation/Random.h"
#include "dsp/synthengines/voiceuser/modernanalog/FilterModel.h"
#include "dsp/synthengines/voiceuser/modernanalog/TimeSyncLfo.h"

#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

namespace
{
using namespace Duzar::Ruzave;

TEST(ModernAnalogBlocksAllocation, RandomLfoAndLadderAllocateNothing)
{
    TimeSyncLfoParams params;
    TimeSyncLfo global, voice;
    FilterModel filter;
    randomUnipolar(); // this thread's generator is seeded before the count starts

    const long before = TestSupport::allocationCountOnThisThread();
    float position = 0.0f;
    for (int note = 0; note < 20; ++note)
    {
        const float x = float(note) / 19.0f;
        for (int index = 0; index < 7; ++index)
            params.setParameter(index, index == 2 ? 0.8f + 0.2f * x : x);
        global.start(&params, true, 1500.0f, 120.0f);
        voice.copyFrom(global);
        voice.setRateModulation(x - 0.5f);
        filter.setup(note % 8);
        float sum = 0.0f;
        for (int step = 0; step < 64; ++step)
        {
            position += 0.01f;
            sum += global.tick(position, 120.0f) + voice.tick(position, 120.0f);
            filter.setCutoffResonance(0.001f + 0.48f * x, 1.0f - x);
            for (int n = 0; n < 32; ++n)
                sum += filter.process(0.5f);
        }
        EXPECT_TRUE(sum == sum);
    }
    EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
}
} // namespace
