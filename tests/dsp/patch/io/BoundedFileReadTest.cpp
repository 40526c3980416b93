// plume-sanitize: address
// plume-libs: plume_allocation_counter
// Small whole-file reads: only regular files, never more than the limit read or held.
#include "dsp/patch/io/BoundedFileRead.h"
#include "dsp/patch/io/TarnFile.h"

#include "tests/support/TempFolder.h"
#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using namespace Duzar::Ruzave;
namespace fs = std::filesystem;

// Drives readBoundedFile over sparse regular files, paths that are no regular file, missing and
// locked paths, and a file from a custom factory. A successful read replaces the text and empties
// the error; a refusal answers false with a reason, except that a missing file leaves the error
// empty. Peak allocation and the bytes drawn from EndlessFile show what a refusal costs. The limit
// is 65536, the number the expected messages spell out.
constexpr int64_t limit = 64 * 1024;

/** A file of some other factory that announces nothing and never ends, as a device would. */
class EndlessFile : public TarnFile
{
public:
    int64_t getSize() override { return 0; }
    int64_t getPosition() override { return position; }
    bool seek(int64_t offset) override { return (position = offset) >= 0; }
    // Fills the whole request, so no short read marks an end and the reader has to stop by its own
    // count.
    int64_t read(void* buffer, int64_t length) override
    {
        std::memset(buffer, 'x', size_t(length));
        position += length;
        read_ += length;
        return length;
    }
    bool write(const void*, int64_t) override { return false; }

    // Static because the test never holds the instance the factory makes; it adds up over
    // instances, so it is zeroed before use.
    static inline int64_t read_ = 0;

private:
    int64_t position = 0;
};

TarnFile* endlessFactory(const char*, int)
{
    return new EndlessFile;
}

// ftruncate extends the file with zero bytes and no data is written, so even 5 GiB takes next to
// no disk space. The checks are EXPECT because ASSERT cannot be used in a function that returns a
// value.
std::string sparseFile(const fs::path& path, int64_t size)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, off_t(size)), 0);
    ::close(fd);
    return path.string();
}

TEST(BoundedFileRead, ReadsARegularFileUpToTheLimitWhole)
{
    TestSupport::TempFolder folder;
    for (const int64_t size : {int64_t(0), int64_t(1), limit - 1, limit})
    {
        SCOPED_TRACE(size);
        const std::string path = sparseFile(folder.path() / "f", size);
        // Old content in both strings shows that a success overwrites them, even for an empty
        // file.
        std::string text = "old";
        std::string error = "old";
        EXPECT_TRUE(readBoundedFile(path, limit, text, error));
        EXPECT_EQ(int64_t(text.size()), size);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\0'), size);
        EXPECT_EQ(error, "");
    }
}

TEST(BoundedFileRead, RefusesWhatIsNoSmallRegularFileWithAReason)
{
    TestSupport::TempFolder folder;
    const fs::path fifo = folder.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const fs::path zero = folder.path() / "zero";
    fs::create_symlink("/dev/zero", zero);
    const fs::path dir = folder.path() / "dir";
    fs::create_directory(dir);
    const std::string over = sparseFile(folder.path() / "over", limit + 1);
    const std::string huge = sparseFile(folder.path() / "huge", int64_t(5) << 30);

    struct Case
    {
        std::string path;
        const char* reason;
    };
    const Case cases[] = {
        {fifo.string(), "not a regular file"}, // would block an open without O_NONBLOCK
        {zero.string(), "not a regular file"}, // never ends
        {dir.string(), "not a regular file"},  {over, "longer than 65536 bytes"},
        {huge, "longer than 65536 bytes"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        TestSupport::resetPeakAllocatedBytes();
        std::string text;
        std::string error;
        EXPECT_FALSE(readBoundedFile(c.path, limit, text, error));
        EXPECT_EQ(text, "");
        EXPECT_EQ(error, c.path + ": " + c.reason);
        // A quarter of the limit: a buffer of 65536 bytes would already fail, so the refusal has
        // to come before one is made.
        EXPECT_LT(TestSupport::peakAllocatedBytes(), 16384u) << "nothing the size of the file";
    }
}

TEST(BoundedFileRead, AMissingFileIsNoFaultAndAnUnreadableOneIsNamed)
{
    TestSupport::TempFolder folder;
    std::string text;
    std::string error;
    EXPECT_FALSE(readBoundedFile((folder.path() / "none").string(), limit, text, error));
    EXPECT_EQ(error, "");

    const std::string inMissingFolder = (folder.path() / "no" / "none").string();
    EXPECT_FALSE(readBoundedFile(inMissingFolder, limit, text, error));
    EXPECT_EQ(error, "");

    if (::geteuid() != 0) // root reads anything
    {
        const std::string locked = sparseFile(folder.path() / "locked", 10);
        ::chmod(locked.c_str(), 0);
        EXPECT_FALSE(readBoundedFile(locked, limit, text, error));
        EXPECT_EQ(error, locked + ": cannot be opened");
    }
}

TEST(BoundedFileRead, AFactoryFileThatNeverEndsIsCutOneBytePastTheLimit)
{
    setFileFactory(&endlessFactory);
    EndlessFile::read_ = 0;
    TestSupport::resetPeakAllocatedBytes();
    std::string text;
    std::string error;
    // The answer is kept so that the factory is put back before the checks.
    const bool read = readBoundedFile("elsewhere:device", limit, text, error);
    setFileFactory(nullptr);
    EXPECT_FALSE(read);
    EXPECT_EQ(error, "elsewhere:device: longer than 65536 bytes");
    // 65537 bytes: the one past the limit tells a longer file from one that ends exactly there.
    EXPECT_EQ(EndlessFile::read_, limit + 1);
    EXPECT_EQ(text, "");
    // Room for two buffers of 65537 bytes, as when a growing string copies itself, and 4096 for
    // the rest.
    EXPECT_LE(TestSupport::peakAllocatedBytes(), 2u * (limit + 1) + 4096u);
}
} // namespace
