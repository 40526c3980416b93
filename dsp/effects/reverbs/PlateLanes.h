#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace Duzar::Ruzave
{
/** Samples of successive frames side by side, for the plate's passes along time: Eight holds eight
    frames (one AVX register in a function built for AVX2, two SSE registers elsewhere), Four four
    frames in one SSE register, One a single frame, all with the same interface, so that one pass
    body serves a stretch's groups of eight and four and its last frames. Every lane's arithmetic
    is the float operation a scalar loop does, in the same order. */
struct PlateLanes
{
    struct One
    {
        float v;

        static constexpr int32_t width = 1;
        static One load(const float* p) { return {*p}; }
        static One all(float x) { return {x}; }
        template <class Fill> [[gnu::always_inline]] static One gather(Fill&& fill) { return {fill(0)}; }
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
        template <class Fill> [[gnu::always_inline]] static Four gather(Fill&& fill)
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

    struct Eight
    {
        using Floats = float __attribute__((vector_size(32)));
        using Ints = int32_t __attribute__((vector_size(32)));

        Floats v;

        static constexpr int32_t width = 8;
        [[gnu::always_inline]] static Eight load(const float* p)
        {
            Eight e;
            __builtin_memcpy(&e.v, p, sizeof(e.v));
            return e;
        }
        [[gnu::always_inline]] static Eight all(float x)
        {
            // Spelled so that the AVX2 build broadcasts x with one instruction, also where this
            // is inlined from a lambda built for the plain target.
            Floats first = {};
            __builtin_memcpy(&first, &x, sizeof(x));
            return {__builtin_shufflevector(first, first, 0, 0, 0, 0, 0, 0, 0, 0)};
        }
        [[gnu::always_inline]] static Eight halves(__m128 low, __m128 high)
        {
            Eight e;
            __builtin_memcpy(&e.v, &low, sizeof(low));
            __builtin_memcpy(reinterpret_cast<char*>(&e.v) + sizeof(low), &high, sizeof(high));
            return e;
        }
        template <class Fill> [[gnu::always_inline]] static Eight gather(Fill&& fill)
        {
            const float a = fill(0), b = fill(1), c = fill(2), d = fill(3);
            const float e = fill(4), f = fill(5), g = fill(6), h = fill(7);
            return {Floats{a, b, c, d, e, f, g, h}};
        }
        [[gnu::always_inline]] void store(float* p) const { __builtin_memcpy(p, &v, sizeof(v)); }
        [[gnu::always_inline]] int32_t below(float x) const
        {
            const Ints less = v < all(x).v;
            __m128 half[2];
            __builtin_memcpy(half, &less, sizeof(less));
            return _mm_movemask_ps(half[0]) | (_mm_movemask_ps(half[1]) << 4);
        }
        [[gnu::always_inline]] Eight abs() const
        {
            const Ints magnitude = Ints(v) & 0x7fffffff;
            return {Floats(magnitude)};
        }
        [[gnu::always_inline]] friend Eight operator+(Eight a, Eight b) { return {a.v + b.v}; }
        [[gnu::always_inline]] friend Eight operator-(Eight a, Eight b) { return {a.v - b.v}; }
        [[gnu::always_inline]] friend Eight operator*(Eight a, Eight b) { return {a.v * b.v}; }
    };

    /** Sixteen frames as two Eights, each operation taking both in turn: a body whose pointers
        outnumber the registers reads each pointer once for both. */
    struct Sixteen
    {
        Eight low, high;

        static constexpr int32_t width = 16;
        [[gnu::always_inline]] static Sixteen load(const float* p)
        {
            return {Eight::load(p), Eight::load(p + 8)};
        }
        [[gnu::always_inline]] static Sixteen all(float x)
        {
            const Eight e = Eight::all(x);
            return {e, e};
        }
        [[gnu::always_inline]] void store(float* p) const
        {
            low.store(p);
            high.store(p + 8);
        }
        [[gnu::always_inline]] Sixteen abs() const { return {low.abs(), high.abs()}; }
        [[gnu::always_inline]] friend Sixteen operator+(Sixteen a, Sixteen b)
        {
            return {a.low + b.low, a.high + b.high};
        }
        [[gnu::always_inline]] friend Sixteen operator-(Sixteen a, Sixteen b)
        {
            return {a.low - b.low, a.high - b.high};
        }
        [[gnu::always_inline]] friend Sixteen operator*(Sixteen a, Sixteen b)
        {
            return {a.low * b.low, a.high * b.high};
        }
    };

    /** run() for a pass that reads nothing it writes, sixteen frames a turn as one Sixteen, then
        an Eight, a Four and Ones for what is left. */
    template <class Body> [[gnu::always_inline]] static void runPaired(int32_t n, Body&& body)
    {
        int32_t i = 0;
        for (; i + 16 <= n; i += 16)
            body(Sixteen{}, i);
        if (i + 8 <= n)
        {
            body(Eight{}, i);
            i += 8;
        }
        if (i + 4 <= n)
        {
            body(Four{}, i);
            i += 4;
        }
        for (; i < n; ++i)
            body(One{}, i);
    }

    /** body(Eight{}, i) for i = 0, 8, … while eight frames are left and reach is 8 or more, then
        body(Four{}, i) while four are left and reach is 4 or more, then body(One{}, i) for the
        rest, in frame order. reach is how far back, in frames, the nearest read of what the pass
        itself writes lies. */
    template <bool WrittenOut = true, class Body>
    [[gnu::always_inline]] static void run(int32_t n, int32_t reach, Body&& body)
    {
        int32_t i = 0;
        // Sixteen frames a turn, to halve the loop's own counting; fewer than eight are left
        // after them and the group of eight that may follow, often none. The turns are written
        // out rather than left to the compiler's unrolling, which works out their count and
        // parity before the loop and the frames done after it, but for a body that gathers
        // from places worked out frame by frame (WrittenOut false), whose places the compiler's
        // unrolling steps on in fewer instructions.
        if (reach >= 8)
        {
            if constexpr (WrittenOut)
            {
                for (; i + 16 <= n; i += 16)
                {
                    body(Eight{}, i);
                    body(Eight{}, i + 8);
                }
                if (i + 8 <= n)
                {
                    body(Eight{}, i);
                    i += 8;
                }
            }
            else
            {
#pragma GCC unroll 2
                for (; i + 8 <= n; i += 8)
                    body(Eight{}, i);
            }
            if (i == n) return;
            if (i + 4 <= n)
            {
                body(Four{}, i);
                i += 4;
            }
        }
        else if (reach >= 4)
            for (; i + 4 <= n; i += 4)
                body(Four{}, i);
        for (; i < n; ++i)
            body(One{}, i);
    }

    /** The last loud frame of a pass, a frame loud where its level is not below a threshold (a
        NaN is loud): eight frames at once choose lane by lane between the frames they are and
        those noted before, four and one note the highest loud bit. Fed in frame order, as
        run() takes a pass, the groups of eight first from frame 0. */
    struct LastLoud
    {
        Eight::Ints lanes = {-1, -1, -1, -1, -1, -1, -1, -1};
        Eight::Ints next = {0, 1, 2, 3, 4, 5, 6, 7};
        int32_t frame = -1;

        template <class V> [[gnu::always_inline]] void note(const V& level, float threshold, int32_t i)
        {
            if constexpr (V::width == 16)
            {
                note(level.low, threshold, i);
                note(level.high, threshold, i + 8);
            }
            else if constexpr (V::width == 8)
            {
                const Eight::Ints quiet = level.v < Eight::all(threshold).v;
                lanes = quiet ? lanes : next;
                next += 8;
            }
            else
            {
                constexpr int32_t all = (1 << V::width) - 1;
                const int32_t loud = ~level.below(threshold) & all;
                if (loud != 0) frame = i + (31 - __builtin_clz(uint32_t(loud)));
            }
        }
        /** The last loud frame noted, −1 for none. */
        [[gnu::always_inline]] int32_t last() const
        {
            if (frame >= 0) return frame;
            Eight::Ints most = lanes;
            Eight::Ints other = __builtin_shufflevector(most, most, 4, 5, 6, 7, 0, 1, 2, 3);
            most = other > most ? other : most;
            other = __builtin_shufflevector(most, most, 2, 3, 0, 1, 6, 7, 4, 5);
            most = other > most ? other : most;
            other = __builtin_shufflevector(most, most, 1, 0, 3, 2, 5, 4, 7, 6);
            most = other > most ? other : most;
            return most[0];
        }
    };
};
} // namespace Duzar::Ruzave
