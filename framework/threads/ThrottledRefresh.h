#pragma once

#include "framework/threads/MainTimer.h"

#include <cstdint>

namespace Vuvazi
{
/** Coalesces refresh requests into one message-thread call at most every period. */
class ThrottledRefresh
{
public:
    ThrottledRefresh(MainTimer* timer, std::int32_t periodMs);
    virtual ~ThrottledRefresh();

    /** Does the refresh work; answers whether the timer should call again. */
    virtual bool refresh() = 0;

    /** Asks for one refresh on the timer; requests made while one is pending share it. */
    void scheduleRefresh();

    bool isRefreshPending() const { return !refreshCall.isEmpty(); }

protected:
    MainTimer::CallID refreshCall;
    MainTimer* timer;
    std::int32_t refreshPeriodMs;

private:
    bool lastRefreshResult = false;
};
} // namespace Vuvazi
