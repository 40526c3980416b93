#pragma once

#include "platform/gui/CControl.h"
#include "platform/gui/CFontDesc.h"
#include "ui/widgets/GuiProperties.h"

#include <cstdint>
#include <string>

namespace Vuvazi
{
/** A slider: a handle moving along a strip inside its handle range. Its value is set without
    clamping; dragging gives values in 0..1 (snapped to the step count when it has one). Presses
    and drags form one edit bracket, which a release or a cancelled press closes. */
class AbstractSlider : public Platform::CControl
{
public:
    /** The look of one variant. A colour of alpha 0 is not painted; a width of 0 draws no
        border. */
    struct Look : SkinRecord
    {
        /** Drawn on the handle; without one the handle is a box in its colours. */
        Platform::SharedPointer<Platform::CBitmap> handleBitmap;
        /** Drawn under the handle, centred on it, at its own size. */
        Platform::SharedPointer<Platform::CBitmap> handleBitmapShadow;
        /** Drawn over the whole slider, above the background colour. */
        Platform::SharedPointer<Platform::CBitmap> backgroundBitmap;
        /** Revealed over the strip from its start (or middle) to the handle. */
        Platform::SharedPointer<Platform::CBitmap> fillBitmap;
        /** The outline of the strip the handle runs along. */
        Platform::CColor borderColor = SkinValues::noColour;
        Platform::CColor backgroundColor = SkinValues::noColour;
        Platform::CColor fillColor = SkinValues::noColour;
        Platform::CColor handleBorderColor = SkinValues::noColour;
        Platform::CColor handleBackgroundColor = SkinValues::noColour;
        Platform::CFontDesc font = SkinValues::defaultFont();
        Platform::CColor textColor = SkinValues::noColour;
        Platform::CHoriTxtAlign textAlign = Platform::kCenterText;
        Platform::CPoint textPosition;
        int borderWidth = 1;
        int handleBorderWidth = 1;
    };

    /** The geometry shared by every look; rectangles are relative to the slider's top-left. */
    struct Geometry : SkinRecord
    {
        Platform::CPoint handleSize{10.0, 10.0};
        /** Where the handle's centre travels; an empty range is the whole slider. */
        Platform::CRect handleRange;
        bool isHorizontal = true;
        bool isReversed = false;
        int stripWidth = 4;
        int stripInset = 0;
        int stripOffset = 0;
    };

    AbstractSlider(const Platform::CRect& size, Platform::CControlListener* listener = nullptr,
                   std::int32_t tag = -1);
    PLUME_GUI_CLASS(AbstractSlider, CControl)

    /** Stores the value as given and re-lays out the handle when it changed; tells nobody. */
    void setValue(float value) override;
    /** setValue, then the listener's value-changed call. */
    virtual void setValueAndNotify(float value);

    void setHoverEnabled(bool state) { hoverEnabled = state; }
    bool isHoverEnabled() const { return hoverEnabled; }
    bool isHovered() const { return hovered; }
    void setBipolar(bool state) { bipolar = state; }
    bool isBipolar() const { return bipolar; }
    void setNumSteps(int steps) { numSteps = steps; }
    int getNumSteps() const { return numSteps; }
    /** The text drawn inside the slider when not empty; the owner marks the slider dirty. */
    void setLabel(std::string text) { label = std::move(text); }
    const std::string& getLabel() const { return label; }

    /** "hover" while hovered (when hover is enabled), else "default". */
    const char* getVariant() const;
    /** The look of a variant (the default one for an unknown name). */
    virtual const Look& getLook(const char* variant) const = 0;
    virtual const Geometry& getGeometry() const = 0;

    /** The handle range in parent coordinates (the whole slider when the skin gives none). */
    Platform::CRect getHandleRange() const;
    /** The handle in parent coordinates, placed for the current value. */
    const Platform::CRect& getHandleRect() const { return handleRect; }
    /** Places the handle for the current value. */
    void layoutHandle();
    /** The share 0..1 of the range (shrunk by 2 on each side) that a point stands for; a range
        with no width (or height) left after shrinking gives 0. */
    float positionToValue(const Platform::CPoint& where) const;

    void draw(Platform::CDrawContext* context) override;
    void setViewSize(const Platform::CRect& rect, bool invalidate = true) override;
    Platform::CMouseEventResult onMouseDown(Platform::CPoint& where,
                                            const Platform::CButtonState& buttons) override;
    Platform::CMouseEventResult onMouseMoved(Platform::CPoint& where,
                                             const Platform::CButtonState& buttons) override;
    Platform::CMouseEventResult onMouseUp(Platform::CPoint& where,
                                          const Platform::CButtonState& buttons) override;
    /** A press ending without a release closes the edit bracket, so no host gesture stays open. */
    Platform::CMouseEventResult onMouseCancel() override;
    Platform::CMouseEventResult onMouseEntered(Platform::CPoint& where,
                                               const Platform::CButtonState& buttons) override;
    Platform::CMouseEventResult onMouseExited(Platform::CPoint& where,
                                              const Platform::CButtonState& buttons) override;

private:
    /** A border of width pixels inside rect. */
    static void frame(Platform::CDrawContext* context, const Platform::CRect& rect, int width,
                      Platform::CColor colour);

    std::string label;
    Platform::CRect handleRect;
    int numSteps = 0;
    bool hoverEnabled = false;
    bool hovered = false;
    bool bipolar = false;
};
} // namespace Vuvazi
