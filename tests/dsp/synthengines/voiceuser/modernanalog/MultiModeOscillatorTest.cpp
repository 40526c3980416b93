// The multi-mode oscillator block: oversampling factors, FM limits, hard sync, the sub
// oscillator, noise, the sweep layer, the decimators, golden renders of the basic shapes against
// a double-precision model, and finite output for inputs that are not numbers.
#include "dsp/synthengines/voiceuser/modernanalog/MultiModeOscillator.h"
#include "dsp/foundation/Random.h"
#include "dsp/synthengines/template/SineLikeTable.h"
#include "dsp/synthengines/voicemanaged/common/BandLimitedImpulseTable.h"

#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using TestSupport::Dsp::goertzelMagnitude;

// Turns a cutoff, given as a fraction of the sample rate, into the coefficient g of state += (x -
// state) * g. For small w it is close to 2πw: 20 Hz at 48 kHz gives w = 0.000417 and g = 0.00261.
// The cubic term bends the curve away from that line as w grows. The noise test and the model both
// build their DC blocks from it.
double onePole(double w)
{
    return ((w * w - w) * 17.7 + 6.283185307179586) * w;
}

// One vector per output with one entry per frame. The ring output is not collected, because
// render() passes no second oscillator to multiply with.
struct Rendered
{
    std::vector<float> main, left, right, sub, noise, sine;
};

Rendered render(MultiModeOscillator& osc, float frequency, int frames, const float* fm = nullptr)
{
    Rendered r;
    MultiModeOscillator::Output out;
    for (int n = 0; n < frames; ++n)
    {
        // Starting every frame at -1 lets the oscillator run free. A wrap position it writes here
        // is dropped, so nothing is synced by the previous frame.
        int32_t syncIndex = -1;
        float syncPhase = 0.0f;
        osc.render(frequency, fm, syncIndex, syncPhase, nullptr, out);
        r.main.push_back(out.main);
        r.left.push_back(out.left);
        r.right.push_back(out.right);
        r.sub.push_back(out.sub);
        r.noise.push_back(out.noise);
        r.sine.push_back(out.sine);
    }
    return r;
}

/** Sets every shaping parameter to its neutral value and the shape parameter to s. */
void neutral(MultiModeOscillator& osc, float s)
{
    // Warp is the one control whose neutral value is the middle of its range. The sub and ring
    // lowpass and the sync threshold are not touched, and FM depth and offset go to zero, so a
    // test that wants FM has to set it after this call.
    osc.setShape(s);
    osc.setWarp(0.5f);
    osc.setSweepRatio(0.0f);
    osc.setSweepLevel(0.0f);
    osc.setDrive(0.0f);
    osc.setSteps(0.0f);
    osc.setFm(0.0f, 0.0f);
}

TEST(MultiModeOscillator, EffectiveFactorFollowsTheShape)
{
    // A requested factor is an upper bound. Three-operator FM and formant halve it, so 4 becomes 2
    // and 2 becomes 1; organ, additive, tuned noise and waveshaper run at 1; and 3, which is not a
    // supported factor, drops to 2.
    struct Case
    {
        int32_t requested, shape, expected;
    } cases[] = {
        {4, 0, 4},
        {2, 8, 2},
        {1, 3, 1},
        {4, MultiModeOscillator::threeOpFm, 2},
        {2, MultiModeOscillator::threeOpFm, 1},
        {4, MultiModeOscillator::formant, 2},
        {4, MultiModeOscillator::organ, 1},
        {4, MultiModeOscillator::additive, 1},
        {4, MultiModeOscillator::tunedNoise, 1},
        {4, MultiModeOscillator::waveshaper, 1},
        {3, 0, 2},
    };
    for (const Case& c : cases)
    {
        MultiModeOscillator osc;
        // The return value and factor() must agree, since callers can use either to know how many
        // sub-samples of a frame are valid.
        EXPECT_EQ(osc.setup(c.requested, c.shape, 0, 0, false, 48000.0f, 0.0f, 220.0f, 0, false), c.expected)
            << c.requested << " " << c.shape;
        EXPECT_EQ(osc.factor(), c.expected);
    }
}

