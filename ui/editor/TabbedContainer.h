#pragma once

#include "platform/gui/CViewContainer.h"

#include <vector>

namespace Vuvazi
{
/** A view container showing one of its tab views at a time. A tab chosen before the container is
    attached is shown when it attaches. Layout mode 0 leaves sizes alone, 1 sizes the container
    to fit the shown tab, 2 sizes the shown tab to fill the container. The container holds one
    reference to every tab; the shown tab is also its child. Message thread only. */
class TabbedContainer : public Platform::CViewContainer
{
public:
    explicit TabbedContainer(const Platform::CRect& size);
    ~TabbedContainer() override;
    PLUME_GUI_CLASS(TabbedContainer, CViewContainer)

    /** Adds a tab at the end, taking over the caller's reference; false for none or one already
        a tab. */
    bool addTab(Platform::CView* tab);
    /** Shows the tab of index; an index out of range or the tab shown does nothing. */
    void selectTab(int index);
    int getCurrentTab() const { return currentTab; }
    int getRequestedTab() const { return requestedTab; }
    int getNumTabs() const { return static_cast<int>(tabs.size()); }
    Platform::CView* getTab(int index) const;
    void setLayoutMode(int mode) { layoutMode = mode; }
    int getLayoutMode() const { return layoutMode; }

    void setViewSize(const Platform::CRect& rect, bool invalidate = true) override;
    bool attached(Platform::CView* parent) override;

protected:
    /** Gives the tab the container's whole area, at its origin. */
    void fillWith(Platform::CView* tab, bool invalidate);

    int layoutMode = 0;
    int currentTab = -1;
    int requestedTab = -1;
    std::vector<Platform::CView*> tabs;
};
} // namespace Vuvazi
