#include "engine/effects/RoutingKernels.h"

#include "framework/dsp/Avx2Clones.h"

#include <cstdint>
#include <cstring>

namespace Reru::RoutingKernels
{
namespace
{
typedef float Floats8 __attribute__((vector_size(32)));
typedef std::uint32_t Words8 __attribute__((vector_size(32)));

// Vectors pass by reference: the plain build has no AVX registers to pass them in.
inline __attribute__((always_inline)) void load(Floats8& value, const float* at)
{
    std::memcpy(&value, at, sizeof value);
}

inline __attribute__((always_inline)) void store(float* at, const Floats8& value)
{
    std::memcpy(at, &value, sizeof value);
}

/** Ors in the bits of x - x: zero for a finite x (a denormal too), a NaN's for an infinity or a
    NaN. */
inline __attribute__((always_inline)) void noteNonFinite(Words8& seen, const Floats8& x)
{
    const Floats8 difference = x - x;
    Words8 bits;
    std::memcpy(&bits, &difference, sizeof bits);
    seen |= bits;
}

inline __attribute__((always_inline)) std::uint32_t nonFiniteBits(float x)
{
    const float difference = x - x;
    std::uint32_t bits;
    std::memcpy(&bits, &difference, sizeof bits);
    return bits;
}
} // namespace

// The clones target no FMA: every multiply and add rounds on its own, as in the tail loops.
PLUME_AVX2_CLONES void mixDryWet(float* out, const float* dry, const float* wet, float gain, std::int32_t n)
{
    std::int32_t i = 0;
    for (; i + 8 <= n; i += 8)
    {
        Floats8 d, w;
        load(d, dry + i);
        load(w, wet + i);
        store(out + i, d + (w - d) * gain);
    }
    for (; i < n; ++i)
        out[i] = dry[i] + (wet[i] - dry[i]) * gain;
}

PLUME_AVX2_CLONES bool addDryWet(float* sums, const float* dry, const float* wet, float gain, std::int32_t n)
{
    Words8 seen = {};
    std::int32_t i = 0;
    for (; i + 8 <= n; i += 8)
    {
        Floats8 d, w, sum;
        load(d, dry + i);
        load(w, wet + i);
        load(sum, sums + i);
        const Floats8 mixed = d + (w - d) * gain;
        sum += mixed;
        store(sums + i, sum);
        noteNonFinite(seen, sum);
    }
    std::uint32_t any = 0;
    for (int k = 0; k < 8; ++k)
        any |= seen[k];
    for (; i < n; ++i)
    {
        const float mixed = dry[i] + (wet[i] - dry[i]) * gain;
        const float sum = sums[i] + mixed;
        sums[i] = sum;
        any |= nonFiniteBits(sum);
    }
    return any == 0;
}

PLUME_AVX2_CLONES bool addScaledSeeingInput(float* out, const float* in, float gain, std::int32_t n)
{
    Words8 seen = {};
    std::int32_t i = 0;
    for (; i + 8 <= n; i += 8)
    {
        Floats8 sum, value;
        load(sum, out + i);
        load(value, in + i);
        noteNonFinite(seen, value);
        sum += value * gain;
        store(out + i, sum);
    }
    std::uint32_t any = 0;
    for (int k = 0; k < 8; ++k)
        any |= seen[k];
    for (; i < n; ++i)
    {
        any |= nonFiniteBits(in[i]);
        out[i] += in[i] * gain;
    }
    return any == 0;
}

PLUME_AVX2_CLONES bool storeScaledSeeingInput(float* out, const float* in, float gain, std::int32_t n)
{
    // Strict floating point keeps the + 0: it turns a product of -0 into the +0 of 0 + (-0).
    const Floats8 zeros = {};
    Words8 seen = {};
    std::int32_t i = 0;
    for (; i + 8 <= n; i += 8)
    {
        Floats8 value;
        load(value, in + i);
        noteNonFinite(seen, value);
        store(out + i, value * gain + zeros);
    }
    std::uint32_t any = 0;
    for (int k = 0; k < 8; ++k)
        any |= seen[k];
    for (; i < n; ++i)
    {
        any |= nonFiniteBits(in[i]);
        out[i] = in[i] * gain + 0.0f;
    }
    return any == 0;
}
} // namespace Reru::RoutingKernels
