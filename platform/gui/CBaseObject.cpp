/*
 * Keeps a process-wide atomic tally of live objects, raised on construction and lowered on
 * destruction, and deletes an object when its last reference is dropped.
 */
#include "platform/gui/CBaseObject.h"

#include <atomic>
#include <cassert>

namespace Platform
{
namespace
{
std::atomic<std::size_t> live{0};
} // namespace

CBaseObject::CBaseObject()
{
    live.fetch_add(1, std::memory_order_relaxed);
}

CBaseObject::~CBaseObject()
{
    live.fetch_sub(1, std::memory_order_relaxed);
}

void CBaseObject::forget()
{
    assert(references > 0);
    if (--references == 0) delete this;
}

std::size_t CBaseObject::liveObjects()
{
    return live.load(std::memory_order_relaxed);
}
} // namespace Platform
