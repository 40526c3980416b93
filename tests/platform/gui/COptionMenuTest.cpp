// plume-sanitize: address
#include "platform/gui/COptionMenu.h"
#include "ViewProbes.h"
#include "platform/gui/FileChooser.h"

#include <gtest/gtest.h>

using namespace ViewKitTest;

namespace
{
/** Answers with a choice a test sets up, and writes down what it was shown. */
struct ScriptedMenu : MenuPresenter
{
    // Records the menu first, then runs the hook, then answers, so a test can close the frame
    // while the menu counts as open. Without a scripted answer the choice is a default one.
    MenuChoice present(COptionMenu& menu, CFrame* frame, const CPoint& where) override
    {
        shown.clear();
        describe(menu, "");
        at = where;
        if (during) during();
        return answer ? answer(menu) : MenuChoice{};
    }
    void dismiss() override { ++dismissed; }
    // One line per entry, with sub-menus indented two spaces below theirs. Flags follow in
    // brackets: ! disabled, * checked, T title, - separator.
    void describe(COptionMenu& menu, const std::string& indent)
    {
        for (std::int32_t i = 0; i < menu.getNbEntries(); ++i)
        {
            auto* item = menu.getEntry(i);
            std::string flags = std::string(item->isEnabled() ? "" : "!") + (item->isChecked() ? "*" : "") +
                                (item->isTitle() ? "T" : "") + (item->isSeparator() ? "-" : "");
            shown.push_back(indent + item->getTitle() + (flags.empty() ? "" : " [" + flags + "]"));
            if (item->getSubmenu()) describe(*item->getSubmenu(), indent + "  ");
        }
    }
    std::function<MenuChoice(COptionMenu&)> answer;
    std::function<void()> during;
    std::vector<std::string> shown;
    CPoint at;
    int dismissed = 0;
};

struct Listener : CControlListener
{
    // For a menu the value is the chosen index as a float.
    void valueChanged(CControl* control) override { values.push_back(control->getValue()); }
    std::vector<float> values;
};

struct MenuFixture : FrameFixture
{
    MenuFixture() : presenter(std::make_shared<ScriptedMenu>()) { setMenuPresenter(presenter); }
    // The presenter is set for the whole program, so it is cleared here to keep it out of later
    // tests.
    ~MenuFixture() { setMenuPresenter(nullptr); }
    std::shared_ptr<ScriptedMenu> presenter;
};
} // namespace

TEST(COptionMenu, EntriesCarryFlagsSubMenusAndTheCheckedIndex)
{
    MenuFixture f;
    Listener listener;
    auto menu = makeOwned<COptionMenu>(CRect{}, &listener, 5, 16);
    // A leading \x01 starts a run of flag letters that ends at the space; the rest is the title. A
    // plain "-" makes a separator with an empty title.
    menu->addEntry("\x01T Devices");
    menu->addEntry("Built-in");
    menu->addEntry("\x01! USB (busy)");
    menu->addEntry("-");
    auto* sub = new COptionMenu();
    sub->addEntry("44100");
    sub->addEntry("48000");
    menu->addEntry(sub, "Rates");
    menu->addSeparator();
    menu->addEntry("\x01*! Both flags");
    menu->setCurrent(1);
    EXPECT_EQ(menu->getCurrentIndex(), 1);
    EXPECT_EQ(menu->getStyle(), 16);

    // Entry 1 of the menu itself is chosen, so the listener hears 1.0 once.
    f.presenter->answer = [](COptionMenu& m) { return MenuChoice{&m, 1}; };
    EXPECT_TRUE(menu->popup(f.frame.get(), {12, 34}));
    EXPECT_EQ(f.presenter->shown,
              (std::vector<std::string>{"Devices [T]", "Built-in [*]", "USB (busy) [!]", " [-]", "Rates",
                                        "  44100", "  48000", " [-]", "Both flags [!]"}));
    // setCurrent checks one entry alone: the flag read from the last title went with it.
    EXPECT_EQ(f.presenter->at, (CPoint{12, 34}));
    EXPECT_EQ(menu->getLastResult(), 1);
    EXPECT_EQ(listener.values, (std::vector<float>{1.0f}));

    // A choice in the sub-menu is told by the menu it was made in, not to this menu's listener.
    f.presenter->answer = [sub](COptionMenu&) { return MenuChoice{sub, 1}; };
    EXPECT_TRUE(menu->popup(f.frame.get(), {}));
    std::int32_t index = -1;
    EXPECT_EQ(menu->getLastItemMenu(index), sub);
    // The index counts within the sub-menu: 1 is "48000", not "Built-in".
    EXPECT_EQ(index, 1);
    EXPECT_EQ(listener.values.size(), 1u);
}

