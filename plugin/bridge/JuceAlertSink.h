#pragma once

namespace Reru
{
/** Shows the engine's message boxes as modal JUCE alert windows when there is a display and the
    caller is on JUCE's message thread; otherwise they keep going to stderr with the default
    button. One raised inside a host call never runs a modal loop: it goes to stderr at once and
    shows, without waiting, from the message loop after the call. Call once, before the first
    engine is made. */
void installJuceAlerts();
} // namespace Reru
