#pragma once

#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cstdint>

namespace Duzar::Ruzave
{
/** The sync divisions the template engines' LFOs, step clocks, grain intervals and envelopes
    share: their option list and, in option order, the cycles (or steps) per beat of each. */
inline constexpr int32_t tempoDivisionCount = 18;

/** The option list of a division parameter, "8/4" (one cycle in two bars) to "32". */
inline constexpr const char* tempoDivisionNames = "8/4|7/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16|32";

/** Cycles per beat of each division of tempoDivisionNames, in option order. */
inline constexpr float tempoDivisionFactors[tempoDivisionCount] = {
    0.125f, 1.0f / 7.0f, 1.0f / 6.0f, 0.2f,  0.25f, 1.0f / 3.0f, 0.375f, 0.5f, 2.0f / 3.0f,
    0.75f,  1.0f,        4.0f / 3.0f, 1.5f,  2.0f,  8.0f / 3.0f, 3.0f,   4.0f, 8.0f};

/** The synced rate of division (clamped into the list) for a stream: its usable beats per
    sample × the division's cycles per beat × samplesPerUnit (the sample rate gives cycles per
    second); 0 without a stream or a usable tempo. */
inline double tempoSyncedRate(const vqStreamInfo* info, int32_t division, double samplesPerUnit)
{
    const double beatsPerSample = info != nullptr ? info->usableBeatsPerSample() : 0.0;
    return beatsPerSample * double(tempoDivisionFactors[std::clamp(division, 0, tempoDivisionCount - 1)]) *
           samplesPerUnit;
}
} // namespace Duzar::Ruzave
