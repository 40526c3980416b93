/*
 * Draws a knob as stacked layers and turns mouse drags into value changes, with sizes, colours and
 * drag settings taken from getLook for the current variant. A left press opens an edit and records
 * the pointer, each move adds a share of the range to the value through setValueFromUser, and
 * release or cancel closes the edit. The hover state therefore affects both the picture and the
 * drag.
 */
#include "ui/widgets/VectorKnobBase.h"

#include "platform/gui/CBitmap.h"
#include "platform/gui/CDrawContext.h"
#include "ui/widgets/NamedObject.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace Vuvazi
{
using namespace Platform;

namespace
{
bool paints(CColor colour)
{
    return colour.alpha != 0;
}

CRect inset(CRect rect, double x, double y)
{
    return {rect.left + x, rect.top + y, rect.right - x, rect.bottom - y};
}

// Angles run clockwise on screen, as y grows downwards, and inward shortens both radii: in (0, 0,
// 40, 40), 90 degrees with inward 5 gives (20, 35).
CPoint onEllipse(const CRect& rect, double degrees, double inward)
{
    const double radians = degrees * std::numbers::pi / 180.0;
    const CPoint centre = rect.getCenter();
    return {centre.x + std::cos(radians) * (rect.getWidth() / 2.0 - inward),
            centre.y + std::sin(radians) * (rect.getHeight() / 2.0 - inward)};
}
} // namespace

VectorKnobBase::VectorKnobBase(const CRect& size, CControlListener* listener, std::int32_t tag)
    : CControl(size, listener, tag)
{
}

const char* VectorKnobBase::getVariant() const
{
    return hoverEnabled && hovered ? VARIANT_HOVER : VARIANT_NONE;
}

// Uses the value as it is, not normalised, and cuts toward zero: 0.756 reads "75".
std::string VectorKnobBase::getValueText() const
{
    char text[32];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(value * 100.0f));
    return text;
}

void VectorKnobBase::draw(CDrawContext* context)
{
    const Look& look = getLook(getVariant());
    // std::clamp would let NaN through, so a value that is not finite is drawn as the minimum.
    const float share =
        std::isfinite(getValueNormalized()) ? std::clamp(getValueNormalized(), 0.0f, 1.0f) : 0.0f;
    const double valueAngle = startAngle + sweepAngle * share;
    if (look.backgroundBitmap) context->drawBitmap(*look.backgroundBitmap, size);

    const CRect disc = inset(size, look.discInsetX, look.discInsetY);
    if (paints(look.discBackgroundColor))
    {
        context->setFillColour(look.discBackgroundColor);
        context->drawEllipse(disc, DrawStyle::filled);
    }
    if (paints(look.discFrameColor) && look.discLineWidth > 0)
    {
        context->setFrameColour(look.discFrameColor);
        context->setLineWidth(look.discLineWidth);
        context->drawEllipse(disc, DrawStyle::stroked);
    }

    const CRect secondary = inset(size, look.secondaryArcInsetX, look.secondaryArcInsetY);
    if (paints(look.secondaryArcColor) && look.secondaryArcLineWidth > 0)
    {
        context->setFrameColour(look.secondaryArcColor);
        context->setLineWidth(look.secondaryArcLineWidth);
        context->drawArc(secondary, startAngle, startAngle + sweepAngle, DrawStyle::stroked);
    }
    // The ticks do not need the secondary arc: with its width at 0 they are still drawn, 1 wide.
    const auto tick = [&](double angle, int length, CColor colour)
    {
        if (length <= 0 || !paints(colour)) return;
        context->setFrameColour(colour);
        context->setLineWidth(std::max(1, look.secondaryArcLineWidth));
        context->drawLine(onEllipse(secondary, angle, 0.0), onEllipse(secondary, angle, length));
    };
    tick(startAngle, look.secondaryArcHandleStartLength, look.secondaryArcHandleStartColor);
    tick(startAngle + sweepAngle, look.secondaryArcHandleEndLength, look.secondaryArcHandleEndColor);

    const CRect arc = inset(size, look.arcInsetX, look.arcInsetY);
    if (paints(look.arcColor) && look.arcLineWidth > 0 && share > 0.0f)
    {
        context->setFrameColour(look.arcColor);
        context->setLineWidth(look.arcLineWidth);
        context->drawArc(arc, startAngle, valueAngle, DrawStyle::stroked);
    }
    if (paints(look.markColor) && look.markWidth > 0)
    {
        // The mark starts on the disc's edge and runs inward; a length of 10 with a coefficient of
        // 0.5 gives 5.
        const double length = look.markLength * look.markLengthCoeff;
        context->setFrameColour(look.markColor);
        context->setLineWidth(look.markWidth);
        context->drawLine(onEllipse(disc, valueAngle, 0.0), onEllipse(disc, valueAngle, length));
    }
    // Drawn after the arcs and the mark, so both bitmaps lie over them and only the text lies
    // above.
    if (look.textureBitmap) context->drawBitmap(*look.textureBitmap, disc, {}, look.textureAlpha);
    if (look.lightingBitmap) context->drawBitmap(*look.lightingBitmap, disc, {}, look.lightingAlpha);
    if (paints(look.textColor))
    {
        context->setFont(look.font);
        context->setFontColour(look.textColor);
        context->drawString(getValueText(), size, kCenterText);
    }
    setDirty(false);
}

