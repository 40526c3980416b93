/*
 * Gives the widget tests their surroundings: painted images as PNG bytes, files on disk, a clean
 * skin store and an open offscreen frame. The skin store is shared by the whole process, so the
 * fixture resets it both before and after a test. Images are painted offscreen and encoded in
 * memory, so no image files are needed.
 */
#include "SkinFixture.h"

#include "platform/gui/COffscreenContext.h"
#include "ui/widgets/PropertiesLoader.h"

#include <cstdlib>
#include <fstream>

namespace WidgetTesting
{
std::vector<std::uint8_t> pngBytes(double width, double height,
                                   const std::function<void(CDrawContext&)>& paint)
{
    auto context = COffscreenContext::create(nullptr, width, height);
    context->beginDraw();
    paint(*context);
    context->endDraw();
    // Encoded only after endDraw(), when the painting is finished.
    return context->getBitmap()->encodePNG();
}

std::vector<std::uint8_t> filmstripBytes(double width, double frameHeight, const std::vector<CColor>& colours)
{
    return pngBytes(
        width, frameHeight * static_cast<double>(colours.size()),
        [&](CDrawContext& context)
        {
            for (std::size_t i = 0; i < colours.size(); ++i)
            {
                context.setFillColour(colours[i]);
                // Frames are stacked downwards: with a height of 10, frame 2 fills y 20 to 30.
                context.drawRect({0, frameHeight * i, width, frameHeight * (i + 1)}, DrawStyle::filled);
            }
        });
}

void writeFile(const std::filesystem::path& path, const std::string& text)
{
    // An output stream does not create missing folders.
    std::filesystem::create_directories(path.parent_path());
    // Binary mode keeps line ends as given. The temporary stream closes at the end of the
    // statement, so the file is complete on return.
    std::ofstream(path, std::ios::binary) << text;
}

void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

SkinFixture::SkinFixture()
{
    skin().clear();
    Vuvazi::GuiProperties::setScaling("", 1.0);
}

SkinFixture::~SkinFixture()
{
    // Keeps this test's values from reaching later tests that do not use the fixture.
    skin().clear();
    Vuvazi::GuiProperties::setScaling("", 1.0);
}

void SkinFixture::merge(const std::string& text)
{
    // Each call parses with its own loader and adds to the store, so several merges in one test
    // build on each other.
    Vuvazi::PropertiesLoader loader;
    loader.load(text);
    skin().mergeLoader(loader);
}

HeadlessFrame::HeadlessFrame(double width, double height)
    : frame(new CFrame(CRect{0, 0, width, height}), true)
{
    frame->open();
}

HeadlessFrame::~HeadlessFrame()
{
    // Runs before the frame member releases its reference, so the frame is closed while it still
    // exists.
    frame->close();
}

std::filesystem::path demoContent()
{
    return PLUME_DEMO_CONTENT_DIR;
}

std::filesystem::path testData(const std::string& relative)
{
    const char* root = std::getenv("PLUME_TEST_DATA");
    // The environment variable wins over the folder set at build time. An absolute argument would
    // replace the root altogether, so pass relative paths.
    return std::filesystem::path(root != nullptr ? root : PLUME_TEST_DATA_DIR) / relative;
}
} // namespace WidgetTesting
