// plume-sanitize: address
// The three-oscillator engine's building blocks on their own: the segment envelope, the LFO
// and both ladders against double-precision models of their equations; and the envelope
// re-timing that a sounding voice sees.
#include "dsp/synthengines/voicemanaged/miniclone/MiniClone.h"

#include "tests/support/dsp/SynthEngineHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using MiniClone::Envelope;
using MiniClone::EnvelopeSettings;
using MiniClone::Ladder;
using MiniClone::Lfo;
using TestSupport::Dsp::SynthEngineHarness;
using E = MiniClone::MiniClone;

// Compares the envelope, the LFO and the two ladders with closed formulas, double-precision models
// or a second copy of themselves. Envelopes are triggered, rendered in pieces through this helper
// and inspected through their public stage, count and value; rendering advances the envelope, so
// the order of calls is part of each case. The ladders run sample by sample beside a model that
// receives the same input and keeps its own state. The last test goes through a whole engine
// instead, because re-timing starts from a parameter write and must reach a voice that is already
// sounding.
std::vector<float> render(Envelope& envelope, int n)
{
    std::vector<float> out(static_cast<size_t>(n));
    envelope.renderInto(out.data(), n);
    return out;
}

TEST(MiniCloneEnvelope, Segments)
{
    const float fs = 1000.0f;
    {
        SCOPED_TRACE("attack of 0 samples");
        Envelope envelope;
        // The settings are attack time, sustain level, decay time and release time, with times in
        // seconds. At 1000 Hz a time of 0.010 is ten samples, which keeps the expected values easy
        // to count.
        envelope.trigger({0.0f, 0.5f, 0.1f, 0.1f}, fs);
        EXPECT_EQ(render(envelope, 1)[0], 1.0f);
        EXPECT_EQ(envelope.stage, Envelope::decay);
    }
    {
        SCOPED_TRACE("attack of 10 samples");
        Envelope envelope;
        envelope.trigger({0.010f, 0.5f, 0.1f, 0.1f}, fs);
        const auto out = render(envelope, 11);
        // The distance to the top is the remaining sample count times a step that shrinks by 0.95
        // per sample. For j = 1 that is 1 - 0.095 * 9 = 0.145; at j = 10 no samples remain, so the
        // level is exactly 1 whatever the step has become.
        double step = 0.1, expected[11];
        for (int j = 0; j <= 10; ++j, step *= 0.95)
            expected[j] = 1.0 - step * (10 - j);
        EXPECT_EQ(out[0], 0.0f);
        EXPECT_NEAR(out[1], 0.145f, 1e-6f);
        for (int j = 0; j <= 10; ++j)
            EXPECT_NEAR(out[size_t(j)], expected[j], 1e-6) << j;
        EXPECT_EQ(out[10], 1.0f);
    }
    {
        SCOPED_TRACE("1000-sample segment");
        Envelope envelope;
        envelope.trigger({1.0f, 0.5f, 0.1f, 0.1f}, fs);
        // The curve depends on the segment's length: 0.95 fits the ten-sample attack above, while
        // a thousand samples take 0.995.
        EXPECT_FLOAT_EQ(envelope.curve, 0.995f);
    }
    {
        SCOPED_TRACE("release from 0.5 over 0 samples");
        Envelope envelope;
        envelope.trigger({0.0f, 0.5f, 0.0f, 0.0f}, fs);
        // With attack and decay of no length, four samples are enough to arrive at the sustain
        // level that the release then starts from.
        render(envelope, 4);
        EXPECT_EQ(envelope.value, 0.5f);
        envelope.release();
        // The first sample after the release is already 0 and marks the envelope finished; the
        // further samples show that rendering a finished envelope goes on giving 0.
        const auto out = render(envelope, 3);
        EXPECT_EQ(out[0], 0.0f);
        EXPECT_TRUE(envelope.finished);
        EXPECT_EQ(out[2], 0.0f);
    }
    {
        SCOPED_TRACE("sustain change glides in 64 samples");
        Envelope envelope;
        envelope.trigger({0.0f, 0.8f, 0.0f, 0.1f}, fs);
        render(envelope, 8);
        ASSERT_EQ(envelope.stage, Envelope::sustainStage);
        envelope.setSustain(0.2f);
        // The glide starts from the old level at index 0 and lands exactly on the new one at index
        // 64. Index 63 still lies above it, so a glide one sample shorter would be noticed.
        const auto out = render(envelope, 65);
        EXPECT_NEAR(out[0], 0.8f, 1e-6f);
        EXPECT_GT(out[63], 0.2f);
        EXPECT_EQ(out[64], 0.2f);
    }
}

