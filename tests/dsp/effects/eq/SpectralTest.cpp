// plume-sanitize: thread
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/eq/Spectral.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/vqParameterType.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::Rig;

namespace
{
// Default sample rate of these tests. At a frame of 2048 it makes a bin 21.5 Hz wide, and the
// harmonic test uses another rate to get a rounder width.
constexpr float rate = 44100.0f;

/** The overlap-add path keeping the bins from 20 Hz to 20 kHz (spectrum floats 2 to 1858 at
    44.1 kHz; the mirrored half by index N − 1 − k): what the effect's wet path does at defaults
    for bins whose power stays under the maximum level. */
class BandFrames : public OverlapFFT
{
protected:
    // A bin is two floats, real and imaginary, so bin k sits at 2k and the kept range is bins 1 to
    // 929. The mirrored half must be cleared with it; since the mirror is n − 1 − k, bin 0 is
    // cleared together with bin 2047.
    void processSpectrum(float* s, int32_t n) override
    {
        for (int32_t k = 0; k < n / 2; ++k)
            if (2 * k < 2 || 2 * k > 1858)
            {
                s[2 * k] = s[2 * k + 1] = 0.0f;
                s[2 * (n - 1 - k)] = s[2 * (n - 1 - k) + 1] = 0.0f;
            }
    }
};

/** Goertzel level of one frequency over the second half of a signal. */
double levelAt(const std::vector<float>& x, double frequency, double sampleRate)
{
    // The first half is skipped because it contains the latency and the settling of the
    // overlapping frames.
    const size_t half = x.size() / 2;
    return TestSupport::Dsp::goertzelMagnitude(x.data() + half, x.size() - half, frequency, sampleRate);
}

float frequencyValue(float hz)
{
    // Inverse of 20 · 1000^v, which spans 20 Hz at 0 to 20 kHz at 1: 2000 Hz gives 0.667 and 500
    // Hz gives 0.466.
    return std::log(hz / 20.0f) / std::log(1000.0f);
}
} // namespace

TEST(Spectral, DefaultsReportTheFrameLatencyAndHalveTheOverlapAddedWet)
{
    Rig<Spectral> rig(rate, 512);
    rig.prepare();
    size_t size = 0;
    const void* data = rig.effect.getProperty(fourCharCode("ltcy"), &size);
    ASSERT_EQ(size, 4u);
    EXPECT_EQ(*static_cast<const int32_t*>(data), 2048);
    // An unknown property answers null and also sets the size back to 0, so the 4 from the call
    // before does not linger.
    EXPECT_EQ(rig.effect.getProperty(fourCharCode("abcd"), &size), nullptr);
    EXPECT_EQ(size, 0u);

    // Quiet input keeps every bin's power under the maximum level 1, so every gain is 1.
    const std::vector<float> in = TestSupport::Dsp::noise(16384, 7, 0.001f);
    BandFrames reference;
    reference.setFrameSize(2048, 3);
    std::vector<float> refL(in.size()), refR(in.size());
    const float* refIn[1] = {in.data()};
    float* refOut[2] = {refL.data(), refR.data()};
    // The reference takes the whole signal in one call while the effect is rendered through the
    // rig, so a match also shows that the result does not depend on how the signal is divided.
    reference.process(refIn, refOut, int64_t(in.size()), 0);
    const auto out = rig.render(in, in);
    for (size_t i = 0; i < in.size(); i += 3)
    {
        ASSERT_NEAR(out.left[i], 0.5f * refL[i], 1e-7f) << i;
        // Both channels got the same input, so the right output is compared with the same
        // reference as the left.
        ASSERT_NEAR(out.right[i], 0.5f * refL[i], 1e-7f) << i;
    }
}

TEST(Spectral, MinAboveMaxRemovesTheBandBetween)
{
    const double tones[] = {200.0, 1000.0, 5000.0};
    std::vector<float> in(32768, 0.0f);
    for (double f : tones)
    {
        const auto s = TestSupport::Dsp::sine(in.size(), f, rate, 0.002f);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] += s[i];
    }
    Rig<Spectral> rig(rate, 512);
    // With the minimum above the maximum the range turns round: what lies between 500 Hz and 2 kHz
    // is removed and the outside is kept. The tones sit below, inside and above that band.
    rig.set(Spectral::paramMinFreq, frequencyValue(2000.0f));
    rig.set(Spectral::paramMaxFreq, frequencyValue(500.0f));
    rig.prepare();
    const auto out = rig.render(in, in);
    // All three tones have the same amplitude, so the input level of one serves for each. A kept
    // tone comes out at about half, the wet gain at defaults, which leaves room above the limit of
    // 0.3.
    const double reference = levelAt(in, 200.0, rate);
    EXPECT_GT(levelAt(out.left, 200.0, rate), 0.3 * reference);
    EXPECT_GT(levelAt(out.left, 5000.0, rate), 0.3 * reference);
    EXPECT_LT(levelAt(out.left, 1000.0, rate), 0.01 * reference);
}

