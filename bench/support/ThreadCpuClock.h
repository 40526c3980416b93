#pragma once

#include <ctime>

namespace BenchSupport
{
/** CPU seconds the calling thread has run: what a measured side costs, whatever else the machine
    runs, so that two sides timed in turn inside one benchmark compare under the same load. */
inline double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

/** Accumulates the thread CPU time of one side of a comparison. */
struct CpuTally
{
    double seconds = 0.0;

    /** Runs work and adds its CPU time. */
    template <typename Work> void time(Work&& work)
    {
        const double start = threadCpuSeconds();
        work();
        seconds += threadCpuSeconds() - start;
    }
};
} // namespace BenchSupport
