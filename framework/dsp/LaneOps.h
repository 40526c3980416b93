#pragma once

#include "framework/dsp/VSimd.h"

#include <cmath>

namespace Vuvazi::Dsp::Lanes
{
/** The few lane operations the filter cores need, for a single float and for a vector of lanes,
    with the same arithmetic in both so a vector run gives the bits of scalar runs. */
inline float abs(float x)
{
    return std::fabs(x);
}
template <class T, int N> VSimd<T, N> abs(const VSimd<T, N>& x)
{
    return vmax(x, -x);
}

/** x < limit ? below : otherwise. */
inline float selectBelow(float x, float limit, float below, float otherwise)
{
    return x < limit ? below : otherwise;
}
template <class T, int N>
VSimd<T, N> selectBelow(const VSimd<T, N>& x, const VSimd<T, N>& limit, const VSimd<T, N>& below,
                        const VSimd<T, N>& otherwise)
{
    return vselectBelow(x, limit, below, otherwise);
}

/** x limited to -1 .. 1. */
inline float clampUnit(float x)
{
    return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
}
template <class T, int N> VSimd<T, N> clampUnit(const VSimd<T, N>& x)
{
    return vmax(VSimd<T, N>(T(-1)), vmin(x, VSimd<T, N>(T(1))));
}

/** p² inside -1 .. 1, 2|p| - 1 outside: the parabola both saturators are built from. */
template <class V> V parabola(const V& p)
{
    const V a = abs(p);
    return selectBelow(a, V(1.0f), p * p, V(2.0f) * a - V(1.0f));
}

/** Whether x <= limit in every lane (the unused lanes of a two-lane vector hold 0 on both
    sides). */
inline bool allAtMost(float x, float limit)
{
    return x <= limit;
}
template <class T, int N> bool allAtMost(const VSimd<T, N>& x, const VSimd<T, N>& limit)
{
    bool all = true;
    for (int i = 0; i < N; ++i)
        all = all && x[i] <= limit[i];
    return all;
}
#if defined(__SSE2__)
inline bool allAtMost(const VSimd<float, 2>& x, const VSimd<float, 2>& limit)
{
    return _mm_movemask_ps(_mm_cmple_ps(x.get(), limit.get())) == 0xF;
}
#endif

inline bool finite(float x)
{
    return std::isfinite(x);
}
template <class T, int N> bool finite(const VSimd<T, N>& x)
{
    return allFinite(x);
}

/** a / b lane by lane. The vector form divides the two used lanes and leaves 0 in the others
    (their 0 numerators are divided by the used denominators, not by their own zeros). */
inline float divide(float a, float b)
{
    return a / b;
}
template <class T, int N> VSimd<T, N> divide(const VSimd<T, N>& a, const VSimd<T, N>& b)
{
    VSimd<T, N> r;
    for (int i = 0; i < N; ++i)
        r[i] = a[i] / b[i];
    return r;
}
#if defined(__SSE2__)
inline VSimd<float, 2> divide(const VSimd<float, 2>& a, const VSimd<float, 2>& b)
{
    return VSimd<float, 2>(_mm_div_ps(a.get(), _mm_shuffle_ps(b.get(), b.get(), _MM_SHUFFLE(1, 0, 1, 0))));
}
#endif

/** Lane 0 to left, lane 1 to right. */
inline void storeLanes(const VSimd<float, 2>& v, float* left, float* right)
{
#if defined(__SSE2__)
    _mm_store_ss(left, v.get());
    _mm_store_ss(right, _mm_shuffle_ps(v.get(), v.get(), _MM_SHUFFLE(1, 1, 1, 1)));
#else
    *left = v[0];
    *right = v[1];
#endif
}
} // namespace Vuvazi::Dsp::Lanes
