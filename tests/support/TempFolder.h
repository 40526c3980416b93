#pragma once

#include <filesystem>

namespace TestSupport
{
/** A fresh folder under the system's temporary folder, removed with everything in it when
    the object goes. */
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return root; }

private:
    std::filesystem::path root;
};
} // namespace TestSupport
