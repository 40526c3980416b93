// The two stages of the 5.1 reverb on their own: the five-line tail (line sizes, delays and gains,
// the absent recirculation at decay 0, the fade of posted changes, a double-precision model of the
// network) and the early reflections (line size, the stored rooms, delays, the switch to no room).
#include "dsp/effects/reverbs/SurroundEarlyReflections.h"
#include "dsp/effects/reverbs/SurroundReverbTail.h"

#include "tests/support/dsp/DspTestKit.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
// Stage delays at 48 kHz and full size, typed in from the design table.
constexpr int32_t primes[5][6] = {
    {479, 719, 1061, 1567, 2309, 3407},  {503, 761, 1123, 1657, 2447, 3607},
    {659, 971, 1433, 2113, 3119, 4603},  {739, 1093, 1613, 2381, 3511, 5179},
    {751, 1103, 1627, 2399, 3541, 5227},
};

using Paths = std::array<std::vector<float>, 5>;

Paths silentPaths(size_t frames)
{
    Paths p;
    for (auto& path : p)
        path.assign(frames, 0.0f);
    return p;
}

// Processes one block in place: the same five arrays hold the input on entry and the output on
// return. Calling it again with a later begin continues the render, since the tail keeps its state
// between calls.
void run(SurroundReverbTail& tail, Paths& p, size_t begin, size_t frames)
{
    tail.process(p[0].data() + begin, p[1].data() + begin, p[2].data() + begin, p[3].data() + begin,
                 p[4].data() + begin, int32_t(frames));
}

/** A tail with its settings applied at once, as an owner's prepare does. */
void settle(SurroundReverbTail& tail, float size, float density, float decay)
{
    // While the tail is not live the setters act at once instead of posting a faded change, so
    // delays and gains can be read straight after this without processing a sample. Going live
    // again at the end makes later changes fade.
    tail.setLive(false);
    tail.setSize(size);
    tail.setDensity(density);
    tail.setDecay(decay);
    tail.setLive(true);
}

/** Samples until the fade-out has finished, counted in one-sample blocks, then until the fade-in
    has; the tail must be live with a change posted. */
std::pair<int, int> fadeHalves(SurroundReverbTail& tail)
{
    float x = 0.0f, y = 0.0f, z = 0.0f, u = 0.0f, v = 0.0f;
    tail.process(&x, &y, &z, &u, &v, 1); // the block whose end starts the fade
    int out = 0, in = 0;
    // The limit of 100000 samples turns a fade that never finishes into a wrong count, and so into
    // a failed check, instead of a test that hangs. The second loop has the same limit.
    while (tail.isFadingOut() && out < 100000)
    {
        tail.process(&x, &y, &z, &u, &v, 1);
        ++out;
    }
    while (tail.isResizing() && in < 100000)
    {
        tail.process(&x, &y, &z, &u, &v, 1);
        ++in;
    }
    return {out, in};
}
} // namespace

TEST(SurroundReverbTail, LinesAreSizedForTheLongestStageAtFullSize)
{
    SurroundReverbTail tail;
    tail.setSampleRate(48000.0f);
    const int32_t expected[5] = {3409, 3609, 4605, 5181, 5229};
    for (int n = 0; n < 5; ++n)
        EXPECT_EQ(tail.getLine(n).getLength(), expected[n]) << n;
}

