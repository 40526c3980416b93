#pragma once

#include "dsp/foundation/vqParameterType.h"

#include <vector>

namespace DspFoundationTest
{
struct NamedType
{
    const char* name;
    const Duzar::Ruzave::vqParameterType* type;
};

/** One object of every parameter type class, several for the types whose configuration
    changes their display (formats, units, ranges), and every shared type object. */
const std::vector<NamedType>& everyParameterType();
} // namespace DspFoundationTest
