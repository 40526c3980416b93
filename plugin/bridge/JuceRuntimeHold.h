#pragma once

#include <memory>
#include <mutex>

namespace Reru
{
/** Keeps the bundle's JUCE runtime up while held (its message manager, the message thread it
    runs for the plug-in on Linux, its timer thread), as an instance of JUCE's does. */
class JuceRuntimeHold
{
public:
    JuceRuntimeHold();
    ~JuceRuntimeHold();
    JuceRuntimeHold(const JuceRuntimeHold&) = delete;
    JuceRuntimeHold& operator=(const JuceRuntimeHold&) = delete;

private:
    struct Held;
    std::unique_ptr<Held> held;
};

/** While alive, JUCE's runtime is up and the calling thread holds JUCE's message manager lock, as
    the bridge's host calls do: the message loop waits until it goes. Making a component takes
    that lock several times over (the bridge around the engine, JUCE's wrapper around its own
    pointers), and each time from a thread other than the message thread waits for the message
    thread's next turn, up to a millisecond while it is idle and has not been prompt since a
    recent call; a nested take is free. */
class JuceMessageThreadCall
{
public:
    JuceMessageThreadCall();
    ~JuceMessageThreadCall();
    JuceMessageThreadCall(const JuceMessageThreadCall&) = delete;
    JuceMessageThreadCall& operator=(const JuceMessageThreadCall&) = delete;

private:
    struct Held;
    std::unique_ptr<Held> held;
};

/** The bundle factory's hold on JUCE's runtime, shared with the audio processors it makes. JUCE
    starts its runtime with the first instance and shuts it down with the last, and stopping each
    of its threads waits in 2 ms steps: a host that describes the plug-in (an instance made and
    closed without playing) and then makes it would pay a whole shutdown and start-up in between.
    So the runtime is held from the factory's making until the last instance that was activated
    is gone, or the factory is: from then on JUCE starts and ends it with its instances, as it
    always does, and the runtime does not outlive what a host has open. While it holds the runtime,
    the engine of an instance closed unchanged may be kept for the next (see SpareEngine); it is
    closed when the keeper lets go. */
class JuceRuntimeKeeper
{
public:
    JuceRuntimeKeeper();
    JuceRuntimeKeeper(const JuceRuntimeKeeper&) = delete;
    JuceRuntimeKeeper& operator=(const JuceRuntimeKeeper&) = delete;

    void instanceMade();
    void instanceActivated();
    /** After the instance let JUCE's go. */
    void instanceGone();
    /** After the factory let JUCE's go. */
    void factoryGone();

private:
    /** Closes a kept engine before the runtime goes: outside the mutex (closing waits on the
        message thread). */
    static void letGo(std::unique_ptr<JuceRuntimeHold> released);

    std::mutex mutex;
    std::unique_ptr<JuceRuntimeHold> hold;
    int instances = 0;
    bool activated = false;
};
} // namespace Reru
