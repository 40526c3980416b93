// The demo skin's pictures drawn in code: each PNG reads back through the view kit's checked
// decoder with every pixel it was drawn with, and the frames look as the skin expects.
// plume-libs: plume_demokit plume_platform_gui
#include "tools/DemoKit/DemoArt.h"

#include "platform/gui/CBitmap.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace
{
using DemoKit::Picture;
using Platform::CBitmap;
using Platform::CColor;

// Pixels are packed with red in the top byte and alpha in the lowest, so dropping eight bits
// leaves red, green and blue in the form the kit's colour constants have.
std::uint32_t rgbOf(std::uint32_t rgba)
{
    return rgba >> 8;
}

int alphaOf(std::uint32_t rgba)
{
    return int(rgba & 0xFF);
}

// The plain sum of the three colour channels, 0 to 765, with alpha left out. A limit of 3 * 80
// therefore means an average below 80 per channel.
int brightness(std::uint32_t rgba)
{
    return int((rgba >> 24) & 0xFF) + int((rgba >> 16) & 0xFF) + int((rgba >> 8) & 0xFF);
}

struct Case
{
    const char* name;
    std::function<Picture()> draw;
    int width;
    int height;
};

// The sizes are those of the whole picture. Where a picture has two frames they are stacked, so
// the white key's 80 rows are two frames of 40 and the meter's 200 are two of 100. The names must
// match the files writeArt makes, because a later test opens them by name.
const Case pictures[] = {
    {"whiteKey.png", DemoKit::whiteKeyPicture, 9, 80},    {"blackKey.png", DemoKit::blackKeyPicture, 5, 48},
    {"padActive.png", DemoKit::padActivePicture, 36, 36}, {"vuMeter.png", DemoKit::vuMeterPicture, 12, 200},
    {"midiLed.png", DemoKit::midiLedPicture, 14, 28},
};

/** Every pixel of the decoded PNG as drawn; the colour of a fully transparent one does not count. */
void expectDecodesAsDrawn(const Picture& drawn, const std::vector<std::uint8_t>& png)
{
    // The ASSERT checks leave only this function, not the test that called it. They come first so
    // that the pixel loop never reads a null bitmap or runs past a picture of another size.
    const auto decoded = CBitmap::fromBytes(png.data(), png.size());
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->getPixelWidth(), drawn.width);
    ASSERT_EQ(decoded->getPixelHeight(), drawn.height);
    int wrong = 0;
    for (int y = 0; y < drawn.height; ++y)
        for (int x = 0; x < drawn.width; ++x)
        {
            const CColor c = decoded->getPixel(x, y);
            // Packs the decoded channels in the order Picture uses, so the two words can be
            // compared and printed side by side.
            const std::uint32_t got = std::uint32_t(c.red) << 24 | std::uint32_t(c.green) << 16 |
                                      std::uint32_t(c.blue) << 8 | c.alpha;
            const std::uint32_t want = drawn.at(x, y);
            // The decoder keeps colours premultiplied: a translucent pixel's colour comes back to
            // within what its alpha can hold.
            const int slack =
                alphaOf(want) == 255 ? 0 : (255 + alphaOf(want) - 1) / std::max(1, alphaOf(want));
            // Alpha has to match exactly. The slack for colour is 255 / alpha rounded up: alpha
            // 128 gives (255 + 127) / 128 = 2, alpha 10 gives 26. For alpha 0 the max avoids a
            // division by zero and the colour test is skipped.
            bool same = alphaOf(got) == alphaOf(want);
            for (int shift : {8, 16, 24})
                same = same && (alphaOf(want) == 0 ||
                                std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)) <= slack);
            // The count goes up only for a differing pixel, because && stops before it otherwise.
            // Only the first difference is printed, which keeps a wholly wrong picture from
            // flooding the log.
            if (!same && wrong++ == 0)
                ADD_FAILURE() << "first difference at " << x << "," << y << ": " << std::hex << got
                              << " instead of " << want;
        }
    EXPECT_EQ(wrong, 0);
}
} // namespace

