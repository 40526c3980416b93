/*
 * Keeps a per-thread pointer to the merger in use, which each scope sets on entry and restores on
 * exit, so scopes must end in the reverse order of their start.
 */
#include "framework/shell/ContentAlertScope.h"

#include "framework/shell/AlertMerger.h"

namespace Vuvazi
{
namespace
{
thread_local AlertMerger* innermost = nullptr;
} // namespace

ContentAlertScope::ContentAlertScope()
    : own(innermost == nullptr ? std::make_unique<AlertMerger>() : nullptr),
      merger(own != nullptr ? own.get() : innermost), enclosing(innermost)
{
    merger->hold();
    innermost = merger;
}

ContentAlertScope::ContentAlertScope(AlertMerger& given)
    : merger(innermost != nullptr ? innermost : &given), enclosing(innermost)
{
    merger->hold();
    innermost = merger;
}

ContentAlertScope::~ContentAlertScope()
{
    // Restored before the release, which may open a message box: an alert raised meanwhile no
    // longer finds this scope.
    innermost = enclosing;
    merger->release();
}

AlertMerger* ContentAlertScope::current()
{
    return innermost;
}
} // namespace Vuvazi
