#pragma once

#include "dsp/effects/common/LevelMeter.h"
#include "dsp/foundation/FourCharCode.h"

#include <cstddef>
#include <cstdint>

namespace Duzar::Ruzave
{
/** The meter properties of an effect that holds input and output peaks per channel: "imtl",
    "imtr", "omtl" and "omtr" answer the held peak of input left, input right, output left and
    output right on the meter scale, written to value, whose address is returned with size 4; the
    peak read halves, so the meter falls between reads. Any other code answers null with size 0. */
inline const void* readPeakMeter(uint32_t code, size_t* size, float& inputLeft, float& inputRight,
                                 float& outputLeft, float& outputRight, float& value)
{
    float* peak = nullptr;
    if (code == fourCharCode("imtl"))
        peak = &inputLeft;
    else if (code == fourCharCode("imtr"))
        peak = &inputRight;
    else if (code == fourCharCode("omtl"))
        peak = &outputLeft;
    else if (code == fourCharCode("omtr"))
        peak = &outputRight;
    if (peak == nullptr)
    {
        if (size != nullptr) *size = 0;
        return nullptr;
    }
    const float p = *peak;
    *peak *= 0.5f;
    value = levelMeterValue(p);
    if (size != nullptr) *size = sizeof(float);
    return &value;
}
} // namespace Duzar::Ruzave
