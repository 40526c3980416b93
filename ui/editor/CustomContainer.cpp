/*
 * Builds a panel container from its description and lets scripts add and remove items afterwards.
 * Setup reads the grid and skin first, then makes each described child through the factory,
 * initialises it and adds its view, either in the grid or at a given place. Items from scripts go
 * through the same view adding, with extra checks against loops and double parents. Looks come
 * from the shared records under the item's class name.
 */
#include "ui/editor/CustomContainer.h"

#include "ui/editor/CustomPluginUI.h"
#include "ui/editor/PanelScriptNames.h"

#include <picojson.h>

namespace Vuvazi
{
PanelItemFactory& PanelItemFactory::get()
{
    // Made on the first call and shared by all containers, so a kind registered once is known to
    // each of them.
    static PanelItemFactory factory;
    return factory;
}

CustomContainer::CustomContainer(std::string name)
    : CustomPanelItemControl<GridContainer>(std::move(name), Platform::CRect{0.0, 0.0, 1.0, 1.0})
{
    // Children keep the places their skins give them until the container is given grid cells.
    getLayout().setEnabled(false);
}

void CustomContainer::init(const picojson::value& description, const std::string& name,
                           const std::string& itemClassName, CustomPluginUI* ownerUI)
{
    CustomPanelItem::init(description, name, itemClassName, ownerUI);
    setHoverTracking(getBoolProperty("hasHover", false));
    setViewSize(getOwnRect(getViewSize()));
    setMouseableArea(getViewSize());
    GridLayoutStrategy::Settings grid;
    grid.origin = getPointProperty(PanelScriptNames::gridOrigin, {});
    grid.cellSize = getPointProperty(PanelScriptNames::gridCellSize, {});
    grid.columns = getIntProperty(PanelScriptNames::gridColumns, 0);
    // The grid has to be in place before createChildren runs, which skips cells and reads whether
    // the layout is on.
    getLayout().setSettings(grid);
    // One positive dimension is enough: a cell size of (40, 0) turns the grid on, (0, 0) leaves
    // children at their own places.
    getLayout().setEnabled(grid.cellSize.x > 0.0 || grid.cellSize.y > 0.0);
    applySkin();
    // picojson's get by key needs an object. An item initialised by addItem comes with a null
    // description and so gets no children here.
    if (description.is<picojson::object>())
    {
        const picojson::value& children = description.get("items");
        if (children.is<picojson::array>()) createChildren(children, ownerUI);
    }
}

void CustomContainer::createChildren(const picojson::value& children, CustomPluginUI* ownerUI)
{
    for (const picojson::value& child : children.get<picojson::array>())
    {
        if (!child.is<picojson::object>()) continue;
        const picojson::value& type = child.get("type");
        if (!type.is<std::string>()) continue;
        const std::string& kind = type.get<std::string>();
        // Only moves the grid on by one cell; no item is made, so the next child lands one cell
        // further.
        if (kind == "none")
        {
            getLayout().skipCell();
            continue;
        }
        const picojson::value& skinClass = child.get("class");
        // Without a "class" the kind doubles as skin class: {"type": "Canvas"} is created and
        // initialised as "Canvas".
        const std::string childClass = skinClass.is<std::string>() ? skinClass.get<std::string>() : kind;
        CustomPanelItem* item = getFactory().create(kind, childClass);
        // A kind the factory gives no item for is passed over without using up a cell, and the
        // remaining children are still made.
        if (!item) continue;
        item->init(child, childClass, childClass, ownerUI);
        Platform::CView* view = item->getView();
        const picojson::value& x = child.get("x");
        const picojson::value& y = child.get("y");
        // One coordinate is enough; the other stays as init left it. With a frame at (10, 5),
        // {"x": 30} moves the child to (30, 5).
        if (x.is<double>() || y.is<double>())
        {
            Platform::CRect frame = view->getViewSize();
            frame.moveTo(x.is<double>() ? x.get<double>() : frame.left,
                         y.is<double>() ? y.get<double>() : frame.top);
            view->setViewSize(frame);
            view->setMouseableArea(frame);
            const bool gridOn = getLayout().isEnabled();
            // The layout is off only while this view is added, so the grid doesn't move it from
            // the given place. The earlier state is put back for the children that follow.
            getLayout().setEnabled(false);
            addView(view);
            getLayout().setEnabled(gridOn);
        }
        else
            addView(view);
    }
}

Platform::CView* CustomContainer::addItem(CustomPanelItem* item)
{
    if (!item) return nullptr;
    Platform::CView* view = item->getView();
    if (!view) return nullptr;
    // A container inside itself would draw and attach forever.
    if (isDescendantOf(view)) return nullptr;
    // An item made by a script may have no owner yet. It is initialised with an empty description
    // before its view joins, and only when this container has an owner to pass on.
    if (!item->getOwner() && getOwner())
        item->init(picojson::value(), item->getName(), item->getItemClassName(), getOwner());
    UnplacedItems::remove(item);
    if (!addView(view)) return nullptr;
    return view;
}

bool CustomContainer::removeItem(CustomPanelItem* item)
{
    return item && item->getView() && removeView(item->getView(), true);
}

const NamedContainerProperties& CustomContainer::getProperties(const char* variant)
{
    return NamedContainerProperties::of(getItemClassName(), variant);
}

const ContainerBorderProperties& CustomContainer::getBorderProperties(const char* variant)
{
    return ContainerBorderProperties::of(getItemClassName(), variant);
}

void CustomContainer::hoverChanged()
{
    // The skin is applied before the script runs, so looks that "whenEnter" or "whenLeave" changes
    // are not overwritten by it.
    applySkin();
    callScript(isHovered() ? "whenEnter" : "whenLeave");
}

Platform::CMouseEventResult CustomContainer::onMouseDown(Platform::CPoint& where,
                                                         const Platform::CButtonState& buttons)
{
    // With a child under the mouse, GridContainer is called directly, which steps over the item's
    // own press handling.
    if (getViewAt(where, false, true)) return GridContainer::onMouseDown(where, buttons);
    return CustomPanelItemControl<GridContainer>::onMouseDown(where, buttons);
}

CustomPanelItem* CustomContainer::scriptAddItem(CustomPanelItem* item)
{
    if (!item) throw std::runtime_error("addItem needs an item");
    // Checked here because addItem itself doesn't look for a parent; a script has to remove the
    // item from its old panel first.
    if (item->getView() && item->getView()->getParentView())
        throw std::runtime_error("the item is already on a panel");
    if (!addItem(item)) throw std::runtime_error("the item could not be added");
    return item;
}

void CustomContainer::scriptRemoveItem(CustomPanelItem* item)
{
    if (!removeItem(item)) throw std::runtime_error("the item is not on this panel");
}
} // namespace Vuvazi
