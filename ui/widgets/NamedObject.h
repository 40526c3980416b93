/*
 * Gives a widget class typed access to its skin values, with the class name fixed as a template
 * argument. The type of the fallback picks the read overload, and with it the lookup that
 * GuiProperties performs. The variant forms build a suffixed key and go through the same
 * overloads, while the named getters are thin wrappers that pin the type. Everything is static and
 * nothing is cached here, so each call asks the store again.
 */
#pragma once

#include "ui/widgets/GuiProperties.h"

#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace Vuvazi
{
/** The class name of the widgets under the scripted items. */
inline constexpr char CustomClassName[] = "CustomClass";

/** The visual variants of a skinned widget. */
inline constexpr char VARIANT_NONE[] = "default";
// This text and the two below serve both as variant names and as key suffixes, so changing one
// also changes the skin keys that are read.
inline constexpr char VARIANT_HOVER[] = "hover";
inline constexpr char VARIANT_SELECTED[] = "selected";
inline constexpr char VARIANT_SELECTED_HOVER[] = "selected.hover";

inline bool isVariant(const char* variant, const char* constant)
{
    // The pointer test settles the case where the constant itself was passed; other text is
    // compared by content. A null variant matches none of the constants.
    return variant == constant || (variant && std::strcmp(variant, constant) == 0);
}

/** Skin reads of one class: property P is the key Name.P, with Name.template naming the class
    whose P is read when Name.P is missing or unreadable. Hover forms read P.hover; the font and
    alignment ones default to the plain key. The "selected" forms read P.selected and
    P.selected.hover with their given default only. */
template <const char* Name> class NamedObject
{
public:
    // The address of Name is part of the type, so two arrays with equal text still give two
    // distinct NamedObject types.
    static const char* getSkinClassName() { return Name; }

    static std::string read(std::string_view property, const std::string& fallback)
    {
        return store().lookupString(Name, property, fallback);
    }
    // Needed for string literals: without this overload a literal would convert to bool in
    // preference to std::string and reach the bool lookup. A null fallback is replaced, since
    // std::string cannot be built from null.
    static std::string read(std::string_view property, const char* fallback)
    {
        return store().lookupString(Name, property, fallback ? fallback : "");
    }
    static bool read(std::string_view property, bool fallback)
    {
        return store().lookupBool(Name, property, fallback);
    }
    static int read(std::string_view property, int fallback)
    {
        return store().lookupInt(Name, property, fallback);
    }
    // A float default needs its suffix: 0.5 is a double, which converts equally well to bool, int
    // and float, so the call would be ambiguous, while 0.5f matches here.
    static float read(std::string_view property, float fallback)
    {
        return store().lookupFloat(Name, property, fallback);
    }
    static Platform::CPoint read(std::string_view property, Platform::CPoint fallback)
    {
        return store().lookupPoint(Name, property, fallback);
    }
    static Platform::CColor read(std::string_view property, Platform::CColor fallback)
    {
        return store().lookupColor(Name, property, fallback);
    }
    static Platform::CFontDesc read(std::string_view property, const Platform::CFontDesc& fallback)
    {
        return store().lookupFont(Name, property, fallback);
    }
    static Platform::CHoriTxtAlign read(std::string_view property, Platform::CHoriTxtAlign fallback)
    {
        return store().lookupAlign(Name, property, fallback);
    }
    static Platform::CBitmap* read(std::string_view property, Platform::CBitmap* fallback)
    {
        return store().lookupBitmap(Name, property, fallback);
    }

    /** P.hover; for fonts and alignments the plain key is the default. */
    template <typename T> static T readHover(std::string_view property, const T& fallback)
    {
        // The inner read is evaluated first and its result is the default of the outer one, so a
        // font is sought as P.hover, then P, then fallback. The choice is made at compile time
        // from T.
        if constexpr (std::is_same_v<T, Platform::CFontDesc> || std::is_same_v<T, Platform::CHoriTxtAlign>)
            return read(suffixed(property, VARIANT_HOVER), read(property, fallback));
        else
            return read(suffixed(property, VARIANT_HOVER), fallback);
    }
    // T is deduced from the fallback and is also the return type, so a text default must be a
    // std::string; a literal would make T an array, which cannot be returned.
    template <typename T> static T readSelected(std::string_view property, const T& fallback)
    {
        return read(suffixed(property, VARIANT_SELECTED), fallback);
    }
    template <typename T> static T readSelectedHover(std::string_view property, const T& fallback)
    {
        return read(suffixed(property, VARIANT_SELECTED_HOVER), fallback);
    }
    /** The form of variant: the plain key for "default" (and an unknown name). */
    template <typename T>
    static T readForVariant(std::string_view property, const char* variant, const T& fallback)
    {
        // A null variant fails all three tests and reads the plain key.
        if (isVariant(variant, VARIANT_HOVER)) return readHover(property, fallback);
        if (isVariant(variant, VARIANT_SELECTED)) return readSelected(property, fallback);
        if (isVariant(variant, VARIANT_SELECTED_HOVER)) return readSelectedHover(property, fallback);
        return read(property, fallback);
    }

    static std::string getStringProperty(std::string_view property, const std::string& fallback = {})
    {
        return read(property, fallback);
    }
    static bool getBoolProperty(std::string_view property, bool fallback) { return read(property, fallback); }
    static int getIntProperty(std::string_view property, int fallback) { return read(property, fallback); }
    static float getFloatProperty(std::string_view property, float fallback)
    {
        return read(property, fallback);
    }
    static Platform::CPoint getPointProperty(std::string_view property, Platform::CPoint fallback = {})
    {
        return read(property, fallback);
    }
    static Platform::CColor getColorProperty(std::string_view property,
                                             Platform::CColor fallback = SkinValues::missingColour)
    {
        // The typed parameter fixes the overload, so a braced or converted argument at the call
        // still ends in the colour lookup.
        return read(property, fallback);
    }
    static Platform::CBitmap* getBitmapProperty(std::string_view property,
                                                Platform::CBitmap* fallback = nullptr)
    {
        // Passing the typed pointer matters: a bare nullptr would fit both the text and the bitmap
        // overload and not compile.
        return read(property, fallback);
    }
    static Platform::CFontDesc getFontProperty(std::string_view property)
    {
        return read(property, SkinValues::defaultFont());
    }
    static Platform::CFontDesc getFontProperty(std::string_view property, const Platform::CFontDesc& fallback)
    {
        return read(property, fallback);
    }
    static Platform::CHoriTxtAlign getAlignProperty(std::string_view property,
                                                    Platform::CHoriTxtAlign fallback)
    {
        return read(property, fallback);
    }
    /** The rectangle of P.position and P.size. */
    static Platform::CRect getRectProperty(std::string_view property, const Platform::CRect& fallback)
    {
        // Rectangles have no read overload, so they have no hover or selected form either.
        return store().lookupRect(Name, property, fallback);
    }
    /** The class's own frame: Name.position and Name.size, (0, 0, 1, 1) when the skin gives none. */
    static Platform::CRect getOwnRect(const Platform::CRect& fallback = {0.0, 0.0, 1.0, 1.0})
    {
        // Position and size fall back separately: a skin giving only the size (300, 40) yields (0,
        // 0, 300, 40) with the default argument.
        const Platform::CPoint position = read("position", fallback.getTopLeft());
        const Platform::CPoint extent =
            read("size", Platform::CPoint{fallback.getWidth(), fallback.getHeight()});
        // The size becomes right and bottom edges: position (10, 20) with size (300, 40) gives
        // (10, 20, 310, 60).
        return {position.x, position.y, position.x + extent.x, position.y + extent.y};
    }

    static Platform::CColor getHoverColorProperty(std::string_view property, Platform::CColor fallback)
    {
        // Goes to the branch without the plain key, as do the bitmap, int and point forms below.
        return readHover(property, fallback);
    }
    static Platform::CBitmap* getHoverBitmapProperty(std::string_view property, Platform::CBitmap* fallback)
    {
        return readHover(property, fallback);
    }
    static int getHoverIntProperty(std::string_view property, int fallback)
    {
        return readHover(property, fallback);
    }
    static Platform::CPoint getHoverPointProperty(std::string_view property, Platform::CPoint fallback)
    {
        return readHover(property, fallback);
    }
    static Platform::CFontDesc getHoverFontProperty(std::string_view property,
                                                    const Platform::CFontDesc& fallback)
    {
        // Unlike the colour form, this one tries the plain key before the given fallback, as does
        // the alignment form below.
        return readHover(property, fallback);
    }
    static Platform::CHoriTxtAlign getHoverAlignProperty(std::string_view property,
                                                         Platform::CHoriTxtAlign fallback)
    {
        return readHover(property, fallback);
    }

private:
    static GuiProperties& store() { return GuiProperties::get(); }
    static std::string suffixed(std::string_view property, const char* variant)
    {
        // "color" with "selected.hover" becomes "color.selected.hover". The callers pass the
        // result on as a view, so it is valid just until their read returns.
        std::string key(property);
        key += '.';
        key += variant;
        return key;
    }
};
} // namespace Vuvazi
