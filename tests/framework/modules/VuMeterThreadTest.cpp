// plume-sanitize: thread
// A provider measured by an audio thread while the message thread does what a display does:
// starts and stops listening, reads levels and marks channels read, all without a lock.
#include "framework/modules/VuMeter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
TEST(VuMeterAcrossThreads, DisplaysReadAndMarkWhileTheAudioThreadMeasures)
{
    Vuvazi::VuMeterProvider provider(2);
    provider.setLogarithmic(true);
    constexpr int blocks = 4000;
    std::atomic<int> measured{0};
    std::thread audio(
        [&]
        {
            std::vector<float> samples(64, 0.5f);
            const float* channels[] = {samples.data(), samples.data()};
            for (int i = 0; i < blocks; ++i)
            {
                provider.process(channels, 0, 64);
                measured.store(i + 1, std::memory_order_release);
            }
        });
    int passes = 0;
    float raw = 0.0f;
    while (measured.load(std::memory_order_acquire) < blocks || passes < 10)
    {
        if (passes % 8 == 0) provider.addClient();
        const float shown = provider.getLevel(passes % 2, raw);
        EXPECT_GE(shown, 0.0f);
        EXPECT_LE(shown, 1.0f);
        provider.markRead(passes % 3 - 1);
        if (passes % 8 == 4) provider.removeClient();
        ++passes;
    }
    audio.join();
    provider.addClient();
    std::vector<float> samples(64, 0.5f);
    const float* channels[] = {samples.data(), samples.data()};
    provider.markRead(0);
    provider.process(channels, 0, 64);
    provider.getLevel(0, raw);
    EXPECT_FLOAT_EQ(raw, 0.5f);
}
} // namespace
