/*
 * Turns a text of side letters into a bit mask and paints the sides of such a mask as filled
 * strips along the inner edges of a rectangle. The two functions share no state; the mask alone
 * links them. The top and bottom strips run the full width, and the left and right strips fill
 * just the height between them.
 */
#include "ui/widgets/IBorderDrawer.h"

#include "platform/gui/CDrawContext.h"

#include <algorithm>

namespace Vuvazi
{
int IBorderDrawer::parseBorderSides(std::string_view text)
{
    if (text.empty()) return allSides;
    int mask = 0;
    for (const char c : text)
    {
        switch (c)
        {
        case 't':
            mask |= topSide;
            break;
        case 'r':
            mask |= rightSide;
            break;
        case 'b':
            mask |= bottomSide;
            break;
        case 'l':
            mask |= leftSide;
            break;
        default:
            break;
        }
    }
    return mask;
}

void IBorderDrawer::drawBorder(Platform::CDrawContext& context, const Platform::CRect& rect,
                               Platform::CColor colour, double width, int mask)
{
    // The negated comparison turns away a NaN width as well as zero and negative ones.
    if (colour.alpha == 0 || !(width > 0.0) || (mask & allSides) == 0 || rect.isEmpty()) return;
    // A width of 10 in a 30 x 6 rectangle is cut to 6, so no strip reaches outside.
    const double w = std::min({width, rect.getWidth(), rect.getHeight()});
    context.setFillColour(colour);
    if (mask & topSide)
        context.drawRect({rect.left, rect.top, rect.right, rect.top + w}, Platform::DrawStyle::filled);
    if (mask & bottomSide)
        context.drawRect({rect.left, rect.bottom - w, rect.right, rect.bottom}, Platform::DrawStyle::filled);
    // The sides meet without overlapping, so a translucent colour is even at the corners.
    const double top = mask & topSide ? rect.top + w : rect.top;
    const double bottom = mask & bottomSide ? rect.bottom - w : rect.bottom;
    // In a 30 x 10 rectangle with w 5, the top and bottom strips meet halfway and leave the sides
    // no height.
    if (bottom <= top) return;
    if (mask & leftSide)
        context.drawRect({rect.left, top, rect.left + w, bottom}, Platform::DrawStyle::filled);
    if (mask & rightSide)
        context.drawRect({rect.right - w, top, rect.right, bottom}, Platform::DrawStyle::filled);
}
} // namespace Vuvazi
