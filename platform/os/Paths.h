#pragma once

#include <string>

namespace Platform
{
/** The per-user application data folder: $XDG_DATA_HOME, else ~/.local/share.
    Never ends with a slash. Empty only when neither variable nor HOME is set. */
std::string applicationSupportFolder();

/** The product's install folder: applicationSupportFolder() + "/Fenwright/Plume Darur". */
std::string installFolder();
} // namespace Platform