TEST(MiniCloneEnvelope, FourSideBySideGiveTheBitsOfEachAlone)
{
    // Stages of different lengths end at different samples in the four lanes, one envelope
    // finishes on the way and one has finished before; stages too long for 32-bit counts go
    // alone. Pieces of several lengths, both ways, compared bit for bit.
    struct Case
    {
        const char* what;
        float fs;
        EnvelopeSettings settings[4];
        // Sample index at which each envelope is released, or -1 for no release. The release is
        // applied at the start of the piece that contains the index: 40 and 9 both fall into the
        // piece covering 8 to 71 and so take effect at sample 8.
        int releaseAt[4];
    };
    // In the first case lane 2 releases over 0.004 * 1000 = 4 samples and ends inside a piece,
    // while lane 3 has no length anywhere and ends at once. In the second, 3600 s at 1e6 Hz are
    // 3.6e9 samples, more than a signed 32-bit count can hold.
    const Case cases[] = {
        {"stages of every length",
         1000.0f,
         {{0.010f, 0.5f, 0.2f, 0.1f},
          {0.0f, 0.3f, 1.5f, 0.2f},
          {0.003f, 0.8f, 0.0f, 0.004f},
          {0.0f, 0.5f, 0.0f, 0.0f}},
         {-1, 40, 9, 0}},
        {"a release too long for 32 bits",
         1.0e6f,
         {{0.0f, 0.5f, 0.0f, 3600.0f}, {0.0001f, 0.5f, 0.0f, 0.1f}, {}, {}},
         {0, -1, -1, -1}},
    };
    const int pieces[] = {1, 7, 64, 300, 5, 128};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Envelope together[4], alone[4];
        for (int k = 0; k < 4; ++k)
        {
            together[k].trigger(c.settings[k], c.fs);
            // The copy is taken after the trigger, so both sets start from identical state and a
            // later difference can only come from the way they are rendered.
            alone[k] = together[k];
        }
        Envelope* four[4] = {&together[0], &together[1], &together[2], &together[3]};
        int64_t done = 0;
        int mismatches = 0;
        for (const int n : pieces)
        {
            for (int k = 0; k < 4; ++k)
                if (c.releaseAt[k] >= done && c.releaseAt[k] < done + n)
                {
                    together[k].release();
                    alone[k].release();
                }
            std::vector<float> lanes(size_t(4 * n));
            Envelope::renderFourInto(four, lanes.data(), n);
            for (int k = 0; k < 4; ++k)
            {
                const auto out = render(alone[k], n);
                // The four outputs are interleaved, sample i of envelope k being at 4 * i + k.
                // Comparing bytes also tells 0 from -0, which a float comparison would accept as
                // equal.
                for (int i = 0; i < n; ++i)
                    mismatches += std::memcmp(&out[size_t(i)], &lanes[size_t(4 * i + k)], sizeof(float)) != 0;
                EXPECT_EQ(together[k].value, alone[k].value);
                EXPECT_EQ(together[k].step, alone[k].step);
                EXPECT_EQ(together[k].count, alone[k].count);
                EXPECT_EQ(together[k].stage, alone[k].stage);
                EXPECT_EQ(together[k].finished, alone[k].finished);
            }
            done += n;
        }
        EXPECT_EQ(mismatches, 0);
        // Only the first case releases lane 2, so the check that an envelope really finished on
        // the way is waived for the case with the higher rate.
        EXPECT_TRUE(together[2].finished || c.fs > 1000.0f);
    }
}

TEST(MiniCloneLfo, ShapesAndTheRandomWrap)
{
    Lfo lfo;
    // Shape 3 at these phases is phase + 0.5. The increment is still 0, so the phase can be set by
    // hand and must survive the tick.
    lfo.shape = 3;
    for (const auto& [phase, expected] :
         {std::pair{-0.5f, 0.0f}, std::pair{0.5f, 1.0f}, std::pair{0.0f, 0.5f}})
    {
        lfo.phase = phase;
        EXPECT_FLOAT_EQ(lfo.tick(), expected) << phase;
        EXPECT_EQ(lfo.phase, phase); // increment 0: it stays
    }

    lfo.shape = 6;
    lfo.increment = 0.1f;
    float previous = lfo.tick();
    int wraps = 0;
    for (int i = 0; i < 400; ++i)
    {
        const float before = lfo.phase;
        const float value = lfo.tick();
        ASSERT_GE(value, 0.0f);
        ASSERT_LT(value, 1.0f);
        // A step of 0.1 in phase moves at most 0.05 of the distance between the two values.
        EXPECT_LE(std::fabs(value - previous), 0.0501f) << i;
        // A phase that enters a tick at 1 or above is wrapped by it. The phase runs from -1 to 1,
        // so 400 steps of 0.1 make about 20 wraps, and the bound of 15 below leaves room for
        // rounding.
        wraps += before >= 1.0f;
        previous = value;
    }
    EXPECT_GT(wraps, 15);
}

