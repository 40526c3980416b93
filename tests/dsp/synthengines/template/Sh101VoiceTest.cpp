/*
 * Checks a Sh101 voice by its sound and its state: waveform shape, pitch, portamento, cutoff
 * mapping, feedback saturation and how a voice ends. Tests of the raw sound set parameters, start
 * the first voice by hand and render it directly, bypassing the engine's own block processing. The
 * glide tests send notes through the harness instead, so that the engine handles held keys and the
 * last pitch. The strictest test copies phases and step size from the voice after its start and
 * before its first render, then compares sample by sample with a double-precision model.
 */
#include "dsp/synthengines/template/Sh101.h"
#include "dsp/synthengines/template/TemplateSynthEngines.h"
#include "framework/dsp/Sh101Filter.h"
#include "tests/support/dsp/DspTestKit.h"
#include "tests/support/dsp/SignalLevels.h"
#include "tests/support/dsp/SynthEngineHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using SH101::Sh101;
using TestSupport::Dsp::goertzelMagnitude;
using TestSupport::Dsp::SynthEngineHarness;
using Voice = Sh101::Voice;

/** A prepared engine whose first voice a test plays by hand: start, then render in blocks no
    longer than the engine's buffers, with the LFO and noise buffers as the test leaves them. */
struct Bed
{
    // The comma expression registers the engines before the harness is constructed, so the name
    // can be looked up when it is needed.
    explicit Bed(float rate = 48000.0f) : harness((registerTemplateSynthEngines(), "SH101"), nullptr, rate) {}

    Sh101& sh() { return *dynamic_cast<Sh101*>(harness.engine()); }
    Voice& voice() { return sh().voices[0]; }
    void set(int index, float value) { harness.setParameter(index, value); }
    /** Only the named waveform sounds, through the open filter, shaped by the gate. */
    void only(int levelIndex)
    {
        // Writes all three levels, not just the chosen one, so that no default level leaks into
        // the measured waveform.
        for (int i : {Sh101::pSawLevel, Sh101::pPulseLevel, Sh101::pSubLevel})
            set(i, i == levelIndex ? 1.0f : 0.0f);
        set(Sh101::pVcaMode, 0.0f);
    }
    void start(int key)
    {
        TarnNoteOn n;
        n.status = 0x10;
        n.key = uint8_t(key);
        n.velocity = 100;
        // These two flags are set by hand because no engine note handling runs here; both are in
        // place before the voice starts.
        voice().keyHeld = true;
        voice().finished = false;
        voice().start(n);
    }
    std::vector<float> render(int64_t frames)
    {
        std::vector<float> out;
        // The LFO buffer's size is the longest block a voice may be asked for, so longer renders
        // are cut up: with 512 frames per block, 1200 frames become 512, 512 and 176.
        const int64_t block = int64_t(sh().lfoBuffer.size());
        std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
        while (frames > 0)
        {
            const int64_t n = std::min(frames, block);
            // Clearing before every call makes the result the same whether the voice adds to the
            // buffers or overwrites them. Only the left channel is collected.
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            voice().render(left.data(), right.data(), n);
            out.insert(out.end(), left.begin(), left.begin() + n);
            frames -= n;
        }
        return out;
    }

    SynthEngineHarness harness;
};

/** Share of [begin, end) below the midpoint of its range: the low part of a pulse. */
double lowShare(const std::vector<float>& x, size_t begin, size_t end)
{
    // The range must not be empty. The midpoint comes from the extremes, not from zero, so a
    // zero-mean pulse with unequal halves is still split correctly. Samples exactly at the
    // midpoint do not count as low.
    const auto [lo, hi] = std::minmax_element(x.begin() + long(begin), x.begin() + long(end));
    const double mid = 0.5 * (double(*lo) + double(*hi));
    size_t n = 0;
    for (size_t i = begin; i < end; ++i)
        n += double(x[i]) < mid ? 1 : 0;
    return double(n) / double(end - begin);
}

double meanOf(const std::vector<float>& x, size_t begin, size_t end)
{
    double sum = 0.0;
    for (size_t i = begin; i < end; ++i)
        sum += x[i];
    return sum / double(end - begin);
}

// The oscillator tests run at 44 kHz: key 69 at 16' is 110 Hz, a period of exactly 400 frames.
constexpr float shapeRate = 44000.0f;
constexpr size_t period = 400;

// ---- oscillators --------------------------------------------------------------------------------

