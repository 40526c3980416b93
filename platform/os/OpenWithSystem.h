#pragma once

#include <string>

namespace Platform
{
/** Opens a file or folder with the desktop's default application (xdg-open, found on PATH).
    The path reaches the program as one argument, never through a shell. Returns when the
    program has handed the path on; true when it ran and reported success. */
bool openWithSystem(const std::string& path);
} // namespace Platform
