/*
 * Builds menus from reference-counted entries and runs one as a blocking call that returns a
 * checked choice. A menu holds one reference on each entry it lists and an entry holds one on its
 * sub-menu, so releasing the root lets go of the whole tree. Showing a menu goes through one
 * presenter slot shared by all menus, with the JUCE pop-up used when the slot is empty. While the
 * presenter runs, a session registered with the frame lets the frame end the menu early.
 */
#include "platform/gui/COptionMenu.h"

#include "platform/gui/CFrame.h"

#include <algorithm>
#include <functional>

namespace Platform
{
CMenuItem::CMenuItem(std::string title, std::int32_t flags, COptionMenu* submenu, std::int32_t tag)
    : title(std::move(title)), flags(flags), submenu(submenu), tag(tag)
{
    if (submenu) submenu->remember();
}

CMenuItem::~CMenuItem()
{
    if (submenu) submenu->forget();
}

void CMenuItem::setEnabled(bool state)
{
    flags = state ? flags & ~kDisabled : flags | kDisabled;
}

void CMenuItem::setChecked(bool state)
{
    flags = state ? flags | kChecked : flags & ~kChecked;
}

namespace
{
std::shared_ptr<MenuPresenter>& installedPresenter()
{
    static std::shared_ptr<MenuPresenter> presenter;
    return presenter;
}

/** Reads a flag prefix: byte 1, flag letters, then a space. */
std::string stripFlags(const std::string& title, std::int32_t& flags)
{
    if (title == "-")
    {
        flags |= CMenuItem::kSeparator;
        return {};
    }
    if (title.empty() || title[0] != '\x01') return title;
    std::size_t i = 1;
    // Letters are added to the flags the caller passed, and unknown ones are dropped with the
    // prefix. Byte 1 followed by "!* Cut" stops at i = 3, giving disabled and checked with the
    // title "Cut". Without a space the whole string counts as prefix and the title is empty.
    for (; i < title.size() && title[i] != ' '; ++i)
    {
        switch (title[i])
        {
        case '!':
            flags |= CMenuItem::kDisabled;
            break;
        case 'T':
            flags |= CMenuItem::kTitle;
            break;
        case '*':
            flags |= CMenuItem::kChecked;
            break;
        case '-':
            flags |= CMenuItem::kSeparator;
            break;
        default:
            break;
        }
    }
    return i < title.size() ? title.substr(i + 1) : std::string();
}
} // namespace

namespace Detail
{
/** The default presenter: JUCE's pop-up over an on-screen frame (defined with the native window). */
MenuChoice presentWithJuce(COptionMenu& menu, CFrame* frame, const CPoint& where);
void dismissJuceMenus();
} // namespace Detail

void setMenuPresenter(std::shared_ptr<MenuPresenter> presenter)
{
    installedPresenter() = std::move(presenter);
}

std::shared_ptr<MenuPresenter> getMenuPresenter()
{
    return installedPresenter();
}

COptionMenu::COptionMenu(const CRect& size, CControlListener* listener, std::int32_t tag, std::int32_t style)
    : CControl(size, listener, tag), style(style)
{
    value = -1.0f;
}

COptionMenu::~COptionMenu()
{
    removeAllEntry();
}

CMenuItem* COptionMenu::addEntry(CMenuItem* item, std::int32_t index)
{
    if (!item) return nullptr;
    if (index < 0 || index >= getNbEntries())
        items.push_back(item);
    else
        items.insert(items.begin() + index, item);
    return item;
}

CMenuItem* COptionMenu::addEntry(const std::string& title, std::int32_t index, std::int32_t flags)
{
    // Kept as its own statement because stripFlags changes flags: inside the constructor's
    // argument list, flags could be read before the prefix was parsed.
    std::string text = stripFlags(title, flags);
    return addEntry(new CMenuItem(std::move(text), flags), index);
}

CMenuItem* COptionMenu::addEntry(COptionMenu* submenu, const std::string& title)
{
    auto* item = new CMenuItem(title, CMenuItem::kNoFlags, submenu);
    if (submenu) submenu->forget(); // the item remembered it: the caller's reference is taken over
    return addEntry(item);
}

CMenuItem* COptionMenu::addSeparator()
{
    return addEntry(new CMenuItem("", CMenuItem::kSeparator));
}

bool COptionMenu::removeEntry(std::int32_t index)
{
    if (index < 0 || index >= getNbEntries()) return false;
    CMenuItem* item = items[static_cast<std::size_t>(index)];
    // Unlisted before the reference is dropped, since forget may destroy the item and the list
    // must not still point to it.
    items.erase(items.begin() + index);
    item->forget();
    return true;
}

void COptionMenu::removeAllEntry()
{
    while (!items.empty())
        removeEntry(getNbEntries() - 1);
}

CMenuItem* COptionMenu::getEntry(std::int32_t index) const
{
    return index >= 0 && index < getNbEntries() ? items[static_cast<std::size_t>(index)] : nullptr;
}

void COptionMenu::setCurrent(std::int32_t index)
{
    // Clears every other check, so an index that matches no entry leaves none checked, though
    // value still takes that index.
    for (std::int32_t i = 0; i < getNbEntries(); ++i)
        items[static_cast<std::size_t>(i)]->setChecked(i == index);
    value = static_cast<float>(index);
}

std::int32_t COptionMenu::getCurrentIndex() const
{
    // Reads the check flags, not value: the first checked entry wins, and popup itself moves value
    // without moving the checks.
    for (std::int32_t i = 0; i < getNbEntries(); ++i)
        if (items[static_cast<std::size_t>(i)]->isChecked()) return i;
    return -1;
}

namespace
{
/** Whether menu is this menu or one of its sub-menus, at any depth. */
bool holds(const COptionMenu& root, const COptionMenu* menu)
{
    // The menu pointer is only compared, never followed, so popup can test an answer before
    // reading entries from it. The recursion ends only if no menu contains itself.
    if (&root == menu) return true;
    for (std::int32_t i = 0; i < root.getNbEntries(); ++i)
        if (auto* sub = root.getEntry(i)->getSubmenu(); sub && holds(*sub, menu)) return true;
    return false;
}

struct MenuSession : CFrame::Session
{
    explicit MenuSession(std::shared_ptr<MenuPresenter> presenter) : presenter(std::move(presenter)) {}
    void endSession() override
    {
        ended = true;
        if (presenter)
            presenter->dismiss();
        else
            Detail::dismissJuceMenus();
    }
    // Shared with popup, so replacing the installed presenter while a menu is up still dismisses
    // the one showing it.
    std::shared_ptr<MenuPresenter> presenter;
    bool ended = false;
};
} // namespace

bool COptionMenu::popup(CFrame* frame, const CPoint& frameLocation)
{
    lastResult = -1;
    lastMenu = nullptr;
    // Code run while the menu is up may release the menu or the frame; these references keep both
    // alive until popup returns.
    SharedPointer<COptionMenu> self(this);
    SharedPointer<CFrame> keepFrame(frame);
    auto presenter = getMenuPresenter();
    MenuSession session(presenter);
    if (frame) frame->addSession(&session);
    const MenuChoice choice = presenter ? presenter->present(*this, frame, frameLocation)
                                        : Detail::presentWithJuce(*this, frame, frameLocation);
    // The session lives on this stack frame, so the frame must drop its pointer before any return
    // below.
    if (frame) frame->removeSession(&session);
    // A frame that closed meanwhile took its views with it: nobody is told of a late choice.
    if (session.ended || (frame && !frame->isOpen())) return false;
    if (!choice.menu || !holds(*this, choice.menu)) return false;
    CMenuItem* item = choice.menu->getEntry(choice.index);
    if (!item || !item->isEnabled() || item->isSeparator() || item->isTitle() || item->getSubmenu())
        return false;
    // Stored before valueChanged so that a listener can already query them. Choosing entry 2 of a
    // sub-menu gives lastResult 2 and leaves this menu's value alone.
    lastResult = choice.index;
    lastMenu = choice.menu;
    if (choice.menu == this)
    {
        value = static_cast<float>(choice.index);
        valueChanged();
    }
    return true;
}

COptionMenu* COptionMenu::getLastItemMenu(std::int32_t& indexInMenu) const
{
    indexInMenu = lastMenu ? lastResult : -1;
    return lastMenu;
}
} // namespace Platform
