#include "platform/gui/detail/X11EventQueue.h"

// JUCE's X11 windowing classes, declared only with Xlib's headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

// How JUCE's own plug-in wrapper runs the handler of one of its sockets.
#include <juce_events/native/juce_linux_EventLoopInternal.h>

namespace Platform
{
namespace Detail
{
bool dispatchQueuedXEvents()
{
    auto* windowing = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display* display = windowing != nullptr ? windowing->getDisplay() : nullptr;
    if (display == nullptr) return false;
    auto* x = juce::X11Symbols::getInstance();
    int queued = 0;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        // Only what is queued already: no reading from the socket, no request.
        queued = x->xEventsQueued(display, QueuedAlready);
    }
    if (queued <= 0) return false;
    // The handler JUCE registered for the connection, as a readable socket would run it.
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(x->xConnectionNumber(display));
    return true;
}
} // namespace Detail
} // namespace Platform
