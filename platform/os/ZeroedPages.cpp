#include "platform/os/ZeroedPages.h"

#include <cstdlib>
#include <sys/mman.h>

namespace Platform
{
namespace
{
// Below this the allocator's own blocks are cheaper than a mapping of whole pages.
constexpr std::size_t mappedFrom = 64 * 1024;
} // namespace

void* allocateZeroedPages(std::size_t bytes)
{
    if (bytes == 0) return nullptr;
    if (bytes < mappedFrom) return std::calloc(bytes, 1);
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

void releaseZeroedPages(void* memory, std::size_t bytes)
{
    if (memory == nullptr) return;
    if (bytes < mappedFrom)
        std::free(memory);
    else
        ::munmap(memory, bytes);
}
} // namespace Platform