TEST(Sh101Voice, PulseWidthFromHalfTo0p9603WithZeroMean)
{
    struct Case
    {
        float width;
        double expected;
    };
    // The expected width is 0.5 + 0.4603 times the control: 0.25 gives 0.5 + 0.115075 = 0.615075,
    // and 1 gives 0.9603.
    for (const Case& c : {Case{0.0f, 0.5}, Case{0.25f, 0.615075}, Case{0.5f, 0.73015}, Case{1.0f, 0.9603}})
    {
        SCOPED_TRACE(c.width);
        Bed b(shapeRate);
        b.only(Sh101::pPulseLevel);
        b.set(Sh101::pVcoRange, 0.0f);
        b.set(Sh101::pPwmSource, 0.5f);
        b.set(Sh101::pPulseWidth, c.width);
        b.start(69);
        const auto out = b.render(period * 60);
        // Skips 20 periods of settling and then measures 40 whole ones. A partial period would
        // shift both the share and the mean. The tolerance of 0.004 on the share is 1.6 frames in
        // a period of 400.
        const size_t begin = period * 20, end = period * 60;
        // Pulse enters inverted: its high part is the low share of the output.
        EXPECT_NEAR(lowShare(out, begin, end), c.expected, 0.004);
        const double swing = TestSupport::Dsp::peakOf(out, begin, end);
        EXPECT_GT(swing, 0.5);
        EXPECT_NEAR(meanOf(out, begin, end), 0.0, 2e-3 * swing);
    }
}

TEST(Sh101Voice, SubModesSoundOneAndTwoOctavesBelowTheSaw)
{
    const double f = 110.0;
    Bed saw(shapeRate);
    saw.only(Sh101::pSawLevel);
    saw.set(Sh101::pVcoRange, 0.0f);
    saw.start(69);
    const auto s = saw.render(period * 60);
    EXPECT_NEAR(TestSupport::Dsp::estimatePitch(s, shapeRate, period * 10), f, 1e-3);

    struct Case
    {
        float mode;
        double divisor;
        double duty;
    };
    // Mode 1 is a square one octave down (55 Hz), mode 0.5 a square two octaves down (27.5 Hz),
    // and mode 0 a 75 % pulse at 27.5 Hz. The sub enters inverted like the pulse, so its duty is
    // again the low share.
    for (const Case& c : {Case{1.0f, 2.0, 0.5}, Case{0.5f, 4.0, 0.5}, Case{0.0f, 4.0, 0.75}})
    {
        SCOPED_TRACE(c.mode);
        Bed b(shapeRate);
        b.only(Sh101::pSubLevel);
        b.set(Sh101::pVcoRange, 0.0f);
        b.set(Sh101::pSubMode, c.mode);
        b.start(69);
        const size_t subPeriod = size_t(double(period) * c.divisor);
        const auto out = b.render(subPeriod * 30);
        const size_t begin = subPeriod * 10, end = subPeriod * 30;
        EXPECT_NEAR(TestSupport::Dsp::estimatePitch(out, shapeRate, begin), f / c.divisor, 1e-3);
        EXPECT_NEAR(lowShare(out, begin, end), c.duty, 0.004);
        // Exactly 20 sub periods remain, so the fundamental and its harmonics complete whole
        // cycles and do not leak into one another. Harmonic n of a pulse of duty D scales with
        // sin(πnD), which is zero for n = 2 at D = 0.5 and for n = 4 at D = 0.75; that fourth
        // harmonic of 27.5 Hz is 110 Hz, hence f.
        const std::vector<float> steady(out.begin() + long(begin), out.end());
        const double fundamental = goertzelMagnitude(steady, f / c.divisor, shapeRate);
        // A square has no even harmonics; a 75 % pulse no fourth.
        const double missing = goertzelMagnitude(steady, c.duty == 0.5 ? 2.0 * f / c.divisor : f, shapeRate);
        EXPECT_LT(missing, 0.01 * fundamental);
        EXPECT_NEAR(meanOf(out, begin, end), 0.0, 2e-3);
    }
}

