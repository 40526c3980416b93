#pragma once

#include <cstdint>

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
} // namespace Vuvazi::Dsp
