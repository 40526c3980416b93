// Files through the library's seams: stdio files, block reads, free names, and the two
// replaceable factories.
#include "dsp/patch/io/TarnFile.h"
#include "dsp/patch/io/TarnPathHandler.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using namespace Duzar::Ruzave;
namespace fs = std::filesystem;

// Writes real files into a temporary folder and drives openFile, readFileBlock, makeUniqueFileName
// and the path handlers over them. Refusals show up as null, zero or false rather than as
// exceptions, and the tests also check what state a refusal leaves behind. The file and path
// handler factories are global settings, so the test that replaces them puts the defaults back by
// passing null.
class TarnFileTest : public ::testing::Test
{
protected:
    std::string pathOf(const std::string& name) const { return (folder.path() / name).string(); }

    // Creates missing parent folders first, because a stream doesn't. The temporary stream closes
    // at the end of its statement, so the content is written out before the path is returned.
    std::string make(const std::string& name, const std::string& content = "x") const
    {
        const std::string path = pathOf(name);
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    TestSupport::TempFolder folder;
};

TEST_F(TarnFileTest, StdioFilesReadWriteAndSeek)
{
    const std::string path = pathOf("data.bin");
    {
        // The inner scope closes the writer, so its buffered bytes are in the file before it is
        // opened for reading.
        auto out = openFile(path.c_str(), true);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->getSize(), 0);
        EXPECT_TRUE(out->write("hello world", 11));
        EXPECT_EQ(out->getPosition(), 11);
        char buffer[4];
        // A file opened for writing yields no bytes when read.
        EXPECT_EQ(out->read(buffer, 4), 0);
    }
    auto in = openFile(path.c_str(), false);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->getSize(), 11);
    char buffer[32] = {};
    EXPECT_EQ(in->read(buffer, 5), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    // A read past the end is cut short: 5 of the 11 bytes are gone, so asking for 100 gives the
    // remaining 6.
    EXPECT_EQ(in->read(buffer, 100), 6);
    EXPECT_EQ(in->getPosition(), 11);
    EXPECT_EQ(in->read(buffer, 1), 0);
    EXPECT_EQ(in->getPosition(), 11);

    EXPECT_FALSE(in->seek(-4));
    EXPECT_EQ(in->getPosition(), 11) << "a failed seek keeps the position";
    // Seeking beyond the end is allowed, unlike seeking below zero; only the read that follows
    // comes back empty.
    EXPECT_TRUE(in->seek(40));
    EXPECT_EQ(in->read(buffer, 1), 0);
    // Seeking back must also clear the end-of-file state left by the empty read, or "world" at
    // offsets 6 to 10 couldn't be read.
    EXPECT_TRUE(in->seek(6));
    EXPECT_EQ(in->read(buffer, 5), 5);
    EXPECT_EQ(std::string(buffer, 5), "world");
}

TEST_F(TarnFileTest, ReadingOpensRegularFilesOnly)
{
    EXPECT_EQ(openFile(pathOf("missing").c_str(), false), nullptr);
    // On Linux, fopen can open a folder for reading, so refusing one takes a check of the file
    // type.
    EXPECT_EQ(openFile(folder.path().string().c_str(), false), nullptr) << "a folder";
    EXPECT_EQ(openFile("/dev/null", false), nullptr) << "a device";
    EXPECT_EQ(openFile(nullptr, false), nullptr);

    const std::string fifo = pathOf("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits for a writer, so the attempt runs on another
    // thread where the wait can be limited.
    auto opening = std::async(std::launch::async, [&] { return openFile(fifo.c_str(), false) == nullptr; });
    if (opening.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
    {
        // Let a blocked open go, so the test ends with its failure instead of hanging.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // The write end stays open until the blocked open has returned; closing it sooner could
        // leave the reader waiting.
        opening.wait();
        // A non-blocking open for writing fails when nobody is reading the pipe, so there may be
        // no descriptor to close.
        if (fd >= 0) ::close(fd);
        FAIL() << "opening a FIFO blocked";
    }
    EXPECT_TRUE(opening.get()) << "a FIFO is refused";
}

TEST_F(TarnFileTest, BlockReads)
{
    const std::string path = make("block.bin", "0123456789a");
    auto file = openFile(path.c_str(), false);
    ASSERT_NE(file, nullptr);
    struct Case
    {
        const char* what;
        // Going in, the number of bytes wanted, with 0 for everything from the offset on; coming
        // out, the number delivered. With 11 bytes and offset 7, a size of 0 becomes 4.
        size_t size;
        int64_t offset;
        const char* expected; ///< null: no block
    };
    const Case cases[] = {
        {"size 0 reads the whole file", 0, 0, "0123456789a"},
        {"size 0 from an offset reads the rest", 0, 7, "789a"},
        {"an explicit size", 4, 2, "2345"},
        {"an offset at the end", 0, 11, nullptr},
        {"an offset past the end", 0, 20, nullptr},
        {"more than the file holds", 12, 0, nullptr},
        {"the last byte", 1, 10, "a"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A copy, because the call writes the result through the pointer.
        size_t size = c.size;
        auto block = readFileBlock(file.get(), &size, c.offset);
        if (c.expected == nullptr)
        {
            EXPECT_EQ(block, nullptr);
            // A block is all or nothing: 12 bytes wanted from 11 give null and size 0, where read
            // would return a short count.
            EXPECT_EQ(size, 0u);
            continue;
        }
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(block.get()), size), c.expected);
    }
    ASSERT_TRUE(file->seek(3));
    size_t size = 2;
    // A negative offset leaves the position alone, so the 2 bytes come from 3, where the seek put
    // it.
    auto block = readFileBlock(file.get(), &size, -1);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block.get()), 2), "34") << "from the current position";
    size = 4;
    EXPECT_EQ(readFileBlock(nullptr, &size, 0), nullptr);
    EXPECT_EQ(size, 0u);
}

