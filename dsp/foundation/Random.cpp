#include "dsp/foundation/Random.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>

namespace Duzar::Ruzave
{
namespace
{
constexpr std::uint32_t multiplier = 48271u;
constexpr std::uint32_t stateMask = 0x7FFFFFu;
constexpr float unipolarScale = 1.0f / 8388608.0f; // 2^-23
constexpr float bipolarScale = 1.0f / 4194304.0f;  // 2^-22

constexpr std::uint32_t power(std::uint32_t base, int exponent)
{
    std::uint32_t result = 1u;
    for (int i = 0; i < exponent; ++i)
        result *= base;
    return result;
}

// Multipliers that take a state k + 1 steps ahead at once (the mask makes them exact modulo 2^23).
constexpr std::uint32_t aheadMultipliers[8] = {
    power(multiplier, 1), power(multiplier, 2), power(multiplier, 3), power(multiplier, 4),
    power(multiplier, 5), power(multiplier, 6), power(multiplier, 7), power(multiplier, 8)};

std::uint64_t mix(std::uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::uint64_t operatingSystemSeed()
{
    std::uint64_t seed =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    try
    {
        std::random_device device;
        seed ^= (static_cast<std::uint64_t>(device()) << 32) | device();
    }
    catch (...)
    {
        // No random device: the clock alone still gives each run its own sequences.
    }
    return seed;
}

// Filled once while the library loads (on the loading thread); each thread takes its own step of it.
std::atomic<std::uint64_t> seedSource{operatingSystemSeed()};

// 0 means "not seeded yet": every seeded state is odd, and an odd state stays odd under the step, so it
// can never reach 0.
thread_local std::uint32_t threadState = 0;

std::uint32_t loadState()
{
    std::uint32_t state = threadState;
    if (state == 0)
    {
        const auto z = seedSource.fetch_add(0x9E3779B97F4A7C15ull, std::memory_order_relaxed);
        state = static_cast<std::uint32_t>(mix(z) >> 32) | 1u;
    }
    return state;
}

inline std::uint32_t step(std::uint32_t state)
{
    return (state * multiplier) & stateMask;
}

inline float toFloat(std::uint32_t state)
{
    return static_cast<float>(static_cast<std::int32_t>(state));
}

template <bool bipolar> void fill(float* values, std::int64_t count)
{
    std::uint32_t state = loadState();
    constexpr float scale = bipolar ? bipolarScale : unipolarScale;
    constexpr float offset = bipolar ? -1.0f : 0.0f;
    std::int64_t i = 0;
    for (; i + 8 <= count; i += 8)
    {
        for (int k = 0; k < 8; ++k)
            values[i + k] = toFloat((state * aheadMultipliers[k]) & stateMask) * scale + offset;
        state = (state * aheadMultipliers[7]) & stateMask;
    }
    for (; i < count; ++i)
    {
        state = step(state);
        values[i] = toFloat(state) * scale + offset;
    }
    threadState = state;
}
} // namespace

float randomUnipolar()
{
    const std::uint32_t state = step(loadState());
    threadState = state;
    return toFloat(state) * unipolarScale;
}

float randomBipolar()
{
    const std::uint32_t state = step(loadState());
    threadState = state;
    return toFloat(state) * bipolarScale - 1.0f;
}

void randomUnipolar4(float out[4])
{
    fill<false>(out, 4);
}

void randomBipolar4(float out[4])
{
    fill<true>(out, 4);
}

void fillRandomUnipolar(float* values, std::int64_t count)
{
    fill<false>(values, count);
}

void fillRandomBipolar(float* values, std::int64_t count)
{
    fill<true>(values, count);
}

float randomHalfNormal(float scale)
{
    float u = 0.0f;
    float s = 0.0f;
    do
    {
        u = 2.0f * randomUnipolar() - 1.0f;
        const float v = 2.0f * randomUnipolar() - 1.0f;
        s = u * u + v * v;
    } while (s >= 1.0f || s == 0.0f); // s == 0 would take the logarithm of 0
    const float a = std::fabs(u * std::sqrt(-2.0f * std::log(s) / s) * scale);
    return a > 1.0f ? randomUnipolar() : a;
}

void seedRandomForThisThread(std::uint32_t seed)
{
    threadState = seed | 1u;
}
} // namespace Duzar::Ruzave
