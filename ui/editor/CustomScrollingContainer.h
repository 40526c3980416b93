#pragma once

#include "ui/editor/CustomPanelItem.h"
#include "ui/widgets/IScrollingContainer.h"
#include "ui/widgets/NamedObject.h"

namespace Vuvazi
{
/** "ScrollingPanel": a scripted scroll container. Its scroll look is the class "CustomClass"'s:
    "workspaceSize" and "workspaceBackgroundBitmap" (the content size and background),
    "scrollbarWidth", "autohideScrollbars" and "backgroundColor" (transparent unless fully
    opaque); its own frame is read under its class name. Scripts place items in its content with
    "addItem" and take them out with "removeItem". Its idle hook calls "whenIdle". */
class CustomScrollingContainer : public CustomPanelItem,
                                 public IScrollingContainer,
                                 public NamedObject<CustomClassName>
{
public:
    using Named = NamedObject<CustomClassName>;

    explicit CustomScrollingContainer(std::string name);
    ~CustomScrollingContainer() override;
    PLUME_GUI_CLASS(CustomScrollingContainer, IScrollingContainer)
    using CustomPanelItem::getBitmapProperty;
    using CustomPanelItem::getBoolProperty;
    using CustomPanelItem::getColorProperty;
    using CustomPanelItem::getIntProperty;
    using CustomPanelItem::getOwnRect;
    using CustomPanelItem::getPointProperty;

    void init(const picojson::value& description, const std::string& name, const std::string& className,
              CustomPluginUI* owner) override;
    Platform::CView* getView() override { return this; }
    /** The child at index. */
    using Platform::CViewContainer::getView;
    Platform::CBaseObject* newCopy() const override { return nullptr; }
    void onIdle() override { notifyIdle(); }

    /** Transparent exactly when the colour is not fully opaque. */
    void setBackgroundColor(Platform::CColor colour) override;

    /** The item's view in the scrolled content, initialised with this container's owner when it
        has none; none for what cannot be placed. */
    Platform::CView* addItem(CustomPanelItem* item);
    bool removeItem(CustomPanelItem* item);

    // Script members
    CustomPanelItem* scriptAddItem(CustomPanelItem* item);
    void scriptRemoveItem(CustomPanelItem* item);
};
} // namespace Vuvazi
