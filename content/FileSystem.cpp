#include "content/FileSystem.h"

#include "content/PhysicalFileSystem.h"
#include "content/VirtualFileSystem.h"
#include "content/ZipFileSystem.h"
#include "framework/state/ZlibStream.h"

#include <algorithm>
#include <filesystem>

namespace Reru
{
namespace
{
constexpr std::uint64_t copyChunk = 1024;
// Files past this size are read in doubling steps, so a size that a damaged container
// entry only claims costs about as much memory as the bytes it really holds.
constexpr std::uint64_t firstReadStep = 4ull << 20;
// Inflated content beyond this is treated as damaged rather than exhausting memory.
constexpr std::size_t inflateLimit = std::size_t(1) << 30;
} // namespace

void FileSystem::normalizePath(std::string& path)
{
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i)
    {
        const char c = path[i] == '\\' ? '/' : path[i];
        if (c == '/' && i > 0 && !out.empty() && out.back() == '/') continue;
        out.push_back(c);
    }
    path.swap(out);
}

bool FileSystem::measure(Handle& handle, std::int64_t& size)
{
    handle.seek(0, 2);
    size = handle.tell();
    handle.seek(0, 0);
    return size >= 0;
}

bool FileSystem::readAll(Handle& handle, std::string& bytes)
{
    bytes.clear();
    std::int64_t size = 0;
    if (!measure(handle, size)) return false;
    const auto total = static_cast<std::uint64_t>(size);
    std::uint64_t filled = 0;
    while (filled < total)
    {
        const std::uint64_t step = std::min(total - filled, std::max(filled, firstReadStep));
        bytes.resize(filled + step);
        const std::uint64_t got = handle.read(bytes.data() + filled, 1, step);
        filled += got;
        if (got < step)
        {
            bytes.clear();
            return false;
        }
    }
    return true;
}

std::string FileSystem::readWholeFile(const std::string& path, bool inflate)
{
    std::string clean = path;
    normalizePath(clean);
    auto handle = createHandle();
    if (!handle || !handle->open(clean, Binary | Read | Load)) return {};
    std::string bytes;
    if (!readAll(*handle, bytes)) return {};
    if (inflate && !bytes.empty() && bytes.front() == 'x')
    {
        std::string inflated, error;
        if (Vuvazi::ZlibStream::inflate(bytes, inflated, error, inflateLimit)) return inflated;
    }
    return bytes;
}

std::string FileSystem::readWholeFile(const std::string& path, bool inflate, std::size_t maxBytes,
                                      std::string* refusal)
{
    const auto refuse = [&](std::string why)
    {
        if (refusal != nullptr) *refusal = std::move(why);
        return std::string();
    };
    const std::string limit = std::to_string(maxBytes >> 20) + " MB";
    std::string clean = path;
    normalizePath(clean);
    auto handle = createHandle();
    if (!handle || !handle->open(clean, Binary | Read | Load)) return {};
    std::int64_t size = 0;
    if (measure(*handle, size) && size > 0 && static_cast<std::uint64_t>(size) > maxBytes)
        return refuse("it is larger than " + limit);
    std::string bytes;
    if (!readAll(*handle, bytes)) return {};
    if (bytes.size() > maxBytes) return refuse("it is larger than " + limit);
    if (inflate && !bytes.empty() && bytes.front() == 'x')
    {
        std::string inflated, error;
        if (Vuvazi::ZlibStream::inflate(bytes, inflated, error, maxBytes)) return inflated;
        // Only a stream that inflates past the limit is refused; other bytes beginning with 'x'
        // are the file's own.
        if (error.find("exceeds") != std::string::npos) return refuse("it inflates to more than " + limit);
    }
    return bytes;
}

std::string FileSystem::readWholeFile(const std::string& folder, const std::string& name, bool inflate)
{
    return readWholeFile(folder + "/" + name, inflate);
}

bool FileSystem::readBytes(const std::string& path, std::vector<std::uint8_t>& bytes)
{
    bytes.clear();
    std::string clean = path;
    normalizePath(clean);
    auto handle = createHandle();
    if (!handle || !handle->open(clean, Binary | Read | Load)) return false;
    std::string data;
    if (!readAll(*handle, data)) return false;
    bytes.assign(data.begin(), data.end());
    return true;
}

bool FileSystem::readBytes(const std::string& folder, const std::string& name,
                           std::vector<std::uint8_t>& bytes)
{
    return readBytes(folder + "/" + name, bytes);
}

