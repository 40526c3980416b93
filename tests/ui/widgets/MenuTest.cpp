/*
 * Checks how labels turn into nested menus and how a pick travels back to a widget. A scripted
 * presenter takes the place of the real popup: it writes the menu down as text, follows a path of
 * titles and returns the entry it ends on. The menu code maps that entry back to the index of its
 * label, and a widget with a menu maps the index to a recorded value. The fixture installs the
 * presenter for the length of one test, and each popup sets the path first.
 */
#include "SkinFixture.h"

#include "platform/gui/COptionMenu.h"
#include "platform/gui/CViewContainer.h"
#include "ui/widgets/Menu.h"
#include "ui/widgets/TreeStructureWithData.h"
#include "ui/widgets/WidgetWithMenu.h"

#include <tuple>

using namespace WidgetTesting;

namespace
{
/** Answers each menu by following a path of titles through its sub-menus (an empty path
    dismisses it), after writing down the menu: entries as title#tag with flag letters after
    a colon, sub-menus as title>[...]. */
struct ScriptedMenus : MenuPresenter
{
    // An entry is returned even when it is disabled or a title, so turning such a pick into -1 is
    // left to the menu code under test.
    MenuChoice present(COptionMenu& menu, CFrame*, const CPoint& where) override
    {
        // The menu is written down before the path is followed, so a dismissed menu can be checked
        // too.
        shown = dump(menu);
        location = where;
        style = menu.getStyle();
        COptionMenu* current = &menu;
        for (std::size_t step = 0; step < path.size(); ++step)
        {
            for (std::int32_t i = 0; i < current->getNbEntries(); ++i)
            {
                CMenuItem* item = current->getEntry(i);
                if (item->getTitle() != path[step]) continue;
                if (step + 1 == path.size()) return {current, i};
                // An entry without a sub-menu makes this null, and a path that goes on past it
                // then ends as a dismissal.
                current = item->getSubmenu();
                break;
            }
            if (!current) break;
        }
        return {};
    }
    // Flags appear in the fixed order !, T, *, whatever their order in the label. A sub-menu shows
    // neither tag nor flags, only its contents.
    static std::string dump(const COptionMenu& menu)
    {
        std::string text;
        for (std::int32_t i = 0; i < menu.getNbEntries(); ++i)
        {
            const CMenuItem* item = menu.getEntry(i);
            if (!text.empty()) text += ',';
            if (item->isSeparator())
            {
                text += "---";
                continue;
            }
            text += item->getTitle();
            if (item->getSubmenu())
            {
                text += ">[" + dump(*item->getSubmenu()) + "]";
                continue;
            }
            text += "#" + std::to_string(item->getTag());
            std::string flags;
            if (!item->isEnabled()) flags += '!';
            if (item->isTitle()) flags += 'T';
            if (item->isChecked()) flags += '*';
            if (!flags.empty()) text += ":" + flags;
        }
        return text;
    }

    std::vector<std::string> path;
    std::string shown;
    CPoint location;
    // No menu has been shown yet while this is -1.
    std::int32_t style = -1;
};

struct MenuFixture : SkinFixture
{
    MenuFixture() { setMenuPresenter(menus); }
    ~MenuFixture() override { setMenuPresenter(nullptr); }

    // Opens the tree with the path as the scripted answer and returns the picked index; a checked
    // index of -1 marks no entry.
    int popup(const Vuvazi::TreeStructure& tree, std::vector<std::string> path, int checked = -1)
    {
        menus->path = std::move(path);
        return Vuvazi::Menu::popupTreeMenu(16, editor.frame.get(), CButtonState(kLButton), {5, 6}, tree,
                                           checked);
    }

    std::shared_ptr<ScriptedMenus> menus = std::make_shared<ScriptedMenus>();
    HeadlessFrame editor;
};
} // namespace

using TreeMenus = MenuFixture;

TEST_F(TreeMenus, LabelsSplitAtTheSeparatorIntoSubMenusMadeOnce)
{
    Vuvazi::TreeStructure tree("\\");
    for (const char* label : {"Drums\\Kick", "Drums\\Snare", "Bass", "Drums\\Toms\\Low", "Drums\\Toms\\High"})
        tree.addItem(label);
    // Indexes follow the order of adding, not the place in the menu: Bass is 2 although it is
    // shown after Low and High, and Low is the fourth label, hence 3.
    EXPECT_EQ(popup(tree, {"Drums", "Toms", "Low"}), 3);
    EXPECT_EQ(menus->shown, "Drums>[Kick#0,Snare#1,Toms>[Low#3,High#4]],Bass#2");
    EXPECT_EQ(menus->location, (CPoint{5, 6}));
    EXPECT_EQ(menus->style, 16);
    EXPECT_EQ(popup(tree, {"Bass"}), 2);
    EXPECT_EQ(popup(tree, {"Drums", "Kick"}), 0);

    Vuvazi::TreeStructure two("/|");
    two.addItem("A/B");
    two.addItem("A|C");
    EXPECT_EQ(popup(two, {"A", "C"}), 1);
    EXPECT_EQ(menus->shown, "A>[B#0,C#1]") << "every separator character splits";
}

