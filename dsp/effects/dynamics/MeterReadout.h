#pragma once

#include "dsp/effects/dynamics/DynamicsShared.h"
#include "dsp/foundation/FourCharCode.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace Duzar::Ruzave::Dynamics
{
/** How a reduction meter reads a held gain above unity (a gain that went up, not down). */
enum class GainAboveUnity
{
    readsAsUnity, ///< held to 1 first, so the meter shows no reduction
    readsAsHeld   ///< shown as it is, above the meter's zero
};

/** The answer a dynamics effect gives when a meter is read: the value it points the caller at
    lives here, and every read decays what the effect holds for that meter, so that a meter shows
    the extreme since its last read and then falls back. */
class MeterReadout
{
public:
    /** A peak meter: the held peak on the meter scale; the peak is then halved. */
    const void* peak(float& held, size_t* size)
    {
        const float level = held;
        held *= 0.5f;
        return answer(levelMeterValue(level), size);
    }

    /** A mean-square meter: the square root of the held mean square on the meter scale; the
        held value then starts again from 0. */
    const void* meanSquare(float& held, size_t* size)
    {
        const float level = meterSquareRoot(held);
        held = 0.0f;
        return answer(levelMeterValue(level), size);
    }

    /** A reduction meter: the lowest gain held, in dB / 100; the held gain then moves halfway
        back to unity. */
    const void* reduction(float& held, size_t* size, GainAboveUnity aboveUnity)
    {
        const float gain = aboveUnity == GainAboveUnity::readsAsUnity ? std::min(1.0f, held) : held;
        held = (held - 1.0f) * 0.5f + 1.0f;
        return answer(reductionMeterValue(gain), size);
    }

    /** The four peak meters of a stereo effect, "imtl", "imtr", "omtl" and "omtr", read as
        peak does; any other code has no answer, as none gives. */
    const void* stereoPeaks(uint32_t code, float (&inputPeak)[2], float (&outputPeak)[2], size_t* size)
    {
        switch (code)
        {
        case fourCharCode("imtl"):
            return peak(inputPeak[0], size);
        case fourCharCode("imtr"):
            return peak(inputPeak[1], size);
        case fourCharCode("omtl"):
            return peak(outputPeak[0], size);
        case fourCharCode("omtr"):
            return peak(outputPeak[1], size);
        default:
            return none(size);
        }
    }

    /** A code that names no meter: no answer and a size of 0. */
    static const void* none(size_t* size)
    {
        if (size != nullptr) *size = 0;
        return nullptr;
    }

private:
    const void* answer(float meterValue, size_t* size)
    {
        value = meterValue;
        if (size != nullptr) *size = sizeof(value);
        return &value;
    }

    float value = 0.0f;
};
} // namespace Duzar::Ruzave::Dynamics
