#pragma once

#include "ui/editor/ScrollbarDrawer.h"
#include "ui/widgets/GuiProperties.h"
#include "ui/widgets/IScrollingContainer.h"
#include "ui/widgets/NamedObject.h"

#include <string>

namespace Vuvazi
{
/** A scroll container whose frame, content size, scrollbar width, background and scrollbar look
    come from the skin of class Name (Name.P, with Name.template naming a fallback class). */
template <const char* Name>
class ScrollingContainer : public IScrollingContainer, public NamedObject<Name>, public ScrollbarDrawer
{
public:
    using Named = NamedObject<Name>;

    ScrollingContainer()
        : IScrollingContainer(
              skinRect(), contentRect(skinRect()),
              Named::read("scrollbarWidth", GuiProperties::get().lookupInt("scrollbarWidth", 10)))
    {
        loadSkin(Name);
        if (Platform::CBitmap* bitmap =
                Named::read("workspaceBackgroundBitmap", static_cast<Platform::CBitmap*>(nullptr)))
        {
            setContainerSize({0.0, 0.0, bitmap->getWidth(), bitmap->getHeight()});
            setBackground(bitmap);
            getContainer()->setBackground(bitmap);
        }
        if (Named::read("autohideScrollbars", false)) setStyle(getStyle() | kAutoHideScrollbars);
        setBackgroundColor(Named::read("backgroundColor", Platform::kTransparentCColor));
        for (Platform::CScrollbar* bar : {getVerticalScrollbar(), getHorizontalScrollbar()})
            if (bar) bar->setDrawer(this);
    }
    PLUME_GUI_CLASS(ScrollingContainer, IScrollingContainer)

    /** Transparent exactly when the colour is not fully opaque. */
    void setBackgroundColor(Platform::CColor colour) override
    {
        setTransparency(colour.alpha != 255);
        IScrollingContainer::setBackgroundColor(colour);
    }

    /** The rectangle of the class's key; the template class's, then (0, 0, 1, 1), by default. */
    static Platform::CRect skinRect()
    {
        GuiProperties& skin = GuiProperties::get();
        Platform::CRect fallback{0.0, 0.0, 1.0, 1.0};
        const std::string base = skin.lookupStringOrEmpty(std::string(Name) + ".template");
        if (!base.empty()) fallback = skin.lookupRect(base, fallback);
        return skin.lookupRect(Name, fallback);
    }

    /** "workspaceSize" (0, 0) by default: with no area, the view's own rectangle. */
    static Platform::CRect contentRect(const Platform::CRect& viewRect)
    {
        const Platform::CPoint size = Named::read("workspaceSize", Platform::CPoint{0.0, 0.0});
        if (size.x * size.y == 0.0) return viewRect;
        return {0.0, 0.0, size.x, size.y};
    }
};
} // namespace Vuvazi
