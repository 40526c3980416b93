/*
 * Checks how a bitmap box turns its value into a frame of a vertical filmstrip, and what it then
 * draws. The fixture registers strips built in memory and points the skin classes at them before a
 * box is created, so a box finds its bitmap and position by its class name. Frame arithmetic is
 * tested on boxes outside any frame; drawing is tested by adding a box to a headless frame,
 * refreshing it and reading back a pixel. Each strip frame has one flat colour, so that pixel
 * tells which frame was drawn.
 */
#include "SkinFixture.h"

#include "ui/widgets/BitmapBox.h"

#include <cmath>
#include <limits>

using namespace WidgetTesting;

namespace
{
// Named arrays, because a string literal cannot be a template argument; the boxes take their skin
// class this way.
constexpr char stripClass[] = "strip";
constexpr char shortClass[] = "short";
using StripBox = Vuvazi::BitmapBox<stripClass>;

// Frame i of the strip has colour i. The hover colour is none of these, so a pixel cannot be
// mistaken for a frame.
const CColor colours[] = {{200, 0, 0, 255}, {0, 200, 0, 255}, {0, 0, 200, 255}, {200, 200, 0, 255}};
const CColor hoverColour{10, 20, 30, 255};

/** A skin with a 40 x 120 filmstrip of four colours and a one-colour hover strip. */
struct BitmapBoxFixture : SkinFixture
{
    BitmapBoxFixture()
    {
        const auto strip = filmstripBytes(40, 30, {colours[0], colours[1], colours[2], colours[3]});
        skin().registerBitmap("strip.png", strip.data(), strip.size());
        // As tall as the whole strip, so the hover colour shows whichever frame offset the box
        // draws from.
        const auto hover = filmstripBytes(40, 120, {hoverColour});
        skin().registerBitmap("hover.png", hover.data(), hover.size());
        const auto shortStrip = filmstripBytes(40, 50, {colours[0]});
        skin().registerBitmap("short.png", shortStrip.data(), shortStrip.size());
        merge("strip.backgroundBitmap = strip.png\nstrip.position = 10,20\n"
              "short.backgroundBitmap = short.png\nshort.hasHover = false\n");
    }
};

struct CrossFadingBox : StripBox
{
    CrossFadingBox() : StripBox(4) { setPartialFrames(true); }
};
} // namespace

using BitmapBoxFrames = BitmapBoxFixture;

