#pragma once

#include "ui/editor/CustomPanelItem.h"
#include "ui/editor/ScrollEasing.h"
#include "ui/widgets/ScrollingBoxesListDisplayer.h"

#include <string>

namespace Vuvazi
{
/** A scripted panel item over a scrolling list of row boxes: the kinds built on it say how many
    rows there are and make each row's box. Its glides ease out along 1 - 2^(-10 t) and a
    rebuild keeps the row boxes it already has, so rows a script holds stay valid. Its frame is
    read under its class name when it is initialised ("position", "size"); the scrollbar width is
    "scrollbarWidth" of "CustomClass" (the skin's "scrollbarWidth", else 10). No script class
    makes one: scripts reach a list only through the item members every panel item has. */
class CustomScrollList : public CustomPanelItem, public ScrollingBoxesListDisplayer
{
public:
    explicit CustomScrollList(std::string name);
    ~CustomScrollList() override;
    PLUME_GUI_CLASS(CustomScrollList, ScrollingBoxesListDisplayer)

    void init(const picojson::value& description, const std::string& name, const std::string& className,
              CustomPluginUI* owner) override;
    Platform::CView* getView() override { return this; }
    /** The child at index. */
    using Platform::CViewContainer::getView;
    Platform::CBaseObject* newCopy() const override { return nullptr; }
    void onIdle() override { notifyIdle(); }

    bool keepsExistingRows() const override { return true; }
    Easing getScrollEasing() const override { return &scrollEasing; }
};
} // namespace Vuvazi
