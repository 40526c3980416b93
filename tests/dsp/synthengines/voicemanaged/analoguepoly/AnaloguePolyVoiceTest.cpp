// plume-libs: plume_allocation_counter
// plume-sanitize: address
#include "AnaloguePolyRig.h"

#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace
{
using namespace AnaloguePolyTests;
using TestSupport::Dsp::allFinite;
using TestSupport::Dsp::peakOf;

constexpr double ln2 = 0.69314718055994530942;

/** Renders whole control periods one at a time (every block runs exactly one tick). */
void ticks(Rig& rig, int count)
{
    const int32_t period = int32_t(rig.harness.stream().sampleRate * 0.001f);
    for (int i = 0; i < count; ++i)
        rig.harness.processBlock(period);
}

TEST(AnaloguePolyControl, EnvelopeThreeHoldSlope)
{
    Rig rig;
    rig.harness.setParameter(P::pEnv3Dest, Rig::option(1, 11));
    rig.harness.noteOn(60, 100);
    ticks(rig, 100);
    EXPECT_EQ(rig.voice().env3Value, 0.0f); // centred hold, start time 0
    rig.harness.noteOff(60);
    rig.harness.render(48000);

    rig.harness.setParameter(P::pEnv3Slope1, 1.0f);
    rig.harness.noteOn(62, 100);
    ticks(rig, 100);
    // 0.075·(e^a − 1), a one hundredth higher each tick: 0.99 at the hundredth.
    EXPECT_NEAR(rig.voice().env3Value, 0.075 * (std::exp(0.99) - 1.0), 1e-4);
    EXPECT_NEAR(rig.voice().block[0], 4.0 * 0.075 * (std::exp(0.99) - 1.0), 4e-4);
}

TEST(AnaloguePolyControl, DepthFadeRunsItsTicks)
{
    struct Case
    {
        float fade;
        int ticks;
        float end;
    };
    for (const Case& c : {Case{0.75f, 10000, 1.0f}, Case{0.25f, 5000, 0.0f}})
    {
        SCOPED_TRACE(c.fade);
        Rig rig;
        rig.harness.setParameter(P::pLFO1DepthFade, c.fade);
        rig.harness.noteOn(60, 100);
        ticks(rig, c.ticks - 10);
        EXPECT_TRUE(rig.voice().lfo[0].fadeActive);
        EXPECT_NEAR(rig.voice().lfo[0].fade, c.end == 1.0f ? 0.999f : 0.002f, 2e-4f);
        ticks(rig, 12);
        EXPECT_FALSE(rig.voice().lfo[0].fadeActive);
        EXPECT_EQ(rig.voice().lfo[0].fade, c.end);
    }
}

/** Ticks between two successive wraps of LFO 1 of the first voice. */
int ticksPerCycle(Rig& rig)
{
    auto& lfo = rig.voice().lfo[0];
    int index = lfo.holdIndex, count = 0, first = -1;
    for (int t = 0; t < 5000; ++t)
    {
        ticks(rig, 1);
        ++count;
        if (lfo.holdIndex != index)
        {
            index = lfo.holdIndex;
            if (first >= 0) return count - first;
            first = count;
        }
    }
    return -1;
}

TEST(AnaloguePolyControl, LfoRatesHoldAcrossSampleRates)
{
    struct Case
    {
        float rate;
        int expected;
    };
    const float oneHertz = std::sqrt(0.99f / 19.99f);
    for (const Case& c : {Case{44100.0f, 1002}, Case{48000.0f, 1000}, Case{96000.0f, 1000}})
    {
        SCOPED_TRACE(c.rate);
        Rig rig(c.rate);
        rig.harness.setParameter(P::pModLfoRate, oneHertz);
        rig.harness.noteOn(60, 100);
        EXPECT_NEAR(ticksPerCycle(rig), c.expected, 1);
    }
    Rig synced;
    synced.harness.setParameter(P::pModLfoMode, 1.0f);
    synced.harness.setParameter(P::pModLfoRate, 10.0f / 19.0f); // "1/4"
    synced.harness.noteOn(60, 100);
    // One beat at 120 per minute is 24000 samples: 500 ticks of 48.
    EXPECT_NEAR(ticksPerCycle(synced), 500, 1);
}

TEST(AnaloguePolyControl, OscillatorTwoInLfoModeIgnoresTheKey)
{
    Rig rig;
    rig.harness.setParameter(P::pPolyphony, 1.0f);
    rig.harness.setParameter(P::pOsc2Range, 0.0f);
    rig.harness.noteOn(40, 100);
    rig.harness.noteOn(90, 100);
    rig.harness.render(480);
    ASSERT_EQ(rig.voices().size(), 2u);
    EXPECT_EQ(rig.voice(0).osc2Increment, rig.voice(1).osc2Increment);
    EXPECT_NE(rig.voice(0).osc1Increment[0], rig.voice(1).osc1Increment[0]);
    // Keyed, it follows: and no increment ever goes above 0.15.
    rig.harness.setParameter(P::pOsc2Range, 1.0f);
    rig.harness.setParameter(P::pOsc1Range, 1.0f);
    rig.harness.setParameter(P::pOsc1Fine, 1.0f);
    rig.harness.setParameter(P::pOsc1Quad, 1.0f);
    rig.harness.noteOn(127, 100);
    rig.harness.render(480);
    for (TarnVoice* v : rig.voices())
    {
        const auto& s = *AnaloguePoly::voiceState(v);
        EXPECT_LE(s.osc2Increment, 0.15f);
        for (float x : s.osc1Increment)
            EXPECT_LE(x, 0.15f);
    }
}

TEST(AnaloguePolyControl, PumpAndDriftShapes)
{
    // Table rows k sit at phase 2k/499 − 1; the shape reads row·7.709209 − 0.5.
    struct Row
    {
        int k;
        double value;
    };
    for (const Row& r :
         {Row{0, 0.02625}, Row{11, 0.02625}, Row{12, 0.01034}, Row{100, 0.01677}, Row{200, 0.03029},
          Row{300, 0.04975}, Row{400, 0.08404}, Row{488, 0.12971}, Row{498, 0.12971}})
    {
        SCOPED_TRACE(r.k);
        EXPECT_NEAR(AnaloguePoly::pumpShape(float(2.0 * r.k / 499.0 - 1.0)), r.value * 7.709209 - 0.5, 2e-4);
    }
    float previous = AnaloguePoly::pumpShape(float(2.0 * 12 / 499.0 - 1.0));
    for (int k = 13; k <= 488; ++k)
    {
        const float v = AnaloguePoly::pumpShape(float(2.0 * k / 499.0 - 1.0));
        EXPECT_GE(v, previous - 1e-6f) << k; // the swell only rises
        previous = v;
    }
    for (int c = 0; c < 2000; c += 7)
    {
        const float d = AnaloguePoly::drift(float(c));
        EXPECT_GE(d, 0.0f);
        EXPECT_LE(d, 1.0f);
    }
}

// ---- audio path and notes ---------------------------------------------------------------------

TEST(AnaloguePolyAudio, StartDelaysAndOffsets)
{
    Rig rig;
    rig.harness.noteOn(60, 100, 99); // outside the render: delay = offset + 1
    const auto silent = rig.harness.renderBlock(64);
    ASSERT_EQ(rig.voices().size(), 1u);
    EXPECT_EQ(rig.voice().startDelay, 36);
    EXPECT_EQ(peakOf(silent.left), 0.0);

    Rig offset;
    offset.harness.noteOn(60, 100, 10);
    const auto out = offset.harness.renderBlock(64);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(out.left[size_t(i)], 0.0f) << i;
    EXPECT_NE(out.left[11], 0.0f);
}

TEST(AnaloguePolyAudio, PanDoublingAndEqualities)
{
    auto play = [](float doubling, float detune, float width, float eqGain)
    {
        Rig rig;
        rig.harness.setParameter(P::pDoubling, doubling);
        rig.harness.setParameter(P::pDoublingDetune, detune);
        rig.harness.setParameter(P::pWidth, width);
        rig.harness.setParameter(P::pVoiceEQGain, eqGain);
        rig.harness.noteOn(57, 110);
        return rig.seeded(9600);
    };
    const auto dry = play(0.0f, 0.25f, 1.0f, 0.5f);
    EXPECT_GT(peakOf(dry.left), 0.01);
    EXPECT_EQ(dry.left, dry.right); // pan 0.5 without doubling: half on each side
    const auto copy = play(1.0f, 0.0f, 1.0f, 0.5f);
    for (size_t i = 0; i < dry.left.size(); ++i)
    {
        ASSERT_NEAR(copy.left[i], dry.left[i], 1e-6) << i;
        ASSERT_NEAR(copy.right[i], dry.right[i], 1e-6) << i;
    }
    const auto detuned = play(1.0f, 1.0f, 1.0f, 0.5f);
    EXPECT_NE(detuned.left, detuned.right);

    const auto nearCentre = play(0.0f, 0.25f, 1.0f, 0.515f);
    for (size_t i = 0; i < dry.left.size(); ++i)
        ASSERT_NEAR(nearCentre.left[i], dry.left[i], 1e-6) << i;
    const auto boosted = play(0.0f, 0.25f, 1.0f, 0.6f);
    EXPECT_GT(std::fabs(peakOf(boosted.left) - peakOf(dry.left)), 1e-3);
}

TEST(AnaloguePolyAudio, ResonantSectionAtItsCapStaysBounded)
{
    Rig rig;
    rig.harness.setParameter(P::pLpfReso, 1.0f);
    rig.harness.setParameter(P::pLpfCutoff, 1.0f);
    rig.harness.setParameter(P::pLpfEnv, 1.0f);
    rig.harness.setParameter(P::pLpfDrive, 1.0f);
    rig.harness.setParameter(P::pMixDrive, 1.0f);
    rig.harness.noteOn(120, 127);
    rig.harness.noteOn(100, 127);
    const auto out = rig.harness.render(48000);
    ASSERT_TRUE(allFinite(out.left) && allFinite(out.right));
    EXPECT_LT(peakOf(out.left), 20.0);
    EXPECT_LE(rig.voice().g, rig.voice().gCap);
}

TEST(AnaloguePolyAudio, AudioRateModulationPastTheExpTableReadsInsideIt)
{
    // The quad's sum at full depth into the filter drives the exponent past 20, the table's end:
    // the read stays inside the table (the address sanitiser tree sees any step past it).
    Rig rig;
    rig.harness.setParameter(P::pOsc1Quad, 1.0f);
    rig.harness.setParameter(P::pOsc1Shape, 0.808f);
    rig.harness.setParameter(P::pMod1Source, Rig::option(2, 4)); // "Osc 1"
    rig.harness.setParameter(P::pMod1Dest, Rig::option(5, 10));  // "LPF"
    rig.harness.setParameter(P::pMod1Depth, 1.0f);
    rig.harness.noteOn(48, 120);
    rig.harness.noteOn(55, 120);
    const auto out = rig.harness.render(24000);
    EXPECT_TRUE(allFinite(out.left) && allFinite(out.right));
    EXPECT_GT(peakOf(out.left), 1e-3);
}

TEST(AnaloguePolyAudio, VoicesSideBySideMatchVoicesAlone)
{
    // Two engines set and played alike: one renders its six voices four and two at a time, the
    // other one by one into the same buffers. Each lane must keep to its own voice, bit for bit,
    // whatever the settings (random ones, with the doubling, quad and filter saturation forced,
    // and in the last two audio-rate modulation from oscillator 2 to oscillator 1's pitch and from
    // oscillator 1 to its own shape; −1 leaves the modulation random). The doubling cases hold
    // their notes long enough for the reads to cross-fade and finish (keys whose splice is the
    // shortest, at the widest detune), or restart three voices inside a call at a new detune.
    struct Case
    {
        uint32_t seed;
        float doubling, quad, filterDrive, modSource, modDestination;
        int blocks = 4;
        int firstKey = 36, keyStep = 7;
        float detune = -1.0f;
        bool restarts = false;
    };
    for (const Case& c : {Case{1, 1.0f, 0.0f, 0.0f, -1.0f, -1.0f}, Case{2, 1.0f, 1.0f, 0.9f, -1.0f, -1.0f},
                          Case{3, 0.0f, 1.0f, 0.7f, -1.0f, -1.0f}, Case{4, 0.0f, 0.0f, 1.0f, -1.0f, -1.0f},
                          Case{5, 1.0f, 0.0f, 0.0f, Rig::option(3, 4), Rig::option(3, 10)},
                          Case{9, 0.0f, 0.0f, 0.5f, Rig::option(2, 4), Rig::option(1, 10)},
                          Case{11, 1.0f, 0.0f, 0.0f, -1.0f, -1.0f, 66, 53, 12, 1.0f},
                          Case{12, 1.0f, 1.0f, 0.0f, -1.0f, -1.0f, 66, 53, 12, 1.0f},
                          Case{13, 1.0f, 0.0f, 0.3f, -1.0f, -1.0f, 4, 36, 7, 0.2f, true}})
    {
        SCOPED_TRACE(c.seed);
        Rig together, alone;
        for (Rig* rig : {&together, &alone})
        {
            rig->harness.engine()->handleCommand(AnaloguePoly::commandMoreVoices, 0, nullptr);
            seedRandomForThisThread(c.seed);
            for (int p = 0; p < AnaloguePoly::parameterCount; ++p)
                rig->harness.setParameter(p, randomUnipolar());
            rig->harness.setParameter(P::pPolyphony, 0.8f); // "8 Voices"
            rig->harness.setParameter(P::pDoubling, c.doubling);
            rig->harness.setParameter(P::pOsc1Quad, c.quad);
            rig->harness.setParameter(P::pLpfDrive, c.filterDrive);
            if (c.modSource >= 0.0f)
            {
                rig->harness.setParameter(P::pMod1Source, c.modSource);
                rig->harness.setParameter(P::pMod1Dest, c.modDestination);
                rig->harness.setParameter(P::pMod1Depth, 0.8f);
            }
            rig->harness.setParameter(P::pEnv2Att, 0.0f);
            rig->harness.setParameter(P::pEnv2Sus, 1.0f);
            rig->harness.setParameter(P::pAmpLevel, 1.0f);
            rig->harness.setParameter(P::pMixOsc1, 1.0f);
            if (c.detune >= 0.0f) rig->harness.setParameter(P::pDoublingDetune, c.detune);
            rig->harness.processBlock(64); // the Polyphony change drops notes queued before it
            for (int k = 0; k < 6; ++k)
                rig->harness.noteOn(c.firstKey + c.keyStep * k, 30 + 17 * k);
            rig->seeded(64);
        }
        std::vector<TarnVoice*> heads = together.voices(), single = alone.voices();
        ASSERT_EQ(heads.size(), 6u);
        ASSERT_EQ(single.size(), 6u);

        const int32_t n = 512;
        auto lanes = std::make_unique<AnaloguePoly::VoiceLanes>();
        std::vector<float> noise(6 * size_t(n));
        std::vector<float> left[2], right[2];
        double peak = 0.0;
        int crossfadesEnded = 0;
        for (int b = 0; b < c.blocks; ++b)
        {
            if (c.restarts && b == 1)
            {
                // Restarts a few stretches into the call, one on a stretch's last sample, with a
                // new doubling rate and splice.
                TarnMidiEvent message;
                message.kind = TarnMidiEvent::noteOn;
                message.key = 70;
                message.value = 90;
                message.gain = 1.0f;
                for (Rig* rig : {&together, &alone})
                    rig->harness.setParameter(P::pDoublingDetune, 0.9f);
                for (const std::vector<TarnVoice*>* list : {&heads, &single})
                    for (const auto& [k, delay] : {std::pair{1, 100}, std::pair{2, 192}, std::pair{3, 333}})
                        AnaloguePoly::voiceState((*list)[size_t(k)])
                            ->restart(*(*list)[size_t(k)], message, delay, k == 2);
            }
            // A cross-fade has ended when the fade is off or has begun again.
            bool fading[6];
            float fade[6];
            for (size_t k = 0; k < 6; ++k)
            {
                fading[k] = AnaloguePoly::voiceState(heads[k])->crossfading;
                fade[k] = AnaloguePoly::voiceState(heads[k])->crossfade;
            }
            fillRandomUnipolar(noise.data(), int64_t(noise.size()));
            for (int r = 0; r < 2; ++r)
            {
                left[r].assign(size_t(n), 0.0f);
                right[r].assign(size_t(n), 0.0f);
            }
            bool aliveTogether[6], aliveAlone[6];
            for (int first : {0, 4})
            {
                const int count = first == 0 ? 4 : 2;
                for (int j = 0; j < count; ++j)
                    std::copy_n(noise.data() + (first + j) * n, n, lanes->callNoise[j]);
                AnaloguePoly::Voice::renderLanes(heads.data() + first, count, left[0].data(), right[0].data(),
                                                 n, *lanes, aliveTogether + first);
            }
            for (int k = 0; k < 6; ++k)
            {
                std::copy_n(noise.data() + k * n, n, lanes->callNoise[0]);
                AnaloguePoly::Voice::renderLanes(single.data() + k, 1, left[1].data(), right[1].data(), n,
                                                 *lanes, aliveAlone + k);
            }
            for (size_t k = 0; k < 6; ++k)
            {
                const AnaloguePoly::Voice& v = *AnaloguePoly::voiceState(heads[k]);
                if (fading[k] && (!v.crossfading || v.crossfade < fade[k])) ++crossfadesEnded;
            }
            peak = std::max(peak, peakOf(left[0]));
            ASSERT_EQ(left[0], left[1]) << "block " << b;
            ASSERT_EQ(right[0], right[1]) << "block " << b;
            for (int k = 0; k < 6; ++k)
            {
                EXPECT_EQ(aliveTogether[k], aliveAlone[k]);
                EXPECT_EQ(heads[size_t(k)]->outputLeft, single[size_t(k)]->outputLeft);
            }
        }
        EXPECT_GT(peak, 1e-3);
        if (c.blocks > 4)
        {
            EXPECT_EQ(crossfadesEnded, 6);
        }
    }
}

TEST(AnaloguePolyNotes, VoiceEndsWhenEnvelopeTwoDiesAndLeavesItsPitch)
{
    Rig rig;
    rig.harness.setParameter(P::pMixOsc1, 0.0f);
    rig.harness.setParameter(P::pMixOsc2, 0.0f);
    rig.harness.setParameter(P::pEnv2Rel, 0.3f);
    rig.harness.noteOn(72, 100);
    rig.harness.render(4800);
    rig.harness.noteOff(72);
    int blocks = 0;
    while (!rig.voices().empty() && blocks < 1000)
    {
        const float before = rig.voice().envValue[1];
        rig.harness.processBlock(64);
        ++blocks;
        if (!rig.voices().empty())
        {
            EXPECT_GE(before + 1e-6f, 1e-6f);
        }
    }
    EXPECT_GT(blocks, 10); // release, not cut: silence alone does not end a voice
    EXPECT_TRUE(rig.voices().empty());
    EXPECT_NEAR(rig.engine().getLastGlidePitch(), ln2, 1e-5);
    const auto& log = rig.harness.observerLog();
    int started = 0, ended = 0;
    for (const auto& n : log.notifications)
    {
        started += n.kind == vqObserver::kindBudgetAcquired;
        ended += n.kind == vqObserver::kindBudgetReturned;
    }
    EXPECT_EQ(started, 1);
    EXPECT_EQ(ended, 1);
}

TEST(AnaloguePolyNotes, MonoLegatoAndRetrigger)
{
    Rig legato;
    legato.harness.setParameter(P::pPolyphony, 0.0f);
    legato.harness.render(64); // the change of Polyphony takes effect
    legato.harness.noteOn(60, 100);
    legato.harness.render(4800);
    const float envelope = legato.voice().envValue[0];
    legato.harness.noteOn(67, 100);
    legato.harness.render(48);
    ASSERT_EQ(legato.voices().size(), 1u);
    EXPECT_NEAR(legato.voice().targetPitch, 7.0 * ln2 / 12.0, 1e-6);
    EXPECT_EQ(legato.voice().envThreshold[0], 999.9f); // no new attack
    EXPECT_LT(legato.voice().envValue[0], envelope);
    legato.harness.noteOff(67);
    legato.harness.render(48);
    ASSERT_EQ(legato.voices().size(), 1u);
    EXPECT_NEAR(legato.voice().targetPitch, 0.0, 1e-6); // back to the held key
    EXPECT_EQ(legato.voices().front()->state, 4);
    legato.harness.render(48000);
    EXPECT_NEAR(legato.voice().currentPitch, 0.0, 1e-4);

    Rig retrigger;
    retrigger.harness.setParameter(P::pPolyphony, 0.25f);
    retrigger.harness.render(64);
    retrigger.harness.noteOn(60, 100);
    retrigger.harness.render(4800);
    const float from = retrigger.voice().envValue[0]; // filter envelope, decaying to 0
    ASSERT_LT(from, 0.9f);
    ASSERT_GT(from, 0.1f);
    retrigger.harness.noteOn(64, 100);
    retrigger.harness.render(2); // offset 0 restarts after one sample, the next one ticks
    ASSERT_EQ(retrigger.voices().size(), 1u);
    // The attack starts again from where the envelope was, not from zero.
    EXPECT_EQ(retrigger.voice().envThreshold[0], 1.0f);
    EXPECT_GT(retrigger.voice().envValue[0], from);
    EXPECT_LT(retrigger.voice().envValue[0] - from, 0.7f * (1.5f - from));
}

TEST(AnaloguePolyNotes, PedalReleasesExactlyTheHeldByPedalVoices)
{
    Rig rig;
    rig.harness.controller(64, 127);
    rig.harness.noteOn(60, 100);
    rig.harness.noteOn(64, 100);
    rig.harness.render(480);
    rig.harness.noteOff(60);
    rig.harness.render(48);
    rig.harness.noteOn(67, 100);
    rig.harness.render(48);
    auto stateOf = [&](int key)
    {
        for (TarnVoice* v : rig.voices())
            if (v->key == key) return v->state;
        return -1;
    };
    EXPECT_EQ(stateOf(60), 2);
    rig.harness.controller(64, 0);
    EXPECT_EQ(stateOf(60), 1);
    EXPECT_EQ(stateOf(64), 4);
    EXPECT_EQ(stateOf(67), 4);
}

TEST(AnaloguePolyNotes, PolyphonyChangeDropsQueuedEvents)
{
    Rig rig;
    rig.harness.noteOn(60, 100, 5);
    EXPECT_EQ(rig.engine().getQueuedNoteEventCount(), 1);
    rig.harness.setParameter(P::pPolyphony, 0.5f);
    const auto out = rig.harness.renderBlock(64);
    EXPECT_TRUE(rig.voices().empty());
    EXPECT_EQ(rig.engine().getQueuedNoteEventCount(), 0);
    EXPECT_EQ(peakOf(out.left), 0.0);
    EXPECT_EQ(rig.engine().getPolyphony(), 2);
}

TEST(AnaloguePolyNotes, CancelledStartEndsAtOnceWhateverTheSlotHeld)
{
    Rig rig;
    // A loud note given back all at once (a Polyphony change) leaves its fields in the pool slot,
    // which the next note takes first.
    rig.harness.noteOn(60, 127);
    rig.harness.render(4800);
    ASSERT_GT(rig.voice().envValue[1], 0.5f);
    rig.harness.setParameter(P::pPolyphony, 0.75f);
    rig.harness.render(64);
    ASSERT_TRUE(rig.voices().empty());
    // Its start cancelled by a note off at offset 0, the new voice ends without a sound.
    rig.harness.noteOn(60, 127);
    rig.harness.noteOff(60);
    const auto out = rig.harness.renderBlock(512);
    EXPECT_TRUE(rig.voices().empty());
    EXPECT_EQ(peakOf(out.left), 0.0);
    EXPECT_EQ(peakOf(out.right), 0.0);
    EXPECT_EQ(rig.harness.observerLog().heldBudgetUnits, 0);
}

TEST(AnaloguePolyNotes, NoteOffAtItsNoteOnsOffsetEndsTheNote)
{
    Rig rig;
    rig.harness.noteOn(60, 100, 200);
    rig.harness.noteOff(60, 200);
    rig.harness.render(4800);
    EXPECT_TRUE(rig.voices().empty());
    EXPECT_EQ(rig.harness.observerLog().heldBudgetUnits, 0);
    // A later press of the key is not ended by an earlier note-off.
    rig.harness.noteOn(60, 100, 300);
    rig.harness.noteOff(60, 100);
    rig.harness.render(4800);
    ASSERT_EQ(rig.voices().size(), 1u);
    EXPECT_EQ(rig.voices().front()->state, 4);
}

TEST(AnaloguePolyNotes, ControllerResetRestoresTheBendOffset)
{
    Rig rig;
    Duzar::Ruzave::TarnMidiEvent bend;
    bend.kind = TarnMidiEvent::pitchBend;
    bend.key = 2;
    bend.value = 2;
    bend.bend = 1.0f;
    bend.semitoneOffset = 0.5f;
    rig.harness.send(bend, 0);
    EXPECT_NEAR(rig.engine().getPitchBend(), 2.5 * ln2 / 12.0, 1e-6);
    rig.harness.controller(121, 0);
    EXPECT_NEAR(rig.engine().getPitchBend(), 0.5 * ln2 / 12.0, 1e-6);
}

TEST(AnaloguePolySoak, RandomPlayingStaysFiniteAndBalanced)
{
    Rig rig;
    rig.harness.engine()->handleCommand(AnaloguePoly::commandMoreVoices, 0, nullptr);
    const auto report = rig.harness.soakVoiceManaged(12.0, 1234);
    EXPECT_TRUE(report.finite);
    EXPECT_GT(report.notesSent, 100);
    // Voices released all at once (a Polyphony change) go back under one notice of kind 7.
    EXPECT_EQ(rig.harness.observerLog().heldBudgetUnits, 0);
    EXPECT_GE(report.voicesStarted, report.voicesEnded);
    EXPECT_EQ(report.poolActiveAfter, 0);
    EXPECT_LT(report.peak, 100.0);
}

TEST(AnaloguePolySoak, EightVoicesRenderWithoutAllocating)
{
    Rig rig;
    rig.harness.engine()->handleCommand(AnaloguePoly::commandMoreVoices, 0, nullptr);
    rig.harness.setParameter(P::pPolyphony, 0.8f); // "8 Voices"
    rig.harness.setParameter(P::pOsc1Quad, 1.0f);
    EXPECT_EQ(rig.engine().getVoiceCount(), 8);
    EXPECT_EQ(TestSupport::Dsp::allocationsWhilePlaying(rig.harness, 40), 0);
    EXPECT_GE(rig.voices().size(), 4u);
}
} // namespace
