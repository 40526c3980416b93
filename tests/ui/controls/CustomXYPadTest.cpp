// The XY pad: drags clamped to the active rectangle and written to two host parameters, host
// automation and script values moving the hotspot, the corner blend, which presses drag, and
// the faults of a pad without a usable rectangle or hotspot.
#include "PanelShellFixture.h"

#include "ui/controls/CustomXYPad.h"

#include <cmath>
#include <functional>
#include <vector>

using namespace PanelTesting;
using Reru::CustomXYPad;

namespace
{
/** A 200 x 100 pad at 50,50 with its active rectangle inset by 10, bound to parameters 0 and 2,
    and a 10 x 10 hotspot. */
struct XYPads : PanelShell
{
    // Expects extra to hold whole property lines, each ended by a newline. They come after the
    // defaults, so a repeated key such as pad.activeRectangle.size replaces the value above it.
    // Call this before centre() or drag(), since both go through the pad pointer it sets.
    CustomXYPad& place(const std::string& extra = {}, int tagX = 0, int tagY = 2)
    {
        merge("pad.position = 50,50\npad.size = 200,100\n"
              "pad.activeRectangle.position = 10,10\npad.activeRectangle.size = 180,80\n"
              "spot.size = 10,10\n" +
              extra);
        // Each whenChanged call appends one "x,y|" entry with two decimals to changes, so a test
        // can check both the values and the number of calls.
        eval("var pad = new XYPad('pad', " + std::to_string(tagX) + ", " + std::to_string(tagY) +
             "); window.addItem(pad);"
             "var spot = new Panel('spot'); pad.hotspot = spot;"
             "var changes = ''; pad.whenChanged = function(x, y) { changes += x.toFixed(2) + ',' + "
             "y.toFixed(2) + '|'; };");
        pad = dynamic_cast<CustomXYPad*>(ui().getControls("pad").at(0));
        return *pad;
    }
    /** The hotspot's centre in the pad's coordinates. */
    CPoint centre() const
    {
        // The hotspot is a child of the pad, so its view size is already relative to the pad: a
        // press at 150,80 in the frame puts the centre at 100,30.
        const CRect r = pad->getHotspot()->getView()->getViewSize();
        return {(r.left + r.right) / 2.0, (r.top + r.bottom) / 2.0};
    }
    // Presses and releases at one point given in frame coordinates, with no move between. The
    // release is sent even if the press was refused; the result returned is that of the press.
    CMouseEventResult drag(double x, double y, int buttons = kLButton)
    {
        CPoint at{x, y};
        const auto result = pad->onMouseDown(at, CButtonState(buttons));
        pad->onMouseUp(at, CButtonState(buttons));
        return result;
    }
    CustomXYPad* pad = nullptr;
};

TEST_F(XYPads, ADragIsClampedToTheActiveRectangleAndWritesBothParameters)
{
    struct Case
    {
        const char* label;
        CPoint at; // in the frame
        float x;
        float y;
        CPoint centre;
    };
    // In the frame the active rectangle spans 60..240 by 60..140. Inside: 150,80 is 100,30 in the
    // pad, so x = (100 - 10) / 180 = 0.5 and y = (30 - 10) / 80 = 0.25. Beyond the right and top:
    // 400,0 is 350,-50 in the pad, which clamps to 190,10 and gives 1 and 0. The centre is what
    // gets clamped, so half the hotspot may hang over the edge.
    const Case cases[] = {
        {"inside", {50 + 100, 50 + 30}, 0.5f, 0.25f, {100, 30}},
        {"beyond the right and top", {400, 0}, 1.0f, 0.0f, {190, 10}},
        {"beyond the left and bottom", {0, 400}, 0.0f, 1.0f, {10, 90}},
    };
    place();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        eval("changes = ''");
        writer.take();
        EXPECT_EQ(drag(c.at.x, c.at.y), kMouseEventHandled);
        EXPECT_FLOAT_EQ(shell->getParameter(0), c.x);
        EXPECT_FLOAT_EQ(shell->getParameter(2), c.y);
        EXPECT_EQ(centre(), c.centre);
        char expected[32];
        std::snprintf(expected, sizeof expected, "%.2f,%.2f|", c.x, c.y);
        // An exact match: one press and release reports once, with both axes in the same call.
        EXPECT_EQ(eval("changes"), expected);
        const std::string log = writer.take();
        // Both parameters open their gestures before either value is written, so the two axes are
        // edited as one movement.
        EXPECT_EQ(log.find("begin 0|begin 2|"), 0u) << log;
        EXPECT_NE(log.find("end 0|end 2|"), std::string::npos) << log;
    }
}

