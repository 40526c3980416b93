#pragma once

#include "framework/PicoEvents.h"

#include <map>
#include <string>

namespace Vuvazi
{
class LocalEvents;
} // namespace Vuvazi

namespace Reru
{
/** Keeps, per loading key, the latest description and completion fraction reported by the
    shell's loading events, for a plug-in class that tells its host about loading progress
    through the three hooks (which do nothing here). Records change on the firing thread. */
class HostProgressNotifier
{
public:
    struct Record
    {
        std::string text;
        float progress = 0.0f;
    };

    /** Subscribes to the loading events of localEvents, which must outlive the notifier. */
    explicit HostProgressNotifier(Vuvazi::LocalEvents& localEvents);
    virtual ~HostProgressNotifier();
    HostProgressNotifier(const HostProgressNotifier&) = delete;
    HostProgressNotifier& operator=(const HostProgressNotifier&) = delete;

    virtual void progressStarted(const std::string& text) {}
    virtual void progressChanged(const std::string& text, float fraction) {}
    virtual void progressFinished() {}

    /** The loads in progress, by key. */
    const std::map<std::string, Record>& getRecords() const { return records; }

private:
    std::map<std::string, Record> records;
    picoevents::ScopedCallbacksHolder subscriptions;
};
} // namespace Reru
