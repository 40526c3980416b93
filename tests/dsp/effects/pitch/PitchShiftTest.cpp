// plume-sanitize: address
#include "tests/dsp/effects/ModulationEffectHarness.h"

#include "dsp/effects/pitch/PitchShift.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

using namespace Duzar::Ruzave;
using ModulationEffectsTest::Prepared;
using ModulationEffectsTest::Stereo;
using TestSupport::Dsp::goertzelMagnitude;

namespace
{
constexpr float rate = 44100.0f;

float shiftValue(float semitones)
{
    // Maps -12 to +12 semitones onto 0 to 1, with no shift at 0.5.
    return (semitones + 12.0f) / 24.0f;
}

/** Level of f over the last 32768 samples. */
double levelAt(const std::vector<float>& signal, double f)
{
    // 32768 samples are 0.74 s, so the two-second renders have settled by then. A shorter signal
    // would put the start pointer before its data.
    const size_t length = 32768;
    return goertzelMagnitude(signal.data() + signal.size() - length, length, f, rate);
}

Stereo run(float semitones, const std::vector<float>& left, const std::vector<float>& right)
{
    Prepared<PitchShift> rig(rate, 512, {{PitchShift::shift, shiftValue(semitones)}});
    return rig.render(Stereo(left, right));
}

TEST(PitchShift, OctavesUpAndDownMoveTheToneAndLeaveLittleBehind)
{
    struct Case
    {
        float semitones;
        double expected;
    };
    for (const Case& c : {Case{12.0f, 2000.0}, Case{-12.0f, 500.0}})
    {
        SCOPED_TRACE(c.semitones);
        const auto x = TestSupport::Dsp::sine(size_t(rate) * 2, 1000.0, rate, 0.25f);
        const Stereo out = run(c.semitones, x, x);
        // The shifted tone must at least reach the input's amplitude of 0.25, and it then serves
        // as the reference for what is left at 1000 Hz.
        const double shifted = levelAt(out.left, c.expected);
        EXPECT_GT(shifted, 0.25);
        EXPECT_LT(TestSupport::Dsp::decibels(levelAt(out.left, 1000.0) / shifted), -30.0);
    }
}

TEST(PitchShift, NoShiftKeepsABinCentreToneAtAboutTwiceItsAmplitude)
{
    struct Case
    {
        double frequency;
        double gain;
    };
    // With frames of 2048 samples, bins lie 44100 / 2048 = 21.53 Hz apart. 861.328125 Hz is
    // exactly bin 40, while 1000 Hz falls at 46.44, between two bins, and comes out weaker at 1.8.
    for (const Case& c : {Case{861.328125, 2.0}, Case{1000.0, 1.8}})
    {
        SCOPED_TRACE(c.frequency);
        const auto x = TestSupport::Dsp::sine(size_t(rate) * 2, c.frequency, rate, 0.25f);
        const Stereo out = run(0.0f, x, x);
        EXPECT_NEAR(levelAt(out.left, c.frequency) / 0.25, c.gain, 0.15);
    }
}

/** The time centre of a signal's energy, in samples. */
double energyCentre(const std::vector<float>& signal)
{
    double weighted = 0.0, total = 0.0;
    for (size_t n = 0; n < signal.size(); ++n)
    {
        weighted += double(n) * double(signal[n]) * double(signal[n]);
        total += double(signal[n]) * double(signal[n]);
    }
    // Needs a signal with some energy, since pure silence would give 0 / 0.
    return weighted / total;
}

TEST(PitchShift, ToneBurstComesOutOneFrameLateAndTheRightInputIsIgnored)
{
    std::vector<float> burst(16384, 0.0f);
    // The tone sits on a bin centre and fills samples 4096 to 6143, with silence on both sides so
    // that its energy centre is well defined.
    const auto tone = TestSupport::Dsp::sine(2048, 861.328125, rate, 0.5f);
    std::copy(tone.begin(), tone.end(), burst.begin() + 4096);
    const Stereo out = run(0.0f, burst, TestSupport::Dsp::noise(burst.size(), 3));
    // No frame holding the burst is transformed before it starts.
    EXPECT_EQ(TestSupport::Dsp::peakOf(out.left, 0, 4096), 0.0);
    // Overlapping frames smear the burst to both sides, so its delay is read from the energy
    // centre, not from its first sample; 64 samples of error are allowed.
    EXPECT_NEAR(energyCentre(out.left) - energyCentre(burst), 2048.0, 64.0);
    // The inputs differ, a burst against noise, so equal outputs show that both come from the left
    // one.
    EXPECT_EQ(out.left, out.right);
}

TEST(PitchShift, SilenceStaysSilence)
{
    for (float semitones : {-12.0f, 0.0f, 7.0f})
    {
        const std::vector<float> zeros(20000, 0.0f);
        const Stereo out = run(semitones, zeros, zeros);
        EXPECT_EQ(TestSupport::Dsp::peakOf(out.left), 0.0) << semitones;
    }
}

TEST(PitchShift, DcOffsetStaysInsideTheFrameAndOutOfTheOutput)
{
    // A DC offset's lowest bins estimate frequencies at or below 0; their targets fall outside
    // bins 1 … 1023 and are dropped rather than written outside the frame or into DC.
    for (float semitones : {-12.0f, 12.0f})
    {
        SCOPED_TRACE(semitones);
        // Small steps of 0.01 every 97 samples are added below, so the input is not perfectly
        // constant and higher bins carry some energy too.
        std::vector<float> dc(44100, 0.5f);
        for (size_t i = 0; i < dc.size(); i += 97)
            dc[i] += 0.01f;
        const Stereo out = run(semitones, dc, dc);
        EXPECT_TRUE(TestSupport::Dsp::allFinite(out.left));
        double mean = 0.0;
        // Averages only after sample 20000, past the onset. The input's mean is about 0.5, so a
        // limit of 0.01 asks for at least 34 dB less DC.
        for (size_t i = 20000; i < out.left.size(); ++i)
            mean += out.left[i];
        mean /= double(out.left.size() - 20000);
        EXPECT_LT(std::fabs(mean), 0.01);
    }
}

TEST(PitchShift, ShiftGlidesTenPercentPerHop)
{
    Prepared<PitchShift> rig(rate, 512);
    EXPECT_FLOAT_EQ(rig.effect->getRatio(), 1.0f);
    rig.effect->setParameter(PitchShift::shift, 1.0f);
    // Full travel is +12 semitones, a ratio of 2^(12 / 12) = 2.
    EXPECT_NEAR(rig.effect->getTargetRatio(), 2.0f, 1e-5f);
    Stereo block(512, 0.1f, 0.1f);
    rig.processBlock(block, 0);
    // One block of 512 samples moves the ratio a single step, from 1.0 to 1.1, although the target
    // is already 2.0.
    EXPECT_NEAR(rig.effect->getRatio(), 1.1f, 1e-5f);
}

TEST(PitchShift, SilentFlagRendersTheTailThenStops)
{
    Prepared<PitchShift> rig(rate, 441);
    Stereo block(441);
    rig.processBlock(block, 0);
    int rendered = 0;
    while ((rig.processBlock(block, vqDSP::flagInputSilent) & vqDSP::flagOutputSilent) == 0 &&
           rendered < 1000)
        ++rendered;
    // The tail of 8820 samples is exactly 20 blocks of 441, so no partly used block is added.
    EXPECT_EQ(rendered, 8820 / 441);
}

TEST(PitchShift, BadSamplesNeverReachTheOutput)
{
    Prepared<PitchShift> rig(rate, 512);
    Stereo bad(8192, 0.1f, 0.1f);
    bad.left[100] = NAN;
    bad.left[900] = INFINITY;
    bad.left[1500] = 3e38f;
    Stereo out = rig.render(bad);
    // Clean input follows in the same rig, so bad values kept in its frames or phases would spoil
    // this render.
    const auto x = TestSupport::Dsp::sine(16384, 1000.0, rate, 0.25f);
    out = rig.render(Stereo(x, x));
    EXPECT_TRUE(TestSupport::Dsp::allFinite(out.left));
    // Measures the second half only, 8192 samples after the change of input, when frames holding
    // the earlier signal have passed.
    EXPECT_GT(goertzelMagnitude(out.left.data() + 8192, 8192, 1000.0, rate), 0.2);
}
} // namespace
