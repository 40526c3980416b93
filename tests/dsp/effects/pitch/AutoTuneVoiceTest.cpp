/*
 * Drives the voice that detects pitch and plays grains, without the effect around it. Owner fills
 * two histories, one at the full rate and one at a quarter of it, and passes both write positions
 * to processSample for each sample. The voice reports what it detects to RecordingUser, which
 * stores the report and returns the same frequency, so playback should keep its pitch. The tests
 * then read the recorded calls, the rendered output or the voice's getters.
 */
#include "dsp/effects/pitch/AutoTuneVoice.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
/** A user that records every call and answers the frequency it was given (ratio 1). */
struct RecordingUser : AutoTuneVoiceUser
{
    struct Call
    {
        bool voiced;
        float frequency;
        float periodMs;
    };
    float getTargetFrequency(int, bool voiced, float frequency, float periodMs) override
    {
        calls.push_back({voiced, frequency, periodMs});
        // Handing the frequency back unchanged makes target and source equal, which is what holds
        // the ratio at 1.
        return frequency;
    }
    std::vector<Call> calls;
};

/** The owner's side: both histories written backwards, the analysis one the mean of four samples. */
struct Owner
{
    // The voice is given pointers to this object's user and both buffers, so an Owner must stay
    // where it was built: the voice in a copy would still read the first object's histories.
    explicit Owner(float rate, float lowest = 108.0f, float highest = 600.0f)
        : sampleRate(rate), length(int32_t(0.1f * rate)), input(size_t(length + 2), 0.0f),
          analysis(size_t(length / 4 + 2), 0.0f)
    {
        calls.reserve(100000);
        voice.prepare(true, rate, 0.0f);
        voice.attach(0, &user, input.data(), analysis.data(), length, length / 4);
        voice.setRange(lowest, highest);
        voice.setDetection(1);
    }

    float push(float x)
    {
        // Positions run downwards and wrap from 0 to length - 1, so a sample k steps old lies at
        // write + k, modulo length. As write starts at 0, the very first sample goes to length -
        // 1.
        write = write <= 0 ? length - 1 : write - 1;
        input[size_t(write)] = x;
        sum += x;
        if (++count == 4)
        {
            analysisWrite = analysisWrite <= 0 ? length / 4 - 1 : analysisWrite - 1;
            // Sums smaller than 1e-8 are stored as exact 0, which keeps rounding leftovers out of
            // the analysis history.
            analysis[size_t(analysisWrite)] = std::fabs(sum) < 1e-8f ? 0.0f : 0.25f * sum;
            sum = 0.0f;
            count = 0;
        }
        // Both histories have to be up to date before the voice runs, because the positions passed
        // here name their newest entries.
        return voice.processSample(write, analysisWrite);
    }

    std::vector<float> run(const std::vector<float>& x)
    {
        std::vector<float> y(x.size());
        for (size_t i = 0; i < x.size(); ++i)
            y[i] = push(x[i]);
        return y;
    }

    float sampleRate;
    // Must stay declared before the vectors: members are initialised in declaration order, and
    // both sizes come from length. At 48 kHz it is 4800, giving 4802 and 1202 elements.
    int32_t length;
    std::vector<float> input, analysis;
    int32_t write = 0, analysisWrite = 0, count = 0;
    float sum = 0.0f;
    RecordingUser user;
    std::vector<RecordingUser::Call> calls;
    AutoTuneVoice voice;
};

/** A buzzy tone with a period of exactly period samples. */
std::vector<float> harmonicTone(size_t n, double period, float amplitude = 0.3f)
{
    std::vector<float> x(n);
    const double pi = 3.14159265358979323846;
    for (size_t i = 0; i < n; ++i)
    {
        double v = 0.0;
        // Five harmonics weighted 1 / h repeat together after period samples; period is a double,
        // so it may fall between two samples.
        for (int h = 1; h <= 5; ++h)
            v += std::sin(2.0 * pi * h * double(i) / period + 0.3 * h) / h;
        x[i] = amplitude * float(v);
    }
    return x;
}
} // namespace

TEST(AutoTuneVoice, SilenceStaysUnvoicedWithEveryScoreZero)
{
    Owner owner(48000.0f);
    owner.run(std::vector<float>(24000, 0.0f));
    ASSERT_FALSE(owner.user.calls.empty());
    for (const auto& call : owner.user.calls)
    {
        EXPECT_FALSE(call.voiced);
        EXPECT_EQ(call.frequency, -1.0f);
    }
    // Runs up to lag 891, past the 872 samples of a 55 Hz period. A score of 0 / 0 would be not a
    // number and fail this comparison too.
    for (int32_t lag = 0; lag < int32_t(48000 / 55) + 20; ++lag)
        ASSERT_EQ(owner.voice.getScore(lag), 0.0f) << lag;
}

