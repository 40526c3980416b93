#pragma once

#include "ui/editor/ContainerSkin.h"
#include "ui/widgets/GridLayoutStrategy.h"
#include "ui/widgets/OverlayedContainer.h"
#include "ui/widgets/StrategyContainer.h"

#include <vector>

namespace Vuvazi
{
/** The container under every scripted container: an overlay container drawn from the records of
    its skin class ("CustomClass" here; the scripted containers answer their own). The scripted
    containers stand on it laid out by a grid (GridContainer). Message thread only. */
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

    using OverlayedContainer::addView;
    bool addView(Platform::CView* view, const Platform::CRect& mouseableArea,
                 bool mouseEnabled = true) override;

protected:
    const NamedContainerProperties& current() { return getProperties(getVariantName()); }
    /** Gives copy this container's hover, look and mouse state and copies of its children. */
    void copyInto(NamedContainer& copy) const;
};

/** The grid-laid-out named container the scripted containers are built on: children added to
    it go to the next grid cell once it has one (until then they keep their own places). */
using GridContainer = StrategyContainer<GridLayoutStrategy, NamedContainer>;
} // namespace Vuvazi
