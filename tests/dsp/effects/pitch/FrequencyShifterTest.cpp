/*
 * Tests the frequency shifter together with its two building blocks, the Hilbert network and the
 * quadrature oscillator. The network yields two signals 90 degrees apart and the oscillator a sine
 * and a negated cosine; combining the pairs cancels one sideband, so the phase accuracy checked
 * here limits how far down the unwanted sideband can go. Some effect tests render sines and
 * measure single frequencies after settling. Others go block by block to follow mode changes and
 * the tail, or feed noise and bad samples into the feedback path.
 */
#include "tests/dsp/effects/ModulationEffectHarness.h"

#include "dsp/effects/pitch/FrequencyShifter.h"
#include "dsp/effects/pitch/HilbertNetwork.h"
#include "dsp/effects/pitch/QuadratureOscillator.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <complex>
#include <numbers>

using namespace Duzar::Ruzave;
using ModulationEffectsTest::Prepared;
using ModulationEffectsTest::Stereo;
using TestSupport::Dsp::goertzelMagnitude;

namespace
{
constexpr float rate = 44100.0f;

/** Freq's normalised value for a frequency in Hz. */
float freqValue(double hz)
{
    // The scale is logarithmic over six decades: 0.01 Hz gives 0, 100 Hz gives 4 / 6 = 0.667 and
    // 10 kHz gives 1.
    return float(std::log10(hz / 0.01) / 6.0);
}

float modeValue(int mode)
{
    // Four modes share the range, so they sit at 0, 1/3, 2/3 and 1.
    return float(mode) / 3.0f;
}

/** Level of frequency f over the last second of a signal. */
double levelAt(const std::vector<float>& signal, double f)
{
    // One second holds whole cycles of any whole-number frequency, so neighbouring tones do not
    // leak into the result. The signal must be at least this long, or the start pointer would fall
    // before its data.
    const size_t length = size_t(rate);
    return goertzelMagnitude(signal.data() + signal.size() - length, length, f, rate);
}

Stereo shiftSine(int mode, double input, double shift, float feedback = 0.0f)
{
    Prepared<FrequencyShifter> rig(rate, 128,
                                   {{FrequencyShifter::mode, modeValue(mode)},
                                    {FrequencyShifter::freq, freqValue(shift)},
                                    {FrequencyShifter::feedback, feedback},
                                    {FrequencyShifter::mix, 1.0f}});
    // Two seconds are rendered because levelAt reads only the last one; the first lets the effect
    // settle.
    const auto x = TestSupport::Dsp::sine(size_t(rate) * 2, input, rate, 0.5f);
    return rig.render(Stereo(x, x));
}

TEST(FrequencyShifter, ModesMoveA1000HzSineWhereTheyShould)
{
    struct Case
    {
        int mode;
        double left, right;
        const char* name;
    };
    const Case cases[] = {{FrequencyShifter::up, 1100, 1100, "Up"},
                          {FrequencyShifter::down, 900, 900, "Down"},
                          {FrequencyShifter::stereo, 900, 1100, "Stereo"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Stereo out = shiftSine(c.mode, 1000.0, 100.0);
        EXPECT_NEAR(levelAt(out.left, c.left), 0.5, 0.01);
        EXPECT_NEAR(levelAt(out.right, c.right), 0.5, 0.01);
        // 2000 - c.left mirrors the wanted frequency about the 1000 Hz input, so 1100 checks 900
        // and the reverse. The factor 0.00316 is -50 dB.
        EXPECT_LT(levelAt(out.left, 2000.0 - c.left), 0.5 * 0.00316);
        EXPECT_LT(levelAt(out.right, 2000.0 - c.right), 0.5 * 0.00316);
        // The input frequency itself must be gone: 0.005 is 40 dB below the sine's amplitude of
        // 0.5.
        EXPECT_LT(levelAt(out.left, 1000.0), 0.005);
    }
}

TEST(FrequencyShifter, RingModulationGivesBothSidebandsAtTheInputsAmplitude)
{
    const Stereo out = shiftSine(FrequencyShifter::upAndDown, 1000.0, 100.0);
    for (const auto* channel : {&out.left, &out.right})
    {
        // Multiplying by a unit sine would split 0.5 into two sidebands of 0.25; expecting 0.5 in
        // each means the up and down shifts are added at full level.
        EXPECT_NEAR(levelAt(*channel, 900.0), 0.5, 0.01);
        EXPECT_NEAR(levelAt(*channel, 1100.0), 0.5, 0.01);
        EXPECT_LT(levelAt(*channel, 1000.0), 0.005);
    }
}

TEST(FrequencyShifter, UnwantedSidebandStaysFiftyDecibelsDownAcrossTheBand)
{
    for (double f : {100.0, 300.0, 1000.0, 5000.0, 10000.0, 15000.0})
    {
        SCOPED_TRACE(f);
        const Stereo out = shiftSine(FrequencyShifter::up, f, 100.0);
        const double wanted = levelAt(out.left, f + 100.0);
        // For the 100 Hz input this sideband falls on 0 Hz, so that case also checks for a DC
        // offset.
        const double unwanted = levelAt(out.left, f - 100.0);
        EXPECT_NEAR(wanted, 0.5, 0.02);
        EXPECT_LT(TestSupport::Dsp::decibels(unwanted / wanted), -50.0);
    }
}

/** Phase of a signal's component at f against a cosine reference, in degrees. */
double phaseAt(const std::vector<double>& y, double f, size_t from)
{
    // Each sample is turned back by the angle a component at f has gained, so that component adds
    // up while others average out. The angle of the sum is its phase, 0 for a plain cosine.
    std::complex<double> sum = 0.0;
    for (size_t n = from; n < y.size(); ++n)
        sum += y[n] * std::polar(1.0, -2.0 * std::numbers::pi * f * double(n) / rate);
    return std::arg(sum) * 180.0 / std::numbers::pi;
}

/** How far chain B's response leads chain A's at f, in degrees, in double precision. */
double leadAt(const double (&a)[6], const double (&b)[6], double f)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * f / rate);
    const std::complex<double> z2 = z1 * z1;
    // Chain B starts with one sample of delay and a sign change, chain A with neither. The
    // sections that follow are all-passes in z^-2, so both responses keep magnitude 1 and differ
    // only in phase.
    std::complex<double> ha = 1.0, hb = -z1;
    for (int i = 0; i < 6; ++i)
    {
        ha *= (a[i] - z2) / (1.0 - a[i] * z2);
        hb *= (b[i] - z2) / (1.0 - b[i] * z2);
    }
    // The angle of the quotient is the phase difference, already folded into -180 to 180 degrees.
    return std::arg(hb / ha) * 180.0 / std::numbers::pi;
}

