// plume-sanitize: thread
// Two threads logging at once: every line arrives whole, never mixed with the other thread's.
#include "dsp/foundation/TarnLog.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;

std::mutex linesLock;
std::vector<std::string> lines;

void collectingSink(const char* message)
{
    std::lock_guard<std::mutex> guard(linesLock);
    lines.emplace_back(message);
}

TEST(TarnLogThreads, ConcurrentMessagesKeepWholeLines)
{
    constexpr int perThread = 2000;
    const std::string a(300, 'a');
    const std::string b(300, 'b');
    setTarnLogSink(&collectingSink);
    setTarnLogLevel(4);
    auto writer = [](const std::string& text, int level)
    {
        for (int i = 0; i < perThread; ++i)
            tarnLog(level, "%s|%s", text.c_str(), text.c_str());
    };
    std::thread first(writer, a, 0);
    std::thread second(writer, b, 4);
    // The mask may change while both log; it is read, never torn.
    setTarnLogLevel(0xffff);
    first.join();
    second.join();
    setTarnLogSink(nullptr);
    setTarnLogLevel(0);

    ASSERT_EQ(lines.size(), size_t(2 * perThread));
    int as = 0;
    for (const auto& line : lines)
    {
        if (line == a + "|" + a)
            ++as;
        else
            ASSERT_EQ(line, b + "|" + b);
    }
    EXPECT_EQ(as, perThread);
}
} // namespace
