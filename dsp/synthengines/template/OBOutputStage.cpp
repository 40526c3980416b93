#include "dsp/synthengines/template/OBOutputStage.h"

#include <xmmintrin.h>

namespace Duzar::Ruzave
{
namespace
{
using Lanes = OBOutputStage::Lanes;

Lanes pair(float left, float right)
{
    return _mm_setr_ps(left, right, 0.0f, 0.0f);
}

void addPair(Lanes y, float& left, float& right)
{
    alignas(16) float out[4];
    y.store(out);
    left += out[0];
    right += out[1];
}
} // namespace

void OBOutputStage::blockInPlace(float* left, float* right, int64_t frames, float gain)
{
    // The state in locals: the outputs could alias it, which would keep every step in memory.
    OBOutputStage stage = *this;
    const Lanes g = Lanes::all(gain);
    alignas(16) float out[4];
    for (int64_t i = 0; i < frames; ++i)
    {
        (stage.block(pair(left[i], right[i])) * g).store(out);
        left[i] = out[0];
        right[i] = out[1];
    }
    *this = stage;
}

void OBOutputStage::decimateAndAdd(const float* mixLeft, const float* mixRight, int32_t factor, float* left,
                                   float* right, int64_t frames, float gain)
{
    OBOutputStage stage = *this;
    const Lanes g = Lanes::all(gain);
    if (factor == 2)
    {
        for (int64_t i = 0; i < frames; ++i)
        {
            const int64_t j = 2 * i;
            const Lanes y =
                stage.first.next(pair(mixLeft[j], mixRight[j]), pair(mixLeft[j + 1], mixRight[j + 1]));
            addPair(stage.block(y) * g, left[i], right[i]);
        }
    }
    else
    {
        for (int64_t i = 0; i < frames; ++i)
        {
            // Four mix frames as (L0 R0 L1 R1) and (L2 R2 L3 R3): each pair of frames one vector,
            // the later frame moved down to lanes 0 and 1.
            const Lanes l = Lanes::loadUnaligned(mixLeft + 4 * i);
            const Lanes r = Lanes::loadUnaligned(mixRight + 4 * i);
            const Lanes f01 = _mm_unpacklo_ps(l.v, r.v);
            const Lanes f23 = _mm_unpackhi_ps(l.v, r.v);
            const Lanes a = stage.first.next(f01, _mm_movehl_ps(f01.v, f01.v));
            const Lanes b = stage.first.next(f23, _mm_movehl_ps(f23.v, f23.v));
            addPair(stage.block(stage.second.next(a, b)) * g, left[i], right[i]);
        }
    }
    *this = stage;
}
} // namespace Duzar::Ruzave
