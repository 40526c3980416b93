// The equaliser band: its seven designs heard through the processing and drawn by the display, the
// ramp that takes it from one design to the next, and what it leaves alone.
#include "BlocksTestSignals.h"

#include "dsp/foundation/EQBand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
using Duzar::Ruzave::EQBand;
using namespace BlocksTest;

EQBand immediateBand(float sampleRate, std::int64_t type, float frequency, float bandwidth, float gainDb)
{
    EQBand band;
    band.setSampleRate(sampleRate);
    band.setDeferChanges(false);
    band.setParameters(type, true, frequency, bandwidth, gainDb);
    return band;
}

// Processes one-frame blocks until the running ramp ends; answers how many frames it took.
int framesUntilRampEnds(EQBand& band)
{
    float left = 0.0f, right = 0.0f;
    int frames = 0;
    while (band.isRamping() && frames < 100000)
    {
        band.processStereo(&left, &right, 1);
        ++frames;
    }
    return frames;
}

std::vector<float> coefficients(const EQBand& band)
{
    return {band.activeCoefficientSet(), band.activeCoefficientSet() + 5};
}

TEST(EQBand, DesignsSoundAndDrawAtTheirDefiningPoints)
{
    const float sqrt2 = std::sqrt(2.0f);
    struct Case
    {
        const char* name;
        std::int64_t type;
        float frequency; // normalised, 1 = Nyquist
        float bandwidth;
        float gainDb;
        float probe; // normalised
        double expected;
    };
    const Case cases[] = {
        {"first-order low-pass at its cutoff", EQBand::firstOrderLowPass, 0.1f, 1.0f, 0.0f, 0.1f,
         1 / std::sqrt(2.0)},
        {"first-order low-pass at DC", EQBand::firstOrderLowPass, 0.1f, 1.0f, 0.0f, 0.0f, 1.0},
        {"first-order high-pass at its cutoff", EQBand::firstOrderHighPass, 0.2f, 1.0f, 0.0f, 0.2f,
         1 / std::sqrt(2.0)},
        {"first-order high-pass at Nyquist", EQBand::firstOrderHighPass, 0.2f, 1.0f, 0.0f, 1.0f, 1.0},
        {"low-pass at its cutoff", EQBand::lowPass, 0.1f, sqrt2, 0.0f, 0.1f, 1 / std::sqrt(2.0)},
        {"low-pass at DC", EQBand::lowPass, 0.1f, sqrt2, 0.0f, 0.0f, 1.0},
        {"high-pass at its cutoff", EQBand::highPass, 0.05f, sqrt2, 0.0f, 0.05f, 1 / std::sqrt(2.0)},
        {"high-pass at Nyquist", EQBand::highPass, 0.05f, sqrt2, 0.0f, 1.0f, 1.0},
        {"peak boost at its centre", EQBand::peak, 0.1f, 1.0f, 12.0f, 0.1f, std::pow(10.0, 12.0 / 20)},
        {"peak cut at its centre", EQBand::peak, 0.1f, 1.0f, -12.0f, 0.1f, std::pow(10.0, -12.0 / 20)},
        {"peak far from its centre", EQBand::peak, 0.02f, 0.5f, 12.0f, 0.9f, 1.0},
        {"low shelf at DC", EQBand::lowShelf, 0.05f, 1.0f, 6.0f, 0.0f, std::pow(10.0, 6.0 / 20)},
        {"low shelf at Nyquist", EQBand::lowShelf, 0.05f, 1.0f, 6.0f, 1.0f, 1.0},
        {"high shelf at Nyquist", EQBand::highShelf, 0.2f, 1.0f, -9.0f, 1.0f, std::pow(10.0, -9.0 / 20)},
        {"high shelf at DC", EQBand::highShelf, 0.2f, 1.0f, -9.0f, 0.0f, 1.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // What the processing does (above 96 kHz the display draws the band at its own frequency).
        EQBand band = immediateBand(192000.0f, c.type, c.frequency, c.bandwidth, c.gainDb);
        std::vector<float> left = impulse(16384), right = impulse(16384);
        band.processStereo(left.data(), right.data(), 16384);
        EXPECT_NEAR(responseMagnitude(left, c.probe / 2), c.expected, 2e-4 * c.expected);
        EXPECT_EQ(left, right);

        float drawn = -1.0f;
        ASSERT_TRUE(band.magnitudeResponse(&c.probe, &drawn, 0));
        EXPECT_NEAR(drawn, c.expected, 2e-4 * c.expected);
        // Up to 96 kHz the display shows the band as it would sound at twice the rate: the points that
        // the design defines stay where they are.
        if (c.probe == c.frequency || c.probe == 0.0f)
        {
            EQBand lowRate = immediateBand(48000.0f, c.type, c.frequency, c.bandwidth, c.gainDb);
            ASSERT_TRUE(lowRate.magnitudeResponse(&c.probe, &drawn, 0));
            EXPECT_NEAR(drawn, c.expected, 2e-4 * c.expected);
        }
    }
}

TEST(EQBand, DisplayUpTo96kHzDrawsTheBandAtTwiceTheRate)
{
    // At 48 kHz a band at frequency f is drawn as the same band at f / 2 would be drawn above 96 kHz,
    // each point taken at half its frequency.
    const float probes[4] = {0.1f, 0.5f, 0.8f, 0.95f};
    for (const std::int64_t type :
         {EQBand::firstOrderLowPass, EQBand::highPass, EQBand::peak, EQBand::highShelf})
    {
        SCOPED_TRACE(type);
        EQBand band = immediateBand(48000.0f, type, 0.8f, 0.7f, 9.0f);
        EQBand twice = immediateBand(192000.0f, type, 0.4f, 0.7f, 9.0f);
        const float halved[4] = {0.05f, 0.25f, 0.4f, 0.475f};
        float drawn[4] = {}, expected[4] = {};
        ASSERT_TRUE(band.magnitudeResponse(probes, drawn, 3));
        ASSERT_TRUE(twice.magnitudeResponse(halved, expected, 3));
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(drawn[i], expected[i]) << probes[i];
    }
}

TEST(EQBand, FiveChannelsFilterLikeStereo)
{
    EQBand stereo = immediateBand(44100.0f, EQBand::lowShelf, 0.03f, 0.7f, 5.0f);
    EQBand five = stereo;
    std::vector<float> signal = sine(300.0, 44100.0, 2048);
    std::vector<float> l = signal, r = signal, c[5] = {signal, signal, signal, signal, signal};
    stereo.processStereo(l.data(), r.data(), 2048);
    five.processFiveChannels(c[0].data(), c[1].data(), c[2].data(), c[3].data(), c[4].data(), 2048);
    for (const auto& channel : c)
        EXPECT_EQ(channel, l);
}

TEST(EQBand, ZeroGainPeakIsUnityAndUnityLeavesBuffersUntouched)
{
    EQBand band;
    band.setSampleRate(44100.0f);
    std::vector<float> signal = sine(1000.0, 44100.0, 512);
    std::vector<float> left = signal, right = signal;
    band.processStereo(left.data(), right.data(), 512);
    EXPECT_EQ(left, signal) << "a fresh band is unity";

    EXPECT_FALSE(band.setParameters(EQBand::peak, true, 0.1f, 1.0f, 0.05f));
    EXPECT_FALSE(band.setParameters(EQBand::highShelf, true, 0.1f, 1.0f, -0.09f));
    EXPECT_FALSE(band.setParameters(EQBand::lowPass, false, 0.1f, 1.0f, 0.0f));
    EXPECT_FALSE(band.setParameters(EQBand::none, true, 0.1f, 1.0f, 6.0f));
    EXPECT_TRUE(band.setParameters(EQBand::peak, true, 0.1f, 1.0f, 0.1f));
    EXPECT_TRUE(band.setParameters(EQBand::lowPass, true, 0.1f, 1.0f, 0.0f));

    // A zero-gain peak keeps its poles and cancels them with its zeros.
    EXPECT_FALSE(band.setParameters(EQBand::peak, true, 0.1f, 1.0f, 0.05f));
    band.processStereo(left.data(), right.data(), 512);
    framesUntilRampEnds(band);
    const auto set = coefficients(band);
    EXPECT_EQ(set[0], 1.0f);
    EXPECT_NE(set[3], 0.0f);
    EXPECT_EQ(set[1], -set[3]);
    EXPECT_EQ(set[2], -set[4]);
    left = signal;
    right = signal;
    band.processStereo(left.data(), right.data(), 512);
    EXPECT_EQ(left, signal);
    EXPECT_EQ(right, signal);
}

TEST(EQBand, RampsLastAboutTwentyMillisecondsAtEveryRate)
{
    struct Case
    {
        float sampleRate;
        int frames;
    };
    for (const Case c : {Case{32000.0f, 641}, Case{44100.0f, 884}, Case{16000.0f, 641}, Case{0.0f, 641}})
    {
        SCOPED_TRACE(c.sampleRate);
        EQBand band;
        band.setSampleRate(c.sampleRate);
        band.setParameters(EQBand::peak, true, 0.1f, 1.0f, 6.0f);
        float left = 0.0f, right = 0.0f;
        band.processStereo(&left, &right, 1); // the ramp starts at the end of this block
        ASSERT_TRUE(band.isRamping());
        EXPECT_EQ(framesUntilRampEnds(band), c.frames);
    }
}

TEST(EQBand, PostedDesignsRampOneAfterTheOther)
{
    const auto designed = [](std::int64_t type, float frequency, float gainDb)
    { return coefficients(immediateBand(44100.0f, type, frequency, 1.0f, gainDb)); };
    const auto first = designed(EQBand::peak, 0.1f, 6.0f);
    const auto second = designed(EQBand::lowShelf, 0.2f, -6.0f);
    const std::vector<float> unity = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    std::vector<float> block(64, 0.25f), other(64, 0.25f);

    // Two designs posted before a block: one ramp, straight to the second.
    EQBand band;
    band.setParameters(EQBand::peak, true, 0.1f, 1.0f, 6.0f);
    band.setParameters(EQBand::lowShelf, true, 0.2f, 1.0f, -6.0f);
    EXPECT_EQ(coefficients(band), unity) << "a posted design is not heard before its ramp";
    band.processStereo(block.data(), other.data(), 64);
    EXPECT_EQ(coefficients(band), unity);
    framesUntilRampEnds(band);
    EXPECT_EQ(coefficients(band), second);
    band.processStereo(block.data(), other.data(), 64);
    EXPECT_FALSE(band.isRamping());

    // A design posted during a ramp waits until that ramp has ended.
    EQBand later;
    later.setParameters(EQBand::peak, true, 0.1f, 1.0f, 6.0f);
    later.processStereo(block.data(), other.data(), 64);
    later.processStereo(block.data(), other.data(), 64);
    ASSERT_TRUE(later.isRamping());
    later.setParameters(EQBand::lowShelf, true, 0.2f, 1.0f, -6.0f);
    framesUntilRampEnds(later);
    EXPECT_EQ(coefficients(later), first);
    later.processStereo(block.data(), other.data(), 64);
    ASSERT_TRUE(later.isRamping());
    framesUntilRampEnds(later);
    EXPECT_EQ(coefficients(later), second);

    // While held, a posted design waits; the next posted design lets it go.
    EQBand held;
    held.setParameters(EQBand::peak, true, 0.1f, 1.0f, 6.0f);
    held.setHold(true);
    held.processStereo(block.data(), other.data(), 64);
    EXPECT_FALSE(held.isRamping());
    held.setParameters(EQBand::peak, true, 0.1f, 1.0f, 6.0f);
    held.processStereo(block.data(), other.data(), 64);
    EXPECT_TRUE(held.isRamping());
}

TEST(EQBand, DisabledBandDrawsNothing)
{
    EQBand band;
    band.setParameters(EQBand::peak, false, 0.1f, 1.0f, 6.0f);
    const float frequencies[3] = {0.05f, 0.1f, 0.2f};
    float magnitudes[3] = {-1.0f, -1.0f, -1.0f};
    EXPECT_FALSE(band.magnitudeResponse(frequencies, magnitudes, 2));
    for (float m : magnitudes)
        EXPECT_EQ(m, -1.0f);
    EXPECT_TRUE(band.setParameters(EQBand::peak, true, 0.1f, 1.0f, 6.0f));
    EXPECT_TRUE(band.magnitudeResponse(frequencies, magnitudes, 2));
    EXPECT_NEAR(magnitudes[1], std::pow(10.0f, 6.0f / 20), 1e-4);
}

TEST(EQBand, TinyStatesAreClearedAfterEachBlock)
{
    struct Case
    {
        float height;
        bool silentAfterwards;
    };
    for (const Case c : {Case{1e-16f, true}, Case{1e-3f, false}})
    {
        SCOPED_TRACE(c.height);
        EQBand band = immediateBand(44100.0f, EQBand::lowPass, 0.01f, 0.1f, 0.0f);
        std::vector<float> left = impulse(16, c.height), right = impulse(16, c.height);
        band.processStereo(left.data(), right.data(), 16);
        std::vector<float> tail(256, 0.0f), tailRight(256, 0.0f);
        band.processStereo(tail.data(), tailRight.data(), 256);
        EXPECT_EQ(std::all_of(tail.begin(), tail.end(), [](float x) { return x == 0.0f; }),
                  c.silentAfterwards);
    }
}
} // namespace