TEST(HilbertNetwork, ChainsStandNinetyDegreesApartFromFortyHertzUp)
{
    // The two chains evaluated in double precision from the record's own coefficients.
    const HilbertTransformer network;
    double a[6], b[6];
    for (int i = 0; i < 6; ++i)
    {
        // The record holds twelve coefficients in one array: chain A's six first, then chain B's.
        a[i] = network.coefficients[i];
        b[i] = network.coefficients[6 + i];
    }
    // At 40 Hz itself the lead is 90.115 degrees; from 41 Hz up it stays within 0.1.
    EXPECT_NEAR(leadAt(a, b, 40.0), 90.0, 0.12);
    // Steps of 5 % give 129 frequencies, the last near 21.1 kHz, just below half the sample rate.
    for (double f = 41.0; f < 22000.0; f *= 1.05)
        EXPECT_NEAR(leadAt(a, b, f), 90.0, 0.1) << f;
    // Below 40 Hz the chains drift apart; this pins the lead at 20 Hz, so a change of coefficients
    // shows there as well.
    EXPECT_NEAR(leadAt(a, b, 20.0), 96.5, 0.5);
}

TEST(HilbertNetwork, FloatProcessingFollowsTheTwoChains)
{
    for (double f : {60.0, 440.0, 3000.0, 12000.0})
    {
        SCOPED_TRACE(f);
        HilbertTransformer network;
        const size_t length = 44100;
        std::vector<double> inPhase(length), quadrature(length);
        for (size_t n = 0; n < length; ++n)
        {
            HilbertNetwork::process(network, float(std::cos(2.0 * std::numbers::pi * f * double(n) / rate)));
            inPhase[n] = HilbertNetwork::inPhase(network);
            quadrature[n] = HilbertNetwork::quadrature(network);
        }
        // Skipping 4410 samples drops the start-up and leaves 0.9 s, which holds whole cycles of
        // each tested frequency: 54 at 60 Hz, 10800 at 12 kHz.
        double lead = phaseAt(quadrature, f, 4410) - phaseAt(inPhase, f, 4410);
        // The two phases may lie on either side of the ±180 degree jump: a difference of -270 is
        // folded to 90.
        lead = std::remainder(lead, 360.0);
        EXPECT_NEAR(lead, 90.0, 0.15);
        // A unit cosine has an rms of sqrt(0.5), so this checks that the chain leaves the level
        // alone.
        EXPECT_NEAR(TestSupport::Dsp::rmsOf(std::vector<float>(inPhase.begin() + 4410, inPhase.end())),
                    std::sqrt(0.5), 0.01);
    }
}

