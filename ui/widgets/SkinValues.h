#pragma once

#include "platform/gui/CFontDesc.h"
#include "platform/gui/GuiTypes.h"

#include <string>
#include <string_view>

/** The value syntax of skin properties. Every parser answers false for a text it cannot read and
    then leaves its result alone; numbers are read the same whatever the host's locale. */
namespace Vuvazi::SkinValues
{
/** The colour a skin names with "none": white with alpha 0, which nothing draws. */
inline constexpr Platform::CColor noColour{255, 255, 255, 0};
/** The colour a lookup gives for a key the skin does not have: opaque magenta, easy to spot. */
inline constexpr Platform::CColor missingColour{255, 0, 255, 255};
/** The font of a skin that names none. */
inline constexpr const char* defaultFontText = "arial-12";

/** The text without leading and trailing spaces, tabs and line breaks. */
std::string_view trim(std::string_view text);
/** ASCII letters lowered. */
std::string lowered(std::string_view text);

/** "#RRGGBB" (opaque), "#RRGGBBAA" or "none"; hex digits in either case. */
bool parseColour(std::string_view text, Platform::CColor& colour);
/** "true", "false" (any case), "1" or "0". */
bool parseBool(std::string_view text, bool& value);
/** A decimal integer; a number with a fraction is cut toward zero when it fits an int. */
bool parseInt(std::string_view text, int& value);
/** A finite decimal number. */
bool parseFloat(std::string_view text, float& value);
/** "x,y" with decimal numbers, multiplied by scale. */
bool parsePoint(std::string_view text, double scale, Platform::CPoint& point);
/** The farthest a point may lie from the origin on either axis, in points before scaling: far
    beyond any editor. A point past it is not read. */
inline constexpr double largestCoordinate = 32768.0;
/** "family-size", split at the last '-'; a missing or unreadable size is 12. */
bool parseFont(std::string_view text, Platform::CFontDesc& font);
/** "left", "center" or "right", any case. */
bool parseAlign(std::string_view text, Platform::CHoriTxtAlign& align);
/** The skin's default font. */
Platform::CFontDesc defaultFont();
} // namespace Vuvazi::SkinValues
