// plume-libs: plume_allocation_counter
// plume-sanitize: address
#include "dsp/effects/dynamics/Compressor.h"
#include "dsp/effects/dynamics/DeEsser.h"
#include "dsp/effects/dynamics/Dyn3Compressor.h"
#include "dsp/effects/dynamics/Expander.h"
#include "dsp/effects/dynamics/Gate.h"
#include "dsp/effects/dynamics/Maximizer.h"
#include "dsp/effects/dynamics/NoiseGate.h"
#include "dsp/effects/dynamics/Pumper.h"
#include "dsp/effects/dynamics/SafetyLimiter.h"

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

// What every dynamics effect promises the audio thread: finite output whatever its settings and
// whatever its input, no allocation while processing, the silence protocol and the buffer offset.
namespace
{
// Runs the same checks over every effect in one table, so a new row brings an effect under all of
// them. A row carries a factory and the expected tail; a test builds a parent and a stream, makes
// the effect from them, calls prepare and then process on two channels in place. The status word
// given to process goes both ways: the caller marks silent input in it and the effect marks silent
// output. Parent and stream are declared before the effect, so they outlive it.
constexpr float rate = 48000.0f;

struct Kind
{
    const char* name;
    std::function<std::unique_ptr<TarnEffect>(vqDSP_Parent*, vqStreamInfo*)> make;
    /** Frames of silent input after which the output-silent bit is set; −1 for none. */
    int64_t tail;
};

// Gives every constructor one common signature that the table can hold. The object is later
// deleted through a TarnEffect pointer, so that class needs a virtual destructor.
template <typename T> std::unique_ptr<TarnEffect> create(vqDSP_Parent* parent, vqStreamInfo* info)
{
    return std::make_unique<T>(parent, info);
}

// At 48000 Hz the two tails are 9600 and 33600 frames.
const int64_t shortTail = int64_t(0.2f * rate);
const int64_t longTail = int64_t(0.7f * rate);

const std::vector<Kind>& kinds()
{
    // Built on the first call and kept, so the references handed out stay valid. In the allocation
    // test that call comes before counting starts.
    static const std::vector<Kind> all = {
        {"Compressor", create<Compressor>, shortTail},
        {"Dyn3Compressor", create<Dyn3Compressor>, longTail},
        {"Expander", create<Expander>, shortTail},
        {"Gate", create<Gate>, shortTail},
        {"NoiseGate", create<NoiseGate>, shortTail},
        {"DeEsser", create<DeEsser>, shortTail},
        {"Maximizer", create<Maximizer>, longTail},
        {"SafetyLimiter", create<SafetyLimiter>, shortTail},
        {"Pumper", create<Pumper>, -1},
    };
    return all;
}

/** Drum-like test material: decaying noise hits over a low sine, with stretches of silence,
    a few very loud samples and, where asked, infinite and NaN samples. */
std::vector<float> material(size_t frames, uint32_t seed, bool withBadSamples)
{
    std::vector<float> signal = noise(frames, seed, 1.0f);
    const std::vector<float> low = sine(frames, 55.0, rate, 0.3f);
    for (size_t n = 0; n < frames; ++n)
    {
        // A hit starts every 12000 frames, fades with a time constant of 1500 frames and is cut to
        // 0 after 6000, where it has fallen to e^−4, about 0.018.
        const size_t inHit = n % 12000;
        const float hit = inHit < 6000 ? std::exp(-float(inHit) / 1500.0f) : 0.0f;
        // The low sine pauses for the last 8000 of each 48000 frames. Frames 42000 to 47999 lie in
        // that pause and past the cut of the hit begun at 36000, so they are exactly 0.
        signal[n] = signal[n] * hit + (n % 48000 < 40000 ? low[n] : 0.0f);
    }
    // Written after the loop, so the shaping cannot scale the pair down; 40 is about 32 dB over
    // full scale.
    signal[frames / 3] = 40.0f;
    signal[frames / 3 + 1] = -40.0f;
    if (withBadSamples)
    {
        // With 48000 frames all three fall into the block that starts at 23552, and the rest of
        // the signal shows whether the effect recovers. The signal needs at least 19 frames for
        // the last index to exist.
        signal[frames / 2] = std::numeric_limits<float>::infinity();
        signal[frames / 2 + 7] = std::numeric_limits<float>::quiet_NaN();
        signal[frames / 2 + 9] = -std::numeric_limits<float>::infinity();
    }
    return signal;
}

void processBlocks(TarnEffect& effect, std::vector<float>& left, std::vector<float>& right,
                   size_t block = 512)
{
    for (size_t start = 0; start < left.size(); start += block)
    {
        const int64_t n = int64_t(std::min(block, left.size() - start));
        float* channels[2] = {left.data() + start, right.data() + start};
        int64_t word = 0;
        effect.process(channels, channels, n, &word, 0);
    }
}

TEST(DynamicsEffects, OutputStaysFiniteAtEveryParameterExtreme)
{
    for (const Kind& kind : kinds())
    {
        StubParent parent;
        StreamDescription stream(rate, 512);
        const int64_t total = kind.make(&parent, stream.get())->getParameterCount(1);
        // Every parameter alone at each end, then all of them at each end together.
        struct Setting
        {
            int64_t index; // −1: all
            float value;
        };
        std::vector<Setting> settings;
        // −1 comes first and stands for all parameters together, so there are 2·(total + 1)
        // settings: 6 parameters would give 14 runs.
        for (int64_t i = -1; i < total; ++i)
            for (float value : {0.0f, 1.0f})
                settings.push_back({i, value});
        for (const Setting& s : settings)
        {
            SCOPED_TRACE(testing::Message() << kind.name << ", parameter " << s.index << " at " << s.value);
            // A new effect for every setting, so state spoilt by infinite or NaN input in one run
            // cannot reach the next. Parameters that are not set keep their defaults.
            std::unique_ptr<TarnEffect> effect = kind.make(&parent, stream.get());
            for (int64_t i = 0; i < total; ++i)
                if (s.index < 0 || s.index == i) effect->setParameter(i, s.value);
            effect->prepare(stream.get());
            // Only the left channel gets the bad samples; checking the right one too shows whether
            // they cross over through anything the channels share.
            std::vector<float> left = material(48000, 1, true), right = material(48000, 2, false);
            processBlocks(*effect, left, right);
            ASSERT_TRUE(allFinite(left));
            ASSERT_TRUE(allFinite(right));
        }
    }
}

TEST(DynamicsEffects, SteadyProcessingAllocatesNothing)
{
    for (const Kind& kind : kinds())
    {
        SCOPED_TRACE(kind.name);
        StubParent parent;
        StreamDescription stream(rate, 512);
        std::unique_ptr<TarnEffect> effect = kind.make(&parent, stream.get());
        effect->prepare(stream.get());
        std::vector<float> left = material(512 * 40, 3, false), right = material(512 * 40, 4, false);
        const int64_t total = effect->getParameterCount(1);
        const uint32_t codes[] = {fourCharCode("rmet"),
                                  fourCharCode("gmet"),
                                  fourCharCode("imtl"),
                                  fourCharCode("RMmt"),
                                  fourCharCode("iRMt"),
                                  fourCharCode("KNEE"),
                                  fourCharCode("cPos"),
                                  5,
                                  8,
                                  9};

        // The effect, the signals and the codes already exist here, so what is counted from now on
        // comes from the loop. A vector created inside it would be counted as well.
        const long before = TestSupport::allocationCountOnThisThread();
        // The parameter index walks up and wraps at total, which has to be above 0, while the
        // value cycles through 0, 0.25, 0.5, 0.75 and 1.
        for (size_t block = 0; block < 40; ++block)
        {
            // Parameter moves and meter reads happen between blocks on the same thread.
            effect->setParameter(int64_t(block) % total, float(block % 5) * 0.25f);
            float* channels[2] = {left.data() + block * 512, right.data() + block * 512};
            // Blocks 6, 13, 20, 27 and 34 are flagged silent, so the handling of silent input is
            // counted along with normal processing.
            int64_t word = block % 7 == 6 ? vqDSP::flagInputSilent : 0;
            effect->process(channels, channels, 512, &word, 0);
            // Every effect is asked for every code, whether or not it knows it; the answer is
            // ignored because only the asking is measured.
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

TEST(DynamicsEffects, SilentInputSetsTheOutputSilentBitAfterTheTail)
{
    for (const Kind& kind : kinds())
    {
        SCOPED_TRACE(kind.name);
        StubParent parent;
        StreamDescription stream(rate, 512);
        std::unique_ptr<TarnEffect> effect = kind.make(&parent, stream.get());
        effect->prepare(stream.get());
        std::vector<float> left(512, 0.25f), right(512, 0.25f);
        float* channels[2] = {left.data(), right.data()};
        int64_t word = 0;
        // Sound comes first, so that the countdown starts from the full tail.
        effect->process(channels, channels, 512, &word, 0);

        int64_t silentFrames = 0;
        bool silenced = false;
        // Twice the long tail, 67200 frames, bounds the wait, so a bit that never comes ends the
        // loop instead of hanging it.
        while (silentFrames < 2 * longTail && !silenced)
        {
            // Processing is in place, so the previous output has to be wiped before the buffers
            // can serve as silent input.
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            word = vqDSP::flagInputSilent;
            effect->process(channels, channels, 512, &word, 0);
            silenced = (word & vqDSP::flagOutputSilent) != 0;
            // The block that sets the bit is not counted. A tail of 9600 frames is 18.75 blocks,
            // so 19 pass and 9728 is expected; 33600 is 65.6 blocks, so 66 pass and 33792 is
            // expected.
            if (!silenced) silentFrames += 512;
        }
        if (kind.tail < 0)
        {
            // An effect without a tail must keep going through the whole wait, and the checks
            // further down need a silent state that it never enters.
            EXPECT_FALSE(silenced);
            continue;
        }
        ASSERT_TRUE(silenced);
        // The countdown reloads at the loud block and falls by a block per silent one.
        EXPECT_EQ(silentFrames, (kind.tail + 511) / 512 * 512);
        // Once silent, the outputs are left as they were; a loud block clears the bit again.
        std::fill(left.begin(), left.end(), 0.5f);
        // The input is silent and the output is already marked so; the 0.5 just filled in has to
        // survive the call.
        word = vqDSP::flagInputSilent | vqDSP::flagOutputSilent;
        effect->process(channels, channels, 512, &word, 0);
        EXPECT_EQ(left[100], 0.5f);
        // Without the input bit the block counts as sound, and the effect itself has to clear the
        // stale output bit.
        word = vqDSP::flagOutputSilent;
        effect->process(channels, channels, 512, &word, 0);
        EXPECT_EQ(word & vqDSP::flagOutputSilent, 0);
    }
}

TEST(DynamicsEffects, ProcessingAtAnOffsetMatchesProcessingFromTheStart)
{
    for (const Kind& kind : kinds())
    {
        SCOPED_TRACE(kind.name);
        StubParent parent;
        StreamDescription stream(rate, 512);
        // Two instances, because state left by a first call could make a second call on the same
        // effect come out differently.
        std::unique_ptr<TarnEffect> atOffset = kind.make(&parent, stream.get());
        std::unique_ptr<TarnEffect> fromStart = kind.make(&parent, stream.get());
        atOffset->prepare(stream.get());
        fromStart->prepare(stream.get());
        const std::vector<float> signal = material(512, 5, false);

        // The 9s ahead of the signal are a guard that shows a write just before the offset. The
        // vectors end where the block ends, so there is no slack behind it.
        std::vector<float> left(16 + 512, 9.0f), right(16 + 512, 9.0f);
        std::copy(signal.begin(), signal.end(), left.begin() + 16);
        std::copy(signal.begin(), signal.end(), right.begin() + 16);
        std::vector<float> plainLeft = signal, plainRight = signal;
        float* shifted[2] = {left.data(), right.data()};
        float* plain[2] = {plainLeft.data(), plainRight.data()};
        int64_t word = 0;
        atOffset->process(shifted, shifted, 512, &word, 16);
        // Cleared in between, since the first call may have set bits in it.
        word = 0;
        fromStart->process(plain, plain, 512, &word, 0);
        EXPECT_EQ(left[15], 9.0f);
        // Compared without tolerance: equal input and equal state must give equal samples wherever
        // they lie in the buffer.
        EXPECT_TRUE(std::equal(plainLeft.begin(), plainLeft.end(), left.begin() + 16));
        EXPECT_TRUE(std::equal(plainRight.begin(), plainRight.end(), right.begin() + 16));
    }
}
} // namespace
