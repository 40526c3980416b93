#include "dsp/patch/io/BoundedFileRead.h"

#include "dsp/patch/io/TarnFile.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <sys/stat.h>

namespace Duzar::Ruzave
{
bool readBoundedFile(const std::string& path, int64_t limit, std::string& text, std::string& error)
{
    text.clear();
    error.clear();
    // The default factory opens without blocking and keeps only regular files, so a FIFO or a
    // device is refused without waiting; the name is looked at only to say why a file did not open.
    std::unique_ptr<TarnFile> file = openFile(path.c_str(), false);
    if (file == nullptr)
    {
        struct stat info;
        if (::stat(path.c_str(), &info) == 0)
            error = path + (S_ISREG(info.st_mode) ? ": cannot be opened" : ": not a regular file");
        else if (errno != ENOENT)
            error = path + ": cannot be opened";
        return false;
    }
    const auto tooLong = [&]
    {
        error = path + ": longer than " + std::to_string(limit) + " bytes";
        text.clear();
        text.shrink_to_fit();
        return false;
    };
    if (file->getSize() > limit) return tooLong();
    text.reserve(size_t(std::max<int64_t>(file->getSize(), 0)));
    // A file of another factory may deliver more than it announced: one byte past the limit is
    // enough to know.
    char buffer[4096];
    for (;;)
    {
        const int64_t room = limit + 1 - int64_t(text.size());
        const int64_t n = file->read(buffer, std::min<int64_t>(room, int64_t(sizeof buffer)));
        if (n <= 0) break;
        // More than announced: one step to the most the limit allows, instead of doubling past it.
        if (text.size() + size_t(n) > text.capacity()) text.reserve(size_t(limit) + 1);
        text.append(buffer, size_t(n));
        if (int64_t(text.size()) > limit) return tooLong();
    }
    return true;
}
} // namespace Duzar::Ruzave
