// plume-libs: X11
// The editor opened by the host inside a window of an Xvfb server the test starts itself; every
// test skips with a message when no Xvfb can be started.
#include "SkinFixture.h"

#include "platform/gui/GuiRuntime.h"
#include "tests/framework/VstPluginFixture.h"
#include "ui/widgets/Panel.h"
#include "ui/widgets/PropertiesLoader.h"
#include "ui/widgets/TextVectorBox.h"
#include "ui/widgets/VstEditor.h"

#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

// After GoogleTest: Xlib defines None, Bool, True and False as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <unistd.h>


using namespace WidgetTesting;

namespace
{
// Xlib's default handler prints the error and ends the program. With this one installed, a failed
// request only makes the call that sent it report failure.
int ignoreXErrors(Display*, XErrorEvent*)
{
    return 0; // no window manager: BadWindow and friends are expected and harmless
}


/** One X server and one message loop for the program; the loop goes first at the end. */
class XEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        // The order matters: the server supplies the display name, and DISPLAY has to be set
        // before the runtime is made so that a connection to the default display reaches this
        // server.
        server = std::make_unique<TestSupport::XvfbServer>();
        // Leaving early keeps display null, which the test reads as its signal to skip.
        if (server->display().empty()) return;
        setenv("DISPLAY", server->display().c_str(), 1);
        runtime = std::make_unique<GuiRuntime>();
        display = XOpenDisplay(server->display().c_str());
        // The handler holds for the whole process, so it covers every Xlib connection and not just
        // the one opened here.
        XSetErrorHandler(ignoreXErrors);
    }
    void TearDown() override
    {
        // The connection closes while its server still runs. The check covers a SetUp that
        // returned early.
        if (display) XCloseDisplay(display);
        runtime.reset();
        server.reset();
    }
    // Null when no server was started, so callers must check it before any Xlib call.
    static Display* x() { return instance->display; }
    static XEnvironment* instance;

private:
    std::unique_ptr<TestSupport::XvfbServer> server;
    std::unique_ptr<GuiRuntime> runtime;
    Display* display = nullptr;
};

// This runs during static initialisation, before any test. GoogleTest owns and deletes the
// environment; the pointer kept here only gives the test access to it.
XEnvironment* XEnvironment::instance =
    static_cast<XEnvironment*>(testing::AddGlobalTestEnvironment(new XEnvironment));

// These arrays serve as template arguments below, and their text matches the key prefixes in the
// skin that the test loads.
constexpr char backdrop[] = "backdrop";
constexpr char caption[] = "caption";

// Counts direct children only. A failed query gives -1, so a caller waiting for 0 does not take it
// for an empty window.
int childWindows(Display* d, Window window)
{
    Window root = 0, parent = 0, *list = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, window, &root, &parent, &list, &n)) return -1;
    // Xlib allocates the list and the caller must free it; it is null when there are no children.
    if (list) XFree(list);
    return static_cast<int>(n);
}

// IsViewable needs the window and all its ancestors to be mapped, so a mapped child of an unmapped
// host does not count.
bool viewable(Display* d, Window w)
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(d, w, &attributes) && attributes.map_state == IsViewable;
}

/** Pixels of the window that differ from the bitmap by more than a little. */
long mismatches(Display* d, Window w, const CBitmap& expected)
{
    // The request fails while the window is not viewable or is smaller than the bitmap. The result
    // is then -1, which differs from 0, so a polling caller tries again.
    XImage* image = XGetImage(d, w, 0, 0, static_cast<unsigned>(expected.getPixelWidth()),
                              static_cast<unsigned>(expected.getPixelHeight()), AllPlanes, ZPixmap);
    if (!image) return -1;
    long count = 0;
    for (int y = 0; y < expected.getPixelHeight(); ++y)
        for (int x = 0; x < expected.getPixelWidth(); ++x)
        {
            const unsigned long pixel = XGetPixel(image, x, y);
            const CColor want = expected.getPixel(x, y);
            // Reads the pixel as 0xRRGGBB, with red in bits 16 to 23. A channel may be off by 2:
            // for a wanted 100, the values 98 to 102 pass.
            if (std::abs(static_cast<int>((pixel >> 16) & 0xFF) - want.red) > 2 ||
                std::abs(static_cast<int>((pixel >> 8) & 0xFF) - want.green) > 2 ||
                std::abs(static_cast<int>(pixel & 0xFF) - want.blue) > 2)
                ++count;
        }
    XDestroyImage(image);
    return count;
}

