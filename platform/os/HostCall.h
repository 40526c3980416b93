#pragma once

namespace Platform
{
/** Marks the calling thread as inside a call from the host (creating the plug-in, a dispatcher
    opcode, a parameter call, applying a state) for the scope's life. Scopes nest. A host waits
    for such a call to return, often with its own window unpainted: a message box raised there
    must not run a modal loop, so the sink queues it instead. */
class HostCallScope
{
public:
    HostCallScope();
    ~HostCallScope();
    HostCallScope(const HostCallScope&) = delete;
    HostCallScope& operator=(const HostCallScope&) = delete;
};

/** Whether the calling thread is inside a HostCallScope. */
bool isInsideHostCall();
} // namespace Platform
