// "Plume Darur.vst3" on a damaged install: a content file cut short and a sample that cannot be
// decoded are each reported once, naming the file, however much is played afterwards.
// plume-sanitize: address
#include "tests/plugin/e2e/BundleHost.h"

#include "tools/RenderHost/Performance.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace
{
using namespace E2E;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** How many times text occurs in what was said. */
int countOf(const std::string& said, const std::string& text)
{
    int n = 0;
    for (auto at = said.find(text); at != std::string::npos; at = said.find(text, at + text.size()))
        ++n;
    return n;
}

/** What the bundle says (its alerts go to the error stream without a display) while one instance
    is made and plays the demo groove twice over. */
std::string saidWhileCreatingAndPlaying()
{
    // The host looks into the bundle first, with an instance of its own.
    BundleHost host;
    testing::internal::CaptureStderr();
    {
        juce::String error;
        auto plugin = host.create(rate, blockSize, error);
        EXPECT_NE(plugin, nullptr) << error;
        if (plugin != nullptr)
        {
            for (int pass = 0; pass < 2; ++pass)
            {
                EXPECT_EQ(
                    analyse(render(*plugin, RenderHost::makeDemoGroove().events, rate, blockSize, 96000))
                        .nonFinite,
                    0);
            }
        }
    }
    return testing::internal::GetCapturedStderr();
}

TEST(PlumeDarurDamagedContentTest, AContentFileCutShortIsReportedOnceWithItsName)
{
    InstalledDemoContent content;
    ASSERT_TRUE(content.isInstalled());
    const auto container = content.installFolder() / "data.zodod";
    // Cut where a host's copy of the install might have stopped.
    std::filesystem::resize_file(container, 100 * 1024);

    const std::string said = saidWhileCreatingAndPlaying();
    EXPECT_EQ(countOf(said, container.string() + " is damaged"), 1) << said;
    EXPECT_EQ(countOf(said, "cut short"), 1) << said;
}

TEST(PlumeDarurDamagedContentTest, ASampleThatCannotBeDecodedIsReportedOncePerLoadWithItsPath)
{
    const std::string broken = "snare_v2_rr1.wav";
    ChangedDemoContent content(
        [&](const std::filesystem::path& folder)
        {
            const auto file = folder / "samples" / broken;
            if (!std::filesystem::exists(file)) return false;
            std::ofstream(file, std::ios::binary | std::ios::trunc)
                << "RIFF, but nothing a reader can decode";
            return true;
        });
    ASSERT_TRUE(content.isInstalled());

    const std::string said = saidWhileCreatingAndPlaying();
    EXPECT_EQ(countOf(said, "samples could not be loaded"), 1) << said;
    EXPECT_EQ(countOf(said, broken), 1) << said;
}
} // namespace
