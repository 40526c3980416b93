// Scripted filmstrip buttons: the momentary kick button and the latching "Button", their radio
// groups (shared values, depth), their clicks and script callbacks, and skins below two frames.
#include "EditorFixture.h"

#include "platform/gui/CBitmap.h"
#include "ui/editor/GenericCustomButton.h"

#include <gmock/gmock.h>

#include <chrono>

using namespace EditorTesting;
using ::testing::HasSubstr;

namespace
{
/** Registers a filmstrip of width x height under name. */
void registerStrip(Vuvazi::GuiProperties& skin, const std::string& name, double width, double height)
{
    CBitmap strip(width, height);
    // Each row gets its own red value. The tallest strip here has 30 rows, so the largest is 29 *
    // 8 = 232 and still fits a byte; a strip taller than 32 rows would wrap round to 0.
    for (int y = 0; y < strip.getPixelHeight(); ++y)
        for (int x = 0; x < strip.getPixelWidth(); ++x)
            strip.setPixel(x, y, {static_cast<std::uint8_t>(y * 8), 0, 0, 255});
    const auto bytes = strip.encodePNG();
    // A failed ASSERT returns from this helper only, so the fixture's constructor and the test
    // carry on without the bitmap.
    ASSERT_TRUE(skin.registerBitmap(name, bytes.data(), bytes.size()));
}

// Shared ground for the button tests: strips with frames 10 pixels high, skin entries that use
// them, and a script log that each button writes its callbacks to. Tests place buttons, send mouse
// events to the frame, then compare what take() returns.
struct Buttons : ScriptedRoot
{
    explicit Buttons(bool guardedHeap = false) : ScriptedRoot(guardedHeap)
    {
        registerStrip(skin(), "two.png", 20, 20);
        registerStrip(skin(), "three.png", 20, 30);
        registerStrip(skin(), "one.png", 20, 10);
        // The whole root takes the mouse, as a built editor's does.
        ui().setMouseableArea(ui().getViewSize());
        // "btn" and "tri" are picked up by buttons of the same name, while "radio" is a template
        // for group members. Its radioSize of 3 gives the slot values 0, 0.5 and 1.
        merge("btn.backgroundBitmap = two.png\n"
              "tri.backgroundBitmap = three.png\ntri.numFrames = 3\n"
              "radio.backgroundBitmap = two.png\nradio.radioGroup = g\nradio.radioSize = 3\n");
        // watch() gives an item seven callbacks that log its name and the event. substring(4)
        // drops "when", so whenRightClick on kick is logged as "kick rightclick".
        eval("var log = [];"
             "function watch(item) { ['whenSet', 'whenUnset', 'whenChanged', 'whenClick', 'whenRightClick',"
             "  'whenDrag', 'whenRelease'].forEach(function(m) {"
             "    item[m] = function() { log.push(item.name + ' ' + m.substring(4).toLowerCase()); }; });"
             "  return item; }"
             "function take() { var text = log.join(','); log = []; return text; }");
    }
    /** A button of kind and skin class placed on container at x, y. */
    std::string place(const char* kind, const std::string& name, const std::string& skinText, int x, int y,
                      const char* container = "window")
    {
        // The skin text goes in before the script creates the item of that name, and the position
        // is always set here, so skinText need not carry one.
        merge(name + ".position = " + std::to_string(x) + "," + std::to_string(y) + "\n" + skinText);
        const std::string result =
            eval(std::string(container) + ".addItem(watch(new " + kind + "('" + name + "'))); ''");
        // The script ends in '' and so evaluates to empty text on success. Anything else is the
        // "error: " text of a failed construction or addItem.
        EXPECT_EQ(result, "");
        return result;
    }
    // Looks up the first control of that name. The cast is to a reference, so a control of another
    // kind throws std::bad_cast instead of giving a null pointer.
    template <typename T = Vuvazi::CustomButton> T& button(const std::string& name)
    {
        return dynamic_cast<T&>(*ui().getControls(name).at(0));
    }
    // Presses and releases at one point with no move in between. Tests that check the state while
    // the button is held call the two frame methods themselves.
    void click(double x, double y, std::int32_t buttons = kLButton)
    {
        frame->platformOnMouseDown({x, y}, buttons);
        frame->platformOnMouseUp({x, y}, buttons);
    }
    // Empties the script log as well as reading it, so each expectation sees only the events since
    // the last take().
    std::string take() { return eval("take()"); }
};

/** Buttons on a heap guarded as the editor's is. */
struct GuardedButtons : Buttons
{
    GuardedButtons() : Buttons(true) {}
};
} // namespace

