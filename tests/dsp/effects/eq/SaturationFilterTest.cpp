// plume-libs: plume_allocation_counter
// The saturation filter effect: its fade-in after prepare, the faded switch of responses that waits
// for reset(), its glides and output gain, the silence protocol, the one-frame path, its
// parameters, finite output at every extreme and no allocation while it renders.
#include "dsp/effects/eq/SaturationFilter.h"

#include "dsp/foundation/vqParameterType.h"
#include "tests/support/alloc/AllocationCounter.h"
#include "tests/support/dsp/DspTestKit.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Duzar::Ruzave::SaturationFilter;
using Duzar::Ruzave::vqDSP;
using TestSupport::Dsp::noise;
using TestSupport::Dsp::peakOf;
using TestSupport::Dsp::sine;

// Rig renders whole blocks of this size and checks no range, so a signal must hold start plus the
// requested blocks: 48000 samples hold 93 full blocks, and a request past that would read beyond
// the vector.
constexpr int64_t blockFrames = 512;

/** The normalised value of an option index in a list of count options. */
float optionValue(int32_t index, int32_t count)
{
    // Option 0 gives 0 and the last option gives 1, so option 10 of 23 gives 10 / 22 = 0.4545. A
    // count of 1 would divide by zero, so count must be at least 2.
    return float(index) / float(count - 1);
}

/** One effect on its own stream, prepared, rendering a stereo signal block by block. */
struct Rig
{
    // Construction only builds the effect. Each test calls prepare() itself, usually after its
    // setParameter() calls, so that those values are in place from the first sample instead of
    // being glided or faded to.
    explicit Rig(float sampleRate = 48000.0f) : stream(sampleRate, int32_t(blockFrames))
    {
        effect = std::make_unique<SaturationFilter>(&parent, stream.get());
    }

    /** Renders the next block of signal (the same on both channels) and answers the left output. */
    std::vector<float> block(const std::vector<float>& signal, size_t start, int64_t flags = 0)
    {
        // The signal is copied twice because the effect is run in place: the same pointers serve
        // as input and output, and the caller's signal must survive for later blocks.
        std::vector<float> left(signal.begin() + long(start), signal.begin() + long(start + blockFrames));
        std::vector<float> right = left;
        float* channels[2] = {left.data(), right.data()};
        // process() takes the flags by pointer and may rewrite them, so it works on this member
        // and not on the argument.
        lastFlags = flags;
        effect->process(channels, channels, blockFrames, &lastFlags, 0);
        return left;
    }

    /** Renders count blocks from start, joined. */
    std::vector<float> render(const std::vector<float>& signal, size_t start, int blocks)
    {
        std::vector<float> out;
        for (int b = 0; b < blocks; ++b)
        {
            // Each block starts where the previous one ended, so the effect sees one unbroken
            // signal. A test that calls render() several times keeps this up by passing the block
            // count so far times blockFrames.
            const std::vector<float> one = block(signal, start + size_t(b) * blockFrames);
            out.insert(out.end(), one.begin(), one.end());
        }
        return out;
    }

    // The effect is built with pointers to parent and stream, so both are declared before it: they
    // are constructed first and destroyed after it.
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream;
    std::unique_ptr<SaturationFilter> effect;
    int64_t lastFlags = 0;
};

TEST(SaturationFilter, OutputRisesOverThirtyMillisecondsAfterPrepare)
{
    // The same effect once faded in on silence is the reference: the fresh one must give
    // fade·reference, the fade rising by 1/1440 per sample at 48 kHz.
    const std::vector<float> signal = sine(48000, 440.0, 48000.0, 0.5f);
    const std::vector<float> silence(2048, 0.0f);
    Rig fresh, settled;
    fresh.effect->prepare(fresh.stream.get());
    settled.effect->prepare(settled.stream.get());
    // Four blocks are 2048 samples, more than the 1440 of the fade, so the reference is at full
    // level when the tone starts. The silence vector holds exactly those four blocks.
    settled.render(silence, 0, 4);
    ASSERT_EQ(settled.effect->getChangeState(), SaturationFilter::running);

    const std::vector<float> a = fresh.render(signal, 0, 4), b = settled.render(signal, 0, 4);
    double worst = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        // The first sample already has one step of the ramp, hence i + 1: sample 0 is scaled by
        // 1/1440, sample 719 by 0.5, and from sample 1439 on the factor stays at 1.
        const double fade = std::min(1.0, double(i + 1) / 1440.0);
        worst = std::max(worst, std::fabs(a[i] - fade * b[i]));
    }
    EXPECT_LT(worst, 2e-3);
    // Without this check two silent outputs would match each other and the comparison above would
    // prove nothing.
    EXPECT_GT(peakOf(b), 0.2);
    EXPECT_EQ(fresh.effect->getChangeState(), SaturationFilter::running);
}

