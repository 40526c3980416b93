/*
 * Checks how a text box turns skin keys into a look for its current state, and how that look
 * reaches the screen. One test reads the stored looks directly, one drives mouse and value to see
 * which variant is picked, and one compares pixels. Two box classes are used so that a key such as
 * hasHover can be set for one alone. Looks are cached, so the skin is merged before a box is
 * built.
 */
#include "SkinFixture.h"

#include "ui/widgets/TextVectorBox.h"

using namespace WidgetTesting;
using Vuvazi::VARIANT_HOVER;
using Vuvazi::VARIANT_NONE;
using Vuvazi::VARIANT_SELECTED;
using Vuvazi::VARIANT_SELECTED_HOVER;

namespace
{
constexpr char boxClass[] = "box";
constexpr char plainClass[] = "plain";
using Box = Vuvazi::TextVectorBox<boxClass>;
using PlainBox = Vuvazi::TextVectorBox<plainClass>;

const CColor none{255, 255, 255, 0};
const CColor red{255, 0, 0, 255};
const CColor green{0, 255, 0, 255};
const CColor blue{0, 0, 255, 255};
const CColor white{255, 255, 255, 255};

/** Whether any pixel of rect has roughly colour. */
bool anyPixel(const HeadlessFrame& editor, CRect rect, CColor colour)
{
    // The right and bottom edges are not scanned, and alpha is not compared. A channel may be off
    // by up to 39, so for white 216 to 255 passes, which lets slightly blended pixels of a letter
    // count.
    for (int y = static_cast<int>(rect.top); y < rect.bottom; ++y)
        for (int x = static_cast<int>(rect.left); x < rect.right; ++x)
        {
            const CColor p = editor.pixel(x, y);
            if (std::abs(p.red - colour.red) < 40 && std::abs(p.green - colour.green) < 40 &&
                std::abs(p.blue - colour.blue) < 40)
                return true;
        }
    return false;
}
} // namespace

using TextVectorBoxes = SkinFixture;

// Position and size come from the template "base": 10, 10 and 100, 30 make the view 10, 10, 110,
// 40. In the text rectangle only the top left corner follows the text position: left is 10 + 4 + 3
// = 17 and top is 10 + 2 = 12, while right is 110 - 4 = 106 and bottom stays 40.
TEST_F(TextVectorBoxes, EachVariantReadsItsKeysWithThePlainValueAsDefault)
{
    merge("box.template = base\nbase.position = 10,10\nbase.size = 100,30\nbox.text = Hello\n"
          "box.backgroundColor = #FF0000\nbox.backgroundColor.hover = #00FF00\n"
          "base.borderColor = #0000FF\nbox.borderColor.selected = #FFFFFF\n"
          "box.borderMask = tb\nbox.borderMask.hover = 6\nbox.borderMask.selected = \n"
          "box.radius = 4\nbox.borderWidth = 2.5\nbox.font = mono-20\nbox.font.selected.hover = serif-8\n"
          "box.align = left\nbox.align.hover = right\nbox.textPosition = 3,2\nbox.horizontalPadding = 4\n");
    SharedPointer<Box> box(new Box, true);
    EXPECT_EQ(box->getViewSize(), (CRect{10, 10, 110, 40}));
    EXPECT_EQ(box->getText(), "Hello");
    EXPECT_EQ(box->getValue(), 0.0f);

    struct Case
    {
        const char* variant;
        CColor background;
        CColor border;
        // No foreground colour is set in this skin, so the expected one is the border colour of
        // the same variant.
        CColor foreground;
        // The mask holds one bit per side: "tb" is read as 5, a number such as 6 is taken as it
        // stands, and 15 means all four sides.
        int mask;
        const char* font;
        Platform::CHoriTxtAlign align;
    };
    // A variant falls back straight to the plain key and not through its parts. The combined
    // variant has only a font of its own, so it shows the plain red, blue and 5, not the green and
    // 6 of hover or the white and 15 of selected.
    const Case cases[] = {
        {VARIANT_NONE, red, blue, blue, 5, "mono", kLeftText},
        {VARIANT_HOVER, green, blue, blue, 6, "mono", kRightText},
        {VARIANT_SELECTED, red, white, white, 15, "mono", kLeftText}, // an empty mask: all sides
        {VARIANT_SELECTED_HOVER, red, blue, blue, 5, "serif", kLeftText},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.variant);
        const auto* look = box->getBoxProperties(c.variant);
        ASSERT_NE(look, nullptr);
        EXPECT_EQ(look->backgroundColor, c.background);
        EXPECT_EQ(look->borderColor, c.border);
        EXPECT_EQ(look->foregroundColor, c.foreground);
        EXPECT_EQ(look->borderMask, c.mask);
        EXPECT_EQ(look->radius, 4);
        EXPECT_DOUBLE_EQ(look->borderWidth, 2.5);
        EXPECT_EQ(look->font.getName(), c.font);
        EXPECT_EQ(box->getTextProperties(c.variant)->align, c.align);
    }
    // The two getters treat an unknown variant differently: this one returns null, so its callers
    // must check, while the text getter hands out the plain record.
    EXPECT_EQ(box->getBoxProperties("pressed"), nullptr);
    EXPECT_EQ(box->getTextProperties("pressed"), box->getTextProperties(VARIANT_NONE));
    // The text rectangle: padding on both sides, moved by the text position.
    EXPECT_EQ(box->getTextRect(), (CRect{17, 12, 106, 40}));

    // Looks are read once: a later skin does not change them.
    merge("box.backgroundColor = #000000\n");
    EXPECT_EQ(box->getBoxProperties(VARIANT_NONE)->backgroundColor, red);

    // The type name carries the class string, which tells two instances of the template apart,
    // while the names of the base classes match for both.
    EXPECT_TRUE(box->isTypeOf("TextVectorBox<box>"));
    EXPECT_TRUE(box->isTypeOf("VectorBox"));
    EXPECT_TRUE(box->isTypeOf("CControl"));
    EXPECT_TRUE(box->isTypeOf("CView"));
    EXPECT_TRUE(box->isTypeOf("CBaseObject"));
    EXPECT_FALSE(box->isTypeOf("TextVectorBox<plain>"));
}

