#pragma once

namespace Reru
{
/** Makes JUCE's message thread the engine's message thread: every message-thread timer the engine
    makes from now on ticks on it (the host's run loop once the host lends one, else the thread
    JUCE runs for the plug-in), and the engine counts as its message thread that thread or any
    thread holding JUCE's message lock. Call before the first engine is made; calling again
    changes nothing. */
void useJuceMessageThread();

/** Whether the calling thread is JUCE's message thread or holds its message lock. */
bool isOnJuceMessageThread();
} // namespace Reru
