// plume-sanitize: thread
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Duzar::Ruzave;

// The first use of the tables may come from several voices' threads at once; each must see the
// one table, complete.
TEST(DrumSynthTables, FirstUseFromManyThreadsSeesOneCompleteTable)
{
    constexpr int threads = 6;
    std::atomic<int> ready{0};
    std::vector<const float*> sines(threads), cubes(threads);
    std::vector<float> peaks(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(
            [&, t]
            {
                ready.fetch_add(1);
                while (ready.load() < threads)
                {
                }
                sines[size_t(t)] = DrumSynth::sineLikeTable();
                cubes[size_t(t)] = DrumSynth::cubedSineTable();
                peaks[size_t(t)] = sines[size_t(t)][7500] + cubes[size_t(t)][7500];
            });
    for (auto& t : pool)
        t.join();
    for (int t = 0; t < threads; ++t)
    {
        EXPECT_EQ(sines[size_t(t)], sines[0]);
        EXPECT_EQ(cubes[size_t(t)], cubes[0]);
        EXPECT_EQ(peaks[size_t(t)], 2.0f);
    }
}
