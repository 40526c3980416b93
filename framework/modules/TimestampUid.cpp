/*
 * Turns a clock reading into local-time text and hands it out as a uid, waiting while the text
 * equals the last one given. One mutex covers the clock, the sleeper and the last text, and it
 * stays locked during the wait, so other callers queue behind a sleeping one.
 */
#include "framework/modules/TimestampUid.h"

#include <cstdlib>
#include <ctime>
#include <thread>

namespace Vuvazi
{
namespace
{
std::chrono::system_clock::time_point systemNow()
{
    return std::chrono::system_clock::now();
}

void realSleep(std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
}
} // namespace

std::string formatTimestamp(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[100];
    const size_t n = std::strftime(buffer, sizeof(buffer), "%Y%m%d%H%M%S", &local);
    return std::string(buffer, n);
}

TimestampUidGenerator::TimestampUidGenerator(Clock c, Sleeper s)
{
    setTimeSource(std::move(c), std::move(s));
}

void TimestampUidGenerator::setTimeSource(Clock c, Sleeper s)
{
    std::lock_guard<std::mutex> lock(mutex);
    // An empty function falls back to the real clock or sleep, so make can call both without a
    // check.
    clock = c ? std::move(c) : Clock(systemNow);
    sleeper = s ? std::move(s) : Sleeper(realSleep);
}

std::string TimestampUidGenerator::make()
{
    std::lock_guard<std::mutex> lock(mutex);
    while (true)
    {
        std::string text = formatTimestamp(clock());
        if (text != last)
        {
            last = text;
            return text;
        }
        try
        {
            sleeper(std::chrono::milliseconds(500));
        }
        catch (...)
        {
            // A sleeper that throws ends the wait with a random number as text; last keeps the
            // earlier timestamp.
            return std::to_string(std::rand());
        }
    }
}

TimestampUidGenerator& TimestampUidGenerator::processWide()
{
    static TimestampUidGenerator generator;
    return generator;
}

std::string makeTimestampUid()
{
    return TimestampUidGenerator::processWide().make();
}
} // namespace Vuvazi
