// plume-libs: X11
// An on-screen frame inside a plain X window of an Xvfb server the test starts itself; every test
// skips with a message when no Xvfb can be started.
#include "ViewProbes.h"
#include "platform/gui/CDrawContext.h"
#include "platform/gui/GuiRuntime.h"

#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

// After GoogleTest: Xlib defines None, Bool, True and False as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>

using namespace ViewKitTest;

namespace
{
int ignoreXErrors(Display*, XErrorEvent*)
{
    return 0; // no window manager: BadWindow and friends are expected and harmless
}

/** The XTest calls, looked up at run time so that the test builds without the XTest headers. */
struct FakeInput
{
    FakeInput() : lib(dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL))
    {
        if (!lib) return;
        motion = reinterpret_cast<decltype(motion)>(dlsym(lib, "XTestFakeMotionEvent"));
        button = reinterpret_cast<decltype(button)>(dlsym(lib, "XTestFakeButtonEvent"));
        key = reinterpret_cast<decltype(key)>(dlsym(lib, "XTestFakeKeyEvent"));
    }
    // The library stays loaded: XTest hooks itself into the display, which closes later.
    bool available() const { return motion && button && key; }

    void* lib;
    int (*motion)(Display*, int, int, int, unsigned long) = nullptr;
    int (*button)(Display*, unsigned int, int, unsigned long) = nullptr;
    int (*key)(Display*, unsigned int, int, unsigned long) = nullptr;
};

/** One X server and one message loop for the whole program; the loop goes first at the end. */
class NativeEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        server = std::make_unique<TestSupport::XvfbServer>();
        if (!server->error().empty()) return;
        setenv("DISPLAY", server->display().c_str(), 1);
        runtime = std::make_unique<GuiRuntime>();
        display = XOpenDisplay(server->display().c_str());
        XSetErrorHandler(ignoreXErrors);
    }
    void TearDown() override
    {
        if (display) XCloseDisplay(display);
        runtime.reset();
        server.reset();
    }

    static std::string skipReason()
    {
        if (!instance || !instance->server) return "no X server";
        if (!instance->server->error().empty()) return instance->server->error();
        if (!instance->display) return "cannot open the X display";
        return {};
    }
    static Display* x() { return instance->display; }

    static NativeEnvironment* instance;

private:
    std::unique_ptr<TestSupport::XvfbServer> server;
    std::unique_ptr<GuiRuntime> runtime;
    Display* display = nullptr;
};

NativeEnvironment* NativeEnvironment::instance =
    static_cast<NativeEnvironment*>(testing::AddGlobalTestEnvironment(new NativeEnvironment));

struct Swatch : CView
{
    Swatch(CRect r, CColor c, bool round = false) : CView(r), colour(c), round(round) {}
    void draw(CDrawContext* context) override
    {
        context->setFillColour(colour);
        if (round)
            context->drawEllipse(size, DrawStyle::filled);
        else
            context->drawRect(size, DrawStyle::filled);
        context->setFontColour({255, 255, 255, 255});
        context->drawString("Plume", size, kCenterText);
    }
    CColor colour;
    bool round;
};

/** A plain X window of the test, the parent of the frame. */
struct ParentWindow
{
    ParentWindow(Display* d, int width, int height) : d(d)
    {
        window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, width, height, 0, 0, 0);
        XMapWindow(d, window);
        XSync(d, False);
    }
    ~ParentWindow()
    {
        XDestroyWindow(d, window);
        XSync(d, False);
    }
    int children() const
    {
        Window root = 0, parent = 0, *list = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(d, window, &root, &parent, &list, &n)) return -1;
        if (list) XFree(list);
        return static_cast<int>(n);
    }
    Display* d;
    Window window;
};

bool viewable(Display* d, Window w)
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(d, w, &attributes) && attributes.map_state == IsViewable;
}

/** Pixels of the window that differ from the bitmap's colour (alpha ignored). */
long mismatches(Display* d, Window w, const CBitmap& expected, std::string& first)
{
    XImage* image = XGetImage(d, w, 0, 0, static_cast<unsigned>(expected.getPixelWidth()),
                              static_cast<unsigned>(expected.getPixelHeight()), AllPlanes, ZPixmap);
    if (!image) return -1;
    long count = 0;
    for (int y = 0; y < expected.getPixelHeight(); ++y)
        for (int x = 0; x < expected.getPixelWidth(); ++x)
        {
            const unsigned long pixel = XGetPixel(image, x, y);
            const CColor want = expected.getPixel(x, y);
            const CColor got{static_cast<std::uint8_t>((pixel >> 16) & 0xFF),
                             static_cast<std::uint8_t>((pixel >> 8) & 0xFF),
                             static_cast<std::uint8_t>(pixel & 0xFF), 255};
            if (got.red != want.red || got.green != want.green || got.blue != want.blue)
            {
                if (count++ == 0)
                    first = std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(got.red) +
                            " " + std::to_string(got.green) + " " + std::to_string(got.blue) +
                            " instead of " + std::to_string(want.red) + " " + std::to_string(want.green) +
                            " " + std::to_string(want.blue);
            }
        }
    XDestroyImage(image);
    return count;
}

