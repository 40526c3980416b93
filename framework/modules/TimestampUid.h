#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

namespace Vuvazi
{
/** Makes uids from the local time ("%Y%m%d%H%M%S"), never the same text twice in a row:
    within one second it sleeps in half-second steps until the clock moves on. */
class TimestampUidGenerator
{
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    using Sleeper = std::function<void(std::chrono::milliseconds)>;

    /** Without arguments: the system clock and a real sleep. */
    explicit TimestampUidGenerator(Clock clock = {}, Sleeper sleeper = {});

    std::string make();
    /** Replaces the time source; tests give a manual clock whose sleep advances it. */
    void setTimeSource(Clock clock, Sleeper sleeper);

    /** The generator behind makeTimestampUid. */
    static TimestampUidGenerator& processWide();

private:
    std::mutex mutex;
    Clock clock;
    Sleeper sleeper;
    std::string last;
};

/** A fresh timestamp uid from the process-wide generator. */
std::string makeTimestampUid();

/** The local time of a clock reading as a 14-digit timestamp text. */
std::string formatTimestamp(std::chrono::system_clock::time_point time);
} // namespace Vuvazi
