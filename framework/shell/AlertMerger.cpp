/*
 * Uses a map keyed by kind: a new key lets the alert through to a message box, an existing one
 * only raises its count. Reporting empties the map, so each kind may show again afterwards.
 */
#include "framework/shell/AlertMerger.h"

#include <utility>

namespace Vuvazi
{
AlertMerger::~AlertMerger()
{
    reportMerged();
}

Platform::MessageBoxButton AlertMerger::show(Platform::MessageBoxRequest request, const std::string& kind)
{
    request.text = Platform::clipForMessage(request.text, Platform::longestAlertText);
    request.title = Platform::clipForMessage(request.title, Platform::longestAlertText);
    auto [found, first] = kinds.try_emplace(kind);
    if (!first)
    {
        ++found->second.merged;
        return Platform::MessageBoxButton::cancelled;
    }
    // Recorded before the box opens, so the entry already exists for alerts of this kind that
    // arrive while it is up. The stored copy loses its buttons because the later summary asks
    // nothing.
    found->second.first = request;
    found->second.first.buttons.clear();
    found->second.first.withCancel = false;
    return Platform::showMessageBox(request);
}

void AlertMerger::reportMerged()
{
    std::map<std::string, Merged> reported;
    // Swapping first means an alert arriving during a summary goes into the fresh map, not the one
    // being walked.
    reported.swap(kinds);
    for (const auto& [kind, merged] : reported)
    {
        if (merged.merged == 0) continue;
        Platform::MessageBoxRequest request = merged.first;
        if (request.title.empty()) request.title = " ";
        request.text = std::to_string(merged.merged) + (merged.merged == 1 ? " more alert" : " more alerts") +
                       " like this one were not shown: " + merged.first.text;
        Platform::showMessageBox(request);
    }
}

void AlertMerger::release()
{
    if (holds > 0 && --holds == 0) reportMerged();
}

std::size_t AlertMerger::getMergedCount(const std::string& kind) const
{
    const auto found = kinds.find(kind);
    return found == kinds.end() ? 0 : found->second.merged;
}
} // namespace Vuvazi
