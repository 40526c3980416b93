#include "dsp/foundation/DetunedOscillatorBank.h"

#include "dsp/foundation/Random.h"

#include <cmath>

namespace Duzar::Ruzave
{
DetunedOscillatorBank::DetunedOscillatorBank()
{
    // Six 15-bit draws, as phases in [0, 1): the library's own generator, which takes no lock.
    for (float& phase : phases)
        phase = std::floor(randomUnipolar() * 32768.0f) / 32768.0f;
}
} // namespace Duzar::Ruzave
