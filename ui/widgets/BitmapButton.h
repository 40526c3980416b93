#pragma once

#include "ui/widgets/BitmapBox.h"

namespace Vuvazi
{
/** A latching filmstrip button of skin class Name: each left click shows the next frame (after
    the last, the first), the value following the frame, and tells the listener of a change. */
template <const char* Name> class BitmapButton : public BitmapBox<Name>
{
public:
    explicit BitmapButton(int frameCount = 2, Platform::CControlListener* listener = nullptr,
                          std::int32_t tag = -1)
        : BitmapBox<Name>(frameCount, listener, tag)
    {
    }

    /** Shows frame state (and takes its value). */
    virtual void setPressed(int state) { this->setFrame(state); }

    Platform::CMouseEventResult onMouseDown(Platform::CPoint& where,
                                            const Platform::CButtonState& buttons) override
    {
        if (buttons.getButtonState() != Platform::kLButton) return Platform::kMouseEventNotHandled;
        Platform::SharedPointer<Platform::CView> self(this);
        this->beginEdit();
        const int before = this->getCurrentFrame();
        const int next = before + 1 >= this->getFrameCount() ? 0 : before + 1;
        setPressed(next);
        if (this->getCurrentFrame() != before) this->valueChanged();
        if (this->isEditing()) this->endEdit();
        return Platform::kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
};

/** A momentary filmstrip button of skin class Name: frame 1 while the left button holds it down,
    frame 0 after; the listener hears of both. */
template <const char* Name> class BitmapKickButton : public BitmapButton<Name>
{
public:
    explicit BitmapKickButton(int frameCount = 2, Platform::CControlListener* listener = nullptr,
                              std::int32_t tag = -1)
        : BitmapButton<Name>(frameCount, listener, tag)
    {
    }

    /** A press of the left button alone (modifier keys allowed) begins an edit and presses. */
    Platform::CMouseEventResult onMouseDown(Platform::CPoint& where,
                                            const Platform::CButtonState& buttons) override
    {
        if (buttons.getButtonState() != Platform::kLButton) return Platform::kMouseEventNotHandled;
        Platform::SharedPointer<Platform::CView> self(this);
        this->beginEdit();
        this->setPressed(1);
        this->valueChanged();
        return Platform::kMouseEventHandled;
    }
    Platform::CMouseEventResult onMouseUp(Platform::CPoint& where,
                                          const Platform::CButtonState& buttons) override
    {
        Platform::SharedPointer<Platform::CView> self(this);
        this->setPressed(0);
        this->valueChanged();
        if (this->isEditing()) this->endEdit();
        return Platform::kMouseEventHandled;
    }
    Platform::CMouseEventResult onMouseMoved(Platform::CPoint& where,
                                             const Platform::CButtonState& buttons) override
    {
        return Platform::kMouseEventHandled;
    }
    /** A press that ends without a release lets go as a release would. */
    Platform::CMouseEventResult onMouseCancel() override
    {
        Platform::CPoint nowhere;
        return onMouseUp(nowhere, {});
    }
};
} // namespace Vuvazi
