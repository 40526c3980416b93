#pragma once

#include "ui/widgets/AbstractSlider.h"
#include "ui/widgets/NamedObject.h"

#include <string>

namespace Vuvazi
{
/** The slider of skin class Name. Its value starts at -1. "hasHover" (true) enables the hover
    look, "bipolar" (false) fills from the middle, "numSteps" (the given count) snaps drags. The
    looks ("handleBitmap", "handleBitmapShadow", "backgroundBitmap", "fillBitmap", "borderColor",
    "backgroundColor", "fillColor", "handleBorderColor", "handleBackgroundColor", "font",
    "textColor", "textAlign", "textPosition", "borderWidth" 1, "handleBorderWidth" 1; colours
    unpainted unless given; the hover look reads each key with ".hover" appended, the plain value
    as default) and the geometry ("handleSize", "handleRange", "isHorizontal" true, "isReversed"
    false, "stripWidth" 4, "stripInset" 0, "stripOffset" 0) are read once per class and kept by
    the store. */
template <const char* Name> class Slider : public AbstractSlider, public NamedObject<Name>
{
public:
    using Named = NamedObject<Name>;

    Slider(const Platform::CRect& size, Platform::CControlListener* listener = nullptr, std::int32_t tag = -1,
           int defaultSteps = 0)
        : AbstractSlider(size, listener, tag)
    {
        value = -1.0f;
        setHoverEnabled(Named::getBoolProperty("hasHover", true));
        setBipolar(Named::getBoolProperty("bipolar", false));
        setNumSteps(Named::getIntProperty("numSteps", defaultSteps));
        layoutHandle();
    }

    bool isTypeOf(std::string_view className) const override
    {
        return className == "Slider" || AbstractSlider::isTypeOf(className);
    }

    const Look& getLook(const char* variant) const override { return lookOf(variant); }
    const Geometry& getGeometry() const override { return geometry(); }

    static const Look& lookOf(const char* variant)
    {
        const bool hover = isVariant(variant, VARIANT_HOVER);
        const char* known = hover ? VARIANT_HOVER : VARIANT_NONE;
        return GuiProperties::get().record<Look>(std::string("Slider:") + Name + ":" + known,
                                                 [known] { return readLook(known); });
    }
    static const Geometry& geometry()
    {
        return GuiProperties::get().record<Geometry>(std::string("Slider:") + Name + ":geometry",
                                                     [] { return readGeometry(); });
    }

private:
    template <typename T>
    static T readForLook(std::string_view property, const char* variant, const T& fallback)
    {
        T plain = Named::read(property, fallback);
        if (isVariant(variant, VARIANT_NONE)) return plain;
        std::string key(property);
        key += '.';
        key += variant;
        return Named::read(key, plain);
    }

    static Look* readLook(const char* variant)
    {
        auto* look = new Look;
        look->handleBitmap.reset(readForLook<Platform::CBitmap*>("handleBitmap", variant, nullptr));
        look->handleBitmapShadow.reset(
            readForLook<Platform::CBitmap*>("handleBitmapShadow", variant, nullptr));
        look->backgroundBitmap.reset(readForLook<Platform::CBitmap*>("backgroundBitmap", variant, nullptr));
        look->fillBitmap.reset(readForLook<Platform::CBitmap*>("fillBitmap", variant, nullptr));
        look->borderColor = readForLook("borderColor", variant, SkinValues::noColour);
        look->backgroundColor = readForLook("backgroundColor", variant, SkinValues::noColour);
        look->fillColor = readForLook("fillColor", variant, SkinValues::noColour);
        look->handleBorderColor = readForLook("handleBorderColor", variant, SkinValues::noColour);
        look->handleBackgroundColor = readForLook("handleBackgroundColor", variant, SkinValues::noColour);
        look->font = readForLook("font", variant, SkinValues::defaultFont());
        look->textColor = readForLook("textColor", variant, SkinValues::noColour);
        look->textAlign = readForLook("textAlign", variant, Platform::kCenterText);
        look->textPosition = readForLook("textPosition", variant, Platform::CPoint{});
        look->borderWidth = readForLook("borderWidth", variant, 1);
        look->handleBorderWidth = readForLook("handleBorderWidth", variant, 1);
        return look;
    }

    static Geometry* readGeometry()
    {
        auto* geometry = new Geometry;
        geometry->handleSize = Named::getPointProperty("handleSize", geometry->handleSize);
        geometry->handleRange = Named::getRectProperty("handleRange", {});
        geometry->isHorizontal = Named::getBoolProperty("isHorizontal", true);
        geometry->isReversed = Named::getBoolProperty("isReversed", false);
        geometry->stripWidth = Named::getIntProperty("stripWidth", 4);
        geometry->stripInset = Named::getIntProperty("stripInset", 0);
        geometry->stripOffset = Named::getIntProperty("stripOffset", 0);
        return geometry;
    }
};
} // namespace Vuvazi
