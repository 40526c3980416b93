#pragma once

// Deterministic test signals shared by the tests of the reverb cores and the small DSP blocks.

#include <cmath>
#include <cstdint>
#include <vector>

namespace CoresTestSignals
{
/** A small linear congruential generator: the same white noise in -1 … 1 on every machine. */
class Noise
{
public:
    explicit Noise(uint32_t seed = 12345u) : state(seed) {}
    float next()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int32_t>(state >> 8) - (1 << 23)) / static_cast<float>(1 << 23);
    }

private:
    uint32_t state;
};

inline std::vector<float> noise(size_t length, uint32_t seed = 12345u)
{
    Noise generator(seed);
    std::vector<float> out(length);
    for (auto& value : out)
        value = generator.next();
    return out;
}

/** White noise through the all-pole filter 1 / (1 + a1 z^-1 + a2 z^-2). */
inline std::vector<float> secondOrderAllPole(size_t length, double a1, double a2, uint32_t seed = 777u)
{
    Noise generator(seed);
    std::vector<float> out(length);
    double y1 = 0.0, y2 = 0.0;
    for (auto& value : out)
    {
        const double y = generator.next() - a1 * y1 - a2 * y2;
        value = static_cast<float>(y);
        y2 = y1;
        y1 = y;
    }
    return out;
}

inline std::vector<float> sine(size_t length, double period, double amplitude = 1.0)
{
    std::vector<float> out(length);
    for (size_t i = 0; i < length; ++i)
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * 3.14159265358979323846 * i / period));
    return out;
}

inline std::vector<float> impulse(size_t length, size_t at = 0, float height = 1.0f)
{
    std::vector<float> out(length, 0.0f);
    if (at < length) out[at] = height;
    return out;
}

inline bool allFinite(const std::vector<float>& values)
{
    for (float v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

inline double energy(const float* values, size_t length)
{
    double sum = 0.0;
    for (size_t i = 0; i < length; ++i)
        sum += static_cast<double>(values[i]) * values[i];
    return sum;
}
} // namespace CoresTestSignals
