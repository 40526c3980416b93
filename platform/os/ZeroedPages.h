#pragma once

#include <cstddef>

namespace Platform
{
/** Memory that reads as zero and costs the process nothing until written: a large block comes
    straight from the system as untouched pages, whatever the allocator would reuse (reused heap
    memory would have to be zeroed, and so faulted in, at once); a small one from calloc. Null
    when no memory is to be had (and for 0 bytes). Any thread, never the audio thread. */
void* allocateZeroedPages(std::size_t bytes);

/** Frees what allocateZeroedPages(bytes) gave, with the same byte count; null does nothing. */
void releaseZeroedPages(void* memory, std::size_t bytes);
} // namespace Platform