// The point {10, 10} is over box and {10, 60} over plain. In the fourth row box loses its hover,
// and plain gains none because its skin turns hover off. The last row shows that 0.999 is not
// rounded up to selected.
TEST_F(TextVectorBoxes, TheVariantFollowsHoverAndAValueOfExactlyOne)
{
    merge("plain.hasHover = false\n");
    HeadlessFrame editor;
    // The frame takes the views over, so these raw pointers are good only while editor lives.
    auto* box = new Box(CRect{0, 0, 50, 20});
    auto* plain = new PlainBox(CRect{0, 50, 50, 70});
    editor.frame->addView(box);
    editor.frame->addView(plain);
    struct Case
    {
        CPoint mouse;
        float value;
        const char* boxVariant;
        const char* plainVariant;
    };
    const Case cases[] = {
        {{300, 200}, 0.0f, VARIANT_NONE, VARIANT_NONE},
        {{10, 10}, 0.0f, VARIANT_HOVER, VARIANT_NONE},
        {{10, 10}, 1.0f, VARIANT_SELECTED_HOVER, VARIANT_SELECTED},
        {{10, 60}, 1.0f, VARIANT_SELECTED, VARIANT_SELECTED},
        {{10, 60}, 0.999f, VARIANT_NONE, VARIANT_NONE},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.boxVariant);
        editor.frame->platformOnMouseMoved(c.mouse, {});
        box->setValue(c.value);
        plain->setValue(c.value);
        EXPECT_STREQ(box->getVariant(), c.boxVariant);
        EXPECT_STREQ(plain->getVariant(), c.plainVariant);
    }
}

// The border is 2 wide and masked to the top, so it fills rows 0 and 1 and the scans for text
// start at y 2. Row 28 would belong to a bottom border and must show the background.
TEST_F(TextVectorBoxes, DrawsBackgroundBorderAndTextButNoColourlessFeature)
{
    merge(
        "box.backgroundColor = #102030\nbox.borderColor = #FF0000\nbox.borderWidth = 2\nbox.borderMask = t\n"
        "box.foregroundColor = #FFFFFF\nbox.font = arial-16\nbox.text = WW\nbox.align = left\n"
        "plain.foregroundColor = none\nplain.text = WWWW\n");
    HeadlessFrame editor;
    auto* box = new Box(CRect{0, 0, 100, 30});
    auto* plain = new PlainBox(CRect{0, 50, 100, 80});
    editor.frame->addView(box);
    editor.frame->addView(plain);
    // A black frame makes an undrawn box recognisable and cannot be mistaken for white text.
    editor.frame->setBackgroundColor({0, 0, 0, 255});
    editor.refresh();
    EXPECT_EQ(editor.pixel(90, 1), red);                        // top border
    EXPECT_EQ(editor.pixel(90, 28), (CColor{16, 32, 48, 255})); // no bottom border
    EXPECT_TRUE(anyPixel(editor, {0, 2, 60, 28}, white));       // the text
    EXPECT_FALSE(anyPixel(editor, {60, 2, 100, 28}, white));    // left aligned
    EXPECT_EQ(editor.pixel(50, 65), (CColor{0, 0, 0, 255}));    // nothing drawn
    box->setText(nullptr);
    EXPECT_EQ(box->getText(), "");
    editor.refresh();
    EXPECT_FALSE(anyPixel(editor, {0, 2, 100, 28}, white));
    // The text is put back first, so that the missing white can only come from the alpha of 0.
    box->setText(std::string("WW"));
    box->setTextAlpha(0);
    editor.refresh();
    EXPECT_FALSE(anyPixel(editor, {0, 2, 100, 28}, white));
}
