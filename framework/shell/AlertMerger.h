#pragma once

#include "platform/os/MessageBox.h"

#include <cstddef>
#include <map>
#include <string>

namespace Vuvazi
{
/** Merges the alerts of one load: the first alert of each kind shows; the others of that kind
    are counted, and one alert says how many were not shown when the load ends. While the merger
    is held (a load or a background sample load under way) the count waits; the last release
    shows it. Message thread. */
class AlertMerger
{
public:
    AlertMerger() = default;
    AlertMerger(const AlertMerger&) = delete;
    AlertMerger& operator=(const AlertMerger&) = delete;
    /** Shows what was merged and not yet reported. */
    ~AlertMerger();

    /** Shows request (its title and text cut to what a person reads) unless one of its kind
        showed since the last report; a merged alert answers as if closed without a button. */
    Platform::MessageBoxButton show(Platform::MessageBoxRequest request, const std::string& kind);
    /** Shows, for each kind that merged alerts, one alert with their count, and starts afresh. */
    void reportMerged();

    /** Keeps the count back until the matching release. */
    void hold() { ++holds; }
    /** Ends one hold; the last one shows the count. */
    void release();
    bool isHeld() const { return holds > 0; }

    /** Alerts of kind not shown since the last report. */
    std::size_t getMergedCount(const std::string& kind) const;

private:
    struct Merged
    {
        Platform::MessageBoxRequest first;
        std::size_t merged = 0;
    };
    std::map<std::string, Merged> kinds;
    int holds = 0;
};
} // namespace Vuvazi