namespace
{
TEST(EQBand, DesignsUpAgainstNyquistAreHeldWhereTwentyKilohertzLiesAt44100)
{
    // 20 kHz at 44.1 kHz, the highest any owner designs there, passes as it is.
    const float twentyKilohertz = 20000.0f / 22050.0f;
    const auto designed = [](std::int64_t type, float frequency)
    { return coefficients(immediateBand(8000.0f, type, frequency, 0.765367f, -12.0f)); };
    for (const std::int64_t type :
         {EQBand::firstOrderLowPass, EQBand::highPass, EQBand::peak, EQBand::highShelf})
    {
        SCOPED_TRACE(type);
        const auto top = designed(type, 0.9072f);
        EXPECT_NE(designed(type, twentyKilohertz), top);
        for (const float past : {0.95f, 0.999f, 1.0f, 2.5f})
            EXPECT_EQ(designed(type, past), top);
    }
}

/** The loudest sample of noise through the sharper section of a 24 dB cut, ramping from the cutoff
    given (as a fraction of Nyquist) to one turned off at 20 Hz. */
float loudestThroughRampFromTheTop(float sampleRate, float top)
{
    EQBand band;
    band.setSampleRate(sampleRate);
    band.setDeferChanges(false);
    band.setParameters(EQBand::highPass, true, top, 0.765367f, 0.0f);
    band.setDeferChanges(true);
    band.setParameters(EQBand::highPass, false, 40.0f / sampleRate, 0.765367f, 0.0f);
    uint32_t state = 1;
    float largest = 0.0f;
    std::vector<float> left(256), right(256);
    for (int b = 0; b < 8 * int(sampleRate / 8000.0f); ++b)
    {
        for (float& x : left)
        {
            state = state * 1664525u + 1013904223u;
            x = float(state >> 8) / 8388608.0f - 1.0f;
        }
        right = left;
        band.processStereo(left.data(), right.data(), 256);
        for (const float y : left)
            largest = std::max(largest, std::fabs(y));
    }
    return largest;
}

TEST(EQBand, RampFromACutAskedPastNyquistIsNoLouderThanFromTwentyKilohertzAt44100)
{
    // The ramp between the two designs sweeps the poles across the band; up against Nyquist they sat
    // so close to the unit circle that noise stood louder than it does from the highest cut at
    // 44.1 kHz.
    const float reference = loudestThroughRampFromTheTop(44100.0f, 20000.0f / 22050.0f);
    for (const float rate : {8000.0f, 11025.0f, 16000.0f})
    {
        SCOPED_TRACE(rate);
        EXPECT_LT(loudestThroughRampFromTheTop(rate, 16000.0f / rate), reference);
    }
}
} // namespace
