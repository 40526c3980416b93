#pragma once

#include <bit>
#include <cstdint>

#include <emmintrin.h>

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

/** fastLog of four floats at once: each lane is exactly fastLog of its float. */
inline __m128 fastLogFour(__m128 x)
{
    const __m128i bits = _mm_castps_si128(x);
    const __m128i e = _mm_srai_epi32(_mm_sub_epi32(bits, _mm_set1_epi32(0x3F3504F3)), 23);
    const __m128 m = _mm_castsi128_ps(_mm_sub_epi32(bits, _mm_slli_epi32(e, 23)));
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 s = _mm_div_ps(_mm_sub_ps(m, one), _mm_add_ps(m, one));
    const __m128 s2 = _mm_mul_ps(s, s);
    __m128 series = _mm_add_ps(_mm_set1_ps(1.0f / 7.0f), _mm_mul_ps(s2, _mm_set1_ps(1.0f / 9.0f)));
    series = _mm_add_ps(_mm_set1_ps(0.2f), _mm_mul_ps(s2, series));
    series = _mm_add_ps(_mm_set1_ps(1.0f / 3.0f), _mm_mul_ps(s2, series));
    series = _mm_add_ps(one, _mm_mul_ps(s2, series));
    return _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(e), _mm_set1_ps(0.69314718f)),
                      _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(2.0f), s), series));
}

/** fastExp of four floats at once: each lane is exactly fastExp of its float. */
inline __m128 fastExpFour(__m128 x)
{
    const __m128 low = _mm_set1_ps(-87.3365f), high = _mm_set1_ps(88.0296f);
    const __m128 belowLow = _mm_cmplt_ps(x, low), aboveHigh = _mm_cmpgt_ps(x, high);
    x = _mm_or_ps(_mm_and_ps(aboveHigh, high), _mm_andnot_ps(aboveHigh, x));
    x = _mm_or_ps(_mm_and_ps(belowLow, low), _mm_andnot_ps(belowLow, x));
    const __m128 y = _mm_mul_ps(x, _mm_set1_ps(1.44269504f));
    const __m128 positive = _mm_cmpge_ps(y, _mm_setzero_ps());
    const __m128 half =
        _mm_or_ps(_mm_and_ps(positive, _mm_set1_ps(0.5f)), _mm_andnot_ps(positive, _mm_set1_ps(-0.5f)));
    const __m128i n = _mm_cvttps_epi32(_mm_add_ps(y, half));
    const __m128 nf = _mm_cvtepi32_ps(n);
    const __m128 r = _mm_sub_ps(_mm_sub_ps(x, _mm_mul_ps(nf, _mm_set1_ps(0.693145752f))),
                                _mm_mul_ps(nf, _mm_set1_ps(1.42860677e-6f)));
    __m128 p = _mm_add_ps(_mm_set1_ps(1.0f / 720.0f), _mm_mul_ps(r, _mm_set1_ps(1.0f / 5040.0f)));
    p = _mm_add_ps(_mm_set1_ps(1.0f / 120.0f), _mm_mul_ps(r, p));
    p = _mm_add_ps(_mm_set1_ps(1.0f / 24.0f), _mm_mul_ps(r, p));
    p = _mm_add_ps(_mm_set1_ps(1.0f / 6.0f), _mm_mul_ps(r, p));
    p = _mm_add_ps(_mm_set1_ps(0.5f), _mm_mul_ps(r, p));
    p = _mm_add_ps(_mm_set1_ps(1.0f), _mm_mul_ps(r, p));
    p = _mm_add_ps(_mm_set1_ps(1.0f), _mm_mul_ps(r, p));
    const __m128 scale = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(n, _mm_set1_epi32(127)), 23));
    return _mm_mul_ps(p, scale);
}
} // namespace Vuvazi::Dsp
