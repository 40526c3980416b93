// The master rack's compressor and limiter at rest: noise, then zeros until a block of zeros leaves
// their detectors as they were (they rest and skip zeros), then noise again from the middle of a
// block. Every output frame must match a model of the same detector stepped frame by frame over the
// whole signal, which never rests: zeros while resting, and the signal back on its very frame.
#include "tests/modules/effects/EffectRig.h"

#include "framework/dsp/FastMath.h"
#include "modules/effects/CompressorEffect.h"
#include "modules/effects/DezadLimiterEffect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

namespace
{
using Reru::CompressorEffect;
using Reru::DezadLimiterEffect;

constexpr std::int32_t blockFrames = 128;
constexpr std::int32_t blocksPerSecond = 375;
constexpr std::int32_t wakeFrame = 37;

/** One frame of a model: the output pair of an input pair. */
using Model = std::function<std::pair<float, float>(float, float)>;

struct Outcome
{
    int restingBlocks = 0;
    float largestError = 0.0f;
    float restingPeak = 0.0f;
    bool awakeAfterSignal = false;
    float firstFrameBack = 0.0f;
};

template <class V> Outcome run(Reru::ReruEffect* module, const Model& model)
{
    Outcome o;
    std::mt19937 random(86);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    EffectTest::Stereo audio(blockFrames);
    const auto block = [&](bool noise, std::int32_t from)
    {
        for (std::int32_t i = 0; i < blockFrames; ++i)
        {
            audio.left[i] = noise && i >= from ? uniform(random) : 0.0f;
            audio.right[i] = noise && i >= from ? uniform(random) : 0.0f;
        }
        const EffectTest::Stereo input = audio;
        EffectTest::process(module, audio);
        for (std::int32_t i = 0; i < blockFrames; ++i)
        {
            const auto [left, right] = model(input.left[i], input.right[i]);
            o.largestError = std::max(
                {o.largestError, std::fabs(audio.left[i] - left), std::fabs(audio.right[i] - right)});
        }
    };
    for (int b = 0; b < blocksPerSecond / 4; ++b)
        block(true, 0);
    for (int b = 0; b < 5 * blocksPerSecond && o.restingBlocks < blocksPerSecond; ++b)
    {
        block(false, 0);
        auto* voice = EffectTest::activeVoice<V>(module);
        if (voice != nullptr && voice->isResting())
        {
            ++o.restingBlocks;
            for (std::int32_t i = 0; i < blockFrames; ++i)
                o.restingPeak =
                    std::max({o.restingPeak, std::fabs(audio.left[i]), std::fabs(audio.right[i])});
        }
    }
    block(true, wakeFrame);
    auto* voice = EffectTest::activeVoice<V>(module);
    o.awakeAfterSignal = voice != nullptr && !voice->isResting();
    o.firstFrameBack = std::fabs(audio.left[wakeFrame]) + std::fabs(audio.right[wakeFrame]);
    for (int b = 0; b < blocksPerSecond / 4; ++b)
        block(true, 0);
    return o;
}

class RestingDynamics : public ::testing::Test
{
protected:
    EffectTest::EffectRig rig;
};

TEST_F(RestingDynamics, TheCompressorRestsOnZerosAndWakesOnTheFrame)
{
    auto* compressor = rig.add<CompressorEffect>("@Compressor");
    ASSERT_NE(compressor, nullptr);
    // The demo's glue: 4:1 from -24 dB with a 6 dB knee, no make-up gain.
    const float values[] = {0.033f, 0.31f, 0.5f, 0.6666667f, 0.75f, 0.0f, 0.5f, 0.0f, 0.2f};
    for (std::int32_t k = 0; k < 9; ++k)
        compressor->setParameter(CompressorEffect::attackParameter + k, values[k]);
    compressor->controlTick();
    EffectTest::Stereo first(1);
    EffectTest::process(compressor, first);
    auto* voice = EffectTest::activeVoice<CompressorEffect::Voice>(compressor);
    ASSERT_NE(voice, nullptr);
    CompressorEffect::Detector model = voice->detector;
    model.curve.slope = voice->slope.target;
    const Outcome o = run<CompressorEffect::Voice>(compressor,
                                                   [&model](float l, float r)
                                                   {
                                                       const float g = Vuvazi::Dsp::fastExp(
                                                           model.computeGain(l, r) * 0.115129255f);
                                                       return std::make_pair(l * g, r * g);
                                                   });
    EXPECT_GT(o.restingBlocks, 0);
    EXPECT_EQ(o.restingPeak, 0.0f);
    EXPECT_LE(o.largestError, 2e-6f);
    EXPECT_TRUE(o.awakeAfterSignal);
    EXPECT_GT(o.firstFrameBack, 0.0f);
}

TEST_F(RestingDynamics, TheLimiterRestsOnZerosAndWakesOnTheFrame)
{
    auto* limiter = rig.add<DezadLimiterEffect>("@AMBLMT");
    ASSERT_NE(limiter, nullptr);
    // A threshold low enough that the noise is limited throughout.
    limiter->setParameter(DezadLimiterEffect::thresholdParameter, 0.75f);
    limiter->controlTick();
    EffectTest::Stereo first(1);
    EffectTest::process(limiter, first);
    auto* voice = EffectTest::activeVoice<DezadLimiterEffect::Voice>(limiter);
    ASSERT_NE(voice, nullptr);
    Dezad::LinPeakDetector<float> model = voice->detector;
    const float t = voice->threshold;
    const Outcome o = run<DezadLimiterEffect::Voice>(limiter,
                                                     [&model, t](float l, float r)
                                                     {
                                                         const float level =
                                                             model.step(std::fabs((l + r) * 0.5f));
                                                         const float gain = level > t ? t / level : 1.0f;
                                                         return std::make_pair(l * gain, r * gain);
                                                     });
    EXPECT_GT(o.restingBlocks, 0);
    EXPECT_EQ(o.restingPeak, 0.0f);
    EXPECT_EQ(o.largestError, 0.0f);
    EXPECT_TRUE(o.awakeAfterSignal);
    EXPECT_GT(o.firstFrameBack, 0.0f);
}
/** Noise, then zeros until the module's voice rests; answers the voice, null where it never rests. */
template <class V> V* bringToRest(Reru::ReruEffect* module)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    EffectTest::Stereo audio(blockFrames);
    for (int b = 0; b < 20; ++b)
    {
        for (std::int32_t i = 0; i < blockFrames; ++i)
        {
            audio.left[i] = uniform(random);
            audio.right[i] = uniform(random);
        }
        EffectTest::process(module, audio);
    }
    for (int b = 0; b < 5 * blocksPerSecond; ++b)
    {
        EffectTest::Stereo zeros(blockFrames);
        EffectTest::process(module, zeros);
        auto* voice = EffectTest::activeVoice<V>(module);
        if (voice != nullptr && voice->isResting()) return voice;
    }
    return nullptr;
}

