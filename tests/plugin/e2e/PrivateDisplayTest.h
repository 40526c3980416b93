#pragma once

// A test on a private X display with an empty data home of its own: for the tests that meet the
// bundle without usable content (they link X11). Xlib comes in through EditorScreen.h: include
// this header after every other of the project's.
#include "tests/plugin/e2e/BundleHost.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

#include "tests/plugin/e2e/EditorScreen.h"

#include <filesystem>
#include <memory>

namespace E2E
{
/** A private display the bundle's windows open on (DISPLAY pointing at it, Xlib's errors
    ignored while the test runs), a connection of the test's own to it, and a temporary data home
    whose install folder is made but holds no content. The host, made by the test, goes before
    the error handler comes back. */
class PrivateDisplayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(server.display().empty()) << server.error();
        ASSERT_NE(x, nullptr);
        previousHandler = XSetErrorHandler(&ignoreXError);
        std::filesystem::create_directories(container.parent_path());
    }
    void TearDown() override
    {
        // The bundle's runtime, and any alert still on its way, go with the host's factory: Xlib's
        // own handler comes back only after that.
        host.reset();
        XSetErrorHandler(previousHandler);
    }

    // The display comes first: the bundle's toolkit connects to it when the host first looks
    // into the bundle. The test's own connection keeps the server alive while the bundle opens
    // and closes its own.
    TestSupport::XvfbServer server;
    TestSupport::ScopedEnv display{"DISPLAY", server.display().empty() ? nullptr : server.display().c_str()};
    Connection connection{server.display()};
    Display* x = connection.display;
    XErrorHandler previousHandler = nullptr;
    TestSupport::TempFolder home;
    TestSupport::ScopedEnv dataHome{"XDG_DATA_HOME", home.path().c_str()};
    /** Where the install folder's content container goes. */
    std::filesystem::path container = home.path() / "Fenwright" / "Plume Darur" / "data.zodod";
    std::unique_ptr<BundleHost> host;
};
} // namespace E2E
