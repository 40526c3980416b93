// plume-libs: plume_dsp_patch plume_allocation_counter
// plume-sanitize: address
// What a patch and the audio thread may rely on with the trance gate, the beat cutter and the DJ
// platter: each is reached by its class name as an effect and renders as a part of a patch;
// steady rendering with parameter writes, commands, transport jumps and resets allocates nothing;
// and every parameter at its extremes, at 40 and 200 bpm and before the song start, gives finite
// output.
#include "dsp/effects/delays/BeatCutter.h"
#include "dsp/effects/delays/DJPlatter.h"
#include "dsp/effects/delays/TranceGate.h"
#include "dsp/foundation/Random.h"
#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/patch/TarnPatch.h"
#include "tests/dsp/effects/delays/TempoRig.h"
#include "tests/support/alloc/AllocationCounter.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
// Each test is instantiated for three transport-driven effects, and the specialisations of this
// template supply what differs between them: the class name, the parameter counts and two
// parameter indices. The primary template has no definition, so an effect added to the type list
// without a specialisation does not compile. One test creates the effect by name and through a
// patch, the others drive it directly or through a tempo rig. Parameters are written before
// prepare, and the random generator is seeded where a run has to be repeatable.
template <class Effect> struct Named;
template <> struct Named<TranceGate>
{
    static constexpr const char* name = "TranceGate";
    // The two values that getParameterCount returns for 0 and 1; the difference, 32 for the gate,
    // is the hidden parameters.
    static constexpr int64_t visible = 13, total = 45;
    // The allocation test rewrites this parameter in quarters from 0 to 1 while audio is running.
    static constexpr int64_t busy = TranceGate::filterModeParameter;
    // Carries 0.75 through the saved state, so it has to be a parameter that can hold such a value
    // between its ends.
    static constexpr int32_t continuous = TranceGate::attackParameter;
};
template <> struct Named<BeatCutter>
{
    static constexpr const char* name = "BeatCutter";
    static constexpr int64_t visible = 18, total = 19;
    static constexpr int64_t busy = BeatCutter::repeatParameter;
    static constexpr int32_t continuous = BeatCutter::reorderParameter;
};
template <> struct Named<DJPlatter>
{
    static constexpr const char* name = "DJPlatter";
    static constexpr int64_t visible = 4, total = 7;
    static constexpr int64_t busy = DJPlatter::onParameter;
    static constexpr int32_t continuous = DJPlatter::hpParameter; // hidden
};

template <class Effect> struct TransportEffects : testing::Test
{
};
using Effects = testing::Types<TranceGate, BeatCutter, DJPlatter>;
TYPED_TEST_SUITE(TransportEffects, Effects);

/** Every probability at 50 % for the cutter, On for the platter, the phaser for the gate. */
template <class Effect> void makeBusy(TempoRigs::TempoRig<Effect>& rig)
{
    if constexpr (std::is_same_v<Effect, BeatCutter>)
    {
        for (int64_t i :
             {BeatCutter::repeatParameter, BeatCutter::reorderParameter, BeatCutter::gateParameter,
              BeatCutter::scratchParameter, BeatCutter::freezeParameter, BeatCutter::randomRateParameter,
              BeatCutter::randomSweepParameter})
            rig.set(i, 0.5f);
    }
    else if constexpr (std::is_same_v<Effect, DJPlatter>)
        rig.set(DJPlatter::onParameter, 1.0f);
    else
        rig.set(TranceGate::filterModeParameter, 1.0f);
}
} // namespace