// A voice at rest skips zeros only while its detector holds what it came to rest with: one moved
// since steps the next zeros again, and does not rest on them.
TEST_F(RestingDynamics, ADetectorMovedAtRestStepsTheNextZeros)
{
    {
        SCOPED_TRACE("compressor");
        auto* compressor = rig.add<CompressorEffect>("@Compressor");
        ASSERT_NE(compressor, nullptr);
        auto* voice = bringToRest<CompressorEffect::Voice>(compressor);
        ASSERT_NE(voice, nullptr);
        voice->detector.meanSquare = 0.25f;
        EffectTest::Stereo zeros(blockFrames);
        EffectTest::process(compressor, zeros);
        EXPECT_LT(voice->detector.meanSquare, 0.25f);
        EXPECT_FALSE(voice->isResting());
    }
    {
        SCOPED_TRACE("limiter");
        auto* limiter = rig.add<DezadLimiterEffect>("@AMBLMT");
        ASSERT_NE(limiter, nullptr);
        auto* voice = bringToRest<DezadLimiterEffect::Voice>(limiter);
        ASSERT_NE(voice, nullptr);
        voice->detector.envelope = 0.25f;
        EffectTest::Stereo zeros(blockFrames);
        EffectTest::process(limiter, zeros);
        EXPECT_LT(voice->detector.envelope, 0.25f);
        EXPECT_FALSE(voice->isResting());
    }
}
} // namespace
