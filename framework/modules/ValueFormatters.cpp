#include "framework/modules/ValueFormatters.h"

#include <fmt/format.h>

#include <cmath>

namespace Vuvazi
{
std::string formatOnOff(float x)
{
    return x <= 0.5f ? "OFF" : "ON";
}

std::string formatBalance(float x)
{
    // Rounded in single precision, ties to even: 0.015 shows as 98:02, 0.005 as L.
    const float scaled = x * 100.0f;
    if (!std::isfinite(scaled)) return "C";
    const float rounded = std::nearbyint(std::fmax(-1.0e6f, std::fmin(scaled, 1.0e6f)));
    const int a = static_cast<int>(rounded);
    if (a == 0) return "L";
    if (a == 100) return "R";
    if (a == 50) return "C";
    return fmt::format("{:02d}:{:02d}", 100 - a, a);
}

std::string formatTime(float x)
{
    if (x < 0.02f) return fmt::format("{:.1f} ms", x * 1000.0f);
    if (x < 1.0f) return fmt::format("{:.0f} ms", x * 1000.0f);
    return fmt::format("{:.2f} s", x);
}

std::string formatFrequency(float x)
{
    if (x >= 1000.0f) return fmt::format("{:.2f} kHz", x * 0.001f);
    // A negative or NaN value has no unsigned display; it shows as 0.
    const float rounded = x + 0.5f;
    const unsigned hz = rounded >= 1.0f ? static_cast<unsigned>(rounded) : 0u;
    return fmt::format("{} Hz", hz);
}

std::string formatDecibels(float x)
{
    return fmt::format("{:.1f} dB", x);
}

std::string formatTwoDecimals(float x)
{
    return fmt::format("{:.2f}", x);
}

std::string formatRangeValue(float x, float minimum, float maximum)
{
    return fmt::format("{}", std::trunc((maximum - minimum) * x + 0.5f) + minimum);
}
} // namespace Vuvazi
