/*
 * Feeds the vocoder a modulator on one channel and a carrier on the other, by default left and
 * right, and checks the sound, the envelopes and the filter coefficients. Parameters are set first
 * and prepare() called before anything is read or rendered. The audio tests run both modes and
 * compare levels or exact samples. The others read internal values through getters, and the band
 * test works out the expected coefficients on its own.
 */
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/pitch/Vocoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::Rig;

namespace
{
constexpr float digitalMode = 0.0f, analogMode = 1.0f;

/** A buzzy carrier: a sawtooth at 110 Hz. */
std::vector<float> saw(size_t length, float sampleRate, float amplitude = 0.5f)
{
    std::vector<float> x(length);
    for (size_t i = 0; i < length; ++i)
    {
        // The phase is computed afresh from the index, so no rounding error builds up over long
        // signals. It runs from 0 to 1 and is mapped to -1 to +1.
        const double p = std::fmod(double(i) * 110.0 / sampleRate, 1.0);
        x[i] = amplitude * float(2.0 * p - 1.0);
    }
    return x;
}

// Root mean square from index from to the end. from must be less than the size, or the division is
// by zero.
double rms(const std::vector<float>& x, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(x.size() - from));
}
} // namespace

TEST(Vocoder, SilentModulatorGivesNearlySilenceInBothModes)
{
    for (float sampleRate : {48000.0f, 96000.0f})
        for (float mode : {digitalMode, analogMode})
        {
            SCOPED_TRACE(sampleRate);
            SCOPED_TRACE(mode);
            Rig<Vocoder> rig(sampleRate, 512);
            rig.set(Vocoder::paramMode, mode);
            rig.prepare();
            const size_t n = size_t(sampleRate);
            const auto carrier = saw(n, sampleRate);
            const auto out = rig.render(std::vector<float>(n, 0.0f), carrier);
            // Only the second half counts, once the start has died away. The limit is a thousandth
            // of the carrier's level, 60 dB down.
            EXPECT_LT(rms(out.left, n / 2), 1e-3 * rms(carrier, 0));

            // A modulator makes it speak.
            Rig<Vocoder> spoken(sampleRate, 512);
            spoken.set(Vocoder::paramMode, mode);
            spoken.prepare();
            const auto voiced = spoken.render(TestSupport::Dsp::noise(n, 5, 0.3f), carrier);
            // The counterpart: with noise as modulator the output must exceed a hundredth of the
            // carrier, so a vocoder that is always silent cannot pass.
            EXPECT_GT(rms(voiced.left, n / 2), 1e-2 * rms(carrier, 0));
        }
}

TEST(Vocoder, ModulatorRightSwapsTheChannelsAndBothOutputsAreEqual)
{
    const float sampleRate = 48000.0f;
    const auto voice = TestSupport::Dsp::noise(24000, 8, 0.3f);
    const auto carrier = saw(24000, sampleRate);
    for (float mode : {digitalMode, analogMode})
    {
        SCOPED_TRACE(mode);
        Rig<Vocoder> left(sampleRate, 512), right(sampleRate, 512);
        left.set(Vocoder::paramMode, mode);
        right.set(Vocoder::paramMode, mode);
        // This rig takes its modulator from the right, so its inputs are passed in the opposite
        // order below and must give identical samples.
        right.set(Vocoder::paramModulator, 1.0f);
        left.prepare();
        right.prepare();
        const auto a = left.render(voice, carrier);
        const auto b = right.render(carrier, voice);
        EXPECT_EQ(a.left, b.left);
        EXPECT_EQ(a.left, a.right);
        EXPECT_EQ(b.left, b.right);
    }
}

TEST(Vocoder, DecimationFollowsTheRate)
{
    struct Case
    {
        float rate;
        int32_t factor;
    };
    // The factor doubles with the rate, so the rate after decimation stays at 22.05 or 24 kHz.
    for (const Case& c : {Case{44100.0f, 2}, Case{48000.0f, 2}, Case{88200.0f, 4}, Case{96000.0f, 4}})
    {
        SCOPED_TRACE(c.rate);
        Rig<Vocoder> rig(c.rate, 512);
        rig.prepare();
        EXPECT_EQ(rig.effect.getDecimationFactor(), c.factor);
    }
}

