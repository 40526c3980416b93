#pragma once

#include "framework/dsp/BiquadFilter.h"

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

namespace Vuvazi::Dsp
{
/** A fixed number of second-order sections run in series, each switched on or off; a band that is
    off is skipped and keeps its state. A different band count means a new container. */
template <class Sample, class Coef> class MultibandEQ
{
public:
    using Section = BiquadFilter<Sample, Coef>;
    using Real = typename Section::Real;

    /** Every section fresh (44100 Hz, type off), every band off. */
    explicit MultibandEQ(std::int32_t count)
        : enabled(static_cast<std::size_t>(count > 0 ? count : 0), 0), numBands(count > 0 ? count : 0)
    {
        sections.reserve(static_cast<std::size_t>(numBands));
        for (std::int32_t b = 0; b < numBands; ++b)
            sections.push_back(std::make_unique<Section>());
    }
    MultibandEQ(const MultibandEQ&) = delete;
    MultibandEQ& operator=(const MultibandEQ&) = delete;

    std::int32_t getNumBands() const { return numBands; }
    Section& band(std::int32_t b) { return *sections[static_cast<std::size_t>(b)]; }
    const Section& band(std::int32_t b) const { return *sections[static_cast<std::size_t>(b)]; }
    bool isEnabled(std::int32_t b) const { return enabled[static_cast<std::size_t>(b)] != 0; }
    void setEnabled(std::int32_t b, bool on) { enabled[static_cast<std::size_t>(b)] = on ? 1 : 0; }

    /** Every section at the rate, their states cleared. */
    void setSampleRate(Real rate)
    {
        sampleRate = rate;
        for (auto& section : sections)
            section->setSampleRate(rate);
    }

    /** Both channels of n frames in place through every band that is on, in band order. */
    void process(float* left, float* right, std::int32_t n)
    {
        if (n <= 0) return;
        for (std::int32_t b = 0; b < numBands; ++b)
        {
            if (!isEnabled(b)) continue;
            if constexpr (std::is_same_v<Coef, Real>)
            {
                sections[static_cast<std::size_t>(b)]->processBlock(left, n, 0);
                sections[static_cast<std::size_t>(b)]->processBlock(right, n, 1);
            }
            else
            {
                sections[static_cast<std::size_t>(b)]->processStereoBlock(left, right, n);
            }
        }
    }

    /** The left channel alone, in place. The per-channel instances. */
    void processLeft(float* left, std::int32_t n) requires(std::is_same_v<Coef, Real>)
    {
        if (n <= 0) return;
        for (std::int32_t b = 0; b < numBands; ++b)
            if (isEnabled(b)) sections[static_cast<std::size_t>(b)]->processBlock(left, n, 0);
    }

    Real getSampleRate() const { return sampleRate; }

private:
    std::vector<std::unique_ptr<Section>> sections;
    std::vector<std::uint8_t> enabled;
    std::int32_t numBands;
    Real sampleRate = Real(44100);
};
} // namespace Vuvazi::Dsp
