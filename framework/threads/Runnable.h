#pragma once

namespace Vuvazi
{
/** A piece of work handed to another thread. */
class Runnable
{
public:
    virtual ~Runnable() = default;
    virtual void run() = 0;
    /** The queue is done with the runnable (it ran, or was refused or dropped): deletes it, unless
        the runnable is a record that lives on elsewhere. */
    virtual void release() { delete this; }
};

/** A runnable is deleted as soon as it has run (or has been refused). */
struct InstantDelete
{
    static void dispose(Runnable* runnable) { runnable->release(); }
};
} // namespace Vuvazi
