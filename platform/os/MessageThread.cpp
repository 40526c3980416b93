/*
 * Answers whether the caller is the message thread, from an installed check or else a recorded
 * thread id, both atomics that are read without a lock.
 */
#include "platform/os/MessageThread.h"

#include <atomic>
#include <thread>

namespace Platform
{
namespace
{
// A default id matches no running thread.
std::atomic<std::thread::id> messageThread{};
std::atomic<MessageThreadCheck> installedCheck{nullptr};
} // namespace

void setMessageThread()
{
    messageThread.store(std::this_thread::get_id(), std::memory_order_release);
}

bool isMessageThread()
{
    if (const MessageThreadCheck check = installedCheck.load(std::memory_order_acquire)) return check();
    return messageThread.load(std::memory_order_acquire) == std::this_thread::get_id();
}

void setMessageThreadCheck(MessageThreadCheck check)
{
    installedCheck.store(check, std::memory_order_release);
}
} // namespace Platform
