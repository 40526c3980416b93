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

inline __attribute__((always_inline)) std::uint32_t anyBits(const Words8& seen)
{
    std::uint32_t any = 0;
    for (int k = 0; k < 8; ++k)
        any |= seen[k];
    return any;
}

/** Zeroes n frames of each channel: out of line, so that the clear of whole turns keeps to the
    registers a call leaves free. */
__attribute__((noinline)) void clearTails(float* left, float* right, std::int32_t n)
{
    const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(n);
    std::memset(left, 0, bytes);
    std::memset(right, 0, bytes);
}

/** Runs step(i) for the eight frames from i of both channels over the whole steps of eight below
    n, four steps a turn (a piece of a control period, 128 frames, takes four turns), and answers
    where the tail starts. */
template <class Step> inline __attribute__((always_inline)) std::int32_t walkSteps(std::int32_t n, Step step)
{
    std::int32_t i = 0;
    for (; i + 32 <= n; i += 32)
    {
        step(i);
        step(i + 8);
        step(i + 16);
        step(i + 24);
    }
    for (; i + 8 <= n; i += 8)
        step(i);
    return i;
}
} // namespace

// The clones target no FMA: every multiply and add rounds on its own, as in the tail loops. Each
// step does the left channel's eight frames before the right's, as the loops over one channel
// after the other would leave them.
PLUME_AVX2_CLONES void clearPair(float* const* out, std::int32_t n)
{
    float* const outLeft = out[0];
    float* const outRight = out[1];
    const Floats8 zeros = {};
    // Thirty-two frames of each channel a turn: a piece of a control period takes four turns and
    // nothing else. What is left of a shorter or odd piece goes to the library's fill; a loop of
    // eight-frame steps there would be made into that fill anyway, at the cost of the registers
    // its checks take.
    std::int32_t i = 0;
    for (; i + 32 <= n; i += 32)
        for (float* channel : {outLeft, outRight})
        {
            store(channel + i, zeros);
            store(channel + i + 8, zeros);
            store(channel + i + 16, zeros);
            store(channel + i + 24, zeros);
        }
    if (i < n) clearTails(outLeft + i, outRight + i, n - i);
}

PLUME_AVX2_CLONES void mixDryWet(float* const* out, const float* const* dry, const float* const* wet,
                                 float gain, std::int32_t n)
{
    float* const outLeft = out[0];
    float* const outRight = out[1];
    const float* const dryLeft = dry[0];
    const float* const dryRight = dry[1];
    const float* const wetLeft = wet[0];
    const float* const wetRight = wet[1];
    const auto mix = [gain](float* to, const float* d0, const float* w0) __attribute__((always_inline))
    {
        Floats8 d, w;
        load(d, d0);
        load(w, w0);
        store(to, d + (w - d) * gain);
    };
    std::int32_t i = walkSteps(
        n, [&](std::int32_t at) __attribute__((always_inline)) {
            mix(outLeft + at, dryLeft + at, wetLeft + at);
            mix(outRight + at, dryRight + at, wetRight + at);
        });
    for (std::int32_t k = i; k < n; ++k)
        outLeft[k] = dryLeft[k] + (wetLeft[k] - dryLeft[k]) * gain;
    for (; i < n; ++i)
        outRight[i] = dryRight[i] + (wetRight[i] - dryRight[i]) * gain;
}