TEST(Spectral, MixAndGainLaws)
{
    const std::vector<float> in = TestSupport::Dsp::noise(12000, 9, 0.001f);
    Rig<Spectral> wet(rate, 512), half(rate, 512);
    half.set(Spectral::paramMix, 0.5f);
    wet.prepare();
    half.prepare();
    // A stored mix of 0.5 gives a wet share of 0.25 and not 0.5, and the dry signal takes the
    // remaining 0.75.
    EXPECT_EQ(half.effect.getMixTarget(), 0.25f);
    const auto full = wet.render(in, in);
    const auto mixed = half.render(in, in);
    // A quarter of the wet signal and three quarters of the input, 2047 samples late.
    for (size_t i = 0; i < in.size(); i += 5)
    {
        // The dry signal is delayed to line up with the wet one. Before sample 2047 there is no
        // delayed input yet, so it counts as zero.
        const float dry = i >= 2047 ? in[i - 2047] : 0.0f;
        ASSERT_NEAR(mixed.left[i], 0.25f * full.left[i] + 0.75f * dry, 1e-7f) << i;
    }

    struct Case
    {
        float stored;
        float gain;
        float tolerance;
    };
    // The range is 1/16 to 16. The centre must be exactly 1, hence its tolerance of 0, while a
    // value just under the centre follows the lower part of the law and gives 1.047.
    const Case cases[] = {
        {0.0f, 0.0625f, 1e-7f}, {0.5f, 1.0f, 0.0f}, {0.4999999f, 1.047f, 0.001f}, {1.0f, 16.0f, 1e-5f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stored);
        wet.set(Spectral::paramGain, c.stored);
        EXPECT_NEAR(wet.effect.getGainTarget(), c.gain, c.tolerance);
    }
}

TEST(Spectral, DissolveMutesAlmostEveryBinAtEachRedraw)
{
    Rig<Spectral> rig(rate, 512);
    rig.set(Spectral::paramDissolve, 1.0f);
    rig.prepare();
    rig.render(TestSupport::Dsp::noise(8192, 11, 0.01f), TestSupport::Dsp::noise(8192, 12, 0.01f));
    const SpectralOverlapFFT& p = rig.effect.getLeftProcessor();
    int muted = 0;
    // The mask is indexed like the spectrum, two entries per bin, so the loop looks at the first
    // entry of each of the 1024 bins. At least 1011 of them must be muted.
    for (int k = 0; k < 1024; ++k)
        muted += p.dissolveMask[2 * k] != 0 ? 1 : 0;
    EXPECT_GT(muted, 1010);
}

TEST(Spectral, HarmonizeKeepsOnlyTheHigherMultiplesOfTheRoot)
{
    // At this rate a 220 Hz root is exactly 20 spectrum floats, so its multiples fall on bins.
    const float exactRate = 45056.0f;
    // Status 0x90 is a note-on, followed by the note number and the velocity.
    const uint8_t noteOn[3] = {0x90, 45, 100}; // 27.5 Hz · 2^((45 − 9)/12) = 220 Hz
    // A note-on with velocity 0 counts as a note-off in MIDI. It must be refused and leave the
    // root alone; if it were taken, note 69 would move the root to 880 Hz.
    const uint8_t quietNote[3] = {0x91, 69, 0};
    struct Case
    {
        double frequency;
        bool kept;
    };
    // 440 and 660 Hz are twice and three times the root and pass. The root itself is removed, and
    // so are 550 and 1210 Hz, which are 2.5 and 5.5 times the root. All five fall exactly on a
    // bin; 550 Hz is bin 25.
    const Case cases[] = {{440.0, true}, {660.0, true}, {220.0, false}, {550.0, false}, {1210.0, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.frequency);
        Rig<Spectral> rig(exactRate, 512);
        rig.set(Spectral::paramHarm, 1.0f);
        rig.set(Spectral::paramHarmOn, 1.0f);
        rig.prepare();
        EXPECT_TRUE(rig.effect.handleMidiMessage(noteOn, 0));
        EXPECT_FALSE(rig.effect.handleMidiMessage(quietNote, 0));
        EXPECT_FLOAT_EQ(rig.effect.getLeftProcessor().rootFrequency, 220.0f);
        const auto in = TestSupport::Dsp::sine(32768, c.frequency, exactRate, 0.002f);
        const auto out = rig.render(in, in);
        const double ratio = levelAt(out.left, c.frequency, exactRate) / levelAt(in, c.frequency, exactRate);
        if (c.kept)
            EXPECT_GT(ratio, 0.1);
        else
            EXPECT_LT(ratio, 0.01);
    }
}

