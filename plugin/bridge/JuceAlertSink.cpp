#include "plugin/bridge/JuceAlertSink.h"

#include "framework/shell/SystemAlerts.h"
#include "platform/os/HostCall.h"
#include "platform/os/MessageBox.h"
#include "platform/os/UserInput.h"
#include "plugin/bridge/AlertDesktop.h"
#include "plugin/bridge/JuceMessageThread.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace Reru
{
namespace
{
using Platform::MessageBoxButton;
using Platform::MessageBoxLook;
using Platform::MessageBoxRequest;

/** Draws the stop sign of a serious alert where the toolkit would draw its caution triangle. */
class StopAlertLook final : public juce::LookAndFeel_V4
{
public:
    void drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                      juce::TextLayout& text) override
    {
        g.fillAll(alert.findColour(juce::AlertWindow::backgroundColourId));
        // The room left of the text is the icon's.
        const float room = static_cast<float>(textArea.getX());
        const float size = juce::jlimit(16.0f, 56.0f, room - 24.0f);
        const juce::Rectangle<float> sign(0.5f * (room - size), static_cast<float>(textArea.getY()), size,
                                          size);
        juce::Path octagon;
        for (int corner = 0; corner < 8; ++corner)
        {
            const float angle =
                juce::MathConstants<float>::pi * (0.125f + 0.25f * static_cast<float>(corner));
            const juce::Point<float> point(sign.getCentreX() + 0.5f * size * std::cos(angle),
                                           sign.getCentreY() + 0.5f * size * std::sin(angle));
            if (corner == 0)
                octagon.startNewSubPath(point);
            else
                octagon.lineTo(point);
        }
        octagon.closeSubPath();
        g.setColour(juce::Colour(0xffc62828));
        g.fillPath(octagon);
        g.setColour(juce::Colours::white);
        g.fillRect(sign.withSizeKeepingCentre(0.6f * size, 0.16f * size));
        g.setColour(alert.findColour(juce::AlertWindow::textColourId));
        text.draw(g, textArea.toFloat());
        g.setColour(alert.findColour(juce::AlertWindow::outlineColourId));
        g.drawRect(alert.getLocalBounds(), 1);
    }
};

/** An alert window with the look of its request and its buttons; return codes 1 + the button's
    place, 0 for a dismissal. */
class AlertBox final : public juce::AlertWindow
{
public:
    explicit AlertBox(const MessageBoxRequest& request)
        : AlertWindow(juce::String::fromUTF8(request.title.c_str()),
                      juce::String::fromUTF8(request.text.c_str()), toolkitIcon(alertIconOf(request)))
    {
        if (alertIconOf(request) == AlertIcon::stop) setLookAndFeel(&stopLook);
        if (request.buttons.empty())
        {
            addButton("OK", 1, juce::KeyPress(juce::KeyPress::returnKey));
            if (request.withCancel) addButton("Cancel", 2, juce::KeyPress(juce::KeyPress::escapeKey));
        }
        else
        {
            for (std::size_t i = 0; i < request.buttons.size() && i < 3; ++i)
                addButton(juce::String::fromUTF8(request.buttons[i].c_str()), int(i) + 1,
                          i == 0 ? juce::KeyPress(juce::KeyPress::returnKey) : juce::KeyPress());
        }
        // A dialog of the host's window, not a window of its own behind it.
        AlertDesktop::attachToHostWindow(*this);
    }

    ~AlertBox() override { setLookAndFeel(nullptr); }

private:
    static juce::MessageBoxIconType toolkitIcon(AlertIcon icon)
    {
        switch (icon)
        {
        case AlertIcon::none:
            return juce::MessageBoxIconType::NoIcon;
        case AlertIcon::info:
            return juce::MessageBoxIconType::InfoIcon;
        default:
            // The stop sign takes the room of the caution triangle.
            return juce::MessageBoxIconType::WarningIcon;
        }
    }

    StopAlertLook stopLook;
};

bool hasDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

void showOnStderr(const MessageBoxRequest& request)
{
    std::fprintf(stderr, "%s: %s\n", request.title.c_str(), request.text.c_str());
}

/** Whether this is the first window for the alert's cause in this process: every instance of the
    plug-in (a host's scanning instance too) meets the same missing content, and the user is
    told once. */
bool isFirstOfItsCause(const MessageBoxRequest& request)
{
    static std::mutex mutex;
    static std::set<std::string> shown;
    std::lock_guard<std::mutex> lock(mutex);
    return shown.insert(request.title + '\n' + request.text).second;
}

/** Shows the alert in a window, once per cause, and returns at once: nobody waits for its answer.
    No window at all where no window manager answers. Message thread. */
void showWithoutWaiting(const MessageBoxRequest& request)
{
    if (!AlertDesktop::hasWindowManager() || !isFirstOfItsCause(request)) return;
    const AlertDesktop::ErrorContainment containment;
    auto* box = new AlertBox(request);
    box->enterModalState(true, nullptr, true);
}

/** An alert the user's own input raised: a window that waits for the answer. */
MessageBoxButton showAndWait(const MessageBoxRequest& request)
{
    std::unique_ptr<AlertBox> box;
    {
        const AlertDesktop::ErrorContainment containment;
        box = std::make_unique<AlertBox>(request);
    }
    // What the loop runs meanwhile (the plug-in's timers, the host's calls) answers no click.
    const Platform::UserInputPause pause;
    switch (box->runModalLoop())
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

std::atomic<unsigned long> raisedAlerts{0};

MessageBoxButton showAlertWindow(const MessageBoxRequest& request)
{
    raisedAlerts.fetch_add(1, std::memory_order_relaxed);
    const bool answersTheUser = alertMayWaitForAnswer();
    if (answersTheUser && hasDisplay() && AlertDesktop::hasWindowManager()) return showAndWait(request);
    // Any other alert (a host call, the plug-in's timers, a load, another thread) never holds the
    // thread it came on: a host may be waiting with its window unpainted, or its message loop
    // may be ours. It is written to stderr at once and shown from the message loop.
    showOnStderr(request);
    if (!answersTheUser && hasDisplay() && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        juce::MessageManager::callAsync([request] { showWithoutWaiting(request); });
    return MessageBoxButton::defaultButton;
}
} // namespace

bool alertMayWaitForAnswer()
{
    return !Platform::isInsideHostCall() && Platform::isAnsweringUserInput() && isOnJuceMessageThread();
}

AlertIcon alertIconOf(const MessageBoxRequest& request)
{
    const MessageBoxLook look =
        request.look == MessageBoxLook::fromLevel ? Vuvazi::lookOfPlainAlert(request.level) : request.look;
    switch (look)
    {
    case MessageBoxLook::plain:
        return AlertIcon::none;
    case MessageBoxLook::note:
        return AlertIcon::info;
    case MessageBoxLook::caution:
        return AlertIcon::caution;
    case MessageBoxLook::stop:
        return AlertIcon::stop;
    default:
        return AlertIcon::info;
    }
}

void installJuceAlerts()
{
    Platform::setMessageBoxSink(showAlertWindow);
}

unsigned long alertsRaised()
{
    return raisedAlerts.load(std::memory_order_relaxed);
}
} // namespace Reru
