#pragma once

#include <cmath>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Vuvazi
{
/** A small fixed-width vector whose lanes follow exactly the scalar arithmetic of each lane, so
    a stereo pair run as one vector gives the bits two scalar runs would. Lane 0 is left. */
template <class T, int N> struct VSimd
{
    T lanes[N] = {};

    VSimd() = default;
    /** The value in every lane. */
    VSimd(T value)
    {
        for (int i = 0; i < N; ++i)
            lanes[i] = value;
    }

    /** Left and right of a two-lane vector. */
    VSimd(T left, T right) requires(N == 2) : lanes{left, right} {}

    T& operator[](int i) { return lanes[i]; }
    const T& operator[](int i) const { return lanes[i]; }

    friend VSimd operator+(const VSimd& a, const VSimd& b)
    {
        VSimd r;
        for (int i = 0; i < N; ++i)
            r.lanes[i] = a.lanes[i] + b.lanes[i];
        return r;
    }
    friend VSimd operator-(const VSimd& a, const VSimd& b)
    {
        VSimd r;
        for (int i = 0; i < N; ++i)
            r.lanes[i] = a.lanes[i] - b.lanes[i];
        return r;
    }
    friend VSimd operator*(const VSimd& a, const VSimd& b)
    {
        VSimd r;
        for (int i = 0; i < N; ++i)
            r.lanes[i] = a.lanes[i] * b.lanes[i];
        return r;
    }
    friend VSimd operator/(const VSimd& a, const VSimd& b)
    {
        VSimd r;
        for (int i = 0; i < N; ++i)
            r.lanes[i] = a.lanes[i] / b.lanes[i];
        return r;
    }
    friend VSimd operator-(const VSimd& a)
    {
        VSimd r;
        for (int i = 0; i < N; ++i)
            r.lanes[i] = -a.lanes[i];
        return r;
    }
    VSimd& operator+=(const VSimd& b) { return *this = *this + b; }
    VSimd& operator-=(const VSimd& b) { return *this = *this - b; }
    VSimd& operator*=(const VSimd& b) { return *this = *this * b; }
};

/** Lane by lane minimum and maximum with the scalar rule (b < a ? b : a). */
template <class T, int N> VSimd<T, N> vmin(const VSimd<T, N>& a, const VSimd<T, N>& b)
{
    VSimd<T, N> r;
    for (int i = 0; i < N; ++i)
        r.lanes[i] = b.lanes[i] < a.lanes[i] ? b.lanes[i] : a.lanes[i];
    return r;
}
template <class T, int N> VSimd<T, N> vmax(const VSimd<T, N>& a, const VSimd<T, N>& b)
{
    VSimd<T, N> r;
    for (int i = 0; i < N; ++i)
        r.lanes[i] = a.lanes[i] < b.lanes[i] ? b.lanes[i] : a.lanes[i];
    return r;
}

/** Lane by lane: x > limit ? above : otherwise. */
template <class T, int N>
VSimd<T, N> vselectAbove(const VSimd<T, N>& x, const VSimd<T, N>& limit, const VSimd<T, N>& above,
                         const VSimd<T, N>& otherwise)
{
    VSimd<T, N> r;
    for (int i = 0; i < N; ++i)
        r.lanes[i] = x.lanes[i] > limit.lanes[i] ? above.lanes[i] : otherwise.lanes[i];
    return r;
}
/** Lane by lane: x < limit ? below : otherwise. */
template <class T, int N>
VSimd<T, N> vselectBelow(const VSimd<T, N>& x, const VSimd<T, N>& limit, const VSimd<T, N>& below,
                         const VSimd<T, N>& otherwise)
{
    VSimd<T, N> r;
    for (int i = 0; i < N; ++i)
        r.lanes[i] = x.lanes[i] < limit.lanes[i] ? below.lanes[i] : otherwise.lanes[i];
    return r;
}

#if defined(__SSE2__)
/** Two float lanes in one 16-byte register whose lanes 2 and 3 are fed 0: packed SSE arithmetic
    is IEEE lane by lane, so it gives the bits of the scalar code. Lanes are read, not written:
    a vector is built from its two values. */
template <> struct VSimd<float, 2>
{
    __m128 v = _mm_setzero_ps();

    VSimd() = default;
    VSimd(float value) : v(_mm_setr_ps(value, value, 0.0f, 0.0f)) {}
    VSimd(float left, float right) : v(_mm_setr_ps(left, right, 0.0f, 0.0f)) {}
    explicit VSimd(__m128 value) : v(value) {}

    __m128 get() const { return v; }
    float operator[](int i) const
    {
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, v);
        return lanes[i];
    }

    friend VSimd operator+(const VSimd& a, const VSimd& b) { return VSimd(_mm_add_ps(a.v, b.v)); }
    friend VSimd operator-(const VSimd& a, const VSimd& b) { return VSimd(_mm_sub_ps(a.v, b.v)); }
    friend VSimd operator*(const VSimd& a, const VSimd& b) { return VSimd(_mm_mul_ps(a.v, b.v)); }
    /** Lanes 2 and 3 divide by 1, so they stay 0 instead of turning into NaN. */
    friend VSimd operator/(const VSimd& a, const VSimd& b)
    {
        return VSimd(_mm_div_ps(a.v, _mm_or_ps(b.v, _mm_setr_ps(0.0f, 0.0f, 1.0f, 1.0f))));
    }
    friend VSimd operator-(const VSimd& a) { return VSimd(_mm_xor_ps(a.v, _mm_set1_ps(-0.0f))); }
    VSimd& operator+=(const VSimd& b) { return *this = *this + b; }
    VSimd& operator-=(const VSimd& b) { return *this = *this - b; }
    VSimd& operator*=(const VSimd& b) { return *this = *this * b; }
};

/** minps(x, y) answers x < y ? x : y, the scalar rule with the operands swapped. */
inline VSimd<float, 2> vmin(const VSimd<float, 2>& a, const VSimd<float, 2>& b)
{
    return VSimd<float, 2>(_mm_min_ps(b.get(), a.get()));
}
inline VSimd<float, 2> vmax(const VSimd<float, 2>& a, const VSimd<float, 2>& b)
{
    return VSimd<float, 2>(_mm_max_ps(b.get(), a.get()));
}
inline VSimd<float, 2> vselectAbove(const VSimd<float, 2>& x, const VSimd<float, 2>& limit,
                                    const VSimd<float, 2>& above, const VSimd<float, 2>& otherwise)
{
    const __m128 mask = _mm_cmpgt_ps(x.v, limit.v);
    return VSimd<float, 2>(_mm_or_ps(_mm_and_ps(mask, above.v), _mm_andnot_ps(mask, otherwise.v)));
}
inline VSimd<float, 2> vselectBelow(const VSimd<float, 2>& x, const VSimd<float, 2>& limit,
                                    const VSimd<float, 2>& below, const VSimd<float, 2>& otherwise)
{
    const __m128 mask = _mm_cmplt_ps(x.v, limit.v);
    return VSimd<float, 2>(_mm_or_ps(_mm_and_ps(mask, below.v), _mm_andnot_ps(mask, otherwise.v)));
}
#endif

/** True when every lane is a finite number. */
template <class T, int N> bool allFinite(const VSimd<T, N>& v)
{
    for (int i = 0; i < N; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}
} // namespace Vuvazi

using Vuvazi::VSimd;
