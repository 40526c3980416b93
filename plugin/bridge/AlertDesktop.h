#pragma once

namespace juce
{
class Component;
}

namespace Reru
{
/** What the alert sink asks of the X desktop the bundle's windows open on. Every request it
    sends runs with the X errors of the bundle's connection contained (Xlib's own handler would
    end the host), and answers "no" where the display does not answer. Message thread. */
namespace AlertDesktop
{
/** Whether a window manager runs on the display: the root window names a check window that
    names itself. Without one a top-level window of the bundle is refused requests its toolkit
    takes for granted (atoms only a window manager makes), and the errors end the host. */
bool hasWindowManager();

/** Opens alert (a desktop window of the bundle's toolkit, not yet shown) as a dialog of the
    host's window: the one holding an open editor of the bundle, else the desktop's active
    window when it belongs to this process; the alert stays a window of its own when neither
    exists. */
void attachToHostWindow(juce::Component& alert);

/** For its life, the X errors of the bundle's connection are dropped (those of any
    other connection go to the handler installed before); at its end it waits for the server to
    have answered every request sent meanwhile. Scopes nest. */
class ErrorContainment
{
public:
    ErrorContainment();
    ~ErrorContainment();
    ErrorContainment(const ErrorContainment&) = delete;
    ErrorContainment& operator=(const ErrorContainment&) = delete;
};
} // namespace AlertDesktop
} // namespace Reru
