#pragma once

#include <array>
#include <cmath>
#include <cstdint>

namespace Duzar::Ruzave
{
/** One cycle of a sine with a touch of upper harmonics, 10000 entries, the sine-like wave the bass
    and analogue engines read: close to −sin(2π·i/10000), odd about the middle. Built once at load
    from its harmonic series. */
struct SineLikeTable
{
    static constexpr int32_t size = 10000;

    /** Harmonics 1 … 10 of −sin(2π·h·i/size). */
    static constexpr double harmonics[10] = {-0.998487, -0.012773, 0.002363, 0.001905, 0.00119,
                                             0.000756,  0.000502,  0.000347, 0.000249, 0.000185};

    SineLikeTable()
    {
        for (int32_t i = 0; i < size; ++i)
        {
            double sum = 0.0;
            for (int h = 0; h < 10; ++h)
                sum += harmonics[h] * std::sin(6.283185307179586 * double(h + 1) * double(i) / double(size));
            values[size_t(i)] = float(sum);
        }
        // The series leaves rounding dust where the cycle crosses zero.
        values[0] = 0.0f;
        values[size / 2] = 0.0f;
    }

    /** The cycle at phase p (cycles), shifted half a cycle so that it rises from 0 like a sine;
        any p ≥ 0 reads the cycle it falls in. */
    float read(float p) const
    {
        float q = p + 0.5f;
        if (q > 1.0f) q -= 1.0f;
        const float x = q * float(size);
        const int64_t whole = int64_t(x);
        const float w = x - float(whole);
        const int32_t j = int32_t(whole % size);
        const int32_t next = j + 1 == size ? 0 : j + 1;
        return (1.0f - w) * values[size_t(j)] + w * values[size_t(next)];
    }

    std::array<float, size> values{};
};

/** The shared table, built while the library loads. */
inline const SineLikeTable sineLikeTable;
} // namespace Duzar::Ruzave
