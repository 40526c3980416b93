// Feeds arbitrary bytes to the zip reader as a ".zip" file and reads every entry.
#include "content/ZipFileSystem.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

// Puts each input through a scratch file into a read-mode ZipFileSystem, lists it twice with
// different folders and depths, then loads and opens every name found. Nothing is asserted; the
// run only has to finish without a crash or sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = "/tmp/plume-fuzz-zip-" + std::to_string(::getpid()) + ".zip";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    {
        // The block destroys the zip before its file is unlinked.
        Reru::ZipFileSystem zip(path, false);
        std::vector<std::string> names;
        zip.enumerate([&](const std::string& name) { names.push_back(name); }, "", -1);
        zip.enumerate([](const std::string&) {}, "a/", 1);
        for (const auto& name : names)
        {
            zip.load(name);
            auto handle = zip.openFile(name, Reru::FileSystem::Binary | Reru::FileSystem::Read);
            if (!handle) continue;
            char buffer[64];
            handle->seek(-7, 2);
            handle->read(buffer, 3, 5);
            // Aims before the start, then reads up to 64 bytes from wherever that leaves the
            // handle.
            handle->seek(-1, 0);
            handle->read(buffer, 1, sizeof buffer);
        }
    }
    ::unlink(path.c_str());
    return 0;
}
