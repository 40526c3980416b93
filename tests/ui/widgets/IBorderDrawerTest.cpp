/*
 * Checks how letters become a mask of border sides, and that drawing with such a mask colours only
 * the sides asked for. The drawing test paints into an offscreen bitmap and reads single pixels
 * back.
 */
#include "SkinFixture.h"

#include "platform/gui/COffscreenContext.h"
#include "ui/widgets/IBorderDrawer.h"

using namespace WidgetTesting;
using Vuvazi::IBorderDrawer;

TEST(IBorderDrawer, SidesFromLetters)
{
    struct Case
    {
        const char* text;
        int mask;
    };
    // The letters add up t = 1, r = 2, b = 4 and l = 8, so tb is 5. Empty text means all sides,
    // but text with only unknown letters means none.
    const Case cases[] = {{"", 15},     {"tb", 5},  {"t", 1}, {"r", 2}, {"b", 4},  {"l", 8},
                          {"lrbt", 15}, {"ttt", 1}, {"x", 0}, {"T", 0}, {"t r", 3}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IBorderDrawer::parseBorderSides(c.text), c.mask);
    }
}

TEST(IBorderDrawer, DrawsOnlyTheSidesAskedInsideTheRect)
{
    auto context = COffscreenContext::create(nullptr, 20, 20);
    context->beginDraw();
    IBorderDrawer::drawBorder(*context, {2, 2, 18, 18}, {255, 0, 0, 255}, 2,
                              IBorderDrawer::topSide | IBorderDrawer::leftSide);
    // With a visible colour this call would cover pixel (1,1), which is expected to stay clear.
    IBorderDrawer::drawBorder(*context, {0, 0, 20, 20}, {255, 255, 255, 0}, 2, 15); // no colour
    context->endDraw();
    const CBitmap& bitmap = *context->getBitmap();
    EXPECT_EQ(bitmap.getPixel(10, 2), (CColor{255, 0, 0, 255})); // top
    EXPECT_EQ(bitmap.getPixel(2, 10), (CColor{255, 0, 0, 255})); // left
    EXPECT_EQ(bitmap.getPixel(10, 17).alpha, 0);                 // bottom not asked
    EXPECT_EQ(bitmap.getPixel(17, 10).alpha, 0);                 // right not asked
    EXPECT_EQ(bitmap.getPixel(1, 1).alpha, 0);                   // outside
    EXPECT_EQ(bitmap.getPixel(10, 10).alpha, 0);                 // inside
}