TEST(MultiModeOscillator, FmLimits)
{
    // The phase advance of one sample is the modulated frequency over the rate.
    struct Case
    {
        const char* name;
        int32_t mode;
        // frequency is the pitch passed in, offset the constant FM offset, and expected the
        // resulting frequency in Hz. The exponential cases stop at ten octaves either way: 10 Hz
        // times 1024 is 10240 Hz, and 10000 Hz divided by 1024 is about 9.77 Hz.
        float frequency, offset, expected;
    } cases[] = {
        {"exponential above the table", MultiModeOscillator::fmExponential, 10.0f, 100.0f, 10240.0f},
        {"exponential below the table", MultiModeOscillator::fmExponential, 10000.0f, -100.0f,
         10000.0f / 1024.0f},
        {"exponential at the middle", MultiModeOscillator::fmExponential, 300.0f, 0.0f, 300.0f},
        {"linear below 1 Hz", MultiModeOscillator::fmLinear, 100.0f, -1.0f, 1.0f},
        {"linear up", MultiModeOscillator::fmLinear, 100.0f, 0.2f, 400.0f},
        {"above 20 kHz", MultiModeOscillator::fmLinear, 10000.0f, 1.0f, 20000.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MultiModeOscillator osc;
        // Factor 1 makes one rendered sample equal one phase advance, which is what the check
        // below measures.
        osc.setup(1, 8, 0, c.mode, false, 48000.0f, 0.1f, c.frequency, 0, false);
        neutral(osc, 1.0f);
        // This has to come after neutral(), which would set the offset back to zero. Because a
        // single sample is rendered, the offset must act in full at once, without gliding in.
        osc.setFm(1.0f, c.offset);
        render(osc, c.frequency, 1);
        // Subtracting the start phase gives the advance directly, because no case wraps: the
        // largest step is 20000 / 48000 = 0.417, which takes the phase from 0.1 to 0.517.
        EXPECT_NEAR(osc.phase() - 0.1f, c.expected / 48000.0f, 2e-7f);
    }
}

TEST(MultiModeOscillator, HardSync)
{
    // A master records the sub-sample of its wrap and the phase after it.
    {
        MultiModeOscillator master;
        master.setup(4, 0, 0, 0, false, 48000.0f, 0.95f, 3840.0f, 0, false); // 0.02 a sub-sample
        neutral(master, 1.0f);
        int32_t index = -1;
        float phase = 0.0f;
        MultiModeOscillator::Output out;
        master.render(3840.0f, nullptr, index, phase, nullptr, out);
        // The phase goes 0.95, 0.97, 0.99, 1.01, so the third advance wraps. Counted from 0 that
        // is sub-sample 2, and 0.01 is left over. The fourth advance moves on to 0.03, but the
        // recorded phase stays the one right after the wrap.
        EXPECT_EQ(index, 2);
        EXPECT_NEAR(phase, 0.01f, 1e-6f);
    }
    // A slave jumps only at the master's sub-sample, and only past its threshold.
    struct Case
    {
        // start is the slave's phase before the frame, and threshold is the control value rather
        // than the phase it stands for: 0.5 maps to a phase of 0.87 and 1.0 to 0.995.
        float start, threshold;
        int32_t index;
        bool resets;
    } cases[] = {
        {0.1f, 0.0f, 1, true},  // threshold 0: every master cycle
        {0.1f, 0.5f, 1, false}, // not yet past the threshold
        {0.9f, 0.5f, 0, true},  // threshold 0.87
        {0.9f, 0.5f, 3, true},
        {0.985f, 1.0f, 2, false}, // the highest threshold is 0.995: the slave wrapped before
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.start << " " << c.threshold << " " << c.index);
        MultiModeOscillator slave;
        slave.setup(4, 0, 0, 0, false, 48000.0f, c.start, 1920.0f, 0, false); // 0.01 a sub-sample
        neutral(slave, 1.0f);
        slave.setSyncThreshold(c.threshold);
        int32_t index = c.index;
        // The master's phase after its wrap is chosen far from the slave's free-running phase, so
        // a jump cannot be mistaken for normal progress.
        float phase = 0.25f;
        MultiModeOscillator::Output out;
        slave.render(1920.0f, nullptr, index, phase, nullptr, out);
        EXPECT_EQ(index, c.index); // a slave leaves the sync position alone
        // Without a jump the slave advances four times by 0.01. The last case starts at 0.985, has
        // wrapped to 0.005 before sub-sample 2, is therefore below 0.995 there, and ends at 0.025.
        const float free = std::fmod(c.start + 0.04f, 1.0f);
        // The jump replaces the phase at the given sub-sample, and only the sub-samples after it
        // advance further. With index 1 there are two left, giving 0.27; with index 3 there are
        // none, giving 0.25.
        const float synced = 0.25f + 0.01f * float(3 - c.index);
        EXPECT_NEAR(slave.phase(), c.resets ? synced : free, 1e-5f);
    }
}

TEST(MultiModeOscillator, SubOscillatorOctaves)
{
    // 480 Hz: 100 samples a period; one second holds whole periods of every sub. The square subs
    // have no second harmonic, the pulses are a quarter of their period high (the second harmonic
    // at sin(π/2)/2 / sin(π/4) of the first), the sines are pure.
    struct Case
    {
        int32_t sub;
        double octaveBelow; // where the sub's fundamental lies
        // Amplitude of the second harmonic relative to the fundamental, not an absolute level.
        double secondHarmonic;
        // Amplitude of the fundamental for a wave between -1 and 1: 4/π for a square, 4/π ·
        // sin(π/4) = 0.900 for a quarter-period pulse, and 1 for a sine.
        double fundamental;
    } cases[] = {{MultiModeOscillator::squareDown1, 2.0, 0.0, 4.0 / 3.141592653589793},
                 {MultiModeOscillator::squareDown2, 4.0, 0.0, 4.0 / 3.141592653589793},
                 {MultiModeOscillator::pulseDown1, 2.0, 0.7071, 4.0 / 3.141592653589793 * 0.7071},
                 {MultiModeOscillator::pulseDown2, 4.0, 0.7071, 4.0 / 3.141592653589793 * 0.7071},
                 {MultiModeOscillator::sineDown1, 2.0, 0.0, 1.0},
                 {MultiModeOscillator::sineDown2, 4.0, 0.0, 1.0}};
    for (const Case& c : cases)
        for (int32_t factor : {1, 4})
        {
            SCOPED_TRACE(testing::Message() << c.sub << " at " << factor << "x");
            MultiModeOscillator osc;
            osc.setup(factor, 0, c.sub, 0, false, 48000.0f, 0.0f, 480.0f, 0, false);
            neutral(osc, 1.0f);
            // The lowpass is opened to 20 kHz so that it hardly touches the harmonics measured
            // here, which lie between 120 and 480 Hz.
            osc.setSubLowpass(20000.0f);
            const std::vector<float> sub = render(osc, 480.0f, 48000).sub;
            // The fundamental lies at 240 Hz for one octave down and 120 Hz for two. Both fit a
            // whole number of periods into the 48000 frames, so one bin does not leak into
            // another.
            const double fs = 480.0 / c.octaveBelow;
            const double first = goertzelMagnitude(sub, fs, 48000.0);
            EXPECT_NEAR(first, c.fundamental, 0.05 * c.fundamental);
            EXPECT_NEAR(goertzelMagnitude(sub, 2.0 * fs, 48000.0) / first, c.secondHarmonic, 0.03);
            // For a sub two octaves down, 480 Hz is its fourth harmonic, which is zero for the
            // square, the quarter pulse (sin(4 · π/4) = 0) and the sine. A peak there would be the
            // main pitch leaking in. One octave down, 480 Hz is the second harmonic, which was
            // checked above.
            if (c.octaveBelow == 4.0)
            {
                EXPECT_LT(goertzelMagnitude(sub, 480.0, 48000.0), 0.03 * first);
            }
        }
}

