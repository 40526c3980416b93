// plume-sanitize: address
// Panel items joined to their widgets: variants, script callbacks and their absence, drops and
// item drags, and items that go while scripts or the tag map still know them.
#include "EditorFixture.h"

#include "tests/support/ManualClock.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include "platform/script/Dukglue.h"
#include "ui/editor/CustomEditableVectorBox.h"
#include "ui/editor/CustomFader.h"
#include "ui/editor/CustomKnob.h"
#include "ui/editor/CustomScrollList.h"
#include "ui/editor/ItemSkinRecords.h"
#include "ui/editor/ScriptPanelClasses.h"
#include "ui/editor/ScrollEasing.h"

#include <duktape.h>

#include <gmock/gmock.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace EditorTesting;
using ::testing::HasSubstr;

namespace
{
struct Items : ScriptedRoot
{
    /** The one item of a name that a script made and placed. */
    template <typename T> T& item(const std::string& name)
    {
        // A missing item makes at(0) throw and an item of another class makes the reference cast
        // throw, so a bad lookup ends the test there instead of handing on a null.
        return dynamic_cast<T&>(*ui().getControls(name).at(0));
    }
    void hover(CView& view, bool inside)
    {
        CPoint at = view.getViewSize().getCenter();
        if (inside)
            view.onMouseEntered(at, {});
        else
            view.onMouseExited(at, {});
    }
};
} // namespace

TEST_F(Items, ADestroyedBoundItemLeavesTheTagMapAndItsScriptObjectStopsReachingIt)
{
    // The last expression is what eval returns, so the expected "3" is the tag read back through
    // the script property. The handler is set after the item is placed.
    EXPECT_EQ(eval("var deleted = 0; var keep = new Knob('k'); window.addItem(keep); keep.vstParameter = 3;"
                   "keep.whenDeleted = function() { deleted++; }; keep.vstParameter"),
              "3");
    EXPECT_EQ(ui().getBoundControls().count(3), 1u);
    // The removal destroys the widget while the script variable "keep" lives on. "whenDeleted"
    // runs within removeItem, so the counter is already 1 when it is read in the same evaluation.
    EXPECT_EQ(eval("window.removeItem(keep); deleted"), "1");
    EXPECT_TRUE(ui().getBoundControls().empty());
    EXPECT_TRUE(ui().getControls("k").empty());
    // A tag map that still held the item would be written through a dangling pointer here. There
    // is no expectation to check: the address sanitizer named at the top reports it.
    ui().setControlsValue(3, 0.5f);
    // Reading, writing, calling a method and passing the object as an argument each reach the item
    // another way, and each has to notice that it has gone.
    for (const char* use : {"keep.value", "keep.value = 1", "keep.startTimer(10)", "window.addItem(keep)"})
    {
        SCOPED_TRACE(use);
        EXPECT_THAT(eval(use), HasSubstr("error"));
    }
}

TEST_F(Items, AddingWhatCannotBeAddedIsAScriptError)
{
    // The tree is outer > inner > placed, and none of it is in the window yet.
    eval("var outer = new Panel('outer'); var inner = new Panel('inner'); outer.addItem(inner);"
         "var placed = new Knob('placed'); inner.addItem(placed);");
    // In order: a panel into itself, a panel into its own child, an item that already has an
    // owner, null, a number, the window, removal by a panel that is not the direct owner, a
    // constructor without a name, and a class called without "new".
    for (const char* use : {"outer.addItem(outer)", "inner.addItem(outer)", "outer.addItem(placed)",
                            "outer.addItem(null)", "outer.addItem(42)", "inner.addItem(window)",
                            "outer.removeItem(placed)", "new Knob()", "Knob('called')"})
    {
        SCOPED_TRACE(use);
        EXPECT_THAT(eval(use), HasSubstr("error"));
    }
    // "placed" is never removed by name. It leaves the window's lists because the panel holding it
    // goes, so taking out a panel has to take its whole subtree out of the lookup.
    EXPECT_EQ(eval("window.addItem(outer); outer.removeItem(inner); window.getControls('placed').length"),
              "0");
}

