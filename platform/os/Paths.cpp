/*
 * Builds per-user folder paths from environment variables read afresh on each call; an empty
 * string means no base folder was found.
 */
#include "platform/os/Paths.h"

#include <cstdlib>

namespace Platform
{
namespace
{
std::string withoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}
} // namespace

std::string applicationSupportFolder()
{
    // A relative or empty value is passed over and HOME decides; "/data//" gives "/data".
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
        return withoutTrailingSlash(xdg);
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        return withoutTrailingSlash(home) + "/.local/share";
    return {};
}

std::string installFolder()
{
    const std::string base = applicationSupportFolder();
    return base.empty() ? std::string() : base + "/Fenwright/Plume Darur";
}
} // namespace Platform