TEST(Sh101Voice, PitchFollowsRangeTransposeAndBendAtEveryRate)
{
    struct Case
    {
        float rate;
        float range;
        float transpose;
        float bend;
        double hertz;
    };
    // Key 57 (220 Hz) at 4' is 220 Hz.
    const Case cases[] = {{44100.0f, 0.6f, 0.5f, 0.0f, 220.0},
                          {48000.0f, 1.0f, 0.5f, 0.0f, 440.0},
                          {96000.0f, 0.3f, 0.5f, 0.0f, 110.0},
                          {192000.0f, 0.0f, 0.5f, 0.0f, 55.0},
                          {48000.0f, 0.6f, 36.0f / 48.0f, 0.0f, 220.0 * std::exp2(1.0)},
                          {88200.0f, 0.6f, 0.5f, 0.5f, 220.0 * std::exp2(1.0 / 12.0)}};
    // Transpose is centred on 0.5 and spans 48 semitones: 36/48 lies 0.25 above the centre, so 12
    // semitones up. A bend of 0.5 is one semitone up.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        SCOPED_TRACE(c.hertz);
        Bed b(c.rate);
        b.only(Sh101::pSawLevel);
        b.set(Sh101::pVcoRange, c.range);
        b.set(Sh101::pTranspose, c.transpose);
        // The bend goes through the harness, so the engine must render a block to take it in
        // before the voice is started by hand; rendering the voice alone would not do that.
        if (c.bend != 0.0f)
        {
            b.harness.pitchBend(c.bend, 0);
            b.harness.renderBlock();
        }
        b.start(57);
        const auto out = b.render(int64_t(c.rate));
        EXPECT_NEAR(TestSupport::Dsp::estimatePitch(out, c.rate, size_t(c.rate / 10)), c.hertz,
                    2e-5 * c.hertz);
    }
}

TEST(Sh101Voice, PitchRatioTableAndItsInterpolationFollowTheExponential)
{
    const float* t = Sh101::pitchRatioTable();
    // Entry i holds 2 to the power 3(2i/976 - 1): three octaves down at 0, unity at 488, three
    // octaves up at 976. The entries continue past that point on the same curve, which index 1023
    // checks.
    for (int i : {0, 1, 100, 487, 488, 489, 700, 975, 976, 1023})
        EXPECT_NEAR(t[i], std::exp2(3.0 * (2.0 * i / 976.0 - 1.0)), 1e-7 * t[i]) << i;
    EXPECT_EQ(t[488], 1.0f);
    EXPECT_EQ(t[0], 0.125f);
    EXPECT_EQ(t[976], 8.0f);

    // Full LFO pitch depth: 2^(3 · 0.76 · lfo). Values on an entry and just either side of it
    // give pitches on the one exponential, with no step.
    const double depth = 0.76;
    // Solves for the LFO value that lands on table index 600, since the index is 488(1 + 0.76 ·
    // lfo). That gives about 0.302 and a pitch near 177.3 Hz. The neighbours 2e-6 away fall just
    // inside the adjoining segments, where a wrong index or fraction would show as a jump.
    const double onEntry = (600.0 / 488.0 - 1.0) / depth;
    for (double lfo : {0.0, 0.3, -0.55, onEntry, onEntry - 2e-6, onEntry + 2e-6, 0.999})
    {
        SCOPED_TRACE(lfo);
        Bed b;
        b.only(Sh101::pSawLevel);
        b.set(Sh101::pVcoRange, 0.3f);
        b.set(Sh101::pLfoPitch, 1.0f);
        // A constant LFO makes the pitch steady enough to measure. The value stays in place
        // because rendering the voice directly does not refill this buffer.
        std::fill(b.sh().lfoBuffer.begin(), b.sh().lfoBuffer.end(), float(lfo));
        b.start(57);
        const auto out = b.render(48000);
        const double expected = 110.0 * std::exp2(3.0 * depth * lfo);
        EXPECT_NEAR(TestSupport::Dsp::estimatePitch(out, 48000.0, 4800), expected, 3e-5 * expected);
    }
}

// ---- glide --------------------------------------------------------------------------------------

struct GlideCase
{
    const char* what;
    float mode;
    // Tells whether key 48 is still down when key 60 is struck; when false, the first note is
    // released and has died away beforehand.
    bool secondKeyHeld;
    bool glides;
};