TEST_F(Items, ItemsKeptByScriptsAfterTheEditorWentGiveScriptErrors)
{
    eval("var panel = new Panel('p'); var box = new TextBox('b'); panel.addItem(box); window.addItem(panel);"
         "var orphan = new Knob('o');");
    // Only "orphan" counts. The box went into its panel before that panel had a place, and by now
    // the window holds both.
    EXPECT_EQ(Vuvazi::UnplacedItems::count(), 1u);
    // This destroys the root and its items but leaves the script heap running, so the variables
    // outlive what they stood for. The root pointer is cleared because it now dangles; the
    // fixture's destructor can still empty the frame a second time.
    frame->removeAll(true);
    root = nullptr;
    // The orphan sat in no panel, yet it goes along with the editor.
    EXPECT_EQ(Vuvazi::UnplacedItems::count(), 0u);
    for (const char* use : {"panel.visible", "box.text", "orphan.value", "window.getControls('b')"})
    {
        SCOPED_TRACE(use);
        EXPECT_THAT(eval(use), HasSubstr("error"));
    }
}

TEST_F(Items, VariantsFollowTheScriptTheHoverTheValueAndTheKind)
{
    // Only "sel", "dd" and "still" ask for the selected look. "plain" stays without it as the
    // counter-example, and "dd" shows that a drop-down pays no heed to the setting: at value 1 it
    // is still "default".
    merge("sel.useSelectedVariant = true\ndd.useSelectedVariant = true\nstill.useSelectedVariant = true\n"
          "still.hasHover = false\nqk.hasHover = false\nqf.hasHover = false\n");
    eval("['sel', 'plain', 'still'].forEach(function(n) { window.addItem(new TextBox(n)); });"
         "window.addItem(new DropDown('dd')); window.addItem(new Knob('kn')); window.addItem(new "
         "Fader('fd')); window.addItem(new Knob('qk')); window.addItem(new Fader('qf'));");
    struct Case
    {
        const char* item;
        // Empty means the script chose nothing and the item works out its own variant. Any other
        // text wins over both hover and value.
        const char* scriptVariant;
        // Only the full value selects: 0.999 still gives "default", 1.0 gives "selected".
        float value;
        bool hovered;
        const char* expected;
    };
    // The last rows are items without "hasHover": the mouse changes none of their looks.
    const Case cases[] = {
        {"sel", "", 0.999f, false, "default"}, {"sel", "", 0.999f, true, "hover"},
        {"sel", "", 1.0f, false, "selected"},  {"sel", "", 1.0f, true, "selected.hover"},
        {"plain", "", 1.0f, true, "hover"},    {"dd", "", 1.0f, false, "default"},
        {"dd", "", 1.0f, true, "hover"},       {"kn", "", 0.0f, true, "hover"},
        {"kn", "glow", 0.0f, true, "glow"},    {"sel", "glow", 1.0f, true, "glow"},
        {"fd", "", 0.5f, true, "hover"},       {"fd", "glow", 0.5f, false, "glow"},
        {"still", "", 1.0f, true, "selected"}, {"still", "", 0.0f, true, "default"},
        {"qk", "", 0.0f, true, "default"},     {"qf", "", 0.5f, true, "default"},
    };
    // Rows share items, so each row sets variant, value and hover anew. The hover is taken back at
    // the end, so the next row on the same item starts with the mouse outside.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.item) + " " + c.scriptVariant + " " + std::to_string(c.value));
        Vuvazi::CustomPanelItem& target = *ui().getControls(c.item).at(0);
        target.variant = c.scriptVariant;
        target.getControl()->setValue(c.value);
        hover(*target.getView(), c.hovered);
        EXPECT_STREQ(target.getVariant(), c.expected);
        hover(*target.getView(), false);
    }

    // A variant of the script's own has no record: the default one draws.
    auto& fader = item<Vuvazi::CustomFader>("fd");
    fader.variant = "glow";
    // The addresses are compared: the unknown variant has to lead to the very record of "default",
    // not to a copy with equal contents.
    EXPECT_EQ(&fader.getLook("glow"), &Vuvazi::getSliderProperties("fd", "default"));
    auto& box = item<Vuvazi::CustomEditableVectorBox>("sel");
    box.variant = "glow";
    EXPECT_EQ(box.getBoxProperties(box.getVariant()), box.getBoxProperties("default"));
}

