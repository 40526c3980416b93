#pragma once

#include "platform/gui/GuiTypes.h"

#include <cstdint>

namespace Platform
{
class CFrame;
}

namespace Vuvazi
{
class TreeStructure;

/** Pop-up menus of trees. */
class Menu
{
public:
    /** Shows tree as an option menu of the given style at a point in frame coordinates: one
        sub-menu per distinct path prefix (made once), each entry tagged with its item index,
        the item at checkedIndex checked. Answers the index of the item picked (through
        sub-menus), -1 when the menu was dismissed or there is no frame. */
    static int popupTreeMenu(std::int32_t style, Platform::CFrame* frame,
                             const Platform::CButtonState& buttons, const Platform::CPoint& framePoint,
                             const TreeStructure& tree, int checkedIndex);
};
} // namespace Vuvazi