TEST_F(XYPads, FlipYPutsZeroAtTheBottom)
{
    place("pad.flipY = true\n");
    // 200 in the frame is 150 in the pad, clamped to 90, the bottom edge. Unflipped that would be
    // 1. The flip changes the value alone; the hotspot still follows the pointer.
    drag(150, 200);
    EXPECT_FLOAT_EQ(shell->getParameter(2), 0.0f);
    EXPECT_EQ(centre().y, 90.0) << "the hotspot sits at the bottom";
    drag(150, 60);
    EXPECT_FLOAT_EQ(shell->getParameter(2), 1.0f);
    EXPECT_EQ(centre().y, 10.0);
}

TEST_F(XYPads, HostAutomationAndScriptValuesMoveTheHotspotQuietly)
{
    place();
    drag(150, 80);
    eval("changes = ''");
    writer.take();
    // X goes to 10 + 1.0 * 180 = 190, while Y keeps the 30 left by the drag.
    ui().setControlsValue(0, 1.0f); // the host moves the X parameter
    EXPECT_EQ(centre(), (CPoint{190, 30}));
    EXPECT_EQ(eval("changes"), "") << "automation calls no whenChanged";

    // The 2 is out of range and is held as 1, which the read-back below shows.
    eval("pad.valueX = 0; pad.valueY = 2");
    EXPECT_EQ(centre(), (CPoint{10, 90}));
    EXPECT_EQ(eval("pad.valueX + ',' + pad.valueY"), "0,1");
    // The 0.5 is still the one written by the drag.
    EXPECT_FLOAT_EQ(shell->getParameter(0), 0.5f) << "writing valueX writes no parameter";
    EXPECT_EQ(writer.take(), "");
    EXPECT_EQ(eval("changes"), "");
}

TEST_F(XYPads, CornerOpacitiesFollowTheDistanceToEachCorner)
{
    place();
    struct Case
    {
        float x;
        float y;
        float opacities[4];
    };
    // Corner 0 is the top left, 1 the bottom left and 3 the bottom right. The opacities are not
    // weights that add up to 1: in the middle they sum to 2, and at a corner the two neighbours
    // are already at 0.
    const Case cases[] = {
        {0.0f, 0.0f, {1.0f, 0.0f, 0.0f, 0.0f}},
        {0.5f, 0.5f, {0.5f, 0.5f, 0.5f, 0.5f}},
        {1.0f, 1.0f, {0.0f, 0.0f, 0.0f, 1.0f}},
        {0.0f, 1.0f, {0.0f, 1.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        // The opacities are worked out from the two axis controls, so setting those is enough and
        // no press is needed.
        pad->control(CustomXYPad::horizontal).setValue(c.x);
        pad->control(CustomXYPad::vertical).setValue(c.y);
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(pad->cornerOpacity(i), c.opacities[i]) << i;
    }
}

TEST_F(XYPads, TheBackgroundBlendsTheCornersAndCentresTheMaskOnTheHotspot)
{
    registerStrip("corner.png", 200, 100);
    registerStrip("mask.png", 64, 64);
    place("pad.hotSpotMask = mask.png\npad.hotSpotMaskAlpha = 0.5\ncornerKey = corner.png\n");
    eval("for (var i = 0; i < 4; ++i) pad.setBitmap(i, 'cornerKey');"
         "pad.setBitmap(4, 'cornerKey'); pad.setBitmap(-1, 'cornerKey');");
    pad->control(CustomXYPad::horizontal).setValue(0.5f);
    pad->control(CustomXYPad::vertical).setValue(0.5f);
    DrawLog log;
    pad->drawBackgroundRect(&log, pad->getViewSize());
    ASSERT_EQ(log.bitmaps.size(), 5u) << "four corners (indices outside 0..3 ignored), then the mask";
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(log.bitmaps[i].rect, pad->getViewSize());
        EXPECT_FLOAT_EQ(log.bitmaps[i].alpha, 0.5f);
    }
    // The offset is the mask's centre, 32,32, minus the hotspot's centre in the pad, 100,50. At
    // -68,-18 the middle of the mask lands on the hotspot.
    EXPECT_EQ(log.bitmaps[4].offset, (CPoint{32 - 100, 32 - 50}));
    EXPECT_FLOAT_EQ(log.bitmaps[4].alpha, 0.5f);
}

TEST_F(XYPads, OnlyAPlainLeftPressDragsWhateverTheModifiersAndWherever)
{
    place("spare.size = 20,20\n");
    // The hotspot and the pad share one click counter, so a click reported by either would show at
    // the end.
    eval("var spare = new Panel('spare'); pad.addVertex(spare);"
         "var clicks = 0; spot.whenClick = function() { ++clicks; }; pad.whenClick = spot.whenClick;");
    struct Case
    {
        int buttons;
        CPoint at;
        bool drags;
    };
    const Case cases[] = {
        {kRButton, {150, 80}, false},       {kLButton | kRButton, {150, 80}, false},
        {kMButton, {150, 80}, false},       {kLButton | kShift, {150, 80}, true},
        {kLButton | kAlt, {100, 60}, true}, {kLButton, {50 + 95, 50 + 45}, true}, // on the hotspot
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.buttons);
        // Back to the left edge before each case, so a refused press is seen as a centre still at
        // 10 and not at the place of the last drag.
        pad->control(CustomXYPad::horizontal).setValue(0.0f);
        shell->setParameter(0, 0.0f);
        EXPECT_EQ(drag(c.at.x, c.at.y, c.buttons), c.drags ? kMouseEventHandled : kMouseEventNotHandled);
        EXPECT_EQ(centre().x, c.drags ? c.at.x - 50 : 10.0);
    }
    // A press on another child is the pad's: it moves the hotspot, the child hears nothing.
    EXPECT_EQ(drag(50 + 1, 50 + 1), kMouseEventHandled);
    // The press is at 1,1 in the pad, outside the active rectangle, and clamps to its top left
    // corner.
    EXPECT_EQ(centre(), (CPoint{10, 10}));
    EXPECT_EQ(eval("clicks"), "0");
}