TEST(AutoTuneVoice, PeriodicSignalGivesItsLagInEveryRange)
{
    struct Case
    {
        const char* range;
        float lowest, highest;
        double period;
    };
    const Case cases[] = {
        {"Very Low", 55.0f, 300.0f, 480.0},   {"Low", 72.0f, 400.0f, 320.0},
        {"Mid", 108.0f, 600.0f, 240.0},       {"High", 144.0f, 800.0f, 160.0},
        {"Very High", 205.0f, 1100.0f, 96.0}, {"Mid, between samples", 108.0f, 600.0f, 201.3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.range);
        Owner owner(48000.0f, c.lowest, c.highest);
        owner.run(harmonicTone(24000, c.period));
        ASSERT_FALSE(owner.user.calls.empty());
        const auto& last = owner.user.calls.back();
        ASSERT_TRUE(last.voiced);
        // Whole lags of the quarter-rate history are 4 input samples apart, so landing within 0.5
        // sample takes a finer estimate: 201.3 samples is lag 50.3 there.
        EXPECT_NEAR(48000.0 / last.frequency, c.period, 0.5);
        EXPECT_TRUE(owner.voice.isVoiced());
    }
}

TEST(AutoTuneVoice, ABestLagAtTwiceThePeriodFallsBackToThePeriod)
{
    // Every other period is 10 % louder: the best match is two periods, the single period close.
    Owner owner(48000.0f, 55.0f, 300.0f);
    std::vector<float> x = harmonicTone(12000, 200.0);
    for (size_t i = 0; i < x.size(); ++i)
        if ((i / 200) % 2 == 1) x[i] *= 1.1f;
    owner.run(x);
    float confidence = 0.0f;
    const int32_t lag = owner.voice.detect(-1, confidence);
    // Lags count quarter-rate samples, so one period is 200 / 4 = 50 and two are 100. Choosing
    // 100, where loud periods meet loud ones, would read the tone an octave too low.
    EXPECT_EQ(lag, 50);
    EXPECT_GT(confidence, 0.8f);
}

TEST(AutoTuneVoice, NoisePlaysThroughAtRatioOneAsAPlainDelay)
{
    const float rate = 48000.0f;
    Owner owner(rate);
    const std::vector<float> x = TestSupport::Dsp::noise(24000, 21, 0.5f);
    const std::vector<float> y = owner.run(x);
    // Noise scores alike at every lag, so some grains may pass as voiced; with a user that keeps
    // the detected frequency they still play at (nearly) ratio 1.
    const double expected = 2.0 * rate / 108.0 + 9.0;
    int bestLag = 0;
    double best = 0.0;
    // Two longest periods of 48000 / 108 = 444.4 samples plus 9 give 897.9, and the search spans
    // 850 to 949 around it. Summing from sample 12000 skips the start-up and keeps i - lag from
    // going below 0.
    for (int lag = 850; lag < 950; ++lag)
    {
        double sum = 0.0;
        for (size_t i = 12000; i < x.size(); ++i)
            sum += double(y[i]) * x[i - size_t(lag)];
        if (sum > best)
        {
            best = sum;
            bestLag = lag;
        }
    }
    EXPECT_NEAR(bestLag, expected, 3.0);
    EXPECT_NEAR(owner.voice.getCurrentGrain().pitchRatio, 1.0f, 0.01f);
}

TEST(AutoTuneVoice, DetectionTableAndStepThresholds)
{
    struct Detection
    {
        int32_t index;
        float first, second;
    };
    // Indices outside 0 to 4 take the same thresholds as index 4, as the rows for 5 and -1 show.
    const Detection detections[] = {{0, 0.4f, 0.6f}, {1, 0.7f, 1.1f}, {2, 0.85f, 1.3f}, {3, 1.0f, 1.5f},
                                    {4, 1.1f, 1.6f}, {5, 1.1f, 1.6f}, {-1, 1.1f, 1.6f}};
    AutoTuneVoice voice;
    voice.prepare(true, 48000.0f, 0.0f);
    for (const Detection& d : detections)
    {
        SCOPED_TRACE(d.index);
        voice.setDetection(d.index);
        EXPECT_EQ(voice.getFirstThreshold(), d.first);
        EXPECT_EQ(voice.getSecondThreshold(), d.second);
    }

    struct Steps
    {
        float rate;
        int32_t thresholds[5];
    };
    // The thresholds grow with the sample rate and are cut, not rounded, to whole numbers: 100 ×
    // 44100 / 48000 = 91.9 becomes 91, and 15 becomes 13.8, then 13.
    const Steps steps[] = {{44100.0f, {91, 68, 45, 22, 13}},
                           {48000.0f, {100, 75, 50, 25, 15}},
                           {96000.0f, {200, 150, 100, 50, 30}}};
    for (const Steps& s : steps)
    {
        SCOPED_TRACE(s.rate);
        // One voice is prepared again for each rate, so thresholds left over from the previous
        // rate would fail here.
        voice.prepare(true, s.rate, 0.0f);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(voice.getStepThreshold(i), s.thresholds[i]) << i;
    }
}