TEST(MultiModeOscillator, WhiteNoiseIsTheBipolarDrawThroughTheDcBlock)
{
    MultiModeOscillator osc;
    osc.setup(1, 0, 0, 0, true, 48000.0f, 0.0f, 220.0f, MultiModeOscillator::white, false);
    neutral(osc, 1.0f);
    // Seeding comes after setup, so random numbers drawn there cannot shift the sequence.
    // Rendering then has to draw exactly one bipolar value per sample, or the comparison below
    // goes out of step.
    seedRandomForThisThread(1234);
    const std::vector<float> noise = render(osc, 220.0f, 2048).noise;
    // The generator belongs to the thread and is shared with the oscillator, so it is rewound only
    // once the whole render is done.
    seedRandomForThisThread(1234);
    const double g = onePole(20.0 / 48000.0);
    double state = 0.0;
    for (size_t n = 0; n < noise.size(); ++n)
    {
        const double w = randomBipolar();
        // The state is updated before it is subtracted, so the first output is w · (1 - g) and not
        // w. Swapping these two steps would delay the lowpass by one sample.
        state += (w - state) * g;
        ASSERT_NEAR(noise[n], w - state, 1e-5) << n;
    }
}

TEST(MultiModeOscillator, NoiseColoursAreFiniteAndShaped)
{
    // Pink leans low, violet and blue high, white is flat.
    double low[4], high[4];
    for (int colour = 0; colour < 4; ++colour)
    {
        MultiModeOscillator osc;
        osc.setup(1, 0, 0, 0, true, 48000.0f, 0.0f, 220.0f, colour, false);
        // A fixed seed gives all four colours the same random sequence and makes the measured
        // levels repeatable.
        seedRandomForThisThread(99);
        const std::vector<float> noise = render(osc, 220.0f, 48000).noise;
        low[colour] = high[colour] = 0.0;
        // This band and the one at 15 kHz both sum sixteen bins at 50 Hz spacing, so the two
        // totals can be compared without scaling.
        for (double f = 200.0; f < 1000.0; f += 50.0)
            low[colour] += goertzelMagnitude(noise, f, 48000.0);
        for (double f = 15000.0; f < 15800.0; f += 50.0)
            high[colour] += goertzelMagnitude(noise, f, 48000.0);
        for (float x : noise)
            ASSERT_TRUE(std::isfinite(x));
    }
    EXPECT_GT(low[MultiModeOscillator::pink], 2.0 * high[MultiModeOscillator::pink]);
    // The tolerance is wide because sixteen bins of a random signal vary a good deal even when the
    // spectrum is flat.
    EXPECT_NEAR(low[MultiModeOscillator::white] / high[MultiModeOscillator::white], 1.0, 0.4);
    EXPECT_GT(high[MultiModeOscillator::violet], 2.0 * low[MultiModeOscillator::violet]);
    EXPECT_GT(high[MultiModeOscillator::blue], 1.5 * low[MultiModeOscillator::blue]);
}

TEST(MultiModeOscillator, SweepLayer)
{
    // Renders the same note with nothing but the sweep ratio and level changed. neutral() comes
    // first because it sets both of them to zero.
    auto run = [](float ratio, float level)
    {
        MultiModeOscillator osc;
        osc.setup(2, 0, 0, 0, false, 48000.0f, 0.0f, 330.0f, 0, false);
        neutral(osc, 1.0f);
        osc.setSweepRatio(ratio);
        osc.setSweepLevel(level);
        return render(osc, 330.0f, 2000).main;
    };
    const std::vector<float> plain = run(0.0f, 0.0f);
    // The vectors are compared for exact equality, so at level 0 the ratio may not change even the
    // rounding of the main output.
    EXPECT_EQ(run(0.7f, 0.0f), plain); // level 0 adds nothing whatever the ratio
    const std::vector<float> swept = run(0.7f, 0.5f);
    double difference = 0.0;
    for (size_t n = 0; n < plain.size(); ++n)
        difference = std::max(difference, double(std::fabs(swept[n] - plain[n])));
    // The largest deviation is used, which shows that the layer is audible without fixing what it
    // should sound like.
    EXPECT_GT(difference, 0.1);
}

