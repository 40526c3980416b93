#pragma once

#include "framework/dsp/Decimator5.h"

namespace Vuvazi::Dsp
{
/** The single-channel 2:1 decimator of the bit crusher, decimator and sample-and-hold effects:
    the chains' half-band decimator on one float. */
struct TwoToOneDecimator : Decimator5<float>
{
    void reset() { clear(); }
};
} // namespace Vuvazi::Dsp
