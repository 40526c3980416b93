/*
 * Paints a box from a look picked anew at each draw. The value and the two hover flags give a
 * variant name, the name gives the look, and drawBox paints from that. No look is kept between
 * draws, so setValue and the mouse handlers only have to ask for a redraw.
 */
#include "ui/widgets/AbstractVectorBox.h"

#include "platform/gui/CBitmap.h"
#include "platform/gui/CDrawContext.h"
#include "ui/widgets/NamedObject.h"

#include <algorithm>

namespace Vuvazi
{
AbstractVectorBox::AbstractVectorBox(const Platform::CRect& size, Platform::CControlListener* listener,
                                     std::int32_t tag)
    : CControl(size, listener, tag)
{
}

const char* AbstractVectorBox::getVariant() const
{
    // The value must be exactly 1, so 0.99 is still unselected.
    if (canBeSelected() && getValue() == 1.0f)
        return hoverEnabled && hovered ? VARIANT_SELECTED_HOVER : VARIANT_SELECTED;
    return hoverEnabled && hovered ? VARIANT_HOVER : VARIANT_NONE;
}

const AbstractVectorBox::BoxProperties* AbstractVectorBox::getCurrentBoxProperties()
{
    const BoxProperties* properties = getBoxProperties(getVariant());
    // The fallback goes straight to the default look: a hovered, selected box with no look of its
    // own does not try the plain selected one. The result can still be null, which drawBox checks.
    return properties ? properties : getBoxProperties(VARIANT_NONE);
}

void AbstractVectorBox::setValue(float newValue)
{
    if (newValue == getValue()) return;
    CControl::setValue(newValue);
    invalid();
}

void AbstractVectorBox::draw(Platform::CDrawContext* context)
{
    if (context) drawBox(*context);
    setDirty(false);
}

void AbstractVectorBox::drawBox(Platform::CDrawContext& context)
{
    const BoxProperties* look = getCurrentBoxProperties();
    if (!look) return;
    const double radius = std::max(0, look->radius);
    if (isVisible(look->backgroundColor))
    {
        context.setFillColour(look->backgroundColor);
        if (radius > 0.0)
        {
            Platform::SharedPointer<Platform::CGraphicsPath> path(context.createGraphicsPath(), true);
            if (path)
            {
                path->addRoundRect(size, radius);
                context.drawGraphicsPath(*path, Platform::PathDrawMode::filled);
            }
        }
        else
            context.drawRect(size, Platform::DrawStyle::filled);
    }
    if (look->backgroundBitmap) context.drawBitmap(*look->backgroundBitmap, size);
    if (!isVisible(look->borderColor) || !(look->borderWidth > 0.0)) return;
    // Only a border on all sides follows the rounded outline; a partial mask goes to drawBorder,
    // which gets no radius.
    if (radius > 0.0 && (look->borderMask & IBorderDrawer::allSides) == IBorderDrawer::allSides)
    {
        Platform::SharedPointer<Platform::CGraphicsPath> path(context.createGraphicsPath(), true);
        if (!path) return;
        // The stroke lies inside the box: its middle runs half a width in.
        Platform::CRect inner = size;
        inner.inset(look->borderWidth / 2.0, look->borderWidth / 2.0);
        // With radius 8 and width 2 the path has radius 7, so the stroke's outer edge keeps radius
        // 8 like the fill. The max stops wide borders from giving a negative radius.
        path->addRoundRect(inner, std::max(0.0, radius - look->borderWidth / 2.0));
        context.setFrameColour(look->borderColor);
        context.setLineWidth(look->borderWidth);
        context.drawGraphicsPath(*path, Platform::PathDrawMode::stroked);
    }
    else
        IBorderDrawer::drawBorder(context, size, look->borderColor, look->borderWidth, look->borderMask);
}

Platform::CMouseEventResult AbstractVectorBox::onMouseEntered(Platform::CPoint&,
                                                              const Platform::CButtonState&)
{
    // The flag is kept even while hover is disabled, so it is already right if hover is enabled
    // later.
    if (!hovered)
    {
        hovered = true;
        if (hoverEnabled) invalid();
    }
    return Platform::kMouseEventHandled;
}

Platform::CMouseEventResult AbstractVectorBox::onMouseExited(Platform::CPoint&, const Platform::CButtonState&)
{
    if (hovered)
    {
        hovered = false;
        if (hoverEnabled) invalid();
    }
    return Platform::kMouseEventHandled;
}
} // namespace Vuvazi
