// plume-sanitize: address
// plume-libs: plume_allocation_counter
#include "dsp/foundation/Random.h"
#include "dsp/synthengines/template/GlobalLfo.h"
#include "dsp/synthengines/template/OBCalibration.h"
#include "dsp/synthengines/template/OBEnvelope.h"
#include "dsp/synthengines/template/OBFilter.h"
#include "dsp/synthengines/template/OBOscillator.h"
#include "dsp/synthengines/template/OBSynth.h"
#include "dsp/synthengines/template/TemplateSynthEngines.h"
#include "tests/support/dsp/SignalLevels.h"
#include "tests/support/dsp/SynthEngineHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using TestSupport::Dsp::SynthEngineHarness;
using Voice = OBSynth::Voice;

// Tests a synth engine from its parts up to the whole instrument: envelope, voice LFO, filter and
// oscillator bank are driven directly, then complete voices play through a harness. Expected
// values come from closed formulas, from double-precision models written out here, or from a
// second run that must agree. Engine tests set parameters, send notes, render at least one sample,
// and then read or steer the live voice objects. Where random draws matter, the thread's generator
// is seeded before the engine is built, so two runs differ just in the setting under test.
constexpr double pi = 3.141592653589793;

// One engine in its harness, with shortcuts to its live voices. The Voice pointers it hands out
// belong to the engine, so use them while this object lives and fetch them again after notes or
// rendering have changed the set of voices.
struct Synth
{
    // The comma operator makes registration run before the harness is built, because the harness
    // asks for the engine by name. The remaining arguments fix blocks of 512 frames and 120 bpm,
    // which the sync test relies on.
    explicit Synth(float rate = 48000.0f)
        : harness((registerTemplateSynthEngines(), "OBSynth"), nullptr, rate, 512, 120.0)
    {
    }
    // The cast result is dereferenced at once, so the name given to the harness must be the one
    // that yields an OBSynth.
    OBSynth& ob() { return *dynamic_cast<OBSynth*>(harness.engine()); }
    void set(int64_t index, float x) { harness.setParameter(index, x); }
    // Turns a choice index into the normalised value that set expects, by asking the parameter's
    // own type. Tests can then name a choice by index and need not know how many choices there
    // are.
    float option(int64_t index, int32_t i)
    {
        return ob().getParameterDescriptor(index)->type->indexToNormalised(i);
    }
    // Flattens the unfinished unison voices into their engine voices, ordered by unison id. back()
    // is therefore the last engine voice of the highest id, which the tests use as the note just
    // played. It must not be called on an empty result.
    std::vector<Voice*> engineVoices()
    {
        std::vector<std::pair<int32_t, Voice*>> found;
        for (size_t i = 0; i < ob().getActiveVoiceCount(); ++i)
        {
            // The static cast is unchecked: the template arguments have to match those the engine
            // instantiates, or the fields read below would lie elsewhere.
            auto* u = static_cast<UnisonVoice<64, 8>*>(ob().getActiveVoice(i));
            if (u->finished) continue;
            for (auto* v : u->engineVoices)
                found.push_back({u->id, static_cast<Voice*>(v)});
        }
        // Stable, because voices of one unison group share an id and must keep their inner order:
        // the unison test compares position k with unisonOffsets[k].
        std::stable_sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first < b.first; });
        std::vector<Voice*> voices;
        for (auto& f : found)
            voices.push_back(f.second);
        return voices;
    }
    /** One voice rendered alone into zeroed buffers. */
    TestSupport::StereoRender renderVoice(Voice& v, int64_t frames)
    {
        TestSupport::StereoRender out;
        out.left.assign(size_t(frames), 0.0f);
        out.right.assign(size_t(frames), 0.0f);
        // Works in pieces of at most 512 frames, the harness's block size. For 9600 frames that is
        // 18 full pieces and a last one of 384.
        for (int64_t done = 0; done < frames; done += 512)
        {
            const int64_t n = std::min<int64_t>(512, frames - done);
            // The engine's own render is bypassed here, so the shared LFO buffer has to be filled
            // by hand for the same n samples before the voice renders.
            ob().globalLfo.fill(ob().lfoBuffer.data(), n);
            v.render(out.left.data() + done, out.right.data() + done, n);
        }
        return out;
    }
    /** A plain patch: polyphonic, oscillator 1 only, open filter, full sustain. */
    void plain()
    {
        set(OBSynth::pPolyphony, 1.0f);
        set(OBSynth::pCutoff, 1.0f);
        set(OBSynth::pEnv1Attack, 0.0f);
        set(OBSynth::pEnv1Sustain, 1.0f);
    }

    SynthEngineHarness harness;
};

// ---- envelope -----------------------------------------------------------------------------------

TEST(OBEnvelope, CurvesPassTheirPoints)
{
    for (int model : {0, 1})
    {
        EXPECT_NEAR(OBEnvelope::curve(model, 0.0f), 0.0, 1e-7);
        EXPECT_NEAR(OBEnvelope::curve(model, 1.0f), 1.0, 1e-6);
    }
    // Model 0 is x(2 − x), so halfway it has already reached 0.5 · 1.5 = 0.75. Model 1 is 3x² −
    // 2x³, which is symmetric and gives 0.75 − 0.25 = 0.5.
    EXPECT_NEAR(OBEnvelope::curve(0, 0.5f), 0.75, 1e-7);
    EXPECT_NEAR(OBEnvelope::curve(1, 0.5f), 0.5, 1e-6);
    for (double x : {0.1, 0.3, 0.8})
    {
        EXPECT_NEAR(OBEnvelope::curve(0, float(x)), x * (2 - x), 1e-6);
        EXPECT_NEAR(OBEnvelope::curve(1, float(x)), 3 * x * x - 2 * x * x * x, 1e-6);
    }
}

/** Values of a segment of n samples from a to b on the OB8 curve: n + 1 of them. */
std::vector<double> segment(int n, double from, double to)
{
    // Both ends are included, so joining two segments repeats the value at the joint, just as the
    // envelope does. segment(10, 0, 1)[2] is 0.2 · 1.8 = 0.36.
    std::vector<double> v;
    for (int i = 0; i <= n; ++i)
    {
        // A segment of zero samples still yields one value, its end point; the test on n also
        // avoids 0 / 0.
        const double x = n > 0 ? double(i) / n : 1.0;
        v.push_back(from + (to - from) * x * (2 - x));
    }
    return v;
}

