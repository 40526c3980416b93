// The four-band EQ as a library object: its gain laws against closed forms, the bandwidth guard
// during glides, the one-block glide, the cuts against a double-precision model of the two
// one-pole sections, the display curve and the silence rule.
#include "tests/dsp/effects/EqualiserTestSupport.h"

#include "dsp/effects/eq/FourBandEQ.h"
#include "dsp/foundation/FourCharCode.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

using namespace Duzar::Ruzave;
using EqualiserTest::Rig;

namespace
{
using EQ = FourBandEQ;

/** The normalised value of a frequency on an exponential scale min … max. */
float expNormalised(double hz, double min, double max)
{
    // Returns 0 at min and 1 at max; 1000 Hz on 40 … 16000 gives ln 25 / ln 400 = 0.537. All three
    // frequencies must be positive.
    return float(std::log(hz / min) / std::log(max / min));
}

/** |H| in dB of the high cut (one-pole low-pass c/(1 − (1 − c)z⁻¹)) followed by the low cut (its
    input less a one-pole low-pass of it), in double precision. */
double cutsModelDb(double highCut, double lowCut, double frequency, double rate)
{
    // The cut arguments are one-pole coefficients, not frequencies. The sections run in series, so
    // their responses multiply. The frequency must be above 0: there the low cut's response is
    // zero and its logarithm has no finite value.
    const std::complex<double> zInv = std::polar(1.0, -2.0 * M_PI * frequency / rate);
    const std::complex<double> lowPass = highCut / (1.0 - (1.0 - highCut) * zInv);
    const std::complex<double> highPass = 1.0 - lowCut / (1.0 - (1.0 - lowCut) * zInv);
    return 20.0 * std::log10(std::abs(lowPass * highPass));
}
} // namespace

TEST(FourBandEQ, FlatSettingsPassTheMidRangeWithinHalfADecibel)
{
    Rig<EQ> rig(44100.0f);
    rig.effect->setParameter(EQ::lowCut, 0.0f);  // 10 Hz
    rig.effect->setParameter(EQ::highCut, 1.0f); // 20 kHz
    // Gain terms of zero take the shelves and bells out of the sum, so the sweep below measures
    // little more than the two opened cuts.
    for (EQ::Control c : {EQ::lowShelfGain, EQ::midGainTerm, EQ::hiMidGainTerm, EQ::highShelfGain})
        EXPECT_FLOAT_EQ(rig.effect->getTarget(c), 0.0f);
    for (double f = 100.0; f <= 5000.0; f *= 1.5)
    {
        SCOPED_TRACE(f);
        EXPECT_NEAR(rig.gainDb(f), 0.0, 0.5);
    }
}

// A band's gain term is (g − 1)/2 with g = exp(0.23 · dB/2): +15 dB gives 2.306, −15 dB gives
// −0.411. Q at 0.5 narrows the bandwidth from 1.75 to 0.9, and a cut doubles that to 1.8.
TEST(FourBandEQ, GainTermsAndBandwidthFollowTheGainLaws)
{
    Rig<EQ> rig(44100.0f);
    struct Case
    {
        float gain, q;
        double gainTerm, bandwidth;
    };
    const Case cases[] = {
        {1.0f, 0.5f, (std::exp(7.5 * 0.23) - 1.0) / 2.0, 1.75 - 0.85},          // +15 dB: (5.61 − 1)/2
        {0.0f, 0.5f, (std::exp(-7.5 * 0.23) - 1.0) / 2.0, 2.0 * (1.75 - 0.85)}, // −15 dB: twice as wide
        {0.5f, 0.0f, 0.0, 1.75},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.gain);
        for (int band = 0; band < 2; ++band)
        {
            const int64_t base = band == 0 ? EQ::midGain : EQ::hiMidGain;
            rig.effect->setParameter(base, c.gain);
            // In both bands the Q parameter sits two places after the gain, so one offset serves
            // both; reordering the parameters would break this.
            rig.effect->setParameter(base + 2, c.q);
            const auto term = band == 0 ? EQ::midGainTerm : EQ::hiMidGainTerm;
            const auto width = band == 0 ? EQ::midBandwidth : EQ::hiMidBandwidth;
            EXPECT_NEAR(rig.effect->getTarget(term), c.gainTerm, 1e-5);
            EXPECT_NEAR(rig.effect->getTarget(width), c.bandwidth, 1e-5);
        }
    }
    EXPECT_NEAR((std::exp(7.5 * 0.23) - 1.0) / 2.0, (5.61 - 1.0) / 2.0, 2e-3);

    // The boost is heard at the centre: about +15 dB less what the cuts take.
    rig.effect->setParameter(EQ::lowCut, 0.0f);
    rig.effect->setParameter(EQ::highCut, 1.0f);
    // The last case above left both bands at 0 dB, so the mid band alone colours the response
    // here. Its high Q keeps the boost away from the 100 Hz probe.
    rig.effect->setParameter(EQ::midGain, 1.0f);
    rig.effect->setParameter(EQ::midQ, 1.0f);
    rig.effect->setParameter(EQ::midFreq, expNormalised(1000.0, 40.0, 16000.0));
    EXPECT_NEAR(rig.gainDb(1000.0), 15.0, 1.5);
    EXPECT_NEAR(rig.gainDb(100.0), 0.0, 1.0);
}

