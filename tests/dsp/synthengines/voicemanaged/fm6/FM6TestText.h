#pragma once

#include "dsp/foundation/vqParameterType.h"

#include <string>

namespace FM6Tests
{
/** The number alone, as a control shows it. */
inline std::string valueText(const Duzar::Ruzave::vqParameterType& type, float x)
{
    char text[128] = {};
    type.valueToText(text, sizeof text, x);
    return text;
}

/** The number with its unit. */
inline std::string shownText(const Duzar::Ruzave::vqParameterType& type, float x)
{
    char text[128] = {};
    type.valueWithUnitText(text, sizeof text, x);
    return text;
}

/** Option i of a list type, or an empty text past its end. */
inline std::string option(const Duzar::Ruzave::vqParameterType& type, int i)
{
    int32_t count = 0;
    const char* const* options = type.getOptions(&count);
    return options != nullptr && i >= 0 && i < count ? options[i] : "";
}

inline int optionCount(const Duzar::Ruzave::vqParameterType& type)
{
    int32_t count = 0;
    type.getOptions(&count);
    return count;
}
} // namespace FM6Tests
