/*
 * Converts gain between factors and decibels with natural exp and log, cutting off very quiet
 * levels.
 */
#include "framework/dsp/GainConversions.h"

#include <fmt/format.h>

#include <cmath>

namespace Vuvazi::Dsp
{
float decibelsToLinear(float decibels)
{
    if (decibels < -96.0f) return 0.0f;
    return std::exp(decibels * 0.115129255f);
}

float linearToDecibels(float x)
{
    static const float floor = 3.1622776e-8f;
    // Negated so that NaN, like zero and negatives, stops here before the log.
    if (!(x >= floor)) return -150.0f;
    return std::log(x) * 8.685889f;
}

std::string formatGain(float x)
{
    static const std::string minusInfinity = "-oo";
    // NaN also ends here; 0.001 itself shows as "-60.0 dB".
    if (!(x >= 0.001f)) return minusInfinity;
    return fmt::format("{:.1f} dB", linearToDecibels(x));
}
} // namespace Vuvazi::Dsp