// The guard depends on whether anything glides, not on the band's own settings. The mid band is
// settled first, then an unrelated parameter is moved, and the bandwidth in use is read during and
// after that glide.
TEST(FourBandEQ, AHighMidBandRunsWithTheGuardedBandwidthOnlyWhileGliding)
{
    Rig<EQ> rig(44100.0f, 512);
    rig.effect->setParameter(EQ::midGain, 0.0f); // cut: the bandwidth doubles to 3.5
    rig.effect->setParameter(EQ::midQ, 0.0f);
    rig.effect->setParameter(EQ::midFreq, 1.0f); // 16 kHz
    // Preparing settles the current values on their targets, so the coefficient and bandwidth read
    // next are final and no glide is pending yet.
    rig.effect->prepare(rig.stream.get());
    const float c = rig.effect->getCurrent(EQ::midCoefficient);
    EXPECT_NEAR(c, 0.524, 1e-3);
    EXPECT_FLOAT_EQ(rig.effect->getCurrent(EQ::midBandwidth), 3.5f);

    // With c = 0.524, n is 1.456; n³ is 3.087 and its factor 0.618, so the sum is 3.364. That is
    // below the wanted 3.5, so the guard takes effect.
    const double n = 1.98 - double(c);
    const double guarded = std::min(3.5, n + n * n * n * (0.3 + 0.15 * n * n));
    EXPECT_NEAR(guarded, 3.364, 1e-3);

    const auto input = EqualiserTest::noise(512, 3, 0.5f);
    int64_t flags = 0;
    rig.effect->setParameter(EQ::output, 0.7f); // any glide guards every band
    rig.processBlock({input, input}, flags);
    // One block of 512 frames covers 512 · 32/44100, about 37 % of the glide, so the guard is
    // still on when this is read.
    EXPECT_NEAR(rig.effect->getMidBandwidthInUse(), guarded, 1e-4);
    // The remaining glide needs a few blocks; the limit of 100 keeps a glide that never finishes
    // from hanging the test.
    for (int b = 0; b < 100 && rig.effect->areSettingsChanged(); ++b)
        rig.processBlock({input, input}, flags);
    EXPECT_FALSE(rig.effect->areSettingsChanged());
    EXPECT_FLOAT_EQ(rig.effect->getMidBandwidthInUse(), 3.5f);
}

TEST(FourBandEQ, HighShelfCoefficientNeverExceedsOne)
{
    // Nor turns negative where 20 kHz lies past Nyquist.
    for (float rate : {8000.0f, 11025.0f, 16000.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f})
        for (float gain : {0.0f, 0.5f, 1.0f})
            for (float frequency : {0.0f, 0.5f, 1.0f})
            {
                SCOPED_TRACE(::testing::Message() << rate << " " << gain << " " << frequency);
                Rig<EQ> rig(rate);
                rig.effect->setParameter(EQ::highGain, gain);
                rig.effect->setParameter(EQ::highFreq, frequency);
                const float x = rig.effect->getTarget(EQ::highShelfCoefficient);
                EXPECT_LE(x, 1.0f);
                EXPECT_GT(x, 0.0f);
            }
    Rig<EQ> rig(44100.0f);
    rig.effect->setParameter(EQ::highGain, 1.0f);
    rig.effect->setParameter(EQ::highFreq, 1.0f);
    // The largest boost at the highest frequency reaches the ceiling at this rate, so equality
    // shows that the limit itself is in force, which the upper bound in the loop cannot show.
    EXPECT_FLOAT_EQ(rig.effect->getTarget(EQ::highShelfCoefficient), 1.0f); // held, not above
}

