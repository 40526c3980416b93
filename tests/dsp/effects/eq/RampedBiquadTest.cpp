// The ramped second-order stage: every shape against the analog prototype it is the bilinear image
// of, the ramp's length and order of events, and the designs that leave the signal alone.
#include "dsp/effects/eq/RampedBiquad.h"

#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace
{
using Duzar::Ruzave::RampedBiquad;
using TestSupport::Dsp::goertzelMagnitude;
using TestSupport::Dsp::noise;
using TestSupport::Dsp::sine;
using Complex = std::complex<double>;

constexpr double pi = 3.14159265358979323846;

// The analog prototypes, evaluated at the bilinear image of a probe frequency: with both given as
// fractions of Nyquist, s = j·tan(π·probe/2) / tan(π·centre/2).
double closedFormMagnitude(int64_t shape, double centre, double damping, double gainDb, double probe)
{
    // At the centre the two tangents cancel and s = j, which makes gains easy to check by hand: a
    // first-order low-pass gives 1/|1 + j| = 0.707.
    const Complex s(0.0, std::tan(pi * probe / 2) / std::tan(pi * centre / 2));
    // Damping is the inverse of Q, and at the centre a second-order low-pass has a gain of exactly
    // Q: a damping of 0.25 gives 4, or +12 dB.
    const double q = 1.0 / damping;
    switch (shape)
    {
    case RampedBiquad::FirstOrderLowPass:
        return std::abs(1.0 / (s + 1.0));
    case RampedBiquad::FirstOrderHighPass:
        return std::abs(s / (s + 1.0));
    case RampedBiquad::LowPass:
        return std::abs(1.0 / (s * s + s / q + 1.0));
    case RampedBiquad::HighPass:
        return std::abs(s * s / (s * s + s / q + 1.0));
    case RampedBiquad::Bell:
    {
        // 1 + (A − 1)·band-pass, the band-pass of bandwidth k = damping·sin(w/2), divided by A
        // for cuts, that is a prototype Q of sin(w) / (2k).
        const double a = std::pow(10.0, gainDb / 20);
        const double w = pi * centre;
        // Dividing by A widens a cut's band-pass so that the cut becomes the exact inverse of the
        // boost with the same damping. At -6 dB, A is 0.501 and the band about twice as wide.
        const double k = damping * std::sin(w / 2) / (a > 1 ? 1.0 : a);
        const double bandQ = std::sin(w) / (2 * k);
        // At the centre the band-pass is 1 and the sum is A, whatever the damping.
        return std::abs(1.0 + (a - 1) * (s / bandQ) / (s * s + s / bandQ + 1.0));
    }
    case RampedBiquad::LowShelf:
    {
        // Division by 40 makes a the square root of the full gain. At s = 0 the shelf gives a·a,
        // the whole gain; far above the centre it gives a/a = 1, and at the centre a, half the
        // gain in dB.
        const double a = std::pow(10.0, gainDb / 40);
        return std::abs(a * (s * s + std::sqrt(a) / q * s + a) / (a * s * s + std::sqrt(a) / q * s + 1.0));
    }
    case RampedBiquad::HighShelf:
    {
        // The low shelf mirrored: unity at s = 0, the whole gain a·a far above the centre, and
        // again half the decibels at the centre.
        const double a = std::pow(10.0, gainDb / 40);
        return std::abs(a * (a * s * s + std::sqrt(a) / q * s + 1.0) / (s * s + std::sqrt(a) / q * s + a));
    }
    default:
        // Off and unknown shapes count as unity gain.
        return 1.0;
    }
}

RampedBiquad stageInForce(float rate, int64_t shape, float frequency, float damping, float gainDb)
{
    // Gives a stage whose design is in use at once, without a ramp. The rate has to come first,
    // because setSampleRate() turns the stage off and sets postChanges back to true. Clearing
    // postChanges then lets setParameters() apply directly, and setting it again leaves the stage
    // posting its later changes.
    RampedBiquad stage;
    stage.setSampleRate(rate);
    stage.postChanges = false;
    stage.setParameters(shape, true, frequency, damping, gainDb);
    stage.postChanges = true;
    return stage;
}

// The gain at one frequency, heard through the processing.
double measuredGain(RampedBiquad& stage, double frequency, double rate)
{
    // One second of signal is processed and only its second half measured, so the filter's onset
    // has died away. The call advances the stage's states, so a stage should be fresh for each
    // measurement.
    const size_t length = size_t(rate);
    auto left = sine(length, frequency, rate, 0.5f);
    auto right = left;
    stage.process(left.data(), right.data(), int64_t(length));
    const size_t half = length / 2;
    return goertzelMagnitude(left.data() + half, half, frequency, rate) / 0.5;
}

double dB(double gain)
{
    return 20.0 * std::log10(gain);
}

// Processes one-frame blocks until the running ramp ends; answers how many frames it took.
int framesUntilRampEnds(RampedBiquad& stage)
{
    float left = 0.0f, right = 0.0f;
    int frames = 0;
    // The limit keeps a ramp that never ends from hanging the test; the count then comes out wrong
    // instead. A stage with a change that is only posted is not ramping yet and gives 0, so
    // startPostedRamp() has to come first.
    while (stage.isRamping() && frames < 100000)
    {
        stage.process(&left, &right, 1);
        ++frames;
    }
    return frames;
}

void startPostedRamp(RampedBiquad& stage)
{
    // A posted design is taken up at the end of a block. A block of no frames reaches that point
    // without using up any of the ramp, which keeps the frame counts exact.
    float left = 0.0f, right = 0.0f;
    stage.process(&left, &right, 0);
}

std::vector<float> coefficientsInUse(const RampedBiquad& stage)
{
    // The five values are copied, so the result still holds after the stage has moved on. They are
    // the coefficients filtering now, which during a ramp differ from the design aimed at.
    return {stage.currentCoefficients(), stage.currentCoefficients() + 5};
}

TEST(RampedBiquad, EveryShapeIsTheBilinearImageOfItsPrototype)
{
    struct Case
    {
        const char* name;
        int64_t shape;
        float frequency; // fraction of Nyquist
        float damping;
        float gainDb;
    };
    // The Q in the names is 1/damping: 1.414 gives 0.707, 0.25 gives 4 and 1.847759 gives 0.54.
    const Case cases[] = {
        {"first-order low-pass", RampedBiquad::FirstOrderLowPass, 0.05f, 1.0f, 0.0f},
        {"first-order high-pass", RampedBiquad::FirstOrderHighPass, 0.02f, 1.0f, 0.0f},
        {"low-pass, Q 0.707", RampedBiquad::LowPass, 0.1f, 1.414f, 0.0f},
        {"resonant low-pass, Q 4", RampedBiquad::LowPass, 0.03f, 0.25f, 0.0f},
        {"high-pass, Q 0.54", RampedBiquad::HighPass, 0.01f, 1.847759f, 0.0f},
        {"bell +6 dB", RampedBiquad::Bell, 0.04f, 1.0f, 6.0f},
        {"bell -6 dB", RampedBiquad::Bell, 0.04f, 1.0f, -6.0f},
        {"narrow bell +15 dB", RampedBiquad::Bell, 0.2f, 0.1f, 15.0f},
        {"low shelf +9 dB", RampedBiquad::LowShelf, 0.01f, 1.0f, 9.0f},
        {"low shelf -12 dB", RampedBiquad::LowShelf, 0.05f, 0.7f, -12.0f},
        {"high shelf +12 dB", RampedBiquad::HighShelf, 0.25f, 1.0f, 12.0f},
        {"high shelf -6 dB", RampedBiquad::HighShelf, 0.1f, 1.4f, -6.0f},
    };
    const double probes[] = {0.25, 0.5, 0.8, 1.0, 1.25, 2.0, 4.0}; // times the centre
    constexpr double rate = 48000.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (double probe : probes)
        {
            SCOPED_TRACE(probe);
            const double fraction = c.frequency * probe;
            // At Nyquist the tangent in the closed form runs away, so probes close to it are left
            // out. Of these cases only the +12 dB high shelf is affected, where 0.25·4 = 1.
            if (fraction >= 0.95) continue;
            const double expected = closedFormMagnitude(c.shape, c.frequency, c.damping, c.gainDb, fraction);
            // Heard: a sine through the processing.
            RampedBiquad heard = stageInForce(float(rate), c.shape, c.frequency, c.damping, c.gainDb);
            // A fraction of Nyquist becomes hertz through half the rate: 0.04 at 48 kHz is 960 Hz.
            // The stage is built anew for each probe, so no tail of the last sine is measured.
            EXPECT_NEAR(dB(measuredGain(heard, fraction * rate / 2, rate)), dB(expected), 0.02);
            // Drawn: above 96 kHz the display curve is the section's own.
            RampedBiquad drawn = stageInForce(192000.0f, c.shape, c.frequency, c.damping, c.gainDb);
            // Centre and probe are fractions of Nyquist, so the same expected value holds at 192
            // kHz as at 48 kHz.
            const float at = float(fraction);
            float magnitude = 0.0f;
            // The last argument is the index of the last point and not a count: 0 asks for one
            // value.
            ASSERT_TRUE(drawn.getMagnitudeResponse(&at, &magnitude, 0));
            EXPECT_NEAR(dB(magnitude), dB(expected), 0.01);
        }
    }
}

