/*
 * Checks the filter through process() and its state getters: the low-frequency gain, the range of
 * the modulated cutoff, the fades between modes, the tempo-synced LFO and the input offset.
 * FilterRig feeds one signal to both channels block by block, returns the left output and calls a
 * hook after each block, so the tests see the filter's state at block ends. Settings handed to the
 * rig are in place before prepare(), while later setParameter() calls reach a filter that is
 * already prepared.
 */
#include "dsp/effects/eq/VintageFilter.h"

#include "dsp/foundation/SharedParameterTypes.h"
#include "tests/support/dsp/DspTestKit.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;
using namespace TestSupport::Dsp;

namespace
{
constexpr float rate = 48000.0f;
// 5 ms at 48 kHz, which is also one whole cycle of a 200 Hz sine.
constexpr int32_t block = 240;

struct FilterRig
{
    explicit FilterRig(std::initializer_list<std::pair<int64_t, float>> settings = {})
        : stream(rate, block), effect(&parent, stream.get())
    {
        for (const auto& [index, value] : settings)
            effect.setParameter(index, value);
        effect.prepare(stream.get());
    }

    /** Runs a signal through both channels in blocks of the given size; calls after() per block. */
    template <typename After>
    std::vector<float> run(const std::vector<float>& signal, int32_t frames, After after)
    {
        std::vector<float> result;
        for (size_t start = 0; start < signal.size(); start += size_t(frames))
        {
            // The last block takes what is left: 48000 samples in blocks of 7 end with a block of
            // 1.
            const size_t n = std::min<size_t>(size_t(frames), signal.size() - start);
            ChannelBuffers in(2, n), out(2, n);
            for (size_t i = 0; i < n; ++i)
                in.channel(0)[i] = in.channel(1)[i] = signal[start + i];
            int64_t flags = 0;
            effect.process(in.inputs(), out.outputs(), int64_t(n), &flags, 0);
            result.insert(result.end(), out.channel(0).begin(), out.channel(0).end());
            after();
        }
        return result;
    }
    std::vector<float> run(const std::vector<float>& signal)
    {
        return run(signal, block, [] {});
    }

    /** The gain of a small 200 Hz sine, measured over the last half second. */
    double gainAt200Hz()
    {
        const std::vector<float> in = sine(48000, 200.0, rate, 0.01f);
        const std::vector<float> out = run(in);
        // The first half second is left for settling. The 24000 samples measured hold exactly 100
        // cycles of 200 Hz, so no partial cycle disturbs the result.
        const size_t half = 24000;
        return goertzelMagnitude(out.data() + half, half, 200.0, rate) /
               goertzelMagnitude(in.data() + half, half, 200.0, rate);
    }

    // The order matters: effect is built from parent and stream, so it comes after both and is
    // destroyed before them.
    StubParent parent;
    StreamDescription stream;
    VintageFilter effect;
};

/** Cutoff 10 kHz on the 20 … 20000 Hz exponential scale. */
const float cutoff10k = std::log(500.0f) / std::log(1000.0f);
} // namespace

TEST(VintageFilter, FatSetsTheLowFrequencyGain)
{
    FilterRig unity({{VintageFilter::cutoff, cutoff10k}});
    EXPECT_NEAR(decibels(unity.gainAt200Hz()), 0.0, 0.1);

    FilterRig thin({{VintageFilter::cutoff, cutoff10k}, {VintageFilter::fat, 0.0f}});
    // The expected gain is the closed form 1 / (1 + 2c), where c grows with the squared distance
    // of the cutoff target from 0.6. At g = 0.6, q is 0 and c is 0.68 · resonance; a resonance of
    // 0.5 then gives 1 / 1.68 = 0.595.
    const float g = thin.effect.getCutoffTarget();
    const float q = (0.6f - g) * (0.6f - g);
    const double c = (3.5 * q * q + 3.02 * q + 0.68) * thin.effect.getResonance();
    EXPECT_NEAR(thin.gainAt200Hz(), 1.0 / (1.0 + 2.0 * c), 0.01);
}