TEST(MultiModeOscillator, DecimatorImpulseResponsesAreTheirCoefficientSets)
{
    // Each row belongs to one sub-sample position within a frame, and each column to the age of
    // the frame in samples. The eight values sum to about 0.504, which is why the two-times case
    // carries a gain of 2 to pass a constant signal at roughly its own level.
    const float twoTimes[2][4] = {{0.219322115f, 0.390544087f, -0.141169935f, 0.0296768975f},
                                  {0.0131121986f, -0.0201215763f, 0.0208609272f, -0.00780596118f}};
    // These four rows together sum to about 0.994, so the four-times decimator needs no extra
    // gain.
    const float at48k[4][6] = {
        {0.171476275f, 0.126602694f, -0.0779556632f, 0.0389560089f, -0.0162574351f, 0.00543948077f},
        {0.110174522f, 0.199107781f, -0.0804643258f, 0.0308746491f, -0.0103546465f, 0.00101312506f},
        {0.0555173233f, 0.231975406f, -0.0398134068f, -0.000271322089f, 0.00620049192f, -0.00485978508f},
        {0.0199856386f, 0.219073579f, 0.0370488316f, -0.0437292568f, 0.0268044025f, -0.0125242416f}};
    const float other[4][6] = {
        {0.18970871f, 0.0999948308f, -0.0702128336f, 0.0390673615f, -0.0197206847f, 0.00897057727f},
        {0.125597551f, 0.186481029f, -0.0908080041f, 0.0441486686f, -0.0212776773f, 0.00708628213f},
        {0.0649746731f, 0.23513706f, -0.0657870322f, 0.0215018149f, -0.00827715732f, 0.00175177457f},
        {0.024108829f, 0.233532056f, 0.0048982189f, -0.0236035772f, 0.0161025021f, -0.00915677566f}};
    struct Case
    {
        int32_t factor;
        float rate;
        // Points at the first value of a table stored row by row, so coefficient n of phase p is
        // found at p * taps + n.
        const float* set;
        int taps;
        float gain;
    } cases[] = {{2, 48000.0f, &twoTimes[0][0], 4, 2.0f},
                 {4, 48000.0f, &at48k[0][0], 6, 1.0f},
                 {4, 44100.0f, &other[0][0], 6, 1.0f}};
    for (const Case& c : cases)
        for (int p = 0; p < c.factor; ++p)
        {
            SCOPED_TRACE(testing::Message() << c.factor << "x at " << c.rate << ", phase " << p);
            MultiModeOscillator osc;
            // The rate passed to setup selects between the two four-times sets. The assertion
            // stops the test if the factor differs, as the loops below rely on it.
            ASSERT_EQ(osc.setup(c.factor, 0, 0, 0, false, c.rate, 0.0f, 100.0f, 0, false), c.factor);
            // A new history for each phase keeps the previous impulse out of this response.
            MultiModeOscillator::DecimatorHistory history;
            for (int n = 0; n < 10; ++n)
            {
                float x[4] = {};
                // One unit impulse goes into sub-sample p of the first frame, and all other input
                // is zero. The output then reads out row p: for four times at 48 kHz and p = 1 it
                // is 0.1102, 0.1991, -0.0805 and so on.
                if (n == 0) x[p] = 1.0f;
                // Running for ten frames also checks that the response ends after its last tap:
                // frames 4 to 9 must be zero at two times, 6 to 9 at four times.
                const float expected = n < c.taps ? c.gain * c.set[p * c.taps + n] : 0.0f;
                EXPECT_FLOAT_EQ(osc.decimate(x, history), expected) << n;
            }
        }
}

// ---- A double-precision model of the basic shapes through the block ---------------------------

double impulseTap(int j, double fraction, double* sum)
{
    // Reads tap j of the band-limited impulse for an edge that happened fraction of a sample ago.
    // The table holds 64 steps per tap, and the value is interpolated between neighbours: a
    // fraction of 0.5 gives k = 32 and reads entry 64j + 32. The weight is also added to sum, so
    // the caller learns the total of all taps.
    double k = 64.0 * std::clamp(fraction, 0.0, 1.0);
    int i = int(k);
    double t = k - i;
    if (i == 64)
    {
        // A fraction of exactly 1 is expressed as the far end of the last step. The result is
        // entry 64j + 64 either way, but the i + 1 read then stays at index 1024 or below for tap
        // 15.
        i = 63;
        t = 1.0;
    }
    const double a = bandLimitedImpulseTable[64 * j + i], b = bandLimitedImpulseTable[64 * j + i + 1];
    const double v = a + (b - a) * t;
    *sum += v;
    return v;
}

// Produces a wave as the running sum of a 16-slot ring of pending changes. Jumps are spread over
// sixteen slots by the impulse table, and smooth movement is put into one slot eight samples
// ahead, so both come out with a matching delay. For each sample, modelShape() first inserts the
// jumps, then usually calls move(), and finally out(), which consumes one slot.
struct ModelWave
{
    int write = 0;
    double ring[16] = {};
    // The level the inserted changes add up to so far. It runs ahead of integral, which contains
    // only the changes that have already come out.
    double last = 0.0;
    double integral = 0.0;
    // Phase of the previous sample; a smaller current phase means that the cycle wrapped. It
    // starts at 0, so the first sample is not taken for a wrap.
    float previous = 0.0f;
    // State of the inner pulse: -1 or 1 in shape 3, and 0 for closed or 1 for open in shapes 4 to
    // 6.
    double pulse = 0.0;
    double pulsePhase = 0.0;

    /** Inserts a jump; returns how much of it the ring took. */
    double jump(double size, double fraction)
    {
        double sum = 0.0;
        for (int j = 0; j < 16; ++j)
            ring[(write + j) % 16] += impulseTap(j, fraction, &sum) * size;
        // The taps need not sum to exactly 1 at each fraction, so the amount actually inserted is
        // reported and not the size that was asked for.
        return sum * size;
    }
    // Advances last by what the ring really took. The small remainder stays in level - last, and
    // the next move() makes it up.
    void sumJump(double level, double fraction) { last += jump(level - last, fraction); }
    void exactJump(double level, double fraction)
    {
        // Unlike sumJump(), this sets last to the target itself, so a remainder is not corrected
        // later. An edge that does not change the level is skipped, which happens when two edges
        // coincide.
        if (level == last) return;
        jump(level - last, fraction);
        last = level;
    }
    void move(double level)
    {
        // Inserts whatever separates the new level from last, including what a jump in the same
        // sample left over.
        ring[(write + 8) % 16] += level - last;
        last = level;
    }
    double out(float a)
    {
        integral += ring[write];
        // The slot is cleared once consumed, because it becomes the farthest slot of the ring for
        // the next sample.
        ring[write] = 0.0;
        write = (write + 1) % 16;
        previous = a;
        return integral;
    }
};

/** The table read at the index the float phase gives. */
double sineTable(float a)
{
    // The index is truncated without interpolation, so a phase of 0.5 reads entry 5000. The
    // product is taken in float, since a different rounding could select a neighbouring entry. The
    // cap keeps the index at 9999 or below.
    return sineLikeTable.values[size_t(std::min(9999, int(10000.0f * a)))];
}