TEST(Vocoder, ReleaseAtNinetyNinePercentHoldsTheEnvelopes)
{
    const float sampleRate = 48000.0f;
    Rig<Vocoder> rig(sampleRate, 512);
    rig.set(Vocoder::paramRelease, 0.99f);
    rig.set(Vocoder::paramModHigh, 0.5f);
    rig.prepare();
    rig.render(TestSupport::Dsp::noise(24000, 4, 0.5f), saw(24000, sampleRate));
    std::vector<float> held(24);
    // Only the 14 bands in use are stored. The rest of the vector stays unused.
    for (int k = 0; k < 14; ++k)
        held[k] = rig.effect.getBand(k).envelope;
    const float highHeld = rig.effect.getHighEnvelope();
    // Envelopes stuck at zero would pass the comparison below without holding anything, so one
    // band must first show a level.
    EXPECT_GT(held[5], 0.0f);
    // A full second of silent modulator, during which no envelope may fall at all.
    rig.render(std::vector<float>(48000, 0.0f), saw(48000, sampleRate));
    for (int k = 0; k < 14; ++k)
        EXPECT_GE(rig.effect.getBand(k).envelope, held[k]) << k;
    EXPECT_GE(rig.effect.getHighEnvelope(), highHeld);
}

TEST(Vocoder, FormantShiftResamplesTheModulatorFrame)
{
    Rig<Vocoder> rig(48000.0f, 512);
    // The output has room for two values per input value, which is the most the largest factor
    // here produces.
    std::vector<float> frame(Vocoder::frameLength, 0.25f), out(2 * Vocoder::frameLength);
    struct Case
    {
        float stored;
        int32_t low, high;
    };
    // Factor 2 gives two values per source step, 1438 or 1439 by the last rounding of the factor.
    for (const Case& c : {Case{0.0f, 1438, 1439}, Case{1.0f, 359, 361}})
    {
        SCOPED_TRACE(c.stored);
        rig.set(Vocoder::paramFormant, c.stored);
        rig.prepare();
        const int32_t count = Vocoder::resampleFrame(frame.data(), rig.effect.getFormantFactor(), out.data(),
                                                     int32_t(out.size()));
        EXPECT_GE(count, c.low);
        EXPECT_LE(count, c.high);
    }
}

TEST(Vocoder, GeometricBankMatchesTheBandFormula)
{
    const double sampleRate = 48000.0;
    Rig<Vocoder> rig(float(sampleRate), 512);
    rig.prepare();
    std::vector<float> l(512, 0.0f), r(512, 0.0f);
    rig.run(l, r);
    ASSERT_EQ(rig.effect.getBandsInUse(), 14);
    const double pi = 3.14159265358979323846;
    // 16^0.25 is 2, so the lowest band lies at 100 Hz. The highest is 2000 * 4^0.793, about 6 kHz.
    const double low = 2.0 * pi * 50.0 * std::pow(16.0, 0.25) / sampleRate;
    const double high = 2.0 * pi * 1000.0 * 2.0 * std::pow(4.0, double(0.793f)) / sampleRate;
    // 14 bands have 13 steps between them, each a factor of about 1.37.
    const double ratio = std::pow(high / low, 1.0 / 13.0);
    const double damping = 0.4 * 0.25 + 0.05;
    for (int k = 0; k < 14; ++k)
    {
        SCOPED_TRACE(k);
        // The angle is doubled because the bank runs at half the sample rate: the decimation
        // factor at 48 kHz is 2.
        const double theta = low * 2.0 * std::pow(ratio, k);
        const double c = 1.0 - std::cos(theta), a = 0.5 * damping;
        // With damping 0.15, a is 0.075. The tolerances below scale with this value, since the low
        // bands have much smaller coefficients than the high ones.
        const double expected = std::sqrt(a * c * a * c + 2.0 * c) - a * c;
        EXPECT_NEAR(rig.effect.getBand(k).carrierCoefficient, expected, 1e-4 * expected);
        // The second carrier coefficient is 5 % lower than the first, so the two stages are tuned
        // slightly apart.
        EXPECT_NEAR(rig.effect.getBand(k).carrierSecondCoefficient, 0.95 * expected, 1e-4 * expected);
        EXPECT_NEAR(rig.effect.getBand(k).modulatorCoefficient, expected, 1e-4 * expected);
    }
}
