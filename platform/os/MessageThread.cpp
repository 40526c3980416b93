#include "platform/os/MessageThread.h"

#include <atomic>
#include <thread>

namespace Platform
{
namespace
{
std::atomic<std::thread::id> messageThread{};
} // namespace

void setMessageThread()
{
    messageThread.store(std::this_thread::get_id(), std::memory_order_release);
}

bool isMessageThread()
{
    return messageThread.load(std::memory_order_acquire) == std::this_thread::get_id();
}
} // namespace Platform