TEST(RampedBiquad, BellsMeetTheirGainAtTheCentreAndCutsMirrorBoosts)
{
    for (float gain : {6.0f, 12.0f, 18.0f})
    {
        SCOPED_TRACE(gain);
        RampedBiquad boost = stageInForce(192000.0f, RampedBiquad::Bell, 0.05f, 0.7f, gain);
        RampedBiquad cut = stageInForce(192000.0f, RampedBiquad::Bell, 0.05f, 0.7f, -gain);
        // The fourth entry is the centre itself, which is why index 3 is read for the full gain
        // below.
        const std::vector<float> at = {0.0125f, 0.025f, 0.04f, 0.05f, 0.06f, 0.1f, 0.2f};
        std::vector<float> up(at.size()), down(at.size());
        ASSERT_TRUE(boost.getMagnitudeResponse(at.data(), up.data(), int64_t(at.size()) - 1));
        ASSERT_TRUE(cut.getMagnitudeResponse(at.data(), down.data(), int64_t(at.size()) - 1));
        EXPECT_NEAR(dB(up[3]), gain, 0.005);
        EXPECT_NEAR(dB(down[3]), -gain, 0.005);
        // Cut and boost are inverse at each frequency and not just at the centre, so their
        // decibels have to cancel on the skirts too.
        for (size_t i = 0; i < at.size(); ++i)
            EXPECT_NEAR(dB(up[i]) + dB(down[i]), 0.0, 0.01) << at[i];
    }
    // The same through the processing at 48 kHz: ±6.00 dB at the centre.
    RampedBiquad boost = stageInForce(48000.0f, RampedBiquad::Bell, 1000.0f / 24000.0f, 1.0f, 6.0f);
    RampedBiquad cut = stageInForce(48000.0f, RampedBiquad::Bell, 1000.0f / 24000.0f, 1.0f, -6.0f);
    EXPECT_NEAR(dB(measuredGain(boost, 1000.0, 48000.0)), 6.0, 0.005);
    EXPECT_NEAR(dB(measuredGain(cut, 1000.0, 48000.0)), -6.0, 0.005);
}

