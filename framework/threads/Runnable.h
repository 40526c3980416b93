#pragma once

namespace Vuvazi
{
/** A piece of work handed to another thread. */
class Runnable
{
public:
    virtual ~Runnable() = default;
    virtual void run() = 0;
};

/** A runnable is deleted as soon as it has run (or has been refused). */
struct InstantDelete
{
    static void dispose(Runnable* runnable) { delete runnable; }
};
} // namespace Vuvazi
