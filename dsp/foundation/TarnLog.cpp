/*
 * Formats a printf-style message on the caller's stack and hands it to the current sink. The mask
 * and the sink are atomics, so either can be changed while other threads log.
 */
#include "dsp/foundation/TarnLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace Duzar::Ruzave
{
namespace
{
void printToStandardOutput(const char* message)
{
    std::printf("[Tarn] %s\n", message);
}

std::atomic<int> categoryMask{0};
std::atomic<TarnLogSink> currentSink{&printToStandardOutput};
} // namespace

void tarnLog(int level, const char* format, ...)
{
    // With mask 4, level 5 passes because it shares that bit, level 1 is dropped, and level 0
    // skips the test.
    if (level != 0 && (level & categoryMask.load(std::memory_order_relaxed)) == 0) return;
    if (format == nullptr) return;
    char message[1024];
    va_list args;
    va_start(args, format);
    // One byte short of the array: the limit the log has always had.
    std::vsnprintf(message, tarnLogMessageLimit + 1, format, args);
    va_end(args);
    currentSink.load(std::memory_order_acquire)(message);
}

void setTarnLogLevel(int mask)
{
    categoryMask.store(mask, std::memory_order_relaxed);
}

void setTarnLogSink(TarnLogSink sink)
{
    currentSink.store(sink != nullptr ? sink : &printToStandardOutput, std::memory_order_release);
}
} // namespace Duzar::Ruzave