#define SKIP_WITHOUT_X()                                                                                     \
    if (const auto reason = NativeEnvironment::skipReason(); !reason.empty()) GTEST_SKIP() << reason
} // namespace

TEST(NativeFrame, MapsInsideItsParentAndShowsThePixelsOfTheOffscreenRendering)
{
    SKIP_WITHOUT_X();
    Display* d = NativeEnvironment::x();
    ParentWindow parent(d, 320, 240);
    auto frame = makeOwned<CFrame>(CRect{0, 0, 320, 240});
    frame->setBackgroundColor({30, 30, 60, 255});
    frame->addView(new Swatch({20, 20, 140, 90}, {200, 40, 40, 255}));
    frame->addView(new Swatch({100, 60, 260, 200}, {40, 160, 90, 255}, true));
    ASSERT_TRUE(frame->open(reinterpret_cast<void*>(parent.window)));
    const auto child = static_cast<Window>(reinterpret_cast<std::uintptr_t>(frame->getNativeWindow()));
    ASSERT_NE(child, 0u);
    EXPECT_TRUE(GuiRuntime::pumpUntil([&] { return parent.children() == 1 && viewable(d, child); }, 10000));

    const auto expected = frame->renderToBitmap(1.0);
    std::string first;
    long differing = -1;
    GuiRuntime::pumpUntil([&] { return (differing = mismatches(d, child, *expected, first)) == 0; }, 10000);
    EXPECT_EQ(differing, 0) << "first difference at " << first;
    frame->close();
    EXPECT_TRUE(GuiRuntime::pumpUntil([&] { return parent.children() == 0; }, 10000));
}

