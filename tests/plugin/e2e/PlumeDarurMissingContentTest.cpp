// "Plume Darur.vst3" on a bad day, on a private X display with the host's message loop running: a
// content file that is missing, cut short or not a container at all. The host's call that creates
// the plug-in returns at once, the host saves, reloads and renders silence, and the state it saved
// meanwhile brings the user's settings back once the content is. Where no window manager runs the
// alert opens no window (a host process with Xlib's own error handler lives on); where one runs,
// the alert window shows once, after the plug-in was created, however many instances meet it.
// plume-libs: X11
#include "E2EBuildPaths.h"
#include "tests/plugin/e2e/BundleHost.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

// Last of the project's headers: it brings Xlib, whose macros (None, Bool, True, False) other
// headers must not meet.
#include "tests/plugin/e2e/PrivateDisplayTest.h"

#include <X11/Xatom.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace
{
using namespace E2E;
using namespace std::chrono_literals;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr const char* alertTitle = "Velmor Engine";
/** A small window manager that speaks the desktop's conventions (it announces itself on the root
    window, and keeps a dialog over the window it belongs to). */
constexpr const char* windowManager = "matchbox-window-manager";

/** The windows under window (a window manager may have put the client windows in frames of its
    own) that carry the title and are shown. */
int countWindowsTitled(Display* x, Window window, const std::string& title)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(x, window, &root, &parent, &children, &count) == 0) return 0;
    int found = 0;
    for (unsigned i = 0; i < count; ++i)
    {
        XTextProperty name{};
        XWindowAttributes attributes{};
        if (XGetWMName(x, children[i], &name) != 0 && name.value != nullptr)
        {
            if (std::string(reinterpret_cast<const char*>(name.value), name.nitems) == title &&
                XGetWindowAttributes(x, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
                ++found;
            XFree(name.value);
        }
        found += countWindowsTitled(x, children[i], title);
    }
    if (children != nullptr) XFree(children);
    return found;
}

/** The first shown window under window that carries the title, or 0. */
Window findWindowTitled(Display* x, Window window, const std::string& title)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(x, window, &root, &parent, &children, &count) == 0) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i)
    {
        XTextProperty name{};
        XWindowAttributes attributes{};
        if (XGetWMName(x, children[i], &name) != 0 && name.value != nullptr)
        {
            if (std::string(reinterpret_cast<const char*>(name.value), name.nitems) == title &&
                XGetWindowAttributes(x, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
                found = children[i];
            XFree(name.value);
        }
        if (found == 0) found = findWindowTitled(x, children[i], title);
    }
    if (children != nullptr) XFree(children);
    return found;
}

/** Whether a window manager has announced itself on the display's root window. */
bool windowManagerRuns(Display* x)
{
    const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW, &type,
                                          &format, &items, &left, &data) == Success &&
                       type == XA_WINDOW && items == 1;
    if (data != nullptr) XFree(data);
    return found;
}

