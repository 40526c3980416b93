// The tangent-warped state-variable filter: Butterworth at resonance 1, its other outputs, the ringing
// at high resonance, and what init clears.
#include "BlocksTestSignals.h"

#include "dsp/foundation/TanStateVariableFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using Duzar::Ruzave::TanStateVariableFilter;
using namespace BlocksTest;

// Runs the filter sample by sample and collects one slot; state left by an earlier call shapes the
// result unless init() comes between.
std::vector<float> slotResponse(TanStateVariableFilter& filter, int slot, const std::vector<float>& input)
{
    std::vector<float> out;
    for (float x : input)
    {
        filter.process(x);
        out.push_back(filter.output(slot));
    }
    return out;
}

TEST(TanStateVariableFilter, ResonanceOneIsButterworth)
{
    constexpr double rate = 48000.0, cutoff = 1000.0;
    TanStateVariableFilter filter;
    filter.init(float(rate));
    filter.setCutoffAndResonance(float(cutoff), 1.0f);
    const auto lowPass = slotResponse(filter, TanStateVariableFilter::lowPassSlot, impulse(1 << 15));
    EXPECT_NEAR(decibels(responseMagnitude(lowPass, cutoff / rate)), -3.0103, 0.01);
    // A bilinear Butterworth: 1 / sqrt(1 + W^4) with W the warped frequency over the warped cutoff.
    for (const double f : {50.0, 500.0, 2000.0, 8000.0})
    {
        SCOPED_TRACE(f);
        // The bilinear transform bends the frequency axis, so both frequencies are warped before
        // taking the ratio. For 2000 Hz w is about 2.009 rather than 2, giving a magnitude near
        // 0.2406.
        const double w = std::tan(pi * f / rate) / std::tan(pi * cutoff / rate);
        EXPECT_NEAR(responseMagnitude(lowPass, f / rate), 1.0 / std::sqrt(1.0 + std::pow(w, 4.0)), 2e-4);
    }

    // Clears the state left by the previous impulse but keeps the coefficients, so the cutoff and
    // resonance set once above serve all three responses.
    filter.init(float(rate));
    const auto highPass = slotResponse(filter, TanStateVariableFilter::highPassSlot, impulse(1 << 15));
    EXPECT_NEAR(decibels(responseMagnitude(highPass, cutoff / rate)), -3.0103, 0.01);
    filter.init(float(rate));
    const auto notch = slotResponse(filter, TanStateVariableFilter::notchSlot, impulse(1 << 15));
    EXPECT_LT(responseMagnitude(notch, cutoff / rate), 1e-3);
    const double w = std::tan(pi * 100.0 / rate) / std::tan(pi * cutoff / rate);
    // The notch magnitude is (1 − w²) over the root of (1 − w²)² + w²/q², with q = 0.707 for
    // resonance 1. At 100 Hz w is about 0.1, which gives roughly 0.99; the numerator needs no
    // absolute value because w is below 1.
    EXPECT_NEAR(responseMagnitude(notch, 100.0 / rate),
                (1 - w * w) / std::sqrt((1 - w * w) * (1 - w * w) + w * w / (0.707 * 0.707)), 2e-4);
}

