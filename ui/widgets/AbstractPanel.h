#pragma once

#include "platform/gui/CBitmap.h"
#include "platform/gui/CViewContainer.h"
#include "ui/widgets/SkinValues.h"

namespace Vuvazi
{
/** A panel: a container with a background colour, a border and rounded corners, which centres
    itself when its frame shows it as a modal view. A panel that asks to be deleted when removed
    lets go of the reference its frame hands back when it closes the modal view. */
class AbstractPanel : public Platform::CViewContainer
{
public:
    explicit AbstractPanel(const Platform::CRect& size);
    PLUME_GUI_CLASS(AbstractPanel, CViewContainer)

    /** Whether the panel releases itself when its frame's modal close hands it back. */
    virtual bool deleteWhenRemoved() { return false; }

    void setPanelColors(Platform::CColor background, Platform::CColor border);
    void setBorderWidth(double width) { borderWidth = width; }
    void setRadius(double value) { radius = value; }
    Platform::CColor getBorderColor() const { return borderColour; }
    double getBorderWidth() const { return borderWidth; }
    double getRadius() const { return radius; }

    /** The frame is about to remove the panel without releasing it: a panel that deletes itself
        when removed lets go of that reference in its removal. */
    void prepareHandBack() { handedBack = true; }

    /** Puts the panel in the middle of its frame. */
    void centreInFrame();

    bool attached(Platform::CView* parent) override;
    bool removed(Platform::CView* parent) override;
    void drawBackgroundRect(Platform::CDrawContext* context, const Platform::CRect& updateRect) override;

private:
    Platform::CColor borderColour = SkinValues::noColour;
    double borderWidth = 0.0;
    double radius = 0.0;
    bool handedBack = false;
};
} // namespace Vuvazi