/** One sample of shape with parameter s at phase a (a float, as the oscillator keeps it). */
double modelShape(ModelWave& w, int shape, double s, float phase, float increment)
{
    const double a = phase, dp = increment;
    const bool wrapped = phase < w.previous;
    const double prev = w.previous;
    // Converts how far the phase has passed an edge into the part of a sample since it happened.
    // With dp = 0.0257, an overshoot of 0.01 gives 0.39.
    auto f = [&](double overshoot) { return std::clamp(overshoot / dp, 0.0, 1.0); };
    // Slope factor of shapes 0 and 7: 1 at s = 1, 7.4 at s = 0.6 and 101 at s = 0.
    const double F = 100.0 * std::pow(1.0 - s, 3.0) + 1.0;
    switch (shape)
    {
    case 0:
        // The drop at the wrap is the discontinuity that needs the band-limited jump; the rest of
        // the cycle is handled by move().
        if (wrapped) w.sumJump(-1.0, f(a));
        if (s >= 1.0)
            w.move(2.0 * a - 1.0);
        else
        {
            // The ramp runs F times faster from both ends of the cycle and rests at 0 in between.
            // With F = 7.4, phase 0.05 gives d = 0.37 and a level of -0.26, while phase 0.1 gives
            // d = 0.74, which has crossed the middle, so the level is 0.
            const double d = a < 0.5 ? F * a : 1.0 - (1.0 - a) * F;
            w.move((d < 0.5) == (a < 0.5) ? 2.0 * d - 1.0 : 0.0);
        }
        return w.out(phase);
    case 1:
    {
        // Width of the low and of the high part. With s = 0.7 the wave is -1 up to 0.35, 0 up to
        // 0.5, 1 up to 0.85 and 0 for the rest.
        const double width = 0.5 * s;
        auto level = [&](double p) { return p < width ? -1.0 : p < 0.5 ? 0.0 : p < 0.5 + width ? 1.0 : 0.0; };
        const double edges[3] = {width, 0.5, 0.5 + width};
        if (wrapped)
        {
            // A step over the wrap is replayed in time order: edges still due in the old cycle,
            // the wrap itself, then edges already passed in the new one. For old edges the
            // overshoot is a + 1 - e. At s = 1 the last edge lies at 1.0 and is left to the wrap.
            for (double e : edges)
                if (prev < e && e < 1.0) w.exactJump(level(e), f(a + 1.0 - e));
            w.exactJump(-1.0, f(a));
            for (double e : edges)
                if (a >= e) w.exactJump(level(e), f(a - e));
        }
        else
            for (double e : edges)
                if (prev < e && a >= e) w.exactJump(level(e), f(a - e));
        return w.out(phase);
    }
    case 2:
        // At 0.001 or below the pulse has no low part left, nothing is inserted, and the output
        // stays where it is.
        if (s > 0.001)
        {
            if (wrapped)
            {
                // A rising edge between the previous phase and the end of the cycle comes before
                // the fall at the wrap. Without this line a step across both would lose the edge.
                if (prev < s) w.sumJump(1.0, f(a + 1.0 - s));
                w.sumJump(-1.0, f(a));
                if (a >= s) w.sumJump(1.0, f(a - s));
            }
            else if (prev < s && a >= s)
                w.sumJump(1.0, f(a - s));
            // Corrects the remainders of the jumps above and also sets the level on the very first
            // sample, when no edge has been crossed yet.
            w.move(a < s ? -1.0 : 1.0);
        }
        return w.out(phase);
    case 3:
    {
        // The pulse rises by 2 on top of a saw. last advances by the amount inserted, and the
        // pulse state is stored so that move() below aims at the new level.
        auto rise = [&](double overshoot)
        {
            w.last += w.jump(2.0, f(overshoot));
            w.pulse = 1.0;
        };
        if (wrapped)
        {
            // The check on the pulse state prevents a second rise in a cycle where it has already
            // happened.
            if (prev < s && w.pulse < 1.0) rise(a + 1.0 - s);
            // At the wrap both parts fall together: the saw to -1 and the pulse to -1, which makes
            // -2.
            w.last += w.jump(-2.0 - w.last, f(a));
            w.pulse = -1.0;
            if (a >= s) rise(a - s);
        }
        else if (prev < s && a >= s)
            rise(a - s);
        w.move(2.0 * a - 1.0 + w.pulse);
        // Saw and pulse together span -2 to 2, so the sum is halved.
        return 0.5 * w.out(phase);
    }
    case 4:
    case 5:
    case 6:
    {
        // The number of gate periods in one cycle: 2, 3 or 4 for shapes 4, 5 and 6. The saw is
        // heard while the gate phase is above s; for shape 4 with s = 0.3 that is from 0.15 to 0.5
        // and from 0.65 to 1.
        const double m = shape - 2;
        const float scaled = float(m) * phase; // the pulse phase is taken in float
        const double pp = double(scaled - std::floor(scaled));
        // The gate phase moves m times as fast as the main one, so its overshoot is divided by m *
        // dp.
        auto g = [&](double overshoot) { return std::clamp(overshoot / (m * dp), 0.0, 1.0); };
        if (wrapped)
        {
            if (w.pulse != 0.0) w.sumJump(0.0, f(a));
            w.pulse = 0.0;
        }
        else if (pp < w.pulsePhase && w.pulse != 0.0)
        {
            const double fr = g(pp);
            // a - fr * dp is the main phase at the moment the gate closed. The jump is the
            // negative of the saw there, 2p - 1, which takes the output to 0.
            w.last += w.jump(1.0 - 2.0 * (a - fr * dp), fr);
            w.pulse = 0.0;
        }
        // Tested after the closing branches, so a gate that closes and opens again within one
        // sample inserts both jumps in the right order.
        if (w.pulse == 0.0 && pp > s)
        {
            const double fr = g(pp - s);
            w.last += w.jump(2.0 * (a - fr * dp) - 1.0, fr);
            w.pulse = 1.0;
        }
        w.pulsePhase = pp;
        w.move((2.0 * a - 1.0) * w.pulse);
        return w.out(phase);
    }
    case 7:
        // The triangle has no jumps, so move() is enough for all of it. Below s = 1 the slopes get
        // steeper by F and the wave rests at 0 between them: with s = 0.8, F is 1.8 and the first
        // rise from -1 reaches 0 at phase 0.139 and leaves it again at 0.361.
        if (s >= 1.0)
            w.move(a < 0.5 ? 4.0 * a - 1.0 : 1.0 - 4.0 * (a - 0.5));
        else if (a < 0.25)
            w.move(std::min(4.0 * F * a - 1.0, 0.0));
        else if (a < 0.5)
            w.move(std::max(1.0 - 4.0 * F * (0.5 - a), 0.0));
        else if (a < 0.75)
            w.move(std::max(1.0 - 4.0 * F * (a - 0.5), 0.0));
        else
            w.move(std::min(4.0 * F * (1.0 - a) - 1.0, 0.0));
        return w.out(phase);
    default:
    {
        // Strength of the bend: 1 at s = 1, about 1.4 at s = 0.9 and 400 at s = 0.
        const double c = 400.0 - 399.0 * (1.0 - std::pow(1.0 - s, 3.0));
        const double x = sineTable(phase);
        // Close to c = 1 the sine is used as it is. At c = 1 exactly, the divisor in l would be 0.
        if (c > 1.01)
        {
            // The curve keeps 0 and ±1 in place and pulls the values between them towards 0. With
            // s = 0.9, h is 0.715, and a table value of 0.5 comes out as about 0.357. It works on
            // the distance from the peak, and the sign is put back afterwards.
            const double h = 1.0 / c, l = 1.0 / (h / (-2.0 * (1.0 - h) - h) + 1.0);
            const double u = 1.0 - std::fabs(x);
            const double bent = l * h / (-2.0 * (1.0 - h) * u - h) + l;
            w.move(x < 0.0 ? bent - 1.0 : 1.0 - bent);
        }
        else
            w.move(x);
        return w.out(phase);
    }
    }
}

