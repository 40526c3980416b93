// plume-sanitize: address
// A switch slot fading inside a block that starts at an offset: its child renders into the
// block-size scratch pair from the pair's start, and the crossfade is the same as at offset 0.
#include "dsp/effects/common/FadeSwitchedEffect.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Duzar::Ruzave;

namespace
{
/** Doubles its input, at the offset it is given. */
class Doubler : public vqDSP
{
public:
    Doubler() : vqDSP(nullptr, nullptr) {}
    int64_t process(const float* const* in, float* const* out, int64_t frames, int64_t*, int64_t offset) override
    {
        for (int c = 0; c < 2; ++c)
            for (int64_t i = 0; i < frames; ++i)
                out[c][offset + i] = 2.0f * in[c][offset + i];
        return 0;
    }
};

struct Slot
{
    Slot()
    {
        pointers[0] = scratchData[0].data();
        pointers[1] = scratchData[1].data();
        slot.effect = &child;
        slot.scratch = pointers;
        slot.fadeIncrement = 1.0f / 100.0f;
        slot.targetOn = true; // fading in
    }
    Doubler child;
    std::vector<float> scratchData[2] = {std::vector<float>(64), std::vector<float>(64)};
    float* pointers[2];
    FadeSwitchedEffect slot;
};
} // namespace

TEST(FadeSwitchedEffect, AFadeAtAnOffsetStaysInsideTheScratchPairAndMatchesOffsetZero)
{
    Slot atOffset, atZero;
    std::vector<float> left(128), right(128);
    for (size_t n = 0; n < left.size(); ++n)
    {
        left[n] = float(n) * 0.01f;
        right[n] = -float(n) * 0.01f;
    }
    std::vector<float> l1 = left, r1 = right, l2 = left, r2 = right;
    float* buffers1[2] = {l1.data(), r1.data()};
    atOffset.slot.process(buffers1, buffers1, 64, nullptr, 64);
    float* buffers2[2] = {l2.data() + 64, r2.data() + 64};
    atZero.slot.process(buffers2, buffers2, 64, nullptr, 0);
    EXPECT_EQ(l1, l2);
    EXPECT_EQ(r1, r2);
    // Partway into the fade: the output lies between the input and the child's.
    EXPECT_NEAR(l1[64 + 9], (0.1f * 2.0f + 0.9f) * left[64 + 9], 1e-5);
}
