#pragma once

#include <cmath>
#include <cstddef>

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

/** True when every lane is a finite number. */
template <class T, int N> bool allFinite(const VSimd<T, N>& v)
{
    for (int i = 0; i < N; ++i)
        if (!std::isfinite(v.lanes[i])) return false;
    return true;
}
} // namespace Vuvazi

using Vuvazi::VSimd;