PLUME_AVX2_CLONES bool addDryWet(float* const* sums, const float* const* dry, const float* const* wet,
                                 float gain, std::int32_t n)
{
    float* const sumsLeft = sums[0];
    float* const sumsRight = sums[1];
    const float* const dryLeft = dry[0];
    const float* const dryRight = dry[1];
    const float* const wetLeft = wet[0];
    const float* const wetRight = wet[1];
    Words8 seenLeft = {}, seenRight = {};
    const auto add = [gain](float* to, const float* d0, const float* w0, Words8& seen)
        __attribute__((always_inline))
    {
        Floats8 d, w, sum;
        load(d, d0);
        load(w, w0);
        load(sum, to);
        const Floats8 mixed = d + (w - d) * gain;
        sum += mixed;
        store(to, sum);
        noteNonFinite(seen, sum);
    };
    std::int32_t i = walkSteps(
        n, [&](std::int32_t at) __attribute__((always_inline)) {
            add(sumsLeft + at, dryLeft + at, wetLeft + at, seenLeft);
            add(sumsRight + at, dryRight + at, wetRight + at, seenRight);
        });
    std::uint32_t any = anyBits(seenLeft | seenRight);
    for (std::int32_t k = i; k < n; ++k)
    {
        const float sum = sumsLeft[k] + (dryLeft[k] + (wetLeft[k] - dryLeft[k]) * gain);
        sumsLeft[k] = sum;
        any |= nonFiniteBits(sum);
    }
    for (; i < n; ++i)
    {
        const float sum = sumsRight[i] + (dryRight[i] + (wetRight[i] - dryRight[i]) * gain);
        sumsRight[i] = sum;
        any |= nonFiniteBits(sum);
    }
    return any == 0;
}

PLUME_AVX2_CLONES bool addScaledSeeingInput(float* const* out, const float* const* in, float gain,
                                            std::int32_t n)
{
    float* const outLeft = out[0];
    float* const outRight = out[1];
    const float* const inLeft = in[0];
    const float* const inRight = in[1];
    Words8 seenLeft = {}, seenRight = {};
    const auto add = [gain](float* to, const float* from, Words8& seen) __attribute__((always_inline))
    {
        Floats8 sum, value;
        load(sum, to);
        load(value, from);
        noteNonFinite(seen, value);
        sum += value * gain;
        store(to, sum);
    };
    std::int32_t i = walkSteps(
        n, [&](std::int32_t at) __attribute__((always_inline)) {
            add(outLeft + at, inLeft + at, seenLeft);
            add(outRight + at, inRight + at, seenRight);
        });
    std::uint32_t any = anyBits(seenLeft | seenRight);
    for (std::int32_t k = i; k < n; ++k)
    {
        any |= nonFiniteBits(inLeft[k]);
        outLeft[k] += inLeft[k] * gain;
    }
    for (; i < n; ++i)
    {
        any |= nonFiniteBits(inRight[i]);
        outRight[i] += inRight[i] * gain;
    }
    return any == 0;
}

PLUME_AVX2_CLONES bool storeScaledSeeingInput(float* const* out, const float* const* in, float gain,
                                              std::int32_t n)
{
    float* const outLeft = out[0];
    float* const outRight = out[1];
    const float* const inLeft = in[0];
    const float* const inRight = in[1];
    // Strict floating point keeps the + 0: it turns a product of -0 into the +0 of 0 + (-0).
    const Floats8 zeros = {};
    Words8 seenLeft = {}, seenRight = {};
    const auto scale =
        [ gain, zeros ](float* to, const float* from, Words8& seen) __attribute__((always_inline))
    {
        Floats8 value;
        load(value, from);
        noteNonFinite(seen, value);
        store(to, value * gain + zeros);
    };
    std::int32_t i = walkSteps(
        n, [&](std::int32_t at) __attribute__((always_inline)) {
            scale(outLeft + at, inLeft + at, seenLeft);
            scale(outRight + at, inRight + at, seenRight);
        });
    std::uint32_t any = anyBits(seenLeft | seenRight);
    for (std::int32_t k = i; k < n; ++k)
    {
        any |= nonFiniteBits(inLeft[k]);
        outLeft[k] = inLeft[k] * gain + 0.0f;
    }
    for (; i < n; ++i)
    {
        any |= nonFiniteBits(inRight[i]);
        outRight[i] = inRight[i] * gain + 0.0f;
    }
    return any == 0;
}
} // namespace Reru::RoutingKernels
