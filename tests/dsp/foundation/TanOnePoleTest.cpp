// The tangent-warped one-pole: its cutoff, its complementary outputs, and what init clears.
#include "BlocksTestSignals.h"

#include "dsp/foundation/TanOnePole.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using Duzar::Ruzave::TanOnePole;
using namespace BlocksTest;

// Feeds the samples one at a time and keeps one output slot. The filter's state carries on from
// earlier calls, so an impulse response needs a fresh or re-initialised filter.
std::vector<float> slotResponse(TanOnePole& filter, int slot, const std::vector<float>& input)
{
    std::vector<float> out;
    for (float x : input)
    {
        filter.process(x);
        out.push_back(filter.output(slot));
    }
    return out;
}

// Half the power is 10 · log10(0.5) = −3.0103 dB. The 15000 Hz case matters most: so close to half
// the rate, a cutoff without tangent warping would land visibly off.
TEST(TanOnePole, HalvesThePowerAtItsCutoff)
{
    struct Case
    {
        float sampleRate, cutoff;
    };
    for (const Case c : {Case{44100.0f, 1000.0f}, Case{48000.0f, 15000.0f}, Case{96000.0f, 40.0f}})
    {
        SCOPED_TRACE(c.cutoff);
        for (const int slot : {TanOnePole::lowPassSlot, TanOnePole::highPassSlot})
        {
            TanOnePole filter;
            filter.init(c.sampleRate);
            filter.setCutoff(c.cutoff);
            const auto response = slotResponse(filter, slot, impulse(1 << 16));
            EXPECT_NEAR(decibels(responseMagnitude(response, c.cutoff / c.sampleRate)), -3.0103, 0.01);
        }
    }
}

TEST(TanOnePole, OutputsShareOneState)
{
    TanOnePole filter;
    filter.init(48000.0f);
    filter.setCutoff(2000.0f);
    for (float x : sine(700.0, 48000.0, 256))
    {
        filter.process(x);
        // Low-pass and high-pass must add up to the input at every sample, which holds only if
        // both come from the same state update.
        const float* out = filter.outputSlots();
        ASSERT_NEAR(out[TanOnePole::lowPassSlot] + out[TanOnePole::highPassSlot], x, 1e-7f);
        ASSERT_FLOAT_EQ(out[TanOnePole::lowMinusHighSlot], out[0] - out[4]);
        // Slots 0, 4, 12 and 14 are left out; the listed ones must be exactly zero, not just
        // small.
        for (const int slot : {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 13, 15, 16, 17})
            ASSERT_EQ(out[slot], 0.0f) << slot;
    }
}

TEST(TanOnePole, AnUnchangedCutoffKeepsItsGain)
{
    // The gain is recomputed from the rate in use only when the cutoff changes.
    const auto run = [](bool setAgain, bool recompute)
    {
        TanOnePole filter;
        filter.init(44100.0f);
        filter.setCutoff(1000.0f);
        filter.init(96000.0f);
        if (setAgain) filter.setCutoff(1000.0f);
        if (recompute) filter.recompute();
        return slotResponse(filter, TanOnePole::lowPassSlot, impulse(64));
    };
    // The second init() changes the rate but keeps the gain worked out for 1000 / 44100, so
    // setting the same cutoff again changes nothing, bit for bit. Only recompute() moves it to
    // 1000 / 96000.
    EXPECT_EQ(run(true, false), run(false, false));
    EXPECT_NE(run(true, true), run(false, false));
}

TEST(TanOnePole, InitSilencesWhateverItHolds)
{
    TanOnePole filter;
    filter.init(44100.0f);
    filter.setCutoff(5000.0f);
    slotResponse(filter, 0, sine(300.0, 44100.0, 300));
    // Puts a known non-zero value in the state, so the test doesn't depend on where the sine
    // happened to end.
    filter.setState(0.75f);
    filter.init(44100.0f);
    for (int i = 0; i < 64; ++i)
    {
        filter.process(0.0f);
        for (int slot = 0; slot < TanOnePole::slotCount; ++slot)
            ASSERT_EQ(filter.output(slot), 0.0f);
    }
}

TEST(TanOnePole, CutoffsOutsideTheBandStayStable)
{
    struct Case
    {
        float sampleRate, cutoff;
    };
    // Covers a cutoff at half the rate, where the tangent runs off to infinity, one above it, a
    // negative one, and a rate of 0 that would be a zero divisor.
    for (const Case c :
         {Case{44100.0f, 22050.0f}, Case{44100.0f, 30000.0f}, Case{44100.0f, -100.0f}, Case{0.0f, 1000.0f}})
    {
        SCOPED_TRACE(testing::Message() << c.cutoff << " Hz at " << c.sampleRate);
        TanOnePole filter;
        filter.init(c.sampleRate);
        filter.setCutoff(c.cutoff);
        // A NaN fails this comparison too, so the bound also checks that the output is a number.
        for (float y : slotResponse(filter, TanOnePole::lowPassSlot, sine(1000.0, 44100.0, 4096)))
            ASSERT_LE(std::fabs(y), 1.5f);
    }
}
} // namespace
