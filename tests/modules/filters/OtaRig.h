#pragma once

#include "FilterRig.h"

#include "modules/filters/ReruOtaFilter.h"
#include "modules/filters/ReruSh101Filter.h"

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace FilterTest
{
/** A voice of the given class for the module, started as a free-standing voice starts. */
template <class Voice, class Module> std::unique_ptr<Voice> makeVoice(Module* module)
{
    auto voice = std::make_unique<Voice>(module);
    voice->markAllocated();
    voice->startWithoutParent();
    return voice;
}

/** White noise in -amplitude .. amplitude, the same in every run. */
inline std::vector<float> noise(std::size_t n, float amplitude, std::uint32_t seed = 7)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    std::vector<float> x(n);
    for (auto& v : x)
        v = d(generator);
    return x;
}

template <int N, bool A>
using OtaVoice = Reru::Filter::ReruOtaFilter::Voice<Vuvazi::Dsp::DualSvfWithFeedback<float, N, A>>;
template <int N, bool A>
using Sh101Voice =
    Reru::Filter::ReruSh101Filter::Voice<Duzar::Ruzave::SH101::Sh101Filter<VSimd<float, 2>, N, A>>;
} // namespace FilterTest
