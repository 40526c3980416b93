/*
 * Reads typed skin values under a name that is only known at run time. Each plain reader hands the
 * object's current name, the key and a fallback to the shared skin store, which does the lookup.
 * The variant readers build a longer key with variantKey and go back through the plain readers, so
 * the lookup rules stay in one place. They come in two families that treat a missing variant
 * differently: one returns the caller's fallback, the other the value of the plain key. The
 * registry of skin records lives in that same store.
 */
#include "ui/editor/Named.h"

namespace Vuvazi
{
namespace
{
// Asked for on every read instead of being kept in a reference here, so nothing in these readers
// holds on to skin state between calls.
GuiProperties& store()
{
    return GuiProperties::get();
}

// A null variant counts as the default one. The null test comes first, so isVariant is not reached
// with a null pointer.
bool isDefault(const char* variant)
{
    return !variant || isVariant(variant, VARIANT_NONE);
}
} // namespace

// The registry is itself one record of the skin store, made by the lambda on first request.
// Holding a reference to it, or to a record in it, across a clearing of the store would leave that
// reference dangling.
Named::Registry::Store& Named::Registry::instance()
{
    return store().record<Store>("Named::Registry", [] { return new Store; });
}

// "color" with "hover" gives "color.hover"; "color" with "default" or null stays "color". The
// result is an owned string, so callers may pass it on as a view only while it lives, as the
// readers below do within a single call.
std::string Named::variantKey(std::string_view key, const char* variant)
{
    std::string full(key);
    if (!isDefault(variant))
    {
        full += '.';
        full += variant;
    }
    return full;
}

// The name is read at call time, so after setName the same key is looked up under the new name.
// This holds for the other plain readers too.
int Named::getIntProperty(std::string_view key, int fallback) const
{
    return store().lookupInt(name, key, fallback);
}
bool Named::getBoolProperty(std::string_view key, bool fallback) const
{
    return store().lookupBool(name, key, fallback);
}
float Named::getFloatProperty(std::string_view key, float fallback) const
{
    return store().lookupFloat(name, key, fallback);
}
Platform::CPoint Named::getPointProperty(std::string_view key, Platform::CPoint fallback) const
{
    return store().lookupPoint(name, key, fallback);
}
Platform::CColor Named::getColorProperty(std::string_view key, Platform::CColor fallback) const
{
    return store().lookupColor(name, key, fallback);
}
Platform::CBitmap* Named::getBitmapProperty(std::string_view key, Platform::CBitmap* fallback) const
{
    return store().lookupBitmap(name, key, fallback);
}
std::string Named::getStringProperty(std::string_view key, const std::string& fallback) const
{
    return store().lookupString(name, key, fallback);
}
// Without a caller's fallback a missing font ends at SkinValues::defaultFont(), so the
// single-argument form of the font variant reader ends there as well.
Platform::CFontDesc Named::getFontProperty(std::string_view key) const
{
    return store().lookupFont(name, key, SkinValues::defaultFont());
}
Platform::CFontDesc Named::getFontProperty(std::string_view key, const Platform::CFontDesc& fallback) const
{
    return store().lookupFont(name, key, fallback);
}
Platform::CHoriTxtAlign Named::getAlignProperty(std::string_view key, Platform::CHoriTxtAlign fallback) const
{
    return store().lookupAlign(name, key, fallback);
}
Platform::CRect Named::getRectProperty(std::string_view key, const Platform::CRect& fallback) const
{
    return store().lookupRect(name, key, fallback);
}
// Position and size fall back independently. With the fallback (0, 0, 1, 1), a skin giving only
// the size (80, 20) yields (0, 0, 80, 20), and one giving only the position (10, 5) yields (10, 5,
// 11, 6).
Platform::CRect Named::getOwnRect(const Platform::CRect& fallback) const
{
    const Platform::CPoint position = getPointProperty("position", fallback.getTopLeft());
    // The fallback is a width and height, not the bottom right corner, because the extent is added
    // to the position below.
    const Platform::CPoint extent =
        getPointProperty("size", Platform::CPoint{fallback.getWidth(), fallback.getHeight()});
    return {position.x, position.y, position.x + extent.x, position.y + extent.y};
}

// A missing variant key does not fall back to the plain key. With "width" set to 5, no
// "width.hover" and a fallback of 9, the variant "hover" gives 9, not 5.
int Named::getVariantIntProperty(std::string_view key, int fallback, const char* variant) const
{
    return getIntProperty(variantKey(key, variant), fallback);
}
bool Named::getVariantBoolProperty(std::string_view key, bool fallback, const char* variant) const
{
    return getBoolProperty(variantKey(key, variant), fallback);
}
float Named::getVariantFloatProperty(std::string_view key, float fallback, const char* variant) const
{
    return getFloatProperty(variantKey(key, variant), fallback);
}
Platform::CBitmap* Named::getVariantBitmapProperty(std::string_view key, Platform::CBitmap* fallback,
                                                   const char* variant) const
{
    return getBitmapProperty(variantKey(key, variant), fallback);
}
// Null as the fallback lets the caller tell a missing bitmap from a present one.
Platform::CBitmap* Named::getVariantBitmapOrNone(std::string_view key, const char* variant) const
{
    return getVariantBitmapProperty(key, nullptr, variant);
}
Platform::CHoriTxtAlign Named::getVariantAlignProperty(std::string_view key, Platform::CHoriTxtAlign fallback,
                                                       const char* variant) const
{
    return getAlignProperty(variantKey(key, variant), fallback);
}
Platform::CRect Named::getVariantRectProperty(std::string_view key, const Platform::CRect& fallback,
                                              const char* variant) const
{
    return getRectProperty(variantKey(key, variant), fallback);
}
std::string Named::getVariantTextProperty(std::string_view key, const std::string& fallback,
                                          const char* variant) const
{
    return getStringProperty(variantKey(key, variant), fallback);
}
Platform::CColor Named::getVariantColorProperty(std::string_view key, Platform::CColor fallback,
                                                const char* variant) const
{
    return getColorProperty(variantKey(key, variant), fallback);
}
Platform::CPoint Named::getVariantPointProperty(std::string_view key, Platform::CPoint fallback,
                                                const char* variant) const
{
    return getPointProperty(variantKey(key, variant), fallback);
}

// The plain value is read first because it serves as the default of the second read. If
// "color.hover" is missing the result is "color", and if that is missing too,
// SkinValues::missingColour. The overload that takes a fallback skips this middle step, so
// swapping one for the other changes what a partial skin shows.
Platform::CColor Named::getVariantColorProperty(std::string_view key, const char* variant) const
{
    const Platform::CColor plain = getColorProperty(key, SkinValues::missingColour);
    return isDefault(variant) ? plain : getColorProperty(variantKey(key, variant), plain);
}
Platform::CPoint Named::getVariantPointProperty(std::string_view key, const char* variant) const
{
    const Platform::CPoint plain = getPointProperty(key, {});
    return isDefault(variant) ? plain : getPointProperty(variantKey(key, variant), plain);
}
// Unlike getVariantTextProperty, this falls back to the text of the plain key before giving an
// empty string.
std::string Named::getVariantStringProperty(std::string_view key, const char* variant) const
{
    const std::string plain = getStringProperty(key, {});
    return isDefault(variant) ? plain : getStringProperty(variantKey(key, variant), plain);
}
Platform::CFontDesc Named::getVariantFontProperty(std::string_view key, const char* variant) const
{
    const Platform::CFontDesc plain = getFontProperty(key);
    return isDefault(variant) ? plain : getFontProperty(variantKey(key, variant), plain);
}
} // namespace Vuvazi