std::unique_ptr<FileSystem::Handle> FileSystem::openFile(const std::string& path, unsigned flags)
{
    auto handle = createHandle();
    if (!handle || !handle->open(path, flags)) return nullptr;
    return handle;
}

bool FileSystem::writeTextFile(const std::string& path, const std::string& text, bool truncate)
{
    auto handle = createHandle();
    if (!handle || !handle->open(path, truncate ? Binary | Write : Binary | Update)) return false;
    return handle->write(text.data(), 1, text.size()) == text.size();
}

bool FileSystem::writeFrom(Handle& source, const std::string& path, std::uint8_t, Handle* target)
{
    std::unique_ptr<Handle> created;
    Handle* out = target;
    if (out == nullptr)
    {
        created = createHandle();
        if (!created || !created->open(path, Binary | Read | Write)) return false;
        out = created.get();
    }
    std::int64_t size = 0;
    bool ok = measure(source, size);
    std::uint64_t copied = 0;
    char buffer[copyChunk];
    while (ok)
    {
        const std::uint64_t got = source.read(buffer, 1, copyChunk);
        if (got > 0 && out->write(buffer, 1, got) != got) ok = false;
        copied += got;
        if (got < copyChunk) break;
    }
    // A source that ends before its own size is a failed copy, not a short file.
    if (copied != static_cast<std::uint64_t>(size)) ok = false;
    if (target != nullptr) target->close();
    return ok;
}

std::string FileSystem::load(const std::string& path)
{
    return readWholeFile(path, true);
}

void FileSystem::save(const std::string& path, const std::string& text)
{
    auto handle = createHandle();
    if (handle && handle->open(path, Binary | Write)) handle->write(text.data(), 1, text.size());
}

bool FileSystem::copyFrom(FileSystem* source, const std::string& sourcePath, const std::string& targetPath,
                          std::uint8_t flags)
{
    if (source == nullptr) return false;
    auto handle = source->createHandle();
    if (!handle || !handle->open(sourcePath, Binary | Read | Load)) return false;
    // Each kind makes the folders it needs under its own root while writing; nothing is
    // created on the local disk outside it.
    return writeFrom(*handle, targetPath, flags, nullptr);
}

void FileSystem::copyAllFilesFrom(FileSystem& source, const CopyFilter& filter)
{
    source.enumerate(
        [&](const std::string& path)
        {
            std::uint8_t flags = 0;
            if (filter && !filter(path, flags)) return;
            if (source.isFile(path))
            {
                auto handle = source.createHandle();
                if (handle && handle->open(path, Binary | Read)) writeFrom(*handle, path, flags, nullptr);
            }
            else
            {
                createFolder(path);
            }
        },
        "", -1);
}

int FileSystem::countFiles(const std::function<bool(const std::string&)>& predicate,
                           const std::string& folder, int maxDepth)
{
    int count = 0;
    enumerate(
        [&](const std::string& path)
        {
            if (predicate(path)) ++count;
        },
        folder, maxDepth);
    return count;
}

std::string FileSystem::extensionOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    const std::string element = slash == std::string::npos ? path : path.substr(slash + 1);
    if (element == "." || element == "..") return {};
    const auto dot = element.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return element.substr(dot);
}

std::vector<std::string> FileSystem::collectFilesOfType(const std::string& extension,
                                                        const std::string& folder, int maxDepth)
{
    const std::string wanted = "." + extension;
    std::vector<std::string> found;
    enumerate(
        [&](const std::string& path)
        {
            if (extensionOf(path) == wanted) found.push_back(path);
        },
        folder, maxDepth);
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<std::string> FileSystem::scriptEnumerate(const std::string& extension)
{
    const std::string wanted = "." + extension;
    std::vector<std::string> found;
    enumerate(
        [&](const std::string& path)
        {
            if (extension == "*" || extensionOf(path) == wanted)
            {
                std::string clean = path;
                std::replace(clean.begin(), clean.end(), '\\', '/');
                found.push_back(std::move(clean));
            }
        },
        "", -1);
    return found;
}

std::unique_ptr<FileSystem> FileSystem::create(const std::string& path, bool mustExist)
{
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (!std::filesystem::exists(status)) return nullptr; // with or without mustExist: nothing to view
    if (std::filesystem::is_directory(status)) return std::make_unique<PhysicalFileSystem>(path);
    if (std::filesystem::is_regular_file(status))
    {
        if (extensionOf(path) == ".zip") return std::make_unique<ZipFileSystem>(path, false);
        return std::make_unique<VirtualFileSystem>(path);
    }
    return nullptr;
}
} // namespace Reru