TEST_F(Items, ADropDownShowsItsPrefixRightBeforeTheEntry)
{
    // The entries sit at the values 0 and 0.5, and the rows below pick between them by value
    // alone.
    eval(
        "var dd = new DropDown('dd'); window.addItem(dd); dd.addEntry('Rock', 0); dd.addEntry('Jazz', 0.5);");
    auto& menu = item<Vuvazi::CustomDropDownMenu>("dd");
    struct Case
    {
        const char* prefix;
        float value;
        const char* shown;
    };
    // No space is put in between: "Kit:" and "Jazz" give "Kit:Jazz". The value 0.3 belongs to
    // neither entry, so only the prefix is left, its trailing space included.
    const Case cases[] = {
        {"Kit: ", 0.0f, "Kit: Rock"}, {"Kit:", 0.5f, "Kit:Jazz"}, {"", 0.5f, "Jazz"}, {"Kit ", 0.3f, "Kit "}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.shown);
        eval(std::string("dd.prefix = '") + c.prefix + "'");
        menu.setValue(c.value);
        EXPECT_EQ(menu.getDisplayText(), c.shown);
    }
    // Set only after the loop, so the values set there leave nothing in "picked". The handler
    // reads "entryText" while it runs, which checks that the new entry is in place before the
    // script is told.
    eval("var picked = []; dd.whenChanged = function(v) { picked.push(dd.entryText); };");
    listener.take();
    EXPECT_TRUE(menu.selectEntry(1));
    // An index past the two entries is refused without a call, which is why "picked" holds a
    // single name.
    EXPECT_FALSE(menu.selectEntry(7));
    EXPECT_EQ(eval("picked.join()"), "Jazz");
}

TEST_F(Items, ATextBoxHidesItsLastCharactersAndTakesAcceptedEdits)
{
    // "120.00 bpm" has ten characters. Cutting three leaves "120.00 " with its space.
    merge("tb.rightTrim = 3\n");
    eval("var tb = new TextBox('tb'); window.addItem(tb); tb.text = '120.00 bpm';"
         "var edits = []; tb.whenTextChanged = function(t) { edits.push(t); };");
    auto& box = item<Vuvazi::CustomEditableVectorBox>("tb");
    EXPECT_EQ(box.getDisplayText(), "120.00 ");
    // A trim longer than the text leaves nothing to show; the length must not wrap below zero.
    eval("tb.rightTrim = 40");
    EXPECT_EQ(box.getDisplayText(), "");
    // With false the edit is dropped: the text stays and no handler runs. With true the text is
    // stored first and the script told once.
    box.textEdited("99", false);
    box.textEdited("98", true);
    // The trim of 40 still applies, yet the script reads the full "98": trimming touches the
    // display and not the stored text.
    EXPECT_EQ(eval("tb.text + ' ' + edits.join()"), "98 98");
}

TEST_F(Items, MouseScriptsGetThePositionInsideTheItemAndKeepHandledEventsFromTheWidget)
{
    // The knob's corner is at 20,10, so the frame point 25,16 used below is 5,6 inside it.
    merge("kn.position = 20,10\nkn.size = 40,40\n");
    // A handler that answers true keeps the event from the knob; here all but "whenClick" do. So
    // the knob sees the plain press but not the release, and its edit is still open after the
    // loop.
    eval("var kn = new Knob('kn'); window.addItem(kn); var log = [];"
         "['whenClick', 'whenDoubleClick', 'whenRightClick', 'whenDrag', 'whenRelease', 'whenRightRelease']"
         ".forEach(function(m) { kn[m] = function(x, y) { log.push(m + ' ' + x + ',' + y); return m != "
         "'whenClick'; }; });");
    auto& knob = item<Vuvazi::CustomKnob>("kn");
    struct Case
    {
        const char* event;
        std::int32_t buttons;
        const char* logged;
    };
    // A double click comes with the left button's bit set as well, but calls only
    // "whenDoubleClick". A move without a button is no drag and calls nothing.
    const Case cases[] = {
        {"down", kLButton, "whenClick 5,6"},
        {"down", kLButton | kDoubleClick, "whenDoubleClick 5,6"},
        {"down", kRButton, "whenRightClick 5,6"},
        {"moved", kLButton, "whenDrag 5,6"},
        {"moved", 0, ""},
        {"up", kLButton, "whenRelease 5,6"},
        {"up", kRButton, "whenRightRelease 5,6"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.event) + " " + std::to_string(c.buttons));
        // The handlers look up the global "log" on each call, so they push into the new array.
        eval("log = []");
        // Made anew for each row, since the mouse methods take the point by reference and may
        // change it.
        CPoint at{25, 16};
        const CButtonState buttons(c.buttons);
        if (std::string(c.event) == "down")
            knob.onMouseDown(at, buttons);
        else if (std::string(c.event) == "moved")
            knob.onMouseMoved(at, buttons);
        else
            knob.onMouseUp(at, buttons);
        EXPECT_EQ(eval("log.join()"), c.logged);
    }
    // "whenClick" answered false: the knob itself took the press and began an edit.
    EXPECT_TRUE(knob.isEditing());
}

