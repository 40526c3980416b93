// plume-libs: plume_allocation_counter
// No building block allocates while it processes or takes new settings, so owners may use them on the
// audio thread; nor does a thread's first random draw.
#include "dsp/foundation/DJFilter.h"
#include "dsp/foundation/DetunedOscillatorBank.h"
#include "dsp/foundation/EQBand.h"
#include "dsp/foundation/FastRandom.h"
#include "dsp/foundation/FftInPlace.h"
#include "dsp/foundation/Random.h"
#include "dsp/foundation/SmoothedBiquad.h"
#include "dsp/foundation/SmoothedGain.h"
#include "dsp/foundation/SmoothedOnePole.h"
#include "dsp/foundation/TanOnePole.h"
#include "dsp/foundation/TanStateVariableFilter.h"

#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;

// Buffers and blocks are built before the first reading of this thread's allocation counter, so
// their own heap use is not counted. Whatever runs between the two readings must leave the counter
// unchanged, including the assertion inside the loop.
TEST(BlocksAllocation, ProcessingAndSettingsAllocateNothing)
{
    constexpr int frames = 256;
    std::vector<float> left(frames, 0.25f), right(frames, -0.25f), c2(frames), c3(frames), c4(frames);
    // The transform of 1024 points below works on 2 * 1024 floats.
    std::vector<float> spectrum(2 * 1024, 0.5f), offsets(1024, 0.1f);
    EQBand band;
    SmoothedGain gain;
    DJFilter dj;
    SmoothedBiquad biquad;
    SmoothedOnePole onePole;
    TanOnePole tanOnePole;
    TanStateVariableFilter svf;
    FastRandom fast;
    randomUnipolar(); // this thread's generator is seeded before the count starts

    const long before = TestSupport::allocationCountOnThisThread();
    float* channels[2] = {left.data(), right.data()};
    // Settings change from block to block, so that the setters meet new values and not just
    // repeats: the gain alternates between 3 and -6 dB and the cutoffs creep upwards.
    for (int block = 0; block < 8; ++block)
    {
        band.setSampleRate(48000.0f);
        band.setParameters(EQBand::peak, true, 0.1f + 0.01f * block, 1.0f, 6.0f);
        band.processStereo(left.data(), right.data(), frames);
        band.processFiveChannels(left.data(), right.data(), c2.data(), c3.data(), c4.data(), frames);
        float db = block % 2 ? -6.0f : 3.0f;
        gain.setGainDb(db);
        // Input and output are the same buffers, so processing in place is covered as well.
        gain.processStereo(left.data(), right.data(), left.data(), right.data(), frames);

        fftInPlace(spectrum.data(), 1024, false);
        fftInPlace(spectrum.data(), 1024, true, offsets.data(), 3, 0.5f);

        dj.setSampleRate(48000.0f);
        dj.setResonance(0.5f);
        dj.setBypassed(false);
        dj.setMode(0);
        // Jumps between the two sides of the knob's centre, 0.8 and 0.2, which makes the filter
        // change between its high-pass and low-pass sections while being counted.
        dj.setPosition(block % 2 ? 0.2f : 0.8f);
        dj.process(channels, channels, frames);

        biquad.setSampleRate(48000.0f);
        biquad.setFadeStepSize(0.01f);
        biquad.setPeakCrossfaded(block == 0, 1000.0f + block, 1.5f, 1.0f, 1.0f, 48000.0f);
        biquad.setHighShelf(false, 5000.0f, 0.7f, 0.7f, 1.0f, 48000.0f);
        onePole.setLowPass(false, 300.0f, 48000.0f);
        tanOnePole.init(48000.0f);
        tanOnePole.setCutoff(500.0f + block);
        svf.init(48000.0f);
        svf.setCutoffAndResonance(700.0f + block, 1.3f);
        for (int i = 0; i < frames; ++i)
        {
            // Left unset because the first biquad call writes both before anything reads them.
            float l, r;
            biquad.processStereo(left[i], right[i], &l, &r);
            biquad.processStereoSmoothed(left[i], right[i], &l, &r);
            biquad.processFirstOrderStereoSmoothed(left[i], right[i], &l, &r);
            left[i] = biquad.processSampleCrossfaded(left[i]) + biquad.allpassSample(l, 0.3f);
            onePole.processStereoSmoothed(left[i], right[i], &l, &r);
            tanOnePole.process(l);
            svf.process(r);
            right[i] = fast.nextBipolar() * 0.01f + randomHalfNormal(0.1f);
        }
        fillRandomBipolar(c2.data(), frames);
        // Built anew inside the counted stretch, so constructing a bank must not allocate either.
        const DetunedOscillatorBank bank;
        EXPECT_GE(bank.phases[0], 0.0f);
    }
    EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
}

// A fresh thread is needed because the generator belongs to its thread, and the one running the
// tests may have drawn already.
TEST(BlocksAllocation, FirstRandomDrawInANewThreadAllocatesNothing)
{
    // Stays at -1, and so fails the final check, unless the thread stores its result.
    long allocated = -1;
    std::thread(
        [&]
        {
            // Both readings are taken inside the thread because the counter is kept per thread;
            // what std::thread allocates to start it is charged to the creator. The join() below
            // must come before allocated is read, and it also keeps the captured reference valid.
            const long before = TestSupport::allocationCountOnThisThread();
            float four[4];
            randomBipolar4(four);
            allocated = TestSupport::allocationCountOnThisThread() - before;
        })
        .join();
    EXPECT_EQ(allocated, 0);
}
} // namespace
