// plume-sanitize: address
// The chord display and its chromagram: the decimated analysis sizes, triads named from audio
// through the log (a capturing sink), silence that says nothing, the audio passed unchanged,
// pitch classes, template ties, and the fixed ring that carries lines off the audio thread.
#include "dsp/effects/analysis/ChordDisplay.h"
#include "dsp/foundation/TarnLog.h"
#include "tests/dsp/effects/DelayRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::Rig;

namespace
{
std::vector<std::string> captured;

void capture(const char* line)
{
    captured.emplace_back(line);
}

/** Installs the capturing sink for one test and restores the default after it. */
struct CapturedLog
{
    CapturedLog()
    {
        captured.clear();
        setTarnLogSink(&capture);
    }
    ~CapturedLog() { setTarnLogSink(nullptr); }
};

/** Notes with six harmonics (amplitudes 1/k), the same in both channels. */
std::vector<float> chord(std::initializer_list<double> fundamentals, size_t length, double rate)
{
    std::vector<float> x(length, 0.0f);
    for (double f : fundamentals)
        for (int k = 1; k <= 6; ++k)
            for (size_t n = 0; n < length; ++n)
                x[n] += float(0.05 / k * std::sin(2.0 * std::numbers::pi * f * k * double(n) / rate));
    return x;
}

/** A chromagram from single spectral lines at the given frequencies (1/2 Hz bins). */
struct LineChromagram : Chromagram
{
    LineChromagram(std::initializer_list<std::pair<double, float>> lines) : Chromagram(12)
    {
        std::vector<float> magnitudes(2000, 0.0f);
        for (auto [frequency, magnitude] : lines)
            magnitudes[size_t(std::lround(frequency * 2.0))] = magnitude;
        accumulate(magnitudes.data(), 0, 1999, 0.5f);
    }
};

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}
} // namespace

TEST(ChordDisplay, AnalysisSizesAt44100)
{
    Rig<ChordDisplay> rig(44100.0f, 512);
    rig.prepare();
    EXPECT_EQ(rig.effect.getDecimation(), 6);
    EXPECT_FLOAT_EQ(rig.effect.getDecimatedRate(), 7350.0f);
    EXPECT_EQ(rig.effect.getFirstBin(), 20);
    EXPECT_NEAR(rig.effect.getBinWidth(), 3.589, 1e-3);

    Rig<ChordDisplay> fast(96000.0f, 512);
    fast.prepare();
    EXPECT_EQ(fast.effect.getDecimation(), 12);
    EXPECT_FLOAT_EQ(fast.effect.getDecimatedRate(), 8000.0f);
}

