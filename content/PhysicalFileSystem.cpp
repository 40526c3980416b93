/*
 * Serves files below one root folder on the disk. Relative paths become disk paths through
 * PathConfinement::join, and a refused path makes the call fail. PhysicalFileHandle does the
 * reading and writing over a C stream, using its owner's root, and writeFrom opens one itself when
 * the caller brings no target.
 */
#include "content/PhysicalFileSystem.h"

#include "content/PathConfinement.h"

#include <filesystem>
#include <sys/stat.h>

namespace Reru
{
namespace fs = std::filesystem;

namespace
{
// Folder links can form cycles; a walk never goes deeper than this.
constexpr int deepestWalk = 128;

bool makeFolders(const std::string& path)
{
    std::error_code error;
    fs::create_directories(path, error);
    // create_directories also returns false for a folder that already exists, so success is judged
    // by what is there afterwards.
    return !error && fs::is_directory(path, error);
}

std::string parentOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    // "a/b/c.txt" gives "a/b"; a name without a slash gives an empty parent, meaning the root
    // itself.
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}
} // namespace

PhysicalFileSystem::PhysicalFileSystem(const std::string& rootFolder)
{
    std::error_code error;
    // Made absolute once, so a later change of the working directory does not move the root.
    auto absolute = fs::absolute(rootFolder, error);
    root = error ? rootFolder : absolute.string();
}

bool PhysicalFileSystem::rootExists() const
{
    std::error_code error;
    return fs::exists(root, error);
}

std::unique_ptr<FileSystem::Handle> PhysicalFileSystem::createHandle()
{
    std::error_code error;
    if (!fs::exists(root, error) || error) return nullptr;
    return std::make_unique<PhysicalFileHandle>(*this);
}

bool PhysicalFileSystem::remove(const std::string& path)
{
    const auto full = PathConfinement::join(root, path);
    // An empty path would join to the root folder itself, so it is refused. Removing something
    // that is not there is no error and returns true.
    if (!full || path.empty()) return false;
    std::error_code error;
    fs::remove(*full, error);
    return !error;
}

bool PhysicalFileSystem::rename(const std::string& from, const std::string& to)
{
    const auto source = PathConfinement::join(root, from);
    const auto target = PathConfinement::join(root, to);
    if (!source || !target || from.empty() || to.empty()) return false;
    std::error_code error;
    fs::rename(*source, *target, error);
    return !error;
}

bool PhysicalFileSystem::writeFrom(Handle& source, const std::string& path, std::uint8_t flags,
                                   Handle* target)
{
    if (!PathConfinement::isConfined(path) || path.empty()) return false;
    const auto parent = parentOf(path);
    // Opening a file does not create its folders, so they have to exist first.
    if (!parent.empty() && !createFolder(parent)) return false;
    if (target != nullptr) return FileSystem::writeFrom(source, path, flags, target);
    PhysicalFileHandle out(*this);
    // These flags give "w+b", which empties an existing file on opening.
    if (!out.open(path, Binary | Read | Write)) return false;
    // The copy closes the target; bytes still buffered then must reach the disk too.
    return FileSystem::writeFrom(source, path, flags, &out) && out.closedCleanly();
}

void PhysicalFileSystem::enumerate(const Callback& callback, const std::string& folder, int maxDepth)
{
    const std::string base = folder.empty() ? std::string(".") : folder;
    // The "." put in for an empty folder passes this test and lists the root.
    if (!PathConfinement::isConfined(base)) return;
    const Callback copy = callback;
    walk(copy, base, {}, 0, maxDepth);
}

void PhysicalFileSystem::walk(const Callback& callback, const std::string& base, const std::string& prefix,
                              int depth, int maxDepth)
{
    if (depth > deepestWalk) return;
    auto walked = *PathConfinement::join(root, base);
    if (!prefix.empty()) walked = *PathConfinement::join(walked, prefix);
    std::error_code error;
    // Listing a folder that is missing creates it, but only its last level; with the parent
    // missing too, the next test ends the walk.
    if (!fs::exists(walked, error)) fs::create_directory(walked, error);
    // Entries that are not regular files are all walked, so those that are no folder either stop
    // here.
    if (!fs::is_directory(walked, error)) return;
    fs::directory_iterator it(walked, error);
    if (error) return;
    for (const fs::directory_iterator end; it != end; it.increment(error))
    {
        if (error) return;
        try
        {
            const auto name = it->path().filename().string();
            const auto relative = prefix.empty() ? name : prefix + "/" + name;
            const auto full = it->path().string();
            std::error_code entryError;
            if (fs::is_regular_file(full, entryError))
            {
                if (!isHidden(full)) callback(relative);
            }
            else if (maxDepth < 0 || depth < maxDepth)
            {
                walk(callback, base, relative, depth + 1, maxDepth);
            }
        }
        catch (...)
        {
            // One entry that cannot be handled does not end the listing.
        }
    }
}

