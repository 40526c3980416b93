#include "dsp/patch/io/SampleConversion.h"

#include "dsp/foundation/Random.h"

#include <cmath>
#include <cstring>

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
    if (stride == 1 && !bigEndian)
    {
        for (int64_t i = 0; i < whole; ++i)
        {
            const float v = float(int32_t(load32(src + 3 * i) << 8)) * int24WordScale;
            if constexpr (add)
                dst[i] += v;
            else
                dst[i] = v;
        }
    }
    else
    {
        for (int64_t i = 0; i < whole; ++i)
            put(i, int24Word(src + 3 * i, bigEndian, true));
    }
    put(whole, int24Word(src + 3 * whole, bigEndian, false));
}

inline int32_t toInt24(float x)
{
    if (x <= -8388608.0f) return -8388608;
    if (x >= 8388608.0f) return 8388607;
    if (x >= 0.0f) return int32_t(x);
    if (x < 0.0f) return int32_t(x) - 1;
    return 0; // NaN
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
        for (int64_t i = 0; i < count; ++i)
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
    // The generator fills a block at a time; each sample adds its draw minus the one before.
    constexpr int64_t chunk = 256;
    float noise[chunk];
    float previous = 0.0f;
    for (int64_t start = 0; start < count; start += chunk)
    {
        const int64_t n = count - start < chunk ? count - start : chunk;
        fillRandomUnipolar(noise, n);
        for (int64_t j = 0; j < n; ++j)
        {
            const float x = src[start + j] * 8388608.0f + (noise[j] - previous);
            previous = noise[j];
            store24(dst + 3 * (start + j), toInt24(x));
        }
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
