#pragma once

#include "ui/widgets/AbstractVectorBox.h"
#include "ui/widgets/NamedObject.h"

#include <string>

namespace Vuvazi
{
/** The vector box of skin class Name. Its looks, one per variant, are read once and kept by the
    store: "font", "backgroundBitmap", "borderWidth" (1), "borderColor", "backgroundColor" (both
    none), "foregroundColor" (the border colour), "radius" (0) and "borderMask" (a number, or the
    letters t, r, b, l; all sides by default). A variant other than the default reads each key
    with a dot and its name appended, the plain key's value being the default. "hasHover"
    (default true) enables the hover variant. */
template <const char* Name> class VectorBox : public AbstractVectorBox, public NamedObject<Name>
{
public:
    using Named = NamedObject<Name>;

    VectorBox(const Platform::CRect& size, Platform::CControlListener* listener = nullptr,
              std::int32_t tag = -1)
        : AbstractVectorBox(size, listener, tag)
    {
        setHoverEnabled(Named::getBoolProperty("hasHover", true));
    }
    /** A box on the class's own frame. */
    explicit VectorBox(Platform::CControlListener* listener = nullptr, std::int32_t tag = -1)
        : VectorBox(Named::getOwnRect(), listener, tag)
    {
    }

    bool isTypeOf(std::string_view className) const override
    {
        return className == "VectorBox" || AbstractVectorBox::isTypeOf(className);
    }

    const BoxProperties* getBoxProperties(const char* variant) override { return boxPropertiesOf(variant); }

    /** The class's look of a variant; none for a name that is not a variant. */
    static const BoxProperties* boxPropertiesOf(const char* variant)
    {
        const char* known = knownVariant(variant);
        if (!known) return nullptr;
        return &GuiProperties::get().record<BoxProperties>(std::string("VectorBox:") + Name + ":" + known,
                                                           [known] { return readBoxProperties(known); });
    }

    /** A key read for a variant: the plain key, then, for another variant, key.variant with the
        plain value as default. */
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

protected:
    static const char* knownVariant(const char* variant)
    {
        for (const char* known : {VARIANT_NONE, VARIANT_HOVER, VARIANT_SELECTED, VARIANT_SELECTED_HOVER})
            if (isVariant(variant, known)) return known;
        return nullptr;
    }

    static BoxProperties* readBoxProperties(const char* variant)
    {
        auto* look = new BoxProperties;
        look->font = readForLook("font", variant, SkinValues::defaultFont());
        look->backgroundBitmap.reset(readForLook<Platform::CBitmap*>("backgroundBitmap", variant, nullptr));
        look->borderWidth = readForLook("borderWidth", variant, 1.0f);
        look->borderColor = readForLook("borderColor", variant, SkinValues::noColour);
        look->backgroundColor = readForLook("backgroundColor", variant, SkinValues::noColour);
        look->foregroundColor = readForLook("foregroundColor", variant, look->borderColor);
        look->radius = readForLook("radius", variant, 0);
        const std::string mask = readForLook("borderMask", variant, std::string());
        int number = 0;
        if (SkinValues::trim(mask).empty())
            look->borderMask = IBorderDrawer::allSides;
        else if (SkinValues::parseInt(mask, number))
            look->borderMask = number & IBorderDrawer::allSides;
        else
            look->borderMask = IBorderDrawer::parseBorderSides(SkinValues::trim(mask));
        return look;
    }
};
} // namespace Vuvazi