TEST(FourBandEQ, DefaultCutsPassTheBandAndRollOffSixDecibelsPerOctave)
{
    Rig<EQ> rig(48000.0f);
    EXPECT_NEAR(rig.effect->getLowCutHz(), 100.0f, 0.1f);
    EXPECT_NEAR(rig.effect->getHighCutHz(), 2000.0f, 1.0f);
    // The model is fed the effect's own coefficients, so the sweep checks the filter structure.
    // Whether the coefficients suit 100 Hz and 2 kHz is left to the −3 dB checks after it.
    const double hc = rig.effect->getTarget(EQ::highCutCoefficient);
    const double lc = rig.effect->getTarget(EQ::lowCutCoefficient);
    for (double f : {25.0, 50.0, 100.0, 300.0, 1000.0, 2000.0, 4000.0, 8000.0})
    {
        SCOPED_TRACE(f);
        EXPECT_NEAR(rig.gainDb(f), cutsModelDb(hc, lc, f, 48000.0), 0.05);
    }
    EXPECT_NEAR(rig.gainDb(100.0), -3.0, 0.6);
    EXPECT_NEAR(rig.gainDb(2000.0), -3.0, 0.6);
    EXPECT_NEAR(rig.gainDb(12.5) - rig.gainDb(25.0), -6.0, 0.3);
    // A digital one-pole low-pass flattens towards Nyquist, so its slope strays further from 6 dB
    // per octave than the low cut's does, hence the wider tolerance.
    EXPECT_NEAR(rig.gainDb(8000.0) - rig.gainDb(4000.0), -6.0, 1.0);
    EXPECT_GT(rig.gainDb(500.0), -0.5);
}

TEST(FourBandEQ, AChangeGlidesLinearlyOverABlockAndNeverJumps)
{
    // The ramp step is 32/rate, or 1/block size for blocks longer than rate/32: a 2048-frame block
    // arrives in one block, a 512-frame block goes 512·32/48000 of the way and the next go on.
    struct Case
    {
        int32_t block;
        // The part of the way from the old gain to the new one covered after one whole block: all
        // of it for 2048 frames, 0.341 for 512.
        double shareAfterOneBlock;
    };
    for (const Case c : {Case{2048, 1.0}, Case{512, 512.0 * 32.0 / 48000.0}})
    {
        SCOPED_TRACE(c.block);
        Rig<EQ> rig(48000.0f, c.block);
        const float before = rig.effect->getCurrent(EQ::outputGain);
        rig.effect->setParameter(EQ::output, 1.0f); // +20 dB
        const float after = rig.effect->getTarget(EQ::outputGain);
        EXPECT_NEAR(after, 10.0f, 1e-3f);
        EXPECT_FLOAT_EQ(rig.effect->getCurrent(EQ::outputGain), before);

        const std::vector<float> level(size_t(c.block), 0.25f);
        int64_t flags = 0;
        // Half a block must cover half the share, which shows that the glide is linear. For 2048
        // it also shows that the step follows the prepared block size: these 1024 frames reach
        // 0.5, where 32/rate would give 0.68.
        const auto half = rig.processBlock({std::vector<float>(level.begin(), level.begin() + c.block / 2),
                                            std::vector<float>(level.begin(), level.begin() + c.block / 2)},
                                           flags);
        EXPECT_NEAR(rig.effect->getCurrent(EQ::outputGain),
                    before + 0.5 * c.shareAfterOneBlock * (after - before), 2e-3);
        std::vector<float> out = half.left;
        // Forty more blocks are far beyond the three that the 512-frame case needs, so the gain
        // has arrived in both cases.
        for (int b = 0; b < 40; ++b)
        {
            const auto next = rig.processBlock({level, level}, flags);
            out.insert(out.end(), next.left.begin(), next.left.end());
        }
        EXPECT_NEAR(rig.effect->getCurrent(EQ::outputGain), after, 1e-3f);
        // The input is constant, so a step between neighbouring samples comes from the gain or the
        // filters, not from the signal. The scan includes the seams between blocks.
        double largestStep = 0.0;
        for (size_t i = 1; i < out.size(); ++i)
            largestStep = std::max(largestStep, double(std::fabs(out[i] - out[i - 1])));
        EXPECT_LT(largestStep, 0.05); // no jump
    }
}

