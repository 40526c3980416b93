#pragma once

#include "dsp/foundation/FourLanes.h"

namespace Vuvazi::Dsp
{
/** One 2:1 decimation stage over four lanes: a 19-tap half-band low-pass whose odd taps are 0
    but the centre, run in transposed polyphase form so each output costs one multiply per
    distinct coefficient. Its delay is 4.5 output samples. */
class HalfBandDecimator
{
public:
    static constexpr float centre = 0.5f;
    static constexpr float c1 = 5042.0f / 16384.0f;
    static constexpr float c2 = -1277.0f / 16384.0f;
    static constexpr float c3 = 429.0f / 16384.0f;
    static constexpr float c4 = -116.0f / 16384.0f;
    static constexpr float c5 = 18.0f / 16384.0f;

    HalfBandDecimator() { reset(); }

    void reset()
    {
        for (auto& s : state)
            s = FourLanes::zero();
    }

    /** One output from the next two inputs, the earlier first. */
    FourLanes process(FourLanes earlier, FourLanes later)
    {
        const FourLanes a1 = earlier * FourLanes::all(c1);
        const FourLanes a2 = earlier * FourLanes::all(c2);
        const FourLanes a3 = earlier * FourLanes::all(c3);
        const FourLanes a4 = earlier * FourLanes::all(c4);
        const FourLanes a5 = earlier * FourLanes::all(c5);
        const FourLanes out = state[0] + a5;
        state[0] = state[1] + a4;
        state[1] = state[2] + a3;
        state[2] = state[3] + a2;
        state[3] = state[4] + a1;
        // the later input meets the centre tap five outputs on
        state[4] = state[5] + a1 + later * FourLanes::all(centre);
        state[5] = state[6] + a2;
        state[6] = state[7] + a3;
        state[7] = state[8] + a4;
        state[8] = a5;
        return out;
    }

private:
    FourLanes state[9];
};
} // namespace Vuvazi::Dsp