TYPED_TEST(TransportEffects, CreatedByNameAndRenderedInAPatch)
{
    using Info = Named<TypeParam>;
    // Has to come first: both createInstance and the patch look the effect up by this name.
    TarnClassRegistry::registerClass(Info::name, &createTarnObject<TypeParam>, kindEffect);
    EXPECT_EQ(TarnClassRegistry::kindOf(Info::name), kindEffect);

    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(48000.0f, 256, 128.0);
    TarnPartEntry entry;
    TarnClassRegistry::createInstance(entry, Info::name, &parent, stream.get());
    ASSERT_NE(entry.dsp, nullptr);
    // The test takes over the raw pointer from the entry. The parent is declared earlier and so
    // outlives the effect.
    std::unique_ptr<vqDSP> dsp(entry.dsp);
    EXPECT_EQ(entry.kind, kindEffect);
    ASSERT_NE(dynamic_cast<TypeParam*>(dsp.get()), nullptr);
    EXPECT_EQ(dsp->getParameterCount(0), Info::visible);
    EXPECT_EQ(dsp->getParameterCount(1), Info::total);
    dsp.reset();

    TarnPatch patch(nullptr, stream.get(), nullptr, nullptr, nullptr);
    // The patch builds its own part from the Type attribute, independent of the instance created
    // above.
    const std::string text =
        std::string("<?xml version=\"1.0\"?><TarnPatch Version=\"1.0\"><TarnPart Type=\"") + Info::name +
        "\"/></TarnPatch>";
    ASSERT_TRUE(patch.setState(text.c_str(), int64_t(text.size()), false, false));
    ASSERT_EQ(patch.getPartCount(), 1);
    ASSERT_NE(dynamic_cast<TypeParam*>(patch.getPartDsp(0)), nullptr);
    patch.prepare(stream.get());
    double peak = 0.0;
    for (int b = 0; b < 40; ++b)
    {
        std::vector<float> left = TestSupport::Dsp::noise(256, uint32_t(b + 1)), right = left;
        float* channels[2] = {left.data(), right.data()};
        int64_t flags = 0;
        patch.process(channels, channels, 256, &flags, 0);
        ASSERT_TRUE(TestSupport::Dsp::allFinite(left) && TestSupport::Dsp::allFinite(right));
        // The first three blocks are left out of the peak, so the level has to come from the
        // running effect.
        if (b > 2) peak = std::max(peak, TestSupport::Dsp::peakOf(left));
        stream.info.advancePosition(256);
    }
    EXPECT_GT(peak, 0.05); // the effect's sound, rendered by the patch

    // Its state, hidden values included, goes out and comes back through the patch's XML.
    patch.setPartParameterByIndex(0, Info::continuous, 0.75f);
    int64_t size = 0;
    const char* saved = patch.getState(&size);
    ASSERT_NE(saved, nullptr);
    const std::string state(saved, size_t(size));
    // A new patch holds none of the earlier values, so 0.75 can only come back through the saved
    // text. The tolerance below allows for rounding in that text.
    TarnPatch restored(nullptr, stream.get(), nullptr, nullptr, nullptr);
    ASSERT_TRUE(restored.setState(state.c_str(), int64_t(state.size()), false, false));
    ASSERT_EQ(restored.getPartCount(), 1);
    EXPECT_NEAR(restored.getPartDsp(0)->getParameter(Info::continuous), 0.75f, 0.01f);
}

