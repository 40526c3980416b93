// plume-sanitize: address
// Tabbed and scrolling panels: a tab chosen before attach, layout modes, the scroll look read under
// the widget class.
#include "EditorFixture.h"

#include "platform/gui/CBitmap.h"
#include "ui/editor/CustomScrollingContainer.h"
#include "ui/editor/CustomTabContainer.h"

#include <gmock/gmock.h>
#include <picojson.h>

using namespace EditorTesting;
using ::testing::HasSubstr;

namespace
{
// Builds the script panel t with tabs p0, p1 and p2 but does not add it to the window, so a test
// can still choose a tab or a layout mode before attach.
struct Tabs : ScriptedRoot
{
    Tabs()
    {
        // Merged before the script creates t, so the 300 x 200 size is already in the skin when
        // the panel is built.
        merge("t.size = 300,200\n");
        eval("var t = new TabbedPanel('t'); ['p0', 'p1', 'p2'].forEach(function(n) { t.addTab(new Panel(n)); "
             "});");
    }
    // Looks the panel up by its name, so it is called after window.addItem(t). The cast to a
    // reference throws std::bad_cast if t is backed by another view type, where a pointer cast
    // would give null.
    Vuvazi::CustomTabContainer& tabs()
    {
        return dynamic_cast<Vuvazi::CustomTabContainer&>(*ui().getControls("t").at(0));
    }
    // Finds hidden tabs too: the first test asks for p0 while p2 is the shown one.
    CView* tab(const char* name) { return ui().getControls(name).at(0)->getView(); }
};
} // namespace

TEST_F(Tabs, ATabChosenBeforeAttachIsShownOnAttachAndChoosingItAgainDoesNothing)
{
    // The choice is made while t has no place in the window, so it has to be remembered and
    // applied on attach. The script result comes back as text, hence "2" and not a number.
    EXPECT_EQ(eval("t.selectTab(2); window.addItem(t); t.currentTab"), "2");
    auto& container = tabs();
    // Only the shown tab is a child of the container, so view 0 is the shown tab. The assertion
    // stops the test before an index into an empty container.
    ASSERT_EQ(container.getNbViews(), 1u);
    EXPECT_EQ(container.getView(0), tab("p2"));
    EXPECT_TRUE(tab("p2")->isAttached());
    EXPECT_FALSE(tab("p0")->isAttached());

    struct Case
    {
        const char* call;
        const char* shown;
    };
    // The cases run in order on one container. With three tabs the valid indexes are 0 to 2, so 3
    // and -1 must leave p2 in place; choosing 2 again does the same. Only the last two cases
    // switch tabs.
    const Case cases[] = {
        {"t.selectTab(2)", "p2"}, {"t.selectTab(3)", "p2"}, {"t.selectTab(-1)", "p2"},
        {"t.selectTab(0)", "p0"}, {"t.selectTab(1)", "p1"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.call);
        eval(c.call);
        ASSERT_EQ(container.getNbViews(), 1u);
        EXPECT_EQ(container.getView(0), tab(c.shown));
        // A hidden tab stays alive, held by the panel.
        EXPECT_GE(tab("p2")->getNbReference(), 1);
    }
    // A panel cannot become its own tab, and p1 cannot be added twice. The script reports both as
    // text containing "error", which eval returns.
    EXPECT_THAT(eval("t.addTab(t)"), HasSubstr("error"));
    EXPECT_THAT(eval("t.addTab(window.getControls('p1')[0])"), HasSubstr("error"));
}

TEST_F(Tabs, LayoutModeTwoSizesTheShownTabToTheContainer)
{
    eval("t.layoutMode = 2; window.addItem(t); t.selectTab(0);");
    auto& container = tabs();
    EXPECT_EQ(container.getViewSize(), (CRect{0, 0, 300, 200}));
    EXPECT_EQ(tab("p0")->getViewSize(), (CRect{0, 0, 300, 200}));
    // Resizing the container after attach must carry over to the shown tab, both its view size and
    // its mouseable area; otherwise the tab would be drawn in 400 x 250 but take clicks in the old
    // 300 x 200.
    container.setViewSize({0, 0, 400, 250});
    EXPECT_EQ(tab("p0")->getViewSize(), (CRect{0, 0, 400, 250}));
    EXPECT_EQ(tab("p0")->getMouseableArea(), (CRect{0, 0, 400, 250}));
    // Another mode leaves the tab as it is.
    eval("t.layoutMode = 0");
    // The container shrinks to 100 x 100 while the tab keeps the 400 x 250 it got under mode 2, so
    // leaving the mode does not restore an earlier size either.
    container.setViewSize({0, 0, 100, 100});
    EXPECT_EQ(tab("p0")->getViewSize(), (CRect{0, 0, 400, 250}));
}

