#pragma once

#include <memory>

namespace Vuvazi
{
class AlertMerger;

/** Marks one load of content on the calling thread (a state or preset and the samples it names,
    a content's files): the alerts content raises inside it (showContentAlert) merge by kind.
    Scopes nest, and a nested one joins the load it is part of: the outermost scope's merger takes
    the alerts. An outermost scope holds the merger it is given for its life, or makes one of its
    own that reports when the scope ends. */
class ContentAlertScope
{
public:
    ContentAlertScope();
    explicit ContentAlertScope(AlertMerger& merger);
    ~ContentAlertScope();
    ContentAlertScope(const ContentAlertScope&) = delete;
    ContentAlertScope& operator=(const ContentAlertScope&) = delete;

    /** The merger the calling thread's scopes merge in; null outside any. */
    static AlertMerger* current();

private:
    std::unique_ptr<AlertMerger> own;
    AlertMerger* merger;
    AlertMerger* enclosing;
};
} // namespace Vuvazi