TEST_F(XYPads, AnEmptyRectangleGivesZeroNotNaN)
{
    place("pad.activeRectangle.size = 0,0\n");
    // With no width or height, the clamped point less the origin over the size would be 0 / 0. NaN
    // equals nothing, so the comparisons with zero below would catch it.
    drag(150, 80);
    EXPECT_EQ(shell->getParameter(0), 0.0f);
    EXPECT_EQ(shell->getParameter(2), 0.0f);
    EXPECT_EQ(eval("changes"), "0.00,0.00|");
}

TEST_F(XYPads, RemovingTheHotspotClearsItAndAPadWithoutOneIgnoresPresses)
{
    place();
    // Dropping the script's reference and collecting at once lets the panel go, so a pointer kept
    // by the pad would show up in the next checks.
    eval("pad.removeVertex(spot); spot = null; Duktape.gc();");
    EXPECT_EQ(pad->getHotspot(), nullptr);
    EXPECT_EQ(eval("pad.hotspot"), "null");
    EXPECT_EQ(drag(150, 80), kMouseEventNotHandled);
    // The axis still takes the value although there is no hotspot to place.
    ui().setControlsValue(0, 0.3f); // placing nothing is harmless
    EXPECT_EQ(eval("pad.valueX.toFixed(1)"), "0.3");
    eval("pad.hotspot = null; pad.removeVertex(null); pad.addVertex(null)");
    EXPECT_EQ(pad->getHotspot(), nullptr);
}

TEST_F(XYPads, TheHiddenControlsJoinTheTagMapAndLeaveItWithThePad)
{
    const auto bound = [this](int tag) { return ui().getBoundControls().count(tag); };
    place();
    EXPECT_EQ(bound(0), 1u);
    EXPECT_EQ(bound(2), 1u);
    // The pad is held by both the window and the script variable, so both must let go before the
    // collection can free it. The fixture's pad pointer is not used after this.
    eval("window.removeItem(pad); pad = null; Duktape.gc();");
    EXPECT_EQ(bound(0), 0u);
    EXPECT_EQ(bound(2), 0u);
}

TEST_F(XYPads, AnUnboundAxisReportsItsValueButDoesNotMove)
{
    place({}, 0, -1);
    drag(150, 80);
    EXPECT_EQ(eval("changes"), "0.50,0.25|");
    // Y stays at 5, half the height of a 10 x 10 hotspot that was never moved down from the top.
    EXPECT_EQ(centre(), (CPoint{100, 5})) << "only the bound axis moves the hotspot";
    EXPECT_EQ(ui().getBoundControls().count(-1), 0u);
}

