// The skin records of the scripted items: the sliders of the widget class, the per-name records
// and readers, the text box's records and its editor's look.
#include "EditorFixture.h"

#include "platform/gui/CTextEdit.h"
#include "ui/editor/CustomEditableVectorBox.h"
#include "ui/editor/ItemSkinRecords.h"

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace EditorTesting;

namespace
{
// The answer of the colour readers when no key is found, loud enough to be seen on screen.
constexpr CColor magenta{255, 0, 255, 255};
// White at alpha zero: the default for fills and box backgrounds, which stay invisible unless a
// skin gives them a colour.
constexpr CColor none{255, 255, 255, 0};

/** Registers the demo skin's knob bitmap under name. */
void registerBitmap(Vuvazi::GuiProperties& skin, const std::string& name)
{
    const auto file = std::filesystem::path(PLUME_DEMO_CONTENT_DIR) / "ui" / "knob.png";
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses round the first iterator keep this from being parsed as a function
    // declaration. A file that does not open leaves bytes empty.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(skin.registerBitmap(name, bytes.data(), bytes.size()));
}
} // namespace

using SliderRecords = SkinStore;

TEST_F(SliderRecords, AnEmptySkinGivesMagentaBordersATransparentFillAndTheDefaultGeometry)
{
    // The default record exists even when the skin has no keys at all, whereas "selected" below
    // answers null, so callers must check that one.
    const Vuvazi::SliderProperties* look = Vuvazi::getCustomSliderProperties("default");
    ASSERT_NE(look, nullptr);
    EXPECT_EQ(look->borderColor, magenta);
    EXPECT_EQ(look->backgroundColor, magenta);
    EXPECT_EQ(look->handleBorderColor, magenta);
    EXPECT_EQ(look->handleBackgroundColor, magenta);
    EXPECT_EQ(look->textColor, magenta);
    EXPECT_EQ(look->fillColor, none);
    EXPECT_EQ(look->font.getName(), Vuvazi::SkinValues::defaultFont().getName());
    EXPECT_EQ(look->font.getSize(), 12.0);
    EXPECT_EQ(look->textAlign, kLeftText);
    EXPECT_EQ(look->borderWidth, 1);
    EXPECT_EQ(look->handleBorderWidth, 1);
    EXPECT_EQ(look->handleBitmap.get(), nullptr);

    const auto& geometry = Vuvazi::getCustomSliderGlobalProperties();
    EXPECT_TRUE(geometry.isHorizontal);
    EXPECT_FALSE(geometry.isReversed);
    EXPECT_EQ(geometry.stripWidth, 4);
    EXPECT_EQ(geometry.handleSize, CPoint{});
    // Without a size key the handle range ends at 1,1. The next test gives CustomClass a size of
    // 120,20 and gets 120 as the right end.
    EXPECT_EQ(geometry.handleRange.right, 1.0);
    EXPECT_EQ(geometry.handleRange.bottom, 1.0);

    EXPECT_EQ(Vuvazi::getCustomSliderProperties("selected"), nullptr);
    // Asking twice gives the same pointer, so the record is kept and not built anew for each call.
    EXPECT_EQ(Vuvazi::getCustomSliderProperties("hover"), Vuvazi::getCustomSliderProperties("hover"));
}

TEST_F(SliderRecords, HoverColoursFallBackToThePlainKeyButHoverBitmapsAndWidthsDoNot)
{
    registerBitmap(skin(), "handle.png");
    // Only plain keys are merged, with no .hover key among them, so whatever the hover record
    // shows beyond its defaults has come from the plain key.
    merge("CustomClass.borderColor = #102030\nCustomClass.handleBitmap = handle.png\n"
          "CustomClass.borderWidth = 3\nCustomClass.fillColor = #405060\nCustomClass.textAlign = right\n"
          "CustomClass.size = 120,20\n");
    const auto* plain = Vuvazi::getCustomSliderProperties("default");
    const auto* hover = Vuvazi::getCustomSliderProperties("hover");
    EXPECT_NE(plain->handleBitmap.get(), nullptr);
    EXPECT_EQ(hover->handleBitmap.get(), nullptr);
    EXPECT_EQ(hover->borderColor, (CColor{0x10, 0x20, 0x30, 255}));
    // The fill is the exception among the colours: it stays transparent for hover although the
    // plain fill is #405060.
    EXPECT_EQ(hover->fillColor, none);
    // The plain width of 3 is not taken over either; hover keeps the default of 1. The alignment
    // checked next does follow the plain key.
    EXPECT_EQ(hover->borderWidth, 1);
    EXPECT_EQ(hover->textAlign, kRightText);
    EXPECT_EQ(Vuvazi::getCustomSliderGlobalProperties().handleRange.right, 120.0);
}

using NamedReaders = SkinStore;

