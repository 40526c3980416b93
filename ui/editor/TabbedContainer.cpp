/*
 * Switches between tab views by adding the chosen one as a child and removing the one before it.
 * Two indices drive this: requestedTab records the choice at once, while currentTab changes only
 * when the swap happens, which needs an attached container. Each swap balances the reference
 * counts so that the hold kept in the tab list survives.
 */
#include "ui/editor/TabbedContainer.h"

#include <algorithm>

namespace Vuvazi
{
TabbedContainer::TabbedContainer(const Platform::CRect& size) : CViewContainer(size) {}

TabbedContainer::~TabbedContainer()
{
    // The shown tab leaves as a child with the container; every tab loses the container's own hold.
    auto held = std::move(tabs);
    // A moved-from vector has no guaranteed contents, so it is emptied explicitly before the tabs
    // are released.
    tabs.clear();
    for (Platform::CView* tab : held)
        tab->forget();
}

bool TabbedContainer::addTab(Platform::CView* tab)
{
    if (!tab || tab == this || std::find(tabs.begin(), tabs.end(), tab) != tabs.end()) return false;
    tabs.push_back(tab);
    return true;
}

Platform::CView* TabbedContainer::getTab(int index) const
{
    return index >= 0 && index < getNumTabs() ? tabs[static_cast<std::size_t>(index)] : nullptr;
}

void TabbedContainer::fillWith(Platform::CView* tab, bool invalidate)
{
    const Platform::CRect area{0.0, 0.0, getWidth(), getHeight()};
    tab->setViewSize(area, invalidate);
    tab->setMouseableArea(area);
}

void TabbedContainer::selectTab(int index)
{
    if (index < 0 || index == currentTab || index >= getNumTabs()) return;
    requestedTab = index;
    if (!isAttached()) return;
    if (Platform::CView* shown = getTab(currentTab))
    {
        // The container keeps its own hold on the tab it hides.
        shown->remember();
        removeView(shown, true);
    }
    currentTab = index;
    Platform::CView* tab = tabs[static_cast<std::size_t>(index)];
    // The child list needs a reference of its own; it is given back if the view is not accepted.
    tab->remember();
    if (!addView(tab)) tab->forget();
    if (layoutMode == 2)
        fillWith(tab, true);
    else if (layoutMode == 1)
        sizeToFit();
}

void TabbedContainer::setViewSize(const Platform::CRect& rect, bool invalidate)
{
    CViewContainer::setViewSize(rect, invalidate);
    if (layoutMode != 2) return;
    // While detached, the tab to size is the one that attaching will show.
    if (Platform::CView* tab = getTab(isAttached() ? currentTab : requestedTab)) fillWith(tab, invalidate);
}

bool TabbedContainer::attached(Platform::CView* parent)
{
    const bool done = CViewContainer::attached(parent);
    // Runs after the base call because selectTab only swaps views once the container is attached.
    if (requestedTab != -1 && requestedTab != currentTab) selectTab(requestedTab);
    return done;
}
} // namespace Vuvazi