TEST_F(GuardedButtons, AGroupMembersSpinningGetterIsStoppedAtTheCallBudgetAndTheGroupGoesOn)
{
    // The budget is far below the two seconds allowed further down, which leaves room for a slow
    // machine while still telling a stopped getter from an endless one.
    guarded->setCallBudget(std::chrono::milliseconds(100));
    for (int i = 0; i < 2; ++i)
        place("KickButton", "k" + std::to_string(i),
              "k" + std::to_string(i) + ".template = radio\nk" + std::to_string(i) +
                  ".radioIndex = " + std::to_string(i) + "\n",
              30 * i, 0);
    // The third member's unset callback is found through a getter that never returns.
    merge("k2.position = 60,0\nk2.template = radio\nk2.radioIndex = 2\n");
    // The getter is defined after watch() has assigned its logging function, so it replaces that
    // function. Merely reading whenUnset now spins, before anything could be called.
    ASSERT_EQ(eval("var spinner = watch(new KickButton('k2'));"
                   "Object.defineProperty(spinner, 'whenUnset', {get: function () { while (true) {} }});"
                   "window.addItem(spinner); ''"),
              "");
    const auto started = std::chrono::steady_clock::now();
    // Buttons are 20 wide and placed 30 apart, so x = 35 falls on k1, which covers 30 to 50.
    frame->platformOnMouseDown({35, 5}, kLButton);
    frame->platformOnMouseUp({35, 5}, kLButton);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    // The group is set as if the getter had answered nothing; the heap serves the next call.
    EXPECT_EQ(take(), "k1 click,k1 set,k0 unset,k1 release");
    // k2 must end on frame 0 although its callback never ran: the stopped script may not hold up
    // the change of the group's state.
    EXPECT_EQ(button<Vuvazi::CustomKickButton>("k1").getCurrentFrame(), 1);
    EXPECT_EQ(button<Vuvazi::CustomKickButton>("k2").getCurrentFrame(), 0);
    EXPECT_EQ(eval("1 + 2"), "3");
}