TEST(ChordDisplay, NamesTriadsInTheLogAndPassesTheAudioUnchanged)
{
    struct Case
    {
        const char* name;
        std::initializer_list<double> notes;
        const char* ending;
    };
    const Case cases[] = {
        {"C major", {130.81, 164.81, 196.00}, " C"},
        {"A minor", {110.00, 130.81, 164.81}, " Am"},
        {"G major", {98.00, 123.47, 146.83}, " G"},
        {"D minor", {146.83, 174.61, 220.00}, " Dm"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        Rig<ChordDisplay> rig(44100.0f, 512);
        rig.prepare();
        const std::vector<float> input = chord(c.notes, 2 * 44100, 44100.0);
        std::vector<float> left = input, right = input;
        rig.run(left, right);
        EXPECT_EQ(left, input);
        EXPECT_EQ(right, input);
        // One every 1024 decimated samples (0.14 s): 14700 of them give 14 analyses, the first
        // of a half-filled frame.
        EXPECT_EQ(rig.effect.getAnalysisCount(), 14);
        EXPECT_TRUE(captured.empty()); // nothing printed from the audio side
        rig.effect.reset();
        ASSERT_EQ(captured.size(), 14u);
        for (size_t i = 1; i < captured.size(); ++i)
        {
            SCOPED_TRACE(captured[i]);
            EXPECT_TRUE(endsWith(captured[i], c.ending));
            EXPECT_EQ(captured[i].size(), 12 + std::string(c.ending).size()); // twelve digits, then the chord
        }
    }
}

TEST(ChordDisplay, SilenceLogsNothing)
{
    CapturedLog log;
    Rig<ChordDisplay> rig(44100.0f, 512);
    rig.prepare();
    std::vector<float> left(2 * 44100, 0.0f), right = left;
    // Quiet noise well under the 0.001 peak of a frame.
    const std::vector<float> hiss = TestSupport::Dsp::noise(left.size(), 4, 0.0002f);
    left = hiss;
    rig.run(left, right);
    rig.effect.reset();
    EXPECT_EQ(rig.effect.getAnalysisCount(), 0);
    EXPECT_TRUE(captured.empty());
}

TEST(ChordDisplay, LinesShowTheNormalisedPictureAndTheChord)
{
    const LineChromagram major({{261.63, 1.0f}, {329.63, 1.0f}, {392.0, 1.0f}});
    bool minor = true;
    EXPECT_EQ(major.detectChord(&minor), 0);
    EXPECT_FALSE(minor);
    char line[LogLineQueue::lineSize];
    ChordDisplay::formatLine(line, sizeof(line), major, 0, false);
    EXPECT_STREQ(line, "900090090000 C");

    LineChromagram quarter({{440.0, 1.0f}, {261.63, 0.25f}, {329.63, 0.01f}});
    EXPECT_FLOAT_EQ(quarter.normalise(), 1.0f);
    ChordDisplay::formatLine(line, sizeof(line), quarter, 9, true);
    EXPECT_STREQ(line, "400010000900 Am"); // 9·√0.25 = 4.5 rounds to even, as "%.0f" does; 9·√0.01 = 0.9
    ChordDisplay::formatLine(line, 6, quarter, 9, true);
    EXPECT_STREQ(line, "40001"); // cut to the buffer, still terminated
}

TEST(Chromagram, PitchClassesAndTheBinsTheyFillStayInRange)
{
    EXPECT_EQ(Chromagram::pitchClassOf(440.0f), 9);
    EXPECT_EQ(Chromagram::pitchClassOf(261.63f), 0);
    EXPECT_EQ(Chromagram::pitchClassOf(880.0f * 1.0595f), 10);
    EXPECT_EQ(Chromagram::pitchClassOf(0.0f), -1);
    EXPECT_EQ(Chromagram::pitchClassOf(-3.0f), -1);
    EXPECT_EQ(Chromagram::pitchClassOf(NAN), -1);
    for (float f : {0.01f, 0.5f, 1.0f, 3.0f, 7.9f, 16.35f})
    {
        SCOPED_TRACE(f);
        const int32_t pitchClass = Chromagram::pitchClassOf(f);
        EXPECT_GE(pitchClass, 0);
        EXPECT_LT(pitchClass, 12);
    }
    EXPECT_EQ(Chromagram::pitchClassOf(16.35f), 0); // C0

    // From bin 0 (0 Hz) up through very low bins: nothing lands outside the twelve.
    std::vector<float> magnitudes(64, 1.0f);
    Chromagram chroma(12);
    chroma.accumulate(magnitudes.data(), 0, 63, 0.25f);
    float total = 0.0f;
    for (int32_t i = 0; i < 12; ++i)
        total += chroma.bin(i);
    EXPECT_FLOAT_EQ(total, 63.0f); // every bin but the one at 0 Hz
    // The harmonic fold by bin width and by a table of the bins' classes agree.
    for (size_t k = 0; k < magnitudes.size(); ++k)
        magnitudes[k] = 1.0f + 0.01f * float(k % 7);
    chroma.accumulateHarmonic(magnitudes.data(), 0, 63, 0.25f);
    std::vector<int8_t> classes(64);
    for (size_t k = 0; k < classes.size(); ++k)
        classes[k] = int8_t(Chromagram::pitchClassOf(float(k) * 0.25f));
    Chromagram byTable(12);
    byTable.accumulateHarmonic(magnitudes.data(), 0, 63, classes.data());
    for (int32_t i = 0; i < 12; ++i)
        EXPECT_EQ(byTable.bin(i), chroma.bin(i)) << i;
}

TEST(Chromagram, EqualScoresChooseTheLowerTemplate)
{
    // C 1, D# 0.5, A 0.5: templates 1 (major, root four below: G#), 2, 3 and 4 all score 1.5.
    const LineChromagram tied({{261.63, 1.0f}, {311.5, 0.5f}, {440.0, 0.5f}});
    bool minor = true;
    EXPECT_EQ(tied.detectChord(&minor), 8);
    EXPECT_FALSE(minor);
    EXPECT_EQ(tied.detectChord(nullptr), 11); // without the flag: root + 3

    // An empty chromagram matches the first template at the first bin.
    Chromagram empty(12);
    EXPECT_EQ(empty.detectChord(&minor), 0);
    EXPECT_FALSE(minor);
    EXPECT_EQ(empty.normalise(), 0.0f);
}

TEST(Chromagram, KeepPeaksComparesWithTheNeighboursBeforeAnyWasZeroed)
{
    LineChromagram chroma({{261.63, 3.0f}, {277.18, 2.0f}, {293.66, 1.0f}, {466.16, 4.0f}, {493.88, 4.0f}});
    chroma.keepPeaks();
    // C (3) stands under B (4) at its left, circularly; A# and B are equal, so neither is a peak.
    for (int32_t i = 0; i < 12; ++i)
        EXPECT_EQ(chroma.bin(i), 0.0f) << i;
    LineChromagram valley({{261.63, 3.0f}, {277.18, 1.0f}, {293.66, 2.0f}});
    valley.keepPeaks();
    EXPECT_EQ(valley.bin(0), 3.0f);
    EXPECT_EQ(valley.bin(1), 0.0f);
    EXPECT_EQ(valley.bin(2), 2.0f);
}

TEST(LogLineQueue, DropsAndCountsWhatAFullRingCannotTake)
{
    CapturedLog log;
    LogLineQueue queue;
    for (int i = 0; i < 20; ++i)
    {
        const std::string line = "line " + std::to_string(i);
        EXPECT_EQ(queue.push(line.c_str()), i < LogLineQueue::capacity);
    }
    EXPECT_EQ(queue.pending(), 16);
    EXPECT_EQ(queue.dropped(), 4);
    EXPECT_EQ(queue.drain(), 16);
    ASSERT_EQ(captured.size(), 16u);
    EXPECT_EQ(captured.front(), "line 0");
    EXPECT_EQ(captured.back(), "line 15");
    EXPECT_TRUE(queue.push(std::string(100, 'x').c_str())); // cut to the line size
    queue.drain();
    EXPECT_EQ(captured.back().size(), size_t(LogLineQueue::lineSize - 1));
}