TEST(QuadratureOscillator, SineAndNegatedCosineStayCloseOverACycle)
{
    QuadratureOscillator oscillator;
    oscillator.reset();
    oscillator.increment = int32_t(1u << 20); // 4096 steps per cycle
    double worst = 0.0;
    for (int i = 0; i < 4096; ++i)
    {
        oscillator.step();
        // The phase is a 32-bit fraction of a cycle, with 2^32 standing for a full turn. It is
        // read after step(), since the sine and negated cosine belong to the advanced phase.
        const double angle = 2.0 * std::numbers::pi * double(oscillator.phase) / 4294967296.0;
        worst = std::max(worst, std::fabs(oscillator.sine - std::sin(angle)));
        worst = std::max(worst, std::fabs(oscillator.negatedCosine + std::cos(angle)));
    }
    EXPECT_LT(worst, 5e-6);
    // 4096 × 2^20 = 2^32, so the unsigned phase wraps to exactly 0 after the full cycle.
    EXPECT_EQ(oscillator.phase, 0u);
}

TEST(FrequencyShifter, FreqBelowAMillionthOfTheRateStandsTheOscillatorStill)
{
    // At 44.1 kHz the limit is 0.0441 Hz: 0.9 millionths give 0.0397 Hz and stop the oscillator,
    // 1.1 give 0.0485 Hz and let it run.
    Prepared<FrequencyShifter> rig(rate, 128, {{FrequencyShifter::freq, freqValue(0.9e-6 * rate)}});
    EXPECT_EQ(rig.effect->getIncrement(), 0);
    rig.effect->setParameter(FrequencyShifter::freq, freqValue(1.1e-6 * rate));
    EXPECT_GT(rig.effect->getIncrement(), 0);
    rig.effect->setParameter(FrequencyShifter::freq, 1.0f);
    // The increment is Freq / rate × 2^32, written as twice the ratio times 2^31. The ratio is
    // rounded to float before scaling, and the expectation must do the same to match to the last
    // digit.
    EXPECT_EQ(rig.effect->getIncrement(), int32_t(double(float(2.0f * 10000.0f / rate)) * 2147483648.0));
}

TEST(FrequencyShifter, ModeChangeAtFullMixWaitsForTheWetSignalToFade)
{
    Prepared<FrequencyShifter> rig(rate, 128, {{FrequencyShifter::freq, freqValue(100.0)}});
    Stereo block(128, 0.1f, 0.1f);
    rig.effect->setParameter(FrequencyShifter::mode, modeValue(FrequencyShifter::down));
    int blocks = 0;
    // The limit of 1000 blocks ends the loop when the switch never comes, and the check after it
    // then fails.
    while (rig.effect->getActiveMode() != FrequencyShifter::down && blocks < 1000)
    {
        const float mixBefore = rig.effect->getMix();
        rig.processBlock(block, 0);
        ++blocks;
        // The new mode may take over only once the mix is below 0.01, where the jump is hardly
        // heard; until then the mix must not rise.
        if (rig.effect->getActiveMode() == FrequencyShifter::down)
            EXPECT_LT(rig.effect->getMix(), 0.01f);
        else
            EXPECT_LE(rig.effect->getMix(), mixBefore);
    }
    EXPECT_GT(blocks, 10);
    EXPECT_LT(blocks, 1000);
    // 400 blocks are about 1.2 s, time for the mix to climb back after the switch.
    for (int i = 0; i < 400; ++i)
        rig.processBlock(block, 0);
    EXPECT_NEAR(rig.effect->getMix(), 1.0f, 0.001f);
}

