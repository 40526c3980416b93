#pragma once

#include <emmintrin.h>

namespace Vuvazi::Dsp
{
/** Four floats in one SSE register, with the arithmetic the oscillator kernels need. Each lane's
    result equals the same operation done on floats one lane at a time. */
struct FourLanes
{
    __m128 v;

    FourLanes() = default;
    FourLanes(__m128 value) : v(value) {}

    static FourLanes all(float value) { return _mm_set1_ps(value); }
    static FourLanes zero() { return _mm_setzero_ps(); }
    /** From four floats at a 16-byte aligned address. */
    static FourLanes load(const float* aligned) { return _mm_load_ps(aligned); }
    static FourLanes loadUnaligned(const float* values) { return _mm_loadu_ps(values); }
    void store(float* aligned) const { _mm_store_ps(aligned, v); }

    friend FourLanes operator+(FourLanes a, FourLanes b) { return _mm_add_ps(a.v, b.v); }
    friend FourLanes operator-(FourLanes a, FourLanes b) { return _mm_sub_ps(a.v, b.v); }
    friend FourLanes operator*(FourLanes a, FourLanes b) { return _mm_mul_ps(a.v, b.v); }
    FourLanes& operator+=(FourLanes b) { return *this = *this + b; }
    FourLanes& operator-=(FourLanes b) { return *this = *this - b; }

    /** b where the lane's bits of mask are set, else a. */
    static FourLanes select(FourLanes mask, FourLanes a, FourLanes b)
    {
        return _mm_or_ps(_mm_and_ps(mask.v, b.v), _mm_andnot_ps(mask.v, a.v));
    }
    FourLanes abs() const { return _mm_andnot_ps(_mm_set1_ps(-0.0f), v); }
};
} // namespace Vuvazi::Dsp
