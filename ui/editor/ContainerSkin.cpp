/*
 * Turns skin keys into the container and border records that the drawing code asks for by class
 * and variant. Both "of" functions first reduce the variant to hover or default, build a registry
 * key from class, variant and record kind, and hand the registry a reader that builds the record
 * from the named skin. The looks and the border are separate records, so one can be fetched
 * without reading the other.
 */
#include "ui/editor/ContainerSkin.h"

#include <cstdio>

namespace Vuvazi
{
namespace
{
/** The largest polygon a skin may ask for: a count past it is a typing error, not a shape. */
constexpr int maxPolygonPoints = 4096;
} // namespace

const char* containerVariant(const char* variant)
{
    return isVariant(variant, VARIANT_HOVER) ? VARIANT_HOVER : VARIANT_NONE;
}

NamedContainerProperties* NamedContainerProperties::read(const Named& skin, const char* variant)
{
    auto* record = new NamedContainerProperties;
    record->backgroundBitmap.reset(skin.getVariantBitmapOrNone("backgroundBitmap", variant));
    record->backgroundColor = skin.getVariantColorProperty("backgroundColor", SkinValues::noColour, variant);
    record->overlayBitmap.reset(skin.getVariantBitmapOrNone("overlayBitmap", variant));
    record->overlayOverChilds = skin.getVariantBoolProperty("overlayOverChilds", true, variant);
    record->borderOverChilds = skin.getVariantBoolProperty("borderOverChilds", false, variant);
    record->stretchBackgroundBitmap = skin.getVariantBoolProperty("stretchBackgroundBitmap", true, variant);
    const int count = skin.getVariantIntProperty("solidColorPolygon.npoints", 0, variant);
    // A count outside 1 to 4096 leaves the polygon empty rather than cutting it short: 4096 reads
    // 4096 points, 4097 reads none.
    if (count > 0 && count <= maxPolygonPoints)
    {
        record->solidColorPolygon.reserve(static_cast<std::size_t>(count));
        // The longest key, "solidColorPolygon.point4096", takes 27 characters and a terminator, so
        // raising the point limit by a few digits still fits.
        char key[48];
        // Skin points are numbered from 1, so "point1" becomes element 0 of the vector.
        for (int i = 1; i <= count; ++i)
        {
            std::snprintf(key, sizeof key, "solidColorPolygon.point%d", i);
            record->solidColorPolygon.push_back(
                skin.getVariantPointProperty(key, Platform::CPoint{}, variant));
        }
    }
    return record;
}

const NamedContainerProperties& NamedContainerProperties::of(const std::string& className,
                                                             const char* variant)
{
    // Reduced before the key is built, so an unknown variant shares the default record instead of
    // adding one of its own.
    const char* known = containerVariant(variant);
    return Named::Registry::get<NamedContainerProperties>(className + "." + known + ".container",
                                                          [&] { return read(Named(className), known); });
}

ContainerBorderProperties* ContainerBorderProperties::read(const Named& skin, const char* variant)
{
    auto* record = new ContainerBorderProperties;
    record->border.borderColor = skin.getVariantColorProperty("borderColor", SkinValues::noColour, variant);
    record->border.border = skin.getVariantIntProperty("border", 0, variant);
    record->border.borderMask =
        IBorderDrawer::parseBorderSides(skin.getVariantTextProperty("borderMask", {}, variant));
    return record;
}

const ContainerBorderProperties& ContainerBorderProperties::of(const std::string& className,
                                                               const char* variant)
{
    const char* known = containerVariant(variant);
    // The ".border" ending keeps this key apart from the ".container" key of the same class and
    // variant, which holds a different type.
    return Named::Registry::get<ContainerBorderProperties>(className + "." + known + ".border",
                                                           [&] { return read(Named(className), known); });
}
} // namespace Vuvazi