TEST_F(Buttons, PressingTheMiddleKickButtonOfAGroupOfThreeSharesItsValueAndReleasesTheOthers)
{
    for (int i = 0; i < 3; ++i)
        place("KickButton", "k" + std::to_string(i),
              "k" + std::to_string(i) + ".template = radio\nk" + std::to_string(i) +
                  ".radioIndex = " + std::to_string(i) + "\n",
              30 * i, 0);
    // k1 has radioIndex 1 in a group of three, so its slot value is 1 / (3 - 1) = 0.5.
    frame->platformOnMouseDown({35, 5}, kLButton);
    // The pressed button reports first, then the other members in the order they were placed.
    EXPECT_EQ(take(), "k1 click,k1 set,k0 unset,k2 unset");
    frame->platformOnMouseUp({35, 5}, kLButton);
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        auto& kick = button<Vuvazi::CustomKickButton>("k" + std::to_string(i));
        // All three members hold the same value, 0.5, so the value alone does not tell who is
        // selected. The frame does: 1 on k1 and 0 on its neighbours.
        EXPECT_FLOAT_EQ(kick.getValue(), 0.5f);
        EXPECT_EQ(kick.getCurrentFrame(), i == 1 ? 1 : 0);
    }
    // Releasing the mouse leaves the group as it is: only the release script runs.
    EXPECT_EQ(take(), "k1 release");

    // A button's slot value when selected, and one minus it when not.
    const float slots[] = {0.0f, 0.5f, 1.0f};
    for (int i = 0; i < 3; ++i)
    {
        auto& kick = button<Vuvazi::CustomKickButton>("k" + std::to_string(i));
        // The middle button is the special case: its slot is 0.5 and one minus that is 0.5 again,
        // so both of its frames give the same value. For k2 they give 1 and 0.
        EXPECT_FLOAT_EQ(kick.valueFromFrame(1), slots[i]) << i;
        EXPECT_FLOAT_EQ(kick.valueFromFrame(0), 1.0f - slots[i]) << i;
    }

    struct Case
    {
        float value;
        int lit;
    };
    // The expected member is the value times three, rounded down and held at 2: 0.3 gives 0.9 and
    // lights k0, 0.6667 gives just over 2 and lights k2, and 1.0 gives 3, which is held at 2.
    const Case cases[] = {{0.99f, 2}, {1.0f, 2}, {1.0f / 3.0f, 1}, {0.0f, 0}, {0.3f, 0}, {0.6667f, 2}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        for (int i = 0; i < 3; ++i)
        {
            auto& kick = button<Vuvazi::CustomKickButton>("k" + std::to_string(i));
            // The value is set on each member separately here; nothing is clicked, so each one
            // must work out its own frame from the value.
            kick.setValue(c.value);
            EXPECT_EQ(kick.getCurrentFrame(), i == c.lit ? 1 : 0) << i;
        }
    }
}

TEST_F(Buttons, AGroupReachesOneLevelBelowItsContainerAndNoFurther)
{
    // near sits one level below the group's container (the window, two up from k0), deep two.
    eval("var a = new Panel('a'); var b = new Panel('b'); var c = new Panel('c');"
         "window.addItem(a); window.addItem(b); b.addItem(c);");
    // The three buttons share group d through this template. Only k0 adds a radioDepth, so the
    // reach under test is that of k0.
    merge("d.radioGroup = d\nd.backgroundBitmap = two.png\n");
    place("KickButton", "k0", "k0.template = d\nk0.radioDepth = 1\n", 0, 0, "a");
    place("KickButton", "near", "near.template = d\n", 0, 0, "b");
    place("KickButton", "deep", "deep.template = d\n", 0, 0, "c");
    // Both are set beforehand so that an unset would show in the frame as well as in the log. The
    // take() below then drops the entries this leaves.
    button<Vuvazi::CustomKickButton>("near").setState(1);
    button<Vuvazi::CustomKickButton>("deep").setState(1);
    take();
    button<Vuvazi::CustomKickButton>("k0").setState(1);
    // setState runs the set and unset scripts but no click script, since no mouse was involved.
    EXPECT_EQ(take(), "k0 set,near unset");
    EXPECT_EQ(button<Vuvazi::CustomKickButton>("near").getCurrentFrame(), 0);
    EXPECT_EQ(button<Vuvazi::CustomKickButton>("deep").getCurrentFrame(), 1);
}

TEST_F(Buttons, ARightClickRunsOnlyItsScript)
{
    place("KickButton", "kick", "kick.backgroundBitmap = two.png\n", 0, 0);
    // No skin text is needed: the fixture has already merged a bitmap for the name btn.
    place("Button", "btn", "", 40, 0);
    for (const auto& [x, name] : {std::pair{5.0, "kick"}, std::pair{45.0, "btn"}})
    {
        SCOPED_TRACE(name);
        click(x, 5, kRButton);
        // click() also sends the mouse-up, yet no release is logged, so a right press does not
        // start a press that must be ended.
        EXPECT_EQ(take(), std::string(name) + " rightclick");
        // Both kinds are checked through their common bitmap box type, which has the frame and the
        // editing state.
        auto& item = dynamic_cast<Vuvazi::AbstractBitmapBox&>(*ui().getControls(name).at(0)->getControl());
        EXPECT_EQ(item.getCurrentFrame(), 0);
        EXPECT_FALSE(item.isEditing());
    }
    // The outer listener hears neither a value nor the begin or end of an edit, so a right click
    // leaves nothing for a host to record.
    EXPECT_EQ(listener.take(), "");
}

