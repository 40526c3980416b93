#pragma once

// The bundle's editor on an X display, as a host shows it, and the screen's pixels: for the tests
// that open it on a private Xvfb display (they link X11).
#include <juce_audio_processors/juce_audio_processors.h>

// After JUCE: Xlib defines None, Bool, True and False as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <string>
#include <vector>

namespace E2E
{
/** A connection to the X server, closed when it goes. */
struct Connection
{
    explicit Connection(const std::string& name)
        : display(name.empty() ? nullptr : XOpenDisplay(name.c_str()))
    {
    }
    ~Connection()
    {
        if (display != nullptr) XCloseDisplay(display);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* display;
};

/** An X error handler for a display without a window manager, where some requests of the host's
    and the bundle's windows fail harmlessly; Xlib's own handler would end the test program. */
inline int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

/** A point on the screen. */
struct Point
{
    int x = 0;
    int y = 0;
};

/** The screen's pixels in the rectangle at at of size, row by row, as 0xRRGGBB; empty when they
    cannot be read. */
inline std::vector<long> pixelsIn(Display* display, Point at, Point size)
{
    XImage* image = XGetImage(display, DefaultRootWindow(display), at.x, at.y, unsigned(size.x),
                              unsigned(size.y), AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    std::vector<long> pixels;
    pixels.reserve(std::size_t(size.x) * std::size_t(size.y));
    for (int y = 0; y < size.y; ++y)
        for (int x = 0; x < size.x; ++x)
            pixels.push_back(long(XGetPixel(image, x, y) & 0xFFFFFF));
    XDestroyImage(image);
    return pixels;
}

/** The pixel at a point of the screen as 0xRRGGBB; -1 when it cannot be read. */
inline long pixelAt(Display* display, Point at)
{
    const auto pixels = pixelsIn(display, at, {1, 1});
    return pixels.empty() ? -1 : pixels.front();
}

/** The bundle's editor in a window of its own at the screen's corner, as a host shows it. */
class EditorWindow
{
public:
    explicit EditorWindow(juce::AudioPluginInstance& plugin) : editor(plugin.createEditorIfNeeded())
    {
        if (editor == nullptr) return;
        window.setOpaque(true);
        window.addAndMakeVisible(*editor);
        window.setBounds(0, 0, editor->getWidth(), editor->getHeight());
        window.addToDesktop(0);
        window.setVisible(true);
    }
    ~EditorWindow()
    {
        if (editor == nullptr) return;
        window.removeChildComponent(editor.get());
        editor.reset();
        window.removeFromDesktop();
    }
    EditorWindow(const EditorWindow&) = delete;
    EditorWindow& operator=(const EditorWindow&) = delete;

    bool isOpen() const { return editor != nullptr; }
    /** The editor's size as the host was given it. */
    Point size() const { return editor ? Point{editor->getWidth(), editor->getHeight()} : Point{}; }
    /** Where the window's top left corner is on the screen; false until it is mapped. */
    bool origin(Display* display, Point& at) const
    {
        auto* peer = window.getPeer();
        if (peer == nullptr) return false;
        const auto handle = Window(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle()));
        Window child = 0;
        return XTranslateCoordinates(display, handle, DefaultRootWindow(display), 0, 0, &at.x, &at.y, &child);
    }

private:
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::Component window;
};
} // namespace E2E
