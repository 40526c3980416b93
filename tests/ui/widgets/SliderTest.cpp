/*
 * Checks a skinned slider by calling its mouse handlers and setters directly, then comparing its
 * value, the listener's log, the texts sent to a canvas or the pixels of a headless frame. The
 * skin is a shared store, so a test clears it, merges its own keys and only then builds the slider
 * that reads them. The slider reports to the fixture's recorder; take() hands back the log and
 * empties it, so an expected string covers what happened since the previous take(). A fresh slider
 * holds -1, which tells "not set yet" from a real 0.
 */
#include "ControlRecorder.h"
#include "SkinFixture.h"
#include "TextCanvas.h"

#include "ui/widgets/Slider.h"

#include <cmath>

using namespace WidgetTesting;

namespace
{
// The array is the template argument, which needs a constant with static storage, and also the
// prefix of the skin keys: "sl" makes this slider read "sl.handleRange.size" and the like.
constexpr char sliderClass[] = "sl";

using TestSlider = Vuvazi::Slider<sliderClass>;

/** A slider of 100 x 20 at (10, 20): its whole-view drag area runs from x 12 to 108 and from
    y 38 (bottom) to 22 (top). */
struct SliderFixture : SkinFixture
{
    // Clearing comes first because geometry is cached per slider class: without it a second slider
    // would keep the first one's range and orientation whatever skinText says. With defaultSteps
    // at 0 and no sl.numSteps in the skin, the value moves continuously. The slider reports to
    // recorder, a fixture member, which outlives a slider held by the test body.
    SharedPointer<TestSlider> make(const std::string& skinText, int defaultSteps = 0)
    {
        skin().clear();
        merge(skinText);
        return SharedPointer<TestSlider>(new TestSlider({10, 20, 110, 40}, &recorder, 7, defaultSteps), true);
    }
    ControlRecorder recorder;
};

const CButtonState left{kLButton};
} // namespace

using Sliders = SliderFixture;

