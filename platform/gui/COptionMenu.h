#pragma once

#include "platform/gui/CControl.h"

#include <memory>
#include <string>
#include <vector>

namespace Platform
{
class COptionMenu;

/** One entry of a menu: a title, flags and perhaps a sub-menu (remembered). */
class CMenuItem : public CBaseObject
{
public:
    enum Flags : std::int32_t
    {
        kNoFlags = 0,
        kDisabled = 1 << 0,
        kChecked = 1 << 1,
        kTitle = 1 << 3,
        kSeparator = 1 << 4,
    };

    explicit CMenuItem(std::string title, std::int32_t flags = kNoFlags, COptionMenu* submenu = nullptr,
                       std::int32_t tag = -1);
    ~CMenuItem() override;
    PLUME_GUI_CLASS(CMenuItem, CBaseObject)

    const std::string& getTitle() const { return title; }
    void setTitle(std::string value) { title = std::move(value); }
    std::int32_t getFlags() const { return flags; }
    bool isEnabled() const { return !(flags & kDisabled); }
    bool isChecked() const { return (flags & kChecked) != 0; }
    bool isTitle() const { return (flags & kTitle) != 0; }
    bool isSeparator() const { return (flags & kSeparator) != 0; }
    void setEnabled(bool state);
    void setChecked(bool state);
    COptionMenu* getSubmenu() const { return submenu; }
    std::int32_t getTag() const { return tag; }

private:
    std::string title;
    std::int32_t flags;
    COptionMenu* submenu;
    std::int32_t tag;
};

/** The answer of a menu presenter: the (sub-)menu and index chosen, or none. */
struct MenuChoice
{
    COptionMenu* menu = nullptr;
    std::int32_t index = -1;
};

/** Shows a menu and answers synchronously with the user's choice. */
class MenuPresenter
{
public:
    virtual ~MenuPresenter() = default;
    virtual MenuChoice present(COptionMenu& menu, CFrame* frame, const CPoint& frameLocation) = 0;
    /** Closes a menu being shown (the frame closes); it then answers no choice. */
    virtual void dismiss() {}
};

/** Installs the presenter menus use from now on (message thread); none restores the default:
    the JUCE pop-up over an on-screen frame, no choice over a headless one. */
void setMenuPresenter(std::shared_ptr<MenuPresenter> presenter);
std::shared_ptr<MenuPresenter> getMenuPresenter();

/** A pop-up menu of entries with sub-menus. Titles may start with byte 1, flag letters ('!'
    disabled, 'T' title, '*' checked, '-' separator) and a space, which the menu reads and strips;
    the title "-" alone is a separator. */
class COptionMenu : public CControl
{
public:
    explicit COptionMenu(const CRect& size = {}, CControlListener* listener = nullptr, std::int32_t tag = -1,
                         std::int32_t style = 0);
    ~COptionMenu() override;
    PLUME_GUI_CLASS(COptionMenu, CControl)

    /** Adds item at index (appends when out of range), taking the caller's reference. */
    CMenuItem* addEntry(CMenuItem* item, std::int32_t index = -1);
    CMenuItem* addEntry(const std::string& title, std::int32_t index = -1,
                        std::int32_t flags = CMenuItem::kNoFlags);
    /** Adds a sub-menu under title, taking the caller's reference to it. */
    CMenuItem* addEntry(COptionMenu* submenu, const std::string& title);
    CMenuItem* addSeparator();
    bool removeEntry(std::int32_t index);
    void removeAllEntry();
    std::int32_t getNbEntries() const { return static_cast<std::int32_t>(items.size()); }
    CMenuItem* getEntry(std::int32_t index) const;
    /** Checks the entry at index alone (none for -1). */
    void setCurrent(std::int32_t index);
    std::int32_t getCurrentIndex() const;
    std::int32_t getStyle() const { return style; }

    /** Shows the menu at frameLocation and waits for the choice; true when an enabled entry was
        chosen (getLastResult and getLastItemMenu tell which) and the frame is still open. The
        listener hears of a choice in this menu itself. */
    bool popup(CFrame* frame, const CPoint& frameLocation);
    std::int32_t getLastResult() const { return lastResult; }
    COptionMenu* getLastItemMenu(std::int32_t& indexInMenu) const;

private:
    std::vector<CMenuItem*> items;
    std::int32_t style;
    std::int32_t lastResult = -1;
    COptionMenu* lastMenu = nullptr;
};
} // namespace Platform
