// plume-libs: plume_allocation_counter
// plume-sanitize: address
#include "tests/dsp/synthengines/voicemanaged/fm6/FM6Rig.h"

#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/TarnPatch.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
using namespace FM6Testing;

// Bus gain with every pan in the middle, "Global Level" 0.25 and the controller volume 6.
constexpr double middleGain = 0.5625 * 0.25 * 0.25 * 6.0;

// Each case plays one note through a flat envelope and compares every sample with a model that
// runs on the increment read from the voice. Ratio rows are the ratio over 64, so 0.015625 is
// ratio 1, and an offset row of 0.5 adds 0 Hz.
TEST(FM6Voice, OperatorWaveAndFrequencyLawMatchTheirClosedForms)
{
    struct Case
    {
        const char* what;
        float rate;
        int key;
        float ratio, offset, pulseWidth;
        double hz, widthFactor;
    };
    // A pulse-width row of 0.2^(1/4) makes the factor 15 · 0.2 + 1 = 4.
    const float quarter = float(std::pow(0.2, 0.25));
    const Case cases[] = {
        {"key 69 is 440 Hz", 48000.0f, 69, 0.015625f, 0.5f, 0.0f, 440.0, 1.0},
        {"ratio 2, key 57", 44100.0f, 57, 0.03125f, 0.5f, 0.0f, 440.0, 1.0},
        {"offset 1 adds 9999 Hz", 96000.0f, 69, 0.015625f, 1.0f, 0.0f, 10439.0, 1.0},
        {"offset 0 takes 9999 Hz off", 192000.0f, 127, 0.015625f, 0.0f, 0.0f,
         440.0 * std::pow(2.0, 58.0 / 12.0) - 9999.0, 1.0},
        {"pulse-width factor 4", 48000.0f, 45, 0.015625f, 0.5f, quarter, 110.0, 4.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        FM6Rig rig(c.rate, 256);
        rig.flatEnvelope(1);
        rig.set(operatorRow(1, 0), c.ratio);
        rig.set(operatorRow(1, 1), c.offset);
        rig.set(operatorRow(1, 2), c.pulseWidth);
        // A tolerance of 0 asks for the very float that was written, so the width law is tested on
        // an unrounded row value.
        EXPECT_NEAR(rig.fm().getParameter(operatorRow(1, 2)), c.pulseWidth, 0.0f);
        rig.harness.noteOn(c.key, 100, 0);
        auto out = rig.harness.renderBlock(256);
        // The law against its closed form; the waveform below follows the voice's own float
        // increment, whose last bits would otherwise drift the phase.
        const float increment = rig.first().operators.increments().current.v[0];
        EXPECT_NEAR(double(increment), c.hz / double(c.rate), 1e-8);
        const auto rest = rig.harness.render(4096 - 256);
        out.left.insert(out.left.end(), rest.left.begin(), rest.left.end());
        out.right.insert(out.right.end(), rest.right.begin(), rest.right.end());
        // The note starts one sample after its offset.
        EXPECT_EQ(out.left[0], 0.0f);
        double peak = 0.0, worst = 0.0;
        int silentOutsideWidth = 0, outsideWidth = 0;
        FloatPhase phase(increment);
        // Model sample i belongs to output sample i + 1, because the note starts one sample late;
        // the loop therefore stops one frame before the end.
        for (int i = 0; i + 1 < int(out.frames()); ++i)
        {
            const double q = wavePhase(0.0, phase.next());
            // With formant 0 the window in operatorWave stays at 1 and the phase is not
            // multiplied, which leaves the bare cubic wave.
            const double expected = middleGain * rig.flatLevel(i) * operatorWave(q, 0.0, c.widthFactor);
            worst = std::max(worst, std::fabs(double(out.left[size_t(i + 1)]) - expected));
            EXPECT_EQ(out.left[size_t(i + 1)], out.right[size_t(i + 1)]);
            peak = std::max(peak, std::fabs(double(out.left[size_t(i + 1)])));
            // With width factor 4 the wave is over once 4q reaches 1, at q = 0.25, and the rest of
            // the cycle is exactly 0. The margins keep out samples so near an edge that rounding
            // could put them on its other side.
            if (c.widthFactor > 1.0 && q > 0.2505 && q < 0.999)
            {
                ++outsideWidth;
                silentOutsideWidth += out.left[size_t(i + 1)] == 0.0f;
            }
        }
        EXPECT_LT(worst, 1e-5);
        EXPECT_LT(peak, middleGain * 1.0000005);
        // The cases at 110 and 440 Hz have at least 100 samples a cycle (44100 / 440), enough to
        // land close to the crest; the faster ones are held only to the upper bound.
        if (c.hz < 2000.0)
        {
            EXPECT_GT(peak, middleGain * 0.999);
        }
        EXPECT_EQ(silentOutsideWidth, outsideWidth);
    }
}

TEST(FM6Voice, APhaseRunningBackwardsBelowZeroKeepsTheWaveInItsRange)
{
    // Key 0 less 9999 Hz runs the phase backwards by about 14.5 cycles a control tick; with
    // operator 2 pulling the modulation input down as well, the waveform's phase sum falls below 0.
    FM6Rig rig(44100.0f, 256);
    rig.flatEnvelope(1);
    rig.flatEnvelope(2);
    rig.set(Row::firstOperatorEnabled + 1, 1.0f);
    rig.set(operatorRow(1, 1), 0.0f); // offset −9999 Hz
    rig.set(operatorRow(1, 9), 0.0f); // "FM12" at −100 %
    rig.set(operatorRow(2, 5), 0.0f);
    // Up to almost one cycle can be left over from the previous tick, so 16 − 14.5 − 1 leaves
    // about 0.5 in the phase sum, which full modulation can then take below 0.
    rig.set(Row::fmScaling, 1.0f);
    rig.harness.noteOn(0, 100, 0);
    const auto out = rig.harness.render(8192);
    // No sample model is needed here: a fraction cut towards zero would turn negative, and at q =
    // −0.5 the cubic t(1 − t²) has t = −2 and gives 6 instead of at most 0.385, far over this
    // bound.
    EXPECT_LT(out.peak(), middleGain * 1.0000005);
    // The lower bound keeps a silent voice from passing.
    EXPECT_GT(out.peak(), middleGain * 0.9);
}

TEST(FM6Voice, OperatorTwoIntoOperatorOneMatchesAPhaseModulationModel)
{
    FM6Rig rig(48000.0f, 512);
    rig.flatEnvelope(1);
    rig.flatEnvelope(2);
    rig.set(Row::firstOperatorEnabled + 1, 1.0f);
    rig.set(operatorRow(1, 9), 1.0f);      // "FM12": operator 2 into operator 1, full
    rig.set(operatorRow(2, 0), 0.046875f); // operator 2 at ratio 3
    rig.set(operatorRow(2, 5), 0.0f);      // operator 2 not heard
    rig.harness.noteOn(60, 100, 0);
    const auto out = rig.harness.render(4097);

    const double sr = 48000.0, f = 440.0 * std::pow(2.0, -9.0 / 12.0);
    // The smoothing is corrected for the sample rate. At 44100 Hz q is 1, k1 is 1 and k2 is 0, so
    // the coefficient is simply 1 − c = 0.375; at 48000 Hz it comes to about 0.395.
    const double q = sr / 44100.0, k1 = 1.0 / q, k2 = 4.0 / (q + 1.0) - 2.0 / q;
    const double c = 1.0 - 0.75 * 0.5; // "FM Filtering-" at its default
    const double coefficient = 1.0 - (k1 + k2 * c) * c;
    FloatPhase phase[2] = {FloatPhase(f / sr), FloatPhase(3.0 * f / sr)};
    double outputs[2] = {0.0, 0.0}, input = 0.0, worst = 0.0, peak = 0.0;
    for (int i = 0; i < 4096; ++i)
    {
        // Operator 1 hears operator 2's output of the sample before, since outputs is replaced
        // only after both new values are worked out. Dropping that delay would shift the
        // modulation by one sample against the voice.
        const double m = 0.5 * outputs[1]; // "FM Scaling" 0.5
        // A one-pole low-pass: the input keeps the coefficient's share of its distance to m and
        // covers the rest in this sample.
        input = m + (input - m) * coefficient;
        const double level = rig.flatLevel(i);
        const double next[2] = {operatorWave(wavePhase(input, phase[0].next()), 0.0, 1.0) * level,
                                operatorWave(wavePhase(0.0, phase[1].next()), 0.0, 1.0) * level};
        outputs[0] = next[0];
        outputs[1] = next[1];
        const double expected = middleGain * outputs[0];
        worst = std::max(worst, std::fabs(double(out.left[size_t(i + 1)]) - expected));
        peak = std::max(peak, std::fabs(expected));
    }
    EXPECT_LT(worst, 1e-5);
    // Full level is 0.2109, so a peak above 0.2 shows that the match was made on a sounding note
    // and not on silence.
    EXPECT_GT(peak, 0.2);
}

TEST(FM6Voice, EnvelopeSegmentsLastTheirTimesAtEveryRate)
{
    for (float rate : {44100.0f, 48000.0f, 96000.0f, 192000.0f})
    {
        SCOPED_TRACE(rate);
        FM6Rig rig(rate, 256);
        const float x[5] = {0.1f, 0.3f, 0.2f, 0.4f, 0.5f}; // delay, attack, decay 1, decay 2, release
        rig.set(envelopeRow(1, 0), x[0]);
        rig.set(envelopeRow(1, 1), x[1]);
        rig.set(envelopeRow(1, 2), x[2]);
        rig.set(envelopeRow(1, 4), x[3]);
        rig.set(envelopeRow(1, 6), x[4]);
        rig.set(envelopeRow(1, 11), 0.5f);              // time scale 0.55
        rig.set(Row::envelopeTimeStretch, 1.0f / 3.0f); // times × 2
        rig.harness.noteOn(60, 100, 0);
        rig.harness.render(256);
        // The reference is taken after the note has rendered, and the lengths read from it are in
        // samples.
        const auto& env = rig.first().envelopes[0];
        // Times grow with the square of the row. The attack row 0.3 gives 0.5 + 9999.5 · 0.09 =
        // 900.5 ms, times 2 and 0.55 makes 990.5 ms, or about 47544 samples at 48 kHz.
        auto samples = [&](double low, double high, float v)
        { return (low + (high - low) * double(v) * double(v)) * 2.0 * 0.55 * double(rate) * 0.001; };
        const double expected[5] = {samples(0.0, 15000.0, x[0]), samples(0.5, 10000.0, x[1]),
                                    samples(1.0, 10000.0, x[2]), samples(1.0, 10000.0, x[3]),
                                    samples(10.0, 5000.0, x[4])};
        const int64_t lengths[5] = {env.delayLength, env.attackLength, env.decay1Length, env.decay2Length,
                                    env.releaseLength};
        for (int j = 0; j < 5; ++j)
            EXPECT_NEAR(double(lengths[j]), std::floor(expected[j]), 1.0) << j;
    }
}

TEST(FM6Voice, ALoopSyncedToASlowTempoStretchesItsStagesBeyondHours)
{
    // One loop lasts eight beats at 0.005 beats a minute: stages of billions of samples.
    FM6Rig rig(48000.0f, 512);
    rig.harness.stream().setTempo(0.005);
    rig.set(Row::firstEnvelopeMode, 0.5f);              // envelope 1 "LOOP"
    rig.set(Row::firstEnvelopeMode + 1, option(1, 17)); // "8/4"
    rig.set(envelopeRow(1, 1), 1.0f);                   // attack 10 s of the loop's 12.5 s
    rig.harness.noteOn(60, 100, 0);
    rig.harness.render(2048);
    const auto& env = rig.first().envelopes[0];
    // Eight beats at 0.005 a minute take 1600 minutes, which is 96,000,000 ms.
    const double loopMs = 12000000.0 / 0.125;
    // The sum of all five stage times, 13759.25 ms, is stretched to fill the loop, so each stage
    // grows by a factor of about 6977 and the attack reaches some 3.35 billion samples.
    const double total =
        0.0 + 10000.0 + 1.0 + double(0.5f * 0.5f * 9999.0f + 1.0f) + double(10.0f + 4990.0f * 0.25f);
    EXPECT_NEAR(double(env.attackLength), 10000.0 * 48.0 * loopMs / total, 1e-5 * double(env.attackLength));
    // The length is past what a signed 32-bit count can hold, so a narrower type anywhere in the
    // calculation would show here.
    EXPECT_GT(env.attackLength, int64_t(1) << 31);
    // 2047 samples into a straight rise over attackLength samples (the float level near 1 − 1).
    EXPECT_GT(env.level, 0.0f);
    // The true level is about 2047 / 3.35 billion, or 6e-7; the looser bound leaves room for float
    // rounding.
    EXPECT_LT(env.level, 1e-5f);
    EXPECT_EQ(env.stage, 1);
}

TEST(FM6Voice, LongStageCurveAndReleasePerSampleFactor)
{
    // Release row 0 is 10 ms: 400 samples at 40 kHz; curve row 1 gives 1 − (100/400) · 0.25.
    FM6Rig rig(40000.0f, 64);
    rig.set(envelopeRow(1, 6), 0.0f);
    rig.set(envelopeRow(1, 10), 1.0f);
    rig.set(envelopeRow(1, 3), 1.0f);
    rig.set(envelopeRow(1, 4), 0.0f);
    rig.set(envelopeRow(1, 5), 1.0f);
    rig.harness.noteOn(60, 100, 0);
    // The 512 samples bring the envelope to its sustain level of 1, from which the release model
    // below starts.
    rig.harness.render(64 * 8);
    EXPECT_EQ(rig.first().envelopes[0].releaseLength, 400);
    EXPECT_FLOAT_EQ(rig.first().envelopes[0].releaseCurve, 0.9375f);
    rig.harness.noteOff(60, 0);
    // Sample k of the release: level = −(400 − k) · step, the step shrinking by the factor.
    double step = -1.0 / 400.0;
    // Only 300 of the 400 release samples are followed, so the voice is still there each time
    // first() is called. At k = 1 the model gives 399 · 0.9375 / 400 = 0.9352.
    for (int k = 0; k < 300; ++k)
    {
        // Rendering shrinks the step, so the old one has to be read before the one-sample block
        // runs.
        const float before = rig.first().envelopes[0].step;
        rig.harness.renderBlock(1);
        EXPECT_NEAR(rig.first().envelopes[0].level, -(400.0 - k) * step, 1e-5) << k;
        EXPECT_FLOAT_EQ(rig.first().envelopes[0].step, before * 0.9375f) << k;
        step *= 0.9375;
    }
}

TEST(FM6Voice, VelocityCurvesAndPanLaw)
{
    FM6Rig rig;
    for (int velocity : {1, 64, 100, 127})
    {
        rig.harness.noteOn(60, velocity, 0);
        rig.harness.renderBlock(64);
        const double x = velocity / 127.0;
        EXPECT_NEAR(rig.first().modulation.sources[30], x, 1e-6);
        // The exponential curve is scaled to run from 0 to 1, as 2^10 − 1 is 1023. Velocity 64
        // gives about 0.031 here, against 0.504 on the linear source.
        EXPECT_NEAR(rig.first().modulation.sources[31], (std::pow(2.0, 10.0 * x) - 1.0) / 1023.0, 1e-5);
        rig.harness.controller(123, 0);
        // The old note gets time to end, so that first() does not return it in place of the next
        // one.
        rig.harness.render(2048);
    }

    struct Pan
    {
        float bus, global;
    };
    for (const Pan p : {Pan{0.5f, 0.5f}, Pan{0.0f, 0.5f}, Pan{1.0f, 0.25f}, Pan{0.3f, 0.8f}})
    {
        SCOPED_TRACE(p.bus);
        rig.set(4, p.bus);    // "Bus1 Pan"
        rig.set(3, p.global); // "Global Pan"
        rig.harness.noteOn(60, 100, 0);
        rig.harness.renderBlock(64);
        // The factor t is middleGain without its pan part, 0.25 · 0.25 · 6. Both pans follow the
        // same law and multiply: centred they give 0.75 · 0.75 · 0.375 = 0.2109 on each side,
        // while a bus pan of 0 gives 0.2813 on the left and 0 on the right.
        const double t = 0.375, P = p.bus, w = p.global;
        EXPECT_NEAR(rig.first().leftGains.target.v[0], (1 - P * P) * (1 - w * w) * t, 1e-6);
        EXPECT_NEAR(rig.first().rightGains.target.v[0], (2 * P - P * P) * (2 * w - w * w) * t, 1e-6);
        rig.harness.controller(123, 0);
        rig.harness.render(2048);
    }
}

// Envelopes 1 to 4 release in 10 ms and 5 and 6 in 5 s, so the moment the voice goes away tells
// which group it waits for.
TEST(FM6Voice, OperatorEnvelopesDecideTheEndAndEnablesWaitForTheNextStart)
{
    FM6Rig rig;
    for (int e = 1; e <= 4; ++e)
        rig.set(envelopeRow(e, 6), 0.0f); // 10 ms
    for (int e = 5; e <= 6; ++e)
        rig.set(envelopeRow(e, 6), 1.0f); // 5 s
    rig.harness.noteOn(60, 100, 0);
    rig.harness.render(2048);
    rig.set(Row::firstOperatorEnabled + 1, 1.0f);
    // The engine's cost follows the new enable at once, while the sounding voice keeps the enables
    // it started with.
    EXPECT_EQ(rig.fm().voiceCost, 16);
    EXPECT_EQ(rig.first().operatorEnable.v[1], 0.0f);
    rig.harness.noteOff(60, 0);
    // A release of 10 ms is 480 samples, so after 256 the voice must still be alive.
    rig.harness.render(256);
    ASSERT_EQ(rig.voices().size(), 1u);
    EXPECT_GT(rig.first().envelopes[4].level, 0.1f);
    // Now 1280 samples have passed since the note-off: the operator envelopes are done, though
    // envelopes 5 and 6 have most of their 5 s left.
    rig.harness.render(1024);
    EXPECT_TRUE(rig.voices().empty());

    rig.harness.noteOn(62, 100, 0);
    rig.harness.renderBlock(64);
    EXPECT_EQ(rig.first().operatorEnable.v[1], 1.0f);
}

TEST(FM6Voice, AStartCancelledBeforeItRunsEndsSilentlyOnItsOwnEngine)
{
    // Engine A holds all 64 voices; engine B takes one from it, and a note-off at offset 0
    // cancels B's start before it runs. The slot still held A's sustaining note.
    FM6Rig rig;
    rig.set(Row::polyphony, 1.0f);
    rig.harness.renderBlock(64);
    for (int k = 0; k < 64; ++k)
        rig.harness.noteOn(30 + k, 100, 0);
    rig.harness.render(4096);
    ASSERT_EQ(rig.voices().size(), 64u);

    TestSupport::Dsp::ObserverLog log;
    log.grantBudget = true;
    // The second engine shares the patch, and so the voice pool, and the stream with the first,
    // but reports to its own log.
    auto other = std::make_unique<Engine>(rig.harness.patch(), &rig.harness.stream());
    other->setObserver(new TestSupport::Dsp::RecordingObserver(log));
    other->prepare(&rig.harness.stream());
    other->setParameter(Row::polyphony, 1.0f);
    TestSupport::Dsp::ChannelBuffers buffers(2, 256);
    int64_t flags = 0;
    other->process(buffers.inputs(), buffers.outputs(), 64, &flags, 0);

    TarnMidiEvent on;
    on.kind = 0x10;
    on.key = 93;
    on.value = 100;
    TarnMidiEvent off = on;
    off.kind = 0x20;
    EXPECT_TRUE(other->handleMidiMessage(on.bytes(), 0));
    EXPECT_TRUE(other->handleMidiMessage(off.bytes(), 0));
    // The cancelled start still occupies its voice until the next process call, and engine A is
    // already one voice short.
    ASSERT_EQ(other->getActiveVoiceCount(), 1);
    EXPECT_EQ(rig.voices().size(), 63u);
    other->process(buffers.inputs(), buffers.outputs(), 256, &flags, 0);
    EXPECT_EQ(other->getActiveVoiceCount(), 0);
    // The check is for exact zeros, because anything left in the slot from A's sustaining note
    // would be heard here.
    for (size_t i = 0; i < 256; ++i)
        EXPECT_EQ(buffers.channel(0)[i], 0.0f) << i;
    // Engine B goes first, then A renders on with its remaining voices, which must work without
    // the engine that took one of them.
    other.reset();
    rig.harness.render(512);
}
} // namespace
