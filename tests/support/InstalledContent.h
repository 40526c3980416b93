#pragma once

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <filesystem>
#include <system_error>

namespace TestSupport
{
/** A content container copied as "data.zodod" into the install folder of a temporary data home,
    with XDG_DATA_HOME pointing there for the object's lifetime (never the user's own). */
class InstalledContent
{
public:
    explicit InstalledContent(const std::filesystem::path& container)
        : dataHome("XDG_DATA_HOME", home.path().c_str())
    {
        std::error_code error;
        std::filesystem::create_directories(installFolder(), error);
        installed = !error && std::filesystem::copy_file(container, installFolder() / "data.zodod", error);
    }

    bool isInstalled() const { return installed; }
    std::filesystem::path installFolder() const { return home.path() / "Fenwright" / "Plume Darur"; }

private:
    TempFolder home;
    ScopedEnv dataHome;
    bool installed = false;
};
} // namespace TestSupport
