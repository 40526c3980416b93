#pragma once

#include <memory>

namespace Vuvazi
{
class AlertMerger;

/** Marks one load of content on the calling thread (a state or preset and the samples it names,
    a content's files): the alerts content raises inside it (showContentAlert) merge by kind in
    the innermost scope's merger. A scope on a merger of its own holds it for its life; a scope
    without one joins the enclosing scope's merger, or makes one that reports when it ends. */
class ContentAlertScope
{
public:
    ContentAlertScope();
    explicit ContentAlertScope(AlertMerger& merger);
    ~ContentAlertScope();
    ContentAlertScope(const ContentAlertScope&) = delete;
    ContentAlertScope& operator=(const ContentAlertScope&) = delete;

    /** The merger of the calling thread's innermost scope; null outside any. */
    static AlertMerger* current();

private:
    std::unique_ptr<AlertMerger> own;
    AlertMerger* merger;
    AlertMerger* enclosing;
};
} // namespace Vuvazi
