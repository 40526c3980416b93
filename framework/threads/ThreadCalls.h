#pragma once

#include "framework/threads/SimpleAsyncRunnableQueue.h"

namespace Vuvazi
{
class MainTimer;
class GlobalEventsQueue;

/** The queues and timer of one plug-in shell, as engine objects reach them. */
struct ThreadCalls
{
    UiCallsQueue* uiCalls = nullptr;
    AudioCallsQueue* audioCalls = nullptr;
    MainTimer* mainTimer = nullptr;
    GlobalEventsQueue* globalEvents = nullptr;
};

/** An engine object that knows the shell it runs in (the instrument). */
class IThreadCallsProvider
{
public:
    virtual ~IThreadCallsProvider() = default;
    virtual ThreadCalls getThreadCalls() const = 0;
};

/** On the message thread: calls function (userData, argument) at once; elsewhere queues it for the
    shell's next message-thread drain. Nothing for a null function or provider. */
void runOnUiThread(const IThreadCallsProvider* instrument, QueuedFunction function, void* userData,
                   void* argument);

/** Always queues the call for the start of the shell's next processed block. */
void runOnAudioThread(const IThreadCallsProvider* instrument, QueuedFunction function, void* userData,
                      void* argument);

MainTimer* getMainTimer(const IThreadCallsProvider* instrument);
GlobalEventsQueue* getGlobalEventsQueue(const IThreadCallsProvider* instrument);
} // namespace Vuvazi