/** The ladders as their equations state them, in double precision. */
struct LadderModel
{
    // The first three belong to modern(): its four stage outputs, the last stage one sample ago,
    // and the last stage at the previous half step. s holds the four integrator states of
    // classic(). The two filters share nothing, and a fresh model starts at rest as a fresh Ladder
    // does.
    double y[4] = {}, previous4 = 0.0, half4 = 0.0, s[4] = {};

    static double soft(double x)
    {
        // The clamp sits where the cubic is flat: at 1.5 it gives 1.5 - 4/27 * 3.375 = 1 with
        // slope 0. The output therefore stays within -1 to 1 and joins the limit without a corner.
        const double c = std::clamp(x, -1.5, 1.5);
        return c - 4.0 / 27.0 * c * c * c;
    }
    double modern(double x, double fc, double r, double gain, double fs)
    {
        const double g = fc / fs;
        // A polynomial fit to 1 - exp(-pi * g), the one-pole coefficient for a filter that is
        // stepped twice per sample.
        const double G = g * (3.1329901 + g * (-4.7885914 + g * (4.310785 - 1.8571973 * g)));
        const double k = 2.1 * r;
        // Feedback is the sum of the last stage's two latest outputs. Only this first half step
        // clips its input; the second one, which forms b, does not.
        const double a = soft(x - k * (previous4 + y[3]));
        double m[4];
        m[0] = y[0] + G * (a - y[0]);
        for (int i = 1; i < 4; ++i)
            m[i] = y[i] + G * (m[i - 1] - y[i]);
        const double b = x - k * (half4 + m[3]);
        double n[4];
        n[0] = m[0] + G * (b - m[0]);
        for (int i = 1; i < 4; ++i)
            n[i] = m[i] + G * (n[i - 1] - m[i]);
        // Both histories must be stored before the copy below overwrites y, or the next sample
        // would average the new output with itself.
        previous4 = y[3];
        half4 = m[3];
        std::copy(n, n + 4, y);
        return soft((1.0 + 0.75 * k) * y[3]) * gain;
    }
    double classic(double x, double fc, double r, double gain, double fs)
    {
        const double w = 3.14159265358979 * fc / (2.0 * fs);
        // A rational approximation of tan(w). With 20 kHz at 44.1 kHz, w is 0.7124, t about 0.8636
        // and G = t / (1 + t) = 0.4634, the number the coefficient test expects.
        const double t = w * (15.0 - w * w) / (15.0 - 6.0 * w * w);
        const double G = t / (1.0 + t);
        const double K = 1.0 + 4.1 * r;
        // S is what the stored states add to the fourth stage's output, which is G^4 * u + (1 - G)
        // * S. Dividing by 1 + K * G^4 thus solves the feedback loop within the sample. At r = 0,
        // K is 1 and a small constant x settles at x.
        const double S = ((s[0] * G + s[1]) * G + s[2]) * G + s[3];
        const double u = soft((K + 1.0) * x - K * (1.0 - G) * S) / (1.0 + K * G * G * G * G);
        double out = 0.0;
        // The input u is computed once and held for both passes, which is why w is taken at twice
        // the sample rate.
        for (int pass = 0; pass < 2; ++pass)
        {
            double input = u;
            for (int i = 0; i < 4; ++i)
            {
                const double d = G * (input - s[i]);
                const double yi = s[i] + d;
                s[i] = yi + d;
                input = yi;
            }
            out = input;
        }
        return out * gain;
    }
};

TEST(MiniCloneLadder, CoefficientsAtTwentyKilohertz)
{
    const float fc = 20000.0f, fs = 44100.0f;
    EXPECT_NEAR(fc / fs, 0.4535f, 1e-4f);
    EXPECT_NEAR(Ladder::modernCoefficient(fc, fs), 0.7595f, 1e-4f);
    EXPECT_NEAR(3.14159265f * fc / (2.0f * fs), 0.7124f, 1e-4f);
    EXPECT_NEAR(Ladder::classicCoefficient(fc, fs), 0.4634f, 1e-4f);
    // The fit stays near the exponential it stands for.
    EXPECT_NEAR(Ladder::modernCoefficient(fc, fs), 1.0 - std::exp(-3.14159265 * fc / fs), 2e-3);
}