TEST_F(Items, AnItemDragCarriesTheItemToTheDropTargetAndEndsWithTheRelease)
{
    // The knob covers 0 to 40 and the panel 100 to 200, so 20,20 is on the knob and 150,50 well
    // inside the panel.
    merge("kn.position = 0,0\nkn.size = 40,40\np.position = 100,0\np.size = 100,100\n");
    // "whenClick" starts the drag and answers true, so the knob never begins an edit of its own,
    // as checked after the release.
    eval("var kn = new Knob('kn'); window.addItem(kn); var p = new Panel('p'); window.addItem(p);"
         "p.acceptDrop = true; var log = [];"
         "kn.whenClick = function() { this.startDrag(); return true; };"
         "p.whenDragEnter = function(item) { log.push('enter ' + item.name); };"
         "p.whenDragLeave = function(item) { log.push('leave ' + (item ? item.name : 'nothing')); };"
         "p.whenItemDropped = function(item) { log.push('dropped ' + item.name); };");
    auto& knob = item<Vuvazi::CustomKnob>("kn");
    CPoint at{20, 20};
    knob.onMouseDown(at, CButtonState(kLButton));
    // The press alone fills the package, before the mouse has moved.
    EXPECT_EQ(ui().getDragPackage().payload, &knob);
    CPoint over{150, 50};
    // The knob gets the move and the release although the point lies over the panel: the drag's
    // source has to find the target and pass them on.
    knob.onMouseMoved(over, CButtonState(kLButton));
    knob.onMouseUp(over, {});
    // A drop ends the visit by itself, with no "leave" after it.
    EXPECT_EQ(eval("log.join()"), "enter kn,dropped kn");
    EXPECT_EQ(ui().getDragPackage().payload, nullptr);
    EXPECT_EQ(ui().getDragPackage().source, nullptr);
    EXPECT_FALSE(knob.isEditing());

    // A drop target whose script has no "whenItemDropped" still takes the drop.
    eval("delete p.whenItemDropped;");
    auto& panel = item<Vuvazi::CustomContainer>("p");
    EXPECT_TRUE(panel.onDrop(&ui().getDragPackage(), over));
    eval("log = [];");
    // No drag is running here. The payload is set by hand so that the leave has an item to name.
    ui().getDragPackage().payload = &knob;
    panel.onDragLeave(&ui().getDragPackage(), over);
    EXPECT_EQ(eval("log.join()"), "leave kn");

    // The dragged item going mid-drag ends the drag: no script is handed it afterwards.
    knob.onMouseDown(at, CButtonState(kLButton));
    knob.onMouseMoved(over, CButtonState(kLButton));
    // From here on "knob" is a dangling reference; only the panel may be used. The log is emptied
    // after the removal, so the "enter" of this second drag does not show.
    eval("window.removeItem(kn); log = [];");
    EXPECT_EQ(ui().getDragPackage().payload, nullptr);
    panel.onDragLeave(&ui().getDragPackage(), over);
    // "nothing" comes from the handler's own test of its argument: it is still called, but gets no
    // item.
    EXPECT_EQ(eval("log.join()"), "leave nothing");
}

// With no listener, plug-in, timer or script context, each path that would call a script has to
// fall through quietly.
TEST_F(SkinStore, ItemsInAUIWithoutAScriptContextMakeNoCallAndNoError)
{
    SharedPointer<CFrame> frame(new CFrame(CRect{0, 0, 200, 200}), true);
    frame->open();
    auto* ui = new Vuvazi::CustomPluginUI(nullptr, nullptr, nullptr);
    frame->addView(ui);
    auto* knob = new Vuvazi::CustomKnob("kn");
    // Asserted, as the rest of the test works on an item the UI must have taken.
    ASSERT_NE(ui->addItem(knob), nullptr);
    EXPECT_EQ(knob->getOwner(), ui);
    EXPECT_TRUE(knob->isAttached());
    EXPECT_TRUE(knob->onDrop(&ui->getDragPackage(), {}));
    CPoint at{0, 0};
    knob->onMouseDown(at, CButtonState(kLButton));
    knob->onMouseUp(at, {});
    knob->notifyIdle();
    // The answer is false when no script handled the call, which lets the widget do its own work.
    EXPECT_FALSE(knob->callScript("whenIdle"));
    EXPECT_TRUE(ui->removeItem(knob));
    frame->close();
}

