// plume-sanitize: address
#include "ViewProbes.h"

#include <gtest/gtest.h>

using namespace ViewKitTest;

namespace
{
/** outer (50, 40)-(250, 240) in the frame; inner (20, 30)-(120, 130) in outer; leaf (10, 10)-(40, 40)
    in inner; sibling (150, 10)-(190, 50) in outer. */
struct NestedTree : FrameFixture
{
    NestedTree()
    {
        // In frame coordinates inner covers 70,70 to 170,170, leaf 80,80 to 110,110 and sibling
        // 200,50 to 240,90. The points used in the tests are chosen against these.
        outer = add<ProbeContainer>(*frame, "outer", {50, 40, 250, 240});
        inner = add<ProbeContainer>(*outer, "inner", {20, 30, 120, 130});
        leaf = add(*inner, "leaf", {10, 10, 40, 40});
        sibling = add(*outer, "sibling", {150, 10, 190, 50});
        // Drops what building the tree logged, so a test sees only the events it causes.
        log.clear();
    }
    // These pointers do not keep the views alive: once a view is removed with true, or its
    // container is, the pointer dangles.
    ProbeContainer* outer;
    ProbeContainer* inner;
    ProbeView* leaf;
    ProbeView* sibling;
};
} // namespace

TEST(CFrame, ClicksReachTheViewUnderThePointInItsParentsCoordinates)
{
    struct Case
    {
        CPoint down;
        CPoint up;
        CButtonState buttons;
        const char* expected;
    };
    // A view gets points relative to its parent, so its own origin is not subtracted: for leaf, 85
    // - 50 - 20 = 15 and 85 - 40 - 30 = 15. The release at 300,290 still goes to leaf, as 230,220,
    // since that is where the press went.
    const Case cases[] = {
        {{85, 85}, {90, 95}, kLButton, "leaf down 15,15|leaf up 20,25"},
        {{85, 85}, {300, 290}, kLButton | kDoubleClick, "leaf down 15,15 double|leaf up 230,220"},
        {{210, 60}, {210, 60}, kRButton, "sibling down 160,20|sibling up 160,20"},
        {{150, 150}, {150, 150}, kLButton, ""}, // inside inner, on no leaf
        {{10, 10}, {10, 10}, kLButton, ""},     // on the frame alone
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.expected);
        NestedTree t;
        t.frame->platformOnMouseDown(c.down, c.buttons);
        t.frame->platformOnMouseUp(c.up, c.buttons);
        // presses() leaves out the enter entries that a press also causes; joined() in the next
        // test shows them.
        EXPECT_EQ(t.log.presses(), c.expected);
    }
}

TEST(CFrame, MovesFollowThePressedViewUntilTheRelease)
{
    NestedTree t;
    t.frame->platformOnMouseDown({85, 85}, kLButton);
    t.frame->platformOnMouseMoved({0, 0}, kLButton); // outside every view: still the pressed one
    t.frame->platformOnMouseUp({0, 0}, kLButton);
    t.frame->platformOnMouseMoved({86, 86}, 0);
    // No exit is logged while the button is held, even far outside. The release at 0,0 sends the
    // exits, innermost first, and the next move enters again from the outside in.
    EXPECT_EQ(t.log.joined(),
              "outer enter|inner enter|leaf enter|leaf down 15,15|leaf moved -70,-70|leaf up -70,-70|"
              "leaf exit|inner exit|outer exit|outer enter|inner enter|leaf enter");
}

TEST(CFrame, APressHandledWithNoFurtherMovesGetsNoMovesAndNoRelease)
{
    NestedTree t;
    t.leaf->downResult = kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    EXPECT_EQ(t.frame->platformOnMouseDown({85, 85}, kLButton),
              kMouseDownEventHandledButDontNeedMovedOrUpEvents);
    // Drops the enter and down entries, so the empty log below speaks only for what follows the
    // press.
    t.log.clear();
    t.frame->platformOnMouseMoved({86, 86}, kLButton);
    t.frame->platformOnMouseUp({86, 86}, kLButton);
    EXPECT_EQ(t.log.joined(), "");
}

