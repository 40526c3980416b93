#pragma once

namespace TestSupport
{
/** How many times operator new (plain or array) has run in this process so far. A test program
    gets the counting allocator by linking plume_allocation_counter (in a test file, the line
    "// plume-libs: plume_allocation_counter"); a test compares two readings around the work. */
long allocationCount();

/** How many times operator new has run on the calling thread so far: work on other threads (a
    message thread, a loader) does not count. */
long allocationCountOnThisThread();

/** The largest single request operator new has served since the last reset (or the start): a
    reader test shows with it that a file's claims never reached the allocator. */
unsigned long largestAllocation();
/** Starts the largest request over at 0. */
void resetLargestAllocation();
} // namespace TestSupport
