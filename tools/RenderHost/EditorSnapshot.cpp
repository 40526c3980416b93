/*
 * Shows a plug-in's editor in a bare desktop window and reads the window's pixels back from the X
 * server until they settle, then writes them as a PNG. The process holds one X connection of its
 * own for this, opened on first use and shared by later calls. saveEditorSnapshot runs the message
 * loop itself while it waits, closes the editor whether or not it painted, and touches the output
 * file only after a successful capture.
 */
#include "tools/RenderHost/EditorSnapshot.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace RenderHost
{
namespace
{
/** Without a window manager some requests fail harmlessly; they must not end the tool. */
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

// Bounds the whole wait for a settled picture; the deadline is tested once per capture, not during
// one.
constexpr double paintTimeoutSeconds = 20.0;
constexpr int pollMs = 20;

/** The window's pixels as 0xAARRGGBB, row after row; empty when they cannot be read. */
std::vector<juce::uint32> capture(Display* display, Window window, int width, int height)
{
    // Waits until the server has handled this connection's requests; False leaves queued events in
    // place.
    XSync(display, False);
    // A window that cannot be read raises an X error. With ignoreXError installed the call comes
    // back null instead of ending the process, and the caller simply tries again.
    XImage* image = XGetImage(display, window, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    std::vector<juce::uint32> pixels(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const unsigned long p = XGetPixel(image, x, y);
            // Moves a channel down to bit 0 and stretches it to 0..255. With the mask 0xf800 the
            // shift is 11 and bits is 31, so a stored 16 becomes 16 * 255 / 31 = 131. A zero mask
            // must leave early, since the loop looks for a set bit.
            const auto channel = [p](unsigned long mask)
            {
                if (mask == 0) return juce::uint32(0);
                int shift = 0;
                while (((mask >> shift) & 1u) == 0)
                    ++shift;
                const unsigned long bits = mask >> shift;
                return juce::uint32(((p & mask) >> shift) * 255u / bits);
            };
            pixels[size_t(y) * size_t(width) + size_t(x)] = 0xff000000u | (channel(image->red_mask) << 16) |
                                                            (channel(image->green_mask) << 8) |
                                                            channel(image->blue_mask);
        }
    XDestroyImage(image);
    return pixels;
}

// True for an empty vector too, as the loop then never reaches front().
bool isOneColour(const std::vector<juce::uint32>& pixels)
{
    for (const auto p : pixels)
        if (p != pixels.front()) return false;
    return true;
}

struct DisplayCloser
{
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// A function-local static: made on the first call, closed when the process's statics are
// destroyed.
std::unique_ptr<Display, DisplayCloser>& heldDisplay()
{
    static std::unique_ptr<Display, DisplayCloser> display;
    return display;
}
} // namespace

bool connectEditorDisplay(juce::String& error)
{
    if (heldDisplay()) return true;
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0')
    {
        error = "--editor-png needs an X display (DISPLAY is not set)";
        return false;
    }
    heldDisplay().reset(XOpenDisplay(name));
    if (!heldDisplay())
    {
        error = "cannot open the X display " + juce::String(name);
        return false;
    }
    return true;
}

bool saveEditorSnapshot(juce::AudioPluginInstance& plugin, const std::string& path,
                        EditorSnapshotTimes& times, juce::String& error)
{
    if (!connectEditorDisplay(error)) return false;
    Display* display = heldDisplay().get();
    // Kept for the rest of the run: the bundle's own windows (an alert it shows once a call has
    // returned) live on after the editor closes, and Xlib's default handler would end the tool.
    XSetErrorHandler(ignoreXError);

    // Owned here from now on; the window below only shows it as a child and does not delete it.
    std::unique_ptr<juce::AudioProcessorEditor> editor(plugin.createEditorIfNeeded());
    if (editor == nullptr)
    {
        error = "the plug-in has no editor";
        return false;
    }
    const int width = editor->getWidth();
    const int height = editor->getHeight();
    juce::Component window;
    window.setOpaque(true);
    window.addAndMakeVisible(*editor);
    window.setBounds(0, 0, width, height);
    const auto shown = juce::Time::getHighResolutionTicks();
    window.addToDesktop(0);
    window.setVisible(true);

    auto* messages = juce::MessageManager::getInstance();
    std::vector<juce::uint32> previous;
    std::vector<juce::uint32> pixels;
    bool painted = false;
    while (juce::Time::highResolutionTicksToSeconds(juce::Time::getHighResolutionTicks() - shown) <
           paintTimeoutSeconds)
    {
        // The editor's painting and timers run on this thread, so nothing would appear without
        // dispatching. This also spaces the captures.
        messages->runDispatchLoopUntil(pollMs);
        auto* peer = window.getPeer();
        // An editor without a size is never captured, so it runs into the timeout and is reported
        // as unpainted.
        if (peer == nullptr || width <= 0 || height <= 0) continue;
        pixels = capture(display, Window(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle())),
                         width, height);
        // One colour alone means a window not yet drawn, and a difference means drawing still goes
        // on. Captures of blank, half, full, full end at the fourth; an editor that changes
        // between all captures times out.
        if (!pixels.empty() && !isOneColour(pixels) && pixels == previous)
        {
            painted = true;
            break;
        }
        previous = pixels;
    }
    times.firstPaintMs =
        juce::Time::highResolutionTicksToSeconds(juce::Time::getHighResolutionTicks() - shown) * 1000.0;

    const auto closing = juce::Time::getHighResolutionTicks();
    // Detached before it is deleted, while the window still has its native peer.
    window.removeChildComponent(editor.get());
    editor.reset();
    window.removeFromDesktop();
    times.closeMs =
        juce::Time::highResolutionTicksToSeconds(juce::Time::getHighResolutionTicks() - closing) * 1000.0;
    // Tested only after closing, so that both times are filled in and the editor is gone on
    // failure as well.
    if (!painted)
    {
        error = "the editor did not finish painting within " + juce::String(paintTimeoutSeconds) + " s";
        return false;
    }

    // Not cleared, as every pixel is set below. The inner scope ends the bitmap's write access
    // before the image is encoded.
    juce::Image image(juce::Image::ARGB, width, height, false);
    {
        juce::Image::BitmapData data(image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                data.setPixelColour(x, y, juce::Colour(pixels[size_t(y) * size_t(width) + size_t(x)]));
    }
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(path));
    // The stream would otherwise open an existing file at its end and append the PNG to the old
    // contents.
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    if (!out.openedOk() || !png.writeImageToStream(image, out))
    {
        error = "cannot write " + file.getFullPathName();
        return false;
    }
    return true;
}
} // namespace RenderHost
