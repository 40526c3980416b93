#pragma once

#include "platform/gui/CControl.h"
#include "platform/gui/CFontDesc.h"
#include "ui/widgets/GuiProperties.h"

#include <cstdint>
#include <string>

namespace Vuvazi
{
/** A knob drawn from its look: background bitmap, disc, secondary arc (the whole travel, with a
    tick at each end), value arc, mark, texture and lighting bitmaps, and the value text. The
    travel runs clockwise over 270 degrees from the lower left. A drag of getDragSteps pixels
    crosses the whole range; Shift makes it ten times finer. */
class VectorKnobBase : public Platform::CControl
{
public:
    enum DragDirection
    {
        dragHorizontal = 0, ///< right raises the value
        dragVertical = 1,   ///< up raises the value
        dragBoth = 2,       ///< right and up both raise it
    };

    /** The look of one variant. */
    struct Look : SkinRecord
    {
        Platform::SharedPointer<Platform::CBitmap> backgroundBitmap;
        Platform::SharedPointer<Platform::CBitmap> textureBitmap;
        Platform::SharedPointer<Platform::CBitmap> lightingBitmap;
        float textureAlpha = 0.5f;
        float lightingAlpha = 0.5f;
        Platform::CFontDesc font = SkinValues::defaultFont();
        Platform::CColor textColor = SkinValues::noColour;
        Platform::CColor arcColor = SkinValues::noColour;
        Platform::CColor discFrameColor = SkinValues::noColour;
        Platform::CColor discBackgroundColor = SkinValues::noColour;
        int arcLineWidth = 1;
        int discLineWidth = 0;
        int arcInsetX = 0;
        int arcInsetY = 0;
        Platform::CColor secondaryArcColor = SkinValues::noColour;
        int secondaryArcLineWidth = 0;
        int secondaryArcHandleStartLength = 0;
        int secondaryArcHandleEndLength = 0;
        Platform::CColor secondaryArcHandleStartColor = SkinValues::noColour;
        Platform::CColor secondaryArcHandleEndColor = SkinValues::noColour;
        int secondaryArcInsetX = 0;
        int secondaryArcInsetY = 0;
        int discInsetX = 0;
        int discInsetY = 0;
        Platform::CColor markColor = SkinValues::noColour;
        int markWidth = 0;
        int markLength = 0;
        float markLengthCoeff = 1.0f;
        Platform::CPoint mouseableAreaInset;
        int dragDirection = dragBoth;
        float dragScale = 1.0f;
    };

    static constexpr double startAngle = 135.0;
    static constexpr double sweepAngle = 270.0;

    VectorKnobBase(const Platform::CRect& size, Platform::CControlListener* listener = nullptr,
                   std::int32_t tag = -1);
    PLUME_GUI_CLASS(VectorKnobBase, CControl)

    /** Pixels of travel for the whole range without Shift (100 unless set), before "dragScale". */
    void setDragSteps(int steps) { dragSteps = steps; }
    int getDragSteps() const { return dragSteps; }
    void setHoverEnabled(bool state) { hoverEnabled = state; }
    bool isHoverEnabled() const { return hoverEnabled; }
    bool isHovered() const { return hovered; }
    /** The listener hears the value once more when an edit ends. */
    void setNotifyOnEndEdit(bool state) { notifyOnEndEdit = state; }
    bool getNotifyOnEndEdit() const { return notifyOnEndEdit; }

    /** "hover" while hovered (when hover is enabled), else "default". */
    const char* getVariant() const;
    virtual const Look& getLook(const char* variant) const = 0;
    /** The value a user gesture gives (already within the range). */
    virtual void setValueFromUser(float newValue) = 0;
    /** "%d" of the value times 100. */
    virtual std::string getValueText() const;

    void draw(Platform::CDrawContext* context) override;
    void endEdit() override;
    Platform::CMouseEventResult onMouseDown(Platform::CPoint& where,
                                            const Platform::CButtonState& buttons) override;
    Platform::CMouseEventResult onMouseMoved(Platform::CPoint& where,
                                             const Platform::CButtonState& buttons) override;
    Platform::CMouseEventResult onMouseUp(Platform::CPoint& where,
                                          const Platform::CButtonState& buttons) override;
    /** A press ending without a release closes the edit bracket. */
    Platform::CMouseEventResult onMouseCancel() override;
    Platform::CMouseEventResult onMouseEntered(Platform::CPoint& where,
                                               const Platform::CButtonState& buttons) override;
    Platform::CMouseEventResult onMouseExited(Platform::CPoint& where,
                                              const Platform::CButtonState& buttons) override;

private:
    Platform::CPoint lastPoint;
    int dragSteps = 100;
    bool dragging = false;
    bool hoverEnabled = false;
    bool hovered = false;
    bool notifyOnEndEdit = false;
};
} // namespace Vuvazi
