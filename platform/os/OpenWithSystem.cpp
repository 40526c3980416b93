/*
 * Opens a path with the desktop's xdg-open and blocks until that program exits; only exit status 0
 * counts as success.
 */
#include "platform/os/OpenWithSystem.h"

#include <cerrno>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

extern char** environ;

namespace Platform
{
bool openWithSystem(const std::string& path)
{
    if (path.empty()) return false;
    // A relative path that starts with '-' would be read as an option.
    const std::string argument = path.front() == '-' ? "./" + path : path;
    char program[] = "xdg-open";
    // Passed as one argument with no shell between, so spaces need no quoting.
    char* argv[] = {program, const_cast<char*>(argument.c_str()), nullptr};
    pid_t child = 0;
    if (::posix_spawnp(&child, program, nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    // A signal can interrupt the wait, which is then repeated.
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
} // namespace Platform