struct NativeEditor : VstPluginTesting::ShellFixture
{
    NativeEditor()
    {
        // The property store is shared by the whole program, so it is emptied before and after
        // each test to keep one skin from leaking into the next.
        Vuvazi::GuiProperties::get().clear();
        build(R"({"editorWidth":200,"editorHeight":120})");
        shell->setEditor(editor = new Vuvazi::VstEditor(shell));
        // At scale 1.0 the 200 by 120 description is also the pixel size, which the rectangle
        // checks and the comparison with the host window rely on.
        Vuvazi::GuiProperties::setScaling("", 1.0);
    }
    ~NativeEditor() override { Vuvazi::GuiProperties::get().clear(); }
    Vuvazi::VstEditor* editor = nullptr;
};
} // namespace

TEST_F(NativeEditor, OpensInTheHostsWindowDrawsAndClosesWithIt)
{
    Display* d = XEnvironment::x();
    if (!d) GTEST_SKIP() << "no Xvfb (package xvfb)";
    Vuvazi::PropertiesLoader skin;
    skin.load(
        "backdrop.size = 200,120\nbackdrop.backgroundColor = #203040\nbackdrop.radius = 10\n"
        "backdrop.borderColor = #E0B050\nbackdrop.borderWidth = 2\n"
        "caption.position = 20,40\ncaption.size = 160,40\ncaption.text = On screen\n"
        "caption.backgroundColor = #101418\ncaption.foregroundColor = #F0F0F0\ncaption.font = arial-16\n");
    Vuvazi::GuiProperties::get().mergeLoader(skin);

    const Window host = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 120, 0, 0, 0);
    XMapWindow(d, host);
    // Xlib buffers requests. Without the sync the server might not know the host window yet when
    // another connection asks for a child in it.
    XSync(d, False);
    ERect* rect = nullptr;
    ASSERT_EQ(dispatch(effEditGetRect, 0, 0, &rect), 1);
    EXPECT_EQ(rect->right, 200);
    EXPECT_EQ(rect->bottom, 120);
    // The window id travels in the pointer argument, as the VST 2 open call expects on X11.
    ASSERT_EQ(dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(host)), 1);
    auto* frame = editor->getFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_FALSE(frame->isHeadless());
    frame->addView(new Vuvazi::Panel<backdrop>);
    frame->addView(new Vuvazi::TextVectorBox<caption>);
    const auto child = static_cast<Window>(reinterpret_cast<std::uintptr_t>(frame->getNativeWindow()));
    // The child is mapped and drawn through the message loop, so the test has to pump it rather
    // than just wait.
    EXPECT_TRUE(
        GuiRuntime::pumpUntil([&] { return childWindows(d, host) == 1 && viewable(d, child); }, 10000));

    const auto expected = frame->renderToBitmap(1.0);
    long differing = -1;
    // The lambda stores its last count, so a timeout reports how many pixels differ, or -1 when
    // the window could not be read.
    GuiRuntime::pumpUntil([&] { return (differing = mismatches(d, child, *expected)) == 0; }, 10000);
    EXPECT_EQ(differing, 0);

    dispatch(effEditClose);
    EXPECT_EQ(editor->getFrame(), nullptr);
    // Only the editor's child has to go. The host window belongs to the test, which destroys it
    // afterwards.
    EXPECT_TRUE(GuiRuntime::pumpUntil([&] { return childWindows(d, host) == 0; }, 10000));
    XDestroyWindow(d, host);
    XSync(d, False);
}