TEST(SaturationFilter, ResponseChangeFadesOutWaitsForIdleThenFadesIn)
{
    const std::vector<float> signal = sine(48000 * 2, 100.0, 48000.0, 0.5f);
    Rig rig;
    rig.effect->setParameter(SaturationFilter::cutoffFrequency, 0.6f);
    rig.effect->prepare(rig.stream.get());
    const std::vector<float> before = rig.render(signal, 0, 12);
    // The last 2048 samples hold more than four periods of the 100 Hz tone (480 samples each) and
    // lie well after the 1440-sample fade-in, so their peak is the settled level that later checks
    // are scaled by.
    const double steady = peakOf(before, before.size() - 2048);
    ASSERT_GT(steady, 0.2);

    rig.effect->setParameter(SaturationFilter::filterResponse, optionValue(10, 23)); // HP2
    // Three blocks are 1536 samples, so the 1440-sample fade-out ends inside them and leaves 96
    // samples that must be exactly zero.
    const std::vector<float> fading = rig.render(signal, 12 * blockFrames, 3);
    EXPECT_EQ(rig.effect->getChangeState(), SaturationFilter::waitingForReset);
    // Linear to zero over 1440 samples, then nothing.
    EXPECT_GT(peakOf(fading, 0, 240), 0.7 * steady);
    // Between samples 1200 and 1440 the fade falls from 240/1440 = 0.17 to 0, which stays under
    // 0.2. In the first 240 samples it is still above 0.83, and that window is half a period of
    // the tone, so it is sure to hold a peak.
    EXPECT_LT(peakOf(fading, 1200, 1440), 0.2 * steady);
    EXPECT_EQ(peakOf(fading, 1440), 0.0);
    // The old response stays in use although the new one is already stored and the output is
    // silent; only reset() makes the exchange.
    EXPECT_EQ(rig.effect->getResponseInUse(), 0);

    // The effect stays silent for as long as no reset() comes, here for another 2048 samples, more
    // than a whole fade would take.
    const std::vector<float> waiting = rig.render(signal, 15 * blockFrames, 4);
    EXPECT_EQ(peakOf(waiting), 0.0);

    // reset() adopts the stored response and arms the fade-in, but the fade itself advances only
    // while blocks are rendered, so the state is readyToFadeIn and not yet running.
    rig.effect->reset();
    EXPECT_EQ(rig.effect->getChangeState(), SaturationFilter::readyToFadeIn);
    EXPECT_EQ(rig.effect->getResponseInUse(), 10);
    const std::vector<float> after = rig.render(signal, 19 * blockFrames, 24);
    // The first 64 samples are scaled by at most 64/1440 = 0.044, while the second window lies
    // around the end of the ramp.
    EXPECT_LT(peakOf(after, 0, 64), peakOf(after, 1400, 1600));
    EXPECT_EQ(rig.effect->getChangeState(), SaturationFilter::running);
    // A high-pass far above the tone: the new response is the one heard.
    EXPECT_LT(peakOf(after, after.size() - 2048), 0.2 * steady);
}

