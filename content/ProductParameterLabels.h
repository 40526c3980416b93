#pragma once

#include <optional>
#include <string_view>

namespace Reru
{
/** The product's own host display text for its switch-like host parameters, or null for a
    parameter that shows the engine's display text. A NaN value takes the "otherwise" label. */
const char* getProductParameterLabel(int index, float value);
/** The value a typed product label stands for (1 for the upper label, 0 for the lower, any
    case), or nothing when the parameter has no labels or the text is neither. */
std::optional<float> readProductParameterLabel(int index, std::string_view text);
} // namespace Reru
