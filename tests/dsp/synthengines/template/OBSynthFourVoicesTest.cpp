// plume-sanitize: address
#include "dsp/foundation/Random.h"
#include "dsp/patch/voices/TarnMidiEvent.h"
#include "dsp/synthengines/template/OBSynth.h"
#include "dsp/synthengines/template/TemplateSynthEngines.h"
#include "tests/support/dsp/SynthEngineHarness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using TestSupport::Dsp::SynthEngineHarness;

/** The same engine twice, one rendering voices four to a SIMD lane group, the other each voice
    alone, fed the same settings, events and random draws. */
struct TwoEngines
{
    TwoEngines()
    {
        registerTemplateSynthEngines();
        for (auto& h : harness)
            h = std::make_unique<SynthEngineHarness>("OBSynth", nullptr, 48000.0f, 512, 120.0);
        ob(1).fourVoiceRendering = false;
    }
    OBSynth& ob(int i) { return *dynamic_cast<OBSynth*>(harness[i]->engine()); }
    // Settings and events may draw from the thread's generator (a random LFO's next value):
    // each engine draws the same values.
    void set(int64_t index, float x)
    {
        both([&](SynthEngineHarness& h) { h.setParameter(index, x); });
    }
    template <class Send> void both(Send&& send)
    {
        ++calls;
        for (auto& h : harness)
        {
            seedRandomForThisThread(calls);
            send(*h);
        }
    }
    /** One block of each from the same random state; false (with a message) where the two
        differ in any bit. */
    ::testing::AssertionResult block(int64_t frames, uint32_t seed)
    {
        TestSupport::StereoRender out[2];
        for (int i = 0; i < 2; ++i)
        {
            seedRandomForThisThread(seed);
            out[i] = harness[i]->renderBlock(frames);
        }
        peak = std::max(peak, out[0].peak());
        if (std::memcmp(out[0].left.data(), out[1].left.data(), sizeof(float) * size_t(frames)) == 0 &&
            std::memcmp(out[0].right.data(), out[1].right.data(), sizeof(float) * size_t(frames)) == 0)
            return ::testing::AssertionSuccess();
        for (int64_t f = 0; f < frames; ++f)
            if (std::memcmp(&out[0].left[size_t(f)], &out[1].left[size_t(f)], sizeof(float)) != 0 ||
                std::memcmp(&out[0].right[size_t(f)], &out[1].right[size_t(f)], sizeof(float)) != 0)
                return ::testing::AssertionFailure()
                       << "frame " << f << ": " << out[0].left[size_t(f)] << " / " << out[1].left[size_t(f)]
                       << ", " << out[0].right[size_t(f)] << " / " << out[1].right[size_t(f)];
        return ::testing::AssertionFailure();
    }

    std::unique_ptr<SynthEngineHarness> harness[2];
    float peak = 0.0f;
    uint32_t calls = 0;
};

