#pragma once

#include "platform/gui/CView.h"

#include <cstdint>

namespace Platform
{
class CControl;

/** Hears of a control's edits. */
class CControlListener
{
public:
    virtual ~CControlListener() = default;
    virtual void valueChanged(CControl* control) = 0;
    virtual void controlBeginEdit(CControl* control) {}
    virtual void controlEndEdit(CControl* control) {}
    /** A click with modifiers; a non-zero answer means the listener used it. */
    virtual std::int32_t controlModifierClicked(CControl* control, CButtonState buttons) { return 0; }
    virtual void controlTagWillChange(CControl* control) {}
    virtual void controlTagDidChange(CControl* control) {}
};

/** A view with a value in a range, a tag and a listener, and an edit bracket whose first begin
    and last end reach the listener and, through the frame, the editor as a gesture on the tag. */
class CControl : public CView
{
public:
    CControl(const CRect& size, CControlListener* listener = nullptr, std::int32_t tag = -1,
             CBitmap* background = nullptr);
    ~CControl() override;
    PLUME_GUI_CLASS(CControl, CView)

    /** Stores the value as given (bounceValue clamps it to the range). */
    virtual void setValue(float value) { this->value = value; }
    float getValue() const { return value; }
    virtual void setMin(float v) { minValue = v; }
    float getMin() const { return minValue; }
    virtual void setMax(float v) { maxValue = v; }
    float getMax() const { return maxValue; }
    float getRange() const { return maxValue - minValue; }
    virtual void setDefaultValue(float v) { defaultValue = v; }
    float getDefaultValue() const { return defaultValue; }
    /** The value as a share of the range, 0 for an empty range. */
    float getValueNormalized() const;
    void setValueNormalized(float normalized);
    /** Clamps the value into the range. */
    void bounceValue();

    virtual void setTag(std::int32_t tag);
    std::int32_t getTag() const { return tag; }
    virtual void setListener(CControlListener* value) { listener = value; }
    CControlListener* getListener() const { return listener; }

    virtual void beginEdit();
    virtual void endEdit();
    bool isEditing() const { return editCount > 0; }
    std::int32_t getEditCount() const { return editCount; }
    /** Tells the listener that the value changed. */
    virtual void valueChanged();

    /** A control that leaves the tree during an edit closes it, so no host gesture stays open. */
    bool removed(CView* parent) override;

protected:
    CControlListener* listener;
    std::int32_t tag;
    float value = 0.0f;
    float minValue = 0.0f;
    float maxValue = 1.0f;
    float defaultValue = 0.5f;

private:
    std::int32_t editCount = 0;
};
} // namespace Platform
