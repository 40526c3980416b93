// The parametric equaliser's three-band mode. Its command widens Low Mid Freq for every instance
// of the class, so it runs in a program of its own.
#include "tests/dsp/effects/EqualiserTestSupport.h"

#include "dsp/effects/eq/ParametricEQ.h"

#include <gtest/gtest.h>

namespace
{
using namespace EqualiserTest;
using Duzar::Ruzave::ParametricEQ;
using P = ParametricEQ;

TEST(ParametricEQThreeBandMode, RunsTheLowLowMidAndHighBandsOnTheOutputBuffers)
{
    Rig<ParametricEQ> other(48000.0f);
    Rig<ParametricEQ> rig(48000.0f);
    EXPECT_NEAR(other.effect->getParameterDescriptor(P::lowMidFreq)->type->normalisedToValue(1.0f), 8000.0f,
                0.05f);
    EXPECT_TRUE(rig.effect->handleCommand(P::commandThreeBandMode, 0, nullptr));
    EXPECT_TRUE(rig.effect->isThreeBandMode());
    EXPECT_FALSE(other.effect->isThreeBandMode());
    // The law is shared by every instance, already there and to come.
    EXPECT_NEAR(other.effect->getParameterDescriptor(P::lowMidFreq)->type->normalisedToValue(1.0f), 16000.0f,
                0.05f);
    Rig<ParametricEQ> later(48000.0f);
    EXPECT_NEAR(later.effect->getParameterDescriptor(P::lowMidFreq)->type->normalisedToValue(1.0f), 16000.0f,
                0.05f);

    // Stages outside the three bands and the output gain stay out of the path.
    for (auto [index, x] : {std::pair{P::lowCutIn, 1.0f},
                            {P::lowCutType, 1.0f},
                            {P::highMidGain, 1.0f},
                            {P::highCutIn, 1.0f},
                            {P::gain, 1.0f}})
        rig.effect->setParameter(index, x);
    rig.effect->prepare(rig.stream.get());
    const Stereo signal = drumLoop(4096, 48000.0f);
    Stereo buffers = signal;
    const Stereo garbage{std::vector<float>(4096, 3.0f), std::vector<float>(4096, -3.0f)};
    const float* in[2] = {garbage.left.data(), garbage.right.data()};
    float* out[2] = {buffers.left.data(), buffers.right.data()};
    int64_t flags = 0;
    rig.effect->process(in, out, 4096, &flags, 0);
    EXPECT_EQ(buffers.left, signal.left);
    EXPECT_EQ(buffers.right, signal.right);

    // The low-mid band now reaches 16 kHz and acts on what the owner put in the outputs.
    rig.effect->setParameter(P::lowMidFreq, 1.0f);
    rig.effect->setParameter(P::lowMidGain, 1.0f);
    rig.effect->prepare(rig.stream.get());
    const auto tone = sine(48000, 16000.0, 48000.0, 0.25f);
    Stereo toneBuffers{tone, tone};
    float* toneOut[2] = {toneBuffers.left.data(), toneBuffers.right.data()};
    rig.effect->process(in, toneOut, 48000, &flags, 0);
    const double gain = goertzelMagnitude(toneBuffers.left.data() + 24000, 24000, 16000.0, 48000.0) /
                        goertzelMagnitude(tone.data() + 24000, 24000, 16000.0, 48000.0);
    EXPECT_NEAR(20 * std::log10(gain), 18.0, 0.05);
}
} // namespace
