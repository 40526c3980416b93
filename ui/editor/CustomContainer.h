#pragma once

#include "ui/editor/CustomPanelItemControl.h"
#include "ui/editor/NamedContainer.h"
#include "ui/editor/PanelItemFactory.h"

namespace Vuvazi
{
/** "Panel": a scripted container. Its looks are read under its class name; its children come
    from the description's "items" ("type" picks the kind through the panel-item factory, "none"
    leaves a grid cell empty, "class" names the child's skin class, "x" and "y" place it outside
    the grid); scripts add more with "addItem". The grid is the class's "gridOrigin",
    "gridCellSize" and "gridColumns"; without a cell size children keep their own places. Hover
    calls "whenEnter" and "whenLeave". */
class CustomContainer : public CustomPanelItemControl<GridContainer>
{
public:
    explicit CustomContainer(std::string name);
    PLUME_GUI_CLASS(CustomContainer, GridContainer)
    using CustomPanelItemControl<GridContainer>::getView;
    /** The child at index. */
    using GridContainer::getView;

    void init(const picojson::value& description, const std::string& name, const std::string& className,
              CustomPluginUI* owner) override;

    /** The item's view, after initialising it with this container's owner when it has none;
        none for a null item, one without a view, or the container itself or one holding it.
        The container takes over the item. */
    Platform::CView* addItem(CustomPanelItem* item);
    /** Takes the item's view out of the container and releases it; false when it is no child. */
    bool removeItem(CustomPanelItem* item);
    static PanelItemFactory& getFactory() { return PanelItemFactory::get(); }

    const char* getOwnVariant() override { return isHovered() ? VARIANT_HOVER : VARIANT_NONE; }
    const char* getVariantName() override { return getVariant(); }
    const NamedContainerProperties& getProperties(const char* variant) override;
    const ContainerBorderProperties& getBorderProperties(const char* variant) override;
    Platform::CBitmap* getBackgroundBitmap() override { return current().backgroundBitmap.get(); }
    void hoverChanged() override;

    /** Children take the press first; the item's scripts get what no child took. */
    Platform::CMouseEventResult onMouseDown(Platform::CPoint& where,
                                            const Platform::CButtonState& buttons) override;

    // Script members
    CustomPanelItem* scriptAddItem(CustomPanelItem* item);
    void scriptRemoveItem(CustomPanelItem* item);

private:
    void createChildren(const picojson::value& items, CustomPluginUI* owner);
};
} // namespace Vuvazi