// The value is the share of the drag area before the point: x 46 in the narrow range gives (46 -
// 32) / 56 = 0.25. Vertical sliders count up from the bottom, so y 34 gives (38 - 34) / 16 = 0.25.
// A reversed slider takes 1 minus the share: x 36 gives 24 / 96 = 0.25 and so 0.75.
TEST_F(Sliders, APressTakesTheHandleOrTheShrunkRangeAndSetsTheValueThere)
{
    struct Case
    {
        const char* name;
        std::string skin;
        CPoint where;
        CButtonState buttons;
        CMouseEventResult result;
        // -1 is what a new slider starts with, so here it marks the presses that must not store
        // anything.
        float value;
        // An empty log and "begin|end|" are different refusals: the right button is turned down
        // before an edit opens, while a left press that misses has opened one and must close it
        // again.
        std::string log;
    };
    // With a range of 20..80 (parent 30..90), the drag area is 32..88 and the handle, at value
    // -1 shown at the start, covers 25..35 x 25..35.
    const std::string narrow = "sl.handleRange.position = 20, 0\nsl.handleRange.size = 60, 20\n";
    // {26, 30} lies left of the narrow drag area, yet the handle covers it, so the press counts
    // and (26 - 32) / 56 is clamped to 0. {31, 21} is within 30..90 but only 1 pixel from the left
    // and top edges, and the handle begins at y 25, so it hits neither.
    const Case cases[] = {
        {"middle of the range", "", {60, 30}, left, kMouseEventHandled, 0.5f, "begin|value 0.50|"},
        {"on the handle, outside the drag area (clamped)",
         narrow,
         {26, 30},
         left,
         kMouseEventHandled,
         0.0f,
         "begin|value 0.00|"},
        {"inside the drag area", narrow, {46, 30}, left, kMouseEventHandled, 0.25f, "begin|value 0.25|"},
        {"outside both closes the bracket it opened",
         narrow,
         {100, 30},
         left,
         kMouseEventNotHandled,
         -1.0f,
         "begin|end|"},
        {"inside the range but in its 2-pixel margin",
         narrow,
         {31, 21},
         left,
         kMouseEventNotHandled,
         -1.0f,
         "begin|end|"},
        {"control modifier: default value and end at once",
         "",
         {90, 30},
         CButtonState(kLButton | kControl),
         kMouseDownEventHandledButDontNeedMovedOrUpEvents,
         0.5f,
         "begin|value 0.50|end|"},
        {"right button", "", {60, 30}, CButtonState(kRButton), kMouseEventNotHandled, -1.0f, ""},
        {"reversed",
         "sl.isReversed = true\n",
         {36, 30},
         left,
         kMouseEventHandled,
         0.75f,
         "begin|value 0.75|"},
        {"vertical, 0 at the bottom",
         "sl.isHorizontal = false\n",
         {60, 34},
         left,
         kMouseEventHandled,
         0.25f,
         "begin|value 0.25|"},
        {"vertical reversed",
         "sl.isHorizontal = false\nsl.isReversed = true\n",
         {60, 34},
         left,
         kMouseEventHandled,
         0.75f,
         "begin|value 0.75|"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto slider = make(c.skin);
        // The handler gets a copy, so the table stays as it is whatever happens to the point.
        CPoint where = c.where;
        EXPECT_EQ(slider->onMouseDown(where, c.buttons), c.result);
        EXPECT_FLOAT_EQ(slider->getValue(), c.value);
        EXPECT_EQ(recorder.take(), c.log);
        // Only kMouseEventHandled leaves the edit open for the moves and the release to come; the
        // press with the control modifier has already ended its own.
        EXPECT_EQ(slider->isEditing(), c.result == kMouseEventHandled);
    }
}

// Six steps split 0..1 into five intervals, so the snapped value is share * 5, rounded, divided by
// 5: 0.33 gives 1.65, then 2, then 0.4. At 0.5 the product is 2.5 and the half goes up, to 0.6.
TEST_F(Sliders, StepsSnapAndShiftMovesATenthOfTheWay)
{
    struct Case
    {
        float share;
        float snapped;
    };
    // 6 steps: 0, 0.2, 0.4, 0.6, 0.8, 1.
    const Case cases[] = {{0.0f, 0.0f}, {0.09f, 0.0f}, {0.11f, 0.2f}, {0.33f, 0.4f},
                          {0.5f, 0.6f}, {0.69f, 0.6f}, {0.91f, 1.0f}, {1.0f, 1.0f}};
    auto stepped = make("", 6);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.share);
        // The drag area starts at x 12 and is 96 long, so a share of 0.5 lands on x 60.
        CPoint where{12.0 + c.share * 96.0, 30};
        // No press comes before these moves: the left button in the move's own state is enough for
        // the slider to follow.
        stepped->onMouseMoved(where, left);
        EXPECT_FLOAT_EQ(stepped->getValue(), c.snapped);
    }
    // The skin's count wins over the given one.
    EXPECT_EQ(make("sl.numSteps = 3\n", 6)->getNumSteps(), 3);

    auto fine = make("");
    CPoint middle{60, 30};
    fine->onMouseDown(middle, left);
    CPoint end{108, 30};
    // The pointer stands for 1 at x 108, so the 0.5 from the press grows by a tenth of the
    // distance, to 0.55. The same point again adds a tenth of the remaining 0.45 and gives 0.595:
    // the base is the current value, not the one at the press.
    fine->onMouseMoved(end, CButtonState(kLButton | kShift));
    EXPECT_FLOAT_EQ(fine->getValue(), 0.55f);
    fine->onMouseMoved(end, CButtonState(kLButton | kShift));
    EXPECT_FLOAT_EQ(fine->getValue(), 0.595f);
    CPoint nowhere;
    fine->onMouseMoved(nowhere, CButtonState(kShift));
    EXPECT_FLOAT_EQ(fine->getValue(), 0.595f) << "a move without the left button changes nothing";
}

