// A dense pattern of the demo kit's low drums through a layer: at 64 voices every hit plays to its
// end; at 16 voices the oldest hits are stolen, and they fade out rather than click. What stealing
// takes away (the render at 16 voices less the one at 64) must move smoothly, as it does not when
// the stolen voices are cut off at once.
#include "SamplerRig.h"

#include "engine/layers/ReruLayer.h"
#include "framework/modules/VoiceManager.h"
#include "tools/DemoKit/DemoKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
using DemoKit::Drum;

constexpr int block = 64;
constexpr int spacing = 1216; // a hit every 19 blocks, about 25 ms
constexpr int length = 72000; // 1.5 seconds

struct Played
{
    std::vector<float> left;
    std::vector<float> right;
    std::int32_t mostVoices = 0;
    std::int64_t fading = 0;
};

/** Kick and toms in turn, one every spacing frames, on a layer of the given polyphony whose
    stolen voices fade over the given time. */
Played playLowDrums(int polyphony, float stealFadeMs)
{
    SamplerTest::Rig rig;
    Reru::Sampler::Engine* sampler = rig.addSampler();
    EXPECT_NE(sampler, nullptr);
    if (sampler == nullptr) return {};
    EXPECT_EQ(sampler->loadMultisample(DemoKit::multisampleFileName),
              Reru::Sampler::Engine::LoadResult::loaded);
    rig.layer->layerSettings.stealVoiceFadeOutTimeMs = stealFadeMs;
    rig.layer->layerSettings.computeInverses();
    rig.layer->layerSettings.polyphony = polyphony;
    rig.layer->applyPolyphony(polyphony);
    rig.render(block);
    rig.left.clear();
    rig.right.clear();

    const Drum drums[] = {Drum::kick, Drum::lowTom, Drum::midTom, Drum::highTom};
    Played played;
    Vuvazi::IVoiceManager* manager = rig.layer->voiceManager.load();
    for (int done = 0, hit = 0; done < length; done += block)
    {
        if (done % spacing < block)
        {
            rig.noteOn(DemoKit::noteOf(drums[hit % 4]), 70 + (hit * 29) % 57);
            ++hit;
        }
        rig.render(block, block,
                   [&]
                   {
                       played.mostVoices = std::max(played.mostVoices, rig.layer->getNumActiveVoices());
                       played.fading += manager != nullptr ? manager->getFadingVoices() : 0;
                   });
    }
    played.left = rig.left;
    played.right = rig.right;
    return played;
}

/** The largest step from one sample to the next of a less b, over both channels. */
float largestStepOfDifference(const Played& a, const Played& b)
{
    float largest = 0.0f;
    for (const auto& [x, y] : {std::pair{&a.left, &b.left}, std::pair{&a.right, &b.right}})
        for (std::size_t i = 1; i < x->size() && i < y->size(); ++i)
            largest = std::max(largest, std::fabs(((*x)[i] - (*y)[i]) - ((*x)[i - 1] - (*y)[i - 1])));
    return largest;
}

float largestStep(const std::vector<float>& x)
{
    float largest = 0.0f;
    for (std::size_t i = 1; i < x.size(); ++i)
        largest = std::max(largest, std::fabs(x[i] - x[i - 1]));
    return largest;
}
} // namespace

TEST(SamplerPolyphony, SixtyFourVoicesPlayEveryHitAndSixteenStealWithoutAClick)
{
    const Played all = playLowDrums(64, 3.0f);
    EXPECT_GT(all.mostVoices, 16) << "the pattern needs more than sixteen voices";
    EXPECT_LE(all.mostVoices, 64);
    EXPECT_EQ(all.fading, 0) << "no hit is stolen";

    const Played stolen = playLowDrums(16, 3.0f);
    const Played cut = playLowDrums(16, 0.0f);
    EXPECT_GT(stolen.fading, 0) << "sixteen voices steal";
    EXPECT_LE(stolen.mostVoices, 16 + 2) << "a stolen voice fades beside the new one";

    // Cut off at once, a stolen voice leaves a step as high as its level at that moment; faded
    // out over a few milliseconds, what is taken away moves no faster than the drums themselves.
    const float fadedStep = largestStepOfDifference(stolen, all);
    const float cutStep = largestStepOfDifference(cut, all);
    const float ownStep = std::max(largestStep(all.left), largestStep(all.right));
    EXPECT_GT(cutStep, 4.0f * fadedStep);
    EXPECT_LT(fadedStep, ownStep);
}