TEST(VintageFilter, CutoffStateStaysInRangeUnderAnyModulation)
{
    const std::vector<float> loud = noise(48000, 5, 1.0f);
    for (float depth : {0.0f, 1.0f})
        for (float cutoffValue : {0.0f, 1.0f})
        {
            SCOPED_TRACE(testing::Message() << depth << " " << cutoffValue);
            FilterRig rig({{VintageFilter::envDepth, depth},
                           {VintageFilter::lfoDepth, 1.0f},
                           {VintageFilter::lfoRate, 1.0f},
                           {VintageFilter::cutoff, cutoffValue},
                           {VintageFilter::attack, 0.0f},
                           {VintageFilter::release, 0.0f}});
            float lowest = 1.0f, highest = 0.0f;
            // Blocks of 7 samples let the hook look 6858 times in the second, where blocks of 240
            // would look only 200 times and could miss a short excursion.
            rig.run(loud, 7,
                    [&]
                    {
                        lowest = std::min(lowest, rig.effect.getCutoffState());
                        highest = std::max(highest, rig.effect.getCutoffState());
                    });
            EXPECT_GE(lowest, -1e-6f);
            EXPECT_LE(highest, VintageFilter::highestCutoff + 1e-6f);
        }
}

TEST(VintageFilter, ModeChangesCrossfadeOneNeighbourAtATimeAndReverse)
{
    FilterRig rig;
    rig.effect.setParameter(VintageFilter::mode, 1.0f);
    const std::vector<float> signal = sine(block * 200, 300.0, rate, 0.2f);
    std::vector<int32_t> visited{rig.effect.getCurrentMode()};
    rig.run(signal, block,
            [&]
            {
                const int32_t m = rig.effect.getCurrentMode();
                // The list is seeded with the starting mode, so back() is valid on the first call.
                // A jump of two modes within one block fails here, as does a step back. A failed
                // ASSERT leaves only the hook, and the run goes on.
                ASSERT_LE(m - visited.back(), 1);
                ASSERT_GE(m, visited.back());
                if (m != visited.back()) visited.push_back(m);
            });
    EXPECT_EQ(visited, (std::vector<int32_t>{0, 1, 2, 3, 4}));

    // Half way from LP24 to LP18, a return to LP24 turns back from where the fade stands.
    FilterRig back;
    // With five modes over 0 to 1, 0.25 is mode 1. Three blocks are 15 ms, and the two checks on
    // reached make sure that the fade is still under way.
    back.effect.setParameter(VintageFilter::mode, 0.25f);
    const std::vector<float> some = sine(block * 3, 300.0, rate, 0.2f);
    back.run(some);
    const float reached = back.effect.getModeFade();
    ASSERT_GT(reached, 0.0f);
    ASSERT_LT(reached, 0.97f);
    back.effect.setParameter(VintageFilter::mode, 0.0f);
    back.run(std::vector<float>(block, 0.1f));
    // After one block the fade must have come down without arriving at 0; a jump back to the old
    // mode would fail the second check.
    EXPECT_LT(back.effect.getModeFade(), reached);
    EXPECT_GT(back.effect.getModeFade(), 0.0f);
    EXPECT_EQ(back.effect.getCurrentMode(), 0);
}