TYPED_TEST(TransportEffects, SteadyRenderingAllocatesNothing)
{
    using Info = Named<TypeParam>;
    seedRandomForThisThread(5);
    TempoRigs::TempoRig<TypeParam> rig(48000.0f, 512, 128.0);
    makeBusy(rig);
    rig.prepare();
    std::vector<float> left = TestSupport::Dsp::noise(512, 1), right = TestSupport::Dsp::noise(512, 2);
    // The commands send only the first six bytes: a step count of 8 and the five values of one
    // step.
    uint8_t bytes[TranceGate::recordSize] = {8, 150, 20, 140, 75, 0};
    // The intervals are different primes, so writes, commands, tempo notices and resets coincide
    // in changing combinations. All effects receive the same commands, including those meant for
    // another one.
    auto block = [&](int b)
    {
        if (b % 17 == 0) rig.set(Info::busy, float(b % 5) / 4.0f);
        if (b % 29 == 0) rig.effect.handleCommand(13 + uint32_t(b % 6), 6, bytes);
        if (b % 31 == 0) rig.effect.handleCommand(BeatCutter::weightsCode, 16, bytes);
        if (b % 37 == 0) rig.effect.tempoChanged(0x4 | 0x20 | 0x40, 0.0f);
        if (b % 7 == 0) rig.effect.reset();
        if (b % 41 == 0) rig.set(0, float(b % 3) / 2.0f);
        // Blocks 33 to 43 of every 44 are flagged as silent.
        rig.run(left, right, (b / 11) % 4 == 3 ? vqDSP::flagInputSilent : 0);
    };
    // Fifty blocks are enough to meet every event before counting starts: block 0 triggers all the
    // intervals, 41 is the longest of them, and the silent stretch from 33 to 43 is included.
    for (int b = 0; b < 50; ++b)
        block(b);
    const long before = TestSupport::allocationCount();
    for (int b = 0; b < 400; ++b)
        block(b);
    EXPECT_EQ(TestSupport::allocationCount() - before, 0);
    // A second prepare at the same rate keeps its buffers.
    const long beforePrepare = TestSupport::allocationCount();
    rig.prepare();
    EXPECT_EQ(TestSupport::allocationCount() - beforePrepare, 0);
}

TYPED_TEST(TransportEffects, FiniteAtEveryExtreme)
{
    for (double tempo : {40.0, 200.0})
    {
        for (float x : {0.0f, 1.0f, 0.5f})
        {
            SCOPED_TRACE(testing::Message() << tempo << " bpm, every parameter at " << x);
            seedRandomForThisThread(9);
            TempoRigs::TempoRig<TypeParam> rig(48000.0f, 512, tempo);
            for (int64_t i = 0; i < rig.effect.getParameterCount(1); ++i)
                rig.set(i, x);
            // Stored values are not checked: some far outside 0 … 1 as well.
            rig.set(1, x > 0.5f ? 3.0f : -2.0f);
            rig.prepare();
            // Six seconds are 4 beats at 40 bpm, so that run stays before the song start
            // throughout. At 200 bpm they are 20 beats, and the position passes zero after about
            // 1.9 seconds.
            rig.stream.info.position = -6.3;
            for (int second = 0; second < 6; ++second)
            {
                if (second == 3) rig.set(0, 1.0f - x);
                // The fifth second is thirty times louder than the rest, and the one after it
                // shows whether the effect recovers.
                const auto out = rig.noise(48000, uint32_t(second + 1), second == 4 ? 15.0f : 0.5f);
                ASSERT_TRUE(TestSupport::Dsp::allFinite(out.left) && TestSupport::Dsp::allFinite(out.right))
                    << second;
                // Catches a feedback path that runs away while its values are still finite.
                ASSERT_LT(TestSupport::Dsp::peakOf(out.left), 1000.0) << second;
            }
        }
    }
}

TYPED_TEST(TransportEffects, RunsUnpreparedAndWithoutAStream)
{
    TestSupport::Dsp::StubParent parent;
    TypeParam effect(&parent, nullptr);
    std::vector<float> left = TestSupport::Dsp::noise(256, 1), right = left;
    float* channels[2] = {left.data(), right.data()};
    int64_t flags = 0;
    effect.process(channels, channels, 256, &flags, 0);
    EXPECT_TRUE(TestSupport::Dsp::allFinite(left) && TestSupport::Dsp::allFinite(right));
    // Preparing without a description must leave the effect able to render, which the next block
    // checks.
    effect.prepare(nullptr);
    effect.process(channels, channels, 256, &flags, 0);
    EXPECT_TRUE(TestSupport::Dsp::allFinite(left) && TestSupport::Dsp::allFinite(right));
    // Nothing can be compared without channels; the call only has to return.
    effect.process(nullptr, nullptr, 256, &flags, 0);
}
