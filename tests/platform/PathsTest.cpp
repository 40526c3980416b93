/*
 * Sets XDG_DATA_HOME and HOME to pairs of values and checks the data folder and the install folder
 * derived from them.
 */
#include "platform/os/Paths.h"

#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

using TestSupport::ScopedEnv;

TEST(Paths, ApplicationSupportFolderFollowsXdgThenHome)
{
    struct Case
    {
        const char* xdg;
        const char* home;
        std::string expected;
    };
    // A relative, empty or unset XDG value falls back to HOME, trailing slashes are dropped, and
    // with neither variable the result is empty.
    const Case cases[] = {
        {"/data/xdg", "/home/u", "/data/xdg"},
        {"/data/xdg/", "/home/u", "/data/xdg"},
        {"relative/not/allowed", "/home/u", "/home/u/.local/share"},
        {nullptr, "/home/u", "/home/u/.local/share"},
        {"", "/home/u/", "/home/u/.local/share"},
        {nullptr, nullptr, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " / " + (c.home ? c.home : "(unset)"));
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(Platform::applicationSupportFolder(), c.expected);
        // An empty support folder must give an empty install folder, not a path starting at the
        // root.
        EXPECT_EQ(Platform::installFolder(), c.expected.empty() ? "" : c.expected + "/Fenwright/Plume Darur");
    }
}
