#include "tools/RenderHost/OutputFile.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace RenderHost;
namespace fs = std::filesystem;

namespace
{
juce::File fileAt(const fs::path& path)
{
    return juce::File(juce::String(path.string()));
}

std::string contentsOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/** Writes bytes the way the render writes its WAV: through openOutputFile. */
bool writeThroughStream(const juce::File& file, const std::string& bytes, juce::String& error)
{
    auto stream = openOutputFile(file, error);
    return stream != nullptr && stream->write(bytes.data(), bytes.size());
}
} // namespace

// A device or a pipe given as the output is never deleted: as root, a deleted /dev/null came back
// as a plain file for every program after. A state goes to it as it stands; a WAV, whose header is
// written last at its start, is refused. The device is reached through a link in a folder of the
// test's own, so that a regression replaces only the link.
TEST(OutputFileTest, ADeviceOrPipeIsNeverReplaced)
{
    for (const bool pipe : {false, true})
        for (const bool whole : {false, true})
        {
            SCOPED_TRACE(std::string(pipe ? "a pipe" : "a device") + (whole ? ", written whole" : ", a WAV"));
            const TestSupport::TempFolder folder;
            const fs::path path = folder.path() / "out";
            if (pipe)
                ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            else
                fs::create_symlink("/dev/null", path);
            juce::String error;
            if (whole)
                // A pipe cannot be opened for writing at its end.
                EXPECT_EQ(writeWholeFile(fileAt(path), "RIFF", 4, error), !pipe) << error;
            else
            {
                EXPECT_EQ(openOutputFile(fileAt(path), error), nullptr);
                EXPECT_TRUE(error.contains("regular file")) << error;
            }
            if (pipe)
                EXPECT_TRUE(fs::is_fifo(fs::symlink_status(path)));
            else
            {
                EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path))) << "the link was replaced";
                EXPECT_EQ(fs::read_symlink(path), "/dev/null");
            }
            EXPECT_TRUE(fs::is_character_file("/dev/null"));
        }
}

TEST(OutputFileTest, AFolderIsRefusedWithWhatIsInIt)
{
    for (const bool whole : {false, true})
    {
        const TestSupport::TempFolder folder;
        const fs::path inside = folder.path() / "out.wav";
        fs::create_directory(inside);
        juce::String error;
        const bool written = whole ? writeWholeFile(fileAt(inside), "RIFF", 4, error)
                                   : writeThroughStream(fileAt(inside), "RIFF", error);
        EXPECT_FALSE(written);
        EXPECT_TRUE(error.endsWith("it is a folder")) << error;
        EXPECT_TRUE(fs::is_directory(inside));
    }
}

// An empty folder given as the output was removed and a WAV written in its place.
TEST(OutputFileTest, AnEmptyFolderIsKept)
{
    const TestSupport::TempFolder folder;
    const fs::path empty = folder.path() / "empty";
    fs::create_directory(empty);
    juce::String error;
    EXPECT_EQ(openOutputFile(fileAt(empty), error), nullptr);
    EXPECT_TRUE(fs::is_directory(empty));
}

// A regular file is made anew: what it held before does not stay behind the new bytes.
TEST(OutputFileTest, ARegularFileIsMadeAnew)
{
    for (const bool whole : {false, true})
    {
        const TestSupport::TempFolder folder;
        const fs::path path = folder.path() / "render.wav";
        std::ofstream(path, std::ios::binary) << "an older and much longer render";
        juce::String error;
        const bool written = whole ? writeWholeFile(fileAt(path), "RIFF", 4, error)
                                   : writeThroughStream(fileAt(path), "RIFF", error);
        ASSERT_TRUE(written) << error;
        EXPECT_EQ(contentsOf(path), "RIFF");
        EXPECT_TRUE(fs::is_regular_file(path));
    }
}