TEST(DemoArt, EveryPictureHasItsSizeAndReadsBackAsDrawn)
{
    for (const auto& c : pictures)
    {
        SCOPED_TRACE(c.name);
        const Picture drawn = c.draw();
        ASSERT_EQ(drawn.width, c.width);
        ASSERT_EQ(drawn.height, c.height);
        // Checked before any pixel is read, since the comparison relies on one entry for each
        // position.
        ASSERT_EQ(drawn.pixels.size(), std::size_t(c.width) * std::size_t(c.height));
        expectDecodesAsDrawn(drawn, DemoKit::encodePng(drawn));
    }
}

TEST(DemoArt, KeyFramesAreIdleThenPressedInsideTheirBorder)
{
    struct Key
    {
        const char* name;
        Picture picture;
        std::uint32_t idle;
    };
    for (const auto& key : {Key{"white", DemoKit::whiteKeyPicture(), DemoKit::whiteKeyColour},
                            Key{"black", DemoKit::blackKeyPicture(), DemoKit::blackKeyColour}})
    {
        SCOPED_TRACE(key.name);
        const Picture& p = key.picture;
        // The idle frame is the upper half and the pressed one the lower: for the white key rows 0
        // to 39 and 40 to 79, with column 4 as the middle.
        const int frame = p.height / 2;
        const int middle = p.width / 2;
        // The top row of a frame already has the fill colour in the middle. Only the sides and the
        // bottom row carry the border, which is why the fill is probed down to frame - 2.
        EXPECT_EQ(rgbOf(p.at(middle, 0)), key.idle);
        EXPECT_EQ(rgbOf(p.at(middle, frame - 2)), key.idle);
        EXPECT_EQ(rgbOf(p.at(middle, frame)), DemoKit::keyPressedColour);
        EXPECT_EQ(rgbOf(p.at(middle, 2 * frame - 2)), DemoKit::keyPressedColour);
        // The first and last row of both frames, so a border that stops short or slips into the
        // other frame is caught.
        for (int y : {0, frame - 1, frame, 2 * frame - 1})
        {
            EXPECT_EQ(rgbOf(p.at(0, y)), DemoKit::keyBorderColour) << y;
            EXPECT_EQ(rgbOf(p.at(p.width - 1, y)), DemoKit::keyBorderColour) << y;
        }
        EXPECT_EQ(rgbOf(p.at(middle, frame - 1)), DemoKit::keyBorderColour);
        EXPECT_EQ(rgbOf(p.at(middle, 2 * frame - 1)), DemoKit::keyBorderColour);
        for (auto pixel : p.pixels)
            ASSERT_EQ(alphaOf(pixel), 255);
    }
}

TEST(DemoArt, TheLitPadIsTheActiveColourWithAStrongerRim)
{
    const Picture pad = DemoKit::padActivePicture();
    // Rim and inside differ in alpha alone; the colour is the same over the whole pad.
    for (auto pixel : pad.pixels)
        ASSERT_EQ(rgbOf(pixel), DemoKit::padActiveColour);
    EXPECT_EQ(alphaOf(pad.at(0, 0)), DemoKit::padActiveRimAlpha);
    // Row 18 is halfway down the 36, clear of the upper and lower rims. The last rim column and
    // the one after it pin the rim's width to the pixel.
    EXPECT_EQ(alphaOf(pad.at(DemoKit::padActiveRimWidth - 1, 18)), DemoKit::padActiveRimAlpha);
    EXPECT_EQ(alphaOf(pad.at(DemoKit::padActiveRimWidth, 18)), DemoKit::padActiveInnerAlpha);
    EXPECT_EQ(alphaOf(pad.at(18, 18)), DemoKit::padActiveInnerAlpha);
    EXPECT_EQ(alphaOf(pad.at(35, 35)), DemoKit::padActiveRimAlpha);
}

