/*
 * Turns skin properties into typed look and geometry records for sliders, knobs and scripted text
 * boxes. A getter that takes a variant first reduces it to one it knows, then asks the registry
 * under a key made of class name, variant and record kind, handing over a maker that reads the
 * fields. Look fields go through readLayered or readOnly, which differ in whether a variant
 * inherits the plain key's value; both end in the readOne overload for the field's type. The
 * slider geometry has no variants and reads the skin directly.
 */
#include "ui/editor/ItemSkinRecords.h"

namespace Vuvazi
{
namespace
{
// The readOne overloads give the templates below one name for the typed skin getters. The type of
// the fallback alone picks the getter, so a fallback must have exactly the type wanted for the
// field.
int readOne(const Named& skin, std::string_view key, int fallback)
{
    return skin.getIntProperty(key, fallback);
}
bool readOne(const Named& skin, std::string_view key, bool fallback)
{
    return skin.getBoolProperty(key, fallback);
}
float readOne(const Named& skin, std::string_view key, float fallback)
{
    return skin.getFloatProperty(key, fallback);
}
Platform::CPoint readOne(const Named& skin, std::string_view key, Platform::CPoint fallback)
{
    return skin.getPointProperty(key, fallback);
}
Platform::CColor readOne(const Named& skin, std::string_view key, Platform::CColor fallback)
{
    return skin.getColorProperty(key, fallback);
}
Platform::CFontDesc readOne(const Named& skin, std::string_view key, const Platform::CFontDesc& fallback)
{
    return skin.getFontProperty(key, fallback);
}
Platform::CHoriTxtAlign readOne(const Named& skin, std::string_view key, Platform::CHoriTxtAlign fallback)
{
    return skin.getAlignProperty(key, fallback);
}
Platform::CBitmap* readOne(const Named& skin, std::string_view key, Platform::CBitmap* fallback)
{
    return skin.getBitmapProperty(key, fallback);
}

bool isDefaultVariant(const char* variant)
{
    // Null is tested first and counts as the default variant.
    return !variant || isVariant(variant, VARIANT_NONE);
}

/** Only key.variant (the plain key for "default"), with the fallback. */
template <typename T>
T readOnly(const Named& skin, std::string_view key, const char* variant, const T& fallback)
{
    // The plain key is not consulted for another variant: with only "handleBitmap" given, a
    // "hover" read returns the fallback.
    return readOne(skin, Named::variantKey(key, variant), fallback);
}

// Maps a variant to the matching constant, or to null when sliders have no such look. The callers
// treat null differently: getCustomSliderProperties passes it on, getSliderProperties falls back
// to the default look.
const char* sliderVariant(const char* variant)
{
    if (isVariant(variant, VARIANT_HOVER)) return VARIANT_HOVER;
    if (isDefaultVariant(variant)) return VARIANT_NONE;
    return nullptr;
}
} // namespace

// The plain value becomes the fallback of the variant read. With "borderWidth" 2 and no
// "borderWidth.hover", a hover read gives 2; with "borderWidth.hover" 3 it gives 3; with neither
// it gives the caller's fallback.
template <typename T>
T readLayered(const Named& skin, std::string_view key, const char* variant, const T& fallback)
{
    T plain = readOne(skin, key, fallback);
    if (isDefaultVariant(variant)) return plain;
    return readOne(skin, Named::variantKey(key, variant), plain);
}
// The template is declared in the header but defined here, so other files can link against the
// types listed. A new value type needs a readOne overload and an instantiation here.
template int readLayered<int>(const Named&, std::string_view, const char*, const int&);
template bool readLayered<bool>(const Named&, std::string_view, const char*, const bool&);
template float readLayered<float>(const Named&, std::string_view, const char*, const float&);
template Platform::CPoint readLayered<Platform::CPoint>(const Named&, std::string_view, const char*,
                                                        const Platform::CPoint&);
template Platform::CColor readLayered<Platform::CColor>(const Named&, std::string_view, const char*,
                                                        const Platform::CColor&);
template Platform::CFontDesc readLayered<Platform::CFontDesc>(const Named&, std::string_view, const char*,
                                                              const Platform::CFontDesc&);
template Platform::CHoriTxtAlign readLayered<Platform::CHoriTxtAlign>(const Named&, std::string_view,
                                                                      const char*,
                                                                      const Platform::CHoriTxtAlign&);

// Mixes both ways of reading on purpose of the field: a layered field keeps its plain value on
// hover, a readOnly field drops to its fallback. Swapping the helper changes how existing skins
// look when hovered.
SliderProperties* SliderProperties::read(const Named& skin, const char* variant)
{
    auto* record = new SliderProperties;
    const Platform::CColor missing = SkinValues::missingColour;
    // A typed null, because T is deduced from the argument: a bare nullptr would not select the
    // bitmap overload.
    Platform::CBitmap* none = nullptr;
    record->handleBitmap.reset(readOnly(skin, "handleBitmap", variant, none));
    record->handleBitmapShadow.reset(readOnly(skin, "handleBitmapShadow", variant, none));
    record->backgroundBitmap.reset(readOnly(skin, "backgroundBitmap", variant, none));
    record->fillBitmap.reset(readOnly(skin, "fillBitmap", variant, none));
    record->borderColor = readLayered(skin, "borderColor", variant, missing);
    record->backgroundColor = readLayered(skin, "backgroundColor", variant, missing);
    // Unlike the other colours, an absent fill is no colour rather than the missing colour, and a
    // hover look does not inherit the plain fill.
    record->fillColor = readOnly(skin, "fillColor", variant, SkinValues::noColour);
    record->handleBorderColor = readLayered(skin, "handleBorderColor", variant, missing);
    record->handleBackgroundColor = readLayered(skin, "handleBackgroundColor", variant, missing);
    record->font = readLayered(skin, "font", variant, SkinValues::defaultFont());
    record->textColor = readLayered(skin, "textColor", variant, missing);
    record->textAlign = readLayered(skin, "textAlign", variant, Platform::kLeftText);
    record->textPosition = readOnly(skin, "textPosition", variant, Platform::CPoint{});
    record->borderWidth = readOnly(skin, "borderWidth", variant, 1);
    record->handleBorderWidth = readOnly(skin, "handleBorderWidth", variant, 1);
    return record;
}

SliderGlobalProperties* SliderGlobalProperties::read(const Named& skin)
{
    auto* record = new SliderGlobalProperties;
    record->handleSize = skin.getPointProperty("handleSize", {});
    const Platform::CRect own = skin.getOwnRect();
    // The fallback takes only the size of the class's frame, not its position: a frame (10, 20,
    // 110, 40) gives the range (0, 0, 100, 20).
    record->handleRange = skin.getRectProperty("handleRange", {0.0, 0.0, own.getWidth(), own.getHeight()});
    record->isHorizontal = skin.getBoolProperty("isHorizontal", true);
    record->isReversed = skin.getBoolProperty("isReversed", false);
    record->stripWidth = skin.getIntProperty("stripWidth", 4);
    record->stripInset = skin.getIntProperty("stripInset", 0);
    record->stripOffset = skin.getIntProperty("stripOffset", 0);
    return record;
}

const SliderProperties* getCustomSliderProperties(const char* variant)
{
    const char* known = sliderVariant(variant);
    // An unknown variant returns before the registry is asked, so callers must be ready for null.
    if (!known) return nullptr;
    return &getSliderProperties(CustomClassName, known);
}

const SliderGlobalProperties& getCustomSliderGlobalProperties()
{
    return getSliderGlobalProperties(CustomClassName);
}

const SliderProperties& getSliderProperties(const std::string& className, const char* variant)
{
    const char* known = sliderVariant(variant);
    // Replacing the unknown name before the key is built lets all such names share the default
    // record instead of each adding one.
    if (!known) known = VARIANT_NONE;
    return Named::Registry::get<SliderProperties>(
        className + "." + known + ".slider", [&] { return SliderProperties::read(Named(className), known); });
}

const SliderGlobalProperties& getSliderGlobalProperties(const std::string& className)
{
    // The key carries no variant, since one geometry serves both the default and the hover look.
    return Named::Registry::get<SliderGlobalProperties>(
        className + ".sliderGlobal", [&] { return SliderGlobalProperties::read(Named(className)); });
}

// Every field is layered, bitmaps included, so a hover look needs only the keys that differ from
// the plain ones. This is unlike the slider, whose hover bitmaps must be given themselves.
const VectorKnobBase::Look& getKnobLook(const std::string& className, const char* variant)
{
    // Any variant but hover is read and stored as the default one, so "selected" shares the
    // default record.
    const char* v = isVariant(variant, VARIANT_HOVER) ? VARIANT_HOVER : VARIANT_NONE;
    return Named::Registry::get<VectorKnobBase::Look>(
        className + "." + v + ".knob",
        [&]
        {
            const Named skin(className);
            const Platform::CColor none = SkinValues::noColour;
            Platform::CBitmap* noBitmap = nullptr;
            auto* look = new VectorKnobBase::Look;
            look->backgroundBitmap.reset(readLayered(skin, "backgroundBitmap", v, noBitmap));
            look->textureBitmap.reset(readLayered(skin, "textureBitmap", v, noBitmap));
            look->lightingBitmap.reset(readLayered(skin, "lightingBitmap", v, noBitmap));
            // The float literal matters: an int fallback would select getIntProperty and lose the
            // fraction.
            look->textureAlpha = readLayered(skin, "textureAlpha", v, 0.5f);
            look->lightingAlpha = readLayered(skin, "lightingAlpha", v, 0.5f);
            look->font = readLayered(skin, "font", v, SkinValues::defaultFont());
            look->textColor = readLayered(skin, "textColor", v, none);
            look->arcColor = readLayered(skin, "arcColor", v, none);
            look->discFrameColor = readLayered(skin, "discFrameColor", v, none);
            look->discBackgroundColor = readLayered(skin, "discBackgroundColor", v, none);
            look->arcLineWidth = readLayered(skin, "arcLineWidth", v, 1);
            look->discLineWidth = readLayered(skin, "discLineWidth", v, 0);
            look->arcInsetX = readLayered(skin, "arcInsetX", v, 0);
            look->arcInsetY = readLayered(skin, "arcInsetY", v, 0);
            look->secondaryArcColor = readLayered(skin, "secondaryArcColor", v, none);
            look->secondaryArcLineWidth = readLayered(skin, "secondaryArcLineWidth", v, 0);
            look->secondaryArcHandleStartLength = readLayered(skin, "secondaryArcHandleStartLength", v, 0);
            look->secondaryArcHandleEndLength = readLayered(skin, "secondaryArcHandleEndLength", v, 0);
            look->secondaryArcHandleStartColor = readLayered(skin, "secondaryArcHandleStartColor", v, none);
            look->secondaryArcHandleEndColor = readLayered(skin, "secondaryArcHandleEndColor", v, none);
            look->secondaryArcInsetX = readLayered(skin, "secondaryArcInsetX", v, 0);
            look->secondaryArcInsetY = readLayered(skin, "secondaryArcInsetY", v, 0);
            look->discInsetX = readLayered(skin, "discInsetX", v, 0);
            look->discInsetY = readLayered(skin, "discInsetY", v, 0);
            look->markColor = readLayered(skin, "markColor", v, none);
            look->markWidth = readLayered(skin, "markWidth", v, 0);
            look->markLength = readLayered(skin, "markLength", v, 0);
            look->markLengthCoeff = readLayered(skin, "markLengthCoeff", v, 1.0f);
            look->mouseableAreaInset = readLayered(skin, "mouseableAreaInset", v, Platform::CPoint{});
            // The cast makes T an int, a type readOne has an overload for; the setting is read
            // from the skin as a number.
            look->dragDirection =
                readLayered(skin, "dragDirection", v, static_cast<int>(VectorKnobBase::dragBoth));
            look->dragScale = readLayered(skin, "dragScale", v, 1.0f);
            return look;
        });
}

// The border width and radius are stored already multiplied by the GUI scale, so code using the
// record must not scale them again. The right trim and frame count are stored as read.
CustomBoxProperties* CustomBoxProperties::read(const Named& skin, const char* variant)
{
    auto* record = new CustomBoxProperties;
    const double scale = GuiProperties::getScaleFactor();
    const Platform::CColor none = SkinValues::noColour;
    Platform::CBitmap* noBitmap = nullptr;
    record->backgroundBitmap.reset(readLayered(skin, "backgroundBitmap", variant, noBitmap));
    record->borderColor = readLayered(skin, "borderColor", variant, none);
    record->backgroundColor = readLayered(skin, "backgroundColor", variant, none);
    record->borderWidth = readLayered(skin, "borderWidth", variant, 1) * scale;
    // The cast drops the fraction after scaling: a radius of 3 at scale 1.5 is 4.5 and becomes 4.
    record->radius = static_cast<int>(readLayered(skin, "radius", variant, 0) * scale);
    // The border colour must be read before this line, as its value for the same variant is the
    // fallback. It applies only when neither the plain nor the variant foreground key is given.
    record->foregroundColor = readLayered(skin, "foregroundColor", variant, record->borderColor);
    record->font = readLayered(skin, "font", variant, SkinValues::defaultFont());
    record->rightTrim = readLayered(skin, "rightTrim", variant, 0);
    record->numFrames = readLayered(skin, "numFrames", variant, 0);
    return record;
}

CustomTextProperties* CustomTextProperties::read(const Named& skin, const char* variant)
{
    auto* record = new CustomTextProperties;
    record->align = readLayered(skin, "align", variant, Platform::kCenterText);
    record->textPosition = readLayered(skin, "textPosition", variant, Platform::CPoint{});
    // Scaled first and then cut to a whole number: 5 at scale 1.5 is 7.5 and becomes 7.
    record->horizontalPadding = static_cast<int>(readLayered(skin, "horizontalPadding", variant, 0) *
                                                 GuiProperties::getScaleFactor());
    record->useSelectedVariant = readLayered(skin, "useSelectedVariant", variant, false);
    return record;
}

// Returns the matching constant rather than the caller's pointer, so the result does not depend on
// how long the caller's string lives. Null means the default variant, while an unknown name gives
// null, which lets callers tell the two apart.
const char* knownBoxVariant(const char* variant)
{
    if (!variant) return VARIANT_NONE;
    for (const char* known : {VARIANT_NONE, VARIANT_HOVER, VARIANT_SELECTED, VARIANT_SELECTED_HOVER})
        if (isVariant(variant, known)) return known;
    return nullptr;
}

// Resolves the variant before building the key, so a name such as "pressed" is stored and read as
// the default variant and its own keys are never looked up.
const CustomBoxProperties& getCustomBoxProperties(const std::string& name, const char* variant)
{
    const char* known = knownBoxVariant(variant);
    if (!known) known = VARIANT_NONE;
    return Named::Registry::get<CustomBoxProperties>(
        name + "." + known + ".cp", [&] { return CustomBoxProperties::read(Named(name), known); });
}

const CustomTextProperties& getCustomTextProperties(const std::string& name, const char* variant)
{
    const char* known = knownBoxVariant(variant);
    if (!known) known = VARIANT_NONE;
    // The ending ".t" keeps this record apart from the box record, which uses the same name and
    // variant with ".cp"; both go into the same registry.
    return Named::Registry::get<CustomTextProperties>(
        name + "." + known + ".t", [&] { return CustomTextProperties::read(Named(name), known); });
}
} // namespace Vuvazi