TEST(RampedBiquad, ShelvesReachTheirFullGain)
{
    struct Case
    {
        int64_t shape;
        float gainDb;
        float probe;
    };
    // Each shelf is probed at the far end of its raised or lowered side, close to 0 for the low
    // shelf and close to Nyquist for the high one, where the gain has levelled out.
    const Case cases[] = {{RampedBiquad::LowShelf, 12.0f, 0.0001f},
                          {RampedBiquad::LowShelf, -9.0f, 0.0001f},
                          {RampedBiquad::HighShelf, 6.0f, 0.999f},
                          {RampedBiquad::HighShelf, -12.0f, 0.999f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.shape << " " << c.gainDb);
        RampedBiquad stage = stageInForce(192000.0f, c.shape, 0.05f, 1.0f, c.gainDb);
        float magnitude = 0.0f;
        ASSERT_TRUE(stage.getMagnitudeResponse(&c.probe, &magnitude, 0));
        // The tolerance is relative, 0.2 % or about 0.017 dB, so that boosts and cuts are held
        // equally tightly: +12 dB is a factor of 3.98, -12 dB one of 0.25.
        EXPECT_NEAR(magnitude, std::pow(10.0, c.gainDb / 20.0), 2e-3 * magnitude);
    }
}

TEST(RampedBiquad, RampLastsAboutTwentyMillisecondsAtEveryRate)
{
    struct Case
    {
        float rate;
        int expectedFrames;
    };
    // 884, 962 and 1924 frames are each about 20.04 ms at their rates. The 22.05 kHz case lasts
    // longer than the test's name suggests: 641 frames are about 29 ms.
    const Case cases[] = {{44100.0f, 884}, {48000.0f, 962}, {96000.0f, 1924}, {22050.0f, 641}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        RampedBiquad stage;
        stage.setSampleRate(c.rate);
        stage.setParameters(RampedBiquad::Bell, true, 0.1f, 1.0f, 6.0f);
        // A change goes through three states: posted and not yet ramping, then ramping with
        // nothing pending, and finally settled.
        EXPECT_TRUE(stage.hasPendingChange());
        EXPECT_FALSE(stage.isRamping());
        startPostedRamp(stage);
        EXPECT_TRUE(stage.isRamping());
        EXPECT_FALSE(stage.hasPendingChange());
        EXPECT_EQ(framesUntilRampEnds(stage), c.expectedFrames);
        EXPECT_TRUE(stage.isSettled());
    }
}

