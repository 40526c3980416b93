#pragma once

namespace Vuvazi
{
class LocalEvents;
class MainTimer;

/** What an engine object reads of the plug-in shell it runs in: rates, tempo and the timer. */
class IShellServices
{
public:
    virtual ~IShellServices() = default;

    /** Host rate times the oversampling factor. */
    virtual float getProcessingSampleRate() const = 0;
    /** The reciprocal of getProcessingSampleRate. */
    virtual float getInverseProcessingSampleRate() const = 0;
    /** True once the tempo has changed since the shell started. */
    virtual bool hasTempo() const = 0;
    /** Beats per minute. */
    virtual float getTempo() const = 0;
    virtual float getInverseTempo() const = 0;
    virtual MainTimer* getMainTimer() const = 0;
};

/** The services of the hub itself when it offers them, else those of the shell that owns it;
    null when there is none (engine objects then run at 44100 Hz and 120 beats per minute,
    without a timer). */
IShellServices* getShellServices(const LocalEvents* hub);
} // namespace Vuvazi
