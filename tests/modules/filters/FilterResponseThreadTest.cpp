// plume-sanitize: thread
// Parameters written from two threads while the message thread refreshes the response curve:
// every response write moves the version, and the curve is computed from the parameter cache
// without touching a voice.
#include "FilterRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
TEST(FilterResponseThreads, WritersOnTwoThreadsAndARefreshingDisplay)
{
    FilterTest::Rig rig;
    auto* module = rig.add("@TRF", "f");
    ASSERT_NE(module, nullptr);
    auto provider = module->getWaveformProvider(0, 0, 0);
    constexpr int writes = 200;
    std::atomic<int> running{2};
    auto writer = [&](float base)
    {
        for (int i = 0; i < writes; ++i)
            module->setParameter(5, base + 0.001f * static_cast<float>(i % 100));
        running.fetch_sub(1);
    };
    std::thread a(writer, 0.2f), b(writer, 0.6f);
    while (running.load() > 0)
        provider->setVersion(module->getDataVersion());
    a.join();
    b.join();
    EXPECT_EQ(module->getDataVersion(), 1 + 2 * writes);
    provider->setVersion(module->getDataVersion());
    for (std::uint64_t i = 0; i < provider->size(); ++i)
        ASSERT_TRUE(std::isfinite(provider->getValue(i)));
}
} // namespace