TEST_F(Tabs, TheDescriptionsItemsBecomeTabsThroughTheFactory)
{
    // The kind is registered just for this test and taken out again below, so that the shared
    // factory does not carry it into other tests.
    Vuvazi::PanelItemFactory::get().registerKind("Panel", [](const std::string& name)
                                                 { return new Vuvazi::CustomContainer(name); });
    picojson::value description;
    // The middle item has a kind nobody registered. It is skipped without taking an index, so two
    // tabs remain and d1 is tab 1, not tab 2.
    picojson::parse(
        description,
        R"({"items":[{"type":"Panel","class":"d0"},{"type":"Unknown"},{"type":"Panel","class":"d1"}]})");
    auto* described = new Vuvazi::CustomTabContainer("dt");
    described->init(description, "dt", "dt", &ui());
    // Unregistering straight after init also shows that the tabs were built during init and need
    // no factory when they are chosen later.
    Vuvazi::PanelItemFactory::get().unregisterKind("Panel");
    ASSERT_EQ(described->getNumTabs(), 2);
    ui().addView(described);
    described->selectTab(1);
    ASSERT_EQ(described->getNbViews(), 1u);
    EXPECT_EQ(described->getView(0), tab("d1"));
    // The tab that is not shown can still be found by name although it has no parent view.
    EXPECT_EQ(tab("d0")->getParentView(), nullptr);
}

using ScrollingPanels = ScriptedRoot;

TEST_F(ScrollingPanels, TheBackgroundColourIsTransparentUnlessFullyOpaque)
{
    struct Case
    {
        const char* colour;
        bool transparent;
    };
    // The last two hex digits are the alpha: 80 and 00 are below FF and make the panel
    // transparent, while FF alone counts as opaque.
    const Case cases[] = {{"#00000080", true}, {"#000000FF", false}, {"#FFFFFF00", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.colour);
        // Clearing drops the colour merged by the previous case, so each case sees only its own.
        skin().clear();
        merge(std::string("CustomClass.backgroundColor = ") + c.colour + "\n");
        SharedPointer<Vuvazi::CustomScrollingContainer> panel(new Vuvazi::CustomScrollingContainer("s"),
                                                              true);
        EXPECT_EQ(panel->getTransparency(), c.transparent);
    }
}

TEST_F(ScrollingPanels, AWorkspaceBitmapSetsTheScrolledArea)
{
    CBitmap workspace(1000, 600);
    const auto bytes = workspace.encodePNG();
    ASSERT_TRUE(skin().registerBitmap("workspace.png", bytes.data(), bytes.size()));
    // The bitmap is larger than the panel on purpose: the scrolled area must come from its 1000 x
    // 600, while the panel itself stays 300 x 200 at 10,10.
    merge("CustomClass.workspaceBackgroundBitmap = workspace.png\nCustomClass.size = 300,200\n"
          "s.position = 10,10\ns.size = 300,200\n");
    EXPECT_EQ(eval("var s = new ScrollingPanel('s'); window.addItem(s); var k = new Knob('k'); s.addItem(k);"
                   "window.getControls('k').length"),
              "1");
    auto& panel = dynamic_cast<Vuvazi::CustomScrollingContainer&>(*ui().getControls("s").at(0));
    EXPECT_EQ(panel.getContainerSize(), (CRect{0, 0, 1000, 600}));
    EXPECT_EQ(panel.getViewSize(), (CRect{10, 10, 310, 210}));
    panel.scrollTo({700, 400});
    // A 300 x 200 panel over 1000 x 600 leaves about 700 and 400 to scroll. The checks accept
    // anything beyond 600 and 300, so the exact end of the range is not fixed here.
    EXPECT_GT(panel.getScrollOffset().x, 600.0);
    EXPECT_GT(panel.getScrollOffset().y, 300.0);
    // The item goes into the inner container that scrolls, not directly into the panel; otherwise
    // it would stay put while the background moves.
    EXPECT_TRUE(panel.getContainer()->isChild(ui().getControls("k").at(0)->getView()));
    EXPECT_EQ(eval("s.removeItem(k); window.getControls('k').length"), "0");
}
