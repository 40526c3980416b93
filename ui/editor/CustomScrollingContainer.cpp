/*
 * Builds a scroll container from skin properties and lets scripts place items in its content.
 * Construction settles the content size, backgrounds and scrollbar style, and init later applies
 * the frame of the item's own class. An added item is checked, given an owner if it lacks one,
 * taken off the unplaced list and then put in the view tree.
 */
#include "ui/editor/CustomScrollingContainer.h"

#include "platform/gui/CBitmap.h"
#include "ui/editor/CustomPluginUI.h"

#include <picojson.h>

#include <stdexcept>

namespace Vuvazi
{
namespace
{
using Class = NamedObject<CustomClassName>;

// Resolved from the inside out: a 1 by 1 rectangle is the last resort, the template's rectangle
// replaces it when one is named, and the class's own entry overrides both.
Platform::CRect classRect()
{
    GuiProperties& skin = GuiProperties::get();
    Platform::CRect fallback{0.0, 0.0, 1.0, 1.0};
    const std::string base = skin.lookupStringOrEmpty(std::string(CustomClassName) + ".template");
    if (!base.empty()) fallback = skin.lookupRect(base, fallback);
    return skin.lookupRect(CustomClassName, fallback);
}

Platform::CRect workspace(const Platform::CRect& view)
{
    const Platform::CPoint size = Class::read("workspaceSize", Platform::CPoint{0.0, 0.0});
    // One zero dimension is enough to fall back to the visible area, so 300 by 0 is treated as no
    // size at all.
    if (size.x * size.y == 0.0) return view;
    return {0.0, 0.0, size.x, size.y};
}
} // namespace

CustomScrollingContainer::CustomScrollingContainer(std::string name)
    : CustomPanelItem(std::move(name)),
      IScrollingContainer(classRect(), workspace(classRect()),
                          Class::read("scrollbarWidth", GuiProperties::get().lookupInt("scrollbarWidth", 10)))
{
    if (Platform::CBitmap* bitmap =
            Class::read("workspaceBackgroundBitmap", static_cast<Platform::CBitmap*>(nullptr)))
    {
        // The bitmap's dimensions replace the workspace size passed to the base above, so the
        // content matches its background exactly.
        setContainerSize({0.0, 0.0, bitmap->getWidth(), bitmap->getHeight()});
        setBackground(bitmap);
        getContainer()->setBackground(bitmap);
    }
    if (Class::read("autohideScrollbars", false)) setStyle(getStyle() | kAutoHideScrollbars);
    setBackgroundColor(Class::read("backgroundColor", Platform::kTransparentCColor));
}

CustomScrollingContainer::~CustomScrollingContainer()
{
    releaseScriptObject();
}

void CustomScrollingContainer::setBackgroundColor(Platform::CColor colour)
{
    // Alpha 255 is opaque; 254 already makes the view transparent, so what lies behind it gets
    // drawn.
    setTransparency(colour.alpha != 255);
    IScrollingContainer::setBackgroundColor(colour);
}

void CustomScrollingContainer::init(const picojson::value& description, const std::string& name,
                                    const std::string& itemClassName, CustomPluginUI* ownerUI)
{
    CustomPanelItem::init(description, name, itemClassName, ownerUI);
    const Platform::CRect frame = getOwnRect(getViewSize());
    setViewSize(frame);
    setMouseableArea(frame);
}

Platform::CView* CustomScrollingContainer::addItem(CustomPanelItem* item)
{
    if (!item) return nullptr;
    Platform::CView* view = item->getView();
    // A view can have only one parent, and placing a view that contains this container would close
    // a loop in the tree.
    if (!view || view->getParentView() || isDescendantOf(view)) return nullptr;
    // An item created by a script has had no owner to initialise it, so that happens here, before
    // it becomes visible in the tree. One with an owner is not initialised twice.
    if (!item->getOwner() && getOwner())
        item->init(picojson::value(), item->getName(), item->getItemClassName(), getOwner());
    UnplacedItems::remove(item);
    if (!addView(view)) return nullptr;
    return view;
}

bool CustomScrollingContainer::removeItem(CustomPanelItem* item)
{
    return item && item->getView() && removeView(item->getView(), true);
}

CustomPanelItem* CustomScrollingContainer::scriptAddItem(CustomPanelItem* item)
{
    // Turns the quiet null result of addItem into an exception, so a script cannot mistake a
    // refusal for success.
    if (!addItem(item)) throw std::runtime_error("the item could not be added");
    return item;
}

void CustomScrollingContainer::scriptRemoveItem(CustomPanelItem* item)
{
    if (!removeItem(item)) throw std::runtime_error("the item is not on this panel");
}
} // namespace Vuvazi
