#include "plugin/bridge/JuceAlertSink.h"

#include "platform/os/HostCall.h"
#include "platform/os/MessageBox.h"
#include "plugin/bridge/JuceMessageThread.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>

namespace Reru
{
namespace
{
using Platform::MessageBoxButton;
using Platform::MessageBoxLook;
using Platform::MessageBoxRequest;

juce::MessageBoxIconType iconOf(const MessageBoxRequest& request)
{
    MessageBoxLook look = request.look;
    if (look == MessageBoxLook::fromLevel)
        look = request.level == 0 ? MessageBoxLook::note : MessageBoxLook::caution;
    switch (look)
    {
    case MessageBoxLook::plain:
        return juce::MessageBoxIconType::NoIcon;
    case MessageBoxLook::note:
        return juce::MessageBoxIconType::InfoIcon;
    default:
        return juce::MessageBoxIconType::WarningIcon;
    }
}

bool hasDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

MessageBoxButton showOnStderr(const MessageBoxRequest& request)
{
    std::fprintf(stderr, "%s: %s\n", request.title.c_str(), request.text.c_str());
    return MessageBoxButton::defaultButton;
}

/** Shows the alert in a window of its own and returns at once: nobody waits for its answer. */
void showWithoutWaiting(const MessageBoxRequest& request)
{
    auto options = juce::MessageBoxOptions()
                       .withIconType(iconOf(request))
                       .withTitle(juce::String::fromUTF8(request.title.c_str()))
                       .withMessage(juce::String::fromUTF8(request.text.c_str()));
    if (request.buttons.empty())
        options = options.withButton("OK");
    else
        for (std::size_t i = 0; i < request.buttons.size() && i < 3; ++i)
            options = options.withButton(juce::String::fromUTF8(request.buttons[i].c_str()));
    juce::AlertWindow::showAsync(options, nullptr);
}

/** An alert raised while the host waits for a call: the host's window may be unpainted and its
    message loop stopped, so a modal loop here would hang it (or, on a bare X display, bring it
    down). The alert is written to stderr at once and shown from the message loop once the call
    has returned; the caller gets the default answer. */
MessageBoxButton showAfterTheHostCall(const MessageBoxRequest& request)
{
    showOnStderr(request);
    if (hasDisplay() && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        juce::MessageManager::callAsync([request] { showWithoutWaiting(request); });
    return MessageBoxButton::defaultButton;
}

MessageBoxButton showAlertWindow(const MessageBoxRequest& request)
{
    if (Platform::isInsideHostCall()) return showAfterTheHostCall(request);
    if (!hasDisplay() || !isOnJuceMessageThread()) return showOnStderr(request);
    juce::AlertWindow window(juce::String::fromUTF8(request.title.c_str()),
                             juce::String::fromUTF8(request.text.c_str()), iconOf(request));
    // Return codes: 1 + the button's place; a dismissal answers 0.
    if (request.buttons.empty())
    {
        window.addButton("OK", 1, juce::KeyPress(juce::KeyPress::returnKey));
        if (request.withCancel) window.addButton("Cancel", 2, juce::KeyPress(juce::KeyPress::escapeKey));
    }
    else
    {
        for (std::size_t i = 0; i < request.buttons.size() && i < 3; ++i)
            window.addButton(juce::String::fromUTF8(request.buttons[i].c_str()), int(i) + 1,
                             i == 0 ? juce::KeyPress(juce::KeyPress::returnKey) : juce::KeyPress());
    }
    switch (window.runModalLoop())
    {
    case 1:
        return MessageBoxButton::defaultButton;
    case 2:
        return MessageBoxButton::alternate;
    case 3:
        return MessageBoxButton::other;
    default:
        return MessageBoxButton::cancelled;
    }
}
} // namespace

void installJuceAlerts()
{
    Platform::setMessageBoxSink(showAlertWindow);
}
} // namespace Reru