void VectorKnobBase::endEdit()
{
    // A count of 1 means the outermost edit is closing; the listener is told before the base ends
    // it, so nested edits notify once.
    if (notifyOnEndEdit && getEditCount() == 1 && listener) listener->valueChanged(this);
    CControl::endEdit();
}

CMouseEventResult VectorKnobBase::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    if (!buttons.isLeftButton()) return kMouseEventNotHandled;
    SharedPointer<CControl> self(this);
    beginEdit();
    // A Control-click is a complete edit, closed here without setting dragging; a plain press
    // leaves the edit open for onMouseUp or onMouseCancel to close.
    if (buttons & kControl)
    {
        setValueFromUser(getDefaultValue());
        endEdit();
        return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
    lastPoint = where;
    dragging = true;
    return kMouseEventHandled;
}

CMouseEventResult VectorKnobBase::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    if (!dragging || !buttons.isLeftButton()) return kMouseEventNotHandled;
    const Look& look = getLook(getVariant());
    const double dx = where.x - lastPoint.x;
    const double up = lastPoint.y - where.y;
    // Moves are measured from the last event, not from the press, so pointer travel past an end of
    // the range is not stored up and reversing acts at once.
    lastPoint = where;
    double moved = dx + up;
    if (look.dragDirection == dragHorizontal) moved = dx;
    if (look.dragDirection == dragVertical) moved = up;
    // The distance that covers the full range. At 200, moving 10 right and 10 up with dragBoth
    // adds 20 / 200, a tenth of the range; Shift makes it 2000 and the step a hundredth.
    double travel = dragSteps * static_cast<double>(look.dragScale);
    if (buttons & kShift) travel *= 10.0;
    // Written this way round to refuse NaN as well as zero and negative travel before the
    // division.
    if (!(travel > 0.0)) return kMouseEventHandled;
    const double next = value + moved / travel * getRange();
    setValueFromUser(
        static_cast<float>(std::clamp(next, static_cast<double>(getMin()), static_cast<double>(getMax()))));
    return kMouseEventHandled;
}

CMouseEventResult VectorKnobBase::onMouseUp(CPoint& where, const CButtonState& buttons)
{
    dragging = false;
    // The edit may already be closed, as after a Control-click, and endEdit must match a
    // beginEdit.
    if (isEditing()) endEdit();
    return kMouseEventHandled;
}

// Cancelling keeps the value reached so far and only closes the edit.
CMouseEventResult VectorKnobBase::onMouseCancel()
{
    dragging = false;
    if (isEditing()) endEdit();
    return kMouseEventHandled;
}

CMouseEventResult VectorKnobBase::onMouseEntered(CPoint& where, const CButtonState& buttons)
{
    // Recorded even while hover is disabled, when the variant does not change and no redraw is
    // needed.
    hovered = true;
    if (hoverEnabled) invalid();
    return kMouseEventHandled;
}

CMouseEventResult VectorKnobBase::onMouseExited(CPoint& where, const CButtonState& buttons)
{
    hovered = false;
    if (hoverEnabled) invalid();
    return kMouseEventHandled;
}
} // namespace Vuvazi
