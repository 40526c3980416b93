#include "tests/support/XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

extern char** environ;

namespace TestSupport
{
XvfbServer::XvfbServer(std::string screenSize) : screen(std::move(screenSize))
{
    // Displays 100 to 899, starting where this process's id points, so that test programs
    // running side by side rarely try the same number.
    const int first = static_cast<int>(getpid() % 800);
    for (int attempt = 0; attempt < 40; ++attempt)
    {
        const int number = 100 + (first + attempt * 37) % 800;
        struct stat lock;
        if (stat(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), &lock) == 0) continue;
        if (start(number)) return;
        if (failure == "Xvfb is not installed (package xvfb)") return;
    }
    if (failure.empty()) failure = "no free display for Xvfb";
}

bool XvfbServer::start(int number)
{
    int fds[2];
    if (pipe(fds) != 0)
    {
        failure = "no pipe";
        return false;
    }
    const std::string name = ":" + std::to_string(number);
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb", name.c_str(), "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                          "-nolisten", "tcp",
                          // ends with its last client, should this process die before it stops it
                          "-terminate", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0)
    {
        pid = -1;
        close(fds[0]);
        failure = "Xvfb is not installed (package xvfb)";
        return false;
    }
    // The server writes its display number once it accepts clients; a server that cannot take
    // the display exits and closes the pipe without writing.
    std::string written;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&p, 1, 15000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        written += c;
    close(fds[0]);
    if (written.empty())
    {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
        failure = "Xvfb did not start";
        return false;
    }
    displayName = ":" + written;
    failure.clear();
    return true;
}

XvfbServer::~XvfbServer()
{
    if (pid > 0)
    {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}
} // namespace TestSupport
