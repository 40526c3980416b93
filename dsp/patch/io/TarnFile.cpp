/*
 * Opens, reads and writes files through C streams, behind a factory function that can be swapped.
 * openFile and openNewFile call the installed factory and wrap its raw pointer in an owning one.
 * The stream object tracks its own position and the size taken at opening, and seek, read and
 * write change that position only by what really happened. readFileBlock relies on both numbers to
 * refuse impossible lengths before it allocates, while makeUniqueFileName only tests names and
 * creates nothing.
 */
#include "dsp/patch/io/TarnFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Duzar::Ruzave
{
TarnFile_stdio::TarnFile_stdio(FILE* openStream, int64_t length) : size(length), stream(openStream) {}

TarnFile_stdio::~TarnFile_stdio()
{
    if (stream != nullptr) std::fclose(stream);
}

TarnFile* TarnFile_stdio::open(const char* path, int write)
{
    if (path == nullptr) return nullptr;
    if (write == 2)
    {
        // O_CREAT with O_EXCL makes the check and the creation one step, so no other process can
        // take the name in between.
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return nullptr;
        FILE* stream = ::fdopen(fd, "wb");
        if (stream == nullptr)
        {
            ::close(fd);
            return nullptr;
        }
        return new TarnFile_stdio(stream, 0);
    }
    if (write != 0)
    {
        FILE* stream = std::fopen(path, "wb");
        return stream != nullptr ? new TarnFile_stdio(stream, 0) : nullptr;
    }
    // Opened without blocking, so a FIFO cannot hold the caller before the type check refuses it.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        ::close(fd);
        return nullptr;
    }
    // Only the open had to be non-blocking; the stream gets an ordinary blocking descriptor.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* stream = ::fdopen(fd, "rb");
    if (stream == nullptr)
    {
        ::close(fd);
        return nullptr;
    }
    return new TarnFile_stdio(stream, int64_t(info.st_size));
}

bool TarnFile_stdio::seek(int64_t offset)
{
    // The C library lets a seek pass the end; read then returns 0 because position is not below
    // size.
    if (stream == nullptr || offset < 0 || ::fseeko(stream, off_t(offset), SEEK_SET) != 0) return false;
    position = offset;
    return true;
}

int64_t TarnFile_stdio::read(void* buffer, int64_t length)
{
    if (stream == nullptr || buffer == nullptr || length <= 0 || position >= size) return 0;
    // With size 100 and position 90, asking for 20 reads 10. Bytes appended after opening lie past
    // the stored size and are not read.
    const int64_t wanted = std::min(size - position, length);
    const int64_t got = int64_t(std::fread(buffer, 1, size_t(wanted), stream));
    position += got;
    return got;
}

bool TarnFile_stdio::write(const void* data, int64_t length)
{
    if (stream == nullptr || length < 0 || (data == nullptr && length > 0)) return false;
    const int64_t written = length > 0 ? int64_t(std::fwrite(data, 1, size_t(length), stream)) : 0;
    position += written;
    return written == length;
}

namespace
{
TarnFileFactory fileFactory = &TarnFile_stdio::open;

/** Whether the system knows anything under this name; only a plain "no such entry" means free. */
bool nameIsTaken(const std::string& path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) == 0) return true;
    return errno != ENOENT;
}
} // namespace

std::unique_ptr<TarnFile> openFile(const char* path, bool write)
{
    return std::unique_ptr<TarnFile>(fileFactory(path, write ? 1 : 0));
}

std::unique_ptr<TarnFile> openNewFile(const char* path)
{
    return std::unique_ptr<TarnFile>(fileFactory(path, 2));
}

void setFileFactory(TarnFileFactory factory)
{
    fileFactory = factory != nullptr ? factory : &TarnFile_stdio::open;
}

std::unique_ptr<uint8_t[]> readFileBlock(TarnFile* file, size_t* size, int64_t offset)
{
    if (size == nullptr) return nullptr;
    const size_t asked = *size;
    *size = 0;
    if (file == nullptr) return nullptr;
    // A negative offset reads from the current position and needs an explicit size.
    if (offset >= 0 && file->getPosition() != offset && !file->seek(offset)) return nullptr;
    int64_t wanted = int64_t(asked);
    if (asked == 0) wanted = file->getSize() - offset;
    // Also stops a size above the int64_t range, which the cast turned negative.
    if (wanted <= 0) return nullptr;
    // Asking for more than the file still holds can only end short; refusing first spares a
    // block as large as a damaged length field claims.
    if (wanted > file->getSize() - file->getPosition()) return nullptr;
    std::unique_ptr<uint8_t[]> block(new uint8_t[size_t(wanted)]);
    if (file->read(block.get(), wanted) != wanted) return nullptr;
    *size = size_t(wanted);
    return block;
}

bool makeUniqueFileName(std::string& path)
{
    if (!nameIsTaken(path)) return true;
    const size_t slash = path.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    // A dot inside a folder name is no extension: "a.b/take" becomes "a.b/take.1", while
    // "a.b/take.wav" becomes "a.b/take.1.wav".
    if (dot == std::string::npos || dot < nameStart) dot = path.size();
    const std::string stem = path.substr(0, dot);
    const std::string extension = path.substr(dot);
    for (int k = 1; k <= 999; ++k)
    {
        // Built from the stem each time, so the numbers do not pile up as ".1.2".
        path = stem + "." + std::to_string(k) + extension;
        if (!nameIsTaken(path)) return true;
    }
    return false;
}
} // namespace Duzar::Ruzave
