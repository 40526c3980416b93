#include "dsp/effects/modulation/VibratoWaveform.h"

#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
struct SineTerm
{
    int harmonic;
    double amplitude;
};

// The wave's harmonic content. The fundamental is inverted, so the wave falls first; the small second
// harmonic moves the trough a little before the quarter period and the crest a little after three
// quarters.
constexpr SineTerm terms[] = {
    {1, -0.998487}, {2, -0.012773}, {3, 0.002363}, {4, 0.001905},  {5, 0.00119},
    {6, 0.000756},  {7, 0.000275},  {8, 0.000408}, {10, 0.000134}, {11, 0.000066},
};

// Values are held on a grid of 2^-18. The grid gives the trough and the crest each a flat top of
// seven points (2449 … 2455 and 7545 … 7551) and keeps the wave exactly odd: rounding to nearest
// treats v and −v alike.
constexpr double grid = 1.0 / 262144.0;
} // namespace

float VibratoWaveform::values[VibratoWaveform::points + 2];

bool VibratoWaveform::build()
{
    constexpr double twoPi = 6.283185307179586;
    for (int i = 0; i < points; ++i)
    {
        const double theta = twoPi * double(i) / double(points);
        double v = 0.0;
        for (const SineTerm& t : terms)
            v += t.amplitude * std::sin(double(t.harmonic) * theta);
        values[i] = float(std::nearbyint(v / grid) * grid);
    }
    values[points] = values[0];
    values[points + 1] = values[1];
    return true;
}
} // namespace Duzar::Ruzave
