/*
 * Paints a scrollbar's track and its scroller from the colours and options that loadSkin copies
 * out of the skin into members. Until loadSkin has run the colours keep their transparent
 * defaults, so both draw calls return without painting. The scroller goes through
 * getScrollerShape, which applies the minimum length, the extra width and the pixel rounding
 * before anything is drawn.
 */
#include "ui/editor/ScrollbarDrawer.h"

#include "platform/gui/CDrawContext.h"
#include "ui/widgets/GuiProperties.h"

#include <algorithm>
#include <cmath>

namespace Vuvazi
{
using namespace Platform;

namespace
{
bool isNoColour(const CColor& colour)
{
    return colour == kTransparentCColor;
}

// Rounds to the nearest whole pixel with halves going up: 2.5 becomes 3 and -2.5 becomes -2.
double toPixel(double value)
{
    return std::floor(value + 0.5);
}
} // namespace

void ScrollbarDrawer::loadSkin(const std::string& className)
{
    GuiProperties& skin = GuiProperties::get();
    const std::string prefix = className + ".";
    roundStyle =
        skin.lookupBool(prefix + "scrollbarRoundStyle", skin.lookupBool("scrollbarRoundStyle", false));
    const auto colour = [&](const char* key)
    { return skin.lookupColor(prefix + key, skin.lookupColor(key, kTransparentCColor)); };
    backgroundColor = colour("scrollbarBackgroundColor");
    frameColor = colour("scrollbarFrameColor");
    scrollerColor = colour("scrollerColor");
    scrollerExtraWidth =
        skin.lookupInt(prefix + "scrollerExtraWidth", skin.lookupInt("scrollerExtraWidth", 0));
    scrollerFrameColor = colour("scrollerFrameColor");
}

// The minimum leaves a straight part between the two round ends: a horizontal 12 by 10 rect
// becomes 20 wide, which is two ends of radius 5 and 10 pixels between them.
CCoord ScrollbarDrawer::getScrollerWidth(const CRect& rect, int direction)
{
    const CCoord width = rect.getWidth();
    if (roundStyle && direction == CScrollbar::kHorizontal) return std::max(width, 2.0 * rect.getHeight());
    return width;
}

CCoord ScrollbarDrawer::getScrollerHeight(const CRect& rect, int direction)
{
    const CCoord height = rect.getHeight();
    if (roundStyle && direction == CScrollbar::kVertical) return std::max(height, 2.0 * rect.getWidth());
    return height;
}

void ScrollbarDrawer::drawScrollbarBackground(CDrawContext* context, const CRect& rect, int direction,
                                              CScrollbar* bar)
{
    // A transparent background alone is not enough to skip the track, since the frame may still
    // have a colour of its own.
    if (!context || (isNoColour(backgroundColor) && frameColor == backgroundColor)) return;
    context->setLineWidth(1.0);
    context->setAntiAliased(false);
    context->setFillColour(backgroundColor);
    context->setFrameColour(frameColor);
    context->setLineStyle(LineStyle::solid);
    context->drawRect(rect, DrawStyle::filledAndStroked);
}

ScrollbarDrawer::ScrollerShape ScrollbarDrawer::getScrollerShape(const CRect& rect, int direction)
{
    const CCoord width = getScrollerWidth(rect, direction);
    const CCoord height = getScrollerHeight(rect, direction);
    ScrollerShape shape;
    // Taken before the widening below, so the extra width does not change the radius. A round
    // vertical rect of 10 by 12 with an extra width of 2 gives a height of 20, a radius of 5 and a
    // painted width of 14.
    shape.radius = std::min(width, height) / 2.0;
    CRect drawn{rect.left, rect.top, rect.left + width, rect.top + height};
    const double extra = scrollerExtraWidth;
    if (direction == CScrollbar::kVertical)
    {
        drawn.left -= extra;
        drawn.right += extra;
    }
    else
    {
        drawn.top -= extra;
        drawn.bottom += extra;
    }
    shape.rect = {toPixel(drawn.left), toPixel(drawn.top), toPixel(drawn.right), toPixel(drawn.bottom)};
    return shape;
}

void ScrollbarDrawer::drawScrollbarScroller(CDrawContext* context, const CRect& rect, int direction,
                                            CScrollbar* bar)
{
    if (!context || (isNoColour(scrollerColor) && scrollerFrameColor == scrollerColor)) return;
    const ScrollerShape shape = getScrollerShape(rect, direction);
    context->setAntiAliased(true);
    context->setLineWidth(1.0);
    context->setFillColour(scrollerColor);
    context->setFrameColour(scrollerFrameColor);
    if (shape.radius == 0.0 || !roundStyle)
    {
        context->drawRect(shape.rect, DrawStyle::filledAndStroked);
        return;
    }
    SharedPointer<CGraphicsPath> path(context->createGraphicsPath(), true);
    if (!path) return;
    path->addRoundRect(shape.rect, shape.radius);
    // Fill and outline are separate passes over one path, so either colour can be left out by
    // itself.
    if (!isNoColour(scrollerColor)) context->drawGraphicsPath(*path, PathDrawMode::filled);
    if (!isNoColour(scrollerFrameColor)) context->drawGraphicsPath(*path, PathDrawMode::stroked);
}
} // namespace Vuvazi