TEST_F(Buttons, AnInsetNarrowsTheClickableAreaOnceAttached)
{
    place("KickButton", "kin", "kin.backgroundBitmap = two.png\nkin.mouseableAreaInset = 4,2\n", 100, 100);
    auto& kick = button<Vuvazi::CustomKickButton>("kin");
    EXPECT_EQ(kick.getViewSize(), (CRect{100, 100, 120, 110}));
    // The inset of 4,2 is taken off both sides: 100 + 4 and 120 - 4 across, 100 + 2 and 110 - 2
    // down. The view itself keeps its size.
    EXPECT_EQ(kick.getMouseableArea(), (CRect{104, 102, 116, 108}));
    struct Case
    {
        CPoint at;
        bool reacts;
    };
    // The left and top edges belong to the area and the right and bottom ones do not: 104,102
    // reacts, while x = 116 and y = 108 are already outside.
    const Case cases[] = {{{104, 102}, true},  {{115.5, 107.5}, true}, {{103.5, 105}, false},
                          {{116, 105}, false}, {{110, 101.5}, false},  {{110, 108}, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.at.x) + "," + std::to_string(c.at.y));
        frame->platformOnMouseDown(c.at, kLButton);
        EXPECT_EQ(kick.getCurrentFrame(), c.reacts ? 1 : 0);
        frame->platformOnMouseUp(c.at, kLButton);
        // Outside a group the kick button is momentary and falls back to frame 0 on release,
        // unlike the group member above, which stays lit.
        EXPECT_EQ(kick.getCurrentFrame(), 0);
        take();
    }
}

TEST_F(Buttons, ALatchingButtonStepsThroughItsFramesWithItsCallbacks)
{
    struct Case
    {
        const char* name;
        std::vector<int> frames;
        const char* log;
    };
    // Only the step to frame 1 counts as set. With three frames, the steps to 2 and back to 0 are
    // both logged as unset, and each click also logs changed.
    const Case cases[] = {
        {"btn",
         {1, 0, 1},
         "btn click,btn set,btn changed|btn click,btn unset,btn changed|"
         "btn click,btn set,btn changed|"},
        {"tri",
         {1, 2, 0},
         "tri click,tri set,tri changed|tri click,tri unset,tri changed|"
         "tri click,tri unset,tri changed|"},
    };
    place("Button", "btn", "", 0, 0);
    place("Button", "tri", "", 40, 0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto& item = button(c.name);
        std::string log;
        for (int frameShown : c.frames)
        {
            const CRect at = item.getViewSize();
            // A left click takes no move or release: the drag and release scripts never run.
            frame->platformOnMouseDown(at.getCenter(), kLButton);
            frame->platformOnMouseMoved({at.left + 1, at.top + 1}, kLButton);
            frame->platformOnMouseUp(at.getCenter(), kLButton);
            EXPECT_EQ(item.getCurrentFrame(), frameShown);
            log += take() + "|";
        }
        EXPECT_EQ(log, c.log);
    }
    // Three clicks have taken the three-frame button once round, so its value is back at 0 as
    // well.
    EXPECT_FLOAT_EQ(button("tri").getValue(), 0.0f);
}

TEST_F(Buttons, ASelectedRadioButtonClickedAgainDoesNothingMore)
{
    const std::string look = ".backgroundBitmap = two.png\n";
    place("Button", "r0", "r0.radioGroup = h\nr0" + look, 0, 0);
    place("Button", "r1", "r1.radioGroup = h\nr1" + look, 30, 0);
    click(5, 5);
    // Within a group the log has no changed entry, which a lone latching button does write.
    EXPECT_EQ(take(), "r0 click,r0 set,r1 unset");
    click(5, 5);
    // The second click neither toggles the button off, as it would outside a group, nor unsets the
    // other member again.
    EXPECT_EQ(take(), "r0 click");
    EXPECT_EQ(button("r0").getCurrentFrame(), 1);
}

