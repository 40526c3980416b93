/*
 * Turns the shell's loading events into a table of loads in progress: a start adds or resets the
 * record of its key, a progress report updates the fraction and a finish removes the record.
 */
#include "plugin/HostProgressNotifier.h"

#include "framework/shell/LocalEvents.h"

namespace Reru
{
HostProgressNotifier::HostProgressNotifier(Vuvazi::LocalEvents& localEvents)
{
    localEvents.loadingStarted.connectScoped(subscriptions,
                                             [this](const std::string& key, const std::string& text)
                                             {
                                                 Record& record = records[key];
                                                 record.text = text;
                                                 record.progress = 0.0f;
                                             });
    // A fraction for a key that has no record creates one with an empty text.
    localEvents.loadingProgressed.connectScoped(subscriptions, [this](const std::string& key, float fraction)
                                                { records[key].progress = fraction; });
    localEvents.loadingFinished.connectScoped(subscriptions,
                                              [this](const std::string& key) { records.erase(key); });
}

// Members go in reverse order of declaration: subscriptions is destroyed before the records its
// callbacks write to.
HostProgressNotifier::~HostProgressNotifier() = default;
} // namespace Reru