TEST(Spectral, SyncedRateTakesItsPhaseFromTheSongPosition)
{
    Rig<Spectral> rig(rate, 64);
    rig.set(Spectral::paramSync, 1.0f);
    // The stored value picks option 3 of the 11 note lengths, counted from 0.
    rig.set(Spectral::paramRate, 3.0f / 10.0f); // "1/4": one beat
    rig.prepare();
    EXPECT_EQ(rig.effect.getSyncLength(), 1.0f);
    // The first prepare computed the rate before it copied the tempo; setting Rate again uses it.
    EXPECT_EQ(rig.effect.getLeftProcessor().rate, 0.0f);
    rig.set(Spectral::paramRate, 3.0f / 10.0f);
    // The position lies 6.25 − 4 = 2.25 beats after the origin. With a length of one beat, two
    // whole cycles drop out and the phase is 0.25 on both channels.
    rig.stream.info.position = 6.25;
    rig.stream.info.phaseOrigin = 4.0;
    std::vector<float> l(64, 0.0f), r(64, 0.0f);
    rig.run(l, r);
    EXPECT_FLOAT_EQ(rig.effect.getLeftProcessor().ratePhase, 0.25f);
    EXPECT_FLOAT_EQ(rig.effect.getRightProcessor().ratePhase, 0.25f);
    // The rate is the number of beats that pass in 682 samples at the tempo of the stream.
    EXPECT_FLOAT_EQ(rig.effect.getLeftProcessor().rate, float(rig.stream.info.beatsPerSample) * 682.0f);
}

TEST(Spectral, EachInstanceReportsItsOwnRateTypeWhileAnotherThreadWrites)
{
    Rig<Spectral> synced(rate, 512), free(rate, 512);
    synced.set(Spectral::paramSync, 1.0f);
    synced.prepare();
    free.prepare();
    // The pointers are fetched before the second thread starts and serve as the expected values.
    // They must differ, since one instance shows note lengths and the other shows seconds.
    const vqParameterType* division = synced.effect.getParameterDescriptor(Spectral::paramRate)->type;
    const vqParameterType* seconds = free.effect.getParameterDescriptor(Spectral::paramRate)->type;
    ASSERT_NE(division, seconds);
    int32_t count = 0;
    division->getOptions(&count);
    EXPECT_EQ(count, 11);

    std::atomic<bool> done{false};
    std::thread writer(
        [&]
        {
            for (int i = 0; i < 2000; ++i)
            {
                // Each instance is given the sync state it already has, so its type must not
                // change at any moment, even though the other instance is being written with the
                // opposite state.
                synced.set(Spectral::paramSync, 1.0f);
                free.set(Spectral::paramSync, 0.0f);
                synced.set(Spectral::paramRate, float(i % 11) / 10.0f);
                free.set(Spectral::paramRate, float(i % 7) / 7.0f);
            }
            done = true;
        });
    int checks = 0;
    // Reading goes on until the writer is done, and for at least 100 rounds in case the writer
    // finishes first.
    while (!done || checks < 100)
    {
        ASSERT_EQ(synced.effect.getParameterDescriptor(Spectral::paramRate)->type, division);
        ASSERT_EQ(free.effect.getParameterDescriptor(Spectral::paramRate)->type, seconds);
        ++checks;
    }
    writer.join();
    // The table shared by the class must still hold the unsynced type, so the synced instance has
    // to keep its own choice apart from it.
    EXPECT_EQ(Spectral::parameterTable()[Spectral::paramRate].type, seconds);
}