TEST(CFrame, PressesPassThroughTransparentViewsOnly)
{
    FrameFixture f;
    auto* below = f.add(*f.frame, "below", {0, 0, 100, 100});
    // Added later over the same area, so it lies on top and is asked first.
    auto* above = f.add(*f.frame, "above", {0, 0, 100, 100});
    above->downResult = kMouseEventNotHandled;
    f.frame->platformOnMouseDown({5, 5}, kLButton);
    // Declining the press is not enough: as long as above is not transparent, below hears nothing.
    EXPECT_EQ(f.log.presses(), "above down 5,5");
    f.log.clear();
    above->setTransparency(true);
    f.frame->platformOnMouseDown({5, 5}, kLButton);
    EXPECT_EQ(f.log.presses(), "above down 5,5|below down 5,5");
    (void)below;
}

TEST(CFrame, EnterAndExitFollowTheMouseBetweenSiblingsAndOut)
{
    FrameFixture f;
    auto* box = f.add<ProbeContainer>(*f.frame, "box", {0, 0, 200, 200});
    f.add(*box, "a", {10, 10, 50, 50});
    f.add(*box, "b", {60, 10, 100, 50});
    f.log.clear();
    struct Step
    {
        CPoint where;
        const char* expected;
    };
    // The steps build on one another: 30,30 is still in a, so nothing is logged, 150,150 is in box
    // but in neither child, and 300,250 is outside box.
    const Step steps[] = {
        {{20, 20}, "box enter|a enter"}, {{30, 30}, ""},           {{70, 20}, "a exit|b enter"},
        {{150, 150}, "b exit"},          {{300, 250}, "box exit"},
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.expected);
        f.frame->platformOnMouseMoved(s.where, 0);
        EXPECT_EQ(f.log.joined(), s.expected);
        f.log.clear();
    }
    f.frame->platformOnMouseMoved({20, 20}, 0);
    f.log.clear();
    // Leaving the window sends the same exits as a move out of the views, inner view first.
    f.frame->platformOnMouseExited(0);
    EXPECT_EQ(f.log.joined(), "a exit|box exit");
}

TEST(CFrame, TheWheelReachesTheViewUnderThePoint)
{
    NestedTree t;
    EXPECT_TRUE(t.frame->platformOnMouseWheel({85, 85}, kMouseWheelAxisY, -2.0f, 0));
    // No view lies under 5,5, so the wheel is reported as unused.
    EXPECT_FALSE(t.frame->platformOnMouseWheel({5, 5}, kMouseWheelAxisY, 1.0f, 0));
    EXPECT_EQ(t.log.joined(), "leaf wheel 15,15 -2");
}

TEST(CFrame, ADropReachesTheViewUnderThePointWithItsPaths)
{
    NestedTree t;
    // The text item sits between the two paths to show that a drop passes on file paths only, in
    // their order.
    auto package = makeOwned<DataPackage>();
    package->addFilePath("/samples/Kick.WAV");
    package->addText("not a path");
    package->addFilePath("/samples/Snare.flac");
    t.frame->platformOnDragEnter(package.get(), {210, 60});
    t.frame->platformOnDragMove(package.get(), {85, 85});
    EXPECT_TRUE(t.frame->platformOnDrop(package.get(), {86, 86}));
    // On the move to 85,85 outer stays under the mouse and is not entered again; only sibling
    // leaves, and inner and leaf enter. The drop ends the drag without a dragLeave for leaf.
    EXPECT_EQ(t.log.joined(),
              "outer dragEnter 210,60|sibling dragEnter 160,20|sibling dragLeave|inner dragEnter "
              "35,45|leaf dragEnter 15,15|leaf drop 16,16 /samples/Kick.WAV /samples/Snare.flac");
    EXPECT_FALSE(t.frame->platformOnDrop(package.get(), {5, 5}));
}

