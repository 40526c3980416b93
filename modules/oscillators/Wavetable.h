#pragma once

#include <cstdint>
#include <memory>

namespace Vuvazi::Dsp
{
/** One band-limited single cycle. The size is a power of two so that readers wrap their indices
    with the mask, never with a test. Past the cycle the data repeats its first guardSamples
    samples, so a reader may take up to four neighbours from one masked start index in one load;
    whoever writes the data calls updateGuard afterwards. */
template <typename Sample> struct Wavetable
{
    static constexpr std::uint64_t guardSamples = 3;

    /** size zeroed samples; size must be a power of two. */
    explicit Wavetable(std::uint64_t sampleCount)
        : size(sampleCount), data(std::make_unique<Sample[]>(sampleCount + guardSamples)),
          sizeAsDouble(static_cast<double>(sampleCount)),
          inverseSize(sampleCount ? 1.0 / static_cast<double>(sampleCount) : 0.0),
          mask(sampleCount ? sampleCount - 1 : 0)
    {
    }

    /** Copies the start of the cycle past its end. */
    void updateGuard()
    {
        for (std::uint64_t j = 0; j < guardSamples; ++j)
            data[size + j] = size ? data[j & mask] : Sample{};
    }

    std::uint64_t size;
    std::unique_ptr<Sample[]> data;
    double sizeAsDouble;
    double inverseSize;
    std::uint64_t mask;
};
} // namespace Vuvazi::Dsp
