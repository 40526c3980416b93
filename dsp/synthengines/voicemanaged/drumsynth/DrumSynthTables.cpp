#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynth.h"

#include <array>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
// A short Fourier series: an inverted sine with a small second harmonic (the slight
// asymmetry of the wave), a faint third of opposite sign and traces above. The cosine terms
// place the two extremes a few samples apart from mirror positions.
constexpr double sineTerms[7] = {-0.9985104062561035,   -0.012758486438178552, 0.002355439413523646,
                                 0.0012508211858040482, 0.001213249984665493,  1.79481884493644e-05,
                                 0.00034763679187144815};
constexpr double cosineTerms[7] = {-0.00024454068042334577, 0.00038558137296123505, -0.00023154650731085197,
                                   1.0796455276354102e-05,  0.00013661657949314544, -0.0003963954923305619,
                                   0.00033960970841060404};

struct Tables
{
    std::array<float, DrumSynth::tableSize + 1> sineLike{};
    std::array<float, DrumSynth::tableSize + 1> cubedSine{};

    Tables()
    {
        constexpr int32_t n = DrumSynth::tableSize;
        for (int32_t i = 0; i < n; ++i)
        {
            const double theta = 6.283185307179586 * double(i) / double(n);
            double v = 0.0;
            for (int k = 0; k < 7; ++k)
                v += sineTerms[k] * std::sin(double(k + 1) * theta) +
                     cosineTerms[k] * std::cos(double(k + 1) * theta);
            sineLike[size_t(i)] = float(v);
        }
        // The quarter points are exact, so a wave started at a quarter cycle starts on its peak.
        sineLike[0] = 0.0f;
        sineLike[size_t(n / 2)] = 0.0f;
        sineLike[size_t(n / 4)] = -1.0f;
        sineLike[size_t(3 * n / 4)] = 1.0f;
        sineLike[size_t(n)] = sineLike[0];
        for (int32_t i = 0; i <= n; ++i)
        {
            const double v = sineLike[size_t(i)];
            cubedSine[size_t(i)] = float(v * v * v);
        }
    }
};

const Tables& tables()
{
    // Built once; the language guarantees one initialisation however many threads ask.
    static const Tables built;
    return built;
}
} // namespace

const float* DrumSynth::sineLikeTable()
{
    return tables().sineLike.data();
}

const float* DrumSynth::cubedSineTable()
{
    return tables().cubedSine.data();
}
} // namespace Duzar::Ruzave
