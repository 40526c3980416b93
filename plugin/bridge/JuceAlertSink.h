#pragma once

#include "platform/os/MessageBox.h"

namespace Reru
{
/** The icon an alert window shows. */
enum class AlertIcon
{
    none,
    info,
    caution,
    stop
};

/** The icon of the look the request asks for (a request that leaves the look to its level looks
    as a plain alert of that level does). */
AlertIcon alertIconOf(const Platform::MessageBoxRequest& request);

/** Whether an alert raised now may wait for its answer: only one that answers the user's own
    input to the editor, on JUCE's message thread, outside any call of the host. */
bool alertMayWaitForAnswer();

/** Shows the engine's message boxes as JUCE alert windows on a display where a window manager
    runs (where none answers, the bundle opens no top-level window at all: its requests would be
    refused and the errors end the host), as dialogs of the host's window. Only an alert that
    answers the user's own input to the editor, on JUCE's message thread, waits for its answer;
    every other one (raised in a host call, by the plug-in's timers or another thread) goes to
    stderr at once, answers the default button, and shows from the message loop without waiting,
    once per cause for the whole process. Call once, before the first engine is made. */
void installJuceAlerts();

/** How many alerts the engine has raised in this process through the alerts installJuceAlerts
    shows (none without them). */
unsigned long alertsRaised();
} // namespace Reru