TEST(VintageFilter, SyncedRateFollowsTheDivisionAndStaysPerInstance)
{
    FilterRig synced, free;
    synced.effect.setParameter(VintageFilter::lfoSync, 1.0f);
    // The phase spans 2 units per cycle, so 1.5 units per beat are 0.75 cycles per beat, or one
    // cycle in 4/3 beats: a half-note triplet.
    EXPECT_FLOAT_EQ(synced.effect.getSyncPhaseRate() / 2.0f, 0.75f); // "2T"
    EXPECT_GT(synced.effect.getLfoIncrement(), 0.0f);
    // The phase gained per tick is samples per tick · beats per sample · 1.5 units per beat.
    EXPECT_FLOAT_EQ(synced.effect.getLfoIncrement(),
                    float(synced.effect.getTickPeriod()) * float(synced.stream.info.beatsPerSample * 1.5));
    // Syncing changes the row's type for this instance alone, so the free one must still point at
    // the shared type.
    EXPECT_NE(synced.effect.getParameterDescriptor(VintageFilter::lfoRate)->type,
              free.effect.getParameterDescriptor(VintageFilter::lfoRate)->type);
    EXPECT_EQ(free.effect.getParameterDescriptor(VintageFilter::lfoRate)->type,
              &sharedParameterTypes().lfoRate);
    EXPECT_TRUE(synced.effect.isParameterDescriptorDynamic(VintageFilter::lfoRate));
    EXPECT_STREQ(synced.effect.getParameterDescriptor(VintageFilter::lfoRate)->id, "LfoRate");
}

TEST(VintageFilter, InputOffsetStepsAboveHighResonance)
{
    struct Case
    {
        float resonanceParameter;
        float expected;
    };
    for (const Case& c : {Case{0.5f, 1e-8f}, Case{0.944f, 1e-8f}, Case{1.0f, 1e-8f + 1e-4f * 0.95f}})
    {
        SCOPED_TRACE(c.resonanceParameter);
        FilterRig rig({{VintageFilter::resonance, c.resonanceParameter}});
        // EXPECT_FLOAT_EQ compares relative to the size of the values, so 1e-8 is really tested; a
        // fixed tolerance such as 1e-6 would accept 0 as well.
        EXPECT_FLOAT_EQ(VintageFilter::inputOffset(rig.effect.getResonance()), c.expected);
    }
}

TEST(VintageFilter, SyncedLfoIsDrawnToTheSongPositionAndFollowsItInSilence)
{
    FilterRig rig({{VintageFilter::lfoSync, 1.0f}, {VintageFilter::lfoDepth, 0.5f}});
    vqStreamInfo& info = rig.stream.info;
    info.position = 3.3; // the song starts away from the LFO's own phase of 0
    auto transport = [&]
    {
        // Adding 1 before the fmod and taking it off after folds the phase into -1 … 1 with 0 at
        // the origin. A distance of 3.3 beats gives 4.95, then 5.95, then 1.95 and at last 0.95.
        const double t = std::fmod(std::fabs(info.position - info.phaseOrigin) * 1.5 + 1.0, 2.0) - 1.0;
        return float(t);
    };
    auto distance = [&]
    {
        const float d = std::fabs(rig.effect.getLfoPhase() - transport());
        // The phase is a circle of length 2, so the shorter way round counts: 1.9 apart is really
        // 0.1.
        return std::min(d, 2.0f - d);
    };
    const float start = distance();
    ASSERT_GT(start, 0.2f);
    // One block is one full cycle, so the repeated block joins up into a continuous sine.
    const std::vector<float> signal = sine(block, 200.0, rate, 0.3f);
    for (int b = 0; b < 400; ++b) // two seconds, the position set per block as the host does
    {
        rig.run(signal);
        info.position += double(block) * info.beatsPerSample;
    }
    EXPECT_LT(distance(), 0.02f);

    // Once the tail is spent the LFO takes the transport phase as it stands.
    ChannelBuffers silent(2, block), out(2, block);
    for (int b = 0; b < 100; ++b)
    {
        int64_t flags = vqDSP::flagInputSilent;
        rig.effect.process(silent.inputs(), out.outputs(), block, &flags, 0);
        // A leap of 0.37 beats per block moves the transport phase by 0.555, so an LFO that was
        // only drawn gradually could not meet the 1e-5 below.
        info.position += 0.37;
    }
    // This last block is not followed by a position change, so transport() still describes the
    // block that was just processed.
    int64_t flags = vqDSP::flagInputSilent;
    rig.effect.process(silent.inputs(), out.outputs(), block, &flags, 0);
    ASSERT_NE(flags & vqDSP::flagOutputSilent, 0);
    EXPECT_NEAR(rig.effect.getLfoPhase(), transport(), 1e-5f);
}
