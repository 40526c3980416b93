/*
 * Fills curve-look records from the keys of a skin and hands them out by class or item name. A
 * Reader resolves a key in its plain and its variant form, readShared takes the keys both kinds of
 * record treat alike, and readForClass and readForItem add the rest, each in its own way. The two
 * getters narrow the variant to a known name first, then use it both in the record's cache key and
 * in the callback that reads the record.
 */
#include "ui/controls/CurveDisplayerProperties.h"

#include "ui/editor/ItemSkinRecords.h"
#include "ui/editor/Named.h"
#include "ui/widgets/NamedObject.h"
#include "ui/widgets/SkinValues.h"

namespace Vuvazi
{
namespace
{
// The default of every colour key, so a colour the skin does not set leaves its part undrawn where
// the drawing tests for transparency, as the play head does.
constexpr Platform::CColor none = ICurveDisplayer::transparent;

/** Reads one key for a record: how the variant form is found differs between the class and the
    item records. */
struct Reader
{
    // Borrowed, like the variant: a Reader must not outlive the call that makes it.
    const Named& skin;
    const char* variant;
    // Decides what a missing variant key yields. With a plain gridLineWidth of 3, a default of 1
    // and no hover key, hover reads 3 when this is true and 1 when it is false.
    bool fallsBackToPlain;

    std::string key(std::string_view k) const { return Named::variantKey(k, variant); }
    Platform::CColor colour(std::string_view k) const
    {
        const Platform::CColor plain = skin.getColorProperty(k, none);
        return skin.getColorProperty(key(k), fallsBackToPlain ? plain : none);
    }
    float number(std::string_view k, float fallback) const
    {
        const float plain = skin.getFloatProperty(k, fallback);
        return skin.getFloatProperty(key(k), fallsBackToPlain ? plain : fallback);
    }
    int integer(std::string_view k, int fallback) const
    {
        const int plain = skin.getIntProperty(k, fallback);
        return skin.getIntProperty(key(k), fallsBackToPlain ? plain : fallback);
    }
    bool flag(std::string_view k, bool fallback) const
    {
        const bool plain = skin.getBoolProperty(k, fallback);
        return skin.getBoolProperty(key(k), fallsBackToPlain ? plain : fallback);
    }
    Platform::CPoint point(std::string_view k) const
    {
        const Platform::CPoint plain = skin.getPointProperty(k, {});
        return skin.getPointProperty(key(k), fallsBackToPlain ? plain : Platform::CPoint{});
    }
};

void readShared(CurveDisplayerProperties& p, const Reader& r)
{
    p.curveColour = r.colour("curveColor");
    p.fillColour = r.colour("fillColor");
    p.fillColour2 = r.colour("fillColorGradientEnd");
    p.hMarkerColour = r.colour("horizontalAxisColor");
    p.hMarkerValue = r.number("horizontalAxisValue", 0.0f);
    p.vMarkerColour = r.colour("verticalAxisColor");
    p.vMarkerPosition = r.number("verticalAxisValue", 0.0f);
    p.gridLineWidth = r.number("gridLineWidth", 1.0f);
    const Platform::CPoint grid = r.point("gridSize");
    // The point holds counts per direction: a gridSize of 4, 2 gives 4 vertical and 2 horizontal
    // divisions.
    p.verticalDivisions = grid.x;
    p.horizontalDivisions = grid.y;
    p.gridColour = r.colour("gridColor");
    p.gridIncludesEdges = r.flag("drawGridFrame", false);
}
} // namespace

// The record is allocated here and ownership passes to the caller.
CurveDisplayerProperties* CurveDisplayerProperties::readForClass(const Named& skin, const char* variant)
{
    auto* p = new CurveDisplayerProperties;
    const Reader r{skin, variant, false};
    readShared(*p, r);
    p->gradient = r.flag("fillWithGradient", false);
    p->gradientOverHeight = r.flag("uniformGradient", false);
    p->dither = r.number("gradientRandomization", 0.0f);
    p->curveLineWidth = r.number("curveLineWidth", 1.0f);
    p->markerLineWidth = r.number("axisLineWidth", 1.0f);
    p->noPixelSnapping = r.flag("drawAntialiased", false);
    p->playHeadColour = r.colour("playHeadColor");
    return p;
}

// Ownership passes to the caller here too. The play-head colour keeps its transparent default, at
// which CurveDisplayer::draw skips the line.
CurveDisplayerProperties* CurveDisplayerProperties::readForItem(const Named& skin, const char* variant)
{
    auto* p = new CurveDisplayerProperties;
    const Reader r{skin, variant, true};
    readShared(*p, r);
    // Asking the skin directly bypasses the variant lookup of the Reader.
    p->gradient = skin.getBoolProperty("fillWithGradient", false);
    p->gradientOverHeight = skin.getBoolProperty("uniformGradient", false);
    p->dither = skin.getFloatProperty("gradientRandomization", 0.0f);
    p->noPixelSnapping = skin.getBoolProperty("drawAntialiased", false);
    p->curveLineWidth = r.integer("curveLineWidth", 1);
    p->markerLineWidth = r.integer("axisLineWidth", 1);
    return p;
}

const CurveDisplayerProperties& getCurveDisplayerProperties(const std::string& className, const char* variant)
{
    // Folding happens before the key is built, so unknown variant names share one record instead
    // of adding one each.
    const char* v = isVariant(variant, VARIANT_HOVER) ? VARIANT_HOVER : VARIANT_NONE;
    return GuiProperties::get().record<CurveDisplayerProperties>(
        "CurveDisplayer:" + className + ":" + v,
        [&] { return CurveDisplayerProperties::readForClass(Named(className), v); });
}

const CurveDisplayerProperties& getItemCurveDisplayerProperties(const std::string& itemName,
                                                                const char* variant)
{
    const char* known = knownBoxVariant(variant);
    // A null must be replaced before the key is built, as appending a null pointer to a
    // std::string is undefined.
    if (!known) known = VARIANT_NONE;
    return Named::Registry::get<CurveDisplayerProperties>(
        itemName + "." + known + ".icp",
        [&] { return CurveDisplayerProperties::readForItem(Named(itemName), known); });
}
} // namespace Vuvazi
