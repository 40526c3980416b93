// plume-sanitize: address
#include "dsp/effects/dynamics/Compressor.h"

#include "dsp/foundation/FourCharCode.h"
#include "tests/support/dsp/DspTestKit.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace Duzar::Ruzave;
using namespace TestSupport::Dsp;

namespace
{
// Feeds both the fixture's stream description and CoreModel's coefficients. The two sides can only
// agree sample for sample while they use the same rate.
constexpr float rate = 48000.0f;

/** A compressor prepared at 48 kHz with a stub parent, set up by a list of parameter writes. */
struct CompressorFixture
{
    // Settings are written after prepare, because prepare itself loads the mode's Punch and Adapt.
    // They are applied in list order, so a mode entry placed after a punch or adapt entry replaces
    // it.
    explicit CompressorFixture(std::initializer_list<std::pair<int64_t, float>> settings = {})
    {
        compressor.prepare(stream.get());
        for (auto [index, value] : settings)
            compressor.setParameter(index, value);
    }

    /** Processes both channels in place, in blocks of 512, as the adapter does. */
    void run(std::vector<float>& left, std::vector<float>& right, int64_t flags = 0)
    {
        // Only the left length is looked at, so right must be at least as long. The last block
        // takes the remainder: 6000 samples make eleven blocks of 512 and one of 368.
        for (size_t start = 0; start < left.size(); start += 512)
        {
            const int64_t n = int64_t(std::min<size_t>(512, left.size() - start));
            float* channels[2] = {left.data() + start, right.data() + start};
            // process takes the word by pointer and can change its bits, so each block starts from
            // a fresh copy of the caller's flags.
            int64_t word = flags;
            compressor.process(channels, channels, n, &word, 0);
        }
    }

    // Reading has a side effect: the held value moves back towards unity each time, so the number
    // of calls in a test matters.
    float readMeter()
    {
        size_t size = 0;
        const void* value = compressor.getProperty(fourCharCode("rmet"), &size);
        EXPECT_EQ(size, 4u);
        return *static_cast<const float*>(value);
    }

    // Returns a copy of the 17 points (68 bytes of float), as the curve stands after the parameter
    // writes made so far. CoreModel needs it taken after the last knee or ratio change.
    std::vector<float> curve()
    {
        size_t size = 0;
        const auto* points = static_cast<const float*>(compressor.getProperty(fourCharCode("KNEE"), &size));
        EXPECT_EQ(size, 68u);
        return std::vector<float>(points, points + Compressor::curvePoints);
    }