TEST(MiniCloneLadder, ClassicAtNoResonanceSettlesAConstantAtItselfAndInputsAreClipped)
{
    // The input clipper bends larger levels (0.3 settles at 0.298): a small one shows the gain.
    Ladder ladder;
    float y = 0.0f;
    for (int i = 0; i < 20000; ++i)
        y = ladder.processClassic(0.01f, 2000.0f, 0.0f, 1.0f, 48000.0f);
    EXPECT_NEAR(y, 0.01f, 1e-6f);

    for (const float level : {10.0f, -10.0f})
        for (const bool classic : {false, true})
        {
            SCOPED_TRACE(classic);
            Ladder l;
            float peak = 0.0f;
            for (int i = 0; i < 4000; ++i)
            {
                const float out = classic ? l.processClassic(level, 5000.0f, 0.0f, 1.0f, 48000.0f)
                                          : l.processModern(level, 5000.0f, 0.0f, 1.0f, 48000.0f);
                // Ten times full scale must come out near 1: the upper bound shows that the
                // clipper holds, the lower one that it does not simply mute the signal. Both signs
                // are tried to cover both sides of the curve.
                peak = std::max(peak, std::fabs(out));
            }
            EXPECT_LE(peak, 1.0001f);
            EXPECT_GT(peak, 0.9f);
        }
}

TEST(MiniCloneLadder, BothModelsFollowTheDoubleModelOverNoiseAndAStep)
{
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> noise(2048), step(2048);
    for (size_t i = 0; i < noise.size(); ++i)
    {
        noise[i] = 0.8f * uniform(generator);
        // The silent lead-in keeps both filters at rest, so the comparison starts with the jump
        // itself.
        step[i] = i < 64 ? 0.0f : 0.7f;
    }
    struct Case
    {
        const char* what;
        const std::vector<float>* input;
        bool classic;
        float fc, r;
    };
    const Case cases[] = {
        {"modern noise", &noise, false, 1500.0f, 0.6f},
        {"modern step", &step, false, 4000.0f, 0.3f},
        {"classic noise", &noise, true, 1500.0f, 0.6f},
        {"classic step", &step, true, 4000.0f, 0.3f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Ladder ladder;
        LadderModel model;
        double worst = 0.0;
        for (float x : *c.input)
        {
            const float got = c.classic ? ladder.processClassic(x, c.fc, c.r, 1.5f, 48000.0f)
                                        : ladder.processModern(x, c.fc, c.r, 1.5f, 48000.0f);
            const double expected = c.classic ? model.classic(x, c.fc, c.r, 1.5, 48000.0)
                                              : model.modern(x, c.fc, c.r, 1.5, 48000.0);
            worst = std::max(worst, std::fabs(got - expected));
        }
        EXPECT_LT(worst, 1e-5);
    }
}

TEST(MiniCloneEnvelope, AttackChangeRetimesOnlyAVoiceStillInItsAttack)
{
    registerVoiceManagedSynthEngines();
    SynthEngineHarness harness("MiniClone", SynthEngineHarness::InPatch{E::voiceSize});
    auto& engine = *dynamic_cast<E*>(harness.engine());
    harness.setParameter(E::pAmpAttack, 0.6f); // 0.6 s
    harness.noteOn(60, 100);
    harness.processBlock();
    auto& envelope = E::stateOf(engine.getFirstVoice()).ampEnvelope;
    ASSERT_EQ(envelope.stage, Envelope::attack);
    // The remaining samples are noted before the write, so the check is on the change: (0.6 - 0.5)
    // * 48000 = 4800 samples less, with the part already played left alone.
    const int64_t left = envelope.count;
    harness.setParameter(E::pAmpAttack, 0.5f); // 0.5 s: 4800 samples fewer
    EXPECT_EQ(envelope.count, left - 4800);
    EXPECT_EQ(envelope.stageSamples[Envelope::attack], int64_t(engine.getAmpSettings().attack * 48000.0f));

    // One second is longer than the 0.5 s attack, so the voice has moved on to a later stage.
    harness.render(48000);
    ASSERT_NE(envelope.stage, Envelope::attack);
    const int64_t decayLeft = envelope.count;
    harness.setParameter(E::pAmpAttack, 0.2f);
    // The countdown now belongs to another stage and must not move, while the stored attack length
    // still takes the new 0.2 * 48000 = 9600 samples.
    EXPECT_EQ(envelope.count, decayLeft);
    EXPECT_NEAR(double(envelope.stageSamples[Envelope::attack]), 9600.0, 1.0);
}
} // namespace
