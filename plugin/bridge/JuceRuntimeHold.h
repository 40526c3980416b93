#pragma once

#include <memory>

namespace Reru
{
/** Keeps the bundle's JUCE runtime up while held (its message manager, the message thread it
    runs for the plug-in on Linux, its timer thread). JUCE starts these with the first instance
    and shuts them down with the last; a host that describes the plug-in and then makes it, or
    that closes its last instance and opens another, would otherwise pay a whole shutdown and
    start-up in between, where stopping each of those threads alone waits in 2 ms steps. The
    bundle's factory holds one for as long as the host keeps the factory. */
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
} // namespace Reru
