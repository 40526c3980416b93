/*
 * Keeps subscription handles as owned raw pointers, so each path that drops one deletes it.
 */
#include "framework/PicoEvents.h"

namespace picoevents
{
ScopedCallbackIDBase::~ScopedCallbackIDBase() = default;

ScopedCallbacksHolder::ScopedCallbacksHolder() = default;

ScopedCallbacksHolder::~ScopedCallbacksHolder()
{
    disconnectAll();
}

void ScopedCallbacksHolder::disconnectAll()
{
    for (size_t i = ids.size(); i-- > 0;)
    {
        // The slot is cleared before the delete, so ids never holds a handle whose destructor is
        // running.
        ScopedCallbackIDBase* id = ids[i];
        ids[i] = nullptr;
        delete id;
    }
    ids.clear();
}

// A handle that is not held is not deleted.
bool ScopedCallbacksHolder::disconnect(ScopedCallbackIDBase* id)
{
    for (auto it = ids.begin(); it != ids.end(); ++it)
    {
        if (*it == id)
        {
            ids.erase(it);
            delete id;
            return true;
        }
    }
    return false;
}

void ScopedCallbacksHolder::hold(ScopedCallbackIDBase* id)
{
    ids.push_back(id);
}
} // namespace picoevents
