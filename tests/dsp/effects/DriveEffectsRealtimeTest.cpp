// plume-libs: plume_allocation_counter
#include "dsp/effects/drive/AmpSimulator.h"
#include "dsp/effects/drive/DiodeClip.h"
#include "dsp/effects/drive/Distortion.h"
#include "dsp/effects/drive/TubeDrive.h"
#include "dsp/effects/dynamics/Transient.h"
#include "dsp/effects/eq/VintageFilter.h"

#include "dsp/foundation/FourCharCode.h"
#include "tests/support/alloc/AllocationCounter.h"
#include "tests/support/dsp/DspTestKit.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

using namespace Duzar::Ruzave;
using namespace TestSupport::Dsp;

// What every drive and tone-shaping effect promises the audio thread: finite output whatever
// its settings and input, and no allocation while processing.
namespace
{
// The rate also fixes the time scale of the test signal: 12000 frames are a quarter of a second.
constexpr float rate = 48000.0f;
constexpr size_t block = 512;

struct Kind
{
    const char* name;
    // Each call builds a new effect that the caller owns; the parent and stream description it is
    // given must outlive it.
    std::function<std::unique_ptr<TarnEffect>(vqDSP_Parent*, vqStreamInfo*)> make;
};

template <typename T> std::unique_ptr<TarnEffect> create(vqDSP_Parent* parent, vqStreamInfo* info)
{
    return std::make_unique<T>(parent, info);
}

// The table is built on the first call and then shared by both tests, so an effect added here is
// covered by each of them.
const std::vector<Kind>& kinds()
{
    static const std::vector<Kind> all = {
        {"AmpSimulator", create<AmpSimulator>},   {"Distortion", create<Distortion>},
        {"DiodeClip", create<DiodeClip>},         {"TubeDrive", create<TubeDrive>},
        {"VintageFilter", create<VintageFilter>}, {"Transient", create<Transient>},
    };
    return all;
}

/** Drum-like hits over a low sine, a run at ±1000 and, where asked, infinite and NaN samples. */
std::vector<float> material(size_t frames, uint32_t seed, bool withBadSamples)
{
    std::vector<float> signal = noise(frames, seed, 1.0f);
    const std::vector<float> low = sine(frames, 55.0, rate, 0.3f);
    for (size_t n = 0; n < frames; ++n)
    {
        // One hit starts every 12000 frames. Its envelope falls to 0.37 at frame 1500 and to about
        // 0.02 at frame 6000, where it is cut to zero, so the second half of each period holds the
        // sine alone.
        const size_t inHit = n % 12000;
        const float hit = inHit < 6000 ? std::exp(-float(inHit) / 1500.0f) : 0.0f;
        signal[n] = signal[n] * hit + low[n];
    }
    // The sign flips every 40 frames, a 600 Hz square wave at 48 kHz. With 48000 frames it covers
    // 16000 to 17999. The signal needs at least 3000 frames for the run to fit.
    for (size_t n = frames / 3; n < frames / 3 + 2000; ++n)
        signal[n] = (n / 40) % 2 == 0 ? 1000.0f : -1000.0f;
    if (withBadSamples)
    {
        // With 48000 frames these land at 24000, 24007 and 24009, all in the same 512-frame block,
        // with finite samples between them and half the signal after them to show whether the
        // effect recovers.
        signal[frames / 2] = std::numeric_limits<float>::infinity();
        signal[frames / 2 + 7] = std::numeric_limits<float>::quiet_NaN();
        signal[frames / 2 + 9] = -std::numeric_limits<float>::infinity();
    }
    return signal;
}

// Works in place and takes the length from left, so right must be at least as long. The last block
// may be short: 48000 frames give 93 full blocks and one of 384.
void processBlocks(TarnEffect& effect, std::vector<float>& left, std::vector<float>& right)
{
    for (size_t start = 0; start < left.size(); start += block)
    {
        const int64_t n = int64_t(std::min(block, left.size() - start));
        float* channels[2] = {left.data() + start, right.data() + start};
        // A new zero word for each block, so nothing written to it by one call reaches the next.
        int64_t word = 0;
        effect.process(channels, channels, n, &word, 0);
    }
}
} // namespace

TEST(DriveEffects, OutputStaysFiniteAtEveryParameterExtreme)
{
    for (const Kind& kind : kinds())
    {
        StubParent parent;
        StreamDescription stream(rate, int32_t(block));
        // This effect exists only to be asked for its parameter count and is gone at the end of
        // the statement.
        const int64_t total = kind.make(&parent, stream.get())->getParameterCount(1);
        // Index -1 moves all parameters to the value together; any other index moves that one and
        // leaves the rest at their defaults.
        for (int64_t index = -1; index < total; ++index)
            for (float value : {0.0f, 1.0f})
            {
                SCOPED_TRACE(testing::Message() << kind.name << ", parameter " << index << " at " << value);
                // A new effect for each case, so that state spoiled in one cannot fail the next.
                std::unique_ptr<TarnEffect> effect = kind.make(&parent, stream.get());
                for (int64_t i = 0; i < total; ++i)
                    if (index < 0 || index == i) effect->setParameter(i, value);
                effect->prepare(stream.get());
                // Only the left input holds infinities and NaN, so a bad right output means that
                // they crossed between channels or that the effect itself overflowed.
                std::vector<float> left = material(48000, 1, true), right = material(48000, 2, false);
                processBlocks(*effect, left, right);
                ASSERT_TRUE(allFinite(left));
                ASSERT_TRUE(allFinite(right));
            }
    }
}

TEST(DriveEffects, SteadyProcessingAllocatesNothing)
{
    for (const Kind& kind : kinds())
    {
        SCOPED_TRACE(kind.name);
        StubParent parent;
        StreamDescription stream(rate, int32_t(block));
        std::unique_ptr<TarnEffect> effect = kind.make(&parent, stream.get());
        effect->prepare(stream.get());
        std::vector<float> left = material(block * 40, 3, false), right = material(block * 40, 4, false);
        const int64_t total = effect->getParameterCount(1);
        const uint32_t codes[] = {fourCharCode("rmet"), fourCharCode("lmet"), fourCharCode("imtl"),
                                  fourCharCode("omtr")};

        // Counted from here, after the effect, the signals and the codes exist, so only the calls
        // in the loop can add to it.
        const long before = TestSupport::allocationCountOnThisThread();
        for (size_t b = 0; b < 40; ++b)
        {
            // Steps through the parameters and five values while playing: block 7 sets parameter 7
            // % total to 0.5.
            effect->setParameter(int64_t(b) % total, float(b % 5) * 0.25f);
            float* channels[2] = {left.data() + b * block, right.data() + b * block};
            // Blocks 6, 13, 20, 27 and 34 are flagged silent although their buffers still hold
            // signal, which takes the effect in and out of its handling of silence.
            int64_t word = b % 7 == 6 ? vqDSP::flagInputSilent : 0;
            effect->process(channels, channels, int64_t(block), &word, 0);
            for (uint32_t code : codes)
            {
                size_t size = 0;
                effect->getProperty(code, &size);
            }
            effect->tempoChanged(0x20, 0.0f);
        }
        EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
    }
}