TEST_F(TarnFileTest, UniqueNamesNumberTheLastComponent)
{
    make("take");
    make("song.wav");
    make("two.wav");
    make("two.1.wav");
    // The dot belongs to the folder, so the number must go after "take" and not into "a.b".
    make("a.b/take");
    make("locked.wav");
    // Loses all permissions on the next line, so a name must count as taken even when its file
    // can't be opened for reading.
    make("locked.1.wav");
    ::chmod(pathOf("locked.1.wav").c_str(), 0);
    struct Case
    {
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"free.wav", "free.wav"}, {"take", "take.1"},         {"song.wav", "song.1.wav"},
        {"two.wav", "two.2.wav"}, {"a.b/take", "a.b/take.1"}, {"locked.wav", "locked.2.wav"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The call rewrites this string in place; a free name stays as it is, and a taken one gets
        // its number before the extension.
        std::string path = pathOf(c.name);
        EXPECT_TRUE(makeUniqueFileName(path));
        EXPECT_EQ(path, pathOf(c.expected));
    }
}

TEST_F(TarnFileTest, UniqueNamesGiveUpAfterNineHundredNinetyNine)
{
    make("full.txt");
    for (int k = 1; k <= 999; ++k)
        make("full." + std::to_string(k) + ".txt");
    std::string path = pathOf("full.txt");
    EXPECT_FALSE(makeUniqueFileName(path));
    // After a failure the path holds the last name tried, which is an existing file, so callers
    // have to check the result before writing to it.
    EXPECT_EQ(path, pathOf("full.999.txt"));
}

// The factory is a plain function pointer and can't carry state, so its records are globals.
int factoryCalls = 0;
std::string lastFactoryPath;

TarnFile* countingFactory(const char* path, int write)
{
    ++factoryCalls;
    lastFactoryPath = path;
    // Goes straight to the stdio class, since openFile is the very call this factory is plugged
    // into.
    return TarnFile_stdio::open(path, write);
}

struct RecordedHandler : TarnPathHandler
{
    // Returns 1 where the default handler returns 0, and the query below answers where the default
    // gives null, so the two can't be confused.
    int resolvePath(char* path, unsigned capacity) override { return 1; }
    std::unique_ptr<TarnFile> openForReading(const char* path) override { return nullptr; }
    const char* extraQuery(const char* name) override { return "/session"; }
    void* owner = nullptr;
    intptr_t fifth = 0;
};

// The new handler passes to the caller, which holds it in an owning pointer. Keeping the last
// argument shows that the values arrive in order: 1 to 5 go in and 5 is stored.
TarnPathHandler* recordingHandlerFactory(void* owner, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t a5)
{
    auto* handler = new RecordedHandler;
    handler->owner = owner;
    handler->fifth = a5;
    return handler;
}

TEST_F(TarnFileTest, FactoriesCanBeReplaced)
{
    const std::string path = make("seam.txt", "abc");
    setFileFactory(&countingFactory);
    auto handler = createPathHandler(nullptr, 0, 0, 0, 0, 0);
    ASSERT_NE(dynamic_cast<DefaultTarnPathHandler*>(handler.get()), nullptr);
    char resolved[64];
    std::strcpy(resolved, path.c_str());
    EXPECT_EQ(handler->resolvePath(resolved, sizeof resolved), 0);
    EXPECT_EQ(std::string(resolved), path);
    // The default handler has no answer for this query and says so with null.
    EXPECT_EQ(handler->extraQuery("%Session"), nullptr);
    auto file = handler->openForReading(path.c_str());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->getSize(), 3);
    EXPECT_EQ(factoryCalls, 1) << "the default handler opens through the file factory";
    EXPECT_EQ(lastFactoryPath, path);
    // Null brings back the built-in factory: the next open succeeds while the count stays at 1.
    setFileFactory(nullptr);
    EXPECT_NE(openFile(path.c_str(), false), nullptr);
    EXPECT_EQ(factoryCalls, 1);

    int owner = 0;
    setPathHandlerFactory(&recordingHandlerFactory);
    auto custom = createPathHandler(&owner, 1, 2, 3, 4, 5);
    auto* recorded = dynamic_cast<RecordedHandler*>(custom.get());
    ASSERT_NE(recorded, nullptr);
    EXPECT_EQ(recorded->owner, &owner);
    EXPECT_EQ(recorded->fifth, 5);
    EXPECT_STREQ(custom->extraQuery("%Session"), "/session");
    // Without this, later handlers in the process would still come from the recording factory.
    setPathHandlerFactory(nullptr);
    EXPECT_NE(dynamic_cast<DefaultTarnPathHandler*>(createPathHandler(nullptr, 0, 0, 0, 0, 0).get()),
              nullptr);
}
} // namespace