TEST(COptionMenu, ChoicesThatCannotBeTakenAreRefused)
{
    MenuFixture f;
    auto menu = makeOwned<COptionMenu>();
    menu->addEntry("\x01T Title");
    menu->addEntry("\x01! Disabled");
    menu->addSeparator();
    auto other = makeOwned<COptionMenu>();
    other->addEntry("Elsewhere");
    struct Case
    {
        const char* name;
        MenuChoice choice;
    };
    // Indexes 0 to 2 exist but cannot be chosen, and 3 is one past the end. The foreign choice is
    // a valid entry of a menu that was not shown.
    const Case cases[] = {{"title", {menu.get(), 0}},     {"disabled", {menu.get(), 1}},
                          {"separator", {menu.get(), 2}}, {"beyond", {menu.get(), 3}},
                          {"none", {nullptr, -1}},        {"foreign", {other.get(), 0}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        f.presenter->answer = [&c](COptionMenu&) { return c.choice; };
        EXPECT_FALSE(menu->popup(f.frame.get(), {}));
        EXPECT_EQ(menu->getLastResult(), -1);
    }
}

TEST(COptionMenu, AFrameClosingDuringTheMenuEndsItWithoutAChoice)
{
    MenuFixture f;
    Listener listener;
    auto* owner = f.add(*f.frame, "owner", {0, 0, 10, 10});
    auto menu = makeOwned<COptionMenu>(CRect{}, &listener);
    menu->addEntry("One");
    // Closes the frame while the menu is up. The answer set next is a valid entry, so only the
    // closing can be the reason it is dropped.
    f.presenter->during = [&f] { f.frame->close(); };
    f.presenter->answer = [](COptionMenu& m) { return MenuChoice{&m, 0}; };
    EXPECT_FALSE(menu->popup(f.frame.get(), {}));
    // The closing frame dismisses the menu through the presenter, exactly once.
    EXPECT_EQ(f.presenter->dismissed, 1);
    EXPECT_TRUE(listener.values.empty());
    EXPECT_EQ(f.log.joined(), "owner removed|owner deleted");
    (void)owner;
}

TEST(COptionMenu, AHeadlessFrameWithoutAPresenterShowsNoMenu)
{
    // The plain fixture installs no presenter, and a headless frame has no other way to show a
    // menu.
    FrameFixture f;
    auto menu = makeOwned<COptionMenu>();
    menu->addEntry("One");
    EXPECT_FALSE(menu->popup(f.frame.get(), {}));
}

namespace
{
struct ScriptedChooser : FileChooserPresenter
{
    // Keeps a copy of the request, so a test can check what reached the presenter after the call
    // is over.
    std::optional<std::vector<std::string>> choose(const FileChooserRequest& request, CFrame*) override
    {
        seen = request;
        return answer;
    }
    FileChooserRequest seen;
    std::optional<std::vector<std::string>> answer;
};
} // namespace

TEST(FileChooser, AnswersComeFromThePresenterOrNoneHeadless)
{
    FrameFixture f;
    FileChooserRequest request;
    request.title = "Load sample";
    request.fileTypes = {{"Wave", "wav"}};
    // Without a presenter a headless frame yields no value at all, which differs from an empty
    // list of files.
    EXPECT_FALSE(runFileChooser(request, f.frame.get()).has_value());
    auto chooser = std::make_shared<ScriptedChooser>();
    chooser->answer = std::vector<std::string>{"/a.wav", "/b.wav"};
    setFileChooserPresenter(chooser);
    const auto chosen = runFileChooser(request, f.frame.get());
    // Cleared before the assertion, which would leave the test on failure with the presenter still
    // in place.
    setFileChooserPresenter(nullptr);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->size(), 2u);
    EXPECT_EQ(chooser->seen.title, "Load sample");
}