    // Members are built in declaration order, and the compressor's initialiser uses the parent's
    // address and the stream. Both must therefore stay declared before it; they are also destroyed
    // after it.
    StubParent parent;
    StreamDescription stream{rate, 512};
    Compressor compressor{&parent, stream.get()};
};

/** The per-frame core in double precision, from the curve the compressor reports and the
    coefficient laws of its parameters. */
struct CoreModel
{
    // Turns the reported curve into linear gains and the normalised parameter values into
    // per-sample coefficients. The values passed must equal those in force in the compressor,
    // including the ones a test leaves at their defaults.
    CoreModel(const std::vector<float>& curveDb, int mode, double thresholdValue, double attackValue,
              double releaseValue, double adaptRateValue)
    {
        // Point i is the output level for an input of −18 + 3i dB relative to the threshold, so
        // the difference is the gain in dB. An output 6 dB under its input gives exp(−0.693) =
        // 0.5.
        for (int i = 0; i < 17; ++i)
            table[i] = std::exp((double(curveDb[size_t(i)]) - (-18.0 + 3.0 * i)) * 0.1155245);
        // Past the last point at +30 dB the final segment goes on with the same ratio per 3 dB
        // step, filling entries 17 to 31. If the last two gains are equal, q is 1 and the gain
        // stays constant from there.
        const double q = table[16] / table[15];
        for (int n = 0; n < 15; ++n)
            table[17 + n] = table[16] * std::pow(q, n + 1);
        const double sr = rate;
        opto = mode == 2;
        const double punchValue[3] = {0.0, 0.4, 0.1};
        const double adaptValue[3] = {0.75, 0.0, 0.25};
        // In mode 1 the detector smooths the power with a coefficient of 1000/48000, about 0.021.
        // In the other modes 1.0 makes it equal to the current frame's power.
        detectorCoefficient = mode == 1 ? 1000.0 / sr : 1.0;
        // Scales power so that the table's first entry falls at level 2. For a threshold value of
        // 0.5 this is exp(8.75) · 2, about 12600, so level 2 is a power of 1.58e-4, or −38 dB: 18
        // dB under the −20 dB threshold. The doubled factor in mode 2 moves that point 3 dB lower.
        thresholdScale = std::exp((1.45 - thresholdValue) * 9.21034) * (opto ? 4.0 : 2.0);
        // Below 0.01 the coefficient is 1, so the gain lands on its target in a single step. At
        // 0.5 it is 1 − exp(−1097/48000), about 0.023 of the remaining distance per sample.
        attack = attackValue < 0.01 ? 1.0 : 1.0 - std::exp(-std::exp(12.0 - 10.0 * attackValue) / sr);
        release = 1.0 - std::exp(-std::exp(4.5 - 6.7 * releaseValue) / sr);
        punch = 1.0 - std::exp(-std::exp(8.0 - 8.0 * punchValue[mode]) / sr);
        adaptAmount = adaptValue[mode];
        adaptCoefficient = 1.0 - std::exp(-std::exp(10.0 - 12.0 * adaptRateValue) / sr);
    }

    // Looks up the gain for a scaled power. Each doubling of power is about 3 dB, hence one table
    // entry, so the binary exponent picks the entry and the fraction blends it with the next.
    // Level 6 gives e = 2, f = 0.5, j = 1 and w = 0.375, so the result is 0.375 · table[1] + 0.625
    // · table[2].
    double target(double level) const
    {
        if (level <= 2.0) return 1.0;
        const int e = int(std::floor(std::log2(level)));
        const double f = level / std::ldexp(1.0, e) - 1.0;
        // Level is above 2 here, so e is at least 1 and j at least 0. The cap at 31 keeps j + 1
        // within the 32 entries.
        const int j = std::min(e, 31) - 1;
        const double v = 1.0 - f;
        // The weight is 1 at f = 0 and reaches 0 as f nears 1, so the gain is continuous from one
        // octave to the next.
        const double w = (v * v + v) * 0.5;
        return w * table[j] + (1.0 - w) * table[j + 1];
    }

    // Advances one frame and returns the gain for that same frame. The order matters: the envelope
    // uses the detector and adapt level just updated, while in mode 2 the lookup uses the gain
    // left by the previous frame, which makes it a feedback loop.
    double step(double power)
    {
        detector += (power - detector) * detectorCoefficient;
        adaptLevel += (adaptAmount * detector + 1e-8 - adaptLevel) * adaptCoefficient;
        // The envelope jumps up to a new peak at once but falls gradually, and towards the adapt
        // level, not towards zero.
        if (detector > envelope)
            envelope = detector;
        else
            envelope += (adaptLevel - envelope) * punch;
        const double t = target(envelope * thresholdScale * (opto ? gain : 1.0));
        // Attack applies while the gain has to come down, release while it recovers.
        gain += (t - gain) * (gain > t ? attack : release);
        return gain;
    }