// Both endings must leave the same log, so a cancel keeps the last dragged value instead of going
// back to an earlier one. x 36 and x 84 are 24 and 72 pixels into the 96 of the drag area, hence
// 0.25 and 0.75.
TEST_F(Sliders, AReleaseOrACancelledDragClosesTheEdit)
{
    for (const bool cancel : {false, true})
    {
        SCOPED_TRACE(cancel ? "cancel" : "release");
        auto slider = make("");
        HeadlessFrame editor;
        // The frame takes over a reference to a view added to it. This extra one is for the frame,
        // so the SharedPointer keeps its own and the slider can still be used after removeView().
        slider->remember();
        editor.frame->addView(slider.get());
        CPoint where{36, 30};
        slider->onMouseDown(where, left);
        CPoint later{84, 30};
        slider->onMouseMoved(later, left);
        if (cancel)
            slider->onMouseCancel();
        else
            slider->onMouseUp(later, {});
        EXPECT_EQ(recorder.take(), "begin|value 0.25|value 0.75|end|");
        EXPECT_FALSE(slider->isEditing());
        editor.frame->removeView(slider.get());
    }
}

// The drag area is the range less 2 pixels at both ends, so widths 1, 3 and 4 leave lengths of -3,
// -1 and 0. Dividing by these could give an infinity, a NaN or a mirrored value; the result must
// be exactly 0 for points before, inside and beyond the range. A NaN would fail the comparison, as
// it equals nothing.
TEST_F(Sliders, AHandleRangeTooNarrowToDragMapsEveryPointToZero)
{
    for (const int width : {1, 3, 4})
    {
        SCOPED_TRACE(width);
        auto slider = make("sl.handleRange.position = 40, 0\nsl.handleRange.size = " + std::to_string(width) +
                           ", 20\nsl.handleSize = 20, 20\n");
        for (const double x : {0.0, 50.0, 51.0, 52.0, 200.0})
        {
            CPoint where{x, 30};
            EXPECT_EQ(slider->positionToValue(where), 0.0f);
        }
        // With no drag area left, the press can only be taken by the handle, which is 20 wide and
        // centred on the start of the range at x 50.
        CPoint onHandle{50, 30};
        ASSERT_EQ(slider->onMouseDown(onHandle, left), kMouseEventHandled);
        EXPECT_EQ(slider->getValue(), 0.0f);
    }
}

TEST_F(Sliders, SetValueStoresSilentlyAndSetValueAndNotifyTellsTheListener)
{
    auto slider = make("");
    EXPECT_EQ(slider->getValue(), -1.0f);
    const CRect handleAtStart = slider->getHandleRect();
    slider->setValue(1.2f);
    EXPECT_FLOAT_EQ(slider->getValue(), 1.2f) << "not clamped";
    EXPECT_EQ(recorder.take(), "");
    EXPECT_NE(slider->getHandleRect(), handleAtStart) << "the handle moved to the end";
    // The position is clamped although the value is not: 1.2 would put the centre at 10 + 1.2 *
    // 100 = 130, but it stops at the view's right edge. The handle travels over the full view,
    // while the drag area already ends at x 108.
    EXPECT_EQ(slider->getHandleRect().getCenter().x, 110.0);

    slider->setValueAndNotify(0.25f);
    EXPECT_EQ(recorder.take(), "value 0.25|");
    // A null listener is allowed: the value is still stored and there is nobody to tell.
    slider->setListener(nullptr);
    slider->setValueAndNotify(0.5f);
    EXPECT_FLOAT_EQ(slider->getValue(), 0.5f);
}

// The text position shifts the whole rectangle: the view 10, 20, 110, 40 moves by 4, 2 and keeps
// its size, so the label's rectangle reaches past the right and bottom edges of the view.
TEST_F(Sliders, TheLabelIsDrawnWithTheLooksFontColourAndAlignment)
{
    auto slider = make("sl.font = arial-17\nsl.textColor = #102030\nsl.textAlign = left\n"
                       "sl.textPosition = 4, 2\nsl.font.hover = arial-9\n");
    TextCanvas unlabelled;
    slider->draw(&unlabelled);
    EXPECT_TRUE(unlabelled.texts.empty());

    slider->setLabel("Gain");
    TextCanvas canvas;
    slider->draw(&canvas);
    ASSERT_EQ(canvas.texts.size(), 1u);
    EXPECT_EQ(canvas.texts[0].text, "Gain");
    EXPECT_EQ(canvas.texts[0].font.getSize(), 17.0);
    EXPECT_EQ(canvas.texts[0].colour, (CColor{0x10, 0x20, 0x30, 255}));
    EXPECT_EQ(canvas.texts[0].align, kLeftText);
    EXPECT_EQ(canvas.texts[0].rect, (CRect{14, 22, 114, 42}));

    CPoint where;
    slider->onMouseEntered(where, {});
    EXPECT_STREQ(slider->getVariant(), "hover");
    TextCanvas hovered;
    slider->draw(&hovered);
    ASSERT_EQ(hovered.texts.size(), 1u);
    EXPECT_EQ(hovered.texts[0].font.getSize(), 9.0);
    EXPECT_EQ(hovered.texts[0].align, kLeftText) << "the hover look falls back to the plain key";
}

