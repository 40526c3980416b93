/*
 * Reads the text forms of skin values into colours, numbers, points, fonts and alignments. The
 * parsers trim their input, and the fractional, point and font size readings all go through
 * parseDouble, which accepts a text only as a whole. Results are built in locals or written only
 * once the text is accepted, so a caller can preset a default and ignore a failure. Character
 * tests are plain ASCII comparisons, so the locale plays no part.
 */
#include "ui/widgets/SkinValues.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace Vuvazi::SkinValues
{
namespace
{
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only a is lowered, so b must be given in lower case: "NONE" matches "none", but not the other
// way round.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != b[i]) return false;
    }
    return true;
}

/** A whole text as a finite double; from_chars neither skips a '+' nor looks at the locale. */
bool parseDouble(std::string_view text, double& value)
{
    text = trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    double parsed = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // Text left over after the number fails, so "12px" is not 12; the finite test turns away "inf"
    // and "nan", which from_chars accepts.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}
} // namespace

// The result views the caller's characters and is valid only as long as they are.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string lowered(std::string_view text)
{
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool parseColour(std::string_view text, Platform::CColor& colour)
{
    text = trim(text);
    if (equalsIgnoringCase(text, "none"))
    {
        colour = noColour;
        return true;
    }
    if ((text.size() != 7 && text.size() != 9) || text.front() != '#') return false;
    // Alpha starts opaque, and stays so when only six digits follow.
    std::uint8_t channels[4] = {0, 0, 0, 255};
    // Steps over digit pairs after the '#': seven characters give i = 0, 2, 4 and nine add 6 for
    // alpha. "#FF8000" becomes 255, 128, 0, 255.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    {
        const int high = hexDigit(text[i + 1]);
        const int low = hexDigit(text[i + 2]);
        if (high < 0 || low < 0) return false;
        channels[i / 2] = static_cast<std::uint8_t>(high * 16 + low);
    }
    colour = {channels[0], channels[1], channels[2], channels[3]};
    return true;
}

bool parseBool(std::string_view text, bool& value)
{
    text = trim(text);
    if (text == "1" || equalsIgnoringCase(text, "true"))
        value = true;
    else if (text == "0" || equalsIgnoringCase(text, "false"))
        value = false;
    else
        return false;
    return true;
}

bool parseInt(std::string_view text, int& value)
{
    text = trim(text);
    // Whole integers are tried first. "3.9" and "1e3" stop this attempt early and go through the
    // double below, giving 3 and 1000.
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    int parsed = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
    if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size())
    {
        value = parsed;
        return true;
    }
    double real = 0.0;
    if (!parseDouble(text, real)) return false;
    const double cut = std::trunc(real);
    // Converting a double outside int's range is undefined, so "3000000000" must fail here before
    // the cast.
    if (cut < static_cast<double>(std::numeric_limits<int>::min()) ||
        cut > static_cast<double>(std::numeric_limits<int>::max()))
        return false;
    value = static_cast<int>(cut);
    return true;
}

bool parseFloat(std::string_view text, float& value)
{
    double real = 0.0;
    // The range is tested before narrowing, since a finite double such as 1e300 has no finite
    // float.
    if (!parseDouble(text, real) || std::fabs(real) > static_cast<double>(std::numeric_limits<float>::max()))
        return false;
    value = static_cast<float>(real);
    return true;
}

bool parsePoint(std::string_view text, double scale, Platform::CPoint& point)
{
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) return false;
    double x = 0.0;
    double y = 0.0;
    // The split is at the first comma, so "1,2,3" fails on its second half, "2,3".
    if (!parseDouble(text.substr(0, comma), x) || !parseDouble(text.substr(comma + 1), y)) return false;
    // Far outside any editor a point only breaks the layout (and the drawing) of all the rest.
    if (!(std::fabs(x) <= largestCoordinate && std::fabs(y) <= largestCoordinate)) return false;
    // The limit applies before scaling: 32768 at scale 2 passes and gives 65536.
    point = {x * scale, y * scale};
    return true;
}

bool parseFont(std::string_view text, Platform::CFontDesc& font)
{
    text = trim(text);
    if (text.empty()) return false;
    // Splitting at the last dash keeps dashes within a family: "noto-sans-14" gives "noto-sans" at
    // 14. With "arial-bold" the part after the dash is no number, so it is dropped and the size
    // stays 12.
    const auto dash = text.rfind('-');
    std::string_view family = dash == std::string_view::npos ? text : trim(text.substr(0, dash));
    double size = 12.0;
    double parsed = 0.0;
    if (dash != std::string_view::npos && parseDouble(text.substr(dash + 1), parsed) && parsed > 0.0 &&
        parsed < 1000.0)
        size = parsed;
    // Catches a text such as "-12", which has a size but no family.
    if (family.empty()) return false;
    font = Platform::CFontDesc(std::string(family), size);
    return true;
}

bool parseAlign(std::string_view text, Platform::CHoriTxtAlign& align)
{
    text = trim(text);
    if (equalsIgnoringCase(text, "left"))
        align = Platform::kLeftText;
    else if (equalsIgnoringCase(text, "center"))
        align = Platform::kCenterText;
    else if (equalsIgnoringCase(text, "right"))
        align = Platform::kRightText;
    else
        return false;
    return true;
}

Platform::CFontDesc defaultFont()
{
    Platform::CFontDesc font;
    // Goes through the same parser as a skin's own font text, so "arial-12" gives family "arial"
    // at size 12.
    parseFont(defaultFontText, font);
    return font;
}
} // namespace Vuvazi::SkinValues