/** A program started with the test's environment; answers its id, or -1. */
pid_t start(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

/** How the program ended: its exit status, or -1 when a signal (or anything else) ended it. */
int waitFor(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool isInstalled(const char* program)
{
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

/** A host with the message loop of a DAW, on a private display: the bundle's windows (its alerts)
    open there, and the test sees them through a connection of its own. */
class PlumeDarurMissingContentTest : public PrivateDisplayTest
{
protected:
    void SetUp() override
    {
        PrivateDisplayTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(installDemoContent());
    }

    void TearDown() override
    {
        if (manager > 0)
        {
            kill(manager, SIGTERM);
            waitFor(manager);
        }
        PrivateDisplayTest::TearDown();
    }

    bool installDemoContent()
    {
        std::error_code error;
        return std::filesystem::copy_file(demoContentPath(), container,
                                          std::filesystem::copy_options::overwrite_existing, error);
    }

    /** Runs the window manager on the display; true once it has announced itself. */
    bool startWindowManager()
    {
        manager = start({windowManager, "-use_titlebar", "no"});
        return manager > 0 && dispatchUntil([&] { return XSync(x, False), windowManagerRuns(x); }, 10000ms);
    }

    int alertWindows()
    {
        XSync(x, False);
        return countWindowsTitled(x, DefaultRootWindow(x), alertTitle);
    }

    /** Lets the host's message loop run the bundle's queued work (its alerts among it) for a
        while: long enough for a window that was coming to show. */
    static void runTheMessageLoopAWhile()
    {
        dispatchUntil([] { return false; }, 1500ms);
    }

    std::unique_ptr<juce::AudioPluginInstance> create()
    {
        juce::String error;
        auto plugin = host->create(rate, blockSize, error);
        EXPECT_NE(plugin, nullptr) << error;
        return plugin;
    }

    pid_t manager = -1;
};

TEST_F(PlumeDarurMissingContentTest, WithoutUsableContentItOpensAtOnceAlertsAfterwardsAndKeepsTheSavedState)
{
    host = std::make_unique<BundleHost>();
    // The user's settings, saved with the content in place.
    juce::MemoryBlock saved;
    std::vector<float> settings;
    juce::StringArray declared;
    juce::AudioProcessor::BusesLayout buses;
    {
        auto plugin = create();
        ASSERT_NE(plugin, nullptr);
        for (auto* parameter : plugin->getParameters())
            declared.add(parameter->getName(64));
        buses = plugin->getBusesLayout();
        const auto parameters = userParameters(*plugin);
        ASSERT_GE(parameters.size(), 4u);
        for (std::size_t i = 0; i < parameters.size(); ++i)
        {
            // Values no preset gives: 0.8, 0.3, 0.65, ...
            const float value = float(0.8 - 0.5 * double(i % 2) - 0.15 * double(i / 2 % 3));
            parameters[i]->setValueNotifyingHost(value);
        }
        saved = stateOf(*plugin);
    }
    {
        // The settings as the plug-in holds them once it has read them back (a stepped parameter
        // keeps its nearest step).
        auto plugin = create();
        ASSERT_NE(plugin, nullptr);
        plugin->setStateInformation(saved.getData(), int(saved.getSize()));
        for (auto* parameter : userParameters(*plugin))
            settings.push_back(parameter->getValue());
    }
    const std::string savedEngineState = engineStateOf(saved);
    ASSERT_GT(savedEngineState.size(), 1000u);

    struct Case
    {
        const char* name;
        std::function<void(const std::filesystem::path&)> damage;
    };
    const Case cases[] = {
        {"no content", [](const std::filesystem::path& file) { std::filesystem::remove(file); }},
        {"content cut short",
         [](const std::filesystem::path& file) { std::filesystem::resize_file(file, 4096); }},
        {"random bytes", [](const std::filesystem::path& file) { writeRandomBytes(file, 256 * 1024, 83); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(installDemoContent());
        c.damage(container);
        juce::MemoryBlock savedWithout;
        {
            const int alertsBefore = alertWindows();
            const auto start = std::chrono::steady_clock::now();
            auto plugin = create();
            const auto took = std::chrono::steady_clock::now() - start;
            ASSERT_NE(plugin, nullptr);
            // The alert does not hold the call: an open without content does less than one with
            // it, and the ceiling holds on a loaded two-core machine (where a clean open takes
            // up to a second and a half) while still catching a call kept waiting on its alert.
            EXPECT_LT(took, 5s);
            // No window manager answers on this display: the alert went to stderr, and no window
            // of the bundle's asks the display for what only a window manager makes.
            runTheMessageLoopAWhile();
            EXPECT_EQ(alertWindows(), alertsBefore)
                << "an alert window on a display without a window manager";
            // The host's automation lanes and routing keep their targets.
            juce::StringArray names;
            for (auto* parameter : plugin->getParameters())
                names.add(parameter->getName(64));
            EXPECT_EQ(names, declared);
            EXPECT_TRUE(plugin->getBusesLayout() == buses);

            // The host reloads its session: the state goes in, and comes back out as it went in.
            plugin->setStateInformation(saved.getData(), int(saved.getSize()));
            savedWithout = stateOf(*plugin);
            EXPECT_TRUE(engineStateOf(savedWithout) == savedEngineState) << "saved without the content";
            plugin->setStateInformation(savedWithout.getData(), int(savedWithout.getSize()));
            EXPECT_TRUE(engineStateOf(stateOf(*plugin)) == savedEngineState)
                << "reloaded without the content";

            const auto played =
                render(*plugin, toSequence({{0, 36, 120, 2400}}, rate), rate, blockSize, 24000);
            const auto stats = analyse(played);
            EXPECT_EQ(stats.nonFinite, 0);
            EXPECT_EQ(stats.peak, 0.0f);
        }

        // The content is back: the state saved without it brings back every setting exactly.
        ASSERT_TRUE(installDemoContent());
        auto plugin = create();
        ASSERT_NE(plugin, nullptr);
        plugin->setStateInformation(savedWithout.getData(), int(savedWithout.getSize()));
        const auto parameters = userParameters(*plugin);
        ASSERT_EQ(parameters.size(), settings.size());
        for (std::size_t i = 0; i < parameters.size(); ++i)
            EXPECT_EQ(parameters[i]->getValue(), settings[i]) << parameters[i]->getName(64);
        EXPECT_TRUE(engineStateOf(stateOf(*plugin)) == savedEngineState) << "saved with the content back";
    }
}
TEST_F(PlumeDarurMissingContentTest, WithoutAWindowManagerAHostWithXlibsOwnErrorHandlerLivesAndPlaysSilence)
{
    ASSERT_NE(std::string(E2EBuildPaths::renderTool), "") << "the render tool is not built";
    std::filesystem::remove(container);
    ASSERT_FALSE(windowManagerRuns(x));
    // The render tool is a host process of its own that sets no X error handler: an X error of
    // the bundle's would end it.
    const auto out = home.path() / "missing.wav";
    const pid_t host = start({E2EBuildPaths::renderTool, bundlePath().string(), "--rate", "48000", "--block",
                              "512", "--seconds", "1", "--out", out.string()});
    ASSERT_GT(host, 0);
    EXPECT_EQ(waitFor(host), 0) << "the host process did not live";

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(juce::File(out.string())));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->lengthInSamples, 48000);
    juce::AudioBuffer<float> played(int(reader->numChannels), int(reader->lengthInSamples));
    ASSERT_TRUE(reader->read(&played, 0, played.getNumSamples(), 0, true, true));
    const auto stats = analyse(played);
    EXPECT_EQ(stats.nonFinite, 0);
    EXPECT_EQ(stats.peak, 0.0f);
}

TEST_F(PlumeDarurMissingContentTest, WithAWindowManagerTheAlertShowsOnceAfterTheCreation)
{
    if (!isInstalled(windowManager))
        GTEST_SKIP() << "no window manager to run (scripts/setup.sh installs " << windowManager << ")";
    ASSERT_TRUE(startWindowManager());

    std::filesystem::remove(container);
    // The host looks into the bundle first (an instance of its own), then makes two. The alert
    // shows from the message loop once a call has returned (the host's own calls run the loop
    // too), and never holds a call: nobody answers it here.
    host = std::make_unique<BundleHost>();
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> plugins;
    for (int i = 0; i < 2; ++i)
    {
        plugins.push_back(create());
        ASSERT_NE(plugins.back(), nullptr);
    }
    EXPECT_TRUE(dispatchUntil([&] { return alertWindows() > 0; }, 5000ms))
        << "no alert window after the plug-in was created";
    runTheMessageLoopAWhile();
    EXPECT_EQ(alertWindows(), 1) << "one alert for the one cause, whatever the number of instances";

    const auto played =
        render(*plugins.back(), toSequence({{0, 36, 120, 2400}}, rate), rate, blockSize, 24000);
    EXPECT_EQ(analyse(played).peak, 0.0f);
}
TEST_F(PlumeDarurMissingContentTest, WithAWindowManagerAnAlertIsADialogOfTheHostWindowHoldingTheEditor)
{
    if (!isInstalled(windowManager))
        GTEST_SKIP() << "no window manager to run (scripts/setup.sh installs " << windowManager << ")";
    ASSERT_TRUE(startWindowManager());
    host = std::make_unique<BundleHost>();
    auto plugin = create();
    ASSERT_NE(plugin, nullptr);

    // The host's window, with the editor in it.
    std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    juce::Component window;
    window.setOpaque(true);
    window.addAndMakeVisible(*editor);
    window.setBounds(0, 0, editor->getWidth(), editor->getHeight());
    window.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    window.setVisible(true);
    ASSERT_NE(window.getPeer(), nullptr);
    const auto hostWindow =
        Window(reinterpret_cast<juce::pointer_sized_uint>(window.getPeer()->getNativeHandle()));
    ASSERT_TRUE(dispatchUntil(
        [&]
        {
            XWindowAttributes attributes{};
            return XGetWindowAttributes(x, hostWindow, &attributes) != 0 &&
                   attributes.map_state == IsViewable;
        },
        5000ms));

    // A state that is none of the plug-in's: refused aloud, from inside the host's call.
    const juce::MemoryBlock foreign =
        withComponentState(stateOf(*plugin), juce::MemoryBlock("not a state of anything", 23));
    ASSERT_FALSE(foreign.isEmpty());
    plugin->setStateInformation(foreign.getData(), int(foreign.getSize()));
    Window alert = 0;
    EXPECT_TRUE(dispatchUntil(
        [&] { return XSync(x, False), (alert = findWindowTitled(x, DefaultRootWindow(x), "Error")) != 0; },
        5000ms))
        << "no alert window for the refused state";
    if (alert != 0)
    {
        Window owner = 0;
        EXPECT_NE(XGetTransientForHint(x, alert, &owner), 0) << "the alert is a window of its own";
        EXPECT_EQ(owner, hostWindow) << "the alert belongs to another window than the host's";
    }

    window.removeChildComponent(editor.get());
    editor.reset();
    window.removeFromDesktop();
}
} // namespace