TEST(RampedBiquad, DesignPostedDuringARampWaitsForItsEndAndOneMoreBlock)
{
    // Stages with the two designs already in force supply the coefficients to compare with. The
    // comparisons are exact, so a ramp has to land on its design and not merely come near it.
    RampedBiquad first = stageInForce(48000.0f, RampedBiquad::Bell, 0.1f, 1.0f, 6.0f);
    RampedBiquad second = stageInForce(48000.0f, RampedBiquad::Bell, 0.1f, 1.0f, -6.0f);

    RampedBiquad stage;
    stage.setSampleRate(48000.0f);
    stage.setParameters(RampedBiquad::Bell, true, 0.1f, 1.0f, 6.0f);
    startPostedRamp(stage);
    float left = 0.0f, right = 0.0f;
    // One frame puts the stage inside its first ramp before the second design is posted.
    stage.process(&left, &right, 1);
    stage.setParameters(RampedBiquad::Bell, true, 0.1f, 1.0f, -6.0f);
    framesUntilRampEnds(stage);
    EXPECT_EQ(coefficientsInUse(stage), coefficientsInUse(first));
    // The helper stops with the block that ends the ramp, and the second design has not been taken
    // up by then.
    EXPECT_TRUE(stage.hasPendingChange());

    // The next block still filters with the first design; the second ramps in after it.
    std::vector<float> l(64, 0.25f), r(64, -0.25f);
    stage.process(l.data(), r.data(), 64);
    EXPECT_EQ(coefficientsInUse(stage), coefficientsInUse(first));
    // The ramp has begun at the end of this block but has not moved yet, which is why the
    // coefficients still equal the first design.
    EXPECT_TRUE(stage.isRamping());
    framesUntilRampEnds(stage);
    EXPECT_EQ(coefficientsInUse(stage), coefficientsInUse(second));
}

TEST(RampedBiquad, TwoPostsBetweenBlocksMakeOneRampToTheLater)
{
    RampedBiquad later = stageInForce(48000.0f, RampedBiquad::HighShelf, 0.3f, 1.0f, -4.0f);
    RampedBiquad stage;
    stage.setSampleRate(48000.0f);
    stage.setParameters(RampedBiquad::LowShelf, true, 0.01f, 1.0f, 9.0f);
    // The later post replaces the earlier one, and the low shelf never sounds.
    stage.setParameters(RampedBiquad::HighShelf, true, 0.3f, 1.0f, -4.0f);
    startPostedRamp(stage);
    // 962 frames are one ramp at 48 kHz; going through both designs would take two.
    EXPECT_EQ(framesUntilRampEnds(stage), 962);
    EXPECT_EQ(coefficientsInUse(stage), coefficientsInUse(later));
    // Another empty block would take up a leftover design, so this shows that nothing is still
    // waiting.
    startPostedRamp(stage);
    EXPECT_FALSE(stage.isRamping());
}

