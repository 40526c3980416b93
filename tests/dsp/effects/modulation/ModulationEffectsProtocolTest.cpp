// plume-libs: plume_allocation_counter
// What every stereo and chorus effect shares: the silent-input tail and its pending-change block,
// and no allocation once prepared.
#include "tests/dsp/effects/ModulationEffectHarness.h"

#include "dsp/effects/modulation/Chorus.h"
#include "dsp/effects/modulation/DimensionChorus.h"
#include "dsp/effects/modulation/Ensemble.h"
#include "dsp/effects/modulation/MultiChorus.h"
#include "dsp/effects/modulation/StereoPanTrim.h"
#include "dsp/effects/modulation/StereoWidth.h"
#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Duzar::Ruzave;
using namespace ModulationEffectsTest;

namespace
{
struct Kind
{
    const char* name;
    std::function<std::unique_ptr<TarnEffect>(vqDSP_Parent*)> make;
    /** A parameter whose change sets the pending flag. */
    int64_t someParameter;
    /** Whether a still audible output restarts the tail. */
    bool rearmsOnOutput;
};

template <typename E> std::function<std::unique_ptr<TarnEffect>(vqDSP_Parent*)> maker()
{
    return [](vqDSP_Parent* parent) { return std::make_unique<E>(parent, nullptr); };
}

const Kind kinds[] = {
    {"pan and trim", maker<StereoPanTrim>(), StereoPanTrim::panLeft, false},
    {"width", maker<StereoWidth>(), StereoWidth::low, false},
    {"chorus", maker<Chorus>(), Chorus::mix, true},
    {"multi-voice chorus", maker<MultiChorus>(), MultiChorus::mix, false},
    {"dimension chorus", maker<DimensionChorus>(), DimensionChorus::mix, false},
    {"ensemble", maker<Ensemble>(), Ensemble::mix, false},
};

/** One effect with its stream, rendering in place block by block. */
struct Runner
{
    explicit Runner(const Kind& kind, float rate = 44100.0f) : stream(rate, 128), effect(kind.make(&parent))
    {
        effect->prepare(stream.get());
    }

    /** Renders one block; returns whether it was rendered (output-silent bit clear). */
    bool block(Stereo& buffers, bool inputSilent)
    {
        int64_t flags = inputSilent ? vqDSP::flagInputSilent : 0;
        const float* in[2] = {buffers.left.data(), buffers.right.data()};
        float* out[2] = {buffers.left.data(), buffers.right.data()};
        effect->process(in, out, int64_t(buffers.size()), &flags, 0);
        return (flags & vqDSP::flagOutputSilent) == 0;
    }

    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream;
    std::unique_ptr<TarnEffect> effect;
};
} // namespace

TEST(ModulationEffects, SilentInputStopsAfterTheTail)
{
    // 0.2 s at 44.1 kHz is 8820 samples: 69 silent blocks of 128 are still rendered. The chorus
    // also restarts the tail while its output is audible, which its short echo is for 3 blocks.
    for (const auto& kind : kinds)
    {
        SCOPED_TRACE(kind.name);
        Runner fx(kind);
        for (uint32_t b = 0; b < 100; ++b)
        {
            Stereo noise = noiseStereo(128, b);
            ASSERT_TRUE(fx.block(noise, false));
        }
        int rendered = 0;
        for (int b = 0; b < 200; ++b)
        {
            Stereo silence(128);
            if (!fx.block(silence, true)) break;
            ++rendered;
        }
        if (kind.rearmsOnOutput)
        {
            EXPECT_GT(rendered, 69);
            EXPECT_LT(rendered, 80);
        }
        else
            EXPECT_EQ(rendered, 69);

        // Further silent blocks are skipped and left untouched ...
        Stereo untouched(128, 0.25f, 0.25f);
        EXPECT_FALSE(fx.block(untouched, true));
        EXPECT_EQ(untouched.left[7], 0.25f);
        // ... until a parameter changes: one more block, then silence again.
        fx.effect->setParameter(kind.someParameter, fx.effect->getParameter(kind.someParameter));
        Stereo once(128);
        EXPECT_TRUE(fx.block(once, true));
        Stereo after(128);
        EXPECT_FALSE(fx.block(after, true));
    }
}

TEST(ModulationEffects, TheChorusRunsOnWhileItsFeedbackRings)
{
    Runner fx(kinds[2]);
    fx.effect->setParameter(Chorus::feedback, 1.0f);
    fx.effect->setParameter(Chorus::mix, 1.0f);
    for (uint32_t b = 0; b < 400; ++b)
    {
        Stereo noise = noiseStereo(128, b);
        fx.block(noise, false);
    }
    int rendered = 0;
    Stereo silence(128);
    while (fx.block(silence, true) && rendered < 20000)
    {
        ++rendered;
        silence = Stereo(128);
    }
    EXPECT_GT(rendered, 200);
    EXPECT_LT(rendered, 20000);
}

TEST(ModulationEffects, TheEnsembleCutsItsRingingTailAfterTheTail)
{
    // Long delays make the fixed feedback ring well past 0.2 s; the ensemble stops anyway.
    Runner fx(kinds[5]);
    fx.effect->setParameter(Ensemble::delay, 1.0f);
    fx.effect->setParameter(Ensemble::depth, 1.0f);
    fx.effect->setParameter(Ensemble::mix, 1.0f);
    for (uint32_t b = 0; b < 400; ++b)
    {
        Stereo noise = noiseStereo(128, b);
        fx.block(noise, false);
    }
    int rendered = 0;
    float lastPeak = 0.0f;
    Stereo silence(128);
    while (fx.block(silence, true) && rendered < 1000)
    {
        ++rendered;
        lastPeak = peak(silence.left);
        silence = Stereo(128);
    }
    EXPECT_EQ(rendered, 69);
    EXPECT_GT(lastPeak, 1e-3f);
}

TEST(ModulationEffects, NothingAllocatesOncePrepared)
{
    for (const auto& kind : kinds)
    {
        SCOPED_TRACE(kind.name);
        Runner fx(kind);
        std::vector<Stereo> blocks;
        for (uint32_t b = 0; b < 64; ++b)
            blocks.push_back(noiseStereo(128, b));
        const int64_t parameters = fx.effect->getParameterCount(1);

        const long before = TestSupport::allocationCountOnThisThread();
        for (size_t b = 0; b < blocks.size(); ++b)
        {
            // Every parameter moves now and then, the voice layouts and modes included.
            const int64_t index = int64_t(b) % parameters;
            fx.effect->setParameter(index, float(b % 5) / 4.0f);
            fx.block(blocks[b], b % 16 > 12);
            size_t size = 0;
            fx.effect->getProperty(fourCharCode("lfo "), &size);
        }
        fx.effect->prepare(fx.stream.get()); // the same rate: buffers are reused
        for (auto& block : blocks)
            fx.block(block, false);
        EXPECT_EQ(TestSupport::allocationCountOnThisThread(), before);
    }
}
