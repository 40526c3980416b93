#pragma once

#include "platform/gui/CBitmap.h"
#include "platform/gui/CViewContainer.h"
#include "ui/widgets/IBorderDrawer.h"

#include <vector>

namespace Vuvazi
{
/** A view container drawn from a look: its background colour (filling the look's solid-colour
    polygon instead of the whole view when the look has one), its background bitmap (stretched
    over the view, or at its top-left), an overlay bitmap and a border, each over or under the
    children as the look says. It tracks the mouse (hover change on enter and leave) and, while it
    captures the mouse, takes a press that no child took. */
class OverlayedContainer : public Platform::CViewContainer, public IBorderDrawer
{
public:
    /** A look record of a subclass. */
    class IProperties
    {
    public:
        virtual ~IProperties() = default;
    };

    explicit OverlayedContainer(const Platform::CRect& size);
    ~OverlayedContainer() override;
    PLUME_GUI_CLASS(OverlayedContainer, CViewContainer)

    // The look, as a subclass gives it
    virtual bool isStretchBackgroundBitmap() { return true; }
    virtual bool isOverlayOverChilds() { return true; }
    virtual bool isBorderOverChilds() { return false; }
    virtual Platform::CBitmap* getOverlayBitmap() { return nullptr; }
    /** The points of the solid-colour polygon (container coordinates); fewer than three: none. */
    virtual const std::vector<Platform::CPoint>* getSolidColorPolygon() { return nullptr; }
    virtual Platform::CBitmap* getBackgroundBitmap() { return getBackground(); }
    /** The border of the current look; none draws no border. */
    virtual const BorderProperties* getCurrentBorderProperties() { return nullptr; }
    /** The hovered state changed; a subclass applies its look. */
    virtual void hoverChanged() { invalid(); }
    /** Applies the look of the current variant. */
    virtual void applySkin() { invalid(); }
    virtual bool capturesMouse() const { return true; }

    void setHoverTracking(bool state) { hoverTracking = state; }
    bool isHoverTracking() const { return hoverTracking; }
    bool isHovered() const { return hovered; }

    void drawRect(Platform::CDrawContext* context, const Platform::CRect& updateRect) override;
    void drawBackgroundRect(Platform::CDrawContext* context, const Platform::CRect& updateRect) override;
    Platform::CMouseEventResult onMouseDown(Platform::CPoint& where,
                                            const Platform::CButtonState& buttons) override;
    Platform::CMouseEventResult onMouseEntered(Platform::CPoint& where,
                                               const Platform::CButtonState& buttons) override;
    Platform::CMouseEventResult onMouseExited(Platform::CPoint& where,
                                              const Platform::CButtonState& buttons) override;

private:
    void drawOverlay(Platform::CDrawContext& context);
    void drawOwnBorder(Platform::CDrawContext& context);
    /** bitmap scaled to the view's size, made again when either changes. */
    Platform::CBitmap* stretched(Platform::CBitmap& bitmap);

    bool hoverTracking = true;
    bool hovered = false;
    Platform::SharedPointer<Platform::CBitmap> stretchSource;
    Platform::SharedPointer<Platform::CBitmap> stretchCopy;
};
} // namespace Vuvazi
