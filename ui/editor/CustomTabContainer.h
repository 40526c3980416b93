#pragma once

#include "ui/editor/CustomPanelItem.h"
#include "ui/editor/PanelItemFactory.h"
#include "ui/editor/TabbedContainer.h"

namespace Vuvazi
{
/** "TabbedPanel": a scripted container showing one of its tabs. Its frame is read under its class
    name; its tabs come from the description's "items" (made by the panel-item factory) and from
    the script ("addTab"), which also sets "layoutMode" and shows a tab with "selectTab". Its idle
    hook calls "whenIdle". */
class CustomTabContainer : public CustomPanelItem, public TabbedContainer
{
public:
    explicit CustomTabContainer(std::string name);
    ~CustomTabContainer() override;
    PLUME_GUI_CLASS(CustomTabContainer, TabbedContainer)

    void init(const picojson::value& description, const std::string& name, const std::string& className,
              CustomPluginUI* owner) override;
    Platform::CView* getView() override { return this; }
    /** The child at index. */
    using Platform::CViewContainer::getView;
    Platform::CBaseObject* newCopy() const override { return nullptr; }
    /** The process-wide panel-item factory its description's tabs are made by. */
    virtual PanelItemFactory& getItemFactory() { return PanelItemFactory::get(); }
    void onIdle() override { notifyIdle(); }

    /** Makes item a tab, initialising it with this container's owner when it has none; false for
        none, one without a view, one already placed or this container itself. */
    bool addTabItem(CustomPanelItem* item);

    // Script members
    void scriptAddTab(CustomPanelItem* item);
    void scriptSelectTab(std::int32_t index) { selectTab(index); }
    std::int32_t scriptGetCurrentTab() { return getCurrentTab(); }
    std::int32_t scriptGetLayoutMode() { return getLayoutMode(); }
    void scriptSetLayoutMode(std::int32_t mode) { setLayoutMode(mode); }
};
} // namespace Vuvazi
