#include "framework/shell/OutputGuard.h"

#include "framework/dsp/Avx2Clones.h"
#include "framework/shell/FiniteLanes.h"

#include <algorithm>
#include <cstring>

namespace Vuvazi
{
namespace OutputGuard
{
namespace
{
using namespace FiniteLanes;

// Whether any of the frames is not finite, with the gain applied on the way when scale is set.
// Four independent groups of eight, so that the loop runs at the loads' pace. Inlined into the
// two passes below, whose AVX2 clones are chosen at load time where the processor has them
// (clang clones no templates).
template <bool scale>
inline __attribute__((always_inline)) bool passHasNonFinite(float* samples, std::int32_t frames, float gain)
{
    Words8 flags0 = {}, flags1 = {}, flags2 = {}, flags3 = {};
    const auto group = [&](std::int32_t at, Words8 & flags) __attribute__((always_inline))
    {
        Floats8 value;
        std::memcpy(&value, samples + at, sizeof value);
        if constexpr (scale)
        {
            value *= gain;
            std::memcpy(samples + at, &value, sizeof value);
        }
        noteNonFinite(flags, value);
    };
    std::int32_t k = 0;
    for (; k + 32 <= frames; k += 32)
    {
        group(k, flags0);
        group(k + 8, flags1);
        group(k + 16, flags2);
        group(k + 24, flags3);
    }
    std::uint32_t any = anyBits(flags0 | flags1 | flags2 | flags3);
    for (; k < frames; ++k)
    {
        float value = samples[k];
        if constexpr (scale)
        {
            value *= gain;
            samples[k] = value;
        }
        any |= nonFiniteBits(value);
    }
    return any != 0;
}

// x * 0 is +0 or -0 for every finite x and a NaN for NaN and the infinities; added up from +0
// the products stay +0 (+0 + -0 is +0) unless one was a NaN, which stays. Two operations per
// eight samples where the differences take three.
inline __attribute__((always_inline)) void addZeroProduct(Floats8& sum, const float* samples)
{
    Floats8 value;
    std::memcpy(&value, samples, sizeof value);
    sum += value * 0.0f;
}

// Whether any lane of the sum is a NaN, that is, has any bit set.
inline __attribute__((always_inline)) bool anyNaN(Floats8 sum)
{
    typedef std::uint64_t Longs4 __attribute__((vector_size(32)));
    Longs4 bits;
    std::memcpy(&bits, &sum, sizeof bits);
    return ((bits[0] | bits[1]) | (bits[2] | bits[3])) != 0;
}

PLUME_AVX2_CLONES bool checkPass(float* samples, std::int32_t frames)
{
    return passHasNonFinite<false>(samples, frames, 1.0f);
}
} // namespace

namespace
{
/** Steps both channels into four independent sums, 32 frames of each side a turn, then 16 and 8;
    add(sum, samples) takes eight samples into a sum. Returns the frames walked, a multiple of
    eight; the caller looks at the rest. */
template <class Add>
inline __attribute__((always_inline)) std::int32_t walkPair(const float* left, const float* right,
                                                            std::int32_t frames, Floats8 (&sums)[4], Add add)
{
    const auto turn = [&](std::int32_t at) __attribute__((always_inline))
    {
        add(sums[0], left + at);
        add(sums[1], left + at + 8);
        add(sums[2], right + at);
        add(sums[3], right + at + 8);
        add(sums[0], left + at + 16);
        add(sums[1], left + at + 24);
        add(sums[2], right + at + 16);
        add(sums[3], right + at + 24);
    };
    if (frames == 128)
    {
        // A control tick's piece, the length most blocks are checked at: no loop to run.
        turn(0);
        turn(32);
        turn(64);
        turn(96);
        return 128;
    }
    std::int32_t k = 0;
    for (; k + 32 <= frames; k += 32)
        turn(k);
    if (k + 16 <= frames)
    {
        add(sums[0], left + k);
        add(sums[1], left + k + 8);
        add(sums[2], right + k);
        add(sums[3], right + k + 8);
        k += 16;
    }
    if (k + 8 <= frames)
    {
        add(sums[0], left + k);
        add(sums[2], right + k);
        k += 8;
    }
    return k;
}

// The exact look: sums of products, which no finite sample can spoil.
PLUME_AVX2_CLONES bool pairHasNonFiniteExactly(const float* left, const float* right, std::int32_t frames)
{
    Floats8 sums[4] = {};
    std::int32_t k = walkPair(
        left, right, frames, sums, [](Floats8 & sum, const float* samples) __attribute__((always_inline)) {
            addZeroProduct(sum, samples);
        });
    bool found = anyNaN((sums[0] + sums[1]) + (sums[2] + sums[3]));
    for (; k < frames; ++k)
        found = found || nonFiniteBits(left[k]) != 0 || nonFiniteBits(right[k]) != 0;
    return found;
}

// The samples themselves added up, one add per eight: a NaN stays in the sum, an infinity stays
// or meets its opposite and makes a NaN, so a finite sum says every sample was finite. Finite
// samples can overflow it only when they are huge, and then the exact look decides.
inline __attribute__((always_inline)) void addSamples(Floats8& sum, const float* samples)
{
    Floats8 value;
    std::memcpy(&value, samples, sizeof value);
    sum += value;
}

// Whether any lane of the sum is not finite: x - x is +0 exactly for the finite ones.
inline __attribute__((always_inline)) bool anyLaneNotFinite(Floats8 sum)
{
    return anyNaN(sum - sum);
}
} // namespace

// Both channels in one pass, four independent sums, 32 frames of each side a turn.
PLUME_AVX2_CLONES bool Detail::pairHasNonFinite(const float* left, const float* right, std::int32_t frames)
{
    Floats8 sums[4] = {};
    const std::int32_t k = walkPair(
        left, right, frames, sums,
        [](Floats8 & sum, const float* samples) __attribute__((always_inline)) { addSamples(sum, samples); });
    float tail = 0.0f;
    for (std::int32_t i = k; i < frames; ++i)
        tail += left[i] + right[i];
    if (!anyLaneNotFinite((sums[0] + sums[1]) + (sums[2] + sums[3])) && tail - tail == 0.0f) return false;
    return pairHasNonFiniteExactly(left, right, frames);
}

namespace
{
PLUME_AVX2_CLONES bool scalePass(float* samples, std::int32_t frames, float gain)
{
    return passHasNonFinite<true>(samples, frames, gain);
}

// out[at..at+8) += in[at..at+8) * gain, the sums' bits or-ed into flags as noteNonFinite does.
inline __attribute__((always_inline)) void addScaledGroup(float* out, const float* in, float gain,
                                                          std::int32_t at, Words8& flags)
{
    Floats8 value, sum;
    std::memcpy(&value, in + at, sizeof value);
    std::memcpy(&sum, out + at, sizeof sum);
    const Floats8 product = value * gain;
    sum += product;
    std::memcpy(out + at, &sum, sizeof sum);
    noteNonFinite(flags, sum);
}

// One frame of addScaledGroup, for the frames past the last group.
inline __attribute__((always_inline)) std::uint32_t addScaledFrame(float* out, const float* in, float gain,
                                                                   std::int32_t at)
{
    const float product = in[at] * gain;
    const float sum = out[at] + product;
    out[at] = sum;
    return nonFiniteBits(sum);
}

// The clones target no FMA, so the multiply and the add stay two roundings, as in the plain loop.
PLUME_AVX2_CLONES bool addScaledPass(float* out, const float* in, float gain, std::int32_t frames)
{
    Words8 flags0 = {}, flags1 = {};
    const auto group = [&](std::int32_t at, Words8 & flags) __attribute__((always_inline))
    { addScaledGroup(out, in, gain, at, flags); };
    std::int32_t k = 0;
    for (; k + 16 <= frames; k += 16)
    {
        group(k, flags0);
        group(k + 8, flags1);
    }
    if (k + 8 <= frames)
    {
        group(k, flags0);
        k += 8;
    }
    std::uint32_t any = anyBits(flags0 | flags1);
    for (; k < frames; ++k)
        any |= addScaledFrame(out, in, gain, k);
    return any == 0;
}

// Both sides a group of eight at a time: one loop, one reduction and one call for the pair.
PLUME_AVX2_CLONES bool addScaledPairPass(float* outLeft, const float* inLeft, float gainLeft, float* outRight,
                                         const float* inRight, float gainRight, std::int32_t frames)
{
    Words8 flagsLeft = {}, flagsRight = {};
    std::int32_t k = 0;
    for (; k + 8 <= frames; k += 8)
    {
        addScaledGroup(outLeft, inLeft, gainLeft, k, flagsLeft);
        addScaledGroup(outRight, inRight, gainRight, k, flagsRight);
    }
    std::uint32_t any = anyBits(flagsLeft | flagsRight);
    for (; k < frames; ++k)
        any |= addScaledFrame(outLeft, inLeft, gainLeft, k) | addScaledFrame(outRight, inRight, gainRight, k);
    return any == 0;
}

std::int32_t firstNonFinite(const float* samples, std::int32_t frames)
{
    for (std::int32_t k = 0; k < frames; ++k)
        if (nonFiniteBits(samples[k]) != 0) return k;
    return frames;
}
} // namespace

std::int32_t applyGainAndFindNonFinite(float* const* channels, std::int32_t numChannels, std::int32_t frames,
                                       float gain)
{
    if (channels == nullptr || frames <= 0) return std::max<std::int32_t>(frames, 0);
    std::int32_t first = frames;
    for (std::int32_t c = 0; c < numChannels; ++c)
    {
        float* samples = channels[c];
        if (samples == nullptr) continue;
        const bool found = gain == 1.0f ? checkPass(samples, frames) : scalePass(samples, frames, gain);
        // The rare case pays for a second look to find where.
        if (found) first = std::min(first, firstNonFinite(samples, frames));
    }
    return first;
}

void silenceFrom(float* const* channels, std::int32_t numChannels, std::int32_t frames, std::int32_t from)
{
    if (channels == nullptr || from >= frames) return;
    from = std::max<std::int32_t>(from, 0);
    for (std::int32_t c = 0; c < numChannels; ++c)
        if (channels[c] != nullptr)
            std::memset(channels[c] + from, 0, sizeof(float) * static_cast<std::size_t>(frames - from));
}

bool allFinite(const float* samples, std::int32_t frames)
{
    if (samples == nullptr || frames <= 0) return true;
    return !checkPass(const_cast<float*>(samples), frames);
}

bool addScaledAllFinite(float* out, const float* in, float gain, std::int32_t frames)
{
    return frames <= 0 || addScaledPass(out, in, gain, frames);
}

bool addScaledPairAllFinite(float* outLeft, const float* inLeft, float gainLeft, float* outRight,
                            const float* inRight, float gainRight, std::int32_t frames)
{
    return frames <= 0 || addScaledPairPass(outLeft, inLeft, gainLeft, outRight, inRight, gainRight, frames);
}
} // namespace OutputGuard

void NonFiniteReport::noteModule(const char* text, std::size_t length)
{
    int expected = empty;
    if (!state.compare_exchange_strong(expected, writing, std::memory_order_acq_rel)) return;
    nameLength = std::min(length, sizeof name);
    if (text != nullptr) std::memcpy(name, text, nameLength);
    state.store(named, std::memory_order_release);
}

bool NonFiniteReport::takeReport(std::string& text)
{
    int expected = named;
    if (state.compare_exchange_strong(expected, reported, std::memory_order_acq_rel))
    {
        text = "The effect \"" + std::string(name, nameLength) +
               "\" produced samples that are not numbers. It was stopped and reset, and the "
               "samples were replaced with silence.";
        return true;
    }
    if (!outputGuarded.load(std::memory_order_relaxed)) return false;
    expected = empty;
    if (!state.compare_exchange_strong(expected, reported, std::memory_order_acq_rel)) return false;
    text = "The instrument produced samples that are not numbers. They were replaced with silence.";
    return true;
}
} // namespace Vuvazi
