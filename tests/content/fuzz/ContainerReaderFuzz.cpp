// Feeds arbitrary bytes to the container reader as a ".zodod" file and reads every entry.
#include "content/VirtualFileSystem.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

// Writes each input to a scratch file, opens it through VirtualFileSystem, then loads and opens
// every listed name. No result is compared, so a fault shows only as a crash, a hang or a
// sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The process id keeps parallel fuzzing processes off each other's file.
    static const std::string path = "/tmp/plume-fuzz-container-" + std::to_string(::getpid()) + ".zodod";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    Reru::VirtualFileSystem container(path);
    std::vector<std::string> names;
    container.enumerate([&](const std::string& name) { names.push_back(name); }, "", -1);
    container.enumerate([](const std::string&) {}, "a", 0);
    for (const auto& name : names)
    {
        container.load(name);
        auto handle = container.openFile(name, Reru::FileSystem::Binary | Reru::FileSystem::Read);
        if (!handle) continue;
        char buffer[64];
        handle->seek(-7, 2);
        handle->read(buffer, 3, 5);
        // Jumps far forward, then equally far back, with a read after each to test extreme
        // positions.
        handle->seek(1 << 30, 1);
        handle->read(buffer, 1, sizeof buffer);
        handle->seek(-(1 << 30), 1);
        handle->read(buffer, 1, sizeof buffer);
    }
    ::unlink(path.c_str());
    return 0;
}
