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

/** How far the bytes held through operator new rose above their level at the last reset (or the
    start), at their highest: a reader test shows with it that a file's claims never reached the
    allocator, and that data was not held twice over. */
unsigned long peakAllocatedBytes();
/** Starts the peak over from the bytes held now. */
void resetPeakAllocatedBytes();
} // namespace TestSupport
