/*
 * Keeps a control's value and the visible frame of its filmstrip in step. setValue derives the
 * frame from the value, setFrame derives the value from the frame, and updateFrames recounts the
 * frames when the view's height changes and then passes the current value through setValue again.
 * draw turns the frame into a vertical offset in the bitmap, or blends two neighbouring frames
 * when partial frames are on.
 */
#include "ui/widgets/AbstractBitmapBox.h"

#include "platform/gui/CBitmap.h"
#include "platform/gui/CDrawContext.h"
#include "ui/widgets/NamedObject.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Vuvazi
{
AbstractBitmapBox::AbstractBitmapBox(const Platform::CRect& size, Platform::CControlListener* listener,
                                     std::int32_t tag)
    : CControl(size, listener, tag)
{
}

const char* AbstractBitmapBox::getVariant() const
{
    return hoverEnabled && hovered ? VARIANT_HOVER : VARIANT_NONE;
}

// With 5 frames, 0.6 gives floor(4 x 0.6 + 0.5) = 2. The negated comparison also sends NaN to
// frame 0.
int AbstractBitmapBox::frameFromValue(float normalised) const
{
    if (frameCount < 2 || !(normalised >= 0.0f)) return 0;
    return static_cast<int>(
        std::floor(static_cast<double>(frameCount - 1) * std::min(normalised, 1.0f) + 0.5));
}

// With 5 frames over a range of 0 to 1, frame 2 gives 2 / 4 = 0.5.
float AbstractBitmapBox::valueFromFrame(int n) const
{
    if (frameCount < 2) return getMin();
    return getMin() + getRange() * static_cast<float>(n) / static_cast<float>(frameCount - 1);
}

void AbstractBitmapBox::setFrame(int n)
{
    n = std::clamp(n, 0, frameCount - 1);
    const bool changed = n != frame;
    frame = n;
    // Goes straight to the base class: this class's setValue would work out the frame again from
    // the value and could replace the one just chosen.
    if (mapsValues()) CControl::setValue(valueFromFrame(n));
    if (changed) invalid();
}

void AbstractBitmapBox::setValue(float newValue)
{
    // Ordering the limits lets the clamp work for a range whose minimum is above its maximum.
    const float lo = std::min(getMin(), getMax());
    const float hi = std::max(getMin(), getMax());
    if (!(newValue >= lo)) newValue = lo; // NaN too
    if (newValue > hi) newValue = hi;
    const bool valueChanged = newValue != getValue();
    CControl::setValue(newValue);
    int shown = 0;
    // frameFromValue is virtual, so its result is clamped here whatever an override returns.
    if (mapsValues()) shown = std::clamp(frameFromValue(getValueNormalized()), 0, frameCount - 1);
    const bool frameChanged = shown != frame;
    frame = shown;
    // A blend moves with the value even while the nearest frame stays the same.
    if (frameChanged || (valueChanged && partialFrames)) invalid();
}

void AbstractBitmapBox::updateFrames()
{
    const Platform::CBitmap* bitmap = getBitmap(VARIANT_NONE);
    const double viewHeight = getHeight();
    int count = 1;
    if (bitmap && viewHeight > 0.0)
    {
        // Only whole frames count: a bitmap 100 high in a view 30 high has 3. The limit check
        // comes before the cast because converting a double too large for an int is undefined.
        const double frames = std::floor(bitmap->getHeight() / viewHeight);
        count = frames >= static_cast<double>(std::numeric_limits<int>::max())
                    ? std::numeric_limits<int>::max()
                    : std::max(1, static_cast<int>(frames));
    }
    frameCount = count;
    setValue(getValue());
    if (frame >= frameCount) frame = 0;
    invalid();
}

void AbstractBitmapBox::setViewSize(const Platform::CRect& rect, bool invalidate)
{
    // Compared before the base call, which replaces the old height.
    const bool heightChanged = rect.getHeight() != getHeight();
    CControl::setViewSize(rect, invalidate);
    if (heightChanged) updateFrames();
}

void AbstractBitmapBox::draw(Platform::CDrawContext* context)
{
    Platform::CBitmap* bitmap = getBitmap(getVariant());
    if (!bitmap) bitmap = getBitmap(VARIANT_NONE);
    if (!bitmap || !context) return;
    const double viewHeight = getHeight();
    if (partialFrames && frameCount > 1)
    {
        // With 5 frames and a value of 0.6 the position is 2.4: frame 2 is drawn in full, then
        // frame 3 over it at 0.4. On the last frame both indices are equal and the second pass is
        // skipped.
        const double position =
            static_cast<double>(frameCount - 1) * std::clamp(getValueNormalized(), 0.0f, 1.0f);
        const int first = std::clamp(static_cast<int>(std::floor(position)), 0, frameCount - 1);
        const int second = std::min(first + 1, frameCount - 1);
        const float share = static_cast<float>(position - first);
        context->drawBitmap(*bitmap, size, {0.0, first * viewHeight});
        if (second != first && share > 0.0f)
            context->drawBitmap(*bitmap, size, {0.0, second * viewHeight}, share);
    }
    else
        context->drawBitmap(*bitmap, size, {0.0, frame * viewHeight});
    setDirty(false);
}

Platform::CMouseEventResult AbstractBitmapBox::onMouseEntered(Platform::CPoint&,
                                                              const Platform::CButtonState&)
{
    if (!hovered)
    {
        // Tracked even with hover disabled, so enabling it later finds the right state.
        hovered = true;
        if (hoverEnabled) invalid();
    }
    return Platform::kMouseEventHandled;
}

Platform::CMouseEventResult AbstractBitmapBox::onMouseExited(Platform::CPoint&, const Platform::CButtonState&)
{
    if (hovered)
    {
        hovered = false;
        if (hoverEnabled) invalid();
    }
    return Platform::kMouseEventHandled;
}
} // namespace Vuvazi