TEST(RampedBiquad, NeutralDesignsLeaveTheSignalUntouched)
{
    struct Case
    {
        const char* name;
        int64_t shape;
        bool enabled;
        float gainDb;
    };
    // Three kinds of design count as neutral: a gain too small to matter, a disabled stage
    // whatever its gain, and a shape that is Off or unknown.
    const Case cases[] = {
        {"low shelf at +0.05 dB", RampedBiquad::LowShelf, true, 0.05f},
        {"bell at -0.09 dB", RampedBiquad::Bell, true, -0.09f},
        {"disabled high-pass", RampedBiquad::HighPass, false, 0.0f},
        {"disabled high shelf", RampedBiquad::HighShelf, false, 12.0f},
        {"Off", RampedBiquad::Off, true, 6.0f},
        {"shape 8", 8, true, 6.0f},
        {"shape 1000", 1000, true, 6.0f},
    };
    const auto input = noise(4096, 7, 0.5f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RampedBiquad stage;
        stage.setSampleRate(48000.0f);
        // From a running design, so that the neutral one has to ramp in.
        stage.postChanges = false;
        stage.setParameters(RampedBiquad::Bell, true, 0.1f, 1.0f, 6.0f);
        stage.postChanges = true;
        stage.setParameters(c.shape, c.enabled, 0.1f, 1.0f, c.gainDb);
        startPostedRamp(stage);
        // The ramp has to be over before the comparison, since its frames still carry part of the
        // bell.
        framesUntilRampEnds(stage);
        auto left = input, right = input;
        stage.process(left.data(), right.data(), int64_t(left.size()));
        // The samples have to be identical, which is stricter than a gain of 1 within rounding.
        EXPECT_EQ(left, input);
        EXPECT_EQ(right, input);
        float magnitude = -1.0f;
        const float at = 0.1f;
        // A stage that does nothing answers false and leaves the output array alone, so the
        // caller's -1 survives. Callers must not read the array after false.
        EXPECT_FALSE(stage.getMagnitudeResponse(&at, &magnitude, 0));
        EXPECT_EQ(magnitude, -1.0f);
    }
}

TEST(RampedBiquad, SampleRateChangeTurnsTheStageOff)
{
    RampedBiquad stage = stageInForce(48000.0f, RampedBiquad::Bell, 0.1f, 1.0f, 12.0f);
    // Cleared on purpose, so that the check below shows setSampleRate() putting it back.
    stage.postChanges = false;
    stage.setSampleRate(96000.0f);
    EXPECT_TRUE(stage.postChanges);
    EXPECT_TRUE(stage.isSettled());
    const auto input = noise(1024, 3, 0.5f);
    auto left = input, right = input;
    stage.process(left.data(), right.data(), int64_t(left.size()));
    // The +12 dB bell is gone and nothing has taken its place: after a rate change the parameters
    // have to be set again.
    EXPECT_EQ(left, input);
    float magnitude = 0.0f;
    const float at = 0.1f;
    EXPECT_FALSE(stage.getMagnitudeResponse(&at, &magnitude, 0));
}

TEST(RampedBiquad, FrequenciesAreHeldInsideTheRange)
{
    struct Case
    {
        float given;
        float heldAt;
    };
    // The range is 0.0001 to 0.999 of Nyquist. Zero, negative values and NaN go to the lower end,
    // 1.2 to the upper.
    const Case cases[] = {{0.0f, 0.0001f}, {-3.0f, 0.0001f}, {1.2f, 0.999f}, {std::nanf(""), 0.0001f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.given);
        RampedBiquad given = stageInForce(192000.0f, RampedBiquad::Bell, c.given, 1.0f, 6.0f);
        RampedBiquad held = stageInForce(192000.0f, RampedBiquad::Bell, c.heldAt, 1.0f, 6.0f);
        EXPECT_EQ(coefficientsInUse(given), coefficientsInUse(held));
    }
}