std::vector<double> modelRender(int shape, double s, int factor, double rate, float startPhase,
                                float frequency, int frames)
{
    static const double twoTimes[8] = {0.219322115,  0.390544087,   -0.141169935, 0.0296768975,
                                       0.0131121986, -0.0201215763, 0.0208609272, -0.00780596118};
    static const double at48k[24] = {
        0.171476275,  0.126602694, -0.0779556632, 0.0389560089,    -0.0162574351, 0.00543948077,
        0.110174522,  0.199107781, -0.0804643258, 0.0308746491,    -0.0103546465, 0.00101312506,
        0.0555173233, 0.231975406, -0.0398134068, -0.000271322089, 0.00620049192, -0.00485978508,
        0.0199856386, 0.219073579, 0.0370488316,  -0.0437292568,   0.0268044025,  -0.0125242416};
    const double* set = factor == 2 ? twoTimes : at48k;
    const int taps = factor == 2 ? 4 : 6;
    // The DC block runs twice, once at the oversampled rate before the decimator and once at the
    // base rate after it. Both are set to 20 Hz, and at factor 1 they have the same coefficient.
    const double gOver = onePole(20.0 / (rate * factor)), gBase = onePole(20.0 / rate);
    ModelWave wave;
    float phase = startPhase;
    // Phase and increment stay in float while the rest is double. In double precision the phase
    // would drift away from the oscillator's, and edges would land at other fractions.
    const float increment = frequency * (1.0f / float(rate * factor));
    double dcOver = 0.0, dcBase = 0.0;
    // One history per sub-sample position, with eight zeros in front, so that the decimator can
    // look back up to five frames from frame 0.
    std::vector<std::vector<double>> history(size_t(factor), std::vector<double>(size_t(frames) + 8, 0.0));
    std::vector<double> out;
    for (int n = 0; n < frames; ++n)
    {
        for (int j = 0; j < factor; ++j)
        {
            // The shape is evaluated at the current phase before it advances, so the first
            // sub-sample uses the start phase itself.
            const double x = modelShape(wave, shape, s, phase, increment);
            phase += increment;
            if (phase >= 1.0f) phase -= std::floor(phase);
            dcOver += (x - dcOver) * gOver;
            history[size_t(j)][size_t(n) + 8] = x - dcOver;
        }
        // With factor 1 the decimator is bypassed and this value goes straight to the second DC
        // block.
        double y = history[0][size_t(n) + 8];
        if (factor > 1)
        {
            y = 0.0;
            // Sums all sub-sample positions, each with its own row of coefficients, over the last
            // 4 or 6 frames.
            for (int p = 0; p < factor; ++p)
                for (int t = 0; t < taps; ++t)
                    y += set[p * taps + t] * history[size_t(p)][size_t(n + 8 - t)];
            if (factor == 2) y *= 2.0;
        }
        dcBase += (y - dcBase) * gBase;
        out.push_back(y - dcBase);
    }
    return out;
}

TEST(MultiModeOscillator, BasicShapesMatchTheDoublePrecisionModel)
{
    struct Case
    {
        int shape;
        float s;
    } cases[] = {{0, 1.0f}, {0, 0.6f}, {1, 1.0f}, {1, 0.7f}, {2, 0.3f}, {3, 0.4f}, {4, 0.3f},
                 {5, 0.5f}, {6, 0.2f}, {7, 1.0f}, {7, 0.8f}, {8, 1.0f}, {8, 0.9f}};
    for (int factor : {1, 4})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message()
                         << "shape " << c.shape << " s " << c.s << " at " << factor << "x");
            MultiModeOscillator osc;
            // At 1234.5 Hz a period is about 38.9 samples, so successive wraps fall at different
            // fractions of a sample and the interpolation between table steps is exercised.
            osc.setup(factor, c.shape, 0, 0, false, 48000.0f, 0.13f, 1234.5f, 0, false);
            neutral(osc, c.s);
            const std::vector<float> y = render(osc, 1234.5f, 2048).main;
            const std::vector<double> expected =
                modelRender(c.shape, c.s, factor, 48000.0, 0.13f, 1234.5f, 2048);
            // The maximum deviation is reported once per case. An error in one edge is visible in
            // it, where an average over 2048 samples could hide it.
            double worst = 0.0;
            for (size_t n = 0; n < y.size(); ++n)
                worst = std::max(worst, std::fabs(double(y[n]) - expected[n]));
            EXPECT_LT(worst, 1e-5);
        }
}