// 1 - 2^(-10t) gives 0 at the start and 0.96875 halfway, but 0.9990234375 at 1. The end therefore
// has to be met exactly, or a scroll would stop just short of its target.
TEST(ScrollEasing, EndsExactlyAtOneAndHalfwayIsOneLessTwoToTheMinusFive)
{
    EXPECT_EQ(Vuvazi::scrollEasing(1.0), 1.0);
    EXPECT_DOUBLE_EQ(Vuvazi::scrollEasing(0.5), 1.0 - std::pow(2.0, -5.0));
    EXPECT_EQ(Vuvazi::scrollEasing(0.0), 0.0);
}

TEST_F(SkinStore, ItemsNoPanelTookGoWithTheHeapThatMadeThem)
{
    duk_context* heap = duk_create_heap_default();
    Vuvazi::registerScriptPanelClasses(heap);
    // Registering twice on one heap must do no harm; the constructors are used only after the
    // second time.
    Vuvazi::registerScriptPanelClasses(heap);
    EXPECT_EQ(evaluate(heap, "var kept = [new Knob('a'), new TextBox('b'), new Panel('c')]; kept.length"),
              "3");
    // The global "kept" still refers to all three, so a collection may free none of them.
    duk_gc(heap, 0);
    EXPECT_EQ(Vuvazi::UnplacedItems::count(), 3u);
    EXPECT_EQ(evaluate(heap, "kept[1].text = 'still here'; kept[1].text"), "still here");
    EXPECT_THAT(evaluate(heap, "Knob('called')"), HasSubstr("error"));
    EXPECT_THAT(evaluate(heap, "new Knob()"), HasSubstr("error"));
    // No panel owns these items, so the end of the heap is the last chance to delete them.
    duk_destroy_heap(heap);
    EXPECT_EQ(Vuvazi::UnplacedItems::count(), 0u);
}

TEST_F(Items, AnItemTimerCallsItsScriptUntilStoppedOrTheItemGoes)
{
    TestSupport::ManualClock clock;
    Vuvazi::MainTimer timer(10, clock.source());
    // A second root is needed because the fixture's own has no timer. For the same reason
    // startTimer on an item in "window" is an error at the end.
    auto* timed = new Vuvazi::CustomPluginUI(nullptr, nullptr, &timer);
    timed->setScriptContext(ctx);
    frame->addView(timed);
    dukglue::registerGlobal(ctx, timed, "timed");
    // The count is still 0 after startTimer: the first call waits for a full interval.
    EXPECT_EQ(eval("var ticks = 0; var t = new Knob('t'); timed.addItem(t);"
                   "t.whenTimer = function() { ticks++; }; t.startTimer(20); ticks"),
              "0");
    for (int i = 0; i < 4; ++i)
    {
        // The clock moves before the tick that reads it. Four steps of 10 ms against an interval
        // of 20 ms give two calls.
        clock.advanceMs(10);
        timer.tick();
    }
    EXPECT_EQ(eval("ticks"), "2");
    eval("t.stopTimer()");
    clock.advanceMs(40);
    timer.tick();
    EXPECT_EQ(eval("ticks"), "2");
    // The item goes with its timer running. A timer left behind would call into a deleted item in
    // the next tick.
    eval("t.startTimer(10); timed.removeItem(t);");
    clock.advanceMs(40);
    timer.tick();
    EXPECT_EQ(eval("ticks"), "2");
    EXPECT_THAT(eval("window.addItem(new Knob('u')); window.getControls('u')[0].startTimer(10)"),
                HasSubstr("error"));
    // "timer" is a local and goes before the fixture's frame does, so the root that points to it
    // has to leave first.
    frame->removeView(timed);
}