TEST_F(BitmapBoxFrames, AStripOfFourOnAThirtyHighViewMapsValuesToFrames)
{
    SharedPointer<StripBox> box(new StripBox(4), true);
    // The strip is 4 x 30 = 120 high. Split into four frames it gives a view of 40 x 30, placed at
    // 10,20 by the skin.
    EXPECT_EQ(box->getViewSize(), (CRect{10, 20, 50, 50}));
    EXPECT_EQ(box->getFrameCount(), 4);
    struct Case
    {
        float value;
        int frame;
        float stored;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The frame is the value times 3, rounded to the nearest: 0.16 gives 0.48 and frame 0, 0.17
    // gives 0.51 and frame 1, 0.84 gives 2.52 and frame 3. Values outside 0 to 1 are clamped
    // before they are stored, and NaN is stored as 0.
    const Case cases[] = {{0.0f, 0, 0.0f}, {0.16f, 0, 0.16f}, {0.17f, 1, 0.17f},
                          {0.5f, 2, 0.5f}, {0.84f, 3, 0.84f}, {1.0f, 3, 1.0f},
                          {2.0f, 3, 1.0f}, {-1.0f, 0, 0.0f},  {nan, 0, 0.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        box->setValue(c.value);
        EXPECT_EQ(box->getCurrentFrame(), c.frame);
        EXPECT_FLOAT_EQ(box->getValue(), c.stored);
    }
    struct FrameCase
    {
        int frame;
        int shown;
        float value;
    };
    // Setting a frame clamps it to 0 to 3 and stores frame / 3 as the value, so frame 2 gives 2/3
    // and frame 10 ends as 1.
    const FrameCase frames[] = {{-5, 0, 0.0f}, {2, 2, 2.0f / 3.0f}, {3, 3, 1.0f}, {10, 3, 1.0f}};
    for (const auto& c : frames)
    {
        SCOPED_TRACE(c.frame);
        box->setFrame(c.frame);
        EXPECT_EQ(box->getCurrentFrame(), c.shown);
        EXPECT_FLOAT_EQ(box->getValue(), c.value);
    }
}

TEST_F(BitmapBoxFrames, FewerThanTwoFramesShowFrameZeroAndAViewOfNoHeightCountsAsOne)
{
    // 50 high on a view of 30: one whole frame.
    SharedPointer<Vuvazi::BitmapBox<shortClass>> single(new Vuvazi::BitmapBox<shortClass>(1), true);
    single->setViewSize({0, 0, 40, 30});
    EXPECT_EQ(single->getFrameCount(), 1);
    // With one frame there is no range between a first and a last frame, so values and frames both
    // map to 0 whatever is passed in.
    EXPECT_FALSE(single->mapsValues());
    single->setValue(0.9f);
    EXPECT_EQ(single->getCurrentFrame(), 0);
    single->setFrame(1);
    EXPECT_EQ(single->getCurrentFrame(), 0);
    EXPECT_EQ(single->frameFromValue(1.0f), 0);
    EXPECT_EQ(single->valueFromFrame(3), 0.0f);

    SharedPointer<StripBox> flat(new StripBox(4), true);
    // The count is the bitmap height over the view height, so a height of 0 has to be caught
    // before the division. The count follows the current view: back at 30 high, 120 / 30 gives
    // four again.
    flat->setViewSize({0, 0, 40, 0});
    EXPECT_EQ(flat->getFrameCount(), 1);
    flat->setViewSize({0, 0, 40, 30});
    EXPECT_EQ(flat->getFrameCount(), 4);
    // A frame count of 0 asked of the constructor is one frame.
    SharedPointer<StripBox> none(new StripBox(0), true);
    // One frame takes the full height of the strip.
    EXPECT_EQ(none->getViewSize().getHeight(), 120);
    EXPECT_EQ(none->getFrameCount(), 1);
}

TEST_F(BitmapBoxFrames, DrawsItsFrameAndTheHoverBitmapOnlyWithHasHover)
{
    merge("strip.backgroundBitmap.hover = hover.png\n");
    HeadlessFrame editor;
    auto* box = new StripBox(4);
    auto* plain = new Vuvazi::BitmapBox<shortClass>(1);
    editor.frame->addView(box);
    editor.frame->addView(plain);
    // Moved clear of the first box. The mouseable area is set as well, so the mouse finds the box
    // where it is drawn.
    plain->setViewSize({100, 0, 140, 50});
    plain->setMouseableArea({100, 0, 140, 50});
    // 0.5 x 3 is 1.5, which rounds to frame 2.
    box->setValue(0.5f);
    editor.refresh();
    EXPECT_EQ(editor.pixel(30, 35), colours[2]);

    // The point lies inside the box at 10,20 to 50,50, and it is the pixel read afterwards.
    editor.frame->platformOnMouseMoved({30, 35}, {});
    EXPECT_TRUE(box->isHovered());
    EXPECT_STREQ(box->getVariant(), Vuvazi::VARIANT_HOVER);
    editor.refresh();
    EXPECT_EQ(editor.pixel(30, 35), hoverColour);
    // One move leaves the first box and enters the other, so both hover states must change
    // together. The second box counts as hovered but keeps the plain variant.
    editor.frame->platformOnMouseMoved({120, 10}, {});
    EXPECT_FALSE(box->isHovered());
    EXPECT_TRUE(plain->isHovered());
    EXPECT_STREQ(plain->getVariant(), Vuvazi::VARIANT_NONE); // hasHover = false
    editor.refresh();
    EXPECT_EQ(editor.pixel(30, 35), colours[2]);
}

TEST_F(BitmapBoxFrames, PartialFramesCrossFadeTheTwoFramesAroundTheValue)
{
    HeadlessFrame editor;
    auto* box = new CrossFadingBox;
    editor.frame->addView(box);
    struct Case
    {
        float value;
        CColor expected;
    };
    // Here the position is not rounded: 0.5 x 3 = 1.5 mixes frames 1 and 2 equally, and 0.75 x 3 =
    // 2.25 takes three quarters of frame 2 and one quarter of frame 3. Whole positions show a
    // single frame.
    const Case cases[] = {
        {0.0f, colours[0]},          {1.0f / 3.0f, colours[1]},
        {0.5f, {0, 100, 100, 255}},  // halfway between frames 1 and 2
        {0.75f, {50, 50, 150, 255}}, // a quarter of the way from frame 2 to 3
        {1.0f, colours[3]},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        box->setValue(c.value);
        editor.refresh();
        const CColor seen = editor.pixel(30, 35);
        // Blending works in whole colour steps, so a small rounding difference per channel is
        // accepted.
        EXPECT_NEAR(seen.red, c.expected.red, 2);
        EXPECT_NEAR(seen.green, c.expected.green, 2);
        EXPECT_NEAR(seen.blue, c.expected.blue, 2);
    }
}
