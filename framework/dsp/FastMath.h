#pragma once

#include <bit>
#include <cstdint>

namespace Vuvazi::Dsp
{
/** Natural logarithm of a positive, normal, finite x, within a few 1e-7 relative of std::log;
    branch-free, so loops over it run as fast as their data allows. Other inputs give garbage. */
inline float fastLog(float x)
{
    // x = m 2^e with m in [sqrt(1/2), sqrt(2)), then ln m = 2 atanh((m - 1) / (m + 1)).
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
    const std::uint32_t shifted = bits - 0x3F3504F3u; // the bits of sqrt(1/2)
    const std::int32_t e = static_cast<std::int32_t>(shifted) >> 23;
    const float m = std::bit_cast<float>(bits - (static_cast<std::uint32_t>(e) << 23));
    const float s = (m - 1.0f) / (m + 1.0f);
    const float s2 = s * s;
    const float series = 1.0f + s2 * (1.0f / 3.0f + s2 * (0.2f + s2 * (1.0f / 7.0f + s2 * (1.0f / 9.0f))));
    return static_cast<float>(e) * 0.69314718f + 2.0f * s * series;
}

/** e^x within a few 1e-7 relative of std::exp for x in about -87..88; beyond, it holds at the
    ends of that range (never inf, never a subnormal). Branch-free. */
inline float fastExp(float x)
{
    // x = n ln 2 + r with |r| <= ln 2 / 2, ln 2 split in two so that r is exact; 2^n stays normal.
    x = x < -87.3365f ? -87.3365f : (x > 88.0296f ? 88.0296f : x);
    const float y = x * 1.44269504f;
    const std::int32_t n = static_cast<std::int32_t>(y + (y >= 0.0f ? 0.5f : -0.5f));
    const float nf = static_cast<float>(n);
    const float r = (x - nf * 0.693145752f) - nf * 1.42860677e-6f;
    const float p =
        1.0f +
        r * (1.0f + r * (0.5f + r * (1.0f / 6.0f +
                                     r * (1.0f / 24.0f + r * (1.0f / 120.0f +
                                                              r * (1.0f / 720.0f + r * (1.0f / 5040.0f)))))));
    return p * std::bit_cast<float>(static_cast<std::uint32_t>(n + 127) << 23);
}
} // namespace Vuvazi::Dsp