TEST(CFrame, ClicksOutsideAModalViewReachNothingBehindIt)
{
    NestedTree t;
    // The frame takes over the panel: clearing the modal view further down deletes it along with
    // its button.
    auto* panel = new ProbeContainer(t.log, "panel", CRect{300, 200, 380, 280});
    auto* button = t.add(*panel, "button", {10, 10, 30, 30});
    ASSERT_TRUE(t.frame->setModalView(panel));
    EXPECT_EQ(t.frame->getModalView(), panel);
    t.log.clear();

    // 85,85 is over leaf, which would take this press if no modal view were up.
    EXPECT_EQ(t.frame->platformOnMouseDown({85, 85}, kLButton), kMouseEventNotHandled);
    t.frame->platformOnMouseUp({85, 85}, kLButton);
    EXPECT_FALSE(t.frame->platformOnMouseWheel({85, 85}, kMouseWheelAxisY, 1.0f, 0));
    t.frame->platformOnMouseMoved({85, 85}, 0);
    EXPECT_EQ(t.log.joined(), "");

    t.frame->platformOnMouseDown({315, 215}, kLButton);
    t.frame->platformOnMouseUp({315, 215}, kLButton);
    EXPECT_EQ(t.log.joined(), "panel enter|button enter|button down 15,15|button up 15,15");

    t.log.clear();
    EXPECT_TRUE(t.frame->setModalView(nullptr));
    EXPECT_EQ(t.frame->getModalView(), nullptr);
    // The removed entries for the whole panel come before the first deletion.
    EXPECT_EQ(t.log.joined(), "panel removed|button removed|panel deleted|button deleted");
    (void)button;
}

TEST(CFrame, KeysGoToTheFocusedViewThenUpItsParents)
{
    NestedTree t;
    t.frame->setFocusView(t.leaf);
    KeyCode key{U'a'};
    // leaf takes the key by default, so its parents are not asked.
    EXPECT_EQ(t.frame->platformOnKeyDown(key), 1);
    // With -1 from leaf and inner the key climbs to outer, whose 1 becomes the frame's result.
    t.leaf->keyResult = -1;
    t.inner->keyResult = -1;
    t.outer->keyResult = 1;
    EXPECT_EQ(t.frame->platformOnKeyDown(key), 1);
    EXPECT_EQ(t.log.joined(), "leaf focus|leaf key 97|leaf key 97|inner key 97|outer key 97");

    t.log.clear();
    t.frame->platformOnMouseDown({210, 60}, kLButton); // a press elsewhere takes the focus away
    EXPECT_EQ(t.frame->getFocusView(), nullptr);
    // The blur comes first, before the enters and the press on the new view.
    EXPECT_EQ(t.log.joined(), "leaf blur|outer enter|sibling enter|sibling down 160,20");
}

TEST(CFrame, AViewReleasedInItsOwnMouseUpGetsNoFurtherCall)
{
    NestedTree t;
    // The view goes away from within its own handler, so the frame must not touch it once the
    // handler returns.
    t.leaf->onUp = [](ProbeView& self) { self.getParentContainer()->removeView(&self, true); };
    t.frame->platformOnMouseMoved({85, 85}, 0);
    t.frame->platformOnMouseDown({85, 85}, kLButton);
    t.frame->platformOnMouseUp({85, 85}, kLButton);
    EXPECT_EQ(t.log.joined(),
              "outer enter|inner enter|leaf enter|leaf down 15,15|leaf up 15,15|leaf removed|leaf deleted");
    t.log.clear();
    t.frame->platformOnMouseMoved({86, 86}, kLButton);
    t.frame->platformOnMouseUp({86, 86}, kLButton);
    t.frame->platformOnMouseMoved({210, 60}, 0);
    // outer and inner still count as hovered, so the move to sibling logs the exit of inner, and
    // leaf, already deleted, gets none.
    EXPECT_EQ(t.log.joined(), "inner exit|sibling enter");
}

