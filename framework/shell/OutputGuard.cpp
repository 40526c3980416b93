#include "framework/shell/OutputGuard.h"

#include <algorithm>
#include <cstring>

namespace Vuvazi
{
namespace OutputGuard
{
namespace
{
// The exponent of a float is all ones exactly for NaN and the infinities: adding one at the
// exponent's lowest bit then carries into bit 31, whatever the sign and the mantissa.
inline std::uint32_t nonFiniteBit(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return ((bits & 0x7f800000u) + 0x00800000u) & 0x80000000u;
}

constexpr std::int32_t lanes = 8;

// Whether any of the frames is not finite, with the gain applied on the way when scale is set.
// Eight independent lanes, so that the compiler keeps the pass in vector registers.
template <bool scale> bool passHasNonFinite(float* samples, std::int32_t frames, float gain)
{
    std::uint32_t flags[lanes] = {};
    std::int32_t k = 0;
    for (; k + lanes <= frames; k += lanes)
        for (std::int32_t j = 0; j < lanes; ++j)
        {
            float value = samples[k + j];
            if constexpr (scale)
            {
                value *= gain;
                samples[k + j] = value;
            }
            flags[j] |= nonFiniteBit(value);
        }
    std::uint32_t any = 0;
    for (; k < frames; ++k)
    {
        float value = samples[k];
        if constexpr (scale)
        {
            value *= gain;
            samples[k] = value;
        }
        any |= nonFiniteBit(value);
    }
    for (const std::uint32_t flag : flags)
        any |= flag;
    return any != 0;
}

std::int32_t firstNonFinite(const float* samples, std::int32_t frames)
{
    for (std::int32_t k = 0; k < frames; ++k)
        if (nonFiniteBit(samples[k]) != 0) return k;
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
        const bool found = gain == 1.0f ? passHasNonFinite<false>(samples, frames, gain)
                                        : passHasNonFinite<true>(samples, frames, gain);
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
    return !passHasNonFinite<false>(const_cast<float*>(samples), frames, 1.0f);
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