TEST(TanStateVariableFilter, HighResonanceRingsAtTheCutoff)
{
    constexpr double rate = 44100.0, cutoff = 2000.0;
    TanStateVariableFilter filter;
    filter.init(float(rate));
    // The low-pass gain at the cutoff equals q, so a q of 20 means about 26 dB, and the 20 dB
    // limit below leaves a margin.
    filter.setCutoffAndResonance(float(cutoff), 1.8f); // q about 20
    const auto ringing = slotResponse(filter, TanStateVariableFilter::lowPassSlot, impulse(1 << 16));
    EXPECT_GT(decibels(responseMagnitude(ringing, cutoff / rate)), 20.0);

    // At q 25 the damping term is gone: the response at the cutoff keeps growing with the length.
    filter.init(float(rate));
    filter.setCutoffAndResonance(float(cutoff), 2.0f);
    const auto selfOscillating = slotResponse(filter, TanStateVariableFilter::bandPassSlot, impulse(1 << 14));
    double late = 0.0;
    // The last 100 samples span about four and a half periods of 2000 Hz, so their maximum finds a
    // peak whatever the phase. With ordinary damping at q 25 the ringing would fade with a time
    // constant of some 175 samples and be far below 1e-3 by then.
    for (std::size_t i = selfOscillating.size() - 100; i < selfOscillating.size(); ++i)
        late = std::max(late, double(std::fabs(selfOscillating[i])));
    EXPECT_GT(late, 1e-3);
    for (float y : selfOscillating)
        ASSERT_TRUE(std::isfinite(y));
}

TEST(TanStateVariableFilter, UnchangedSettingsKeepTheirCoefficients)
{
    const auto run = [](bool setAgain, bool recompute)
    {
        TanStateVariableFilter filter;
        filter.init(44100.0f);
        filter.setCutoffAndResonance(1000.0f, 1.2f);
        filter.init(96000.0f);
        if (setAgain) filter.setCutoffAndResonance(1000.0f, 1.2f);
        if (recompute) filter.recompute();
        return slotResponse(filter, TanStateVariableFilter::lowPassSlot, impulse(64));
    };
    // Both arguments match the stored ones, so the call is a no-op even though the rate has
    // changed since; the exact comparison would show any recalculation.
    EXPECT_EQ(run(true, false), run(false, false));
    EXPECT_NE(run(true, true), run(false, false));
}

TEST(TanStateVariableFilter, InitSilencesWhateverItHolds)
{
    // Resonance 2 is the strictest case: with no damping, anything init() left in the state would
    // keep ringing instead of dying away.
    for (const float resonance : {1.0f, 1.5f, 2.0f})
    {
        SCOPED_TRACE(resonance);
        TanStateVariableFilter filter;
        filter.init(44100.0f);
        filter.setCutoffAndResonance(3000.0f, resonance);
        // The output is discarded; a sine at the cutoff is used because it drives the resonance
        // hardest and loads the state.
        slotResponse(filter, 1, sine(3000.0, 44100.0, 500));
        filter.init(44100.0f);
        for (int i = 0; i < 64; ++i)
        {
            filter.process(0.0f);
            for (int slot = 0; slot < TanStateVariableFilter::slotCount; ++slot)
                ASSERT_EQ(filter.output(slot), 0.0f) << slot;
        }
    }
}

TEST(TanStateVariableFilter, OddSettingsStayFinite)
{
    struct Case
    {
        float sampleRate, cutoff, resonance;
    };
    // Half the rate, a cutoff of 0, a resonance below 1, a rate of 0 and a negative cutoff each
    // strain a different part of the coefficient calculation. Only finiteness is required, not a
    // particular response.
    const Case cases[] = {{44100.0f, 22050.0f, 1.0f},
                          {44100.0f, 0.0f, 1.0f},
                          {44100.0f, 1000.0f, 0.5f},
                          {0.0f, 1000.0f, 1.0f},
                          {44100.0f, -5.0f, 1.3f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << c.cutoff << " Hz, resonance " << c.resonance << " at " << c.sampleRate);
        TanStateVariableFilter filter;
        filter.init(c.sampleRate);
        filter.setCutoffAndResonance(c.cutoff, c.resonance);
        for (float x : sine(440.0, 44100.0, 2048))
        {
            filter.process(x);
            // Looks at every slot after every sample, since a NaN or infinity may show in one
            // output before it reaches the others.
            for (int slot = 0; slot < TanStateVariableFilter::slotCount; ++slot)
                ASSERT_TRUE(std::isfinite(filter.output(slot))) << slot;
        }
    }
}
} // namespace
