#pragma once

#include "dsp/foundation/FastRandom.h"
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynth.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace DrumModelsKit
{
/** The sine-like table read in double precision at phase p (cycles), as the models read it. */
inline double tableAt(const float* table, double phase)
{
    const double n = (phase + 10.0) * 10000.0;
    const double whole = std::floor(n);
    const double fraction = n - whole;
    const int64_t i = int64_t(whole) % 10000;
    return double(table[i]) + (double(table[i + 1]) - double(table[i])) * fraction;
}

inline double sineAt(double phase)
{
    return tableAt(Duzar::Ruzave::DrumSynth::sineLikeTable(), phase);
}

/** frames of 16-bit noise, channels interleaved, made here rather than loaded. */
inline std::vector<int16_t> noiseTable(int32_t frames, int channels, uint16_t seed)
{
    Duzar::Ruzave::FastRandom random(seed);
    std::vector<int16_t> data(size_t(frames) * size_t(channels));
    for (auto& v : data)
        v = int16_t(int32_t(random.next()) - 32768);
    return data;
}

/** The DFT sine and cosine amplitudes of harmonic k of one cycle of n values. */
inline void harmonic(const float* values, int n, int k, double& sine, double& cosine)
{
    sine = cosine = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double theta = 2.0 * M_PI * double(k) * double(i) / double(n);
        sine += double(values[i]) * std::sin(theta);
        cosine += double(values[i]) * std::cos(theta);
    }
    sine *= 2.0 / n;
    cosine *= 2.0 / n;
}
/** Whether two samples are the same to the bit (a block path against the sample path). */
inline bool sameBits(float a, float b)
{
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}
} // namespace DrumModelsKit