TEST(DemoArt, TheLitMeterRunsFromGreenThroughYellowToRedAndTheUnlitOneIsDark)
{
    const Picture meter = DemoKit::vuMeterPicture();
    const int frame = 100;
    auto channel = [](std::uint32_t rgba, int shift) { return int((rgba >> shift) & 0xFF); };
    // Rows inside segments of the lit frame (frame 1, below): bottom, two thirds up, top.
    const std::uint32_t bottom = meter.at(6, 2 * frame - 3);
    // Row 34 of the lit frame counted from its top, so about 66 of its 100 rows lie below it.
    const std::uint32_t twoThirds = meter.at(6, frame + 34);
    const std::uint32_t top = meter.at(6, frame + 2);
    // Shift 24 picks red and 16 green. The colours are tested by ratio or by a floor, so the exact
    // shades may change as long as the hue stays.
    EXPECT_GT(channel(bottom, 16), 2 * channel(bottom, 24)) << std::hex << bottom; // green
    EXPECT_GT(channel(twoThirds, 24), 200) << std::hex << twoThirds;               // yellow
    EXPECT_GT(channel(twoThirds, 16), 200) << std::hex << twoThirds;
    EXPECT_GT(channel(top, 24), 3 * channel(top, 16)) << std::hex << top; // red
    for (int y = 0; y < frame; ++y)
        for (int x = 0; x < meter.width; ++x)
        {
            const std::uint32_t unlit = meter.at(x, y);
            // Each unlit pixel is held against the one at the same place in the lit frame, 100
            // rows below. Equal brightness is allowed, for places that do not change.
            ASSERT_LE(brightness(unlit), brightness(meter.at(x, y + frame))) << x << "," << y;
            ASSERT_LT(brightness(unlit), 3 * 80) << x << "," << y;
            ASSERT_EQ(alphaOf(unlit), 255);
        }
}

TEST(DemoArt, TheLampIsRoundAndBrighterWhenOn)
{
    const Picture lamp = DemoKit::midiLedPicture();
    const int side = 14;
    for (int frame = 0; frame < 2; ++frame)
    {
        SCOPED_TRACE(frame);
        // Opposite corners are fully transparent and the centre is opaque in both frames, which is
        // what makes the lamp round on any background.
        EXPECT_EQ(alphaOf(lamp.at(0, frame * side)), 0);
        EXPECT_EQ(alphaOf(lamp.at(side - 1, frame * side + side - 1)), 0);
        EXPECT_EQ(alphaOf(lamp.at(7, frame * side + 7)), 255);
    }
    EXPECT_GT(brightness(lamp.at(7, side + 7)), 2 * brightness(lamp.at(7, 7)));
    EXPECT_LT(brightness(lamp.at(7, 7)), 3 * 80);
}

TEST(DemoArt, WriteArtWritesEveryPictureIntoTheFolder)
{
    TestSupport::TempFolder work;
    std::string error;
    // The test does not make the ui folder itself; it names a path inside the temporary folder and
    // leaves the rest to writeArt.
    ASSERT_TRUE(DemoKit::writeArt(work.path() / "ui", error)) << error;
    for (const auto& c : pictures)
    {
        SCOPED_TRACE(c.name);
        std::ifstream in(work.path() / "ui" / c.name, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                              std::istreambuf_iterator<char>()};
        // The file is compared by its decoded pixels and not by its bytes, so the PNG compression
        // may change freely.
        expectDecodesAsDrawn(c.draw(), bytes);
    }
}

TEST(DemoArt, WriteArtReportsAFolderItCannotWrite)
{
    TestSupport::TempFolder work;
    // A plain file stands where the parent folder would have to be. That makes the write fail
    // whatever rights the user has, which a read-only folder would not do for root.
    const auto blocker = work.path() / "file";
    std::ofstream(blocker) << "not a folder";
    std::string error;
    EXPECT_FALSE(DemoKit::writeArt(blocker / "ui", error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
}
