// "Plume Darur.vst3" on a bad day, on a private X display with the host's message loop running: a
// content file that is missing, cut short or not a container at all. The host's call that creates
// the plug-in returns at once, the alert shows afterwards, the host saves, reloads and renders
// silence, and the state it saved meanwhile brings the user's settings back once the content is.
// plume-libs: X11
#include "tests/plugin/e2e/BundleHost.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace E2E;
using namespace std::chrono_literals;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr const char* alertTitle = "Velmor Engine";

/** Without a window manager some requests of the bundle's windows fail harmlessly; Xlib's own
    handler would end the test program. */
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

/** The top-level windows of the display that carry the title. */
int countWindowsTitled(Display* x, const std::string& title)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count) == 0) return 0;
    int found = 0;
    for (unsigned i = 0; i < count; ++i)
    {
        XTextProperty name{};
        if (XGetWMName(x, children[i], &name) != 0 && name.value != nullptr)
        {
            if (std::string(reinterpret_cast<const char*>(name.value), name.nitems) == title) ++found;
            XFree(name.value);
        }
    }
    if (children != nullptr) XFree(children);
    return found;
}

/** Runs the host's message loop until done answers true or the time is up; answers done. */
bool dispatchUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done())
    {
        if (std::chrono::steady_clock::now() >= end) return done();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

void writeRandomBytes(const std::filesystem::path& file, std::size_t size)
{
    std::mt19937 random(83);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = char(random() & 0xff);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

/** A host with the message loop of a DAW, on a private display: the bundle's windows (its alerts)
    open there, and the test sees them through a connection of its own. */
class PlumeDarurMissingContentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(server.display().empty()) << server.error();
        ASSERT_NE(x, nullptr);
        previousHandler = XSetErrorHandler(&ignoreXError);
        std::filesystem::create_directories(container.parent_path());
        ASSERT_TRUE(installDemoContent());
    }

    void TearDown() override
    {
        // The bundle's runtime, and any alert still on its way, go with the host's factory: Xlib's
        // own handler comes back only after that.
        host.reset();
        XSetErrorHandler(previousHandler);
    }

    bool installDemoContent()
    {
        std::error_code error;
        return std::filesystem::copy_file(demoContentPath(), container,
                                          std::filesystem::copy_options::overwrite_existing, error);
    }

    int alertWindows()
    {
        XSync(x, False);
        return countWindowsTitled(x, alertTitle);
    }

    std::unique_ptr<juce::AudioPluginInstance> create()
    {
        juce::String error;
        auto plugin = host->create(rate, blockSize, error);
        EXPECT_NE(plugin, nullptr) << error;
        return plugin;
    }

    // The display comes first: the bundle's toolkit connects to it when the host first looks
    // into the bundle. The test's own connection keeps the server alive while the bundle opens
    // and closes its own.
    TestSupport::XvfbServer server;
    TestSupport::ScopedEnv display{"DISPLAY", server.display().empty() ? nullptr : server.display().c_str()};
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
        Display* display;
    } connection{server.display()};
    Display* x = connection.display;
    XErrorHandler previousHandler = nullptr;
    TestSupport::TempFolder home;
    TestSupport::ScopedEnv dataHome{"XDG_DATA_HOME", home.path().c_str()};
    std::filesystem::path container = home.path() / "Fenwright" / "Plume Darur" / "data.zodod";
    std::unique_ptr<BundleHost> host;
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
        {"random bytes", [](const std::filesystem::path& file) { writeRandomBytes(file, 256 * 1024); }},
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
            EXPECT_TRUE(dispatchUntil([&] { return alertWindows() > alertsBefore; }, 5000ms))
                << "no alert window after the plug-in was created";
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
} // namespace