TEST(FourBandEQ, DisplayCurveHasTheMidBumpOnlyAboveTheGainThreshold)
{
    Rig<EQ> rig(48000.0f);
    size_t size = 0;
    const auto* count = static_cast<const int32_t*>(rig.effect->getProperty(EQ::codeCurvePointCount, &size));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(*count, 512);

    struct Case
    {
        float midGain;
        bool bump;
    };
    // The bump is 15 · (2 · gain − 1) dB: +3 dB at 0.6 and −9 dB at 0.2. At 0.5004 it would be
    // 0.012 dB, which counts as flat.
    const Case cases[] = {{0.5f, false}, {0.5004f, false}, {0.6f, true}, {0.2f, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.midGain);
        rig.effect->setParameter(EQ::midGain, c.midGain);
        rig.effect->setParameter(EQ::midFreq, 0.5f);
        const auto* flat = static_cast<const float*>(rig.effect->getProperty(fourCharCode("eqcv"), &size));
        ASSERT_NE(flat, nullptr);
        EXPECT_EQ(size, 511u * 4u);
        // The values are copied because the pointer leads into memory of the effect, which the
        // next query may draw over.
        const std::vector<float> withBand(flat, flat + 511);
        // The same curve without the mid band's term (gain at 0 dB) shows the bump alone.
        rig.effect->setParameter(EQ::midGain, 0.5f);
        const auto* base = static_cast<const float*>(rig.effect->getProperty(EQ::codeCurve, &size));
        // The band's centre maps to (0.867 · 0.5 + 0.1) · 511 = 272.6, so the value at index 272
        // is compared.
        const int32_t centre = int32_t((0.867f * 0.5f + 0.1f) * 511.0f);
        const float expected = c.bump ? 15.0f * (2.0f * c.midGain - 1.0f) : 0.0f;
        EXPECT_NEAR(withBand[size_t(centre)] - base[centre], expected, 0.05f);
    }
}

TEST(FourBandEQ, StoredShelfFrequenciesOutsideTheRangeKeepTheCurveOnItsArray)
{
    Rig<EQ> rig(48000.0f);
    // Opposite shelf gains make both shelves visible in the curve; with flat shelves their
    // frequencies would not matter and the comparison would prove nothing.
    rig.effect->setParameter(EQ::lowGain, 1.0f);
    rig.effect->setParameter(EQ::highGain, 0.0f);
    struct Case
    {
        float stored, held;
    };
    for (const Case c : {Case{7.0f, 1.0f}, Case{-3.0f, 0.0f}})
    {
        SCOPED_TRACE(c.stored);
        // The reference is drawn with the frequencies at the end of the range, then the same curve
        // is requested with 7 or −3 stored. Equal curves show that the excess is held at that end.
        rig.effect->setParameter(EQ::lowFreq, c.held);
        rig.effect->setParameter(EQ::highFreq, c.held);
        size_t size = 0;
        const auto* p = static_cast<const float*>(rig.effect->getProperty(EQ::codeCurve, &size));
        const std::vector<float> reference(p, p + 511);
        rig.effect->setParameter(EQ::lowFreq, c.stored);
        rig.effect->setParameter(EQ::highFreq, c.stored);
        p = static_cast<const float*>(rig.effect->getProperty(EQ::codeCurve, &size));
        for (size_t i = 0; i < 511; ++i)
            ASSERT_FLOAT_EQ(p[i], reference[i]) << i;
    }
}