TEST(OBEnvelope, LoopRepeatsWhileHeldOneShotRunsThroughAndSustainHolds)
{
    // One envelope run: the value expected from each call of next, and the call before which the
    // note-off arrives.
    struct Case
    {
        const char* what;
        int32_t mode;
        int releaseAt; // sample of the note-off, −1 none
        std::vector<double> expected;
    };
    auto join = [](std::initializer_list<std::vector<double>> parts)
    {
        std::vector<double> all;
        for (auto& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // With lengths 10, 8 and 6 a cycle takes 11 + 9 + 7 = 27 values. Sample 27 is thus the first
    // of the second attack, and a note-off at 30 comes after three attack values.
    const auto cycle = join({segment(10, 0, 1), segment(8, 1, 0.5), segment(6, 0.5, 0)});
    const auto attack = segment(10, 0, 1);
    const std::vector<double> attackStart(attack.begin(), attack.begin() + 5);
    // The third value, 0.36, is the level when the note-off at sample 30 arrives. The release
    // starts by repeating it, so the expected list holds 0.36 twice.
    const std::vector<double> attackThree(attack.begin(), attack.begin() + 3);
    const Case cases[] = {
        {"LOOP held: attack, decay, release, again", 1, -1, join({cycle, cycle, attackStart})},
        {"LOOP released in its second attack: a release from there, then zeros", 1, 30,
         join({cycle, attackThree, segment(6, attack[2], 0), std::vector<double>(10, 0.0)})},
        {"ONE-SHOT: the note-off is ignored, decay runs into release", 2, 3,
         join({segment(10, 0, 1), segment(8, 1, 0.5), segment(6, 0.5, 0), std::vector<double>(10, 0.0)})},
        {"ADSR: decay into sustain", 0, -1,
         join({segment(10, 0, 1), segment(8, 1, 0.5), std::vector<double>(20, 0.5)})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        OBEnvelope e;
        e.mode = c.mode;
        // The lengths are delay, attack, decay, release in samples, with the sustain level
        // standing before the release. Mode is set first, as it decides how these stages follow
        // one another.
        e.setLengths(0, 10, 8, 0.5f, 6);
        e.start();
        for (size_t i = 0; i < c.expected.size(); ++i)
        {
            // The note-off goes in before the call for the same index, so sample releaseAt is
            // already the first one it can affect.
            if (int(i) == c.releaseAt) e.noteOff();
            EXPECT_NEAR(e.next(), c.expected[i], 1e-5) << i;
        }
        if (c.mode == 2)
        {
            EXPECT_TRUE(e.finished);
        }
    }
}

// Lengthens a running attack and checks that the level doesn't jump, that the added samples are
// counted, and that the attack still reaches its top. Then it checks that a steal ends modes that
// would otherwise ignore a note-off or loop on.
TEST(OBEnvelope, ALengthChangeKeepsTheOutputContinuous)
{
    OBEnvelope e;
    e.setLengths(0, 100, 50, 0.5f, 50);
    e.start();
    float last = 0.0f;
    for (int i = 0; i < 40; ++i)
        last = e.next();
    // Forty of the 100 attack samples are spent, so 60 remain, and the longer attack adds 200. The
    // next call takes one of them: 60 + 200 − 1 = 259.
    e.setLengths(0, 300, 50, 0.5f, 50);
    const float next = e.next();
    EXPECT_NEAR(next, last, 1e-6);
    EXPECT_EQ(e.remaining, 60 + 200 - 1);
    // The attack still ends at 1, later.
    float peak = next;
    for (int i = 0; i < 260; ++i)
        peak = e.next();
    // A stretch of 260 steps has 261 values. One was taken above and the loop takes the other 260,
    // so the last value read is the top, and the state has already moved on to decay.
    EXPECT_NEAR(peak, 1.0, 1e-5);
    EXPECT_EQ(e.state, OBEnvelope::stateDecay);
    // A steal releases from where it is and ends the envelope in every mode, a held loop too:
    // a stolen voice must end.
    for (int32_t mode : {OBEnvelope::modeOneShot, OBEnvelope::modeLoop})
    {
        OBEnvelope held;
        held.mode = mode;
        held.setLengths(0, 10, 10, 0.5f, 10);
        held.start();
        for (int i = 0; i < 5; ++i)
            held.next();
        // Stolen in mid-attack with a 10-sample fade. That fade has 11 values, hence the 11 calls
        // before finished is checked.
        held.steal(10);
        for (int i = 0; i < 11; ++i)
            held.next();
        EXPECT_TRUE(held.finished) << mode;
    }
}

// render runs a segment at a time; next is the sample-by-sample definition. Every mode and
// model, segments of 0, 1 and many samples, releases, steals and length changes between blocks of
// random length: the same values and states, bit for bit.
TEST(OBEnvelope, RenderGivesWhatNextGivesSampleBySample)
{
    // A fixed seed keeps the sequence of trials the same from run to run, so the trial number in a
    // failure message is enough to find it again.
    std::mt19937 random(7);
    // Both bounds are included, so integer(0, 5) has six outcomes.
    auto integer = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    for (int trial = 0; trial < 60; ++trial)
    {
        SCOPED_TRACE(trial);
        OBEnvelope byBlock, bySample;
        // The mode changes with each trial and the model after three, so six trials cover all the
        // pairs and 60 trials cover each pair ten times. Trial 4, for example, is mode 1 with
        // model 1.
        const int32_t mode = trial % 3, model = (trial / 3) % 2;
        // Applies the same settings to either envelope. It serves both for the first setup and for
        // changes in mid-run, so the two envelopes can't drift apart through different arguments.
        auto lengths = [&](OBEnvelope& e, int64_t d, int64_t a, int64_t de, float su, int64_t r)
        {
            e.model = model;
            e.mode = mode;
            e.setLengths(d, a, de, su, r);
        };
        // The small first factor makes a length of zero common: for attack, decay and release it
        // is 0 in a third of the draws. Empty segments next to long ones are where block rendering
        // could part from single steps.
        int64_t d = integer(0, 3) * integer(0, 40), a = integer(0, 2) * integer(0, 300),
                de = integer(0, 2) * integer(0, 300), r = integer(0, 2) * integer(0, 300);
        const float su = float(integer(0, 10)) / 10.0f;
        lengths(byBlock, d, a, de, su, r);
        lengths(bySample, d, a, de, su, r);
        byBlock.start();
        bySample.start();
        std::vector<float> out(700);
        for (int b = 0; b < 12; ++b)
        {
            // Outcomes 3 to 5 change nothing, so about half the blocks simply carry on from the
            // state the last block left.
            switch (integer(0, 5))
            {
            case 0:
                byBlock.noteOff();
                bySample.noteOff();
                break;
            case 1:
            {
                const int64_t length = integer(0, 50);
                byBlock.steal(length);
                bySample.steal(length);
                break;
            }
            // The new attack length is kept in a, so later changes start from it; the other
            // lengths and the sustain level stay as drawn.
            case 2:
                a = integer(0, 400);
                lengths(byBlock, d, a, de, su, r);
                lengths(bySample, d, a, de, su, r);
                break;
            default:
                break;
            }
            // A block may be empty, which must leave the state alone, and at most fills the 700
            // floats of out.
            const int64_t n = integer(0, 700);
            byBlock.render(out.data(), n);
            for (int64_t i = 0; i < n; ++i)
            {
                const float expected = bySample.next();
                // Compares bytes, not values: 0.0 and −0.0 would count as different here though
                // they compare equal as floats.
                ASSERT_EQ(std::memcmp(&out[size_t(i)], &expected, sizeof expected), 0)
                    << "block " << b << ", sample " << i << ": " << out[size_t(i)] << " / " << expected;
            }
            // render of a finished envelope also clears its level.
            if (bySample.finished) bySample.level = 0.0f;
            ASSERT_EQ(byBlock.finished, bySample.finished) << b;
            ASSERT_EQ(byBlock.state, bySample.state) << b;
            ASSERT_EQ(byBlock.remaining, bySample.remaining) << b;
            ASSERT_EQ(byBlock.level, bySample.level) << b;
            // The phase is compared just while the envelope runs; for a finished one the state,
            // the remaining count and the level are what must agree.
            if (!byBlock.finished)
            {
                ASSERT_EQ(byBlock.phase, bySample.phase) << b;
            }
        }
    }
}

TEST(OBEnvelope, SyncedLoopCycleLastsItsDivision)
{
    Synth s;
    s.set(OBSynth::pPolyphony, 1.0f);
    s.set(OBSynth::pEnv3Mode, s.option(OBSynth::pEnv3Mode, 1));
    // The three indices stand for cycles of four beats, one beat and half a beat: 96000, 24000 and
    // 12000 samples at 120 bpm.
    for (int32_t sync : {5, 11, 14})
    {
        s.set(OBSynth::pEnv3Sync, s.option(OBSynth::pEnv3Sync, sync));
        s.harness.noteOn(60, 100);
        // The lengths are read from the voice after one rendered block, when the note has reached
        // the engine.
        s.harness.renderBlock();
        Voice* v = s.engineVoices().back();
        const OBEnvelope& e = v->envelope3;
        const int64_t cycle = e.delayLength + e.attackLength + e.decayLength + e.releaseLength;
        // 120 bpm: 24000 samples per beat; "4/4" a cycle of 4 beats, "4" one, "8" half of one.
        const double expected = 24000.0 / (sync == 5 ? 0.25 : (sync == 11 ? 1.0 : 2.0));
        // The cycle is a sum of four stage lengths, so the tolerance of 4 samples leaves one for
        // each.
        EXPECT_NEAR(double(cycle), expected, 4.0) << sync;
        s.harness.noteOff(60);
    }
}

// ---- voice LFO and filter -----------------------------------------------------------------------

TEST(OBVoiceLfo, DelayThenRampOrFullDepth)
{
    // A ramp of 0 means full depth straight after the delay. A ramp of 8 climbs in eighths: 0,
    // 0.125, 0.25 and so on, reaching 1 at i = 8 and staying there.
    for (int32_t ramp : {0, 8})
    {
        SCOPED_TRACE(ramp);
        GlobalLfo lfo;
        lfo.shape = GlobalLfo::shapeSquare;
        lfo.phase = 0.0f;
        // Slow on purpose: the 11 ticks after the delay move the phase by about 0.011, so the
        // square stays in its first half at 1 and the output is the ramp gain itself.
        lfo.step = 0.001f;
        lfo.delay = 5;
        lfo.rampGain = ramp > 0 ? 0.0f : 1.0f;
        lfo.rampStep = ramp > 0 ? 1.0f / float(ramp) : 0.0f;
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(lfo.tickVoice(), 0.0f) << i;
        EXPECT_EQ(lfo.phase, 0.0f) << "the phase waits for the delay";
        for (int i = 0; i <= 10; ++i)
        {
            const float expected = ramp == 0 ? 1.0f : std::min(1.0f, float(i) / float(ramp));
            EXPECT_NEAR(lfo.tickVoice(), expected, 1e-6) << i;
        }
        // The step drops to zero once the ramp is done, which is what holds the gain at 1.
        EXPECT_EQ(lfo.rampStep, 0.0f);
    }
}

/** The filter in double precision, as its equations read. */
struct FilterModel
{
    static double sat(double t)
    {
        // A rational curve that follows tanh closely for moderate input: t = 1 gives 671 / 881.04
        // = 0.7616. Near zero it is t itself, which the gain checks on small sines rely on.
        const double t2 = t * t, t4 = t2 * t2;
        return t * (t4 + 70 * t2 + 600) / (t4 * t2 / 24 + 11 * t4 + 270 * t2 + 600);
    }
    double process(double x, double f, double r, double m, double p, double q)
    {
        // f is the cutoff as a fraction of the sample rate. It is halved because process runs both
        // stages twice for each input sample, so they work at twice the rate; o is then f².
        const double u = f / 2, o = 4 * u * u;
        // S1 and S2 are polynomials for sin(πf / 2) and sin(πf). At f = 1 they give 1 and 0.
        const double S1 = (3.14159265 - (1.2831855 - 0.14159274 * o) * o) * u;
        const double S2 = (1 - (1.2146018 - 0.21460181 * o) * o) * 2 * S1;
        // The damping: r = 0 gives 2, and r = 1 gives 0 with q = 0 or 0.2 with q = 1, so the
        // four-pole setting keeps a little damping at full resonance.
        const double k = 2 - 2 * r * (1 - 0.1 * q);
        const double c = 1 / (k * S2 + 2);
        const double A1 = S2 * c, A2 = -(2 * S1 * S1 + k * S2) * c, A3 = 2 * S1 * S1 * c;
        // Keeps the blend even across m: m = 0 is the low pass and m = 1 the high pass, both with
        // M = 1. At m = 0.5, M = 2 turns the average of the two into their sum, a notch.
        const double M = 2 - std::fabs(2 * m - 1);
        // One state-variable stage. a and b are its two integrator states, taken by reference and
        // advanced on each call, so the order of the calls matters. p fades the result from the
        // low/high blend to the band output.
        auto stage = [&](double& a, double& b, double z)
        {
            const double i1 = A2 * a + A1 * (z - b), i2 = A1 * a + A3 * (z - b);
            const double band = a + i1, low = b + i2;
            a = 2 * i1 + a;
            b = 2 * i2 + b;
            const double h = z - k * band - low;
            const double w = M * (low + m * (h - low));
            return w + p * (band - w);
        };
        double a1 = s[0], b1 = s[1], a3 = s[2], b3 = s[3];
        // First of two passes over the same input sample. The second stage's output is dropped,
        // but the call is needed because it moves a3 and b3 forward.
        const double y1 = stage(a1, b1, x);
        a1 = sat(a1);
        stage(a3, b3, y1);
        a3 = sat(a3);
        const double y1b = stage(a1, b1, x);
        const double y2 = stage(a3, b3, y1b);
        // Just the first state of each stage is saturated, after both passes; b1 and b3 are stored
        // as they are.
        s[0] = sat(a1);
        s[1] = b1;
        s[2] = sat(a3);
        s[3] = b3;
        // q = 0 takes the output after one stage, two poles, and q = 1 after both, four poles.
        return y1b + q * (y2 - y1b);
    }
    double s[4] = {};
};

TEST(OBFilter, MatchesItsModelAndHasTwoOrFourPoles)
{
    struct Case
    {
        float f, r, m, p, q;
    };
    const Case cases[] = {{0.02f, 0.0f, 0.0f, 0.0f, 0.0f},
                          {0.02f, 0.0f, 0.0f, 0.0f, 1.0f},
                          {0.1f, 0.8f, 0.3f, 0.4f, 0.5f},
                          {0.3f, 1.0f, 1.0f, 0.0f, 0.0f},
                          {0.005f, 0.5f, 0.5f, 1.0f, 1.0f}};
    const auto input = TestSupport::Dsp::noise(4000, 5u, 1.5f);
    for (const Case& c : cases)
    {
        // Filter and model are new for each case, so no state carries over, and both then see the
        // same samples in the same order.
        OBFilter filter;
        FilterModel model;
        double worst = 0.0;
        for (float x : input)
            worst = std::max(worst, std::fabs(filter.process(x, c.f, c.r, c.m, c.p, c.q) -
                                              model.process(x, c.f, c.r, c.m, c.p, c.q)));
        EXPECT_LT(worst, 1e-4) << c.f << " " << c.r << " " << c.q;
    }
    EXPECT_EQ(OBFilter::coefficients(0.1f, 1.0f, 0.0f).k, 0.0f);
    EXPECT_NEAR(OBFilter::coefficients(0.1f, 1.0f, 1.0f).k, 0.2, 1e-6);

    // Small sines (the saturation is the identity there): gain 1 at DC, −12 dB per octave well
    // above the cutoff with q = 0, −24 dB with q = 1.
    auto gainAt = [](double frequency, float q)
    {
        OBFilter filter;
        const int n = 48000;
        std::vector<float> out(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            out[size_t(i)] = filter.process(float(1e-3 * std::sin(2 * pi * frequency * i / 48000.0)), 0.01f,
                                            0.0f, 0.0f, 0.0f, q);
        // Measures the second half alone, when the filter has settled. That half holds 24000
        // samples, five full cycles even at 10 Hz. The divisor is the RMS of a sine with amplitude
        // 1e-3.
        return TestSupport::Dsp::rmsOf(out, size_t(n / 2)) / (1e-3 / std::sqrt(2.0));
    };
    EXPECT_NEAR(gainAt(10.0, 0.0f), 1.0, 0.01);
    EXPECT_NEAR(gainAt(10.0, 1.0f), 1.0, 0.01);
    const double octave2 = 20 * std::log10(gainAt(8000.0, 0.0f) / gainAt(4000.0, 0.0f));
    const double octave4 = 20 * std::log10(gainAt(8000.0, 1.0f) / gainAt(4000.0, 1.0f));
    EXPECT_NEAR(octave2, -12.0, 1.5);
    EXPECT_NEAR(octave4, -24.0, 3.0);
}

// ---- oscillator ---------------------------------------------------------------------------------

/** Lane 0 of the oscillator bank alone (the other lanes at rest). */
struct Lane0
{
    float next(float r, float w, float po, float sh, float syncAt = 0.0f)
    {
        // The three idle lanes get an increment of 0, so their phases stand still while lane 0 is
        // tested.
        const float r4[4] = {r, 0.0f, 0.0f, 0.0f}, w4[4] = {w, 0.5f, 0.5f, 0.5f},
                    po4[4] = {po, 0.0f, 0.0f, 0.0f}, sh4[4] = {sh, 0.5f, 0.5f, 0.5f};
        alignas(16) float out[4];
        bank.next(r4, w4, po4, sh4, syncAt, out);
        return out[0];
    }
    OBOscillator bank;
};

TEST(OBOscillator, ShapesMorphTriangleSawPulse)
{
    // A slow phase sweep: r = 1/1000, far from the smoothed steps at the middle of the cycle.
    const float r = 0.001f;
    // Each run has a fresh oscillator and covers 12 cycles of 1000 samples, so index i modulo 1000
    // is the place in the cycle.
    auto run = [&](float shape, float width)
    {
        Lane0 o;
        std::vector<float> out;
        for (int i = 0; i < 12000; ++i)
            out.push_back(o.next(r, width, 0.0f, shape));
        return out;
    };
    const auto saw = run(0.5f, 0.5f);
    const auto pulse = run(1.0f, 0.5f);
    for (int i : {2100, 2250, 2400})
    {
        // The samples sit at t = 0.1, 0.25 and 0.4, well away from the steps, where the saw must
        // be the plain line: 0.8, 0.5 and 0.2.
        const double t = (i % 1000) * 0.001;
        EXPECT_NEAR(saw[size_t(i)], 1 - 2 * t, 1e-4) << i;
    }
    // At half width the pulse is low in the first half of the cycle and high in the second; 2250
    // and 2750 are the middles of the two.
    EXPECT_NEAR(pulse[2250], -0.8, 1e-4);
    EXPECT_NEAR(pulse[2750], 0.8, 1e-4);
    // Triangle: the integrated pulse, symmetric around 0 and peaking between the pulse's edges.
    const auto triangle = run(0.0f, 0.5f);
    // The last 2000 samples are two whole cycles, so both extremes are in range, and the ten
    // cycles before them give the integrated shape time to settle around 0.
    const auto [lo, hi] = std::minmax_element(triangle.begin() + 10000, triangle.end());
    EXPECT_NEAR(*hi + *lo, 0.0, 0.05);
    EXPECT_GT(*hi, 0.5f);
    // The width only shows in the pulse.
    EXPECT_EQ(run(0.5f, 0.2f), saw);
    EXPECT_NE(run(1.0f, 0.2f), pulse);

    // The four lanes run apart: each lane alone gives what it gives in the bank.
    OBOscillator bank;
    // Four separate banks, each playing one setting in its lane 0. Exact equality with the shared
    // bank shows that a lane's result depends neither on its position nor on its neighbours.
    Lane0 alone[4];
    const float r4[4] = {0.01f, 0.023f, 0.005f, 0.3f}, w4[4] = {0.3f, 0.5f, 0.7f, 0.5f},
                po4[4] = {0.0f, 0.2f, -0.4f, 0.5f}, sh4[4] = {0.0f, 0.5f, 0.8f, 1.0f};
    for (int i = 0; i < 500; ++i)
    {
        alignas(16) float out[4];
        bank.next(r4, w4, po4, sh4, 0.0f, out);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(out[k], alone[k].next(r4[k], w4[k], po4[k], sh4[k])) << i << " " << k;
    }
}

/** Energy below a quarter of the rate in the bins that are not multiples of harmonicBin, relative
    to the energy there: for a signal periodic in the window (rectangular), what is not a harmonic
    is aliasing. The band is where aliases are heard; the two-point smoothing leaves its residue
    near half the rate. */
double aliasingRatio(const std::vector<float>& x, size_t harmonicBin)
{
    const size_t n = x.size();
    double total = 0.0, harmonic = 0.0;
    // A direct transform that skips bin 0, so a constant offset counts neither as signal nor as
    // aliasing. For 2048 samples it covers bins 1 to 511, of which 25 are multiples of 20.
    for (size_t bin = 1; bin < n / 4; ++bin)
    {
        double re = 0.0, im = 0.0;
        for (size_t i = 0; i < n; ++i)
        {
            // Reducing bin · i modulo n before scaling keeps the angle within one turn, so large
            // products lose no precision in the sine and cosine.
            const double a = 2 * pi * double((bin * i) % n) / double(n);
            re += x[i] * std::cos(a);
            im -= x[i] * std::sin(a);
        }
        const double e = re * re + im * im;
        total += e;
        if (bin % harmonicBin == 0) harmonic += e;
    }
    return (total - harmonic) / total;
}

TEST(OBOscillator, HardSyncStaysBandLimited)
{
    // The master on bin 20 of 2048 (468.75 Hz at 48 kHz): the synced signal repeats exactly in the
    // window, so its harmonics fill every 20th bin and everything between is aliasing. The
    // oscillators run a while first, past the start of their phases.
    const int n = 2048, warmUp = 1024;
    const size_t bins = 20;
    for (double ratio : {0.9, 2.37, 3.71, 6.2})
    {
        SCOPED_TRACE(ratio);
        // 20 / 2048 is exact in binary, so the master makes exactly 20 cycles in the window
        // without rounding drift.
        const double r2 = double(bins) / n, r1 = r2 * ratio;
        Lane0 m, s;
        std::vector<float> synced, naive;
        for (int i = 0; i < warmUp + n; ++i)
        {
            // Asked before m.next, since it looks ahead from the master's current phase over one
            // increment. The answer goes to the slave in the same sample, so its reset can fall
            // between samples.
            const float at = m.bank.wrapWithin(0, float(r2));
            m.next(float(r2), 0.5f, 0.0f, 0.5f);
            const float y = s.next(float(r1), 0.5f, 0.0f, 0.5f, at);
            if (i < warmUp) continue;
            synced.push_back(y);
            // The naive reset: the plain saw of the slave's phase, back to 0 where the master wraps.
            const double masterPhase = std::fmod(i * r2, 1.0);
            // The slave's phase follows from the master's alone, which is what a reset at each
            // wrap means. With ratio 0.9 the slave never completes a cycle of its own, so each of
            // its jumps comes from the reset.
            const double slavePhase = std::fmod(masterPhase * ratio, 1.0);
            naive.push_back(float(1.0 - 2.0 * slavePhase));
        }
        // The ratio is one of energies, hence 10 · log10. The synced oscillator has to alias at
        // least 20 dB less than the naive one.
        const double ours = 10 * std::log10(aliasingRatio(synced, bins));
        const double plain = 10 * std::log10(aliasingRatio(naive, bins));
        EXPECT_LT(ours, plain - 20.0) << ours << " dB vs " << plain << " dB";
    }
}

// ---- voice --------------------------------------------------------------------------------------

TEST(OBVoice, VoiceCases)
{
    // A named check that gets a Synth of its own, so no case sees the parameters or notes of
    // another.
    struct Case
    {
        const char* what;
        std::function<void(Synth&)> check;
    };
    const Case cases[] = {
        {"keyboard follow 0 holds oscillator 2 at 329.62753 Hz times its ratio",
         [](Synth& s)
         {
             s.set(OBSynth::pOsc2KeyFollow, 0.0f);
             s.set(OBSynth::pOsc2Frequency, 0.625f); // +12 semitones
             for (int key : {30, 60, 90})
             {
                 s.harness.noteOn(key, 100);
                 s.harness.renderBlock();
                 Voice* v = s.engineVoices().back();
                 // Pitch targets are cycles per sample; times the sample rate they are hertz.
                 // Oscillator 2 must give the same 659.255 Hz for keys 30, 60 and 90, while
                 // oscillator 1 follows the key.
                 EXPECT_NEAR(v->pitchTargets[1] * 48000.0, 329.62753 * 2.0, 1e-3) << key;
                 EXPECT_NEAR(v->pitchTargets[0] * 48000.0, v->baseFrequency, 1e-3) << key;
             }
         }},
        {"unison: index 0 undetuned, 1 … 7 by 48 offset U semitones",
         [](Synth& s)
         {
             s.set(OBSynth::pUnisonVoices, 1.0f);
             s.set(OBSynth::pUnisonDetune, 1.0f);
             s.set(OBSynth::pPitchCalibration, 1.0f);
             s.set(OBSynth::pPitchStability, 1.0f);
             s.set(OBSynth::pEnv1Attack, 0.0f);
             s.harness.noteOn(57, 100);
             s.harness.renderBlock();
             auto voices = s.engineVoices();
             ASSERT_EQ(voices.size(), 8u);
             const double U = s.ob().unisonDetuneDepth; // the wheel at rest
             for (int k = 0; k < 8; ++k)
             {
                 // Position k is compared with the offset table directly, so this depends on
                 // engineVoices keeping the order within the unison group.
                 Voice* v = voices[size_t(k)];
                 EXPECT_EQ(v->unisonOffset, Voice::unisonOffsets[k]);
                 // Oscillator 1 alone, open filter: its pitch from the zero crossings.
                 for (Voice* other : voices)
                     other->oscillators.phase[0] = 0.0f;
                 const auto out = s.renderVoice(*v, 9600);
                 const double hertz = TestSupport::Dsp::estimatePitch(out.left, 48000.0, 2400);
                 const double calibration =
                     OBCalibration::offset(OBCalibration::pitch, v->slot) * s.ob().pitchCalibrationSpread;
                 // A factor of 4 in octaves is 48 semitones. The slot's calibration is added to
                 // the detune inside the exponent, because both are offsets in pitch and not in
                 // frequency.
                 const double expected =
                     v->baseFrequency * std::exp2(4.0 * (U * Voice::unisonOffsets[k] + calibration));
                 EXPECT_NEAR(hertz, expected, expected * 2e-3) << k;
             }
         }},
        {"pan 0, 1 and 0.5: left only, right only, 0.6875 each",
         [](Synth& s)
         {
             s.plain();
             s.harness.noteOn(60, 127);
             s.harness.renderBlock();
             Voice* v = s.engineVoices().back();
             for (float pos : {0.0f, 1.0f, 0.5f})
             {
                 // Sets the position past the engine: no key-dependent share, and a count of 0 so
                 // that no pan ramp moves it during the render.
                 v->keyPan = 0.0f;
                 v->panNow = pos;
                 v->panCount = 0;
                 const auto out = s.renderVoice(*v, 512);
                 const double l = TestSupport::Dsp::rmsOf(out.left), r = TestSupport::Dsp::rmsOf(out.right);
                 ASSERT_GT(l + r, 1e-3);
                 if (pos == 0.0f)
                 {
                     EXPECT_EQ(r, 0.0);
                 }
                 if (pos == 1.0f)
                 {
                     // At p = 1 the left gain is a difference, 1 − 2 / 2, so it is held to a tiny
                     // bound, while the right gain at p = 0 is a product with 0 and must be
                     // exactly silent.
                     EXPECT_LT(l, 1e-9 * r);
                 }
                 if (pos == 0.5f)
                 {
                     EXPECT_NEAR(l, r, 1e-9);
                     for (size_t i = 0; i < 512; ++i)
                         EXPECT_FLOAT_EQ(out.left[i], out.right[i]);
                 }
             }
             // The law: left 1 − (3 − p) p² / 2, right (3 − p²) p / 2, 0.6875 each at the middle.
             const double p = 0.5;
             EXPECT_DOUBLE_EQ(1 - (3 - p) * p * p / 2, 0.6875);
             EXPECT_DOUBLE_EQ((3 - p * p) * p / 2, 0.6875);
         }},
        {"Legato glide lasts base 0.0604651 distance seconds at x1",
         [](Synth& s)
         {
             s.set(OBSynth::pPolyphony, 0.0f);
             s.set(OBSynth::pGlideMode, s.option(OBSynth::pGlideMode, 1));
             s.set(OBSynth::pGlideTime, 0.5f);
             // The first key stays down while the second is played, which is what makes the legato
             // glide start; 60 to 67 is a distance of 7 semitones.
             s.harness.noteOn(60, 100);
             s.harness.renderBlock();
             s.harness.noteOn(67, 100);
             // A single sample: enough for the second note to take hold while the glide has hardly
             // begun, so glideCount still shows nearly its full length.
             s.harness.renderBlock(1);
             Voice* v = s.engineVoices().back();
             EXPECT_EQ(v->key, 67);
             const double factor =
                 1.0 + OBCalibration::offset(OBCalibration::glide, v->slot) * s.ob().glideCalibrationSpread;
             // Before calibration this is 0.2575 · 0.0604651 · 7 = 0.109 s, about 5231 samples.
             // The voice's own slot scales it by factor.
             const double seconds = factor * (0.99 * 0.25 + 0.01) * 0.0604651 * 7;
             EXPECT_NEAR(double(v->glideCount + 2), seconds * 48000.0, 2.0);
             EXPECT_LT(v->glideRatio, 1.0f);
             // The glide starts at the first note's frequency and ends on the new one.
             EXPECT_NEAR(v->glideRatio * v->baseFrequency, 261.63 * (1 - 1e-3), 1.0);
             // Renders the whole glide and 1024 samples more. After that the ratio must be exactly
             // 1 and not merely close, so no pitch offset is left over.
             s.harness.render(int64_t(seconds * 48000.0) + 1024);
             EXPECT_EQ(v->glideRatio, 1.0f);
             EXPECT_EQ(v->glideSemis, 0.0f);
         }},
        {"cutoff key tracking 1 follows one octave below the note",
         [](Synth& s)
         {
             s.plain();
             s.set(OBSynth::pCutoff, 0.0f);
             s.set(OBSynth::pKeyTrackCutoff, 1.0f);
             s.set(5, 1.0f); // cutoff calibration at its smallest
             for (int key : {45, 69, 93})
             {
                 s.harness.noteOn(key, 100);
                 s.harness.renderBlock();
                 Voice* v = s.engineVoices().back();
                 const double note = 440.0 * std::exp2((key - 69) / 12.0);
                 // Half the note's frequency: keys 45, 69 and 93 are 110, 440 and 1760 Hz, so the
                 // cutoff must be near 55, 220 and 880 Hz, within 1%.
                 EXPECT_NEAR(v->lastCutoff, note / 2.0, note / 2.0 * 0.01) << key;
             }
         }},
        {"lowering Poly to 2 with six released voices steals the four quietest",
         [](Synth& s)
         {
             s.set(OBSynth::pPolyphony, 1.0f);
             s.set(OBSynth::pEnv1Release, 1.0f);
             s.set(OBSynth::pEnv1Attack, 0.0f);
             for (int k = 0; k < 6; ++k)
             {
                 s.harness.noteOn(50 + k, 100);
                 s.harness.renderBlock();
             }
             // Released one after another: the earlier ones are quieter.
             for (int k = 0; k < 6; ++k)
             {
                 s.harness.noteOff(50 + k);
                 // Twenty blocks between releases spread the levels clearly, so which voices are
                 // quietest doesn't hang on small differences.
                 for (int b = 0; b < 20; ++b)
                     s.harness.renderBlock();
             }
             s.set(OBSynth::pPolyphony, s.option(OBSynth::pPolyphony, 2));
             // Checked straight after the change with no rendering between, so the stolen voices
             // are still in the list. Keys 50 to 53 were released first and must be fading; 54 and
             // 55 go on.
             for (Voice* v : s.engineVoices())
                 EXPECT_EQ(v->releasedFast, v->key < 54) << v->key;
         }},
        {"held keys are never stolen",
         [](Synth& s)
         {
             s.set(OBSynth::pPolyphony, 1.0f);
             s.set(OBSynth::pEnv1Release, 1.0f);
             for (int k = 0; k < 6; ++k)
                 s.harness.noteOn(50 + k, 100);
             s.harness.renderBlock();
             for (int k = 2; k < 6; ++k)
                 s.harness.noteOff(50 + k);
             s.harness.renderBlock();
             s.set(OBSynth::pPolyphony, s.option(OBSynth::pPolyphony, 2));
             // Keys 50 and 51 are still held and fill the new limit of two, so the four released
             // keys from 52 up are the ones to go.
             for (Voice* v : s.engineVoices())
                 EXPECT_EQ(v->releasedFast, v->key >= 52) << v->key;
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Seeded before the Synth is built, so draws made during construction repeat as well.
        seedRandomForThisThread(12345u);
        Synth s;
        c.check(s);
    }
}

TEST(OBVoice, PulseWidthChangesNothingAtOrBelowHalfShape)
{
    // Both renders use the same seed and note, so the samples can be compared exactly and a
    // difference can come from the arguments alone.
    auto play = [](float shape, float width)
    {
        seedRandomForThisThread(99u);
        Synth s;
        s.plain();
        s.set(OBSynth::pOsc1Shape, shape);
        s.set(OBSynth::pOsc1PulseWidth, width);
        s.harness.noteOn(48, 100);
        return s.harness.render(2048).left;
    };
    EXPECT_EQ(play(0.3f, 0.1f), play(0.3f, 0.9f));
    EXPECT_EQ(play(0.5f, 0.1f), play(0.5f, 0.9f));
    // The counter-check: above half shape the width must be heard, or the two equalities above
    // would prove nothing.
    EXPECT_NE(play(0.9f, 0.1f), play(0.9f, 0.9f));
}

// ---- golden, soak, allocation -------------------------------------------------------------------

TEST(OBVoice, OneVoiceMatchesADoublePrecisionModel)
{
    seedRandomForThisThread(2024u);
    Synth s;
    s.set(OBSynth::pPolyphony, 1.0f);
    s.set(OBSynth::pCutoff, 0.7f);
    s.set(OBSynth::pResonance, 0.0f);
    s.set(OBSynth::pEnv1Attack, 0.02f);
    s.set(OBSynth::pEnv1Model, 1.0f);
    s.harness.noteOn(45, 100);
    const int n = 2048;
    const auto out = s.harness.render(n);
    // Taken after the render because the voice has to exist first. The values read from it are
    // those fixed for the note, not ones that move with each sample.
    Voice* v = s.engineVoices().back();
    const OBSynth& o = s.ob();

    // The voice's draws (base frequency, start phase, drift step) and its envelope lengths are the
    // model's inputs; everything else follows the equations in double precision.
    const double rate = 48000.0;
    const int slot = v->slot;
    auto cal = [&](int kind, double spread) { return OBCalibration::offset(kind, slot) * spread; };
    const double base = v->baseFrequency;
    double phase = 0.0;
    {
        // The start phase: 0.8 u of the engine's first draw.
        uint32_t a = 0x70F4F854u, b = 0xE1E9F0A7u;
        // One round of the generator, in 32-bit arithmetic that is meant to wrap. Here t is
        // 0x911D08F3 and b becomes 0x7306F99A, which is u = 0.4493 and a start phase of 0.3595.
        const uint32_t t = a ^ b;
        a = t;
        b = t + b;
        phase = 0.8 * double(float(double(b) / 4294967296.0));
    }
    double driftStep = 0.0;
    {
        uint32_t a = 0x70F4F854u, b = 0xE1E9F0A7u;
        // Two rounds from the same seeds, as the drift step uses the second draw. It lies between
        // 0.1 and 0.125, times 2.91 over the rate.
        for (int k = 0; k < 2; ++k)
        {
            const uint32_t t = a ^ b;
            a = t;
            b = t + b;
        }
        driftStep = (0.025 * double(float(double(b) / 4294967296.0)) + 0.1) * 2.91 / rate;
    }
    const double depth = o.pitchStabilityDepth;
    const double pitchCal = cal(OBCalibration::pitch, o.pitchCalibrationSpread);
    const double increment = base / rate * std::exp2(4.0 * pitchCal);
    const double cutoffNorm = 0.7 + cal(OBCalibration::cutoff, o.cutoffCalibrationSpread);
    auto cutoffHz = [](double c)
    {
        // Points on an exponential scale from 40 Hz at j = 0 to 40 · 500 = 20000 Hz at j = 100,
        // with straight lines between them. Following the lines matters: the exact exponential
        // would differ slightly from one point to the next.
        auto point = [](int j) { return 40.0 * std::exp(j / 100.0 * std::log(500.0)); };
        const double p = 100.0 * std::clamp(c, 0.0, 1.0);
        // At c = 1, p is 100 and j + 1 would pass the last point; both clamps keep to point 100,
        // and the fraction is 0.
        const int j = std::min(int(p), 100);
        return point(j) + (point(std::min(j + 1, 100)) - point(j)) * (p - j);
    };
    const double fc = std::clamp(cutoffHz(cutoffNorm), 40.0, 20000.0) / rate;
    const double pan =
        std::clamp(0.5 + (45 - 64) * 0.0 / 127 + cal(OBCalibration::pan, o.panCalibrationSpread), 0.0, 1.0);
    const double gainL = 1 - (3 - pan) * pan * pan / 2, gainR = (3 - pan * pan) * pan / 2;
    const double attack = double(v->amplitudeEnvelope.attackLength);
    const double gain = o.outputGain * 0.125;
    // Coefficient of the DC blocker for a 5 Hz corner, about 0.0003 at 48 kHz. The same value
    // serves both channels.
    const double w = 5.0 / rate, k = ((1.448 * w - 3.482) * w + 2.897) * w;
    double dcL = 0, dcR = 0, dcInL = 0, dcInR = 0;
    FilterModel filter;
    double x = 1, y = 1, z = 1;
    double worst = 0.0, peak = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double phaseOfEnv = std::min(1.0, i / attack);
        const double d = 1.3333333 * phaseOfEnv;
        // With d = 4/3 of the phase this multiplies out to 3p² − 2p³, the curve of envelope model
        // 1: 0.5 halfway and 1 at the end of the attack.
        const double env = i <= attack ? 1.125 * phaseOfEnv * (2 - d) * d : 1.0;
        // The old values are saved because the three updates below must all start from the same
        // point; using the new x for y would give another path.
        const double x0 = x, y0 = y, z0 = z;
        // One Euler step of the Rössler system with constants 0.15, 0.2 and 10. Its slow chaotic x
        // is the pitch drift.
        x = x0 + driftStep * (-y0 - z0);
        y = y0 + driftStep * (x0 + 0.15 * y0);
        z = z0 + driftStep * (0.2 + z0 * (x0 - 10));
        // The drift acts as a relative change of the increment, which is capped at half a cycle
        // per sample.
        const double r = std::min(0.5, increment * (1 + 0.05757 * x * depth));
        double saw = 1 - 2 * phase;
        // Two-point smoothing of the step at the wrap. At phase 0 it takes 1 from the saw's 1, and
        // just before the wrap it adds 1 to −1, so both sides meet at 0.
        if (phase < r)
            saw -= (phase / r - 1) * (phase / r - 1);
        else if (phase > 1 - r)
            saw += ((phase - 1) / r + 1) * ((phase - 1) / r + 1);
        phase += r;
        phase -= std::floor(phase);
        // The mixer's 1/15, the filter, then the output gain and the amplitude envelope.
        const double a = filter.process(saw * 0.066666, fc, 0.0, 0.0, 0.0, 0.0) * gain * env;
        // At x1 the engine's DC blocker runs on the output in place.
        const double inL = a * gainL, inR = a * gainR;
        // A one-pole high pass: the change of the input is added to the old output, and the sum
        // shrinks by 1 − k. The previous input has to be stored after this line, not before.
        dcL = (dcL + inL - dcInL) * (1 - k);
        dcR = (dcR + inR - dcInR) * (1 - k);
        dcInL = inL;
        dcInR = inR;
        const double expectedL = dcL, expectedR = dcR;
        worst = std::max(
            {worst, std::fabs(out.left[size_t(i)] - expectedL), std::fabs(out.right[size_t(i)] - expectedR)});
        peak = std::max(peak, std::fabs(expectedL));
    }
    // Makes sure there is a signal: two silent outputs would also agree to within 1e-4.
    EXPECT_GT(peak, 0.01);
    EXPECT_LT(worst, 1e-4);
}

TEST(OBVoice, OversampledVoicesKeepPitchAndLevel)
{
    double levelAtX1 = 0.0, pitchAtX1 = 0.0;
    // Factor 0 has to come first, because its pass stores the pitch and level that the later
    // factors are compared with.
    for (int32_t factor : {0, 1, 2})
    {
        SCOPED_TRACE(factor);
        seedRandomForThisThread(7u);
        Synth s;
        s.plain();
        s.set(OBSynth::pCutoff, 0.6f);
        s.set(OBSynth::pOversampling, s.option(OBSynth::pOversampling, factor));
        s.harness.noteOn(57, 100);
        const auto out = s.harness.render(24000);
        // The same voice slot, draws and calibration at every factor: the same pitch and level.
        const double hertz = TestSupport::Dsp::estimatePitch(out.left, 48000.0, 4800);
        // Pitch and level both leave out the first 4800 samples, so the start of the note doesn't
        // weigh on the comparison.
        const double level = TestSupport::Dsp::rmsOf(out.left, 4800);
        if (factor == 0)
        {
            levelAtX1 = level;
            pitchAtX1 = hertz;
            // Near the note, off by the slot's pitch calibration and drift (about a percent at most).
            EXPECT_NEAR(hertz, 220.0, 220.0 * 0.015);
        }
        EXPECT_NEAR(hertz, pitchAtX1, pitchAtX1 * 1e-3);
        // Compared in decibels: the level may move by at most 1 dB, while the pitch has to stay
        // within 0.1%.
        EXPECT_NEAR(20 * std::log10(level / levelAtX1), 0.0, 1.0);
    }
}

TEST(OBVoice, SoakWithUnisonArpeggiatorAndSequencer)
{
    // Mode 0 plays the incoming notes plainly, 1 adds the arpeggiator and 2 the sequencer.
    // Oversampling rises along with the mode, so three runs cover its three settings too.
    for (int mode : {0, 1, 2})
    {
        SCOPED_TRACE(mode);
        Synth s;
        s.set(OBSynth::pPolyphony, 1.0f);
        s.set(OBSynth::pUnisonVoices, 1.0f);
        s.set(OBSynth::pSyncToDaw, 0.0f);
        s.set(OBSynth::pResonance, 1.0f);
        s.set(OBSynth::pOscSync, 1.0f);
        s.set(OBSynth::pOsc2Mix, 1.0f);
        s.set(OBSynth::pNoiseMix, 1.0f);
        s.set(OBSynth::pXModAmount, 1.0f);
        s.set(97, 1.0f);
        s.set(106, 1.0f);
        s.set(OBSynth::pOversampling, 0.5f * float(mode));
        if (mode == 1) s.set(OBSynth::pArpOn, 1.0f);
        if (mode == 2)
        {
            // Fills 32 steps, going round the four note rows so that neighbouring steps use
            // different rows, with the value rising from 40 / 129 to 71 / 129.
            for (int k = 0; k < 32; ++k)
                s.set(OBSynth::noteRow(k % 4, k), float(40 + k) / 129.0f);
            s.set(OBSynth::pSeqOn, 1.0f);
            s.set(OBSynth::pSeqPlayback, 1.0f);
        }
        // Counts the voices that still sound. Finished ones may stay in the engine's list for a
        // while, so the list's length alone would be too high.
        auto sounding = [&]
        {
            int64_t count = 0;
            for (size_t i = 0; i < s.ob().getActiveVoiceCount(); ++i)
                count += s.ob().getActiveVoice(i)->finished ? 0 : 1;
            return count;
        };
        const auto report = s.harness.soak(2.0, 31u + uint32_t(mode), sounding);
        EXPECT_TRUE(report.finite);
        EXPECT_GT(report.notesSent, 15);
        // The final silence is asked of modes 0 and 1, where sound depends on held keys. With the
        // sequencer on, the checks are finite output and the number of notes sent.
        if (mode != 2)
        {
            EXPECT_EQ(report.unitsHeldAfter, 0);
            EXPECT_EQ(report.voicesActiveAfter, 0);
        }
    }
}
} // namespace
