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
    // Plain local vectors: the outputs could alias this object, which would keep every state in
    // memory from one frame to the next.
    Lanes a0 = first.s0, a1 = first.s1, a2 = first.s2, a3 = first.s3, a4 = first.s4;
    Lanes b0 = second.s0, b1 = second.s1, b2 = second.s2, b3 = second.s3, b4 = second.s4;
    Lanes x1 = previousInput, y1 = previousOutput;
    const Lanes g = Lanes::all(gain), k = Lanes::all(dcGain), tiny = Lanes::all(1e-18f);
    auto blockDc = [&](Lanes x)
    {
        Lanes y = (y1 + (x - x1)) * k;
        y = (y + tiny) - tiny;
        x1 = x;
        y1 = y;
        return y;
    };
    if (factor == 2)
    {
        for (int64_t i = 0; i < frames; ++i)
        {
            const int64_t j = 2 * i;
            const Lanes y = HalfBand::step(a0, a1, a2, a3, a4, pair(mixLeft[j], mixRight[j]),
                                           pair(mixLeft[j + 1], mixRight[j + 1]));
            addPair(blockDc(y) * g, left[i], right[i]);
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
            const Lanes a = HalfBand::step(a0, a1, a2, a3, a4, f01, _mm_movehl_ps(f01.v, f01.v));
            const Lanes b = HalfBand::step(a0, a1, a2, a3, a4, f23, _mm_movehl_ps(f23.v, f23.v));
            addPair(blockDc(HalfBand::step(b0, b1, b2, b3, b4, a, b)) * g, left[i], right[i]);
        }
    }
    first.s0 = a0;
    first.s1 = a1;
    first.s2 = a2;
    first.s3 = a3;
    first.s4 = a4;
    second.s0 = b0;
    second.s1 = b1;
    second.s2 = b2;
    second.s3 = b3;
    second.s4 = b4;
    previousInput = x1;
    previousOutput = y1;
}
} // namespace Duzar::Ruzave