// The geometry is one record for the class, filled at the first read, hence the equal addresses. A
// later setProperty() does not refresh it, so the skin has to be complete before the first slider
// of a class is built. The hover flag is not part of that record and does follow the change.
TEST_F(Sliders, RecordsAreReadOncePerClass)
{
    auto first = make("sl.stripWidth = 6\nsl.hasHover = false\nsl.bipolar = true\n");
    EXPECT_EQ(first->getGeometry().stripWidth, 6);
    EXPECT_FALSE(first->isHoverEnabled());
    EXPECT_TRUE(first->isBipolar());
    EXPECT_TRUE(first->getGeometry().isHorizontal);
    EXPECT_EQ(first->getGeometry().stripInset, 0);

    skin().setProperty("sl.stripWidth", "9");
    skin().setProperty("sl.hasHover", "true");
    TestSlider second({0, 0, 10, 10});
    EXPECT_EQ(&second.getGeometry(), &first->getGeometry());
    EXPECT_EQ(second.getGeometry().stripWidth, 6) << "kept from the first read";
    EXPECT_TRUE(second.isHoverEnabled()) << "flags are read per slider";
    EXPECT_EQ(second.getValue(), -1.0f);
}

// The handle's centre is the start of the range plus value * length: 10 + 0.5 * 100 = 60, or 110 -
// 25 = 85 when reversed, where the fill starts from the right edge. Bipolar at 0.9 fills from 60
// to 100, so x 80 is green and x 30 stays blue.
TEST_F(Sliders, TheHandleIsDrawnWhereTheValuePutsItWithTheFillBehindIt)
{
    struct Case
    {
        const char* name;
        std::string skin;
        CRect size;
        float value;
        CPoint handle;
        CPoint filled;
        CPoint empty;
    };
    // The strip is outlined in grey; inside it the fill is green and the rest shows the blue
    // background.
    const std::string look =
        "sl.backgroundColor = #0000ff\nsl.borderColor = #808080\nsl.fillColor = #00ff00\n"
        "sl.handleBackgroundColor = #ff0000\nsl.stripWidth = 6\nsl.handleSize = 6, 16\n";
    const CRect wide{10, 20, 110, 40};
    // 20 by 100 at (10, 20): at 0.75 the handle's centre is 75 up from the bottom (y 120), at
    // y 45; a handle placed from the top would sit at y 95, with its fill below it.
    const std::string vertical = look + "sl.isHorizontal = false\nsl.handleSize = 16, 6\n";
    const Case cases[] = {
        {"horizontal", look, wide, 0.5f, {60, 30}, {30, 30}, {90, 30}},
        {"reversed", look + "sl.isReversed = true\n", wide, 0.25f, {85, 30}, {100, 30}, {30, 30}},
        {"bipolar fills from the middle",
         look + "sl.bipolar = true\n",
         wide,
         0.9f,
         {100, 30},
         {80, 30},
         {30, 30}},
        {"vertical at 0.75", vertical, {10, 20, 30, 120}, 0.75f, {20, 45}, {20, 60}, {20, 30}},
        {"vertical at 0.25", vertical, {10, 20, 30, 120}, 0.25f, {20, 95}, {20, 110}, {20, 60}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        skin().clear();
        merge(c.skin);
        SharedPointer<TestSlider> slider(new TestSlider(c.size, &recorder, 7), true);
        HeadlessFrame editor;
        slider->remember();
        editor.frame->addView(slider.get());
        // The value has to be in place before refresh(), since the pixels show what was drawn
        // then.
        slider->setValue(c.value);
        editor.refresh();
        EXPECT_EQ(editor.pixel(int(c.handle.x), int(c.handle.y)), (CColor{255, 0, 0, 255}));
        EXPECT_EQ(editor.pixel(int(c.filled.x), int(c.filled.y)), (CColor{0, 255, 0, 255}));
        EXPECT_EQ(editor.pixel(int(c.empty.x), int(c.empty.y)), (CColor{0, 0, 255, 255}));
        editor.frame->removeView(slider.get());
    }
}

// The same slider is drawn with one extra skin line at a time and its 100 x 20 = 2000 pixels are
// compared with the plain drawing. One differing pixel proves that the key is used; where and how
// the picture changes is not checked.
TEST_F(Sliders, EveryLookKeyChangesWhatIsDrawn)
{
    // A small slider with every colour set, each key then changed on its own: the pixels must
    // change with it.
    const std::string base =
        "sl.backgroundColor = #000040\nsl.borderColor = #808080\nsl.fillColor = #00ff00\n"
        "sl.handleBackgroundColor = #ff0000\nsl.handleBorderColor = #ffff00\n"
        "sl.stripWidth = 8\nsl.handleSize = 8, 14\n";
    auto render = [&](const std::string& extra)
    {
        skin().clear();
        const auto plain = [](CColor colour)
        {
            // The colour is captured by copy because the painter runs after plain() has returned
            // and its parameter is gone.
            return [colour](CDrawContext& context)
            {
                context.setFillColour(colour);
                context.drawRect({0, 0, 200, 200}, DrawStyle::filled);
            };
        };
        // The bitmaps are registered for the plain drawing too, so that two drawings differ by the
        // added key alone.
        const auto background = pngBytes(100, 20, plain({200, 120, 40, 255}));
        const auto fill = pngBytes(100, 8, plain({40, 200, 200, 255}));
        const auto shadow = pngBytes(20, 20, plain({0, 0, 0, 128}));
        // These are EXPECT checks because a failing ASSERT returns without a value, which a lambda
        // returning pixels cannot do.
        EXPECT_TRUE(skin().registerBitmap("sliderBack.png", background.data(), background.size()));
        EXPECT_TRUE(skin().registerBitmap("sliderFill.png", fill.data(), fill.size()));
        EXPECT_TRUE(skin().registerBitmap("sliderShadow.png", shadow.data(), shadow.size()));
        // The extra line goes last because a repeated key takes its later value: sl.borderColor =
        // #00ffff has to win over the #808080 in base.
        merge(base + extra);
        SharedPointer<TestSlider> slider(new TestSlider({10, 20, 110, 40}, &recorder, 7), true);
        HeadlessFrame editor;
        slider->remember();
        editor.frame->addView(slider.get());
        slider->setValue(0.5f);
        editor.refresh();
        std::vector<CColor> pixels;
        for (int y = 20; y < 40; ++y)
            for (int x = 10; x < 110; ++x)
                pixels.push_back(editor.pixel(x, y));
        editor.frame->removeView(slider.get());
        return pixels;
    };
    const auto before = render("");
    // The three colours replace values from base; the other five keys are missing there, so they
    // are compared with their defaults.
    const char* keys[] = {
        "sl.borderColor = #00ffff",       "sl.handleBackgroundColor = #ff00ff",
        "sl.handleBorderColor = #ffffff", "sl.borderWidth = 3",
        "sl.handleBorderWidth = 3",       "sl.backgroundBitmap = sliderBack.png",
        "sl.fillBitmap = sliderFill.png", "sl.handleBitmapShadow = sliderShadow.png",
    };
    for (const char* key : keys)
    {
        SCOPED_TRACE(key);
        const auto after = render(std::string(key) + "\n");
        // The loop below uses the same index for both lists, so it must not start when the sizes
        // differ.
        ASSERT_EQ(after.size(), before.size());
        int changed = 0;
        for (std::size_t i = 0; i < before.size(); ++i)
            changed += before[i] == after[i] ? 0 : 1;
        EXPECT_GT(changed, 0);
    }
}