TEST_F(TreeMenus, TheFlagPrefixAndTheCheckedIndexMarkEntries)
{
    struct Case
    {
        const char* name;
        std::string label;
        std::string shown;
        int picked;
    };
    // The prefix starts with the character 1 and ends at the first space. Ahead of a whole label
    // its flags go to the final entry, not to the sub-menu. A hex escape takes in all hex digits
    // that follow, so a flag letter from A to F written right after it would change the character
    // itself.
    const Case cases[] = {
        {"plain", "Plain", "Plain#0", 0},
        {"disabled", "\x01! Off", "Off#0:!", -1},
        {"title", "\x01T Head", "Head#0:T", -1},
        {"checked", "\x01* On", "On#0:*", 0},
        {"separator", "\x01-", "---", -1},
        {"two flags", "\x01!* Both", "Both#0:!*", -1},
        {"prefix to the end", "\x01*", "#0:*", 0},
        {"only the first space ends it", "\x01* A b", "A b#0:*", 0},
        {"in a sub-menu", "\x01* Group\\Leaf", "Group>[Leaf#0:*]", -1},
        {"flags on the entry part", "Group\\\x01! Leaf", "Group>[Leaf#0:!]", -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Vuvazi::TreeStructure tree("\\");
        tree.addItem(c.label);
        // Everything ahead of the tag is used as the title to pick. In the sub-menu rows that
        // gives Group>[Leaf, which matches no entry, so their -1 comes from a dismissal.
        const std::string title = c.shown.substr(0, c.shown.find('#'));
        EXPECT_EQ(popup(tree, {title}), c.picked);
        EXPECT_EQ(menus->shown, c.shown);
    }

    Vuvazi::TreeStructure tree("\\");
    for (const char* label : {"One", "Two", "Three"})
        tree.addItem(label);
    // The empty path dismisses the menu; only the mark set from the checked index matters here.
    popup(tree, {}, 1);
    EXPECT_EQ(menus->shown, "One#0,Two#1:*,Three#2");
}

TEST_F(TreeMenus, ADismissedMenuOrNoFrameGivesMinusOne)
{
    Vuvazi::TreeStructure tree("\\");
    tree.addItem("Only");
    EXPECT_EQ(popup(tree, {}), -1);
    EXPECT_EQ(popup(tree, {"Missing"}), -1);
    EXPECT_EQ(Vuvazi::Menu::popupTreeMenu(16, nullptr, CButtonState(kLButton), {}, tree, -1), -1);
}

TEST(TreeStructures, ValuesAreRecordedOncePerIndexAndEmptyLabelsAreSkipped)
{
    Vuvazi::TreeStructureWithData<std::tuple<int, int>> tree("\\");
    std::string log;
    tree.onItemAdded = [&](int index) { log += "added " + std::to_string(index) + "|"; };
    tree.onChanged = [&] { log += "changed|"; };
    // An empty label adds no item and calls neither handler; with no item before it, its value is
    // dropped.
    tree.addItem("", {9, 9});
    EXPECT_EQ(tree.size(), 0u);
    EXPECT_TRUE(tree.getValues().empty()) << "no item to carry it";
    tree.addItem("A", {1, 2});
    // Item A already has a value, so this one is dropped, whereas the value 5, 6 below reaches B,
    // which was added without one.
    tree.addItem("", {3, 4});
    tree.addItem("B");
    tree.addItem("", {5, 6});
    tree.addItem("B", {7, 8});
    EXPECT_EQ(tree.getItems(), (std::vector<std::string>{"A", "B", "B"}));
    EXPECT_EQ(tree.getValue(0), std::make_tuple(1, 2)) << "the first value stays";
    EXPECT_EQ(tree.getValue(1), std::make_tuple(5, 6)) << "an empty label's value goes to the last item";
    EXPECT_EQ(tree.getValue(2), std::make_tuple(7, 8));
    EXPECT_FALSE(tree.getValue(3));
    // For each item the added handler runs before the changed one. The three empty labels leave no
    // trace.
    EXPECT_EQ(log, "added 0|changed|added 1|changed|added 2|changed|");
    tree.clear();
    EXPECT_EQ(tree.size(), 0u);
    EXPECT_TRUE(tree.getValues().empty());
}

namespace
{
/** A control that logs the clicks it gets itself. */
struct PlainWidget : CControl
{
    explicit PlainWidget(const CRect& size) : CControl(size) {}
    // Returns a different result from the one for an opened menu, so a test can tell who took the
    // click.
    CMouseEventResult onMouseDown(CPoint&, const CButtonState&) override
    {
        log += "own|";
        return kMouseEventHandled;
    }
    std::string log;
};

struct ChoiceWidget : Vuvazi::WidgetWithMenu<PlainWidget, int>
{
    using WidgetWithMenu::WidgetWithMenu;
    // Covers the ways a value can arrive: 10 stays with First although 99 follows for it, and
    // Third has none.
    void fillMenu(Vuvazi::TreeStructureWithData<int>& tree) override
    {
        EXPECT_EQ(tree.getSeparator(), "\\");
        tree.addItem("\x01* First", 10);
        tree.addItem("", 99);
        tree.addItem("Group\\Second", 20);
        tree.addItem("Third");
    }
    void applyChoice(const int& value, const std::string& label) override
    {
        log += "choice " + std::to_string(value) + " " + label + "|";
    }
    int getCurrentIndex(Vuvazi::TreeStructureWithData<int>&) override { return current; }
    int current = -1;
};
} // namespace

using WidgetsWithMenus = MenuFixture;

TEST_F(WidgetsWithMenus, OnlyTheLeftButtonAloneOpensTheMenu)
{
    auto* holder = new CViewContainer({50, 40, 250, 240});
    editor.frame->addView(holder);
    auto* widget = new ChoiceWidget(CRect{0, 0, 100, 20});
    holder->addView(widget);
    struct Case
    {
        const char* name;
        std::int32_t buttons;
        bool menu;
    };
    // Modifier keys do not matter, but any second mouse button sends the click on to the widget
    // itself.
    const Case cases[] = {
        {"left", kLButton, true},
        {"left with Shift and Control", kLButton | kShift | kControl, true},
        {"right", kRButton, false},
        {"middle", kMButton, false},
        {"left and right", kLButton | kRButton, false},
        {"fourth", kButton4, false},
        {"no button", 0, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Emptied on each pass, so that text found here later proves a menu was opened by this
        // click.
        menus->shown.clear();
        menus->path.clear();
        CPoint where{10, 5};
        const auto result = widget->onMouseDown(where, CButtonState(c.buttons));
        EXPECT_EQ(result, c.menu ? kMouseDownEventHandledButDontNeedMovedOrUpEvents : kMouseEventHandled);
        // The exchange reads the log and empties it for the next row.
        EXPECT_EQ(std::exchange(widget->log, {}), c.menu ? "" : "own|");
        EXPECT_EQ(menus->shown.empty(), !c.menu);
    }
    EXPECT_EQ(widget->lastClickPosition, (CPoint{10, 5}));
    // The holder starts at (50,40) and the click is at (10,5) within the widget, so the menu opens
    // at (60,45).
    EXPECT_EQ(menus->location, (CPoint{60, 45})) << "the point in frame coordinates";
}

TEST_F(WidgetsWithMenus, TheChoiceBringsItsRecordedOrDefaultValueAndItsBareLabel)
{
    auto* widget = new ChoiceWidget(CRect{0, 0, 100, 20});
    editor.frame->addView(widget);
    struct Case
    {
        std::vector<std::string> path;
        std::string log;
    };
    // Without a recorded value the choice brings the default of its type, 0 for int. The label
    // comes without its flag prefix but with its sub-menu path.
    const Case cases[] = {
        {{"First"}, "choice 10 First|"},
        {{"Group", "Second"}, "choice 20 Group\\Second|"},
        {{"Third"}, "choice 0 Third|"},
        {{}, ""},
    };
    widget->current = 2;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.log);
        menus->path = c.path;
        CPoint where{1, 1};
        widget->onMouseDown(where, CButtonState(kLButton));
        EXPECT_EQ(std::exchange(widget->log, {}), c.log);
    }
    // First is marked by its own prefix and Third by the current index 2: the two kinds of mark
    // add up.
    EXPECT_EQ(menus->shown, "First#0:*,Group>[Second#1],Third#2:*");
}