TEST(CFrame, AModalPanelClosedByItsOwnButtonGoesAfterTheEvent)
{
    FrameFixture f;
    auto* panel = new ProbeContainer(f.log, "panel", CRect{100, 100, 200, 200});
    auto* close = f.add(*panel, "close", {0, 0, 20, 20});
    close->onUp = [&f](ProbeView&) { f.frame->setModalView(nullptr); };
    f.frame->setModalView(panel);
    f.log.clear();
    f.frame->platformOnMouseDown({105, 105}, kLButton);
    f.frame->platformOnMouseUp({105, 105}, kLButton);
    // The button's up entry is written before its hook closes the panel. No exit entries follow:
    // removal drops the hover state silently.
    EXPECT_EQ(f.log.joined(),
              "panel enter|close enter|close down 5,5|close up 5,5|panel removed|close removed|panel "
              "deleted|close deleted");
    EXPECT_EQ(f.frame->getModalView(), nullptr);
    // A leftover entry here would be a pointer to a deleted view.
    EXPECT_TRUE(f.frame->getMouseOverViews().empty());
}

TEST(CFrame, AViewRemovedWhileFocusedOrPressedGetsNoFurtherCall)
{
    struct Case
    {
        const char* name;
        bool focus;
        bool press;
        bool hover;
    };
    for (const auto& c : {Case{"focused", true, false, false}, Case{"pressed", false, true, false},
                          Case{"hovered", false, false, true}})
    {
        SCOPED_TRACE(c.name);
        NestedTree t;
        if (c.focus) t.frame->setFocusView(t.leaf);
        if (c.hover) t.frame->platformOnMouseMoved({85, 85}, 0);
        if (c.press) t.frame->platformOnMouseDown({85, 85}, kLButton);
        // Neither the focus, the press nor the hover is ended beforehand; the removal has to clear
        // whichever is set, for a view further down the removed branch.
        t.outer->removeView(t.inner, true); // the leaf leaves with its container
        // The removal itself logs both names, so the searches below need an empty log.
        t.log.clear();
        KeyCode key{U'x'};
        t.frame->platformOnKeyDown(key);
        // The pressed case keeps the button down, as in a drag that was under way when the view
        // vanished.
        t.frame->platformOnMouseMoved({86, 86}, c.press ? kLButton : 0);
        t.frame->platformOnMouseUp({86, 86}, kLButton);
        t.frame->platformOnMouseWheel({86, 86}, kMouseWheelAxisY, 1.0f, 0);
        t.frame->refresh();
        EXPECT_EQ(t.frame->getFocusView(), nullptr);
        // outer may still hear events, so the log is searched for the removed names and not
        // expected to be empty.
        EXPECT_EQ(t.log.joined().find("leaf"), std::string::npos) << t.log.joined();
        EXPECT_EQ(t.log.joined().find("inner"), std::string::npos) << t.log.joined();
    }
}

TEST(CFrame, ADropCallbackMayRebuildThePanelUnderTheDrop)
{
    NestedTree t;
    // The hook deletes the container of the very view that is handling the drop and puts a new one
    // in the same place.
    t.leaf->onDropHook = [&t](ProbeView&)
    {
        t.outer->removeView(t.inner, true);
        t.add(*t.outer, "rebuilt", {20, 30, 120, 130});
    };
    auto package = makeOwned<DataPackage>();
    package->addFilePath("/a.wav");
    t.frame->platformOnDragEnter(package.get(), {85, 85});
    EXPECT_TRUE(t.frame->platformOnDrop(package.get(), {85, 85}));
    EXPECT_EQ(t.log.joined(),
              "outer dragEnter 85,85|inner dragEnter 35,45|leaf dragEnter 15,15|leaf drop 15,15 "
              "/a.wav|inner removed|leaf removed|inner deleted|leaf deleted");
    t.log.clear();
    t.frame->platformOnDragEnter(package.get(), {86, 86});
    t.frame->platformOnDragLeave(package.get(), {86, 86});
    // The new container is found at 86 - 50 = 36 and 86 - 40 = 46. Drag leaves run from the
    // outside in, the reverse of mouse exits.
    EXPECT_EQ(t.log.joined(),
              "outer dragEnter 86,86|rebuilt dragEnter 36,46|outer dragLeave|rebuilt dragLeave");
}

