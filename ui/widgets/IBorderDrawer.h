#pragma once

#include "platform/gui/GuiTypes.h"
#include "ui/widgets/SkinValues.h"

#include <string_view>

namespace Platform
{
class CDrawContext;
}

namespace Vuvazi
{
/** Draws some of the four sides of a rectangle's border. */
class IBorderDrawer
{
public:
    enum Side
    {
        topSide = 1,
        rightSide = 2,
        bottomSide = 4,
        leftSide = 8,
        allSides = 15,
    };

    /** The border look of one variant. */
    struct BorderProperties
    {
        Platform::CColor borderColor = SkinValues::noColour;
        /** Width in pixels. */
        int border = 0;
        int borderMask = allSides;
    };

    virtual ~IBorderDrawer() = default;

    /** The sides a text names: t, r, b and l give 1, 2, 4 and 8, other characters nothing; an
        empty text names all four. */
    static int parseBorderSides(std::string_view text);
    /** Paints the sides of mask inside rect, width wide, unless the colour is transparent. */
    static void drawBorder(Platform::CDrawContext& context, const Platform::CRect& rect,
                           Platform::CColor colour, double width, int mask);
};
} // namespace Vuvazi
