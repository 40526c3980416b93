#pragma once

namespace Reru
{
/** The product's own host display text for its switch-like host parameters, or null for a
    parameter that shows the engine's display text. A NaN value takes the "otherwise" label. */
const char* getProductParameterLabel(int index, float value);
} // namespace Reru
