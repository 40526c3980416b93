/*
 * Collects the visible files of a folder, sorts their paths and copies them one by one into a new
 * archive. Both kinds of archive are written through the same FileSystem interface, so the copying
 * loop is shared and only the setup differs. All writing goes to a ".partial" file next to the
 * output, which takes the output's name in the last step. A failure therefore leaves an earlier
 * output as it was. Errors come back as text in the result.
 */
#include "tools/ContentPacker/ContentPacker.h"

#include "content/PhysicalFileSystem.h"
#include "content/VirtualFileSystem.h"
#include "content/ZipFileSystem.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace Reru::ContentPacker
{
namespace fs = std::filesystem;

namespace
{
// True when any part of the path begins with a dot. "a/.git/x" is hidden because its second part
// starts with one; "a.b/c" is not, as that dot is inside a name.
bool isHiddenPath(const std::string& path)
{
    std::size_t start = 0;
    while (start < path.size())
    {
        if (path[start] == '.') return true;
        const auto slash = path.find('/', start);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return false;
}

// Compares the files themselves and not the spelling of the paths, so a relative and an absolute
// path can match. An error, such as a file that does not exist, counts as different.
bool samePath(const fs::path& a, const fs::path& b)
{
    std::error_code error;
    return fs::equivalent(a, b, error);
}
} // namespace

Result pack(const std::string& folder, const std::string& output, const Options& options)
{
    Result result;
    std::error_code error;
    if (!fs::is_directory(folder, error))
    {
        result.error = "not a folder: " + folder;
        return result;
    }
    // The container replaces the output by a rename, which would put it in the place of a device
    // (as root, /dev/null for every program after) or fail on a folder only after the packing.
    const fs::file_status standing = fs::status(output, error);
    // An output that does not exist yet passes, and so does a regular file, which will be
    // replaced.
    if (fs::exists(standing) && !fs::is_regular_file(standing))
    {
        result.error = "cannot write " + output + ": not a regular file";
        return result;
    }
    PhysicalFileSystem source(folder);
    std::vector<std::string> paths;
    source.enumerate(
        [&](const std::string& path)
        {
            if (!isHiddenPath(path)) paths.push_back(path);
        },
        "", -1);
    // Makes the order of the entries independent of the order in which the file system lists them,
    // which repeatable output needs.
    std::sort(paths.begin(), paths.end());

    // It sits in the output's own folder, so the final rename stays within one file system.
    const std::string partial = output + ".partial";
    const bool zip = FileSystem::extensionOf(output) == ".zip";
    std::unique_ptr<FileSystem> target;
    if (zip)
    {
        target = std::make_unique<ZipFileSystem>(partial, true);
    }
    else
    {
        auto container = std::make_unique<VirtualFileSystem>(partial);
        if (!container->createEmpty())
        {
            result.error = "cannot create " + partial;
            return result;
        }
        // The first object only writes an empty container to disk; a fresh one then opens that
        // file for the packing.
        container = std::make_unique<VirtualFileSystem>(partial);
        if (options.maskWord)
        {
            // The word is copied into the callback, which therefore does not depend on the
            // lifetime of options.
            const std::uint32_t word = *options.maskWord;
            container->setMaskWordSource([word] { return word; });
        }
        target = std::move(container);
    }

    for (const auto& path : paths)
    {
        const fs::path full = fs::path(source.rootPath()) / path;
        // The output may lie inside the content folder. An earlier output, or a partial file left
        // by an interrupted run, would otherwise be packed into the new one.
        if (samePath(full, output) || samePath(full, partial)) continue;
        auto handle = source.openFile(path, FileSystem::Binary | FileSystem::Read);
        if (!handle || !target->writeFrom(*handle, path, options.entryFlags, nullptr))
        {
            // A zip refuses empty files; every other failure ends the packing.
            if (zip && handle && source.readWholeFile(path, false).empty()) continue;
            result.error = "cannot store " + path;
            // The archive is closed before its file is removed, since some platforms refuse to
            // delete an open file.
            target.reset();
            fs::remove(partial, error);
            return result;
        }
        ++result.files;
    }
    target.reset(); // a zip is complete on disk only now
    fs::rename(partial, output, error);
    if (error)
    {
        // The message is built before the cleanup, because fs::remove overwrites error.
        result.error = "cannot write " + output + ": " + error.message();
        fs::remove(partial, error);
        return result;
    }
    result.ok = true;
    return result;
}
} // namespace Reru::ContentPacker
