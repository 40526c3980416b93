// plume-libs: plume_allocation_counter
// A synth voice's blocks run on the audio thread: notes starting, ticks, filter settings and
// samples, and buffers taken from and given back to the cache allocate nothing.
#include "dsp/foundation/Random.h"
#include "dsp/foundation/RealtimeBufferCache.h"
#include "dsp/patch/synthsupport/Envelope.h"
#include "dsp/patch/synthsupport/ModMatrix.h"
#include "dsp/patch/synthsupport/Modulator.h"
#include "dsp/patch/synthsupport/SynthDiodeLadder.h"
#include "dsp/patch/synthsupport/SynthFilter.h"

#include "tests/support/alloc/AllocationCounter.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <tuple>

namespace
{
using namespace Duzar::Ruzave;

TEST(SynthSupportAllocation, NotesTicksFiltersAndBuffersAllocateNothing)
{
    TestSupport::Dsp::StreamDescription stream(48000.0f, 256, 128.0);
    ModulatorParams lfoParams;
    lfoParams.prepare(stream.get(), 375.0f);
    lfoParams.setParameter(ModulatorParams::randomRateIndex, 0.5f);
    lfoParams.setParameter(ModulatorParams::randomDepthIndex, 0.5f);
    lfoParams.setParameter(ModulatorParams::randomStartIndex, 0.5f);
    EnvelopeParams envParams;
    envParams.setTimeScale(375.0f);
    envParams.setParameter(12, 0.5f);
    ModMatrix matrix;
    matrix.setControlRate(375.0f);
    for (int row = 0; row < ModMatrix::rowCount; ++row)
        // Every operator and the plain rows, on additive and amplitude destinations.
        for (auto [index, value, x] :
             {std::tuple{0, 1 + row % 32, 0.0f}, std::tuple{1, 33 + row, 0.0f}, std::tuple{2, 0, 0.3f},
              std::tuple{3, row % 2 ? 5 : 6, 0.0f}, std::tuple{4, 0, 0.8f}})
            matrix.setParameter(5 * row + index, value, x);
    SynthFilter filter;
    filter.prepare(48000.0f);
    SynthDiodeLadder ladder;
    ladder.prepare(48000.0f);
    RealtimeBufferCache cache;
    cache.configure(2205, 8);
    randomUnipolar(); // this thread's generator is seeded before the count starts

    Modulator lfo;
    Envelope env;
    ModOperator records[ModMatrix::rowCount];
    float sources[ModMatrix::rowCount] = {};
    float destinations[2] = {};
    RealtimeBufferCache::BufferNode* held[12] = {};

    const long before = TestSupport::allocationCountOnThisThread();
    for (int note = 0; note < 20; ++note)
    {
        lfo.start(&lfoParams, note == 0);
        env.start(&envParams, 0.8f, float(note) / 20.0f);
        for (auto& r : records)
            r.kernel = nullptr;
        for (int row = 0; row < ModMatrix::rowCount; ++row)
            matrix.bind(row, records[row], &sources[row], &sources[(row + 1) % 16], &destinations[row % 2]);
        for (auto*& node : held)
            node = cache.acquire();

        for (int tick = 0; tick < 200; ++tick)
        {
            lfoParams.advanceSongPosition(128, tick * 0.01);
            if (tick == 100)
            {
                lfoParams.setParameter(ModulatorParams::rateIndex, 0.7f);
                envParams.setParameter(12, 0.3f);
                env.release(false);
                lfo.releaseLoop();
            }
            lfo.updateRate();
            env.updateFromParams();
            for (float& s : sources)
                s = lfo.tick();
            destinations[0] = 0.0f;
            destinations[1] = 1.0f;
            ModMatrix::run(records, matrix.activeRows);
            const float level = env.tick();
            filter.setCutoffResonance(0.01f + 0.002f * float(tick % 100), 0.5f);
            ladder.setCutoffResonance(200.0f + 50.0f * float(tick % 100), 0.95f);
            for (int n = 0; n < 128; ++n)
            {
                const float x = level * destinations[1] * (n % 2 ? 0.5f : -0.5f);
                filter.process(x);
                ladder.process(x);
            }
        }
        for (auto* node : held)
            cache.recycle(node);
    }
    EXPECT_EQ(TestSupport::allocationCountOnThisThread(), before);
}
} // namespace