TEST(SaturationFilter, OutputGainIsTheLinearValueAndDriveTheNormalisedOne)
{
    const std::vector<float> signal = noise(48000, 21, 0.5f);
    Rig full, half;
    // The gain is set before prepare(), so no glide from 1 to 0.5 disturbs the first samples and
    // the two outputs can be compared from sample 0.
    half.effect->setParameter(SaturationFilter::outputGain, 0.5f);
    for (Rig* r : {&full, &half})
    {
        r->effect->setParameter(SaturationFilter::filterMode, 1.0f);
        r->effect->prepare(r->stream.get());
    }
    const std::vector<float> a = full.render(signal, 0, 8), b = half.render(signal, 0, 8);
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_NEAR(b[i], 0.5f * a[i], 1e-6f + 1e-6f * std::fabs(a[i])) << i;

    char text[32];
    full.effect->getParameterDescriptor(SaturationFilter::distortionGain)
        ->type->valueToText(text, sizeof text, 0.5f);
    // The drive has two scales: its parameter type shows a stored 0.5 as 6.0, while getDrive() and
    // the cores work with the stored 0.5 itself.
    EXPECT_STREQ(text, "6.0");
    full.effect->setParameter(SaturationFilter::distortionGain, 0.5f);
    // A drive change on a prepared effect is glided, so 40 blocks (20480 samples) are rendered
    // before the final value is read.
    full.render(signal, 0, 40);
    EXPECT_FLOAT_EQ(full.effect->getDrive(), 0.5f);
    // The cores follow the glide sample by sample; its last snap to the target is the effect's own.
    EXPECT_NEAR(full.effect->getLadderCore(0).getDrive(), 0.5f, 2e-3f);
}

TEST(SaturationFilter, SilentInputStopsWritingAfterTheTailUnlessARampIsPending)
{
    const std::vector<float> signal = noise(48000, 3, 0.5f);
    Rig rig;
    rig.effect->prepare(rig.stream.get());
    // Long enough for the bias glide of a fresh character to end: while it runs, its trace through
    // the character high-pass keeps the output above the silence threshold.
    for (int b = 0; b < 6; ++b)
        rig.render(signal, 0, 80);

    std::vector<float> zeros(blockFrames, 0.0f);
    std::vector<float> outLeft(blockFrames), outRight(blockFrames);
    // Input and output are separate buffers here, unlike in Rig::block(), so that an output the
    // effect leaves alone can be told from one it has written.
    const float* in[2] = {zeros.data(), zeros.data()};
    float* out[2] = {outLeft.data(), outRight.data()};
    auto silentBlock = [&]()
    {
        // The value 7 marks samples that were not written. It is put back before each block, so
        // every call shows what that block alone did.
        std::fill(outLeft.begin(), outLeft.end(), 7.0f);
        int64_t flags = vqDSP::flagInputSilent;
        rig.effect->process(in, out, blockFrames, &flags, 0);
        return flags;
    };
    int blocks = 0;
    // Counts the blocks rendered before the effect first reports a silent output. The limit of 100
    // ends the loop if that report never comes.
    while ((silentBlock() & vqDSP::flagOutputSilent) == 0 && blocks < 100)
        ++blocks;
    // 0.2 s is 9600 samples; the filter's own decay above the silence threshold restarts the
    // countdown for a few blocks more.
    EXPECT_GE(blocks, 9600 / blockFrames);
    // The lower bound above is an integer division, 9600 / 512 = 18, so the block in which the
    // countdown ends does not have to be counted.
    EXPECT_LE(blocks, 40);
    EXPECT_EQ(outLeft[0], 7.0f);
    // The report has to hold on the following block too, and that block must again leave the
    // buffer untouched.
    EXPECT_TRUE(silentBlock() & vqDSP::flagOutputSilent);
    EXPECT_EQ(outLeft[100], 7.0f);

    rig.effect->setParameter(SaturationFilter::distortionGain, 0.8f);
    // The new drive starts a glide, which advances only while blocks are processed. The output is
    // still reported silent, but the buffer is written, so the flag alone does not tell whether a
    // block was skipped.
    const int64_t flags = silentBlock();
    EXPECT_TRUE(flags & vqDSP::flagOutputSilent);
    EXPECT_NE(outLeft[100], 7.0f); // the ramp needs the block processed
}