TEST(FourBandEQ, SilentInputStopsAfterTheTailUnlessAGlideIsPending)
{
    Rig<EQ> rig(48000.0f, 512);
    const std::vector<float> silence(512, 0.0f);
    std::vector<float> left(512, 7.0f), right(512, 7.0f);
    const float* in[2] = {silence.data(), silence.data()};
    float* out[2] = {left.data(), right.data()};
    int64_t flags = 0;
    // A block with sounding input starts the tail countdown afresh, whatever the samples contain.
    rig.effect->process(in, out, 512, &flags, 0);
    int blocks = 0;
    while ((flags & vqDSP::flagOutputSilent) == 0 && blocks < 100)
    {
        flags = vqDSP::flagInputSilent;
        rig.effect->process(in, out, 512, &flags, 0);
        ++blocks;
    }
    // The tail is 9600 frames. Eighteen silent blocks leave 384, the nineteenth uses them up, and
    // the twentieth finds the tail spent and sets the flag.
    EXPECT_EQ(blocks, int(0.2 * 48000 / 512) + 2); // 0.2 s of tail, then the silent block
    std::fill(left.begin(), left.end(), 7.0f);
    flags = vqDSP::flagInputSilent;
    rig.effect->process(in, out, 512, &flags, 0);
    EXPECT_NE(flags & vqDSP::flagOutputSilent, 0);
    EXPECT_EQ(left[0], 7.0f); // untouched

    rig.effect->setParameter(EQ::output, 0.9f);
    // The word arrives with the output already marked silent, so the effect has to clear that bit
    // itself when a glide is still owed.
    flags = vqDSP::flagInputSilent | vqDSP::flagOutputSilent;
    rig.effect->process(in, out, 512, &flags, 0);
    EXPECT_EQ(flags & vqDSP::flagOutputSilent, 0); // the glide is carried out
    // The marker 7 is gone: the block was really written, and with silence.
    EXPECT_LT(std::fabs(left[0]), 1e-6f);
}

TEST(FourBandEQ, StaysFiniteAtEveryExtreme)
{
    for (float rate : {8000.0f, 11025.0f, 22050.0f, 48000.0f, 192000.0f})
        for (float x : {0.0f, 1.0f})
        {
            SCOPED_TRACE(::testing::Message() << rate << " " << x);
            Rig<EQ> rig(rate);
            // Neighbouring parameters get opposite ends of their range, and the second value of x
            // swaps them, so each parameter meets both ends at each rate.
            for (int64_t i = 0; i < EQ::parameterCount; ++i)
                rig.effect->setParameter(i, (i % 2 == 0) ? x : 1.0f - x);
            const auto in = EqualiserTest::noise(size_t(rate) / 2, 9);
            const auto out = rig.render({in, in});
            EXPECT_LT(EqualiserTest::largestMagnitude(out), 1e3);
        }
}

// The low shelf's one-pole section turns unstable where its coefficient passes 2: at the lowest
// rates a high Low Freq with a deep Low Gain cut asks for more. There the coefficient is held
// where the bilinear low-pass it stands for has its corner at 0.45 of the rate; at 22.05 kHz and
// above every setting keeps the unheld coefficient, 13·f / (g·rate).
TEST(FourBandEQ, TheLowShelfStaysStableAtLowRatesAndUnchangedAtNormalOnes)
{
    // tan(0.45π) is 6.314, so the limit is 2 · 6.314/7.314 = 1.727, a margin below the stability
    // bound of 2.
    const double heldLimit = 2.0 * std::tan(M_PI * 0.45) / (1.0 + std::tan(M_PI * 0.45));
    for (float rate : {8000.0f, 11025.0f, 16000.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f})
        for (float lowGain : {0.0f, 0.25f, 0.5f, 1.0f})
        {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, Low Gain " << lowGain);
            Rig<EQ> rig(rate);
            rig.effect->setParameter(EQ::lowFreq, 1.0f);
            rig.effect->setParameter(EQ::lowGain, lowGain);
            const double g = std::exp((double(lowGain) - 0.5) * 15.0 * 0.115);
            // At the deepest cut g is 0.422. At 8 kHz the unheld value is 3.85 and the limit
            // applies; at 22.05 kHz it is 1.40 and stays as it is. At 16 kHz, 1.93 is held too,
            // although it is still under 2.
            const double unheld = 13.0 * 1000.0 / (g * double(rate));
            const double coefficient = rig.effect->getTarget(EQ::lowShelfCoefficient);
            EXPECT_NEAR(coefficient, std::min(unheld, heldLimit), 1e-6 * unheld);
            if (rate >= 22050.0f)
            {
                // Checks the arithmetic behind the expected value: from this rate on, the minimum
                // above picks the unheld coefficient.
                EXPECT_LT(unheld, heldLimit);
            }
            const auto in = EqualiserTest::noise(size_t(rate) / 4, 11);
            const auto out = rig.render({in, in});
            EXPECT_LT(EqualiserTest::largestMagnitude(out), 1e3);
        }
}
