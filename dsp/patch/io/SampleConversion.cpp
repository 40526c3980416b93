#include "dsp/patch/io/SampleConversion.h"

#include "dsp/foundation/Random.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define PLUME_BYTE_SHUFFLE 1
#endif

namespace Duzar::Ruzave
{
namespace
{
constexpr float int16Scale = 1.0f / 32768.0f;
// A 24-bit value placed in the top three bytes of a 32-bit word is 256 times itself: converting
// the word and scaling by 2^-31 gives exactly value · 2^-23 without a sign-extending shift.
constexpr float int24WordScale = 1.0f / 2147483648.0f;

inline uint32_t load32(const uint8_t* p)
{
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

/** The value at p in the top three bytes of a word. Reads four bytes when whole is set. */
inline int32_t int24Word(const uint8_t* p, bool bigEndian, bool whole)
{
    uint32_t w;
    if (whole)
        w = load32(p);
    else
        w = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    if (bigEndian) return int32_t(__builtin_bswap32(w) & 0xFFFFFF00u);
    return int32_t(w << 8);
}

#if PLUME_BYTE_SHUFFLE
/** Four values at a time by a byte shuffle into the top of each lane, as long as a 16-byte load
    stays inside the source; returns how many values were done. */
template <bool add>
__attribute__((target("ssse3"))) int64_t int24Shuffled(float* dst, const uint8_t* src, int64_t count,
                                                       bool bigEndian)
{
    const __m128i order = bigEndian
                              ? _mm_setr_epi8(-128, 2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9)
                              : _mm_setr_epi8(-128, 0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11);
    const __m128 scale = _mm_set1_ps(int24WordScale);
    int64_t i = 0;
    for (; 3 * i + 16 <= 3 * count; i += 4)
    {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * i));
        __m128 v = _mm_mul_ps(_mm_cvtepi32_ps(_mm_shuffle_epi8(bytes, order)), scale);
        if constexpr (add) v = _mm_add_ps(v, _mm_loadu_ps(dst + i));
        _mm_storeu_ps(dst + i, v);
    }
    return i;
}

const bool hasByteShuffle = __builtin_cpu_supports("ssse3");
#endif

template <bool add> void int24Loop(float* dst, const uint8_t* src, int64_t count, bool bigEndian, int stride)
{
    if (count <= 0) return;
    // The last value is read bytewise: a four-byte load there would pass the end of the source.
    const int64_t whole = count - 1;
    auto put = [&](int64_t i, int32_t word)
    {
        const float v = float(word) * int24WordScale;
        if constexpr (add)
            dst[i * stride] += v;
        else
            dst[i * stride] = v;
    };
    if (stride == 1)
    {
        int64_t first = 0;
#if PLUME_BYTE_SHUFFLE
        if (hasByteShuffle) first = int24Shuffled<add>(dst, src, count, bigEndian);
#endif
        if (bigEndian)
        {
            for (int64_t i = first; i < whole; ++i)
            {
                const float v =
                    float(int32_t(__builtin_bswap32(load32(src + 3 * i)) & 0xFFFFFF00u)) * int24WordScale;
                if constexpr (add)
                    dst[i] += v;
                else
                    dst[i] = v;
            }
        }
        else
        {
            for (int64_t i = first; i < whole; ++i)
            {
                const float v = float(int32_t(load32(src + 3 * i) << 8)) * int24WordScale;
                if constexpr (add)
                    dst[i] += v;
                else
                    dst[i] = v;
            }
        }
    }
    else
    {
        for (int64_t i = 0; i < whole; ++i)
            put(i, int24Word(src + 3 * i, bigEndian, true));
    }
    put(whole, int24Word(src + 3 * whole, bigEndian, false));
}

// trunc(x), one less below 0, clamped to 24 bits. Clamping x to [-8388607.5, 8388607] first
// gives the same integers as clamping the result (every x at or below -8388607.5 lands on
// -8388608, every x at or above 8388607 on 8388607) and keeps the integer step free of
// overflow. NaN gives 0.
constexpr float lowestInput = -8388607.5f;
constexpr float highestInput = 8388607.0f;

inline int32_t toInt24(float x)
{
    x = x == x ? x : 0.0f;
    x = x < lowestInput ? lowestInput : x;
    x = x > highestInput ? highestInput : x;
    return int32_t(x) - int32_t(x < 0.0f);
}

inline void store24(uint8_t* p, int32_t n)
{
    p[0] = uint8_t(n);
    p[1] = uint8_t(n >> 8);
    p[2] = uint8_t(n >> 16);
}
} // namespace