TEST(SaturationFilter, OneFramePathRunsTheLadderCoresWithoutGainOrFade)
{
    Rig rig;
    // With an output gain of 0 the block path would give silence, so any level measured below
    // shows that processFrame() leaves the gain out.
    rig.effect->setParameter(SaturationFilter::outputGain, 0.0f);
    rig.effect->prepare(rig.stream.get());
    ASSERT_EQ(rig.effect->getModeInUse(), 0); // DCF
    const float smoothedBefore = rig.effect->getLadderCore(0).getSmoothedCutoff();
    const std::vector<float> in = noise(256, 9, 0.5f);
    double peak = 0.0;
    for (float x : in)
    {
        // The channels get opposite signs, and each one is passed as its own pointer to a single
        // sample.
        const float inputs[2] = {x, -x};
        float outputs[2] = {0.0f, 0.0f};
        const float* ins[2] = {&inputs[0], &inputs[1]};
        float* outs[2] = {&outputs[0], &outputs[1]};
        rig.effect->processFrame(ins, outs);
        ASSERT_TRUE(std::isfinite(outputs[0]) && std::isfinite(outputs[1]));
        peak = std::max(peak, double(std::fabs(outputs[0])));
    }
    EXPECT_GT(peak, 0.05); // output gain 0 and a fade at 0 do not apply here
    // The smoothed cutoff moves only if the core has really been ticked, so this shows that the
    // ladder cores made the output.
    EXPECT_NE(rig.effect->getLadderCore(0).getSmoothedCutoff(), smoothedBefore);
    // The default saturation type is 1.0, the last option, which is index 5. Looking at core 1
    // shows that the right channel was run as well.
    EXPECT_EQ(rig.effect->getLadderCore(1).getAppliedCharacter(), 5);
    EXPECT_EQ(rig.effect->getDcfCore(0).getAppliedCharacter(), -1); // never run
}

TEST(SaturationFilter, ParametersMapAsTheirTypesSay)
{
    Rig rig;
    rig.effect->prepare(rig.stream.get());
    struct Case
    {
        // The index in the descriptor table is also the number that setParameter() takes, so the
        // order of these rows is part of what is tested.
        int64_t index;
        const char* id;
        const char* name;
        float defaultValue;
    } cases[] = {
        {0, "FilterType", "Filter Mode", 0.0f},           {1, "FilterAlgorithm", "Filter Type", 0.0f},
        {2, "DistortionMode", "Saturation Type", 1.0f},   {3, "DistortionGain", "Saturation Drive", 0.0f},
        {4, "CutoffFrequency", "Cutoff Frequency", 1.0f}, {5, "ResonanceFactor", "Resonance", 0.1f},
        {6, "OutputGain", "Output Gain", 1.0f},
    };
    EXPECT_EQ(rig.effect->getParameterCount(0), 7);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        const auto* d = rig.effect->getParameterDescriptor(c.index);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->id, c.id);
        EXPECT_STREQ(d->name, c.name);
        EXPECT_EQ(d->defaultValue, c.defaultValue);
    }

    // Stored values are unchecked; option indices are taken from them held to 0 … 1.
    rig.effect->setParameter(SaturationFilter::filterResponse, 7.0f);
    rig.effect->setParameter(SaturationFilter::distortionMode, -2.0f);
    rig.effect->setParameter(SaturationFilter::filterMode, 3.0f);
    rig.effect->setParameter(SaturationFilter::cutoffFrequency, 0.0f);
    // Sixteen blocks let the fade-out finish and the cutoff glide reach its end before reset()
    // takes over the stored options.
    rig.render(noise(8192, 1), 0, 16);
    rig.effect->reset();
    // The stored 7 is held to 1 and gives the last of 23 responses, -2 is held to 0, and 3 is held
    // to 1, which gives the second mode.
    EXPECT_EQ(rig.effect->getResponseInUse(), 22);
    EXPECT_EQ(rig.effect->getCharacterInUse(), 0);
    EXPECT_EQ(rig.effect->getModeInUse(), 1);
    // A stored cutoff of 0 means 55 Hz. The ladder takes the cubed ratio to the power 0.33, a
    // total exponent of 0.99, and gets about 0.002391; the DCF core is linear and gets 0.002234.
    // The tolerance of 1e-6 keeps the two laws apart.
    const double ratio = 55.0 / 48000.0;
    EXPECT_NEAR(rig.effect->getLadderCore(0).getCutoffTarget(), 1.95 * std::pow(ratio * ratio * ratio, 0.33),
                1e-6);
    EXPECT_NEAR(rig.effect->getDcfCore(1).getCutoffTarget(), 1.95 * ratio, 1e-6);
}