    double table[32] = {};
    bool opto = false;
    double detectorCoefficient, thresholdScale, attack, release, punch, adaptAmount, adaptCoefficient;
    double detector = 0.0, adaptLevel = 0.0, envelope = 0.0, gain = 1.0;
};

// An identity curve makes every table gain 1, so the samples must come back bit for bit, not just
// closely. The 40 dB case is 60 dB over the threshold, well past the last curve point.
TEST(Compressor, RatioZeroNeverChangesTheSignal)
{
    CompressorFixture f({{Compressor::ratio, 0.0f}, {Compressor::knee, 1.0f}, {Compressor::attack, 0.0f}});
    const std::vector<float> curve = f.curve();
    for (int i = 0; i < Compressor::curvePoints; ++i)
        EXPECT_FLOAT_EQ(curve[size_t(i)], -18.0f + 3.0f * float(i));

    for (double db : {-60.0, -20.0, 0.0, 12.0, 40.0})
    {
        SCOPED_TRACE(db);
        std::vector<float> left = noise(4096, 7, float(amplitudeOf(db)));
        std::vector<float> right = noise(4096, 8, float(amplitudeOf(db)));
        const std::vector<float> inLeft = left, inRight = right;
        f.run(left, right);
        EXPECT_EQ(left, inLeft);
        EXPECT_EQ(right, inRight);
        EXPECT_EQ(f.compressor.getGain(), 1.0f);
    }
}

// A square wave has constant power, so the gain can settle without ripple. The +36 dB case lies
// beyond the last curve point at +30 dB and so checks the continuation as well.
TEST(Compressor, SteadyLevelsFollowTheStaticCurve)
{
    struct Case
    {
        const char* name;
        float knee;
        float overThresholdDb;
        float expectedGainDb;
    };
    // Threshold −20 dB, Ratio 1 (the full knee shape).
    const Case cases[] = {
        {"hard knee holds +12 dB at the threshold", 0.5f, 12.0f, -12.0f},
        {"hard knee holds +24 dB at the threshold", 0.5f, 24.0f, -24.0f},
        {"hard knee leaves -6 dB alone", 0.5f, -6.0f, 0.0f},
        {"row 4 holds the gain at -15 dB from +30 dB on", 1.0f, 36.0f, -15.0f},
        {"softest knee reaches 0 dB out at +30 dB in", 0.0f, 30.0f, -30.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CompressorFixture f({{Compressor::knee, c.knee}, {Compressor::ratio, 1.0f}});
        const float amplitude = float(amplitudeOf(-20.0 + c.overThresholdDb));
        std::vector<float> left = square(48000, 96, amplitude), right = left;
        f.run(left, right);
        const double outDb = decibels(peakOf(left, 40000));
        EXPECT_NEAR(outDb - (-20.0 + c.overThresholdDb), c.expectedGainDb, 0.5);
    }
}

// The limit is 18 dB under the threshold, where the table begins, and 21 dB in the third mode,
// whose key is scaled twice as high. The cases sit on either side of each limit.
TEST(Compressor, LevelsFarUnderTheThresholdGiveExactlyUnity)
{
    struct Case
    {
        float mode;
        double underThresholdDb;
        bool unity;
    };
    // Softest knee, Ratio 1: everything above the table's first entry is reduced a little.
    const Case cases[] = {
        {0.0f, 18.5, true},  {0.0f, 17.0, false}, {0.5f, 18.5, true},
        {0.5f, 17.0, false}, {1.0f, 21.5, true},  {1.0f, 20.0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", " << c.underThresholdDb << " dB under");
        CompressorFixture f(
            {{Compressor::mode, c.mode}, {Compressor::knee, 0.0f}, {Compressor::ratio, 1.0f}});
        std::vector<float> left = square(24000, 64, float(amplitudeOf(-20.0 - c.underThresholdDb)));
        std::vector<float> right = left;
        // run works in place, so the input has to be kept for the comparison.
        const std::vector<float> input = left;
        f.run(left, right);
        if (c.unity)
            EXPECT_EQ(left, input);
        else
            EXPECT_LT(f.compressor.getGain(), 0.999f);
    }
}

TEST(Compressor, AttackUnderOnePercentReachesTheTargetInOneSample)
{
    for (float attackValue : {0.0f, 0.009f, 0.5f})
    {
        SCOPED_TRACE(attackValue);
        CompressorFixture f({{Compressor::attack, attackValue}, {Compressor::ratio, 1.0f}});
        // Serves only for its curve lookup and threshold scale; step is never called, so the
        // release and adapt rate passed here have no effect.
        CoreModel model(f.curve(), 0, 0.5, attackValue, 0.5, 0.33);
        const float sample = 0.9f;
        f.compressor.processSample(sample);
        // The detector and envelope can be skipped: in mode 0 both equal the sample's power after
        // the first frame. At 0.9 the scaled level is 0.81 · 12600, about 10200.
        const double target = model.target(double(sample) * sample * model.thresholdScale);
        if (attackValue < 0.01f)
            EXPECT_NEAR(f.compressor.getGain(), target, 1e-6);
        else
            EXPECT_GT(f.compressor.getGain() - target, 0.1);
    }
}

TEST(Compressor, ModeOverwritesPunchAndAdaptButNotAdaptRate)
{
    struct Case
    {
        float mode;
        float punch;
        float adapt;
    };
    // The same Punch and Adapt values are written out in CoreModel's tables, so a change to a
    // mode's values has to be made in both places.
    const Case cases[] = {{0.0f, 0.0f, 0.75f}, {0.5f, 0.4f, 0.0f}, {1.0f, 0.1f, 0.25f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        CompressorFixture f(
            {{Compressor::punch, 0.9f}, {Compressor::adapt, 0.9f}, {Compressor::adaptRate, 0.7f}});
        // Written after the fixture's own settings, so that there are non-default Punch and Adapt
        // values for it to replace.
        f.compressor.setParameter(Compressor::mode, c.mode);
        EXPECT_EQ(f.compressor.getParameter(Compressor::punch), c.punch);
        EXPECT_EQ(f.compressor.getParameter(Compressor::adapt), c.adapt);
        EXPECT_EQ(f.compressor.getParameter(Compressor::adaptRate), 0.7f);
    }
    // The table's Punch and Adapt defaults give way to Peak's at the first prepare.
    CompressorFixture fresh;
    EXPECT_EQ(fresh.compressor.getParameter(Compressor::punch), 0.0f);
    EXPECT_EQ(fresh.compressor.getParameter(Compressor::adapt), 0.75f);
}

TEST(Compressor, MeterHoldMovesHalfwayBackAtEachRead)
{
    CompressorFixture f({{Compressor::ratio, 1.0f}, {Compressor::attack, 0.0f}});
    std::vector<float> left = square(4800, 96, 1.0f), right = left;
    f.run(left, right);
    const float held = std::min(1.0f, f.compressor.getGain());
    ASSERT_LT(held, 0.5f);
    EXPECT_NEAR(f.readMeter(), decibels(held) / 100.0, 1e-3);
    // The hold goes halfway to unity in linear gain, not in decibels: from 0.2 it moves to 0.6,
    // which reads as −4.4 dB, or −0.044 on the meter's scale.
    const double halfway = (held - 1.0) * 0.5 + 1.0;
    EXPECT_NEAR(f.readMeter(), decibels(halfway) / 100.0, 1e-4);
}

TEST(Compressor, FixedOutputGainIgnoresTheOutputParameter)
{
    CompressorFixture fixedOnly, fixedThenMoved;
    fixedOnly.compressor.setFixedOutputGain(0.5f);
    fixedThenMoved.compressor.setFixedOutputGain(0.5f);
    // The parameter still stores and reports its new value; only the audio must ignore it.
    fixedThenMoved.compressor.setParameter(Compressor::output, 1.0f);
    EXPECT_EQ(fixedThenMoved.compressor.getParameter(Compressor::output), 1.0f);

    std::vector<float> a = noise(4096, 3, 0.7f), b = a, c = a, d = a;
    fixedOnly.run(a, b);
    fixedThenMoved.run(c, d);
    EXPECT_EQ(a, c);
    // Both compressors have processed identical signals, so their states match and the
    // single-sample path can be compared exactly too.
    EXPECT_EQ(fixedOnly.compressor.processSample(0.25f), fixedThenMoved.compressor.processSample(0.25f));
}

TEST(Compressor, RatioTextsAndParsing)
{
    const auto* type = Compressor::parameterTable()[Compressor::ratio].type;
    struct Shown
    {
        float x;
        std::string text;
    };
    // The expected texts fit 1 / (1 − 0.99x): 0.505 gives 2.0 and 1.0 gives 100. One decimal is
    // shown at 9.7, none at 17.
    for (const Shown& s : {Shown{0.505f, "2.0:1"}, Shown{1.0f, "100:1"}, Shown{0.0f, "1.0:1"},
                           Shown{0.906f, "9.7:1"}, Shown{0.95f, "17:1"}})
    {
        char text[32];
        type->valueToText(text, sizeof(text), s.x);
        EXPECT_EQ(std::string(text), s.text) << s.x;
    }
    struct Parsed
    {
        const char* text;
        float x;
    };
    // The inverse is (1 − 1/r) · 1.010101, limited to 0 … 1: 0.5 would come out negative and 250
    // slightly above 1. Text without a number gives the same result as a ratio of 50.5.
    for (const Parsed& p : {Parsed{"4:1", 0.75f * 1.010101f}, Parsed{"0.5", 0.0f}, Parsed{"250", 1.0f},
                            Parsed{"nothing", (1.0f - 1.0f / 50.5f) * 1.010101f}})
        EXPECT_NEAR(type->textToNormalised(p.text, 0.5f), p.x, 1e-6) << p.text;
}

TEST(Compressor, BurstMatchesTheDoublePrecisionCore)
{
    // A burst that rises, drops and settles, a different noise on each side.
    std::vector<float> burstLeft(6000), burstRight(6000);
    const std::vector<float> a = noise(6000, 11), b = noise(6000, 12);
    for (size_t n = 0; n < 6000; ++n)
    {
        const float level = n < 2000 ? 0.9f * float(n) / 2000.0f : (n < 4000 ? 0.05f : 0.5f);
        burstLeft[n] = a[n] * level;
        burstRight[n] = b[n] * level;
    }
    for (int mode : {0, 1, 2})
    {
        SCOPED_TRACE(mode);
        CompressorFixture f({{Compressor::mode, 0.5f * float(mode)},
                             {Compressor::knee, 0.3f},
                             {Compressor::ratio, 0.8f},
                             {Compressor::threshold, 0.4f}});
        // 0.4 repeats the threshold set above. Attack, release and adapt rate are not set in the
        // fixture, so 0.5, 0.5 and 0.33 have to match the compressor's defaults.
        CoreModel model(f.curve(), mode, 0.4, 0.5, 0.5, 0.33);
        std::vector<float> left = burstLeft, right = burstRight;
        f.run(left, right);
        double worst = 0.0;
        for (size_t n = 0; n < left.size(); ++n)
        {
            // One gain serves both channels, keyed by the louder one's power. It is computed from
            // the untouched burst, since left and right already hold the output.
            const double power =
                std::max(double(burstLeft[n]) * burstLeft[n], double(burstRight[n]) * burstRight[n]);
            const double g = model.step(power);
            worst = std::max(worst, std::fabs(left[n] - burstLeft[n] * g));
            worst = std::max(worst, std::fabs(right[n] - burstRight[n] * g));
        }
        EXPECT_LT(worst, 1e-5);
        EXPECT_LT(model.gain, 0.9); // the burst did compress
    }
}

// The 40 Hz sine is about 14 dB over the threshold. With the lows removed from the key it should
// pass nearly unreduced, although the audio path still carries it.
TEST(Compressor, LowSensAtZeroTakesTheLowsOutOfTheKey)
{
    struct Case
    {
        float lowSens;
        bool compresses;
    };
    for (const Case& c : {Case{0.5f, true}, Case{0.0f, false}})
    {
        SCOPED_TRACE(c.lowSens);
        CompressorFixture f({{Compressor::lowSens, c.lowSens}, {Compressor::ratio, 1.0f}});
        std::vector<float> left = sine(48000, 40.0, rate, 0.5f), right = left;
        f.run(left, right);
        const double gainDb = decibels(peakOf(left, 40000) / 0.5);
        if (c.compresses)
            EXPECT_LT(gainDb, -10.0);
        else
            EXPECT_GT(gainDb, -3.0);
    }
}

TEST(Compressor, SilentInputStopsWritingAfterTheTail)
{
    CompressorFixture f;
    // 9600 samples, so the loop below runs 19 silent blocks (9728 samples), each of which must
    // still be reported as not silent.
    const int64_t tail = int64_t(rate * 0.2f);
    std::vector<float> left(512, 0.0f), right(512, 0.0f);
    int64_t blocks = 0;
    float* channels[2] = {left.data(), right.data()};
    int64_t flags = 0; // a block that is not silent starts the countdown
    f.compressor.process(channels, channels, 512, &flags, 0);
    while (blocks * 512 <= tail)
    {
        // Set again for every block, because process reports its result in the same word.
        flags = vqDSP::flagInputSilent;
        f.compressor.process(channels, channels, 512, &flags, 0);
        ASSERT_EQ(flags & vqDSP::flagOutputSilent, 0) << blocks;
        ++blocks;
    }
    // Marks the buffer so that a write would show, and the block is still flagged silent whatever
    // it contains.
    std::fill(left.begin(), left.end(), 0.5f);
    flags = vqDSP::flagInputSilent | vqDSP::flagOutputSilent;
    f.compressor.process(channels, channels, 512, &flags, 0);
    EXPECT_NE(flags & vqDSP::flagOutputSilent, 0);
    EXPECT_EQ(left[0], 0.5f); // not written
}
} // namespace

namespace
{
TEST(Compressor, OwnersDriveItFrameByFrame)
{
    // Keyed by its own samples the keyed form is the plain pair form (Output at 0 dB, so the
    // glided output gain is already in place); keyed by a loud key it ducks a quiet signal.
    CompressorFixture plain({{Compressor::ratio, 1.0f}}), keyed({{Compressor::ratio, 1.0f}}),
        ducked({{Compressor::ratio, 1.0f}});
    const std::vector<float> signal = noise(4800, 51, 0.8f), key = noise(4800, 52, 0.9f);
    for (size_t n = 0; n < signal.size(); ++n)
    {
        float a = signal[n], b = -signal[n];
        plain.compressor.processSamplePair(a, b);
        float c = signal[n], d = -signal[n];
        keyed.compressor.processSamplePairKeyed(c, d, signal[n], -signal[n]);
        ASSERT_EQ(a, c);
        ASSERT_EQ(b, d);
        // 0.01 is −40 dB, 20 dB under the threshold, where the signal's own level would leave the
        // gain at unity. The reduction checked below can therefore only come from the key.
        float quietLeft = 0.01f, quietRight = 0.01f;
        ducked.compressor.processSamplePairKeyed(quietLeft, quietRight, key[n], key[n]);
    }
    EXPECT_LT(ducked.compressor.getGain(), 0.2f);
    // The mono form keys on the one sample.
    CompressorFixture mono({{Compressor::ratio, 1.0f}});
    float last = 0.0f;
    for (float s : signal)
        last = mono.compressor.processSample(s);
    // The pair held each sample and its negative, which have equal power, so the mono run sees the
    // same key and must end at exactly the same gain.
    EXPECT_EQ(mono.compressor.getGain(), plain.compressor.getGain());
    EXPECT_EQ(last, signal.back() * plain.compressor.getGain());
}
} // namespace