TEST_F(XYPads, ScriptMisuseIsAScriptError)
{
    // In turn: called without new, without the tags, and with a tag that is not a number.
    for (const char* code : {"XYPad('x', 0, 1)", "new XYPad('x')", "new XYPad('x', 'a', 1)"})
    {
        SCOPED_TRACE(code);
        EXPECT_EQ(eval(code).rfind("error", 0), 0u);
    }
}
} // namespace

namespace
{
/** The editor behind the frame: the host gestures, in the writer's log among the edits. */
struct HostGestures : VSTGUIEditorInterface
{
    void beginEdit(std::int32_t tag) override { *log += "host begin " + std::to_string(tag) + "|"; }
    void endEdit(std::int32_t tag) override { *log += "host end " + std::to_string(tag) + "|"; }
    // Not owned. It points at the writer's log so that gestures and values share one sequence and
    // their order can be compared.
    std::string* log = nullptr;
};

/** For each tag: the host's begin, then the value written, then the host's end, in that order
    and once each. */
void expectGestureAround(const std::string& log, int tag)
{
    // The closing "|" or space in each search keeps tag 1 from matching 10, and the "host " prefix
    // tells these entries from the writer's own begin and end.
    const std::string t = std::to_string(tag);
    const auto begin = log.find("host begin " + t + "|");
    const auto value = log.find("value " + t + " ");
    const auto end = log.find("host end " + t + "|");
    // Checked before the order, because npos is the largest position and a missing end would
    // otherwise pass as coming last. A failure here leaves this helper only, so the calling test
    // goes on to its clean-up.
    ASSERT_NE(begin, std::string::npos) << log;
    ASSERT_NE(value, std::string::npos) << log;
    ASSERT_NE(end, std::string::npos) << log;
    EXPECT_LT(begin, value) << log;
    EXPECT_LT(value, end) << log;
    EXPECT_EQ(log.find("host begin " + t + "|", begin + 1), std::string::npos) << log;
    EXPECT_EQ(log.find("host end " + t + "|", end + 1), std::string::npos) << log;
}
} // namespace

TEST_F(XYPads, EveryScriptedControlKindOpensAndClosesTheHostGestureAroundItsWrites)
{
    HostGestures host;
    host.log = &writer.log;
    frame->setEditor(&host);
    merge("k.position = 300,200\nk.size = 40,40\nf.position = 300,300\nf.size = 100,20\n"
          "f.handleSize = 8,16\n");
    place();
    eval("var k = new Knob('k'); k.vstParameter = 1; window.addItem(k);"
         "var f = new Fader('f'); f.vstParameter = 3; window.addItem(f);");
    struct Case
    {
        const char* kind;
        std::vector<int> tags;
        std::function<void()> gesture;
    };
    auto pressMoveRelease = [](CView& view, CPoint from, CPoint to)
    {
        view.onMouseDown(from, CButtonState(kLButton));
        view.onMouseMoved(to, CButtonState(kLButton));
        view.onMouseUp(to, CButtonState(kLButton));
    };
    const Case cases[] = {
        // The pad's axes are controls in no view: their gestures reach the host through the UI.
        {"XY pad",
         {0, 2},
         [&] {
             // Both coordinates change, so each axis has a value to write: X goes from 0.5 to 0.33
             // and Y from 0.25 to 0.125.
             pressMoveRelease(*pad, {150, 80}, {120, 70});
         }},
        {"knob",
         {1},
         [&] {
             pressMoveRelease(*ui().getControls("k").at(0)->getView(), {320, 220}, {320, 180});
         }},
        {"fader",
         {3},
         [&] {
             pressMoveRelease(*ui().getControls("f").at(0)->getView(), {310, 310}, {380, 310});
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.kind);
        // Discards what the setup or the previous control logged, since the helper accepts one
        // begin and one end for each tag.
        writer.take();
        c.gesture();
        const std::string log = writer.take();
        for (int tag : c.tags)
            expectGestureAround(log, tag);
    }
    // The host is a local of this test and is gone before the fixture closes the frame, so the
    // frame must not keep pointing at it.
    frame->setEditor(nullptr);
}
