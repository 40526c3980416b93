/*
 * Reads typed skin values through a class whose template argument is the prefix of its keys, and
 * checks where each value comes from when several keys could supply it. A plain read tries the
 * class's own key, then the same property under the name given by its template key, then the
 * default. Hover and selected reads look up a longer key and differ by type in what they fall back
 * to. The reads are static and go to the shared skin store, so each test merges its text first.
 */
#include "SkinFixture.h"

#include "ui/widgets/NamedObject.h"

using namespace WidgetTesting;

namespace
{
constexpr char knobClass[] = "knob1";
using Knob = Vuvazi::NamedObject<knobClass>;
// No merged text contains this colour, so a read that returns it must have used a default.
const CColor magenta{255, 0, 255, 255};
const CColor red{255, 0, 0, 255};
const CColor green{0, 255, 0, 255};
const CColor blue{0, 0, 255, 255};
} // namespace

using NamedObjectReads = SkinFixture;

TEST_F(NamedObjectReads, ClassKeyThenTemplateKeyThenDefault)
{
    merge("knob1.template = base\n"
          "knob1.width = 12\nbase.width = 99\n"
          "base.height = 40\n"
          "knob1.colour = wrong\nbase.colour = #00FF00\n"
          "knob1.font = mono-9\nbase.align = right\n"
          "base.position = 3,4\nbase.size = 30,20\nknob1.size = 10,10\n"
          "base.label = from base\n"
          "base.area.position = 1,1\nbase.area.size = 2,2\n");
    struct Case
    {
        const char* property;
        int expected;
    };
    // width is in both places and the class wins, height comes from the template, and depth is in
    // neither, so the 7 passed in is returned.
    const Case ints[] = {{"width", 12}, {"height", 40}, {"depth", 7}};
    for (const auto& c : ints)
    {
        SCOPED_TRACE(c.property);
        EXPECT_EQ(Knob::getIntProperty(c.property, 7), c.expected);
    }
    // An unreadable class value falls back like a missing one.
    EXPECT_EQ(Knob::getColorProperty("colour"), green);
    // With no default passed, a missing colour reads as magenta.
    EXPECT_EQ(Knob::getColorProperty("other"), magenta);
    EXPECT_EQ(Knob::getFontProperty("font").getName(), "mono");
    EXPECT_EQ(Knob::getFontProperty("missing").getName(), "arial");
    EXPECT_EQ(Knob::getAlignProperty("align", Platform::kLeftText), Platform::kRightText);
    EXPECT_EQ(Knob::getStringProperty("label"), "from base");
    EXPECT_EQ(Knob::getStringProperty("nothing", "default"), "default");
    // Position and size are looked up separately: (3, 4) comes from the template, while the
    // class's 10 x 10 hides the template's 30 x 20. That gives right 3 + 10 and bottom 4 + 10.
    EXPECT_EQ(Knob::getOwnRect(), (CRect{3, 4, 13, 14}));
    EXPECT_EQ(Knob::getRectProperty("area", {0, 0, 5, 5}), (CRect{1, 1, 3, 3}));

    // A prefix with no keys at all gets a rectangle of 1 x 1 at the origin.
    constexpr static char bare[] = "bare";
    EXPECT_EQ(Vuvazi::NamedObject<bare>::getOwnRect(), (CRect{0, 0, 1, 1}));
}

TEST_F(NamedObjectReads, HoverAndSelectedForms)
{
    merge("knob1.template = base\n"
          "knob1.fill = #FF0000\nknob1.fill.hover = #0000FF\n"
          "knob1.border = #FF0000\n"
          "base.frame.hover = #00FF00\n"
          "knob1.steps = 4\nknob1.at = 2,2\n"
          "knob1.font = mono-9\nknob1.align = left\nknob1.align.hover = center\n"
          "knob1.fill.selected = #00FF00\n"
          "knob1.border.selected.hover = #0000FF\n");
    // Colours, integers and points: P.hover with the given default.
    EXPECT_EQ(Knob::getHoverColorProperty("fill", magenta), blue);
    // The plain border is red, but it does not stand in for the missing hover key.
    EXPECT_EQ(Knob::getHoverColorProperty("border", green), green);
    EXPECT_EQ(Knob::getHoverColorProperty("frame", magenta), green); // through the template
    EXPECT_EQ(Knob::getHoverIntProperty("steps", 1), 1);
    EXPECT_EQ(Knob::getHoverPointProperty("at", {5, 5}), (CPoint{5, 5}));
    EXPECT_EQ(Knob::getHoverBitmapProperty("bitmap", nullptr), nullptr);
    // Fonts and alignments: the plain key is the default of P.hover.
    EXPECT_EQ(Knob::getHoverFontProperty("font", Vuvazi::SkinValues::defaultFont()).getName(), "mono");
    EXPECT_EQ(Knob::getHoverAlignProperty("align", Platform::kRightText), Platform::kCenterText);
    // The selected forms take their given default only.
    EXPECT_EQ(Knob::readSelected("fill", red), green);
    // Only border.selected.hover is set, and it does not serve the selected form.
    EXPECT_EQ(Knob::readSelected("border", blue), blue);
    EXPECT_EQ(Knob::readSelectedHover("border", red), blue);
    // fill.selected and fill.hover both exist, yet neither is used for the combined form.
    EXPECT_EQ(Knob::readSelectedHover("fill", magenta), magenta);
    // Unlike the hover form of a font, this one skips the plain mono font.
    EXPECT_EQ(Knob::readSelected("font", Platform::CFontDesc("dflt", 3)).getName(), "dflt");
    EXPECT_EQ(Knob::readForVariant("fill", Vuvazi::VARIANT_HOVER, magenta), blue);
    EXPECT_EQ(Knob::readForVariant("fill", Vuvazi::VARIANT_NONE, magenta), red);
    // An unknown variant reads the plain key, just like VARIANT_NONE, so the result is red and not
    // the default.
    EXPECT_EQ(Knob::readForVariant("fill", "unknown", magenta), red);
}
