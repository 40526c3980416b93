#pragma once

// What the tests of both multi-effects share: descriptor texts, property reads and a child's
// stored values.
#include "dsp/effects/multi/SynthMultiBase.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/vqParameterType.h"

#include <gtest/gtest.h>

#include <string>

namespace SynthMultiTest
{
using Duzar::Ruzave::vqDSP;
using Duzar::Ruzave::vqParameterDescriptor;
using Duzar::Ruzave::vqParameterType;

/** "number|unit" as a display shows a normalised value of a type. */
inline std::string textOf(const vqParameterType& type, float x)
{
    char number[32], unit[16];
    type.valueToText(number, sizeof number, x);
    type.unitText(unit, sizeof unit, x);
    return std::string(number) + "|" + unit;
}

/** What the descriptor of a row shows for its stored value, "null" without one. */
inline std::string shownOf(const vqDSP& effect, int64_t index)
{
    const vqParameterDescriptor* row = effect.getParameterDescriptor(index);
    return row != nullptr ? textOf(*row->type, effect.getParameter(index)) : "null";
}

/** A property answered as one float; −1 (and a failure) when it is not answered so. */
inline float property(vqDSP& effect, uint32_t code)
{
    size_t size = 0;
    const void* data = effect.getProperty(code, &size);
    EXPECT_EQ(size, sizeof(float));
    return data != nullptr ? *static_cast<const float*>(data) : -1.0f;
}

inline float property(vqDSP& effect, const char (&code)[5])
{
    return property(effect, Duzar::Ruzave::fourCharCode(code));
}

inline float childValue(const Duzar::Ruzave::SynthMultiBase& effect, int32_t holder, int64_t index)
{
    return effect.getHolderChild(holder)->getParameter(index);
}
} // namespace SynthMultiTest