namespace
{
// Writes into the same log as the views, which makes the order between view and observer visible.
struct ObserverProbe : IMouseObserver
{
    explicit ObserverProbe(EventLog& log) : log(log) {}
    void onMouseEntered(CView* view, CFrame*) override { log.add("observer enter " + name(view)); }
    void onMouseExited(CView* view, CFrame*) override { log.add("observer exit " + name(view)); }
    void onFrameClosed(CFrame*) override { log.add("observer closed"); }
    static std::string name(CView* view) { return dynamic_cast<ProbeView*>(view) ? "view" : "container"; }
    EventLog& log;
};
} // namespace

TEST(CFrame, MouseObserversHearEnterAndExitAndAreDetachedWhenTheFrameCloses)
{
    FrameFixture f;
    auto* a = f.add(*f.frame, "a", {10, 10, 50, 50});
    // Declared after the fixture, so it is destroyed first; the frame must have let go of it by
    // then, which close() sees to.
    ObserverProbe observer(f.log);
    f.frame->registerMouseObserver(&observer);
    f.log.clear();
    f.frame->platformOnMouseMoved({20, 20}, 0);
    f.frame->platformOnMouseMoved({80, 80}, 0);
    // The view is told before the observer, on entering as well as on leaving.
    EXPECT_EQ(f.log.joined(), "a enter|observer enter view|a exit|observer exit view");
    f.log.clear();
    f.frame->close();
    EXPECT_EQ(f.log.joined(), "observer closed|a removed|a deleted");
    f.log.clear();
    f.frame->platformOnMouseMoved({20, 20}, 0);
    EXPECT_EQ(f.log.joined(), "");
    (void)a;
}

TEST(CFrame, IdleReachesAttachedViewsThatWantItAtEachRefresh)
{
    NestedTree t;
    t.leaf->setWantsIdle(true);
    t.frame->refresh();
    // With false the view is detached but not deleted, which leaves the test a reference to give
    // up with forget() at the end.
    t.inner->removeView(t.leaf, false);
    t.frame->refresh();
    EXPECT_EQ(t.log.joined(), "leaf idle|leaf removed");
    t.leaf->forget();
}

TEST(CFrame, InvalidatedAreasGatherInFrameCoordinatesUntilTheRefresh)
{
    NestedTree t;
    // Building the tree may have marked areas already, so they are flushed before counting.
    t.frame->refresh();
    EXPECT_TRUE(t.frame->getDirtyRegion().empty());
    t.leaf->invalid();
    t.sibling->invalid();
    ASSERT_EQ(t.frame->getDirtyRegion().size(), 2u);
    // Each origin on the way up is added: 50 + 20 + 10 = 80 across and 40 + 30 + 10 = 80 down.
    EXPECT_EQ(t.frame->getDirtyRegion()[0], (CRect{80, 80, 110, 110}));
    EXPECT_EQ(t.frame->getDirtyRegion()[1], (CRect{200, 50, 240, 90}));
    t.sibling->setVisible(false);
    t.sibling->invalid(); // a hidden view asks for nothing more
    EXPECT_EQ(t.frame->getDirtyRegion().size(), 2u);
    t.frame->refresh();
    EXPECT_TRUE(t.frame->getDirtyRegion().empty());
}

TEST(CFrame, AnOnScreenOpenNeedsAMessageLoopAndADisplay)
{
    // This program runs no message loop: a parent window cannot be used, and the frame stays closed.
    auto frame = makeOwned<CFrame>(CRect{0, 0, 50, 50});
    EXPECT_FALSE(frame->open(reinterpret_cast<void*>(std::uintptr_t{0x1234})));
    EXPECT_FALSE(frame->isOpen());
    // The refused attempt leaves the frame usable: opening it without a parent works and makes it
    // headless.
    EXPECT_TRUE(frame->open());
    EXPECT_TRUE(frame->isHeadless());
    EXPECT_TRUE(frame->setSize(80, 60));
    EXPECT_EQ(frame->getViewSize(), (CRect{0, 0, 80, 60}));
    // The backing bitmap follows the new size, while a size with a zero side is refused.
    EXPECT_EQ(frame->getBackingBitmap()->getPixelWidth(), 80);
    EXPECT_FALSE(frame->setSize(0, 10));
}
