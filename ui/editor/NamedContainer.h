#pragma once

#include "ui/editor/ContainerSkin.h"
#include "ui/widgets/GridLayoutStrategy.h"
#include "ui/widgets/OverlayedContainer.h"

#include <vector>

namespace Vuvazi
{
/** The container under every scripted container: an overlay container drawn from the records of
    its skin class ("CustomClass" here; the scripted containers answer their own), laying the
    children added to it out in a grid once it has one (children keep their own places until
    then). Message thread only. */
class NamedContainer : public OverlayedContainer
{
public:
    explicit NamedContainer(const Platform::CRect& size);

    bool isTypeOf(std::string_view className) const override
    {
        return className == "_containerClass" || OverlayedContainer::isTypeOf(className);
    }
    Platform::CBaseObject* newCopy() const override;

    /** "hover" while the mouse is over the container, else "default". */
    virtual const char* getVariantName() { return isHovered() ? VARIANT_HOVER : VARIANT_NONE; }
    /** The hover record for the "hover" name, else the default one. */
    virtual const NamedContainerProperties& getProperties(const char* variant);
    virtual const ContainerBorderProperties& getBorderProperties(const char* variant);

    bool isStretchBackgroundBitmap() override { return current().stretchBackgroundBitmap; }
    bool isOverlayOverChilds() override { return current().overlayOverChilds; }
    bool isBorderOverChilds() override { return current().borderOverChilds; }
    Platform::CBitmap* getOverlayBitmap() override { return current().overlayBitmap.get(); }
    const std::vector<Platform::CPoint>* getSolidColorPolygon() override
    {
        return &current().solidColorPolygon;
    }
    const BorderProperties* getCurrentBorderProperties() override
    {
        return &getBorderProperties(getVariantName()).border;
    }
    /** Background bitmap and colour of the current record; transparent unless the colour's
        alpha is 255; redrawn. */
    void applySkin() override;
    void hoverChanged() override { applySkin(); }

    // Children join the next grid cell (a nested add while placing only adds).
    bool addView(Platform::CView* view, Platform::CView* before = nullptr) override;
    bool addView(Platform::CView* view, const Platform::CRect& mouseableArea,
                 bool mouseEnabled = true) override;

    GridLayoutStrategy& getLayout() { return layout; }

protected:
    const NamedContainerProperties& current() { return getProperties(getVariantName()); }

private:
    GridLayoutStrategy layout;
    bool placing = false;
};
} // namespace Vuvazi
