#pragma once

#include "platform/gui/CControl.h"

#include <cstdint>

namespace Vuvazi
{
/** A filmstrip control: its bitmap holds frames of the view's height stacked top to bottom, and
    its value picks the frame shown. With fewer than two frames every value shows frame 0 and
    every frame means the range's start. */
class AbstractBitmapBox : public Platform::CControl
{
public:
    AbstractBitmapBox(const Platform::CRect& size, Platform::CControlListener* listener = nullptr,
                      std::int32_t tag = -1);
    PLUME_GUI_CLASS(AbstractBitmapBox, CControl)

    int getFrameCount() const { return frameCount; }
    int getCurrentFrame() const { return frame; }
    /** Shows frame n, clamped to the frames there are; with more than one frame the value
        follows through valueFromFrame. Redraws on a change. */
    virtual void setFrame(int n);
    /** Clamps the value to the range and, with more than one frame, shows frameFromValue. */
    void setValue(float value) override;
    /** Counts the frames again (bitmap height / view height; a view of no height shows one) and
        shows the frame of the current value. */
    void updateFrames();
    /** Whether the box maps values: it has more than one frame. */
    bool mapsValues() const { return frameCount > 1; }

    void setHoverEnabled(bool state) { hoverEnabled = state; }
    bool isHoverEnabled() const { return hoverEnabled; }
    bool isHovered() const { return hovered; }
    /** "hover" while hovered (when hover is enabled), else "default". */
    virtual const char* getVariant() const;
    /** The filmstrip of a variant; none draws nothing. */
    virtual Platform::CBitmap* getBitmap(const char* variant) = 0;

    /** The frame of a value given as a share of the range: floor((count - 1) x value + 0.5). */
    virtual int frameFromValue(float normalised) const;
    /** The value of a frame: its share of the last frame, over the range. */
    virtual float valueFromFrame(int n) const;

    /** A box with partial frames cross-fades the two frames around its value. */
    void setPartialFrames(bool state) { partialFrames = state; }
    bool hasPartialFrames() const { return partialFrames; }

    void draw(Platform::CDrawContext* context) override;
    void setViewSize(const Platform::CRect& rect, bool invalidate = true) override;
    Platform::CMouseEventResult onMouseEntered(Platform::CPoint& where,
                                               const Platform::CButtonState& buttons) override;
    Platform::CMouseEventResult onMouseExited(Platform::CPoint& where,
                                              const Platform::CButtonState& buttons) override;

private:
    int frameCount = 1;
    int frame = 0;
    bool hoverEnabled = false;
    bool hovered = false;
    bool partialFrames = false;
};
} // namespace Vuvazi
