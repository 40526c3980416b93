/*
 * Keeps one refresh call on the timer, repeated each period while its answer is true.
 */
#include "framework/threads/ThrottledRefresh.h"

namespace Vuvazi
{
ThrottledRefresh::ThrottledRefresh(MainTimer* timer, std::int32_t periodMs)
    : timer(timer), refreshPeriodMs(periodMs)
{
}

ThrottledRefresh::~ThrottledRefresh()
{
    // The lambda holds this, so the call must be finished here.
    refreshCall.release();
}

void ThrottledRefresh::scheduleRefresh()
{
    if (refreshPeriodMs == 0 || timer == nullptr || !refreshCall.isEmpty()) return;
    refreshCall.release();
    refreshCall = timer->addCall(
        [this](void*&)
        {
            // After a throw the previous answer stands: false at first, later whatever refresh()
            // last returned.
            try
            {
                lastRefreshResult = refresh();
            }
            catch (...)
            {
            }
            return lastRefreshResult;
        },
        static_cast<std::uint32_t>(refreshPeriodMs), std::string(), nullptr);
}
} // namespace Vuvazi
