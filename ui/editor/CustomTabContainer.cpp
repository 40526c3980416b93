/*
 * Fills a tabbed container with items from two sources: the "items" array of its description, read
 * by init, and items that scripts hand over through addTabItem. Tabs added before the container
 * had an owner are initialised when init supplies one.
 */
#include "ui/editor/CustomTabContainer.h"

#include "platform/script/Dukglue.h"
#include "ui/editor/CustomPluginUI.h"

#include <picojson.h>

#include <stdexcept>

namespace Vuvazi
{
CustomTabContainer::CustomTabContainer(std::string name)
    : CustomPanelItem(std::move(name)), TabbedContainer(Platform::CRect{0.0, 0.0, 1.0, 1.0})
{
    setTransparency(true);
}

CustomTabContainer::~CustomTabContainer()
{
    // The script object stops reaching the container while it is still whole.
    releaseScriptObject();
}

void CustomTabContainer::init(const picojson::value& description, const std::string& name,
                              const std::string& itemClassName, CustomPluginUI* ownerUI)
{
    CustomPanelItem::init(description, name, itemClassName, ownerUI);
    const Platform::CRect frame = getOwnRect(getViewSize());
    setViewSize(frame);
    setMouseableArea(frame);
    // These tabs arrived while there was no owner to pass on. They must be caught up here, as
    // addTabItem does not return to them.
    for (Platform::CView* tab : tabs)
        if (auto* item = dynamic_cast<CustomPanelItem*>(tab); item && !item->getOwner() && ownerUI)
            item->init(picojson::value(), item->getName(), item->getItemClassName(), ownerUI);
    if (!description.is<picojson::object>()) return;
    const picojson::value& items = description.get("items");
    if (!items.is<picojson::array>()) return;
    for (const picojson::value& child : items.get<picojson::array>())
    {
        // Malformed entries are skipped one by one, so a bad entry does not stop the tabs after
        // it.
        if (!child.is<picojson::object>() || !child.get("type").is<std::string>()) continue;
        const std::string& kind = child.get("type").get<std::string>();
        const picojson::value& skinClass = child.get("class");
        // An entry with only the type "Panel" uses "Panel" as its class; adding the class "Side"
        // makes it "Side".
        const std::string childClass = skinClass.is<std::string>() ? skinClass.get<std::string>() : kind;
        CustomPanelItem* item = getItemFactory().create(kind, childClass);
        if (!item) continue;
        item->init(child, childClass, childClass, ownerUI);
        Platform::CView* view = item->getView();
        // Until a tab is accepted the item belongs to this loop: without a view it is deleted
        // directly, and with one it is let go through the view.
        if (!view)
            delete item;
        else if (!addTab(view))
            view->forget();
    }
}

bool CustomTabContainer::addTabItem(CustomPanelItem* item)
{
    if (!item) return false;
    Platform::CView* view = item->getView();
    // Refuses the container itself and anything that contains it, which would make the view tree
    // circular.
    if (!view || view == this || view->getParentView() || isDescendantOf(view)) return false;
    // The tab list is searched as well, so a view that is already a tab is refused even if it has
    // no parent at the moment.
    for (Platform::CView* tab : tabs)
        if (tab == view) return false;
    if (!item->getOwner() && getOwner())
        item->init(picojson::value(), item->getName(), item->getItemClassName(), getOwner());
    // Once it is a tab, the release of the script context must no longer reach it.
    UnplacedItems::remove(item);
    return addTab(view);
}

void CustomTabContainer::scriptAddTab(CustomPanelItem* item)
{
    if (!addTabItem(item)) throw std::runtime_error("the item cannot be a tab of this panel");
}
} // namespace Vuvazi