TEST(RampedBiquad, DisplayUpTo96kHzDrawsTheSectionAtTwiceTheRate)
{
    const std::vector<float> at = {0.001f, 0.01f, 0.05f, 0.1f, 0.3f, 0.6f, 0.9f, 0.999f};
    std::vector<float> at96(at.size()), at192(at.size()), halved(at.size());
    // Halving keeps the frequency in hertz when the rate doubles. The shelf centres below match in
    // the same way: 0.4 of 48 kHz and 0.2 of 96 kHz are both 19.2 kHz.
    for (size_t i = 0; i < at.size(); ++i)
        halved[i] = at[i] * 0.5f;
    RampedBiquad section96 = stageInForce(96000.0f, RampedBiquad::HighShelf, 0.4f, 1.0f, 9.0f);
    RampedBiquad section192 = stageInForce(192000.0f, RampedBiquad::HighShelf, 0.2f, 1.0f, 9.0f);
    ASSERT_TRUE(section96.getMagnitudeResponse(at.data(), at96.data(), int64_t(at.size()) - 1));
    ASSERT_TRUE(section192.getMagnitudeResponse(halved.data(), at192.data(), int64_t(at.size()) - 1));
    for (size_t i = 0; i < at.size(); ++i)
        EXPECT_NEAR(at96[i], at192[i], 1e-5f) << at[i];

    // A negative count writes nothing but answers for the design.
    float untouched = -1.0f;
    EXPECT_TRUE(section96.getMagnitudeResponse(at.data(), &untouched, -1));
    EXPECT_EQ(untouched, -1.0f);
}

TEST(RampedBiquad, TinyStatesAreFlushedAfterEveryBlock)
{
    struct Case
    {
        float impulse;
        bool tailHeard;
    };
    // The states of a low-pass after an impulse are about impulse·b0: under 1e-15 they read 0.
    const Case cases[] = {{1e-16f, false}, {1e-9f, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.impulse);
        // At half of Nyquist with this damping, b0 is about 0.29. The small impulse therefore
        // leaves states near 3e-17, below the limit, and the larger one near 3e-10, well above it.
        RampedBiquad stage = stageInForce(48000.0f, RampedBiquad::LowPass, 0.5f, 1.414f, 0.0f);
        float left = c.impulse, right = c.impulse;
        // The impulse has a block to itself because the flush comes at the end of a block; the
        // tail is then read from the first sample of the next.
        stage.process(&left, &right, 1);
        std::vector<float> l(16, 0.0f), r(16, 0.0f);
        stage.process(l.data(), r.data(), 16);
        EXPECT_EQ(l[0] != 0.0f, c.tailHeard);
        EXPECT_EQ(r[0] != 0.0f, c.tailHeard);
    }
}
} // namespace

namespace
{
TEST(RampedBiquad, BadSampleDoesNotSilenceTheStageForGood)
{
    RampedBiquad stage = stageInForce(48000.0f, RampedBiquad::Bell, 0.05f, 1.0f, 9.0f);
    RampedBiquad clean = stageInForce(48000.0f, RampedBiquad::Bell, 0.05f, 1.0f, 9.0f);
    std::vector<float> left(64, 0.1f), right(64, 0.1f);
    // The bad value is the last sample of the block, so the block ends with it in the left
    // channel's states and no later sample follows to reveal it.
    left[63] = std::nanf("");
    stage.process(left.data(), right.data(), 64);
    // The design stays in force, from clear states.
    const auto input = noise(256, 5, 0.5f);
    auto l = input, r = input, cl = input, cr = input;
    stage.process(l.data(), r.data(), 256);
    clean.process(cl.data(), cr.data(), 256);
    // Only the left channel was given the bad value, but both must match a stage that has
    // processed nothing. The states of the right channel, which had been filtering 0.1, therefore
    // have to be cleared as well.
    EXPECT_EQ(l, cl);
    EXPECT_EQ(r, cr);
}
} // namespace
