#include "platform/os/Display.h"

#include <atomic>
#include <cstdint>

namespace Platform
{
namespace
{
// Width and height in one word, so a reader never sees one side of an old size.
std::atomic<uint64_t> packedSize{0};
} // namespace

DisplaySize mainDisplaySize()
{
    const uint64_t packed = packedSize.load(std::memory_order_acquire);
    return {static_cast<int>(static_cast<uint32_t>(packed >> 32)),
            static_cast<int>(static_cast<uint32_t>(packed))};
}

void setMainDisplaySize(DisplaySize size)
{
    const auto width = static_cast<uint32_t>(size.width > 0 ? size.width : 0);
    const auto height = static_cast<uint32_t>(size.height > 0 ? size.height : 0);
    packedSize.store((static_cast<uint64_t>(width) << 32) | height, std::memory_order_release);
}
} // namespace Platform
