/*
 * Converts a control's value to and from its share of the range, and counts nested edits so that
 * only the outermost begin and end reach the listener and then the frame.
 */
#include "platform/gui/CControl.h"

#include "platform/gui/CFrame.h"

#include <algorithm>

namespace Platform
{
CControl::CControl(const CRect& size, CControlListener* listener, std::int32_t tag, CBitmap* background)
    : CView(size), listener(listener), tag(tag)
{
    if (background) setBackground(background);
}

CControl::~CControl() = default;

float CControl::getValueNormalized() const
{
    const float range = getRange();
    return range == 0.0f ? 0.0f : (value - minValue) / range;
}

void CControl::setValueNormalized(float normalized)
{
    setValue(minValue + std::clamp(normalized, 0.0f, 1.0f) * getRange());
}

void CControl::bounceValue()
{
    const float lo = std::min(minValue, maxValue);
    const float hi = std::max(minValue, maxValue);
    // The negated test also catches NaN, which becomes the lower bound.
    if (!(value >= lo)) value = lo;
    if (value > hi) value = hi;
}

void CControl::setTag(std::int32_t newTag)
{
    if (listener) listener->controlTagWillChange(this);
    tag = newTag;
    if (listener) listener->controlTagDidChange(this);
}

void CControl::beginEdit()
{
    if (++editCount != 1) return;
    // Keeps the control alive should a callback drop its last other reference.
    SharedPointer<CControl> self(this);
    if (listener) listener->controlBeginEdit(this);
    if (auto* frame = getFrame()) frame->beginEdit(tag);
}

void CControl::endEdit()
{
    if (editCount == 0 || --editCount != 0) return;
    SharedPointer<CControl> self(this);
    if (listener) listener->controlEndEdit(this);
    if (auto* frame = getFrame()) frame->endEdit(tag);
}

void CControl::valueChanged()
{
    if (listener) listener->valueChanged(this);
}

bool CControl::removed(CView* parentView)
{
    if (editCount > 0)
    {
        // Collapses nested edits to one, so that the single endEdit reaches zero and notifies,
        // before the base class handles the removal.
        editCount = 1;
        endEdit();
    }
    return CView::removed(parentView);
}
} // namespace Platform