TEST(SaturationFilter, FiniteAtEveryExtremeAndRate)
{
    struct Case
    {
        float rate, mode, response, character, drive, cutoff, resonance;
    } cases[] = {
        {44100.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f}, {44100.0f, 1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f},
        {96000.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f}, {96000.0f, 0.0f, 1.0f, 0.2f, 0.0f, 0.0f, 0.0f},
        {96000.0f, 1.0f, 0.5f, 0.6f, 1.0f, 1.0f, 1.0f}, {44100.0f, 1.0f, 0.3f, 0.4f, 1.0f, 0.3f, 1.0f},
        {22050.0f, 0.0f, 0.9f, 0.8f, 1.0f, 1.0f, 1.0f}, {22050.0f, 1.0f, 0.9f, 0.2f, 1.0f, 1.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.rate) + " mode " + std::to_string(c.mode) + " response " +
                     std::to_string(c.response) + " character " + std::to_string(c.character));
        Rig rig(c.rate);
        // The values stand in parameter index order, since the loop below uses the position as the
        // index; the closing 1.0 is the output gain.
        const float values[] = {c.mode, c.response, c.character, c.drive, c.cutoff, c.resonance, 1.0f};
        for (int64_t i = 0; i < SaturationFilter::parameterCount; ++i)
            rig.effect->setParameter(i, values[i]);
        rig.effect->prepare(rig.stream.get());
        std::vector<float> loud = noise(size_t(c.rate), 17, 1.0f);
        // Because 997 is odd, the index is even and odd in turn, so the spikes alternate between
        // -1000 and 1000, and they fall at changing places within the 512-frame blocks.
        for (size_t i = 0; i < loud.size(); i += 997)
            loud[i] = i % 2 ? 1000.0f : -1000.0f;
        const std::vector<float> out = rig.render(loud, 0, int(loud.size() / blockFrames));
        EXPECT_TRUE(TestSupport::Dsp::allFinite(out));
        // The bound equals the height of the spikes, so output that is finite but still growing is
        // caught as well.
        EXPECT_LT(peakOf(out), 1e3);
    }
}

TEST(SaturationFilter, RenderingFadesAndSwitchesAllocateNothing)
{
    const std::vector<float> signal = noise(48000, 5, 0.5f);
    Rig rig;
    rig.effect->prepare(rig.stream.get());
    // These two blocks cover 1024 of the 1440 samples of the fade-in, so the first change of
    // response in the loop arrives while the fade is still running.
    rig.render(signal, 0, 2);
    std::vector<float> left(blockFrames), right(blockFrames);
    float* channels[2] = {left.data(), right.data()};
    // The count is taken after the effect and all buffers exist, so everything from here on must
    // manage without the heap, including setParameter() and reset().
    const long before = TestSupport::allocationCountOnThisThread();
    for (int b = 0; b < 60; ++b)
    {
        if (b % 10 == 0)
        {
            rig.effect->setParameter(SaturationFilter::filterMode, float(b / 10 % 2));
            rig.effect->setParameter(SaturationFilter::filterResponse, optionValue(b % 23, 23));
            rig.effect->setParameter(SaturationFilter::distortionGain, float(b % 7) / 6.0f);
        }
        // The reset comes five blocks (2560 samples) after each change, long enough for the
        // fade-out to finish, and the five blocks that follow are enough for the fade-in.
        if (b % 10 == 5) rig.effect->reset();
        rig.effect->setParameter(SaturationFilter::cutoffFrequency, float(b % 13) / 12.0f);
        std::copy_n(signal.begin() + (b % 80) * blockFrames, blockFrames, left.begin());
        std::copy_n(signal.begin() + (b % 80) * blockFrames, blockFrames, right.begin());
        // The last nine blocks carry the silent-input flag, so the handling of that flag is
        // counted too.
        int64_t flags = b > 50 ? vqDSP::flagInputSilent : 0;
        rig.effect->process(channels, channels, blockFrames, &flags, 0);
        const float x[2] = {0.1f, 0.2f};
        float y[2];
        const float* ins[2] = {&x[0], &x[1]};
        float* outs[2] = {&y[0], &y[1]};
        rig.effect->processFrame(ins, outs);
    }
    EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
}
} // namespace
