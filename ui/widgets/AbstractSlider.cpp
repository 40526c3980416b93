/*
 * Turns mouse positions into a value between 0 and 1 and paints a strip, a fill and a handle to
 * match. A press opens an edit and passes its position to onMouseMoved, which computes the value
 * and hands it to setValueAndNotify; release or cancel closes the edit. setValue recomputes
 * handleRect through layoutHandle, and both drawing and hit testing read that rectangle. It is in
 * the same coordinates as the view's size, so it must be laid out again when the view moves.
 */
#include "ui/widgets/AbstractSlider.h"

#include "platform/gui/CBitmap.h"
#include "platform/gui/CDrawContext.h"
#include "ui/widgets/NamedObject.h"

#include <algorithm>
#include <cmath>

namespace Vuvazi
{
using namespace Platform;

namespace
{
/** The drag area: the handle range less 2 pixels on every side, so the ends are reachable. */
CRect shrunk(CRect range)
{
    range.left += 2.0;
    range.top += 2.0;
    range.right -= 2.0;
    range.bottom -= 2.0;
    return range;
}

bool paints(CColor colour)
{
    return colour.alpha != 0;
}
} // namespace

// No handle is laid out here; layoutHandle runs when the value changes or the view is sized.
AbstractSlider::AbstractSlider(const CRect& size, CControlListener* listener, std::int32_t tag)
    : CControl(size, listener, tag)
{
}

// The value is stored as given, without clamping; layoutHandle limits only the position shown. NaN
// never equals itself, so setting it always takes the full route.
void AbstractSlider::setValue(float newValue)
{
    if (newValue == value) return;
    value = newValue;
    layoutHandle();
    invalid();
}

// The listener is told even when the value is unchanged. The extra reference keeps the control
// alive should the listener let go of it during the call.
void AbstractSlider::setValueAndNotify(float newValue)
{
    SharedPointer<CControl> self(this);
    setValue(newValue);
    if (listener) listener->valueChanged(this);
}

const char* AbstractSlider::getVariant() const
{
    return hoverEnabled && hovered ? VARIANT_HOVER : VARIANT_NONE;
}

// The configured range is relative to the view's corner, hence the offset by size. An empty range
// means the whole view.
CRect AbstractSlider::getHandleRange() const
{
    const CRect& range = getGeometry().handleRange;
    if (range.getWidth() <= 0.0 || range.getHeight() <= 0.0) return size;
    return {size.left + range.left, size.top + range.top, size.left + range.right, size.top + range.bottom};
}

// With a horizontal handle range from 0 to 104 the drag area is 2 to 102, so x = 27 gives 25 / 100
// = 0.25, or 0.75 when reversed. Vertical sliders measure up from the bottom. Positions outside
// the area clamp to the ends, and an area without length counts as a share of 0 before reversal.
float AbstractSlider::positionToValue(const CPoint& where) const
{
    const Geometry& geometry = getGeometry();
    const CRect area = shrunk(getHandleRange());
    float share = 0.0f;
    if (geometry.isHorizontal)
    {
        if (area.getWidth() > 0.0) share = static_cast<float>((where.x - area.left) / area.getWidth());
    }
    else if (area.getHeight() > 0.0)
        share = static_cast<float>((area.bottom - where.y) / area.getHeight());
    if (geometry.isReversed) share = 1.0f - share;
    return std::clamp(share, 0.0f, 1.0f);
}

// The handle's centre travels the full range, not the shrunken drag area, so at either end half of
// the handle lies beyond the range. A value that is NaN or infinite is shown as 0.
void AbstractSlider::layoutHandle()
{
    const Geometry& geometry = getGeometry();
    const CRect range = getHandleRange();
    float share = std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f;
    if (geometry.isReversed) share = 1.0f - share;
    const double halfWidth = geometry.handleSize.x / 2.0;
    const double halfHeight = geometry.handleSize.y / 2.0;
    CPoint centre = range.getCenter();
    if (geometry.isHorizontal)
        centre.x = range.left + share * range.getWidth();
    else
        centre.y = range.bottom - share * range.getHeight();
    handleRect = {centre.x - halfWidth, centre.y - halfHeight, centre.x + halfWidth, centre.y + halfHeight};
}

void AbstractSlider::setViewSize(const CRect& rect, bool invalidate)
{
    CControl::setViewSize(rect, invalidate);
    // Must follow the base call, because the handle range is derived from the updated size.
    layoutHandle();
}

void AbstractSlider::draw(CDrawContext* context)
{
    // Layers go from back to front: background, fill, strip outline, handle shadow, handle, label.
    // Changing the order changes what covers what.
    const Look& look = getLook(getVariant());
    const Geometry& geometry = getGeometry();
    if (paints(look.backgroundColor)) context->clearRect(size, look.backgroundColor);
    if (look.backgroundBitmap) look.backgroundBitmap->draw(*context, size);

    // The strip runs along the handle range, across its middle, stripOffset off centre.
    const CRect range = getHandleRange();
    const double half = geometry.stripWidth / 2.0;
    CRect strip;
    if (geometry.isHorizontal)
    {
        const double middle = range.getCenter().y + geometry.stripOffset;
        strip = {range.left + geometry.stripInset, middle - half, range.right - geometry.stripInset,
                 middle + half};
    }
    else
    {
        const double middle = range.getCenter().x + geometry.stripOffset;
        strip = {middle - half, range.top + geometry.stripInset, middle + half,
                 range.bottom - geometry.stripInset};
    }

    // The fill runs from the start (or the middle when bipolar) to the handle.
    const CPoint handle = handleRect.getCenter();
    CRect fill = strip;
    if (geometry.isHorizontal)
    {
        const double from = bipolar ? range.getCenter().x : (geometry.isReversed ? range.right : range.left);
        // The fill is cut to the strip. With a range of 0 to 100, an inset of 5 and the handle at
        // 40, it covers 5 to 40; a bipolar slider with the handle at 30 fills 30 to 50.
        fill.left = std::max(strip.left, std::min(from, handle.x));
        fill.right = std::min(strip.right, std::max(from, handle.x));
    }
    else
    {
        const double from = bipolar ? range.getCenter().y : (geometry.isReversed ? range.top : range.bottom);
        fill.top = std::max(strip.top, std::min(from, handle.y));
        fill.bottom = std::min(strip.bottom, std::max(from, handle.y));
    }
    if (fill.getWidth() > 0.0 && fill.getHeight() > 0.0)
    {
        if (paints(look.fillColor))
        {
            context->setFillColour(look.fillColor);
            context->drawRect(fill, DrawStyle::filled);
        }
        // The picture stays put under the strip: the fill only uncovers more of it.
        if (look.fillBitmap)
            look.fillBitmap->draw(*context, fill, {fill.left - strip.left, fill.top - strip.top});
    }
    // The outline goes over the fill so the strip's edge stays whole.
    frame(context, strip, look.borderWidth, look.borderColor);

    if (look.handleBitmapShadow)
    {
        CBitmap& shadow = *look.handleBitmapShadow;
        // The shadow keeps its own size and shares the handle's centre, so a larger bitmap shows
        // evenly around the handle.
        const double w = shadow.getWidth();
        const double h = shadow.getHeight();
        shadow.draw(*context,
                    {handle.x - w / 2.0, handle.y - h / 2.0, handle.x + w / 2.0, handle.y + h / 2.0});
    }
    // A handle bitmap replaces both the handle's colour and its border.
    if (look.handleBitmap)
        context->drawBitmap(*look.handleBitmap, handleRect);
    else
    {
        if (paints(look.handleBackgroundColor))
        {
            context->setFillColour(look.handleBackgroundColor);
            context->drawRect(handleRect, DrawStyle::filled);
        }
        frame(context, handleRect, look.handleBorderWidth, look.handleBorderColor);
    }
    if (!label.empty())
    {
        context->setFont(look.font);
        context->setFontColour(look.textColor);
        // The text box keeps the view's size and is shifted as a whole, so alignment works within
        // the shifted box.
        CRect textRect = size;
        textRect.offset(look.textPosition.x, look.textPosition.y);
        context->drawString(label, textRect, look.textAlign);
    }
    setDirty(false);
}

void AbstractSlider::frame(CDrawContext* context, const CRect& rect, int width, CColor colour)
{
    if (width <= 0 || !paints(colour) || rect.getWidth() <= 0.0 || rect.getHeight() <= 0.0) return;
    // Inside the rectangle, as four bands, so a wide border never spills over its neighbours.
    const double w = std::min<double>(width, std::min(rect.getWidth(), rect.getHeight()) / 2.0);
    context->setFillColour(colour);
    context->drawRect({rect.left, rect.top, rect.right, rect.top + w}, DrawStyle::filled);
    context->drawRect({rect.left, rect.bottom - w, rect.right, rect.bottom}, DrawStyle::filled);
    // The side bands start below the top one and stop above the bottom one, so a translucent
    // colour is not painted twice at the corners.
    context->drawRect({rect.left, rect.top + w, rect.left + w, rect.bottom - w}, DrawStyle::filled);
    context->drawRect({rect.right - w, rect.top + w, rect.right, rect.bottom - w}, DrawStyle::filled);
}

CMouseEventResult AbstractSlider::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    if (!buttons.isLeftButton()) return kMouseEventNotHandled;
    // Listeners run during this call and may release the control, which is still used afterwards.
    SharedPointer<CControl> self(this);
    beginEdit();
    // A control-click is a complete edit of its own: it sets the default value and closes the edit
    // at once, as no release is expected.
    if (buttons & kControl)
    {
        setValueAndNotify(getDefaultValue());
        endEdit();
        invalid();
        return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
    // The handle is tested as well because it can stick out of the drag area.
    if (handleRect.pointInside(where) || shrunk(getHandleRange()).pointInside(where))
    {
        // The value jumps to the pressed position at once, without waiting for a drag.
        onMouseMoved(where, buttons);
        return kMouseEventHandled;
    }
    // No release will come for a press that is not taken: close the bracket it opened.
    endEdit();
    return kMouseEventNotHandled;
}

CMouseEventResult AbstractSlider::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    if (!buttons.isLeftButton()) return kMouseEventNotHandled;
    const float share = positionToValue(where);
    float next = share;
    // Steps take priority over the fine mode. With 5 steps a share of 0.6 becomes int(0.6 x 4 +
    // 0.5) = 2, and 2 / 4 = 0.5. Truncation rounds correctly here because the share is never
    // negative.
    if (numSteps >= 2)
        next = static_cast<float>(static_cast<int>(share * (numSteps - 1) + 0.5f)) /
               static_cast<float>(numSteps - 1);
    else if (buttons & kShift)
        next = value + (share - value) / 10.0f;
    setValueAndNotify(next);
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult AbstractSlider::onMouseUp(CPoint& where, const CButtonState& buttons)
{
    // Checked first so that a release without an open edit does not close one.
    if (isEditing()) endEdit();
    return kMouseEventHandled;
}

// Cancelling ends the edit but leaves the value where the drag had brought it.
CMouseEventResult AbstractSlider::onMouseCancel()
{
    if (isEditing()) endEdit();
    return kMouseEventHandled;
}

CMouseEventResult AbstractSlider::onMouseEntered(CPoint& where, const CButtonState& buttons)
{
    hovered = true;
    if (hoverEnabled) invalid();
    return kMouseEventHandled;
}

CMouseEventResult AbstractSlider::onMouseExited(CPoint& where, const CButtonState& buttons)
{
    hovered = false;
    if (hoverEnabled) invalid();
    return kMouseEventHandled;
}
} // namespace Vuvazi