TEST(NativeFrame, FakeClicksWheelAndKeysReachTheViews)
{
    SKIP_WITHOUT_X();
    FakeInput input;
    if (!input.available()) GTEST_SKIP() << "libXtst is not installed";
    Display* d = NativeEnvironment::x();
    ParentWindow parent(d, 200, 150);
    FrameFixture f; // headless until reopened on screen below
    f.frame->close();
    f.frame->setSize(200, 150);
    auto* target = f.add(*f.frame, "target", {40, 40, 100, 100});
    ASSERT_TRUE(f.frame->open(reinterpret_cast<void*>(parent.window)));
    const auto child = static_cast<Window>(reinterpret_cast<std::uintptr_t>(f.frame->getNativeWindow()));
    ASSERT_TRUE(GuiRuntime::pumpUntil([&] { return viewable(d, child); }, 10000));
    f.log.clear();

    auto click = [&](unsigned int button)
    {
        input.button(d, button, True, CurrentTime);
        input.button(d, button, False, CurrentTime);
        XFlush(d);
    };
    auto seen = [&](const std::string& text)
    { return GuiRuntime::pumpUntil([&] { return f.log.joined().find(text) != std::string::npos; }, 10000); };
    // Under heavy load Xvfb and JUCE now and then lose an event that follows a modifier key:
    // what is not seen within a few seconds is sent once more.
    auto deliver = [&](const std::function<void()>& send, const std::string& text)
    {
        send();
        if (GuiRuntime::pumpUntil([&] { return f.log.joined().find(text) != std::string::npos; }, 3000))
            return true;
        send();
        return seen(text);
    };
    // A window that the server shows as mapped may not yet be placed on the toolkit's side, and a
    // pointer that arrives first finds nothing under it; pointers do not move by themselves, so a
    // late enter needs another motion (away and back, to keep the position the clicks expect).
    int moves = 0;
    auto move = [&]
    {
        if (moves++ > 0) input.motion(d, DefaultScreen(d), 61, 71, CurrentTime);
        input.motion(d, DefaultScreen(d), 60, 70, CurrentTime);
        XFlush(d);
    };
    EXPECT_TRUE(deliver(move, "target enter"));
    // Both clicks at once, so that a slow machine still sees them as one double click. Under
    // parallel load one of the four events now and then never reaches the frame; the pair is then
    // sent again after the double-click time has run out, so the clicks before cannot join it.
    const std::string doubleClick = "target down 60,70|target up 60,70|target down 60,70 double|target up 60,70";
    bool doubled = false;
    for (int attempt = 0; attempt < 3 && !doubled; ++attempt)
    {
        if (attempt > 0) GuiRuntime::pumpUntil([] { return false; }, 800);
        f.log.clear();
        click(1);
        click(1);
        doubled = GuiRuntime::pumpUntil([&] { return f.log.joined().find(doubleClick) != std::string::npos; },
                                        attempt < 2 ? 4000 : 10000);
    }
    EXPECT_TRUE(doubled) << f.log.joined();
    EXPECT_EQ(target->lastButtons.getButtonState(), kLButton);

    struct Chord
    {
        unsigned int button;
        KeySym modifier;
        std::int32_t expected;
    };
    for (const auto& chord :
         {Chord{3, 0, kRButton}, Chord{2, 0, kMButton}, Chord{1, XK_Shift_L, kLButton | kShift},
          Chord{2, XK_Control_L, kMButton | kControl}, Chord{3, XK_Alt_L, kRButton | kAlt}})
    {
        SCOPED_TRACE(chord.button);
        f.log.clear();
        const auto modifier = chord.modifier ? XKeysymToKeycode(d, chord.modifier) : 0;
        auto send = [&]
        {
            if (modifier) input.key(d, modifier, True, CurrentTime);
            click(chord.button);
            if (modifier) input.key(d, modifier, False, CurrentTime);
            XFlush(d);
        };
        EXPECT_TRUE(deliver(send, "target up 60,70")) << f.log.joined();
        EXPECT_EQ(target->lastButtons() & ~kDoubleClick, chord.expected);
    }

    f.log.clear();
    EXPECT_TRUE(deliver([&] { click(4); }, "target wheel 60,70 1")); // the wheel turned away from the user

    f.frame->setFocusView(target);
    // The press gave the window the keyboard focus through JUCE's own connection; asking again
    // through ours orders it before the key on the server.
    XSetInputFocus(d, child, RevertToParent, CurrentTime);
    XSync(d, False);
    EXPECT_TRUE(deliver(
        [&]
        {
            input.key(d, XKeysymToKeycode(d, XK_a), True, CurrentTime);
            input.key(d, XKeysymToKeycode(d, XK_a), False, CurrentTime);
            XFlush(d);
        },
        "target key 97"));

    // Leaving the target: under parallel load the one motion that leaves it now and then never
    // reaches the frame. Motions to other points outside the target, each a new event, go on
    // until the exit arrives (or half a minute has passed); one that arrives is the one wanted.
    bool left = false;
    for (int step = 0; step < 15 && !left; ++step)
    {
        input.motion(d, DefaultScreen(d), 150 + step % 3 * 10, 120 - step % 2 * 10, CurrentTime);
        XSync(d, False);
        left = GuiRuntime::pumpUntil([&] { return f.log.joined().find("target exit") != std::string::npos; },
                                     2000);
    }
    EXPECT_TRUE(left) << f.log.joined();
    f.frame->close();
}

TEST(NativeFrame, AHundredOpenAndCloseCyclesLeakNothing)
{
    SKIP_WITHOUT_X();
    Display* d = NativeEnvironment::x();
    ParentWindow parent(d, 200, 150);
    const std::size_t before = CBaseObject::liveObjects();
    for (int i = 0; i < 100; ++i)
    {
        auto frame = makeOwned<CFrame>(CRect{0, 0, 200, 150});
        auto* panel = new CViewContainer(CRect{10, 10, 190, 140});
        panel->addView(new Swatch({5, 5, 60, 60}, {255, 0, 0, 255}));
        frame->addView(panel);
        ASSERT_TRUE(frame->open(reinterpret_cast<void*>(parent.window)));
        panel->invalid();
        frame->refresh();
        GuiRuntime::pump(1);
        frame->close();
    }
    EXPECT_TRUE(GuiRuntime::pumpUntil([&] { return parent.children() == 0; }, 10000));
    EXPECT_EQ(GuiRuntime::openNativeWindows(), 0);
    EXPECT_EQ(CBaseObject::liveObjects(), before);
}

TEST(NativeFrame, WithoutAParentWindowTheFrameStaysHeadless)
{
    SKIP_WITHOUT_X();
    auto frame = makeOwned<CFrame>(CRect{0, 0, 20, 20});
    ASSERT_TRUE(frame->open());
    EXPECT_TRUE(frame->isHeadless());
    EXPECT_EQ(frame->getNativeWindow(), nullptr);
    EXPECT_FALSE(frame->open()); // already open
}
