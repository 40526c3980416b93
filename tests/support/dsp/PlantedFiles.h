#pragma once

#include <filesystem>
#include <fstream>
#include <span>
#include <sys/stat.h>

namespace TestSupport::Dsp
{
/** Something already holding a name a writer may pick for its temporary file: each must be left
    as it is, and a link's target untouched. The victim is the file a link points at. */
struct PlantedFile
{
    const char* what;
    /** Makes the thing at path; false when the system refuses it. */
    bool (*make)(const std::filesystem::path& path, const std::filesystem::path& victim);
};

/** A link to nothing, a link to a file (the victim, holding "victim"), a file, a FIFO and a
    folder: the link to nothing is a name no stat sees, whose open would create the file it points
    to, and a FIFO blocks a plain open for ever. */
inline std::span<const PlantedFile> plantedFiles()
{
    namespace fs = std::filesystem;
    static const PlantedFile cases[] = {
        {"a link to nothing",
         [](const fs::path& p, const fs::path& v)
         {
             fs::create_symlink(v, p);
             return true;
         }},
        {"a link to a file",
         [](const fs::path& p, const fs::path& v)
         {
             std::ofstream(v) << "victim";
             fs::create_symlink(v, p);
             return true;
         }},
        {"a file",
         [](const fs::path& p, const fs::path&)
         {
             std::ofstream(p) << "someone's";
             return true;
         }},
        {"a FIFO", [](const fs::path& p, const fs::path&) { return ::mkfifo(p.c_str(), 0644) == 0; }},
        {"a folder", [](const fs::path& p, const fs::path&) { return fs::create_directory(p); }},
    };
    return cases;
}
} // namespace TestSupport::Dsp
