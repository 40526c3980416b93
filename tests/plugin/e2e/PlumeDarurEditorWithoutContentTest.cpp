// "Plume Darur.vst3" without usable content (none, none it can read, or a container too damaged to
// build its editor from) still has its editor: the host opens it at the size it has with the
// content, and it shows a plain panel that says what is missing and where to install it, drawn on
// a private Xvfb display. The test saves the window's pixels as a PNG and reads the
// panel's lines of text from them.
// plume-libs: X11
#include "tests/plugin/e2e/BundleHost.h"

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

// Last: it brings Xlib, whose macros (None, Bool, True, False) other headers must not meet.
#include "tests/plugin/e2e/PrivateDisplayTest.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace
{
using namespace E2E;
using namespace std::chrono_literals;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;
/** A bound for the window to show and paint, on a busy machine. */
constexpr auto patience = 20s;
/** The panel's background and the least a channel of its text reaches (light grey on it). */
constexpr long panelBackground = 0x282A2E;
constexpr int textBrightness = 120;

/** The editor size the demo content declares. */
Point demoEditorSize()
{
    const auto description =
        juce::JSON::parse(juce::File(juce::String((demoSourcePath() / "pluginDescription.json").string())));
    return {int(description["editorWidth"]), int(description["editorHeight"])};
}

bool isText(long pixel)
{
    return ((pixel >> 16) & 0xFF) > textBrightness && ((pixel >> 8) & 0xFF) > textBrightness &&
           (pixel & 0xFF) > textBrightness;
}

/** What the pixels of a window show. */
struct Picture
{
    int pixelsOfText = 0;
    int pixelsOfBackground = 0;
    /** Runs of rows that hold text, split by rows that hold none: the lines of text. */
    int linesOfText = 0;
};

Picture look(const std::vector<long>& pixels, Point size)
{
    Picture seen;
    bool inLine = false;
    for (int y = 0; y < size.y; ++y)
    {
        bool rowHasText = false;
        for (int x = 0; x < size.x; ++x)
        {
            const long pixel = pixels[std::size_t(y) * std::size_t(size.x) + std::size_t(x)];
            seen.pixelsOfBackground += pixel == panelBackground ? 1 : 0;
            if (isText(pixel))
            {
                ++seen.pixelsOfText;
                rowHasText = true;
            }
        }
        seen.linesOfText += rowHasText && !inLine ? 1 : 0;
        inLine = rowHasText;
    }
    return seen;
}

/** Writes the pixels as a PNG. */
bool savePng(const std::vector<long>& pixels, Point size, const std::filesystem::path& file)
{
    juce::Image image(juce::Image::RGB, size.x, size.y, false);
    for (int y = 0; y < size.y; ++y)
        for (int x = 0; x < size.x; ++x)
        {
            const long p = pixels[std::size_t(y) * std::size_t(size.x) + std::size_t(x)];
            image.setPixelAt(x, y, juce::Colour(juce::uint8(p >> 16), juce::uint8(p >> 8), juce::uint8(p)));
        }
    juce::File out(juce::String(file.string()));
    out.deleteFile();
    juce::FileOutputStream stream(out);
    return stream.openedOk() && juce::PNGImageFormat().writeImageToStream(image, stream);
}

/** A private display and an install folder whose content each case leaves missing or damages. */
class PlumeDarurEditorWithoutContentTest : public PrivateDisplayTest
{
};

TEST_F(PlumeDarurEditorWithoutContentTest, OpensAtTheProductsSizeAndSaysWhatIsMissing)
{
    const Point expectedSize = demoEditorSize();
    ASSERT_GT(expectedSize.x, 100);
    ASSERT_GT(expectedSize.y, 100);
    struct Case
    {
        const char* name;
        std::function<void(const std::filesystem::path&)> damage;
    };
    const Case cases[] = {
        {"no content", [](const std::filesystem::path&) {}},
        {"content cut short",
         [](const std::filesystem::path& file)
         {
             std::filesystem::copy_file(demoContentPath(), file,
                                        std::filesystem::copy_options::overwrite_existing);
             std::filesystem::resize_file(file, 4096);
         }},
        {"random bytes", [](const std::filesystem::path& file) { writeRandomBytes(file, 64 * 1024, 157); }},
        // A container that opens, cut before anything its editor is built from.
        {"content cut at 100 KB",
         [](const std::filesystem::path& file)
         {
             std::filesystem::copy_file(demoContentPath(), file,
                                        std::filesystem::copy_options::overwrite_existing);
             std::filesystem::resize_file(file, 100 * 1024);
         }},
    };
    host = std::make_unique<BundleHost>();
    TestSupport::TempFolder pictures;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(container);
        c.damage(container);
        juce::String error;
        auto plugin = host->create(rate, blockSize, error);
        ASSERT_NE(plugin, nullptr) << error;
        EXPECT_TRUE(plugin->hasEditor());

        EditorWindow editor(*plugin);
        ASSERT_TRUE(editor.isOpen());
        const Point size = editor.size();
        EXPECT_EQ(size.x, expectedSize.x);
        EXPECT_EQ(size.y, expectedSize.y);
        Point origin;
        ASSERT_TRUE(dispatchUntil([&] { return editor.origin(x, origin); }, patience));

        // Painted once the panel's background shows and its text stands on it.
        std::vector<long> pixels;
        Picture seen;
        const bool painted = dispatchUntil(
            [&]
            {
                pixels = pixelsIn(x, origin, size);
                if (pixels.empty()) return false;
                seen = look(pixels, size);
                return seen.pixelsOfBackground > size.x * size.y / 2 && seen.linesOfText >= 3;
            },
            patience);
        const auto png = pictures.path() / (std::string(c.name) + ".png");
        ASSERT_FALSE(pixels.empty());
        EXPECT_TRUE(savePng(pixels, size, png));
        EXPECT_TRUE(painted) << "background " << seen.pixelsOfBackground << " pixels, " << seen.linesOfText
                             << " lines of text (" << png << ")";
        // A title and the text wrapped to the panel: the path alone fills most of a line.
        EXPECT_GE(seen.linesOfText, 3);
        EXPECT_GT(seen.pixelsOfText, 500);

        // The plug-in still plays silence with its editor open.
        const auto played = render(*plugin, toSequence({{0, 36, 120, 2400}}, rate), rate, blockSize, 4800);
        EXPECT_EQ(analyse(played).peak, 0.0f);
    }
}
} // namespace
