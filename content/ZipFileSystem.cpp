/*
 * Presents one zip archive as a file system, for reading or for writing; the mode is fixed at
 * construction and decides whether the reader or the writer exists. When reading, a handle finds
 * its entry in the shared reader, inflates it whole and serves seeks and reads from memory. When
 * writing, writeFrom() takes in the whole source, unpacks it if it is a zlib stream, and adds its
 * parent folders before the file. The archive is completed when the writer is destroyed with the
 * file system.
 */
#include "content/ZipFileSystem.h"

#include "content/ZipArchive.h"
#include "framework/state/ZlibStream.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace Reru
{
namespace
{
// Positions inside an entry are signed 32-bit.
constexpr std::uint64_t largestEntry = std::numeric_limits<std::int32_t>::max();
constexpr std::size_t inflateLimit = std::size_t(1) << 30;

/** An entry of a zip file, extracted whole into memory when opened. */
class ZipHandle : public FileSystem::Handle
{
public:
    // The reader is borrowed, so the file system that made the handle must outlive it.
    explicit ZipHandle(const ZipReader& reader) : reader(reader) {}

    bool open(const std::string& path, unsigned) override
    {
        close();
        const long index = reader.find(path);
        // The size limit is what lets position and the casts below stay within 32 bits.
        if (index < 0 || !reader.extract(static_cast<std::size_t>(index), data, largestEntry)) return false;
        return true;
    }
    void close() override
    {
        data.clear();
        data.shrink_to_fit();
        position = 0;
    }
    bool seek(std::int32_t offset, int whence) override
    {
        std::int64_t target = 0;
        const auto size = static_cast<std::int64_t>(data.size());
        switch (whence)
        {
        case 0:
            target = offset;
            break;
        case 1:
            target = std::int64_t(position) + offset;
            break;
        case 2:
            // The offset counts back from the end: 10 in a 100-byte entry lands on 90.
            target = size - offset;
            break;
        default:
            return false;
        }
        if (target < 0)
        {
            position = 0;
            return false;
        }
        // A target at or past the end parks the position at the end, where read() returns 0, and
        // the result is false.
        position = static_cast<std::int32_t>(std::min(target, size));
        return target < size;
    }
    std::uint64_t read(void* buffer, std::uint64_t elementSize, std::uint64_t count) override
    {
        if (elementSize == 0) return 0;
        // Dividing what is left avoids an overflow in count * elementSize. Only whole elements are
        // taken: with 10 bytes left, a request for 5 elements of 4 bytes returns 2 and leaves 2
        // bytes unread.
        const std::uint64_t left = data.size() - static_cast<std::uint64_t>(position);
        const std::uint64_t elements = std::min(count, left / elementSize);
        const std::uint64_t bytes = elements * elementSize;
        if (bytes > 0) std::memcpy(buffer, data.data() + position, bytes);
        position += static_cast<std::int32_t>(bytes);
        return elements;
    }
    std::uint64_t write(const void*, std::uint64_t, std::uint64_t) override { return 0; }
    std::int64_t tell() override { return position; }
    bool eof() override { return static_cast<std::uint64_t>(position) == data.size(); }

private:
    const ZipReader& reader;
    std::int32_t position = 0;
    std::vector<std::uint8_t> data;
};
} // namespace

ZipFileSystem::ZipFileSystem(const std::string& path, bool write) : zipPath(path), writeMode(write)
{
    if (writeMode)
        archiveWriter = std::make_unique<ZipWriter>(zipPath);
    else
        archiveReader = std::make_unique<ZipReader>(zipPath);
}

// Defaulted here because unique_ptr can only delete the reader and writer where their types are
// complete.
ZipFileSystem::~ZipFileSystem() = default;

std::unique_ptr<FileSystem::Handle> ZipFileSystem::createHandle()
{
    if (writeMode) return nullptr;
    return std::make_unique<ZipHandle>(*archiveReader);
}

bool ZipFileSystem::writeFrom(Handle& source, const std::string& path, std::uint8_t, Handle*)
{
    if (!writeMode || !archiveWriter->isOpen()) return false;
    std::string bytes;
    if (!readAll(source, bytes) || bytes.empty()) return false;
    // The letter x is 0x78, the usual first byte of a zlib stream. An ordinary file may start with
    // it too, so the bytes are replaced only when inflating succeeds.
    if (bytes.front() == 'x')
    {
        std::string inflated, error;
        if (Vuvazi::ZlibStream::inflate(bytes, inflated, error, inflateLimit)) bytes.swap(inflated);
    }
    const auto slash = path.rfind('/');
    if (slash != std::string::npos) createFolder(path.substr(0, slash));
    return archiveWriter->addFile(path, bytes.data(), bytes.size());
}

void ZipFileSystem::enumerate(const Callback& callback, const std::string& folder, int maxDepth)
{
    if (writeMode) return;
    std::string prefix = folder;
    if (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    for (const auto& entry : archiveReader->entries())
    {
        if (entry.isFolder) continue;
        std::string relative;
        // The slash after the prefix must match as well, so folder "a" takes "a/x" but not "ab/x".
        if (prefix.empty())
            relative = entry.name;
        else if (entry.name.size() > prefix.size() && entry.name.compare(0, prefix.size(), prefix) == 0 &&
                 entry.name[prefix.size()] == '/')
            relative = entry.name.substr(prefix.size() + 1);
        else
            continue;
        // For folder "a", the entry "a/b/c.txt" becomes "b/c.txt", whose one slash exceeds a
        // maxDepth of 0; a negative maxDepth sets no limit.
        if (maxDepth >= 0 && std::count(relative.begin(), relative.end(), '/') > maxDepth) continue;
        callback(relative);
    }
}

bool ZipFileSystem::isFile(const std::string& path)
{
    return !writeMode && archiveReader->find(path) >= 0;
}

bool ZipFileSystem::createFolder(const std::string& path)
{
    if (!writeMode) return true;
    std::string sofar;
    std::size_t start = 0;
    while (start < path.size())
    {
        auto end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        // For "a/b" this adds "a/" and then "a/b/".
        sofar += path.substr(start, end - start) + "/";
        archiveWriter->addFolder(sofar);
        start = end + 1;
    }
    return true;
}
} // namespace Reru
