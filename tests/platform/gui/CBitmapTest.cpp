// plume-sanitize: address
#include "platform/gui/CBitmap.h"
#include "platform/gui/CFrame.h"
#include "platform/gui/COffscreenContext.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

using namespace Platform;

namespace
{
// Sizes are compared first, so every coordinate used in the loops is valid for both images. The
// comparison is in pixels, not in view units.
bool samePixels(const CBitmap& a, const CBitmap& b)
{
    if (a.getPixelWidth() != b.getPixelWidth() || a.getPixelHeight() != b.getPixelHeight()) return false;
    for (int y = 0; y < a.getPixelHeight(); ++y)
        for (int x = 0; x < a.getPixelWidth(); ++x)
            if (!(a.getPixel(x, y) == b.getPixel(x, y))) return false;
    return true;
}

/** A view that fills its size with one colour. */
struct Swatch : CView
{
    // The colour stays a plain member, so a test can change it without marking the view dirty.
    Swatch(CRect r, CColor c) : CView(r), colour(c) {}
    void draw(CDrawContext* context) override
    {
        context->setFillColour(colour);
        context->drawRect(size, DrawStyle::filled);
    }
    CColor colour;
};
} // namespace

TEST(CBitmap, PngBytesRoundTripPixelForPixel)
{
    // Opaque pixels: PNG keeps colours unpremultiplied, so only they come back exactly.
    auto context = COffscreenContext::create(nullptr, 16, 8);
    // The opaque black ground keeps the area outside the ellipse and its blended edge at full
    // alpha.
    context->clearRect({0, 0, 16, 8}, {0, 0, 0, 255});
    context->setFillColour({10, 200, 30, 255});
    context->drawEllipse({0, 0, 16, 8}, DrawStyle::filled);
    context->endDraw();
    const auto bytes = context->getBitmap()->encodePNG();
    ASSERT_FALSE(bytes.empty());
    auto decoded = CBitmap::fromBytes(bytes.data(), bytes.size());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->getWidth(), 16.0);
    EXPECT_EQ(decoded->getHeight(), 8.0);
    EXPECT_TRUE(samePixels(*decoded, *context->getBitmap()));
}

TEST(CBitmap, BytesThatHoldNoImageGiveNone)
{
    // The text begins with a PNG signature, so the decoder has to reject what follows it and not
    // merely the first bytes.
    const std::string garbage = "\x89PNG\r\n\x1a\n not really";
    EXPECT_FALSE(CBitmap::fromBytes(garbage.data(), garbage.size()));
    EXPECT_FALSE(CBitmap::fromBytes(nullptr, 0));
    EXPECT_FALSE(CBitmap::fromFile("/nonexistent/plume.png"));
}

TEST(CBitmap, AHeadlessFrameSavesThePngOfItsTree)
{
    TestSupport::TempFolder folder;
    for (double scale : {1.0, 2.0})
    {
        SCOPED_TRACE(scale);
        auto frame = makeOwned<CFrame>(CRect{0, 0, 60, 40});
        ASSERT_TRUE(frame->open(nullptr, scale));
        frame->setBackgroundColor({20, 20, 20, 255});
        frame->addView(new Swatch({10, 10, 30, 30}, {200, 0, 0, 255}));
        const std::string path = (folder.path() / "frame.png").string();
        ASSERT_TRUE(frame->saveAsPNG(path));
        auto loaded = CBitmap::fromFile(path);
        ASSERT_TRUE(loaded);
        // The file holds device pixels: a frame 60 wide gives 60 pixels at scale 1 and 120 at
        // scale 2.
        EXPECT_EQ(loaded->getPixelWidth(), static_cast<int>(60 * scale));
        // A second rendering of the same tree, made without the file, is the reference for the
        // loaded image.
        auto fresh = frame->renderToBitmap(scale);
        EXPECT_TRUE(samePixels(*loaded, *fresh));
        // View point 15, 15 lies inside the swatch, which spans 10 to 30; at scale 2 the pixel is
        // 30, 30 in a swatch from 20 to 60.
        EXPECT_EQ(loaded->getPixel(static_cast<int>(15 * scale), static_cast<int>(15 * scale)),
                  (CColor{200, 0, 0, 255}));
        // Pixel 2, 2 is outside the swatch at both scales and shows the background.
        EXPECT_EQ(loaded->getPixel(2, 2), (CColor{20, 20, 20, 255}));
        frame->close();
    }
}

TEST(CBitmap, AHeadlessFrameRedrawsOnlyWhatIsDirty)
{
    auto frame = makeOwned<CFrame>(CRect{0, 0, 60, 40});
    ASSERT_TRUE(frame->open());
    frame->setBackgroundColor({0, 0, 0, 255});
    auto* a = new Swatch({0, 0, 20, 20}, {255, 0, 0, 255});
    auto* b = new Swatch({30, 0, 50, 20}, {0, 0, 255, 255});
    frame->addView(a);
    frame->addView(b);
    // The first refresh paints both swatches and leaves them clean, so the next one has only new
    // marks to act on.
    frame->refresh();
    // Change both colours but mark only a dirty: b keeps its old pixels.
    a->colour = {0, 255, 0, 255};
    b->colour = {255, 255, 0, 255};
    a->invalid();
    frame->refresh();
    // The reference is kept across the next refresh, so the last check also relies on the frame
    // drawing into the same bitmap.
    const CBitmap& image = *frame->getBackingBitmap();
    EXPECT_EQ(image.getPixel(5, 5), (CColor{0, 255, 0, 255}));
    EXPECT_EQ(image.getPixel(35, 5), (CColor{0, 0, 255, 255}));
    // Marking b makes the colour set earlier visible; the refresh repaints it and clears the mark.
    b->setDirty();
    EXPECT_TRUE(b->isDirty());
    frame->refresh();
    EXPECT_FALSE(b->isDirty());
    EXPECT_EQ(image.getPixel(35, 5), (CColor{255, 255, 0, 255}));
}