void int16ToFloat(float* dst, const int16_t* src, int64_t count, int stride)
{
    if (stride == 1)
    {
        int64_t i = 0;
#if defined(__SSE2__)
        const __m128 scale = _mm_set1_ps(int16Scale);
        for (; i + 8 <= count; i += 8)
        {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
            // Each value into the top half of a 32-bit lane, then shifted down with its sign.
            const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
            const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
            _mm_storeu_ps(dst + i, _mm_mul_ps(_mm_cvtepi32_ps(low), scale));
            _mm_storeu_ps(dst + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(high), scale));
        }
#endif
        for (; i < count; ++i)
            dst[i] = float(src[i]) * int16Scale;
        return;
    }
    for (int64_t i = 0; i < count; ++i)
        dst[i * stride] = float(src[i]) * int16Scale;
}

void addInt16ToFloat(float* dst, const int16_t* src, int64_t count, int stride)
{
    for (int64_t i = 0; i < count; ++i)
        dst[i * stride] += float(src[i]) * int16Scale;
}

void int24ToFloat(float* dst, const uint8_t* src, int64_t count, bool bigEndian, int stride)
{
    int24Loop<false>(dst, src, count, bigEndian, stride);
}

void addInt24ToFloat(float* dst, const uint8_t* src, int64_t count, bool bigEndian, int stride)
{
    int24Loop<true>(dst, src, count, bigEndian, stride);
}

void floatToInt24(uint8_t* dst, const float* src, int64_t count, bool dither)
{
    if (!dither)
    {
        for (int64_t i = 0; i < count; ++i)
            store24(dst + 3 * i, toInt24(src[i] * 8388608.0f));
        return;
    }
    // The generator fills a block at a time into noise[1..], with noise[0] the draw before it, so
    // that each sample adds its draw minus the previous one. Four bytes are stored per value (the
    // fourth is overwritten by the next), except for the last value, which must not write past
    // the end.
    constexpr int64_t chunk = 256;
    float noise[chunk + 1];
    noise[0] = 0.0f;
    for (int64_t start = 0; start < count; start += chunk)
    {
        const int64_t n = count - start < chunk ? count - start : chunk;
        fillRandomUnipolar(noise + 1, n);
        const float* in = src + start;
        uint8_t* out = dst + 3 * start;
        const int64_t wide = start + n == count ? n - 1 : n;
        int64_t j = 0;
#if defined(__SSE2__)
        const __m128 scale = _mm_set1_ps(8388608.0f);
        const __m128 lowest = _mm_set1_ps(lowestInput);
        const __m128 highest = _mm_set1_ps(highestInput);
        const __m128 zero = _mm_setzero_ps();
        for (; j + 4 <= wide; j += 4)
        {
            const __m128 dither = _mm_sub_ps(_mm_loadu_ps(noise + j + 1), _mm_loadu_ps(noise + j));
            __m128 x = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(in + j), scale), dither);
            x = _mm_and_ps(x, _mm_cmpord_ps(x, x));
            x = _mm_min_ps(_mm_max_ps(x, lowest), highest);
            // A true comparison is all ones, -1 as an integer.
            const __m128i v = _mm_add_epi32(_mm_cvttps_epi32(x), _mm_castps_si128(_mm_cmplt_ps(x, zero)));
            alignas(16) int32_t words[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(words), v);
            for (int k = 0; k < 4; ++k)
                std::memcpy(out + 3 * (j + k), &words[k], 4);
        }
#endif
        for (; j < wide; ++j)
        {
            const uint32_t word = uint32_t(toInt24(in[j] * 8388608.0f + (noise[j + 1] - noise[j])));
            std::memcpy(out + 3 * j, &word, 4);
        }
        if (wide < n)
            store24(out + 3 * wide, toInt24(in[wide] * 8388608.0f + (noise[wide + 1] - noise[wide])));
        noise[0] = noise[n];
    }
}

bool hasNoTinyValues(const float* values, int64_t count)
{
    for (int64_t i = 0; i < count; ++i)
    {
        const float m = std::fabs(values[i]);
        if (m != 0.0f && m < 1e-7f) return false;
    }
    return true;
}
} // namespace Duzar::Ruzave