TEST(MultiModeOscillator, SpecialisedSamplesEqualTheGeneralPath)
{
    // With FM off the FM depth is heard nowhere, but while it glides every sample takes the
    // general path: the same settings with and without that glide must render the same bits.
    const float ringInput[4] = {0.3f, -0.2f, 0.5f, 0.1f};
    auto renderWith = [&](int shape, int factor, bool gliding)
    {
        // Both runs must draw the same random numbers, or shapes and noise that use them would
        // differ for a reason unrelated to the path taken.
        seedRandomForThisThread(11u);
        MultiModeOscillator osc;
        osc.setup(factor, shape, shape % 6, MultiModeOscillator::fmOff, shape % 3 == 0, 44100.0f, 0.3f,
                  220.0f, shape % 4, shape % 2 == 0);
        neutral(osc, shape % 2 ? 1.0f : 0.6f);
        osc.setSubLowpass(3000.0f);
        osc.setRingLowpass(5000.0f);
        std::vector<float> y;
        MultiModeOscillator::Output out;
        float frequency = 180.0f;
        for (int n = 0; n < 3000; ++n)
        {
            // Changing the shape parameter part of the way through covers a glide and the return
            // to settled parameters, not just the steady state.
            if (n == 1200) osc.setShape(shape % 2 ? 0.7f : 1.0f);
            // The target alternates on each sample, so the depth never arrives and the general
            // path stays in use for the whole render.
            if (gliding) osc.setFm(n % 2 ? 0.001f : 0.002f, 0.0f);
            int32_t index = -1;
            float phase = 0.0f;
            // Every third sample passes no ring input, so both cases occur within one render.
            osc.render(frequency, nullptr, index, phase, n % 3 ? ringInput : nullptr, out);
            // The pitch rises from 180 Hz to about 806 Hz over the 3000 samples, which moves the
            // edges across many fractions.
            frequency *= 1.0005f;
            // The sync phase, and the wrap index below, are compared along with the audio, since a
            // slave would depend on them.
            for (float v : {out.main, out.left, out.right, out.ring, out.sub, out.noise, out.sine, phase})
                y.push_back(v);
            y.push_back(float(index));
            for (int j = 0; j < factor; ++j)
                y.push_back(osc.subSamples()[j]);
        }
        return y;
    };
    for (int shape = 0; shape < MultiModeOscillator::shapes; ++shape)
        for (int factor : {1, 2, 4})
        {
            SCOPED_TRACE(testing::Message() << "shape " << shape << ", factor " << factor);
            const std::vector<float> specialised = renderWith(shape, factor, false);
            const std::vector<float> general = renderWith(shape, factor, true);
            ASSERT_EQ(specialised.size(), general.size());
            size_t differing = 0;
            // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 count as different,
            // and equal NaN patterns count as the same. Counting the differences gives one failure
            // per case, not thousands.
            for (size_t i = 0; i < general.size(); ++i)
                differing += std::memcmp(&specialised[i], &general[i], sizeof(float)) != 0;
            EXPECT_EQ(differing, 0u);
        }
}