TEST(FrequencyShifter, ModeChangeAtZeroMixSwitchesAtTheNextBlock)
{
    Prepared<FrequencyShifter> rig(rate, 128, {{FrequencyShifter::mix, 0.0f}});
    rig.effect->setParameter(FrequencyShifter::mode, modeValue(FrequencyShifter::stereo));
    Stereo block(128, 0.25f, -0.25f);
    rig.processBlock(block, 0);
    EXPECT_EQ(rig.effect->getActiveMode(), FrequencyShifter::stereo);
    // Mix 0 passes the input plus the denormal guard.
    EXPECT_EQ(block.left[5], 0.25f + 1e-8f);
    // In float the guard is lost on the left, where the next value above 0.25 is about 3e-8 away.
    // It moves -0.25 one step of about 1.5e-8 towards zero, so only this channel shows that it was
    // added.
    EXPECT_EQ(block.right[5], -0.25f + 1e-8f);
}

TEST(FrequencyShifter, FullFeedbackStaysBoundedOnFullScaleNoise)
{
    for (int mode : {0, 1, 2, 3})
    {
        SCOPED_TRACE(mode);
        Prepared<FrequencyShifter> rig(rate, 128,
                                       {{FrequencyShifter::mode, modeValue(mode)},
                                        {FrequencyShifter::freq, freqValue(37.0)},
                                        {FrequencyShifter::feedback, 1.0f}});
        // Ten seconds give a loop whose gain is slightly above 1 time to grow past the limit of 2.
        Stereo noise = ModulationEffectsTest::noiseStereo(size_t(rate) * 10, 7, 1.0f);
        const Stereo out = rig.render(noise);
        EXPECT_TRUE(TestSupport::Dsp::allFinite(out.left));
        EXPECT_LE(TestSupport::Dsp::peakOf(out.left), 2.0);
        EXPECT_LE(TestSupport::Dsp::peakOf(out.right), 2.0);
    }
}

TEST(FrequencyShifter, SilentInputKeepsProcessingForTheTailThenReportsSilence)
{
    Prepared<FrequencyShifter> rig(rate, 100);
    Stereo block(100, 0.0f, 0.0f);
    rig.processBlock(block, 0);
    int rendered = 0;
    while ((rig.processBlock(block, vqDSP::flagInputSilent) & vqDSP::flagOutputSilent) == 0 &&
           rendered < 1000)
        ++rendered;
    // The tail is 0.2 s, or 8820 samples. 88 blocks of 100 cover 8800, and the remaining 20 need
    // one more, so 89 blocks are rendered.
    EXPECT_EQ(rendered, int(0.2f * rate) / 100 + 1);
}

TEST(FrequencyShifter, NotANumberInputNeverLeavesNorSticks)
{
    Prepared<FrequencyShifter> rig(rate, 128, {{FrequencyShifter::feedback, 1.0f}});
    Stereo bad(256, 0.1f, 0.1f);
    bad.left[3] = NAN;
    bad.right[7] = INFINITY;
    // Finite, but close to the float limit of about 3.4e38, so merely doubling it overflows to
    // infinity.
    bad.left[9] = 3e38f;
    const Stereo cleaned = rig.render(bad, 0, true);
    EXPECT_TRUE(TestSupport::Dsp::allFinite(cleaned.left));
    EXPECT_TRUE(TestSupport::Dsp::allFinite(cleaned.right));
    const auto x = TestSupport::Dsp::sine(size_t(rate), 1000.0, rate, 0.5f);
    // The same rig goes on with clean input; at full feedback, a bad value left in its state would
    // keep circulating and show up here.
    const Stereo out = rig.render(Stereo(x, x));
    EXPECT_TRUE(TestSupport::Dsp::allFinite(out.left));
    // Freq is not set in this rig, so the tone is expected 0.316 Hz above the input, which is 0.01
    // × 10^1.5, a quarter of the way along the Freq scale.
    EXPECT_GT(levelAt(out.left, 1000.0 + 0.316), 0.1);
}
} // namespace
