#pragma once

#include "platform/gui/CControl.h"
#include "platform/gui/CFontDesc.h"
#include "ui/widgets/GuiProperties.h"
#include "ui/widgets/IBorderDrawer.h"

#include <cstdint>

namespace Vuvazi
{
/** A box drawn from a look: background colour, background bitmap and border, with rounded
    corners when the look has a radius. Its variant is "selected" (or "selected.hover") when it
    can be selected and its value is 1, else "hover" while hovered (when hover is enabled), else
    "default". A colour that is white with alpha 0 is not drawn. */
class AbstractVectorBox : public Platform::CControl
{
public:
    /** The look of one variant. */
    struct BoxProperties : SkinRecord
    {
        Platform::CFontDesc font = SkinValues::defaultFont();
        Platform::SharedPointer<Platform::CBitmap> backgroundBitmap;
        double borderWidth = 1.0;
        Platform::CColor borderColor = SkinValues::noColour;
        Platform::CColor backgroundColor = SkinValues::noColour;
        Platform::CColor foregroundColor = SkinValues::noColour;
        int radius = 0;
        int borderMask = IBorderDrawer::allSides;
    };

    AbstractVectorBox(const Platform::CRect& size, Platform::CControlListener* listener = nullptr,
                      std::int32_t tag = -1);
    PLUME_GUI_CLASS(AbstractVectorBox, CControl)

    void setHoverEnabled(bool state) { hoverEnabled = state; }
    bool isHoverEnabled() const { return hoverEnabled; }
    bool isHovered() const { return hovered; }
    virtual bool canBeSelected() const { return true; }
    virtual const char* getVariant() const;
    /** The look of a variant; none for a variant the box has no look for. */
    virtual const BoxProperties* getBoxProperties(const char* variant) = 0;
    /** The look of the current variant, the default one when that has none. */
    const BoxProperties* getCurrentBoxProperties();

    /** Redraws when the value changes (it may change the variant). */
    void setValue(float value) override;
    void draw(Platform::CDrawContext* context) override;
    /** Background colour, background bitmap, then border. */
    virtual void drawBox(Platform::CDrawContext& context);

    Platform::CMouseEventResult onMouseEntered(Platform::CPoint& where,
                                               const Platform::CButtonState& buttons) override;
    Platform::CMouseEventResult onMouseExited(Platform::CPoint& where,
                                              const Platform::CButtonState& buttons) override;

    /** A colour that draws something. */
    static bool isVisible(Platform::CColor colour) { return colour.alpha != 0; }

private:
    bool hoverEnabled = false;
    bool hovered = false;
};
} // namespace Vuvazi