TEST(SurroundReverbTail, StageDelaysFollowTheSizeAndGainsTheDensity)
{
    struct Case
    {
        float rate;
        float size;
    };
    const Case cases[] = {
        {48000.0f, 1.0f}, {48000.0f, 0.0f}, {44100.0f, 0.0f}, {96000.0f, 0.0f}, {96000.0f, 1.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, size " << c.size);
        SurroundReverbTail tail;
        tail.setSampleRate(c.rate);
        settle(tail, c.size, 0.5f, 0.5f);
        for (int n = 0; n < 5; ++n)
            for (int k = 0; k < 6; ++k)
            {
                // Size 0 still leaves one hundredth of the full delay, since the size law is size
                // × 0.99 + 0.01. The result also scales with the rate, so 479 at 44.1 kHz and size
                // 0 becomes about 4.40.
                const double scaled = primes[n][k] * (c.size == 0.0f ? 0.01 : 1.0) * c.rate / 48000.0;
                // The scaled delay is truncated and one is added, so 4.40 gives 5 and no stage has
                // a delay of 0. The upper limit is the line's last index, because a delay as long
                // as the line would read the slot about to be written.
                const int32_t want = std::min(int32_t(scaled) + 1, tail.getLine(n).getLength() - 1);
                EXPECT_EQ(tail.getLine(n).getDelay(k), want) << n << "/" << k;
                EXPECT_FLOAT_EQ(tail.getLine(n).getGain(k), 0.5f * (0.7f - 0.1f * float(k)));
            }
        if (c.rate == 48000.0f && c.size == 1.0f)
        {
            // At the rate and size of the table the longest stage uses the whole line: 5227 + 1 =
            // 5228, which is also 5229 − 1.
            EXPECT_EQ(tail.getLine(4).getDelay(5), tail.getLine(4).getLength() - 1);
        }
    }
}

TEST(SurroundReverbTail, DensityZeroLeavesPlainDelaysAndDecayZeroNoRecirculation)
{
    SurroundReverbTail tail;
    tail.setSampleRate(48000.0f);
    settle(tail, 1.0f, 0.0f, 0.0f);
    tail.setAmbience(0.5f);
    const size_t frames = 12000;
    Paths p = silentPaths(frames);
    p[0][0] = 1.0f;
    run(tail, p, 0, frames);
    // The early tap after three stages, the line's end one sample late (the previous end output).
    const size_t tap = 479 + 719 + 1061 + 3;
    // The last three stages add 7283 + 3 samples, and one more comes from the output using the end
    // of the previous sample, which puts the second echo at frame 9549. The render of 12000 frames
    // is long enough to hold both.
    const size_t end = tap + 1567 + 2309 + 3407 + 3 + 1;
    for (size_t i = 0; i < frames; ++i)
    {
        const bool heard = i == tap || i == end;
        // The ambience of 0.5 weighs the tap and the end alike: 0.35 × 0.125 − 1.35 × 0.25 + 1 =
        // 0.70625. With density 0 the stage gains are 0, so the impulse keeps its full height and
        // nothing else may be heard.
        ASSERT_NEAR(p[0][i], heard ? 0.70625 : 0.0, heard ? 1e-6 : 1e-12) << i;
        for (int n = 1; n < 5; ++n)
            ASSERT_NEAR(p[size_t(n)][i], 0.0, 1e-12) << n << " " << i;
    }
}

TEST(SurroundReverbTail, OnlyTheLoopCarriesOnePathIntoAnother)
{
    // Path 0's end feeds paths 0, 3 and 4; path 3's end reaches path 1. With the loop gain at 0 no
    // path but the one fed hears anything.
    for (float decay : {0.0f, 0.5f})
    {
        SCOPED_TRACE(decay);
        SurroundReverbTail tail;
        tail.setSampleRate(48000.0f);
        // The small size shortens the delays to about 0.31 of the table, so sound has time to go
        // through path 0, then path 3, and come out of paths 1 and 2 within 24000 frames. That
        // takes two passes of the loop.
        settle(tail, 0.3f, 1.0f, decay);
        const size_t frames = 24000;
        Paths p = silentPaths(frames);
        p[0] = TestSupport::Dsp::noise(frames, 3, 0.5f);
        std::fill(p[0].begin() + 2000, p[0].end(), 0.0f);
        run(tail, p, 0, frames);
        for (int n : {1, 2, 3, 4})
        {
            const double peak = TestSupport::Dsp::peakOf(p[size_t(n)]);
            if (decay == 0.0f)
                EXPECT_LT(peak, 1e-12) << n;
            else
                EXPECT_GT(peak, 1e-3) << n;
        }
        // Path 0 must sound in both cases, otherwise the silence expected of the others at decay 0
        // would also be met by a tail that puts out nothing.
        EXPECT_GT(TestSupport::Dsp::peakOf(p[0]), 1e-2);
    }
}

TEST(SurroundReverbTail, APostedSizeChangeFadesOutSwitchesAndFadesIn)
{
    SurroundReverbTail tail;
    tail.setSampleRate(48000.0f);
    // No call to settle here: after the rate is set the tail is already live, so the size set next
    // is only posted and the old delay can still be read.
    const int32_t before = tail.getLine(2).getDelay(3);
    tail.setSize(0.5f);
    EXPECT_EQ(tail.getLine(2).getDelay(3), before); // posted, not applied
    const auto [out, in] = fadeHalves(tail);
    // ln 6 × rate / 89.37601 samples each way.
    const double half = std::log(6.0) * 48000.0 / 89.37601;
    EXPECT_NEAR(out, half, 2.0);
    EXPECT_NEAR(in, half, 2.0);
    EXPECT_EQ(tail.getLine(2).getDelay(3), int32_t(2113 * 0.505) + 1);
    EXPECT_TRUE(tail.isIdle());
}

TEST(SurroundReverbTail, TwoRequestsWithinOneFadeSwitchOnceToTheLast)
{
    SurroundReverbTail tail;
    tail.setSampleRate(48000.0f);
    const int32_t initial = tail.getLine(0).getDelay(5);
    tail.setSize(0.2f);
    float x[64] = {}, y[64] = {}, z[64] = {}, u[64] = {}, v[64] = {};
    tail.process(x, y, z, u, v, 64); // starts the fade-out
    ASSERT_TRUE(tail.isFadingOut());
    // Both requests arrive while the fade-out for size 0.2 is still running. They have to replace
    // the waiting size instead of starting fades of their own.
    tail.setDensity(0.4f);
    tail.setSize(0.8f);
    // Collects each new value of one delay as it appears. The 200 blocks make 12800 samples, far
    // more than the roughly 1925 that one fade-out and fade-in take, so a second switch would show
    // up as a third entry.
    std::vector<int32_t> seen{initial};
    for (int b = 0; b < 200; ++b)
    {
        tail.process(x, y, z, u, v, 64);
        if (tail.getLine(0).getDelay(5) != seen.back()) seen.push_back(tail.getLine(0).getDelay(5));
    }
    EXPECT_TRUE(tail.isIdle());
    ASSERT_EQ(seen.size(), 2u);
    // Size 0.8 scales by 0.802 and 3407 becomes 2732.414, so the delay is 2733. Had the first
    // request been applied, 709 would have been seen on the way.
    EXPECT_EQ(seen[1], int32_t(3407 * (0.8 * 0.99 + 0.01)) + 1);
    EXPECT_FLOAT_EQ(tail.getLine(0).getGain(0), 0.4f * 0.7f);
}

TEST(SurroundReverbTail, RatesBelow32kHzWorkAsAt32kHz)
{
    SurroundReverbTail low, reference;
    low.setSampleRate(22050.0f);
    reference.setSampleRate(32000.0f);
    for (int n = 0; n < 5; ++n)
        EXPECT_EQ(low.getLine(n).getLength(), reference.getLine(n).getLength());
    low.setSize(0.4f);
    reference.setSize(0.4f);
    // The fades must take the same number of samples, not the same time, which shows that the low
    // rate is replaced as a whole and not just in the line sizes. It also brings both tails to the
    // same state for the comparison below.
    EXPECT_EQ(fadeHalves(low), fadeHalves(reference));

    Paths a = silentPaths(3000), b;
    for (int n = 0; n < 5; ++n)
        a[size_t(n)] = TestSupport::Dsp::noise(3000, uint32_t(n + 9), 0.5f);
    b = a;
    run(low, a, 0, 3000);
    run(reference, b, 0, 3000);
    // Compares exactly, without a tolerance: both tails have run the same steps on the same noise,
    // so any difference means that the real rate still enters somewhere.
    EXPECT_EQ(a, b);
}

TEST(SurroundReverbTail, MatchesADoublePrecisionModelOfTheNetwork)
{
    const float rate = 48000.0f, size = 0.37f, density = 0.8f, decay = 0.85f, low = 0.25f, high = 0.8f,
                ambience = 0.3f, lowFreq = 0.02f, highFreq = 0.4f;
    SurroundReverbTail tail;
    tail.setSampleRate(rate);
    // The tail stays off live for the whole render. The settings below therefore hold from the
    // first sample, and no fade has to be modelled.
    tail.setLive(false);
    tail.setSize(size);
    tail.setDensity(density);
    tail.setDecay(decay);
    tail.setDecayLow(low);
    tail.setDecayHigh(high);
    tail.setAmbience(ambience);
    tail.setLowCrossover(lowFreq);
    tail.setHighCrossover(highFreq);

    // The model, from the rules rather than from the tail's own state.
    struct Line
    {
        std::vector<double> buffers[6];
        int32_t delays[6];
        int32_t length = 0;
        int32_t w = 0;
        double tap = 0.0;
    };
    Line lines[5];
    // For the size of 0.37 used here this is 0.3763, at a rate where the table needs no further
    // scaling.
    const double scale = (size * 0.99 + 0.01) * rate / 48000.0;
    const double g[6] = {0.7 * density, 0.6 * density, 0.5 * density,
                         0.4 * density, 0.3 * density, 0.2 * density};
    for (int n = 0; n < 5; ++n)
    {
        lines[n].length = int32_t(primes[n][5] * rate / 48000.0) + 2;
        for (int k = 0; k < 6; ++k)
        {
            lines[n].buffers[k].assign(size_t(lines[n].length), 0.0);
            lines[n].delays[k] = std::min(int32_t(primes[n][k] * scale) + 1, lines[n].length - 1);
        }
    }
    // Turns a crossover, given as a fraction of half the sample rate, into the coefficient of a
    // first-order filter. 0.02 gives about 0.939, a slow low-pass, and 0.4 gives about 0.158. The
    // b values normalise the filters: the low-pass has gain 1 at 0 Hz and the high-pass has gain 1
    // at half the rate.
    const auto warp = [](double x)
    {
        const double t = x * M_PI / 2.0;
        return (std::cos(t) - std::sin(t)) / (std::cos(t) + std::sin(t));
    };
    const double aLow = warp(lowFreq), bLow = (1.0 - aLow) / 2.0;
    const double aHigh = warp(highFreq), bHigh = (1.0 + aHigh) / 2.0;
    const double full = 0.7 * decay;
    // A low or high setting of 0.5 adds nothing to the loop; below that the band decays faster.
    // Here the low gain is 1.4 × −0.25 × 0.85 = −0.2975, which halves the main 0.595 at the lowest
    // frequencies. The high gain is weighted by 1 − decay instead, giving 1.4 × 0.3 × 0.15 =
    // 0.063, so its boost shrinks as the decay nears 1.
    const double lowGain = 0.7 * 2.0 * (low - 0.5) * decay;
    const double highGain = 0.7 * 2.0 * (high - 0.5) * (1.0 - decay);
    // Falls from 1 at u = 0 to 0 at u = 1. Ambience 0.3 gives the early tap curve(0.3) = 0.888 and
    // the line end curve(0.7) = 0.459, so raising the ambience moves the weight from the tap to
    // the end.
    const auto curve = [](double u) { return 0.35 * u * u * u - 1.35 * u * u + 1.0; };
    const double early = curve(ambience), endWeight = curve(1.0 - ambience);

    const size_t frames = 4096;
    Paths p;
    for (int n = 0; n < 5; ++n)
        p[size_t(n)] = TestSupport::Dsp::noise(frames, uint32_t(n + 21), 0.5f);
    // The run below overwrites p with the output, so the model needs its own copy of the noise.
    const Paths input = p;
    for (size_t start = 0; start < frames; start += 512)
        run(tail, p, start, 512);

    double o[5] = {}, lx[5] = {}, ly[5] = {}, hx[5] = {}, hy[5] = {};
    double worst = 0.0;
    for (size_t i = 0; i < frames; ++i)
    {
        // Mixes the line ends of the previous sample into the five inputs. The end of path 4 is
        // heard at the output but goes back into no path.
        const double s[5] = {o[0] - o[1], o[2] - o[3], -o[2] - o[3], o[0] + o[1], -o[0] - o[1]};
        double next[5];
        for (int n = 0; n < 5; ++n)
        {
            // The filters need the preceding input in lx and hx, so these are replaced only after
            // ly and hy have been worked out.
            ly[n] = aLow * ly[n] + bLow * (s[n] + lx[n]);
            lx[n] = s[n];
            hy[n] = aHigh * hy[n] + bHigh * (s[n] - hx[n]);
            hx[n] = s[n];
            double u = input[size_t(n)][i] + full * s[n] + lowGain * ly[n] + highGain * hy[n];
            Line& line = lines[n];
            for (int k = 0; k < 6; ++k)
            {
                // The delay lies between 1 and length − 1, so the slot read here is never the one
                // written two lines below.
                const int32_t r = (line.w + line.delays[k]) % line.length;
                // An all-pass stage: its output is the delayed value minus g times the input, and
                // g times that output plus the input is stored. With g at 0 it is a plain delay.
                // The store needs the stage's old input, so u may take over vk only afterwards.
                const double vk = line.buffers[k][size_t(r)] - g[k] * u;
                line.buffers[k][size_t(line.w)] = g[k] * vk + u;
                u = vk;
                if (k == 2) line.tap = vk;
            }
            // The index moves once per sample, after all six stages have used it, so that their
            // delays count from the same moment.
            line.w = line.w == 0 ? line.length - 1 : line.w - 1;
            next[n] = u;
            // Uses o, the end of the previous sample, and not the value just stored in next. The
            // tap on the other hand is from the current sample, which is why only the line's end
            // comes one sample late.
            const double want = endWeight * o[n] + early * line.tap;
            worst = std::max(worst, std::fabs(want - double(p[size_t(n)][i])));
        }
        // The ends are replaced only once all five paths are done, as the later paths must still
        // see the previous values.
        std::copy(next, next + 5, o);
    }
    EXPECT_LT(worst, 1e-5);
}

// ---- early reflections ------------------------------------------------------------------------

namespace
{
using Reflections = Paths;

// The effect reads and overwrites the arrays in p, leaving there the delayed feed for the tail,
// and writes the reflections to r. Both move on by begin, so consecutive calls render one
// continuous signal.
void runReflections(SurroundEarlyReflections& er, Paths& p, Reflections& r, size_t begin, size_t frames)
{
    float* paths[5];
    float* refl[5];
    for (int k = 0; k < 5; ++k)
    {
        paths[k] = p[size_t(k)].data() + begin;
        refl[k] = r[size_t(k)].data() + begin;
    }
    er.process(paths, refl, int32_t(frames));
}

/** Reflections set at once, as an owner's prepare does. */
SurroundEarlyReflections& settleRoom(SurroundEarlyReflections& er, float rate, int32_t type, float pre = 0.0f,
                                     float reverb = 0.0f)
{
    er.setSampleRate(rate);
    // Has to come before the three setters, which would otherwise post a faded change, as they do
    // straight after the rate is set.
    er.setLive(false);
    er.setPreDelay(pre);
    er.setReverbDelay(reverb);
    er.setType(type);
    er.setLive(true);
    return er;
}
} // namespace

TEST(SurroundEarlyReflections, LinesHoldHalfASecond)
{
    struct Case
    {
        float rate;
        int32_t length;
    };
    // The length is half the rate plus 2, so 48000 gives 24002. A rate of 8000 gives the same
    // 16002 as 32000, the lowest rate the lines are sized for.
    for (const Case& c :
         {Case{48000.0f, 24002}, Case{44100.0f, 22052}, Case{32000.0f, 16002}, Case{8000.0f, 16002}})
    {
        SCOPED_TRACE(c.rate);
        SurroundEarlyReflections er;
        er.setSampleRate(c.rate);
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(er.getSet(k).getLength(), c.length);
    }
}

TEST(SurroundEarlyReflections, EveryRoomLiesInsideItsSpan)
{
    struct Span
    {
        const char* name;
        double firstLow, firstHigh, lastLow, lastHigh; // ms, to 0.1 ms
    };
    const Span spans[15] = {
        {"Booth", 7.8, 9.5, 29.4, 34.7},
        {"Club", 17.8, 19.1, 45.9, 49.0},
        {"Room", 10.7, 12.1, 38.1, 42.0},
        {"Small Chamber", 22.1, 26.1, 42.8, 45.0},
        {"Medium Chamber", 19.0, 20.8, 42.1, 46.9},
        {"Large Chamber", 19.3, 25.1, 52.6, 53.4},
        {"Small Studio", 13.4, 17.7, 45.3, 57.9},
        {"Large Studio", 24.2, 25.1, 50.7, 57.7},
        {"Scoring Stage", 23.0, 25.3, 42.4, 45.1},
        {"Philharmonic", 19.7, 21.3, 51.0, 51.9},
        {"Concert Hall", 28.4, 31.8, 56.7, 56.9},
        {"Large Church", 26.0, 29.3, 57.0, 59.1},
        {"Opera", 20.1, 20.6, 104.9, 109.8},
        {"Stage", 23.6, 25.7, 49.8, 50.7},
        {"Small Church", 18.4, 19.6, 49.4, 51.1},
    };
    double largestGain = 0.0;
    for (int type = 1; type <= 15; ++type)
    {
        const Span& span = spans[type - 1];
        SCOPED_TRACE(span.name);
        int negative = 0;
        for (int k = 0; k < 5; ++k)
        {
            // Takes the smallest and largest time over the eight taps, so the stored rooms need
            // not be sorted by time.
            double first = 1e9, last = 0.0;
            for (int j = 0; j < 8; ++j)
            {
                const double t = SurroundEarlyReflections::roomTime(type, k, j) * 1000.0;
                first = std::min(first, t);
                last = std::max(last, t);
                const double g = SurroundEarlyReflections::roomGain(type, k, j);
                EXPECT_LE(std::fabs(g), 1.39 + 1e-6);
                largestGain = std::max(largestGain, std::fabs(g));
                negative += g < 0.0 ? 1 : 0;
            }
            // Rounded to 0.1 ms, each set's first and last reflection fall inside the span.
            EXPECT_GE(first, span.firstLow - 0.05) << k;
            // For example, Booth's path 2 starts at 9.458 ms, which is listed as 9.5, and its path
            // 1 ends at 34.708 ms, listed as 34.7. The margin of 0.05 ms allows for that rounding.
            EXPECT_LE(first, span.firstHigh + 0.05) << k;
            EXPECT_GE(last, span.lastLow - 0.05) << k;
            EXPECT_LE(last, span.lastHigh + 0.05) << k;
        }
        // A room has 5 × 8 = 40 taps. Some must be negative and some not, which catches a table
        // that lost its signs or had them all flipped one way.
        EXPECT_GT(negative, 0);
        EXPECT_LT(negative, 40);
    }
    EXPECT_GT(largestGain, 1.3);
}

TEST(SurroundEarlyReflections, AnImpulseThroughBoothComesOutAtEachListedTapAndGain)
{
    // The "Booth" sets as listed: times in seconds and gains.
    const float booth[5][8][2] = {
        {{0.008271f, 0.939279f},
         {0.011667f, 0.513795f},
         {0.012104f, 0.428344f},
         {0.014188f, 0.272138f},
         {0.016604f, 0.273394f},
         {0.022958f, 0.257804f},
         {0.024542f, -0.317535f},
         {0.029354f, -0.209788f}},
        {{0.007833f, 0.345774f},
         {0.010333f, 0.425883f},
         {0.010604f, 0.456866f},
         {0.012792f, 0.366683f},
         {0.013875f, 0.287597f},
         {0.017479f, 0.180838f},
         {0.020604f, 0.338676f},
         {0.034708f, -0.262899f}},
        {{0.009458f, 0.468196f},
         {0.011771f, 0.470902f},
         {0.012917f, 0.266949f},
         {0.013813f, 0.30114f},
         {0.014604f, 0.259671f},
         {0.017458f, 0.19095f},
         {0.024771f, -0.235192f},
         {0.030542f, 0.152027f}},
        {{0.008452f, 0.927745f},
         {0.0105f, 0.624343f},
         {0.012375f, -0.36511f},
         {0.012583f, 0.496506f},
         {0.015542f, 0.411546f},
         {0.020313f, 0.231697f},
         {0.023438f, -0.190949f},
         {0.032167f, -0.198801f}},
        {{0.008333f, 0.311831f},
         {0.009875f, 0.996382f},
         {0.010417f, -0.383639f},
         {0.012313f, 0.472521f},
         {0.012646f, 0.264499f},
         {0.0135f, 0.268791f},
         {0.019792f, 0.218485f},
         {0.032354f, 0.213262f}},
    };
    for (float rate : {48000.0f, 44100.0f})
        for (int k = 0; k < 5; ++k)
        {
            SCOPED_TRACE(testing::Message() << rate << " Hz, path " << k);
            SurroundEarlyReflections er;
            settleRoom(er, rate, 1);
            // Booth's latest tap, 0.034708 s, falls at sample 1665 at 48 kHz, so 2000 frames hold
            // the whole response.
            const size_t frames = 2000;
            Paths p = silentPaths(frames);
            Reflections r = silentPaths(frames);
            p[size_t(k)][0] = 1.0f;
            runReflections(er, p, r, 0, frames);
            // The expected response, built by truncating each time to a sample: 0.008271 s is
            // sample 397 at 48 kHz and 364 at 44.1 kHz. Gains are added, so taps that fall on the
            // same sample would sum.
            std::vector<double> want(frames, 0.0);
            for (int j = 0; j < 8; ++j)
                // The time is a single-precision number of seconds, scaled in single precision.
                want[size_t(booth[k][j][0] * rate)] += booth[k][j][1];
            for (size_t i = 0; i < frames; ++i)
            {
                ASSERT_NEAR(r[size_t(k)][i], want[i], 1e-7) << i;
                for (int other = 0; other < 5; ++other)
                    if (other != k)
                    {
                        ASSERT_EQ(r[size_t(other)][i], 0.0f);
                    }
            }
            EXPECT_EQ(p[size_t(k)][0], 1.0f); // no delays: the feed is the input
        }
}

TEST(SurroundEarlyReflections, TheLongestDelaysStayInsideTheLine)
{
    SurroundEarlyReflections er;
    settleRoom(er, 48000.0f, 13, 1.0f, 1.0f);
    // Each delay at its maximum is 48000 × 0.249 = 11952 samples, together 23904, which fits in
    // the line of 24002. Room 13 is the one with the latest reflections in the spans above, up to
    // 109.8 ms.
    const int32_t both = 2 * int32_t(48000.0f * 0.249f);
    EXPECT_EQ(er.getSet(2).getTailOffset(), both);
    EXPECT_LE(er.getSet(2).getTailOffset(), er.getSet(2).getLastIndex());
    const size_t frames = size_t(both) + 100;
    Paths p = silentPaths(frames);
    Reflections r = silentPaths(frames);
    p[2][0] = 1.0f;
    runReflections(er, p, r, 0, frames);
    for (size_t i = 0; i < frames; ++i)
        ASSERT_EQ(p[2][i], i == size_t(both) ? 1.0f : 0.0f) << i;
}

TEST(SurroundEarlyReflections, ZeroDelaysPassTheInputUnchanged)
{
    SurroundEarlyReflections er;
    settleRoom(er, 48000.0f, 3);
    Paths p = silentPaths(1000);
    for (int k = 0; k < 5; ++k)
        p[size_t(k)] = TestSupport::Dsp::noise(1000, uint32_t(k + 1), 0.7f);
    const Paths input = p;
    Reflections r = silentPaths(1000);
    runReflections(er, p, r, 0, 1000);
    // The feed must come back exactly, even with a room running: with both delays at 0 the taps
    // only add to the reflection arrays and leave the paths alone.
    EXPECT_EQ(p, input);
}

TEST(SurroundEarlyReflections, StartsWithSilentTapsAndAPostedOffTurnsThemIntoPlainDelays)
{
    SurroundEarlyReflections er;
    er.setSampleRate(48000.0f);
    // Directly after the rate is set the taps run, with nothing in them.
    EXPECT_TRUE(er.isReflectionsOn());
    Paths p = silentPaths(4096);
    for (auto& path : p)
        path = TestSupport::Dsp::noise(4096, 5, 0.5f);
    Reflections r = silentPaths(4096);
    // The value 7 marks samples that were not written. Here it must be gone after the first block,
    // as running taps write zeros; later it must survive once the taps are off.
    for (auto& path : r)
        path.assign(4096, 7.0f);
    runReflections(er, p, r, 0, 512);
    for (const auto& path : r)
        EXPECT_EQ(TestSupport::Dsp::peakOf(path, 0, 512), 0.0);

    // A room, then "Off", each posted and carried through its fade.
    er.setType(2);
    for (size_t b = 1; b < 8; ++b)
        runReflections(er, p, r, b * 512, 512);
    EXPECT_TRUE(er.isIdle());
    EXPECT_TRUE(er.isReflectionsOn());
    er.setPreDelay(0.01f);
    er.setType(0);
    // About one second of silence, longer than the half second a line holds, so the earlier noise
    // has left the lines before the impulse test at the end.
    const size_t frames = 94 * 512;
    p = silentPaths(frames);
    r = silentPaths(frames);
    for (auto& path : r)
        path.assign(frames, 7.0f);
    size_t switched = 0;
    for (size_t start = 0; start < frames; start += 512)
    {
        runReflections(er, p, r, start, 512);
        // Records the end of the block in which the switch was seen. That block may have been
        // partly written before the switch, so the count of untouched samples starts after it.
        if (switched == 0 && !er.isReflectionsOn()) switched = start + 512;
    }
    ASSERT_GT(switched, 0u);
    EXPECT_TRUE(er.isIdle());
    // From the switch on the reflection arrays are left as they were.
    for (const auto& path : r)
        EXPECT_EQ(std::count(path.begin() + long(switched), path.end(), 7.0f), long(frames - switched));

    // Plain delays of the pre-delay.
    Paths q = silentPaths(1000);
    Reflections unused = silentPaths(1000);
    for (auto& path : q)
        path[0] = 1.0f;
    runReflections(er, q, unused, 0, 1000);
    // 48000 × 0.249 × 0.01 = 119.52, truncated to 119. The reverb delay was never set, so the
    // pre-delay alone moves the impulse.
    const size_t delay = size_t(48000.0f * 0.249f * 0.01f);
    for (const auto& path : q)
        for (size_t i = 0; i < 1000; ++i)
            ASSERT_EQ(path[i], i == delay ? 1.0f : 0.0f) << i;
}