// Random settings of every voice row, at every oversampling factor and polyphony and unison
// count, with notes, releases, setting changes, mod wheel, aftertouch and bends at random frames
// in blocks of
// random length: the grouped voices give the single voices' samples exactly, and the voices'
// states after each block match (what the next notes and glides start from).
TEST(OBSynthFourVoices, RenderTheSamplesOfVoicesRenderedAlone)
{
    std::mt19937 random(124);
    auto uniform = [&] { return std::uniform_real_distribution<float>(0.0f, 1.0f)(random); };
    auto integer = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    int sounding = 0;
    for (int trial = 0; trial < 24; ++trial)
    {
        TwoEngines e;
        for (int64_t row = 1; row < OBSynth::pSyncToDaw; ++row)
            e.set(row, uniform());
        for (int64_t row = OBSynth::pVelocityOsc1Pitch; row <= OBSynth::pEnv3FilterMode; ++row)
            e.set(row, uniform());
        // Audible more often than not: open enough, loud enough, not too slow to start.
        e.set(OBSynth::pCutoff, 0.5f + 0.5f * uniform());
        e.set(OBSynth::pOutputVolume, 0.8f);
        e.set(OBSynth::pEnv1Attack, 0.3f * uniform());
        e.set(OBSynth::pPolyphony, uniform() < 0.7f ? 1.0f : uniform());
        e.set(OBSynth::pOversampling, 0.5f * float(trial % 3));
        e.set(OBSynth::pUnisonVoices, uniform());
        e.peak = 0.0f;
        for (int b = 0; b < 10; ++b)
        {
            const int64_t frames = b % 3 == 2 ? integer(1, 512) : 512;
            for (int events = integer(0, 4); events > 0; --events)
            {
                const int32_t frame = integer(0, int(frames) - 1);
                const int32_t key = integer(36, 84);
                switch (integer(0, 6))
                {
                case 0:
                case 1:
                case 2:
                {
                    const int32_t velocity = integer(1, 127);
                    e.both([&](SynthEngineHarness& h) { h.noteOn(key, velocity, frame); });
                    break;
                }
                case 3:
                    e.both([&](SynthEngineHarness& h) { h.noteOff(key, frame); });
                    break;
                case 4:
                {
                    // A mixer level, the filter or a route moves: the voices glide to it.
                    const int64_t row = integer(OBSynth::pOsc1Mix, OBSynth::pPoleBlend);
                    e.set(row, uniform());
                    e.set(integer(OBSynth::pEnv3LfoDepth, 230), uniform());
                    break;
                }
                case 5:
                {
                    const int32_t wheel = integer(0, 127);
                    e.both([&](SynthEngineHarness& h) { h.controller(1, wheel, frame); });
                    break;
                }
                default:
                {
                    TarnMidiEvent pressure;
                    pressure.kind = TarnMidiEvent::channelPressure;
                    pressure.value = uint8_t(integer(0, 127));
                    const float bend = 2.0f * uniform() - 1.0f;
                    e.both(
                        [&](SynthEngineHarness& h)
                        {
                            h.send(pressure, frame);
                            h.pitchBend(bend, frame);
                        });
                    break;
                }
                }
            }
            ASSERT_TRUE(e.block(frames, uint32_t(1000 * trial + b))) << "trial " << trial << ", block " << b;
            ASSERT_EQ(e.ob(0).getActiveVoiceCount(), e.ob(1).getActiveVoiceCount());
            for (int32_t v = 0; v < OBSynth::voiceCount; ++v)
            {
                const OBSynth::Voice& a = e.ob(0).voice(v);
                const OBSynth::Voice& s = e.ob(1).voice(v);
                ASSERT_EQ(a.updateCounter, s.updateCounter) << "trial " << trial << ", voice " << v;
                ASSERT_EQ(std::memcmp(&a.filter, &s.filter, sizeof a.filter), 0) << "trial " << trial;
                ASSERT_EQ(std::memcmp(a.previousOutputs, s.previousOutputs, sizeof a.previousOutputs), 0);
                ASSERT_EQ(a.lastCutoff, s.lastCutoff);
                ASSERT_EQ(a.glideCount, s.glideCount);
                ASSERT_EQ(a.panCount, s.panCount);
            }
        }
        if (e.peak > 1e-3f) ++sounding;
    }
    // The comparison means something only where the voices sound.
    EXPECT_GE(sounding, 15);
}

// The group's edges: one, two, three and five voices (a group of four and one left over), at
// unison 1 with polyphony: the lanes past the voices are never added nor written back.
TEST(OBSynthFourVoices, PartGroupsMatchVoicesRenderedAlone)
{
    for (int notes : {1, 2, 3, 5})
    {
        TwoEngines e;
        e.set(OBSynth::pPolyphony, 1.0f);
        e.set(OBSynth::pOsc2Mix, 0.5f);
        e.set(OBSynth::pResonance, 0.6f);
        e.set(OBSynth::pPitchStability, 0.7f);
        for (int k = 0; k < notes; ++k)
            e.both([&](SynthEngineHarness& h) { h.noteOn(48 + 5 * k, 60 + 10 * k, 37 * k); });
        for (int b = 0; b < 4; ++b)
            ASSERT_TRUE(e.block(512, uint32_t(notes * 10 + b))) << notes << " notes, block " << b;
        EXPECT_GT(e.peak, 1e-3f);
    }
}

// A pan movement longer than a 32-bit lane counts renders its voice alone, in its place between
// the groups before and after it.
TEST(OBSynthFourVoices, AVoiceOutsideTheLanesRendersAloneInItsPlace)
{
    TwoEngines e;
    e.set(OBSynth::pPolyphony, 1.0f);
    e.set(OBSynth::pResonance, 0.4f);
    for (int k = 0; k < 6; ++k)
        e.both([&](SynthEngineHarness& h) { h.noteOn(50 + 3 * k, 100, 0); });
    ASSERT_TRUE(e.block(512, 1));
    for (int i = 0; i < 2; ++i)
    {
        OBSynth::Voice& v = e.ob(i).voice(2);
        v.panCount = 3000000000;
        v.panStep = 0.0f;
    }
    for (int b = 0; b < 3; ++b)
        ASSERT_TRUE(e.block(512, uint32_t(2 + b))) << b;
    EXPECT_EQ(e.ob(0).voice(2).panCount, 3000000000 - 3 * 512);
    EXPECT_GT(e.peak, 1e-3f);
}
} // namespace