TEST_F(Buttons, RadioButtonsBoundToOneParameterWriteAndFollowIt)
{
    for (int i = 0; i < 3; ++i)
    {
        const std::string name = "p" + std::to_string(i);
        place("Button", name,
              name + ".template = radio\n" + name + ".radioIndex = " + std::to_string(i) + "\n", 30 * i, 0);
        // The binding is made from script after the button has been placed, and all three share
        // parameter 5, so one value drives the whole group.
        eval("window.getControls('" + name + "')[0].vstParameter = 5");
    }
    // Placing and binding may leave entries, so both logs are emptied before the click.
    take();
    listener.take();
    click(35, 5);
    // Only the value entry is looked for, since the listener's log also takes the begin and end of
    // an edit.
    EXPECT_THAT(listener.take(), HasSubstr("value 5 0.50"));
    EXPECT_EQ(take(), "p1 click,p1 set,p0 unset,p2 unset");
    struct Case
    {
        float host;
        std::vector<int> frames;
    };
    // The frames follow the same thirds as in the kick button group: 0.9 * 3 = 2.7 lights the last
    // button and 0.5 * 3 = 1.5 the middle one.
    const Case cases[] = {{0.9f, {0, 0, 1}}, {1.0f, {0, 0, 1}}, {0.0f, {1, 0, 0}}, {0.5f, {0, 1, 0}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.host);
        ui().setControlsValue(5, c.host);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(button("p" + std::to_string(i)).getCurrentFrame(),
                      c.frames[static_cast<std::size_t>(i)]);
        // The host moves values and frames without a script call.
        EXPECT_EQ(take(), "");
    }
}

TEST_F(Buttons, AtDepthZeroAMemberInANestedPanelStaysSet)
{
    eval("var sub = new Panel('sub'); window.addItem(sub);");
    place("Button", "top", "top.radioGroup = g\ntop.backgroundBitmap = two.png\n", 0, 0);
    place("Button", "inner", "inner.radioGroup = g\ninner.backgroundBitmap = two.png\n", 0, 0, "sub");
    // The nested member is set first, so that a group reaching too far would show up as "inner
    // unset" and as frame 0.
    button("inner").setState(1);
    take();
    click(5, 5);
    EXPECT_EQ(take(), "top click,top set");
    EXPECT_EQ(button("inner").getCurrentFrame(), 1);
    EXPECT_EQ(button("top").getCurrentFrame(), 1);
}

TEST_F(Buttons, BelowTwoFramesEveryValueShowsFrameZeroAndEveryFrameMeansZero)
{
    struct Case
    {
        const char* name;
        const char* frames;
    };
    const Case cases[] = {{"none", "0"}, {"single", "1"}, {"negative", "-3"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        // Every case is placed at the same spot, which works because each button is removed at the
        // end of its round.
        place("Button", name,
              name + ".backgroundBitmap = one.png\n" + name + ".numFrames = " + c.frames + "\n", 0, 50);
        auto& item = button(name);
        // The strip is 10 high and is shown whole: a count of 0 or -3 must not divide or flip the
        // height.
        EXPECT_EQ(item.getViewSize().getHeight(), 10.0);
        for (float value : {0.0f, 0.4f, 0.7f, 1.0f})
            EXPECT_EQ(item.frameFromValue(value), 0);
        // Frames 1 and 2 do not exist on such a strip, but asking for their value still has to
        // give 0 and not a division by zero frames less one.
        for (int frameShown : {0, 1, 2})
            EXPECT_EQ(item.valueFromFrame(frameShown), 0.0f);
        item.setValue(0.7f);
        EXPECT_EQ(item.getCurrentFrame(), 0);
        // The reference item must not be used after this, as the button has left the window.
        eval("window.removeItem(window.getControls('" + name + "')[0])");
    }
}
