#pragma once

#include "platform/gui/CView.h"
#include "ui/widgets/Menu.h"
#include "ui/widgets/TreeStructureWithData.h"

#include <string>
#include <utility>

namespace Vuvazi
{
/** Gives Widget a pop-up menu of T-valued items: a click that isMenuClick accepts (the left
    button alone) pops up the tree fillMenu fills, and the item picked reaches applyChoice with
    its value (a default-made T when it has none) and its label without the flag prefix. */
template <typename Widget, typename T, typename Tree = TreeStructureWithData<T>>
class WidgetWithMenu : public Widget
{
public:
    template <typename... Args> explicit WidgetWithMenu(Args&&... args) : Widget(std::forward<Args>(args)...)
    {
    }

    Platform::CMouseEventResult onMouseDown(Platform::CPoint& where,
                                            const Platform::CButtonState& buttons) override
    {
        if (!isMenuClick(buttons)) return Widget::onMouseDown(where, buttons);
        popupMenu(where, buttons);
        return Platform::kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }

    /** Where the last menu click was, in the widget's parent coordinates. */
    Platform::CPoint lastClickPosition{0.0, 0.0};

    /** Exactly the left button of the five (modifier keys are not looked at). */
    virtual bool isMenuClick(const Platform::CButtonState& buttons)
    {
        return buttons.getButtonState() == Platform::kLButton;
    }
    virtual std::string getMenuSeparator() { return "\\"; }
    virtual void fillMenu(Tree& tree) = 0;
    virtual void applyChoice(const T& value, const std::string& label) = 0;
    /** The item shown checked; none (-1) here. */
    virtual int getCurrentIndex(Tree& tree) { return -1; }
    virtual std::int32_t getMenuStyle() { return 16; }
    /** Where the menu opens, in the widget's parent coordinates. */
    virtual Platform::CPoint getMenuPosition(const Platform::CPoint& where) { return where; }

    virtual void popupMenu(const Platform::CPoint& where, const Platform::CButtonState& buttons)
    {
        Platform::SharedPointer<Platform::CView> self(this);
        lastClickPosition = where;
        Tree tree(getMenuSeparator());
        fillMenu(tree);
        Platform::CPoint at = getMenuPosition(where);
        this->localToFrame(at);
        const int index =
            Menu::popupTreeMenu(getMenuStyle(), this->getFrame(), buttons, at, tree, getCurrentIndex(tree));
        if (index >= 0) onMenuResult(index, tree, index);
    }

    virtual void onMenuResult(int result, Tree& tree, int index)
    {
        const auto value = tree.getValue(index);
        applyChoice(value ? *value : T{}, TreeStructure::stripFlagPrefix(tree.getLabel(index)));
    }
};
} // namespace Vuvazi
