#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define PLUME_VECTOR_OPS_SSE 1
#endif

namespace Vuvazi::Dsp
{
// The few buffer operations of the audio path, four samples at a time where the processor has
// SSE. Each lane does exactly the scalar operation (a multiply, then an add, never fused), so the
// results equal the plain loops bit for bit; the compiler does not vectorise those loops by
// itself at the optimisation level of our builds. A source and a destination are the same buffer
// or do not overlap.

/** out[i] += in[i] * gain for i below n. */
inline void addScaled(float* out, const float* in, float gain, std::int32_t n)
{
    std::int32_t i = 0;
#if PLUME_VECTOR_OPS_SSE
    const __m128 g = _mm_set1_ps(gain);
    for (; i + 8 <= n; i += 8)
    {
        const __m128 a = _mm_add_ps(_mm_loadu_ps(out + i), _mm_mul_ps(_mm_loadu_ps(in + i), g));
        const __m128 b = _mm_add_ps(_mm_loadu_ps(out + i + 4), _mm_mul_ps(_mm_loadu_ps(in + i + 4), g));
        _mm_storeu_ps(out + i, a);
        _mm_storeu_ps(out + i + 4, b);
    }
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(out + i, _mm_add_ps(_mm_loadu_ps(out + i), _mm_mul_ps(_mm_loadu_ps(in + i), g)));
#endif
    for (; i < n; ++i)
        out[i] += in[i] * gain;
}

/** out[i] += in[i] for i below n. */
inline void add(float* out, const float* in, std::int32_t n)
{
    std::int32_t i = 0;
#if PLUME_VECTOR_OPS_SSE
    for (; i + 8 <= n; i += 8)
    {
        const __m128 a = _mm_add_ps(_mm_loadu_ps(out + i), _mm_loadu_ps(in + i));
        const __m128 b = _mm_add_ps(_mm_loadu_ps(out + i + 4), _mm_loadu_ps(in + i + 4));
        _mm_storeu_ps(out + i, a);
        _mm_storeu_ps(out + i + 4, b);
    }
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(out + i, _mm_add_ps(_mm_loadu_ps(out + i), _mm_loadu_ps(in + i)));
#endif
    for (; i < n; ++i)
        out[i] += in[i];
}

/** buffer[i] *= gain for i below n. */
inline void scale(float* buffer, float gain, std::int32_t n)
{
    std::int32_t i = 0;
#if PLUME_VECTOR_OPS_SSE
    const __m128 g = _mm_set1_ps(gain);
    for (; i + 8 <= n; i += 8)
    {
        const __m128 a = _mm_mul_ps(_mm_loadu_ps(buffer + i), g);
        const __m128 b = _mm_mul_ps(_mm_loadu_ps(buffer + i + 4), g);
        _mm_storeu_ps(buffer + i, a);
        _mm_storeu_ps(buffer + i + 4, b);
    }
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(buffer + i, _mm_mul_ps(_mm_loadu_ps(buffer + i), g));
#endif
    for (; i < n; ++i)
        buffer[i] *= gain;
}

/** True when every sample of buffer [0, n) is zero (of either sign). */
inline bool isSilent(const float* buffer, std::int32_t n)
{
    std::int32_t i = 0;
#if PLUME_VECTOR_OPS_SSE
    const __m128 zero = _mm_setzero_ps();
    for (; i + 4 <= n; i += 4)
        if (_mm_movemask_ps(_mm_cmpneq_ps(_mm_loadu_ps(buffer + i), zero)) != 0) return false;
#endif
    for (; i < n; ++i)
        if (buffer[i] != 0.0f) return false;
    return true;
}
/** out[i] = dry[i] + (wet[i] - dry[i]) * gain for i below n: a dry/wet mix at a settled gain. */
inline void mix(float* out, const float* dry, const float* wet, float gain, std::int32_t n)
{
    std::int32_t i = 0;
#if PLUME_VECTOR_OPS_SSE
    const __m128 g = _mm_set1_ps(gain);
    for (; i + 4 <= n; i += 4)
    {
        const __m128 d = _mm_loadu_ps(dry + i);
        _mm_storeu_ps(out + i, _mm_add_ps(d, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(wet + i), d), g)));
    }
