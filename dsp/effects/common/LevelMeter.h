#pragma once

#include <cmath>

namespace Duzar::Ruzave
{
/** How a meter takes a level's decibels. The dynamics effects take them as 20·ln(level)/2.3025851,
    which can differ from 20·log10(level) in the last bit; each keeps its own so that what a meter
    reads does not move. */
enum class MeterDecibels
{
    log10,
    naturalLog
};

/** A peak level on the effects' meter scale: max(dB, −100)·0.01 + 1, so that full scale reads 1
    and −100 dB and below read 0. Silence, a negative level and NaN read 0. */
inline float levelMeterValue(float level, MeterDecibels form = MeterDecibels::log10)
{
    float db = -100.0f;
    if (level > 0.0f)
        db = form == MeterDecibels::log10 ? 20.0f * std::log10(level) : 20.0f * std::log(level) / 2.3025851f;
    return (db > -100.0f ? db : -100.0f) * 0.01f + 1.0f;
}
} // namespace Duzar::Ruzave