TEST(Sh101Voice, PortamentoModesAndTheGlideLandsOnThePitch)
{
    const GlideCase cases[] = {{"All, alone", 0.0f, false, true},     {"All, legato", 0.0f, true, true},
                               {"Legato, alone", 0.5f, false, false}, {"Legato, legato", 0.5f, true, true},
                               {"Off, alone", 1.0f, false, false},    {"Off, legato", 1.0f, true, false}};
    for (const GlideCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        Bed b;
        b.only(Sh101::pSawLevel);
        b.set(Sh101::pPortamentoMode, c.mode);
        auto& h = b.harness;
        h.noteOn(48, 100);
        h.renderBlock();
        if (!c.secondKeyHeld)
        {
            h.noteOff(48);
            h.render(48000 * 2);
            ASSERT_EQ(b.sh().getActiveVoiceCount(), 0u);
        }
        // The last frequency must outlive the voice that set it, as it is where a glide from
        // silence begins.
        EXPECT_NE(b.sh().lastFrequency, 0.0f);
        h.noteOn(60, 100);
        h.renderBlock(1);
        // The newest voice is taken to be the last active one; the key check confirms it before
        // its glide fields are read.
        auto* v = static_cast<Voice*>(b.sh().getActiveVoice(b.sh().getActiveVoiceCount() - 1));
        ASSERT_EQ(v->key, 60);
        // 0.01 s at 48 kHz.
        const int n = 480;
        if (c.glides)
        {
            // From key 48 to key 60 is an octave up, so the glide starts at half the target
            // frequency, or -12 semitones. The first frame still sounds the starting value,
            // although the countdown has already dropped to 479.
            EXPECT_NEAR(v->glideRatio, 0.5, 1e-6);
            EXPECT_NEAR(v->glideSemitones, -12.0, 1e-5);
            EXPECT_EQ(v->glideCountdown, n - 1);
            h.renderBlock(239);
            // After 240 frames, 241 of the 480 steps remain, giving a ratio of about 0.749 and
            // -6.025 semitones. These are two separate straight lines: a ratio of 0.749 by itself
            // would be about -5 semitones, so neither field can be derived from the other in
            // mid-glide.
            EXPECT_NEAR(v->glideRatio, 1.0 - 241.0 * 0.5 / n, 1e-5);
            EXPECT_NEAR(v->glideSemitones, -12.0 * 241.0 / n, 1e-4);
        }
        // Runs well past the 480 frames. The comparisons that follow are exact, so the glide must
        // set its end values outright and not leave the rounding of summed steps. Cases without a
        // glide must show the same values.
        h.renderBlock(512);
        EXPECT_EQ(v->glideRatio, 1.0f);
        EXPECT_EQ(v->glideSemitones, 0.0f);
        EXPECT_EQ(b.sh().lastFrequency, v->frequency);
        const auto out = h.render(24000);
        EXPECT_NEAR(TestSupport::Dsp::estimatePitch(out.left, 48000.0), 523.2511, 0.05);
    }
}

TEST(Sh101Voice, AReleasedVoiceKeepsItsGlidePosition)
{
    Bed b;
    b.set(Sh101::pPortamentoMode, 0.0f);
    b.set(Sh101::pPortamentoTime, 0.5f);
    auto& h = b.harness;
    h.noteOn(48, 100);
    h.renderBlock();
    h.noteOff(48);
    h.render(48000 * 2);
    h.noteOn(60, 100);
    // Stops in mid-glide: the checks below first make sure that time is left and the target is not
    // reached, or the frozen position would prove nothing.
    h.renderBlock(300);
    auto* v = static_cast<Voice*>(b.sh().getActiveVoice(0));
    const float ratio = v->glideRatio;
    const int32_t left = v->glideCountdown;
    EXPECT_GT(left, 0);
    EXPECT_LT(ratio, 1.0f);
    h.noteOff(60);
    h.renderBlock(512);
    EXPECT_FALSE(v->keyHeld);
    EXPECT_EQ(v->glideRatio, ratio);
    EXPECT_EQ(v->glideCountdown, left);
    // The remembered pitch is the one sounding at release, not the note's target.
    EXPECT_EQ(b.sh().lastFrequency, ratio * v->frequency);
}

// ---- filter -------------------------------------------------------------------------------------

