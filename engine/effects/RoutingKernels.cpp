#include "engine/effects/RoutingKernels.h"

#include "framework/dsp/Avx2Clones.h"

#include <cstring>

namespace Reru::RoutingKernels
{
namespace
{
typedef float Floats8 __attribute__((vector_size(32)));

inline __attribute__((always_inline)) Floats8 load(const float* at)
{
    Floats8 value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

inline __attribute__((always_inline)) void store(float* at, Floats8 value)
{
    std::memcpy(at, &value, sizeof value);
}
} // namespace

// The clones target no FMA: every multiply and add rounds on its own, as in the tail loops.
PLUME_AVX2_CLONES void mixDryWet(float* out, const float* dry, const float* wet, float gain, std::int32_t n)
{
    std::int32_t i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const Floats8 d = load(dry + i);
        store(out + i, d + (load(wet + i) - d) * gain);
    }
    for (; i < n; ++i)
        out[i] = dry[i] + (wet[i] - dry[i]) * gain;
}

PLUME_AVX2_CLONES void addDryWet(float* sums, const float* dry, const float* wet, float gain, std::int32_t n)
{
    std::int32_t i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const Floats8 d = load(dry + i);
        const Floats8 mixed = d + (load(wet + i) - d) * gain;
        store(sums + i, load(sums + i) + mixed);
    }
    for (; i < n; ++i)
    {
        const float mixed = dry[i] + (wet[i] - dry[i]) * gain;
        sums[i] += mixed;
    }
}

PLUME_AVX2_CLONES void addScaled(float* out, const float* in, float gain, std::int32_t n)
{
    std::int32_t i = 0;
    for (; i + 8 <= n; i += 8)
        store(out + i, load(out + i) + load(in + i) * gain);
    for (; i < n; ++i)
        out[i] += in[i] * gain;
}

PLUME_AVX2_CLONES void add(float* out, const float* in, std::int32_t n)
{
    std::int32_t i = 0;
    for (; i + 8 <= n; i += 8)
        store(out + i, load(out + i) + load(in + i));
    for (; i < n; ++i)
        out[i] += in[i];
}
} // namespace Reru::RoutingKernels
