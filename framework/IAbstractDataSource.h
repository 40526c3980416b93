#pragma once

#include "framework/PicoEvents.h"
#include "framework/threads/MainTimer.h"

#include <cstddef>

namespace Vuvazi
{
/** A list that list widgets observe: its row count and an event fired with the new count. */
class IAbstractDataSource
{
public:
    IAbstractDataSource() = default;
    /** A copy starts with no observers of its own. */
    IAbstractDataSource(const IAbstractDataSource&) : IAbstractDataSource() {}
    IAbstractDataSource& operator=(const IAbstractDataSource&) { return *this; }
    /** Disconnects every observer and callback. */
    virtual ~IAbstractDataSource();

    /** Number of rows. */
    virtual std::size_t size() const = 0;

    /** Fired on the message thread by the list's owner with the new row count. */
    picoevents::Event<int> rowCountChanged;

protected:
    picoevents::ScopedCallbacksHolder callbacks;
    MainTimer::CallID refreshCall;
};
} // namespace Vuvazi