TEST(Sh101Voice, CutoffControlHeldBetween10HzAnd20kHz)
{
    struct Case
    {
        float control;
        double hertz;
    };
    // Inside 0 to 1 the cutoff is 10 · 2000^control, so 0.5 gives about 447 Hz. Outside, the
    // control is held at the nearer end, and NaN must come out at the lower one; a plain
    // std::clamp would let NaN through.
    const Case cases[] = {{-3.0f, 10.0},
                          {0.0f, 10.0},
                          {0.5f, 10.0 * std::sqrt(2000.0)},
                          {0.25f, 10.0 * std::pow(2000.0, 0.25)},
                          {1.0f, 20000.0},
                          {7.0f, 20000.0},
                          {std::nanf(""), 10.0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.control);
        EXPECT_NEAR(Sh101::cutoffHertz(c.control), c.hertz, 2e-6 * c.hertz);
    }
    // Between table points a straight line.
    const double a = 10.0 * std::pow(2000.0, 0.37), b = 10.0 * std::pow(2000.0, 0.38);
    // The control lies a quarter of the way between the points 0.37 and 0.38. The straight line
    // gives about 169.77 Hz and the true exponential 169.68 Hz, a gap far wider than the
    // tolerance, so the test tells the two apart.
    EXPECT_NEAR(Sh101::cutoffHertz(0.3725f), a + (b - a) * 0.25, 1e-5 * b);

    // Full keyboard tracking of the top key drives the control far above 1: still finite.
    Bed bed;
    bed.set(Sh101::pVcfKbdAmount, 1.0f);
    bed.set(Sh101::pVcfEnvAmount, 1.0f);
    bed.set(Sh101::pResonance, 1.0f);
    bed.start(127);
    const auto out = bed.render(9600);
    EXPECT_TRUE(TestSupport::Dsp::allFinite(out));
}

// The term is a scaled difference of two parabolas shifted by ±0.5545. Below |u| = 0.4455 both
// stay in their square part and the difference reduces to u; above 1.5545 both are in their
// straight part and it is exactly ±1. The inputs -0.44 and 1.6 sit just inside those limits, and
// 0.9 between them gives about 0.807.
TEST(Sh101Voice, FeedbackTermIsUForSmallUAndSaturatesForLarge)
{
    // γ·β is 1 within single precision; the difference of two squares near 0.31 costs about
    // 3e-8 absolute.
    for (float u : {0.0f, 1e-6f, -0.01f, 0.2f, -0.44f})
        EXPECT_NEAR(Voice::feedbackOf(u), u, 1e-6 * std::fabs(u) + 5e-8) << u;
    for (float u : {1.6f, 3.0f, 40.0f})
    {
        EXPECT_NEAR(Voice::feedbackOf(u), 1.0, 1e-5) << u;
        EXPECT_NEAR(Voice::feedbackOf(-u), -1.0, 1e-5) << u;
    }
    // Between, it bends below the line.
    EXPECT_LT(Voice::feedbackOf(0.9f), 0.9f);
    EXPECT_GT(Voice::feedbackOf(0.9f), 0.7f);
}

/** One voice in double precision: saw and sub through the filter at a fixed cutoff, shaped by
    the gate. The phases step in single precision as the voice's do, so that they stay on the
    same samples; the waveforms, the filter and the gain are worked out here in double. Beside it
    the same input runs through the shared filter core with coefficients worked out here. */
struct VoiceModel
{
    double rate;
    double sawLevel, subLevel;
    double cutoff, resonance;
    // Phase step of the saw per frame, and the factor that turns it into the sub's step. Both are
    // single precision, as rounding here would otherwise move the waveform edges.
    float d, subRate;
    double subWidth;
    float saw, sub;
    // Two integrator states for each of the two filter stages: 0 and 1 belong to the first, 2 and
    // 3 to the second.
    double s[4] = {};
    double feedback = 0.0;
    double gate = 1.0;

    // Smooths a jump over one step on either side of the phase wrap. It is -1 at p = 0, fades to 0
    // at p = d, and climbs from 0 towards 1 as p nears 1. Subtracted from the saw, it brings both
    // sides of the jump to 0.
    static double residual(double p, double d)
    {
        if (p < d) return -(p / d - 1.0) * (p / d - 1.0);
        if (p > 1.0 - d) return ((p - 1.0) / d + 1.0) * ((p - 1.0) / d + 1.0);
        return 0.0;
    }
    // The square and the straight part meet at |z| = 1 with the same value, 1, and the same slope,
    // 2, so the saturation has no kink.
    static double parabola(double z) { return std::fabs(z) < 1.0 ? z * z : 2.0 * std::fabs(z) - 1.0; }

