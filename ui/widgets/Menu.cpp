/*
 * Builds a nested option menu from the flat item list of a tree, shows it and maps the pick back
 * to an item index. Each item's path is walked from the root menu down, making sub-menus on first
 * use, and its last part becomes an entry or a separator. The item index travels as the entry's
 * tag, which is read back once the popup returns.
 */
#include "ui/widgets/Menu.h"

#include "platform/gui/CFrame.h"
#include "platform/gui/COptionMenu.h"
#include "ui/widgets/TreeStructure.h"

#include <map>
#include <string>

namespace Vuvazi
{
using namespace Platform;

namespace
{
std::int32_t menuFlags(std::int32_t treeFlags)
{
    std::int32_t flags = CMenuItem::kNoFlags;
    if (treeFlags & TreeStructure::flagDisabled) flags |= CMenuItem::kDisabled;
    if (treeFlags & TreeStructure::flagTitle) flags |= CMenuItem::kTitle;
    if (treeFlags & TreeStructure::flagChecked) flags |= CMenuItem::kChecked;
    if (treeFlags & TreeStructure::flagSeparator) flags |= CMenuItem::kSeparator;
    return flags;
}
} // namespace

int Menu::popupTreeMenu(std::int32_t style, CFrame* frame, const CButtonState& buttons,
                        const CPoint& framePoint, const TreeStructure& tree, int checkedIndex)
{
    if (!frame) return -1;
    SharedPointer<COptionMenu> root(new COptionMenu({}, nullptr, -1, style), true);
    // Sub-menus by their path prefix (the parts joined with a 0 byte, which no label holds).
    std::map<std::string, COptionMenu*> submenus;
    const auto& items = tree.getItems();
    for (std::size_t i = 0; i < items.size(); ++i)
    {
        std::int32_t treeFlags = 0;
        // Called for the flags alone, as the returned text is dropped; the last part's own prefix
        // is read below into the same variable.
        TreeStructure::stripFlagPrefix(items[i], treeFlags);
        std::vector<std::string> path = tree.splitPath(items[i]);
        std::string entry = TreeStructure::stripFlagPrefix(path.back(), treeFlags);
        // What stays in path names sub-menus only, so an item of one part goes straight into the
        // root.
        path.pop_back();
        COptionMenu* menu = root.get();
        std::string prefix;
        for (const auto& part : path)
        {
            // Parts A and B give the keys "A\0" and "A\0B\0". The 0 byte keeps "ab", "c" apart
            // from "a", "bc".
            prefix += part;
            prefix += '\0';
            auto it = submenus.find(prefix);
            if (it == submenus.end())
            {
                auto* submenu = new COptionMenu({}, nullptr, -1, style);
                menu->addEntry(submenu, part);
                it = submenus.emplace(prefix, submenu).first;
            }
            menu = it->second;
        }
        std::int32_t flags = menuFlags(treeFlags);
        if (flags & CMenuItem::kSeparator)
        {
            menu->addSeparator();
            // A separator gets no tag, yet i still counts it, so later tags stay equal to item
            // indices.
            continue;
        }
        if (static_cast<int>(i) == checkedIndex) flags |= CMenuItem::kChecked;
        menu->addEntry(new CMenuItem(entry, flags, nullptr, static_cast<std::int32_t>(i)));
    }
    if (!root->popup(frame, framePoint)) return -1;
    std::int32_t index = -1;
    // The pick may lie in a sub-menu, so index counts within picked, not within the tree; the tag
    // gives the tree index.
    COptionMenu* picked = root->getLastItemMenu(index);
    CMenuItem* item = picked ? picked->getEntry(index) : nullptr;
    return item ? item->getTag() : -1;
}
} // namespace Vuvazi