bool PhysicalFileSystem::isFile(const std::string& path)
{
    const auto full = PathConfinement::join(root, path);
    if (!full) return false;
    std::error_code error;
    return fs::is_regular_file(*full, error);
}

bool PhysicalFileSystem::isHidden(const std::string& path)
{
    if (path.empty() || path.front() == '.') return true;
    std::error_code error;
    // Looks at a link itself and not at what it points to; if the status cannot be read, the entry
    // counts as visible.
    const auto status = fs::symlink_status(path, error);
    if (error) return false;
    const auto readers = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    // Hidden means that nobody may read it: mode 0200 is hidden, 0400 is not.
    return (status.permissions() & readers) == fs::perms::none;
}

bool PhysicalFileSystem::createFolder(const std::string& path)
{
    const auto full = PathConfinement::join(root, path);
    return full && makeFolders(*full);
}

std::string PhysicalFileHandle::modeFor(unsigned flags)
{
    const bool write = (flags & FileSystem::Write) != 0;
    std::string mode = write ? "w" : "r";
    // Write decides first: Read and Write give "w+", Update without Write gives "r+", and Update
    // beside Write adds nothing.
    if ((write && (flags & FileSystem::Read) != 0) || (!write && (flags & FileSystem::Update) != 0))
        mode += '+';
    if ((flags & FileSystem::Binary) != 0) mode += 'b';
    return mode;
}

bool PhysicalFileHandle::open(const std::string& path, unsigned flags)
{
    close();
    // Set after close, which may just have recorded a failure of the previous stream.
    cleanClose = true;
    const auto full = PathConfinement::join(owner.rootPath(), path);
    if (!full || path.empty()) return false;
    stream = std::fopen(full->c_str(), modeFor(flags).c_str());
    if (stream == nullptr) return false;
    // A folder opens as a stream here but has no content to read.
    struct stat info
    {
    };
    // Asks about the stream already open, so the answer concerns the very file that will be read.
    if (::fstat(::fileno(stream), &info) != 0 || !S_ISREG(info.st_mode))
    {
        close();
        return false;
    }
    return true;
}

void PhysicalFileHandle::close()
{
    // fclose writes out what is still buffered, so a full disk may show only here. A second close
    // keeps the recorded result.
    if (stream != nullptr) cleanClose = std::fclose(stream) == 0;
    stream = nullptr;
}

bool PhysicalFileHandle::seek(std::int32_t offset, int whence)
{
    if (stream == nullptr) return false;
    const int origin = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
    // Any other whence leaves the position where it is.
    if (whence >= 0 && whence <= 2) std::fseek(stream, offset, origin);
    return true;
}

std::uint64_t PhysicalFileHandle::read(void* buffer, std::uint64_t elementSize, std::uint64_t count)
{
    if (stream == nullptr || elementSize == 0) return 0;
    // Counts whole elements, not bytes: 10 bytes left, read in elements of 4, give 2.
    return std::fread(buffer, elementSize, count, stream);
}

std::uint64_t PhysicalFileHandle::write(const void* buffer, std::uint64_t elementSize, std::uint64_t count)
{
    if (stream == nullptr || elementSize == 0) return 0;
    return std::fwrite(buffer, elementSize, count, stream);
}

std::int64_t PhysicalFileHandle::tell()
{
    if (stream == nullptr) return 0;
    return static_cast<std::int64_t>(std::ftell(stream));
}

bool PhysicalFileHandle::eof()
{
    if (stream == nullptr) return true;
    // Becomes true only after a read has run into the end, not when the last byte has just been
    // read.
    return std::feof(stream) != 0;
}
} // namespace Reru
