#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace Duzar::Ruzave
{
/** Samples of successive frames side by side, for the plate's passes along time: Four holds four
    frames in one SSE register, One a single frame, with the same interface, so that one pass body
    serves a stretch's groups of four and its last frames. Every lane's arithmetic is the float
    operation a scalar loop does, in the same order. */
struct PlateLanes
{
    struct One
    {
        float v;

        static constexpr int32_t width = 1;
        static One load(const float* p) { return {*p}; }
        static One all(float x) { return {x}; }
        template <class Fill> static One gather(Fill&& fill) { return {fill(0)}; }
        void store(float* p) const { *p = v; }
        /** Bit 0 set when the lane is below x (clear for a NaN). */
        int32_t below(float x) const { return v < x ? 1 : 0; }
        One abs() const { return {__builtin_fabsf(v)}; }
        friend One operator+(One a, One b) { return {a.v + b.v}; }
        friend One operator-(One a, One b) { return {a.v - b.v}; }
        friend One operator*(One a, One b) { return {a.v * b.v}; }
    };

    struct Four
    {
        __m128 v;

        static constexpr int32_t width = 4;
        static Four load(const float* p) { return {_mm_loadu_ps(p)}; }
        static Four all(float x) { return {_mm_set1_ps(x)}; }
        template <class Fill> static Four gather(Fill&& fill)
        {
            const float a = fill(0), b = fill(1), c = fill(2), d = fill(3);
            return {_mm_setr_ps(a, b, c, d)};
        }
        void store(float* p) const { _mm_storeu_ps(p, v); }
        int32_t below(float x) const { return _mm_movemask_ps(_mm_cmplt_ps(v, _mm_set1_ps(x))); }
        Four abs() const { return {_mm_andnot_ps(_mm_set1_ps(-0.0f), v)}; }
        friend Four operator+(Four a, Four b) { return {_mm_add_ps(a.v, b.v)}; }
        friend Four operator-(Four a, Four b) { return {_mm_sub_ps(a.v, b.v)}; }
        friend Four operator*(Four a, Four b) { return {_mm_mul_ps(a.v, b.v)}; }
    };

    /** body(Four{}, i) for i = 0, 4, … while four frames are left (when wide), then body(One{}, i)
        for the rest, in frame order. */
    template <class Body> [[gnu::always_inline]] static void run(int32_t n, bool wide, Body&& body)
    {
        int32_t i = 0;
        if (wide)
            for (; i + 4 <= n; i += 4)
                body(Four{}, i);
        for (; i < n; ++i)
            body(One{}, i);
    }

    /** The quiet count after frames whose quiet bits are mask (bit j for the j-th frame of width):
        it goes on growing through all-quiet frames and restarts after the last loud one. */
    static int64_t countQuiet(int64_t quiet, int32_t mask, int32_t width)
    {
        const int32_t all = (1 << width) - 1;
        if (mask == all) return quiet + width;
        const int32_t loud = ~mask & all;
        return int64_t(width - 1 - (31 - __builtin_clz(uint32_t(loud))));
    }
};
} // namespace Duzar::Ruzave