#endif
    for (; i < n; ++i)
        out[i] = dry[i] + (wet[i] - dry[i]) * gain;
}

/** The bits of the samples of buffer [0, n) or'ed together, sign bits cleared: zero when every
    sample is zero of either sign. Bits, not float compares, so that a denormal counts as nonzero
    whatever the processor's denormal modes. */
inline std::uint32_t magnitudeBits(const float* buffer, std::int32_t n)
{
    std::int32_t i = 0;
    std::uint32_t bits = 0;
#if PLUME_VECTOR_OPS_SSE
    __m128i any = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8)
        any = _mm_or_si128(
            any, _mm_castps_si128(_mm_or_ps(_mm_loadu_ps(buffer + i), _mm_loadu_ps(buffer + i + 4))));
    for (; i + 4 <= n; i += 4)
        any = _mm_or_si128(any, _mm_castps_si128(_mm_loadu_ps(buffer + i)));
    any = _mm_or_si128(any, _mm_shuffle_epi32(any, _MM_SHUFFLE(1, 0, 3, 2)));
    any = _mm_or_si128(any, _mm_shuffle_epi32(any, _MM_SHUFFLE(2, 3, 0, 1)));
    bits = static_cast<std::uint32_t>(_mm_cvtsi128_si32(any));
#endif
    for (; i < n; ++i)
    {
        std::uint32_t one;
        std::memcpy(&one, buffer + i, sizeof(one));
        bits |= one;
    }
    return bits & 0x7fffffffu;
}

/** The same, telling also whether any sample is other than zero (either sign, by its bits), in
    the one pass over the buffer. */
inline bool anyMagnitudeAbove(const float* buffer, std::int32_t n, std::uint32_t limitBits, bool& nonZero)
{
    // Magnitudes' bits are below 2^31: signed compares order them as unsigned ones would.
    const auto limit = static_cast<std::int32_t>(limitBits);
    std::int32_t i = 0;
    bool above = false;
    std::uint32_t bits = 0;
#if PLUME_VECTOR_OPS_SSE
    const __m128i mask = _mm_set1_epi32(0x7fffffff);
    const __m128i bound = _mm_set1_epi32(limit);
    __m128i louder = _mm_setzero_si128();
    __m128i seen = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8)
    {
        const __m128i a = _mm_and_si128(_mm_castps_si128(_mm_loadu_ps(buffer + i)), mask);
        const __m128i b = _mm_and_si128(_mm_castps_si128(_mm_loadu_ps(buffer + i + 4)), mask);
        seen = _mm_or_si128(seen, _mm_or_si128(a, b));
        louder = _mm_or_si128(louder, _mm_or_si128(_mm_cmpgt_epi32(a, bound), _mm_cmpgt_epi32(b, bound)));
    }
    for (; i + 4 <= n; i += 4)
    {
        const __m128i a = _mm_and_si128(_mm_castps_si128(_mm_loadu_ps(buffer + i)), mask);
        seen = _mm_or_si128(seen, a);
        louder = _mm_or_si128(louder, _mm_cmpgt_epi32(a, bound));
    }
    above = _mm_movemask_epi8(louder) != 0;
    bits = _mm_movemask_epi8(_mm_cmpeq_epi32(seen, _mm_setzero_si128())) != 0xffff ? 1u : 0u;
#endif
    for (; i < n; ++i)
    {
        std::uint32_t one;
        std::memcpy(&one, buffer + i, sizeof(one));
        one &= 0x7fffffffu;
        bits |= one;
        above = above || static_cast<std::int32_t>(one) > limit;
    }
    nonZero = bits != 0;
    return above;
}

/** True when a sample of buffer [0, n) has a magnitude whose bits are above limitBits (the bits
    of a finite, non-negative float): a louder sample, an infinity or a NaN. */
inline bool anyMagnitudeAbove(const float* buffer, std::int32_t n, std::uint32_t limitBits)
{
    bool nonZero = false;
    return anyMagnitudeAbove(buffer, n, limitBits, nonZero);
}

} // namespace Vuvazi::Dsp
