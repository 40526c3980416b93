// plume-libs: plume_allocation_counter
// Once set up, the blocks process, take parameter changes and recognise chords without touching
// the heap.
#include "dsp/foundation/AnimatedReverbCore.h"
#include "dsp/foundation/Autocorrelator.h"
#include "dsp/foundation/CrossfadeDelayLine.h"
#include "dsp/foundation/CurrentOrLastTriad.h"
#include "dsp/foundation/EarlyReflections.h"
#include "dsp/foundation/LatticeFilter.h"
#include "dsp/foundation/LinearPrediction.h"
#include "dsp/foundation/OverlapFFT.h"
#include "dsp/foundation/StereoReverbCore.h"

#include "tests/dsp/foundation/CoresTestSignals.h"
#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Duzar::Ruzave;

namespace
{
// The smallest usable spectral processor: it scales the spectrum in place, so an allocation seen
// during process() cannot come from the subclass.
class Halving : public OverlapFFT
{
protected:
    void processSpectrum(float* spectrum, int32_t n) override
    {
        // A spectrum of size n spans 2 * n floats.
        for (int32_t i = 0; i < 2 * n; ++i)
            spectrum[i] *= 0.5f;
    }
};
} // namespace

// Sizing calls such as setFrameSize(), allocate() and setup() stay ahead of the first counter
// reading because they may allocate. Moving one into the loop would change what the test promises.
TEST(CoresAllocation, ProcessingAllocatesNothing)
{
    constexpr int frames = 512;
    auto left = CoresTestSignals::noise(frames, 1u), right = CoresTestSignals::noise(frames, 2u);
    std::vector<float> reflL(frames), reflR(frames), outL(frames), outR(frames);
    // The autocorrelator reads up to 1024 + 512 = 1536 samples, which 2048 covers.
    const auto signal = CoresTestSignals::sine(2048, 80.0);

    StereoReverbCore stereo;
    stereo.setSampleRate(48000.0f);
    AnimatedReverbCore animated;
    animated.setSampleRate(48000.0f);
    animated.setModulation(0.8f, 0.01f);
    animated.setModulationMode(8);
    animated.clear();
    EarlyReflections early;
    early.setSampleRate(true, 48000.0f);
    Halving spectral;
    spectral.setFrameSize(1024, 4);
    CrossfadeDelayLine delay;
    delay.allocate(48000.0f, 0.5f);
    Autocorrelator autocorrelator;
    autocorrelator.setSize(1024, 512);
    std::vector<float> k(16, 0.0f);
    const float gain = 1.0f;
    LatticeFilter lattice;
    lattice.setup(k.data(), 16, &gain, 2);
    CurrentOrLastTriad triad;

    const long before = TestSupport::allocationCountOnThisThread();
    // Forty blocks of 512 are 20480 samples, about 0.43 s at 48 kHz, so that work done only now
    // and then also falls inside the count.
    for (int block = 0; block < 40; ++block)
    {
        stereo.setRoomSize(block % 2 ? 0.3f : 0.8f);
        stereo.setDensity(0.5f);
        stereo.process(left.data(), right.data(), frames);
        stereo.processMulti(left.data(), right.data(), frames);
        animated.setRoomSize(block % 2 ? 0.3f : 0.8f);
        animated.setModulation(0.5f + 0.1f * block, 0.008f);
        animated.setAmbience(0.3f);
        animated.process(left.data(), right.data(), frames);
        // Steps through the types 1 to 15 and starts over, while the predelay cycles through five
        // values from 0 to 0.4.
        early.setType(1 + block % 15);
        early.setPredelay(0.1f * (block % 5));
        early.process(left.data(), right.data(), reflL.data(), reflR.data(), frames);
        const float* inputs[1] = {left.data()};
        float* outputs[2] = {outL.data(), outR.data()};
        // A call brings 512 samples, half a spectral frame, so frames are gathered across calls.
        spectral.process(inputs, outputs, frames, 0);
        for (int i = 0; i < frames; ++i)
            outL[i] = delay.processSample(left[i], 100.0f + block);
        float clarity = 0.0f;
        autocorrelator.compute(signal.data(), 3, 512, &clarity);
        computeReflectionCoefficients(k.data(), 16, left.data(), frames);
        // 256 steps of 2 channels exactly fill the 512 floats of outL.
        lattice.processAllZero(outL.data(), frames / 2, 2);
        lattice.processAllPole(outL.data(), frames / 2, 2);
        // The release trails the note by seven blocks: block 7 starts 67 and ends 60. The held set
        // thus grows from one note to seven, and the early releases name notes that were not
        // sounding.
        triad.noteOn(60 + block % 12);
        triad.noteOff(60 + (block + 5) % 12);
    }
    EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
}