    /** The shared core with the voice's saturator level, its inverse and stage 2's share: the
        same steps in single precision. */
    using Core = SH101::Sh101Filter<float, 4, true>;
    Core::State coreState{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    double moduleOutput = 0.0;
    // Uses the current gate value, so it has to be called before the gate is stepped for the next
    // frame.
    double runModuleCore(float v)
    {
        const auto coefficients = Vuvazi::Dsp::SvfCoefficients::compute<4, true>(
            float(cutoff) * (1.0f / float(rate)), float(resonance));
        return double(Core::processSample(v, coreState, Core::gainsOf(coefficients), 0.5545f, 1.8034264f,
                                          0.74f)) /
               2.65 * (1.0 - gate);
    }

    double next()
    {
        // The waveform is read from the phase before the phase advances, so the first output uses
        // the starting phase copied from the voice.
        const double saws = 2.0 * saw - 1.0 - residual(saw, d);
        saw = saw + d >= 1.0f ? saw + d - 1.0f : saw + d;
        const float ds = d * subRate;
        // Phase measured from the sub's falling edge, wrapped into 0 to 1, so that the same
        // residual can smooth that edge too. Taking off twice the width centres the pulse: at 0.75
        // it is 0.5 for three quarters of the period and -1.5 for the rest, with mean zero.
        const float qf = sub + 1.0f - float(subWidth) >= 1.0f ? sub + 1.0f - float(subWidth) - 1.0f
                                                              : sub + 1.0f - float(subWidth);
        const double subs =
            (sub < subWidth ? 2.0 : 0.0) - 2.0 * subWidth + residual(sub, ds) - residual(qf, ds);
        sub = sub + ds >= 1.0f ? sub + ds - 1.0f : sub + ds;
        const double osc = sawLevel * saws - subLevel * subs;

        // The factor 0.25 is there because the filter takes four steps per frame. The two
        // polynomials approximate the sine and cosine of πx and meet them at x = 0 and x = 0.5.
        const double x = cutoff / rate * 0.25, y = 4.0 * x * x;
        const double sn = (M_PI - (1.2831855 - 0.14159274 * y) * y) * x;
        const double cs = 1.0 - (1.2146018 - 0.21460181 * y) * y;
        const double k = 2.0 - 2.0 * resonance, j = 2.0 * sn * cs, kk = 1.0 / (k * j + 2.0);
        const double A = j * kk, B = (-2.0 * sn * sn - k * j) * kk, C = 2.0 * sn * sn * kk;
        // This gain is divided out again at the output, so it changes how hard the signal drives
        // the saturator and not the small-signal level.
        const double v = osc * 2.65;
        moduleOutput = runModuleCore(float(v));
        double low1 = 0.0, low2 = 0.0;
        // The input is held for all four steps. The saturated feedback comes from the second
        // stage's band output one step earlier and enters the first stage. Only the last step's
        // low-pass outputs reach the mix.
        for (int step = 0; step < 4; ++step)
        {
            const double e =
                0.25 * (1.0 / 0.5545) * (parabola(feedback + 0.5545) - parabola(feedback - 0.5545));
            const double in1 = v - s[1] + e;
            const double t1 = B * s[0] + A * in1, t2 = A * s[0] + C * in1;
            low1 = s[1] + t2;
            s[0] += 2.0 * t1;
            s[1] += 2.0 * t2;
            const double in2 = low1 - s[3];
            const double t3 = B * s[2] + A * in2, t4 = A * s[2] + C * in2;
            const double band = s[2] + t3;
            low2 = s[3] + t4;
            s[2] += 2.0 * t3;
            s[3] += 2.0 * t4;
            // With the band held to ±1, the saturated feedback cannot exceed about 0.861.
            feedback = std::clamp(band, -1.0, 1.0);
        }
        const double out = (low1 + 0.74 * (low2 - low1)) / 2.65 * (1.0 - gate);
        // The gate halves every 32 frames at 44.1 kHz, about 34.8 at 48 kHz, and the gain of 1 -
        // gate rises from zero. The tiny addend keeps the value from decaying into subnormal
        // numbers.
        gate = (gate + 1e-24) * std::exp2(-44100.0 / rate / 32.0);
        return out;
    }
};

TEST(Sh101Voice, SawAndSubThroughTheFilterMatchADoublePrecisionModel)
{
    struct Case
    {
        float rate;
        float resonance;
        float subMode;
        int key;
    };
    const Case cases[] = {{48000.0f, 0.0f, 1.0f, 45},
                          {44100.0f, 0.7f, 0.0f, 33},
                          {96000.0f, 1.0f, 0.5f, 57},
                          {192000.0f, 0.4f, 1.0f, 69}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        Bed b(c.rate);
        // A cutoff control of 0.6, on a point of the cutoff table.
        const float knob = 0.6f / 0.9433247f;
        b.set(Sh101::pVcaMode, 0.0f);
        b.set(Sh101::pCutoff, knob);
        b.set(Sh101::pResonance, c.resonance);
        b.set(Sh101::pSubLevel, 0.5f);
        b.set(Sh101::pSubMode, c.subMode);
        b.start(c.key);
        Voice& v = b.voice();
        const Sh101& e = b.sh();

        VoiceModel m;
        m.rate = c.rate;
        m.sawLevel = 1.0;
        // The level control has an exponential taper, (e^(4x) - 1) / (e^4 - 1); at 0.5 it is about
        // 0.119, and about 0.121 after scaling. The saw's level is not set in this test, and the
        // model takes its default as 1.
        m.subLevel = 0.47 * 2.16 * (std::exp(2.0) - 1.0) / (std::exp(4.0) - 1.0);
        // The product comes to 0.6, so the cutoff is about 956 Hz. Being on a table point keeps
        // the table's straight-line error out of the comparison.
        m.cutoff = 10.0 * std::pow(2000.0, double(0.9433247f * knob));
        m.resonance = double(0.828f * c.resonance);
        m.d = v.frequency * e.bentPeriod * e.rangeFactor * e.transposeRatio;
        m.subRate = e.subRate;
        m.subWidth = c.subMode == 0.0f ? 0.75 : 0.5;
        // The phases must be copied here, after the start and before the first render, because
        // rendering moves them on. The sub begins a quarter of a cycle ahead of the saw.
        m.saw = v.sawPhase;
        m.sub = v.subPhase;
        EXPECT_NEAR(v.subPhase, std::fmod(v.sawPhase + 0.25, 1.0), 1e-6);

        const auto out = b.render(4096);
        double worst = 0.0, worstModule = 0.0, peak = 0.0;
        for (float x : out)
        {
            const double expected = m.next();
            worst = std::max(worst, std::fabs(double(x) - expected));
            worstModule = std::max(worstModule, std::fabs(double(x) - m.moduleOutput));
            peak = std::max(peak, std::fabs(expected));
        }
        // The shared core, given the same arguments, takes the same steps.
        EXPECT_LT(worstModule, 1e-5 * std::max(1.0, peak));
        // Full resonance rings up to about 4.7: single precision then keeps 1e-5 of the peak.
        EXPECT_LT(worst, 1e-5 * std::max(1.0, peak));
        EXPECT_GT(peak, 0.2);
    }
}

// ---- ends ---------------------------------------------------------------------------------------

TEST(Sh101Voice, EndsByTheEnvelopeOrByTheGate)
{
    // With the gate shaping the sound, the voice ends when the gate has faded; in the other mode
    // it ends when the envelope finishes, which the shortest release makes quick.
    for (float vca : {0.0f, 1.0f})
    {
        SCOPED_TRACE(vca);
        Bed b;
        b.set(Sh101::pVcaMode, vca);
        b.set(Sh101::pRelease, 0.0f);
        b.start(60);
        b.render(4800);
        TarnNoteOn off;
        off.status = 0x20;
        off.key = 60;
        b.voice().keyHeld = false;
        b.voice().release(off);
        std::vector<float> left(512), right(512);
        int blocks = 0;
        // Counts the blocks after which the voice still reports itself alive. The cap turns a
        // voice that never ends into a failed check instead of an endless loop.
        while (b.voice().render(left.data(), right.data(), 512) && blocks < 1000)
            ++blocks;
        if (vca == 0.0f)
        {
            // The gate falls by a quarter every 64 frames at 44.1 kHz: below 1e-6 after
            // about 48 of them.
            EXPECT_LT(b.voice().gateLevel(), 1e-6f);
            // 48 stretches of 64 frames, rescaled to 48 kHz, are about 3344 frames, or 6.5 blocks
            // of 512.
            EXPECT_NEAR(blocks, 48 * 64 * 48000.0 / 44100.0 / 512.0, 1.5);
        }
        else
        {
            EXPECT_TRUE(b.voice().envelope.finished);
            EXPECT_LT(blocks, 5);
        }
        EXPECT_LT(b.voice().level(), 1e-6f);
    }
}
} // namespace
