#include "dsp/synthengines/template/GlobalLfo.h"

#include "dsp/foundation/Random.h"

namespace Duzar::Ruzave
{
void GlobalLfo::drawRandom()
{
    previousRandom = random;
    // The library's per-thread generator: the C library's rand takes a lock on the audio thread.
    random = randomUnipolar();
}
} // namespace Duzar::Ruzave
