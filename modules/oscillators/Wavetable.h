#pragma once

#include <cstdint>
#include <memory>

namespace Vuvazi::Dsp
{
/** One band-limited single cycle. The size is a power of two so that readers wrap their indices
    with the mask, never with a test. */
template <typename Sample> struct Wavetable
{
    /** size zeroed samples; size must be a power of two. */
    explicit Wavetable(std::uint64_t sampleCount)
        : size(sampleCount), data(std::make_unique<Sample[]>(sampleCount)),
          sizeAsDouble(static_cast<double>(sampleCount)),
          inverseSize(sampleCount ? 1.0 / static_cast<double>(sampleCount) : 0.0),
          mask(sampleCount ? sampleCount - 1 : 0)
    {
    }

    std::uint64_t size;
    std::unique_ptr<Sample[]> data;
    double sizeAsDouble;
    double inverseSize;
    std::uint64_t mask;
};
} // namespace Vuvazi::Dsp