TEST_F(NamedReaders, VariantReadersWithADefaultReadOnlyTheVariantKeyOthersFallBackToThePlainOne)
{
    // knob2 has only a hover colour of its own and takes the rest from knob1 through its template.
    merge("knob1.backgroundColor = #112233\nknob1.textAlign = right\nknob1.offset = 4,5\n"
          "knob2.template = knob1\nknob2.backgroundColor.hover = #445566\n");
    struct Case
    {
        const char* name;
        const char* variant;
        CColor colour;
        CHoriTxtAlign align;
    };
    // The colour reader has no default argument and so falls back from hover to the plain key. The
    // alignment reader is given kLeftText and returns it for hover, even though the plain key says
    // right. An unknown name gets magenta.
    const Case cases[] = {
        {"knob1", "default", {0x11, 0x22, 0x33, 255}, kRightText},
        {"knob1", "hover", {0x11, 0x22, 0x33, 255}, kLeftText},
        {"knob2", "default", {0x11, 0x22, 0x33, 255}, kRightText},
        {"knob2", "hover", {0x44, 0x55, 0x66, 255}, kLeftText},
        {"nobody", "hover", magenta, kLeftText},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " " + c.variant);
        const Vuvazi::Named skinOf(c.name);
        EXPECT_EQ(skinOf.getVariantColorProperty("backgroundColor", c.variant), c.colour);
        EXPECT_EQ(skinOf.getVariantAlignProperty("textAlign", kLeftText, c.variant), c.align);
    }
    const Vuvazi::Named knob1("knob1");
    // Two overloads on the same key: without a default the plain 4,5 is found, with one the
    // missing hover key gives that default, here 0,0.
    EXPECT_EQ(knob1.getVariantPointProperty("offset", "hover"), (CPoint{4, 5}));
    EXPECT_EQ(knob1.getVariantPointProperty("offset", CPoint{}, "hover"), CPoint{});
    EXPECT_EQ(knob1.getVariantFontProperty("font", "hover").getSize(), 12.0);
}

TEST_F(NamedReaders, RecordsOfTwoTypesUnderOneKeyLiveSideBySide)
{
    struct ButtonLook : Vuvazi::SkinRecord
    {
        int frames = 2;
    };
    struct KickLook : Vuvazi::SkinRecord
    {
        std::string text = "kick";
    };
    // The function passed in makes the record when none is stored yet. Setting frames to 7 marks
    // this one, as a freshly made record would have 2.
    auto& button = Vuvazi::Named::Registry::get<ButtonLook>("pad.default", [] { return new ButtonLook; });
    button.frames = 7;
    auto& kick = Vuvazi::Named::Registry::get<KickLook>("pad.default", [] { return new KickLook; });
    // Storing a KickLook under the same key has not displaced the ButtonLook, so a record is found
    // by its type together with its key.
    EXPECT_EQ(Vuvazi::Named::Registry::get<ButtonLook>("pad.default", [] { return new ButtonLook; }).frames,
              7);
    EXPECT_EQ(&Vuvazi::Named::Registry::get<ButtonLook>("pad.default", [] { return new ButtonLook; }),
              &button);
    EXPECT_EQ(kick.text, "kick");
    // This counts the whole registry, so it holds only because the fixture empties the store
    // around each test.
    EXPECT_EQ(Vuvazi::Named::Registry::size(), 2u);
}

using TextBoxRecords = ScriptedRoot;

TEST_F(TextBoxRecords, BoxAndTextRecordsAreScaledAndTheForegroundDefaultsToTheBorder)
{
    // With a scaling of 2 the lengths double: border width 3 to 6, radius 5 to 10, padding 4 to 8.
    // The right trim of 2 and the frame count of 3 are taken as they are.
    Vuvazi::GuiProperties::setScaling("", 2.0);
    merge(
        "tb.borderColor = #203040\ntb.borderWidth = 3\ntb.radius = 5\ntb.horizontalPadding = 4\n"
        "tb.useSelectedVariant = true\ntb.rightTrim = 2\ntb.numFrames = 3\ntb.borderColor.hover = #FFFFFF\n");
    const auto& box = Vuvazi::getCustomBoxProperties("tb", "default");
    EXPECT_EQ(box.borderWidth, 6.0);
    EXPECT_EQ(box.radius, 10);
    // No foregroundColor key was merged, so the border colour stands in for it.
    EXPECT_EQ(box.foregroundColor, (CColor{0x20, 0x30, 0x40, 255}));
    EXPECT_EQ(box.backgroundColor, none);
    EXPECT_EQ(box.rightTrim, 2);
    EXPECT_EQ(box.numFrames, 3);
    EXPECT_EQ(Vuvazi::getCustomBoxProperties("tb", "hover").borderColor, (CColor{255, 255, 255, 255}));
    // The skin has no key for glow, and the very record of the default variant is returned, not a
    // copy.
    EXPECT_EQ(&Vuvazi::getCustomBoxProperties("tb", "glow"), &box);
    const auto& text = Vuvazi::getCustomTextProperties("tb", "default");
    EXPECT_EQ(text.horizontalPadding, 8);
    EXPECT_TRUE(text.useSelectedVariant);
    // The scaling is set through a static call and would reach later tests, so it is put back. The
    // checks above are EXPECTs, which do not return early.
    Vuvazi::GuiProperties::setScaling("", 1.0);
}

TEST_F(TextBoxRecords, TheEditorFieldIsOpaqueOverAHalfTransparentBox)
{
    merge("tb.backgroundColor = #10203080\ntb.foregroundColor = #E0E0E0\ntb.font = mono-9\n"
          "lit.template = tb\nlit.editorBackgroundColor = #00000040\n");
    eval("window.addItem(new TextBox('tb')); window.addItem(new TextBox('lit'));");
    struct Case
    {
        const char* name;
        CColor background;
    };
    // The box background has alpha 0x80, yet the field made from it is opaque. A colour given by
    // editorBackgroundColor is used as written, alpha 0x40 included.
    const Case cases[] = {{"tb", {0x10, 0x20, 0x30, 255}}, {"lit", {0, 0, 0, 0x40}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto& box = dynamic_cast<Vuvazi::CustomEditableVectorBox&>(*ui().getControls(c.name).at(0));
        SharedPointer<CTextEdit> field(new CTextEdit(CRect{0, 0, 10, 10}), true);
        // lit has no foreground or font of its own, so the shared checks below also show that both
        // reach the field through the template.
        box.configureEditField(*field);
        EXPECT_EQ(field->getBackColor(), c.background);
        EXPECT_EQ(field->getFontColor(), (CColor{0xE0, 0xE0, 0xE0, 255}));
        EXPECT_EQ(field->getFont().getSize(), 9.0);
    }
}