TEST(MultiModeOscillator, BlocksEqualSampleBySample)
{
    // A master (sync out, sub-samples out) and a slave (sync, FM and ring in) over stretches of
    // 1 … 32 samples, against the same calls sample by sample: four notes whose parameters settle
    // at once, each with a small change that settles over a few samples.
    constexpr int32_t m = MultiModeOscillator::maximumFactor;
    auto renderWith = [&](int shape, int factor, bool slave, bool blocks)
    {
        seedRandomForThisThread(5u);
        MultiModeOscillator osc;
        osc.setSubLowpass(4000.0f);
        osc.setRingLowpass(3000.0f);
        osc.setSyncThreshold(0.3f);
        std::vector<float> y;
        float frequency = 150.0f;
        int32_t n = 0, noteStart = -1;
        for (int32_t stretch = 0; n < 3200; ++stretch)
        {
            // The lengths go 1, 8, 15, 22, 29, 4 and so on. As 7 and 32 share no factor, each
            // length from 1 to 32 occurs once in 32 stretches.
            const int32_t count = 1 + (stretch * 7) % 32;
            // Notes change only between stretches, so one starts up to 31 samples late. noteStart
            // keeps the real position, and the next note is counted from there.
            if (noteStart < 0 || n - noteStart >= 800)
            {
                const int32_t note = n / 800;
                osc.setup(factor, shape, (shape + note) % 6, slave ? shape % 3 : 0, (shape + note) % 4 == 1,
                          48000.0f, 0.2f, 330.0f, shape % 4, (shape + note) % 2 == 1);
                neutral(osc, note % 2 ? 0.6f : 1.0f);
                noteStart = n;
            }
            if (stretch % 11 == 5) osc.setShape(stretch % 2 ? 0.6f : 0.6001f);
            float fm[32 * m], other[32 * m], syncPhaseIn[32];
            int32_t syncIndexIn[32];
            for (int32_t k = 0; k < count; ++k)
            {
                for (int32_t j = 0; j < m; ++j)
                {
                    // The inputs depend on the absolute sample position and not on the stretch, so
                    // both ways of rendering receive identical values. Frames lie m values apart
                    // whatever the factor is.
                    fm[m * k + j] = std::sin(0.02f * float(m * (n + k) + j));
                    other[m * k + j] = std::cos(0.005f * float(m * (n + k) + j));
                }
                // A sync arrives on every 61st sample, at a sub-sample that varies with the
                // position but stays below the factor. All other samples carry -1.
                syncIndexIn[k] = (n + k) % 61 == 0 ? (n + k) % factor : -1;
                syncPhaseIn[k] = 0.01f * float((n + k) % 7);
            }
            float outs[7][32], subSamples[32 * m] = {}, syncPhase[32] = {};
            int32_t syncIndex[32];
            if (blocks)
            {
                MultiModeOscillator::Block b;
                b.main = outs[0];
                b.left = outs[1];
                b.right = outs[2];
                b.ring = outs[3];
                b.sub = outs[4];
                b.noise = outs[5];
                b.sine = outs[6];
                b.subSamples = subSamples;
                if (slave)
                {
                    b.syncIndexIn = syncIndexIn;
                    b.syncPhaseIn = syncPhaseIn;
                    b.fm = fm;
                    b.otherSubSamples = other;
                }
                else
                {
                    b.syncIndex = syncIndex;
                    b.syncPhase = syncPhase;
                }
                osc.renderBlock(frequency, count, b);
            }
            else
                for (int32_t k = 0; k < count; ++k)
                {
                    MultiModeOscillator::Output o;
                    int32_t index = slave ? syncIndexIn[k] : -1;
                    float phase = slave ? syncPhaseIn[k] : 0.0f;
                    osc.render(frequency, slave ? fm + m * k : nullptr, index, phase,
                               slave ? other + m * k : nullptr, o);
                    const float v[7] = {o.main, o.left, o.right, o.ring, o.sub, o.noise, o.sine};
                    for (int32_t c = 0; c < 7; ++c)
                        outs[c][k] = v[c];
                    // The slave is given its sync position and does not record one, so a fixed -1
                    // is stored; these entries are compared for the master only.
                    syncIndex[k] = slave ? -1 : index;
                    // The phase counts only together with a recorded wrap, so it is stored in that
                    // case alone.
                    if (!slave && index >= 0) syncPhase[k] = phase;
                    // The loop uses the effective factor, which can be lower than the requested
                    // one, while the distance between frames remains m.
                    for (int32_t j = 0; j < osc.factor(); ++j)
                        subSamples[m * k + j] = osc.subSamples()[j];
                }
            for (int32_t k = 0; k < count; ++k)
            {
                for (int32_t c = 0; c < 7; ++c)
                    y.push_back(outs[c][k]);
                for (int32_t j = 0; j < osc.factor(); ++j)
                    y.push_back(subSamples[m * k + j]);
                if (!slave)
                {
                    y.push_back(float(syncIndex[k]));
                    // Without a wrap the two ways may leave different values in the phase buffer,
                    // so 0 is compared in its place.
                    y.push_back(syncIndex[k] >= 0 ? syncPhase[k] : 0.0f);
                }
            }
            n += count;
            // A block takes one frequency for its whole length, so the pitch may change only
            // between stretches if both ways are to match.
            frequency *= 1.003f;
        }
        return y;
    };
    for (int shape = 0; shape < MultiModeOscillator::shapes; ++shape)
        for (int factor : {1, 2, 4})
            for (bool slave : {false, true})
            {
                SCOPED_TRACE(testing::Message() << "shape " << shape << ", factor " << factor
                                                << (slave ? ", slave" : ", master"));
                const std::vector<float> bySample = renderWith(shape, factor, slave, false);
                const std::vector<float> byBlock = renderWith(shape, factor, slave, true);
                ASSERT_EQ(bySample.size(), byBlock.size());
                size_t differing = 0;
                for (size_t i = 0; i < bySample.size(); ++i)
                    differing += std::memcmp(&bySample[i], &byBlock[i], sizeof(float)) != 0;
                EXPECT_EQ(differing, 0u);
            }
}

TEST(MultiModeOscillator, OutputsStayFiniteForInputsThatAreNotNumbers)
{
    const float nan = std::nanf(""), inf = INFINITY;
    for (int shape = 0; shape < MultiModeOscillator::shapes; ++shape)
        for (int fmMode = 0; fmMode < 3; ++fmMode)
        {
            SCOPED_TRACE(testing::Message() << shape << " " << fmMode);
            MultiModeOscillator osc, other;
            osc.setup(4, shape, shape % 6, fmMode, true, 48000.0f, 0.2f, 440.0f, shape % 4, true);
            other.setup(4, 0, 0, 0, false, 48000.0f, 0.0f, 440.0f, 0, false);
            // Shape, warp, second drive argument and steps switch between extreme or strong
            // settings with the shape number, so bad input meets different ends of the ranges.
            osc.setShape(shape % 2 ? 0.0f : 1.0f);
            osc.setWarp(shape % 3 ? 0.0f : 1.0f);
            osc.setSweepRatio(1.0f);
            osc.setSweepLevel(1.0f);
            osc.setDrive(1.0f, shape % 2 ? 0.0f : 1.0f);
            osc.setSteps(shape % 2 ? 1.0f : 0.3f);
            osc.setFm(1.0f, 1.0f);
            osc.setSubLowpass(inf);
            osc.setSyncThreshold(0.0f);
            // One value for each of the four sub-samples: NaN, both infinities, and a finite
            // number large enough to overflow when it is squared in float.
            const float fm[4] = {nan, inf, -inf, 1e30f};
            MultiModeOscillator::Output out;
            for (int n = 0; n < 3000; ++n)
            {
                // The tests are made in order: sample 0 gets NaN, sample 5 infinity, sample 3 a
                // negative frequency and sample 1 gets 30 kHz. Ordinary but out-of-range values
                // thus follow the invalid ones, which shows whether bad input has stayed in the
                // state.
                const float frequency =
                    n % 7 == 0 ? nan : (n % 5 == 0 ? inf : (n % 3 == 0 ? -5.0f : 30000.0f));
                // Every fourth sample also carries a sync at sub-sample 1, so the phase is
                // replaced in between the bad inputs.
                int32_t index = n % 4 == 0 ? 1 : -1;
                float phase = 0.5f;
                osc.render(frequency, fm, index, phase, other.subSamples(), out);
                const float values[] = {out.main, out.left,  out.right, out.ring,
                                        out.sub,  out.noise, out.sine};
                // The assertion ends the test at the first bad value and names its sample, because
                // a filter state that has become NaN would make all later samples fail as well.
                for (float v : values)
                    ASSERT_TRUE(std::isfinite(v)) << n;
            }
        }
}
} // namespace
