#pragma once

#include "platform/gui/CBitmap.h"
#include "platform/gui/CDrawContext.h"
#include "platform/gui/CFrame.h"
#include "tests/support/TempFolder.h"
#include "ui/widgets/GuiProperties.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace WidgetTesting
{
using namespace Platform;

/** PNG bytes of a width x height bitmap painted by paint. */
std::vector<std::uint8_t> pngBytes(double width, double height,
                                   const std::function<void(CDrawContext&)>& paint);
/** PNG bytes of a filmstrip of frames, each width x frameHeight and filled with its colour. */
std::vector<std::uint8_t> filmstripBytes(double width, double frameHeight,
                                         const std::vector<CColor>& colours);
void writeFile(const std::filesystem::path& path, const std::string& text);
void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

/** The skin store emptied before and after each test, a scratch folder and scale 1. */
struct SkinFixture : ::testing::Test
{
    SkinFixture();
    ~SkinFixture() override;

    Vuvazi::GuiProperties& skin() { return Vuvazi::GuiProperties::get(); }
    /** Merges ".properties" text into the store. */
    void merge(const std::string& text);

    TestSupport::TempFolder folder;
};

/** A headless frame of 400 x 300, opened. */
struct HeadlessFrame
{
    HeadlessFrame(double width = 400, double height = 300);
    ~HeadlessFrame();
    /** Draws what is dirty into the frame's image. */
    void refresh() { frame->refresh(); }
    CColor pixel(int x, int y) const { return frame->getBackingBitmap()->getPixel(x, y); }

    SharedPointer<CFrame> frame;
};

/** The demo content's folder. */
std::filesystem::path demoContent();
/** A file under the test data folder. */
std::filesystem::path testData(const std::string& relative);
} // namespace WidgetTesting