TEST_F(Items, TheDragPackageHandsOutTheDraggedItemItself)
{
    eval("window.addItem(new Knob('kn')); window.addItem(new Knob('kn'));");
    auto& package = ui().getDragPackage();
    package.payload = ui().getControls("kn").at(1);
    const void* buffer = nullptr;
    IDataPackage::Type type = IDataPackage::kText;
    EXPECT_EQ(package.getCount(), 1u);
    // Eight bytes is the size of a pointer in a 64-bit build.
    EXPECT_EQ(package.getDataSize(0), 8u);
    EXPECT_EQ(package.getData(0, buffer, type), 8u);
    // The buffer is the item's own address, not the address of a variable that holds it.
    EXPECT_EQ(buffer, package.payload);
    EXPECT_EQ(type, IDataPackage::kText);
    EXPECT_TRUE(package.isTypeOf("IDataPackage"));
    EXPECT_TRUE(package.isTypeOf("CBaseObject"));
    EXPECT_EQ(package.newCopy(), nullptr);
    package.payload = nullptr;

    // One call drops both items of the name; the second finds none left and says so.
    EXPECT_TRUE(ui().unregisterItems("kn"));
    EXPECT_FALSE(ui().unregisterItems("kn"));
    EXPECT_EQ(eval("window.getControls('kn').length"), "0");
}

TEST_F(Items, OpenFileHandsThePathToTheDesktopOpener)
{
    // A stand-in for the desktop's opener on PATH keeps what it was given.
    TestSupport::TempFolder folder;
    const auto bin = folder.path() / "bin";
    std::filesystem::create_directories(bin);
    const auto log = folder.path() / "opened.txt";
    {
        // The inner block closes the stream, so the script is complete on disk before it is run.
        std::ofstream stub(bin / "xdg-open");
        // The stub writes its argument count and then the first argument. A path split at its
        // spaces would give a count above 1.
        stub << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << log.string() << "'\n";
    }
    // A file made by a stream is not executable, and the PATH search would pass it over.
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    // The stub's folder comes first, so it is found before an opener installed on the machine.
    TestSupport::ScopedEnv path("PATH", (bin.string() + ":/usr/bin:/bin").c_str());

    eval("var opener = new Panel('opener'); window.addItem(opener);"
         "opener.openFile('/kits/My Kit/read me.txt');");
    // Read as soon as openFile has returned, so the opener must have finished by then.
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "1\n/kits/My Kit/read me.txt\n");
}

namespace
{
/** A scroll list of numbered rows, 20 high. */
struct NumberList : Vuvazi::CustomScrollList
{
    using CustomScrollList::CustomScrollList;
    int getNumRows() const override { return count; }
    // Each call makes a new view, so an unchanged pointer after a rebuild proves that the row was
    // kept.
    CView* createRowBox(int) override { return new CView(CRect{0, 0, 100, 20}); }
    int count = 2;
};
} // namespace

TEST_F(Items, AScrollListEasesOutAndKeepsItsRowsAcrossARebuild)
{
    merge("rows.position = 10,20\nrows.size = 120,60\n");
    auto* list = new NumberList("rows");
    ui().addItem(list);
    // Position plus size gives the far corner: 10 + 120 = 130 and 20 + 60 = 80.
    EXPECT_EQ(list->getViewSize(), (CRect{10, 20, 130, 80}));
    EXPECT_EQ(ui().getControls("rows").size(), 1u);

    list->rebuild();
    // A copy, so the second rebuild cannot change what the rows are compared with.
    const std::vector<CView*> first = list->getRows();
    ASSERT_EQ(first.size(), 2u);
    list->count = 3;
    // Growing from two rows to three adds one view and leaves the first two in place.
    list->rebuild();
    ASSERT_EQ(list->getRows().size(), 3u);
    EXPECT_EQ(list->getRows()[0], first[0]);
    EXPECT_EQ(list->getRows()[1], first[1]);

    const auto easing = list->getScrollEasing();
    EXPECT_EQ(easing(1.0), 1.0);
    EXPECT_DOUBLE_EQ(easing(0.5), 1.0 - std::pow(2.0, -5.0));
    EXPECT_EQ(easing(0.0), 0.0);

    // Scripts reach it as a panel item.
    dukglue::registerGlobal(ctx, static_cast<Vuvazi::CustomPanelItem*>(list), "rowsList");
    EXPECT_EQ(eval("rowsList.name"), "rows");
}
