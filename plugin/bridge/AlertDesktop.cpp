#include "plugin/bridge/AlertDesktop.h"

// JUCE's X11 windowing classes, declared only with Xlib's headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <unistd.h>

namespace Reru
{
namespace AlertDesktop
{
namespace
{
/** The bundle's own connection to the X server (JUCE's, made on first use), null without one. */
::Display* bundleDisplay()
{
    auto* windowing = juce::XWindowSystem::getInstance();
    return windowing != nullptr ? windowing->getDisplay() : nullptr;
}

// Xlib keeps one error handler for the whole process: the containment stands in for the handler
// installed before it only for errors of the bundle's connection.
int containmentDepth = 0;
XErrorHandler handlerBefore = nullptr;
::Display* containedDisplay = nullptr;

int containError(::Display* display, XErrorEvent* event)
{
    if (display == containedDisplay || handlerBefore == nullptr) return 0;
    return handlerBefore(display, event);
}

/** The one-element property of kind type (32-bit items) of window, or 0. */
unsigned long readProperty(::Display* display, ::Window window, Atom property, Atom type)
{
    if (window == None || property == None) return 0;
    auto* x = juce::X11Symbols::getInstance();
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long items = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    const int status = x->xGetWindowProperty(display, window, property, 0, 1, False, type, &actualType,
                                             &actualFormat, &items, &left, &data);
    unsigned long value = 0;
    if (status == Success && data != nullptr && actualType == type && actualFormat == 32 && items == 1)
        value = *reinterpret_cast<const unsigned long*>(data);
    if (data != nullptr) x->xFree(data);
    return value;
}

Atom existingAtom(::Display* display, const char* name)
{
    return juce::X11Symbols::getInstance()->xInternAtom(display, name, True);
}

bool checkWindowManager(::Display* display)
{
    const Atom check = existingAtom(display, "_NET_SUPPORTING_WM_CHECK");
    if (check == None) return false;
    const ::Window root = juce::X11Symbols::getInstance()->xDefaultRootWindow(display);
    const auto checkWindow = static_cast<::Window>(readProperty(display, root, check, XA_WINDOW));
    // A window manager that has gone leaves its root property behind, naming a window that no
    // longer exists or no longer names itself.
    return checkWindow != None && readProperty(display, checkWindow, check, XA_WINDOW) == checkWindow;
}

/** The client window (the one a window manager marks with WM_STATE) that holds window, or None. */
::Window clientWindowHolding(::Display* display, ::Window window)
{
    auto* x = juce::X11Symbols::getInstance();
    const Atom state = existingAtom(display, "WM_STATE");
    if (state == None) return None;
    for (int depth = 0; window != None && depth < 64; ++depth)
    {
        if (readProperty(display, window, state, state) != 0) return window;
        ::Window root = None;
        ::Window parent = None;
        ::Window* children = nullptr;
        unsigned count = 0;
        if (x->xQueryTree(display, window, &root, &parent, &children, &count) == 0) return None;
        if (children != nullptr) x->xFree(children);
        if (parent == root) return None;
        window = parent;
    }
    return None;
}

/** The window of an open editor (or another showing window) of the bundle, not alert itself. */
::Window bundleWindowBesides(const juce::Component& alert)
{
    for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
    {
        juce::ComponentPeer* peer = juce::ComponentPeer::getPeer(i);
        if (peer == nullptr || &peer->getComponent() == &alert) continue;
        if (dynamic_cast<juce::AlertWindow*>(&peer->getComponent()) != nullptr) continue;
        if (!peer->getComponent().isShowing()) continue;
        return reinterpret_cast<::Window>(peer->getNativeHandle());
    }
    return None;
}

/** The desktop's active window when it belongs to this process, else None. */
::Window activeWindowOfThisProcess(::Display* display)
{
    const Atom active = existingAtom(display, "_NET_ACTIVE_WINDOW");
    const Atom pid = existingAtom(display, "_NET_WM_PID");
    if (active == None || pid == None) return None;
    const ::Window root = juce::X11Symbols::getInstance()->xDefaultRootWindow(display);
    const auto window = static_cast<::Window>(readProperty(display, root, active, XA_WINDOW));
    if (window == None) return None;
    return readProperty(display, window, pid, XA_CARDINAL) == static_cast<unsigned long>(::getpid()) ? window
                                                                                                     : None;
}
} // namespace

ErrorContainment::ErrorContainment()
{
    if (containmentDepth++ > 0) return;
    containedDisplay = bundleDisplay();
    handlerBefore = juce::X11Symbols::getInstance()->xSetErrorHandler(containError);
}

ErrorContainment::~ErrorContainment()
{
    if (--containmentDepth > 0) return;
    // Errors come back after their request: wait for all of them while they are still contained.
    if (containedDisplay != nullptr)
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        juce::X11Symbols::getInstance()->xSync(containedDisplay, False);
    }
    juce::X11Symbols::getInstance()->xSetErrorHandler(handlerBefore);
    handlerBefore = nullptr;
    containedDisplay = nullptr;
}

bool hasWindowManager()
{
    ::Display* display = bundleDisplay();
    if (display == nullptr) return false;
    // The toolkit looked its window manager atoms up once, when it connected: a window manager
    // that started after that leaves them unknown, and its windows would still ask with none.
    const auto& atoms = juce::XWindowSystem::getInstance()->getAtoms();
    if (atoms.protocols == None || atoms.state == None) return false;
    const ErrorContainment containment;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    return checkWindowManager(display);
}

void attachToHostWindow(juce::Component& alert)
{
    ::Display* display = bundleDisplay();
    juce::ComponentPeer* peer = alert.getPeer();
    if (display == nullptr || peer == nullptr) return;
    const auto window = reinterpret_cast<::Window>(peer->getNativeHandle());
    const ErrorContainment containment;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    ::Window owner = clientWindowHolding(display, bundleWindowBesides(alert));
    if (owner == None) owner = activeWindowOfThisProcess(display);
    if (owner == None || owner == window) return;
    juce::X11Symbols::getInstance()->xChangeProperty(display, window, XA_WM_TRANSIENT_FOR, XA_WINDOW, 32,
                                                     PropModeReplace,
                                                     reinterpret_cast<const unsigned char*>(&owner), 1);
}
} // namespace AlertDesktop
} // namespace Reru
