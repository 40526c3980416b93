/*
 * Runs openWithSystem against a shell script named xdg-open and compares what that script received
 * with what was passed in. The fixture writes the script to a temporary folder, puts that folder
 * first on PATH and makes it the working directory; the script then logs its arguments to a file
 * that the tests read back. Environment variables carry the log path and the exit status, so they
 * must be set before the call that starts the script.
 */
#include "platform/os/OpenWithSystem.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace
{
/** Puts a stand-in xdg-open first on PATH that writes its argument count and arguments to a
    log, so the test sees exactly what the program received. */
class FakeOpener : public ::testing::Test
{
protected:
    void SetUp() override
    {
        log = folder.path() / "log.txt";
        const auto script = folder.path() / "xdg-open";
        // The first printf truncates the log, so each run leaves only its own record: the argument
        // count, then each argument in brackets on its own line.
        std::ofstream(script) << "#!/bin/sh\n"
                                 "printf '%s\\n' \"$#\" > \"$PLUME_OPEN_LOG\"\n"
                                 "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$PLUME_OPEN_LOG\"; done\n"
                                 "exit \"${PLUME_OPEN_EXIT:-0}\"\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        // The value is copied because the setenv call below may invalidate the pointer from
        // getenv; an unset PATH becomes an empty string.
        oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (folder.path().string() + ":" + oldPath).c_str(), 1);
        ::setenv("PLUME_OPEN_LOG", log.c_str(), 1);
        ::chdir(folder.path().c_str());
    }
    void TearDown() override
    {
        ::setenv("PATH", oldPath.c_str(), 1);
        ::unsetenv("PLUME_OPEN_LOG");
        ::unsetenv("PLUME_OPEN_EXIT");
        ::chdir("/");
    }
    // A log that was never written gives an empty string.
    std::string received()
    {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TestSupport::TempFolder folder;
    std::filesystem::path log;
    std::string oldPath;
};
} // namespace

TEST_F(FakeOpener, PathArrivesAsOneArgumentAndNoShellReadsIt)
{
    struct Case
    {
        std::string path;
        std::string expected;
    };
    // A name with a leading dash is expected as ./--help, which a program cannot take for an
    // option.
    const Case cases[] = {
        {"/tmp/Kit A.velmp", "1\n[/tmp/Kit A.velmp]\n"},
        {"/tmp/say \"hi\".txt", "1\n[/tmp/say \"hi\".txt]\n"},
        {"/tmp/$(touch pwned); touch pwned2 `touch pwned3`",
         "1\n[/tmp/$(touch pwned); touch pwned2 `touch pwned3`]\n"},
        {"--help", "1\n[./--help]\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_TRUE(Platform::openWithSystem(c.path));
        EXPECT_EQ(received(), c.expected);
    }
    // Had a shell expanded the third path, touch would have created these in the working
    // directory, which SetUp made this folder.
    for (const char* name : {"pwned", "pwned2", "pwned3"})
        EXPECT_FALSE(std::filesystem::exists(folder.path() / name)) << name;
}

TEST_F(FakeOpener, FailuresAreReportedNotThrown)
{
    // The script exits with 0 at this point, so the false result does not come from its exit
    // status.
    EXPECT_FALSE(Platform::openWithSystem(""));
    ::setenv("PLUME_OPEN_EXIT", "3", 1);
    EXPECT_FALSE(Platform::openWithSystem("/tmp/missing"));
    ::setenv("PATH", (folder.path() / "nowhere").c_str(), 1);
    // PATH now names only a folder that does not exist, so there is no xdg-open to start.
    EXPECT_FALSE(Platform::openWithSystem("/tmp/missing"));
}
