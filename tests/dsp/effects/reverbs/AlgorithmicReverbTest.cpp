// plume-libs: plume_allocation_counter
// The algorithmic reverb driven directly: room presets and their notices, the pre-delay free and
// synced, the per-instance Pre-Delay descriptor, the loop gain at full decay, the signal routing
// (mix, widths, tail inputs, ER/tail balance), the 100-second tail, the glides and crossfades, a
// frozen render, the extremes and the real-time rules.
#include "dsp/effects/reverbs/AlgorithmicReverb.h"

#include "dsp/effects/eq/FourBandEQ.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "tests/support/alloc/AllocationCounter.h"
#include "tests/support/dsp/DspTestKit.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

using namespace Duzar::Ruzave;

namespace
{
using AR = AlgorithmicReverb;

// Runs one stereo reverb against a stub parent and a stream description, then judges it by its
// getters, its properties and the samples it returns. A test sets parameters, prepares the effect
// and feeds it blocks, and delay lines, filters and glides carry their state from one render into
// the next. The place of a parameter write matters: before prepare it belongs to the starting
// state, while afterwards it may start a glide, a fade or a refresh that needs rendered samples to
// finish. Tests that need settled values therefore render silence or extra noise before they
// measure.
struct Stereo
{
    std::vector<float> left, right;
};

/** One reverb with its host side, rendered block by block. */
struct Reverb
{
    // Construction leaves the effect unprepared, so a test can choose its starting parameters
    // first. Call prepare() before render().
    explicit Reverb(float rate = 48000.0f, int32_t block = 512, double tempo = 120.0)
        : stream(rate, block, tempo), fx(std::make_unique<AR>(&parent, stream.get()))
    {
    }
    void prepare() { fx->prepare(stream.get()); }
    void set(int64_t index, float value) { fx->setParameter(index, value); }
    int32_t block() const { return stream.info.blockSize; }

    // Cuts the input into blocks of the stream's size and lets the last one be shorter: 24000
    // samples at 512 give 46 full blocks and one of 448. Both inputs must have the same length,
    // because the left one alone sets the loop and the size of the result. Nothing is reset here,
    // so a second call continues the sound of the first.
    Stereo render(const std::vector<float>& left, const std::vector<float>& right, int64_t inputFlags = 0)
    {
        Stereo out{std::vector<float>(left.size()), std::vector<float>(right.size())};
        for (size_t at = 0; at < left.size(); at += size_t(block()))
        {
            const int64_t n = int64_t(std::min(size_t(block()), left.size() - at));
            const float* in[2] = {left.data() + at, right.data() + at};
            float* o[2] = {out.left.data() + at, out.right.data() + at};
            // process() reports through the same variable, so every block starts from a fresh copy
            // of the input flags instead of the answer of the block before.
            int64_t flags = inputFlags;
            fx->process(in, o, n, &flags, 0);
        }
        return out;
    }
    Stereo render(const std::vector<float>& mono) { return render(mono, mono); }

    // The order of these members matters. The effect receives pointers to the parent and the
    // stream, so both are constructed before it and destroyed after it.
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream;
    std::unique_ptr<AR> fx;
};

/** Reflections only, no tail, every sample of the wet path heard: the reverb input appears at the
    output as the pre-delayed, width-processed input. The reflections go Off while running (after
    prepare), where the reflection stage passes its input once its fade has run; chosen in prepare
    instead, the stage answers silence. */
void routeInputStraightThrough(Reverb& r)
{
    r.set(AR::mix, 1.0f);
    r.set(AR::erTailMix, 0.0f);
    r.prepare();
    r.set(AR::erType, 0.0f);
    // Half a second of silence gives the reflection stage time to finish its fade to Off and
    // leaves no sound of its own in the delays that a later measurement could pick up.
    r.render(std::vector<float>(size_t(r.stream.info.sampleRate) / 2, 0.0f));
}

// Turns a list position into the 0 to 1 value a parameter takes, with the last entry at 1: entry 3
// of 9 becomes 3 / 8 = 0.375. The count must be at least 2, or the divisor is zero.
float normalisedIndex(int32_t index, int32_t count)
{
    return float(index) / float(count - 1);
}

// Returns the largest absolute difference between samples at the same index. The first vector sets
// the length, so the second must be at least as long; two empty vectors give 0.
double largestDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    double d = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        d = std::max(d, double(std::fabs(a[i] - b[i])));
    return d;
}

/** Flushes denormals for the scope, as a host's audio thread does. */
struct FlushDenormals
{
#if defined(__SSE__)
    FlushDenormals() : saved(_mm_getcsr())
    {
        // Sets two bits of the SSE control register: bit 15 turns denormal results into zero and
        // bit 6 reads denormal inputs as zero. The other bits keep their saved state. Without SSE
        // the struct is empty and changes nothing.
        _mm_setcsr(saved | 0x8040);
    }
    ~FlushDenormals()
    {
        // Puts the whole register back, so the mode does not leak into tests that run later on the
        // same thread.
        _mm_setcsr(saved);
    }
    unsigned saved;
#endif
};
} // namespace

// Choosing a room size must rewrite four groups of three line parameters at once but leave the
// running taps alone until a block is processed. The observer is attached after prepare, so its
// log holds just the notices caused by the size change.
TEST(AlgorithmicReverb, RoomSizeRewritesTheHiddenRowsNotifiesEachAndRefreshesTapsAtTheNextBlock)
{
    Reverb r;
    r.prepare();
    TestSupport::Dsp::ObserverLog log;
    r.fx->setObserver(new TestSupport::Dsp::RecordingObserver(log));
    const float delaysS[4] = {49.8f, 69.1f, 76.3f, 46.8f};
    const float ratiosS[4] = {0.0789f, 0.0348f, 0.0327f, 0.0768f};
    // The plain difference between tap and write position is enough here, because no block runs
    // between this reading and its repeat below; both positions must simply have stayed where they
    // were.
    const int32_t tapBefore = r.fx->getLine(0).getTapPosition(9) - r.fx->getLine(0).getWritePosition();

    r.set(AR::size, normalisedIndex(3, 9)); // "S"
    EXPECT_FLOAT_EQ(r.fx->getSizeFactor(), 0.95f);
    EXPECT_TRUE(r.fx->areTapsChanged());
    const vqParameterDescriptor* table = AR::parameterTable();
    for (int k = 0; k < 4; ++k)
    {
        SCOPED_TRACE(k);
        const int64_t first = AR::lineFirst + 3 * k;
        EXPECT_NEAR(table[first].type->normalisedToValue(r.fx->getParameter(first)), delaysS[k], 1e-3);
        EXPECT_NEAR(table[first + 1].type->normalisedToValue(r.fx->getParameter(first + 1)), ratiosS[k],
                    1e-6);
        EXPECT_FLOAT_EQ(r.fx->getParameter(first + 2), 1.0f);
        EXPECT_NEAR(r.fx->getLineDelay(k), delaysS[k] / 343.2f, 1e-6);
        EXPECT_NEAR(r.fx->getLineMinRatio(k), ratiosS[k], 1e-6);
        for (int64_t i = first; i < first + 3; ++i)
            EXPECT_EQ(std::count_if(log.notifications.begin(), log.notifications.end(),
                                    [&](const TestSupport::Dsp::Notification& n)
                                    { return n.kind == vqObserver::kindValue && n.index == i; }),
                      2)
                << i; // stored, then announced again
    }
    // The taps stay until the next block, then follow the preset.
    EXPECT_EQ(r.fx->getLine(0).getTapPosition(9) - r.fx->getLine(0).getWritePosition(), tapBefore);
    r.render(std::vector<float>(512, 0.0f));
    EXPECT_FALSE(r.fx->areTapsChanged());
    const int32_t n = r.fx->getLine(0).getBufferSize();
    // Both positions run in a circular buffer, so their difference can be negative once one has
    // wrapped. Adding the length before the second modulo brings it into range: with a length of
    // 10000, a difference of -9000 becomes 1000.
    const int32_t distance =
        ((r.fx->getLine(0).getTapPosition(9) - r.fx->getLine(0).getWritePosition()) % n + n) % n;
    // Traced for the first line: 49.8 / 343.2 is about 0.1451 s, which is about 6965 samples at 48
    // kHz; the size factor 0.95 brings that to 6616 after truncation.
    EXPECT_EQ(distance, int32_t(0.95f * (49.8f / 343.2f) * 48000.0f));
}

// Checks the target length in samples for free and synced times, including one that does not fit.
// The buffer holds 1.01 s, or 48480 samples. A quarter note at 60 bpm takes 48000 and fits, but at
// 50 bpm it would take 57600, so the target is held at 48479.
TEST(AlgorithmicReverb, PreDelayFreeAndSyncedToTheTempo)
{
    struct Case
    {
        const char* name;
        bool sync;
        double tempo;
        int32_t expected; // −1: the buffer length less one
    };
    const Case cases[] = {
        {"free, 250 ms", false, 120.0, 12000},
        {"1/4 at 60 bpm", true, 60.0, 48000},
        {"1/4 at 50 bpm: longer than the buffer", true, 50.0, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Reverb r(48000.0f, 512, c.tempo);
        r.set(AR::sync, c.sync ? 1.0f : 0.0f);
        r.set(AR::preDelay, 1.0f); // 250 ms, or "1/4"
        routeInputStraightThrough(r);
        EXPECT_EQ(r.fx->getPreDelayLength(), int32_t(1.01f * 48000.0f));
        const int32_t expected = c.expected < 0 ? r.fx->getPreDelayLength() - 1 : c.expected;
        EXPECT_EQ(r.fx->getTargetPreDelay(), expected);
        // Of the three cases, only the free one at 12000 samples is also measured in the audio;
        // the two long ones are judged by their target alone. The impulse render runs 4096 samples
        // past the expected arrival so that the peak lies inside it.
        if (expected < 40000)
        {
            const auto out = r.render(TestSupport::Dsp::impulse(size_t(expected) + 4096));
            // The search compares magnitudes, so an inverted impulse would be found too and then
            // fail the signed check for +1 below.
            const auto peak = std::max_element(out.left.begin(), out.left.end(),
                                               [](float a, float b) { return std::fabs(a) < std::fabs(b); });
            EXPECT_EQ(peak - out.left.begin(), expected);
            EXPECT_NEAR(*peak, 1.0f, 1e-5f);
        }
    }

    // A tempo change moves a synced pre-delay.
    Reverb r(48000.0f, 512, 60.0);
    r.set(AR::sync, 1.0f);
    r.set(AR::preDelay, 1.0f);
    r.prepare();
    EXPECT_EQ(r.fx->getTargetPreDelay(), 48000);
    // The new tempo has to be in the stream information before the call, since tempoChanged is
    // handed 0.0f and not the tempo. Doubling the tempo halves the quarter note from 48000 to
    // 24000 samples.
    r.stream.info.setTempo(120.0);
    r.fx->tempoChanged(0x20, 0.0f);
    EXPECT_EQ(r.fx->getTargetPreDelay(), 24000);
}

// Sync swaps the pre-delay's type for a list of 11 note values in one instance. A second instance
// and the static table must keep the original type pointer, and switching sync off must bring that
// same pointer back. The parameter's id stays the same throughout, and no other row may report a
// changing descriptor.
TEST(AlgorithmicReverb, PreDelayDescriptorFollowsEachInstancesSyncAlone)
{
    Reverb synced, free;
    const vqParameterType* sharedType = AR::parameterTable()[AR::preDelay].type;
    synced.set(AR::sync, 1.0f);
    int32_t options = 0;
    synced.fx->getParameterDescriptor(AR::preDelay)->type->getOptions(&options);
    EXPECT_EQ(options, 11);
    EXPECT_EQ(free.fx->getParameterDescriptor(AR::preDelay)->type, sharedType);
    EXPECT_EQ(AR::parameterTable()[AR::preDelay].type, sharedType); // the shared table is never written
    EXPECT_STREQ(synced.fx->getParameterDescriptor(AR::preDelay)->id, "PreDelay");
    synced.set(AR::sync, 0.0f);
    EXPECT_EQ(synced.fx->getParameterDescriptor(AR::preDelay)->type, sharedType);
    for (int64_t i = 0; i < AR::parameterCount; ++i)
        EXPECT_EQ(synced.fx->isParameterDescriptorDynamic(i), i == AR::preDelay) << i;
}

TEST(AlgorithmicReverb, FullDecayHoldsTheCompensatedLoopPeakAtOne)
{
    struct Case
    {
        const char* name;
        float low, early, late;
    };
    const Case cases[] = {
        {"no damping", 0.1f, 1.0f, 1.0f}, {"damped", 0.4f, 0.5f, 0.6f}, {"blended", 0.2f, 0.9f, 0.95f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Reverb r;
        r.prepare();
        r.set(AR::decay, 1.0f);
        EXPECT_FLOAT_EQ(r.fx->getDecayGain(), 1.0f);
        r.set(AR::tailLowDamping, c.low);
        r.set(AR::tailEarlyDamping, c.early);
        r.set(AR::tailLateDamping, c.late);
        EXPECT_TRUE(r.fx->isDampingChanged());
        // The damping writes just mark the filters as changed. reset() takes the new values in and
        // clears the mark, so the line, the late damping and the compensation read below belong
        // together.
        r.fx->reset();
        EXPECT_FALSE(r.fx->isDampingChanged());
        // The loop's response measured on a fine grid, independently of the effect's own sweep.
        double peak = 0.0;
        // Steps of 0.5 % from 1 Hz to just under the Nyquist limit give about two thousand points.
        // Mind the units: the line takes its frequency in hertz, while the late damping takes it
        // as a fraction of the sample rate.
        for (double f = 1.0; f < 0.499 * 48000.0; f *= 1.005)
            peak = std::max(peak, double(r.fx->getLine(0).magnitudeAt(float(f))) *
                                      r.fx->getLateDamping(0).magnitudeAt(float(f / 48000.0)));
        // With a decay gain of 1, the product of compensation and loop peak is the strongest gain
        // a round trip can have. Above 1 the tail would grow; well below 1 it would die away
        // despite full decay.
        EXPECT_NEAR(r.fx->getCompensation() * peak, 1.0, 2e-3);
    }
    Reverb r;
    // The decay law has two straight parts that meet at 0.5. The gains are 0, 0.35, 0.7 and 0.85
    // for the values tried here, and the upper part reaches 1 at full decay, as checked above.
    for (float v : {0.0f, 0.25f, 0.5f, 0.75f})
    {
        r.set(AR::decay, v);
        EXPECT_NEAR(r.fx->getDecayGain(), v <= 0.5f ? 1.4f * v : 0.7f + 0.6f * (v - 0.5f), 1e-6f) << v;
    }
}

TEST(AlgorithmicReverb, MixZeroOutputsTheInputExactlyWhileTheTailRuns)
{
    Reverb r;
    r.set(AR::mix, 0.0f);
    r.prepare();
    const auto left = TestSupport::Dsp::noise(48000, 1, 0.5f),
               right = TestSupport::Dsp::noise(48000, 2, 0.5f);
    const auto out = r.render(left, right);
    // Exact equality is intended: at mix zero not even a rounding error from the wet path may
    // reach the output.
    EXPECT_EQ(out.left, left);
    EXPECT_EQ(out.right, right);
    r.set(AR::mix, 1.0f);
    // The input is now silent, so whatever is heard must have been stored in the reverb during the
    // render at mix zero.
    const auto tail = r.render(std::vector<float>(24000, 0.0f));
    EXPECT_GT(TestSupport::Dsp::rmsOf(tail.left, 4800), 1e-3); // the tail was running all along
}

// At width zero both channels receive half the sum: left 0.4 and right -0.2 give 0.1 on each side.
// The comparison is index by index, so it also relies on the default pre-delay adding no samples.
TEST(AlgorithmicReverb, InputWidthZeroFeedsTheMonoSum)
{
    Reverb r;
    routeInputStraightThrough(r);
    r.set(AR::inputWidth, 0.0f);
    r.render(std::vector<float>(48000, 0.0f)); // the width glides there
    const auto left = TestSupport::Dsp::noise(4096, 3, 0.5f), right = TestSupport::Dsp::noise(4096, 4, 0.5f);
    const auto out = r.render(left, right);
    for (size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_NEAR(out.left[i], 0.5f * (left[i] + right[i]), 1e-5f) << i;
        ASSERT_NEAR(out.right[i], 0.5f * (left[i] + right[i]), 1e-5f) << i;
    }
}

TEST(AlgorithmicReverb, TheDefaultTailInputsTakeOnlyThePreDelayedSignal)
{
    struct Case
    {
        const char* name;
        float direct;
        bool heardBeforePreDelay;
    };
    for (const Case c : {Case{"defaults", 0.0f, false}, Case{"direct input on", 1.0f, true}})
    {
        SCOPED_TRACE(c.name);
        Reverb r;
        // The free pre-delay follows the square of its parameter, with 250 ms at the top. The root
        // of 100 / 250 is about 0.632, whose square leads back to 100 ms.
        r.set(AR::preDelay, std::sqrt(100.0f / 250.0f)); // 100 ms
        r.set(AR::erTailMix, 1.0f);                      // the tail taps only
        r.set(AR::mix, 1.0f);
        r.set(AR::tailInputDirect, c.direct);
        r.prepare();
        const auto out = r.render(TestSupport::Dsp::impulse(24000));
        EXPECT_EQ(r.fx->getTargetPreDelay(), 4799); // 100 ms less the rounding of the square root
        // One line covers both cases: the output before the pre-delay has passed must exceed 1e-4
        // exactly when the direct tail input is on.
        EXPECT_EQ(TestSupport::Dsp::peakOf(out.left, 0, 4799) > 1e-4, c.heardBeforePreDelay);
        EXPECT_GT(TestSupport::Dsp::peakOf(out.left, 4799), 1e-3);
    }
}

// Each end of the balance is proved by comparing two renders, one of them with the inputs or
// levels of the supposedly unheard part set to zero. If that part still reached the output, the
// renders would differ.
TEST(AlgorithmicReverb, ERTailMixEndsAtReflectionsOnlyAndTapsOnly)
{
    const auto input = TestSupport::Dsp::noise(9600, 6, 0.5f);
    struct Case
    {
        const char* name;
        float balance;
        int64_t silencedFirst, silencedLast; // rows set to 0 in the comparison render
    };
    const Case cases[] = {
        {"0: reflections only (tap levels 0 change nothing)", 0.0f, AR::lineFirst + 2, AR::lineFirst + 11},
        {"1: taps only (no reflection input changes nothing)", 1.0f, AR::erInputDirect,
         AR::erInputPreDelayed},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Stereo renders[2];
        for (int silenced = 0; silenced < 2; ++silenced)
        {
            Reverb r;
            r.set(AR::mix, 1.0f);
            r.set(AR::erTailMix, c.balance);
            r.prepare();
            if (silenced == 1)
                for (int64_t i = c.silencedFirst; i <= c.silencedLast; i += (c.balance == 0.0f ? 3 : 1))
                    r.set(i, 0.0f);
            renders[silenced] = r.render(input);
        }
        const double peak = TestSupport::Dsp::peakOf(renders[0].left);
        // Two silent renders would also agree, so the test first makes sure there is a signal to
        // compare. The limits below scale with that peak.
        EXPECT_GT(peak, 1e-2);
        EXPECT_LT(largestDifference(renders[0].left, renders[1].left), 1e-5 * peak);
        EXPECT_LT(largestDifference(renders[0].right, renders[1].right), 1e-5 * peak);
    }
}

TEST(AlgorithmicReverb, AfterOneHundredSecondsOfSilenceItStopsWritingItsOutputs)
{
    FlushDenormals flush;
    // A low rate keeps the long wait cheap: 100 s are 1,600,000 samples, or 3125 blocks of 512.
    // The loop gives up after 6250 blocks, so a missing silent flag fails the test and does not
    // hang it.
    constexpr float rate = 16000.0f;
    constexpr int32_t block = 512;
    Reverb r(rate, block);
    r.prepare();
    EXPECT_EQ(r.fx->getTailLength(), int64_t(100 * rate));
    const auto burst = TestSupport::Dsp::noise(size_t(block), 8, 0.5f);
    r.render(burst);

    std::vector<float> silence(size_t(block), 0.0f), left(size_t(block), 0.0f), right(size_t(block), 0.0f);
    const float* in[2] = {silence.data(), silence.data()};
    float* out[2] = {left.data(), right.data()};
    int64_t flags = 0;
    int64_t blocks = 0;
    while ((flags & vqDSP::flagOutputSilent) == 0 && blocks < int64_t(200 * rate / block))
    {
        // The value 5 marks the buffer as untouched. It is written again before each block, so
        // finding it after the loop shows that the block which reported silence wrote nothing.
        std::fill(left.begin(), left.end(), 5.0f);
        flags = vqDSP::flagInputSilent;
        r.fx->process(in, out, block, &flags, 0);
        ++blocks;
    }
    const double seconds = double(blocks) * block / rate;
    EXPECT_GE(seconds, 100.0);
    EXPECT_LT(seconds, 110.0); // the tail itself dies within seconds at the default decay
    EXPECT_EQ(left[0], 5.0f);  // untouched
    flags = vqDSP::flagInputSilent;
    r.fx->process(in, out, block, &flags, 0);
    EXPECT_NE(flags & vqDSP::flagOutputSilent, 0);
    EXPECT_EQ(left[0], 5.0f);

    // The buffers still contain zeros; it is the cleared flag that counts as audible input. The
    // effect must write again, which replaces the 5 with a value near zero.
    flags = 0; // audible input again
    r.fx->process(in, out, block, &flags, 0);
    EXPECT_EQ(flags & vqDSP::flagOutputSilent, 0);
    EXPECT_LT(std::fabs(left[0]), 1e-6f);
}

// Follows both switches by their numbers. After 240 samples the modulation amount is 240 * 32 /
// 48000 = 0.16 and the EQ fade is 240 * 50 / 48000 = 0.25. The fade needs 960 samples in total, so
// the extra 800 complete it, and only then does currentOn change.
TEST(AlgorithmicReverb, ModOnGlidesAndEQOnCrossfadesOverTwentyMilliseconds)
{
    Reverb r(48000.0f, 512);
    r.prepare();
    EXPECT_EQ(r.fx->getModulationAmount(), 0.0f);
    r.set(AR::modOn, 1.0f);
    r.set(AR::eqOn, 1.0f);
    const auto noise = TestSupport::Dsp::noise(240, 2, 0.3f);
    r.render(noise); // 5 ms
    EXPECT_NEAR(r.fx->getModulationAmount(), 240.0 * 32.0 / 48000.0, 1e-4);
    EXPECT_NEAR(r.fx->getEQHolder().fade, 240.0 * 50.0 / 48000.0, 1e-4);
    EXPECT_FALSE(r.fx->getEQHolder().currentOn);
    r.render(TestSupport::Dsp::noise(800, 3, 0.3f)); // past 20 ms
    EXPECT_TRUE(r.fx->getEQHolder().currentOn);
    EXPECT_EQ(r.fx->getEQHolder().fade, 1.0f);
    // Another 14400 samples let the modulation amount settle at 1; the EQ fade had already
    // arrived.
    for (int b = 0; b < 60; ++b)
        r.render(noise);
    EXPECT_FLOAT_EQ(r.fx->getModulationAmount(), 1.0f);

    r.set(AR::eqOn, 0.0f);
    r.render(noise);
    EXPECT_NEAR(r.fx->getEQHolder().fade, 0.75f, 1e-4);
    r.render(TestSupport::Dsp::noise(800, 4, 0.3f));
    EXPECT_FALSE(r.fx->getEQHolder().currentOn);
    EXPECT_EQ(r.fx->getEQHolder().fade, 0.0f);
}

TEST(AlgorithmicReverb, EQCurveAndMetersAnswerThroughTheEffect)
{
    Reverb r;
    r.prepare();
    EXPECT_TRUE(r.fx->isPropertyChanged(fourCharCode("eqcv")));
    size_t size = 0;
    EXPECT_NE(r.fx->getProperty(fourCharCode("eqcv"), &size), nullptr);
    EXPECT_EQ(size, 511u * 4u);
    // Reading the curve clears its changed mark, and the EQ parameter written next sets it again.
    // A display can therefore poll the mark and fetch the 511 floats just when they differ.
    EXPECT_FALSE(r.fx->isPropertyChanged(fourCharCode("eqcv")));
    r.set(AR::eqFirst + int64_t(FourBandEQ::midGain), 0.8f);
    EXPECT_FLOAT_EQ(r.fx->getEQ()->getParameter(FourBandEQ::midGain), 0.8f);
    EXPECT_TRUE(r.fx->isPropertyChanged(fourCharCode("eqcv")));
    EXPECT_TRUE(r.fx->isPropertyChanged(fourCharCode("imtl")));

    r.render(std::vector<float>(512, 0.5f));
    const float* meter = static_cast<const float*>(r.fx->getProperty(fourCharCode("imtl"), &size));
    ASSERT_NE(meter, nullptr);
    EXPECT_EQ(size, 4u);
    // The meter maps decibels to a display range where 0 dB is 1 and -100 dB is 0. A level of 0.5
    // is about -6.02 dB and gives 0.94; the second read finds 0.25 and gives 0.88 without a block
    // in between.
    EXPECT_NEAR(*meter, 20.0 * std::log10(0.5) * 0.01 + 1.0, 1e-5);
    meter = static_cast<const float*>(r.fx->getProperty(fourCharCode("imtl"), &size));
    EXPECT_NEAR(*meter, 20.0 * std::log10(0.25) * 0.01 + 1.0, 1e-5); // halved after each read
    EXPECT_EQ(r.fx->getProperty(fourCharCode("zzzz"), &size), nullptr);
    EXPECT_EQ(size, 0u);
}

TEST(AlgorithmicReverb, FrozenRenderGuardsOptimisation)
{
    // Modulation off, fixed noise, 2 s with the EQ and compressor in: probes and 0.1 s RMS values
    // of the render as first produced.
    Reverb r(48000.0f, 512);
    r.set(AR::eqOn, 1.0f);
    r.set(AR::eqFirst + int64_t(FourBandEQ::midGain), 0.7f);
    r.set(AR::compOn, 1.0f);
    r.set(AR::mix, 0.6f);
    r.set(AR::decay, 0.6f);
    r.prepare();
    auto left = TestSupport::Dsp::noise(96000, 11, 0.5f), right = TestSupport::Dsp::noise(96000, 12, 0.5f);
    // The noise stops after half a second. Probes 0 to 3 therefore fall in the driven part, and
    // probes 4 to 15, from sample 25234 on, watch the decay.
    std::fill(left.begin() + 24000, left.end(), 0.0f);
    std::fill(right.begin() + 24000, right.end(), 0.0f);
    const auto out = r.render(left, right);
    // These numbers depend on the noise seeds, the block size and the settings above, so a change
    // to one of them, or an intended change of the sound, needs a new set.
    const float probes[2][16] = {
        {0.173280761f, 0.0126179457f, -0.244900197f, -0.330707312f, 0.0487983711f, 0.121494189f,
         0.0565815493f, -0.0648934916f, 0.13601014f, 0.0571611784f, 0.0584571697f, 0.143300533f,
         -0.0941679478f, -0.0111127077f, -0.143618524f, -0.016102314f},
        {-0.355485141f, -0.33681041f, 0.114366874f, 0.375605941f, -0.0656711087f, 0.0745765716f,
         -0.0722584873f, 0.0274679996f, 0.0111774234f, 0.0100666527f, 0.00905556418f, 0.0868955478f,
         0.0947594643f, -0.0499430336f, -0.0966847613f, 0.15725866f},
    };
    const double peak = std::max(TestSupport::Dsp::peakOf(out.left), TestSupport::Dsp::peakOf(out.right));
    for (int k = 0; k < 16; ++k)
    {
        const size_t at = size_t(k) * 6000 + 1234;
        EXPECT_NEAR(out.left[at], probes[0][k], 1e-5 * peak) << at;
        EXPECT_NEAR(out.right[at], probes[1][k], 1e-5 * peak) << at;
    }
}

TEST(AlgorithmicReverb, StaysFiniteAtEveryExtreme)
{
    FlushDenormals flush;
    for (float rate : {22050.0f, 48000.0f, 96000.0f})
        for (int pattern = 0; pattern < 3; ++pattern)
        {
            SCOPED_TRACE(::testing::Message() << rate << " pattern " << pattern);
            Reverb r(rate, 256);
            r.prepare();
            // The parameters are written after prepare, so the effect must get from its defaults
            // to the extremes while running. The three patterns are all zeros, all ones, and zeros
            // and ones in turn.
            for (int64_t i = 0; i < AR::parameterCount; ++i)
                r.set(i, pattern == 0 ? 0.0f : pattern == 1 ? 1.0f : float(i % 2));
            const auto input = TestSupport::Dsp::noise(size_t(rate / 2), 21, 1.0f);
            auto out = r.render(input, input);
            const auto tail = r.render(std::vector<float>(size_t(rate / 2), 0.0f));
            EXPECT_TRUE(TestSupport::Dsp::allFinite(out.left) && TestSupport::Dsp::allFinite(out.right));
            EXPECT_TRUE(TestSupport::Dsp::allFinite(tail.left) && TestSupport::Dsp::allFinite(tail.right));
            EXPECT_LT(TestSupport::Dsp::peakOf(out.left), 100.0);
            EXPECT_LT(TestSupport::Dsp::peakOf(tail.left), 100.0);
        }
}

TEST(AlgorithmicReverb, DampingNearTheTopStaysStableAtLowSampleRates)
{
    // 0.95 asks for 27 kHz: a 20 kHz section blended most of the way toward no filter, which at
    // these rates lies above the Nyquist limit.
    FlushDenormals flush;
    for (float rate : {22050.0f, 32000.0f})
    {
        SCOPED_TRACE(rate);
        Reverb r(rate, 256);
        r.set(AR::tailEarlyDamping, 0.95f);
        r.set(AR::tailLateDamping, 0.95f);
        r.set(AR::decay, 0.9f);
        r.set(AR::mix, 1.0f);
        r.prepare();
        const auto out = r.render(TestSupport::Dsp::noise(size_t(rate), 4, 0.5f));
        EXPECT_TRUE(TestSupport::Dsp::allFinite(out.left));
        EXPECT_LT(TestSupport::Dsp::peakOf(out.left), 20.0);
        // The full-decay test shows the compensation to be the reciprocal of the loop peak, so a
        // value above 0.5 means the damping filters kept that peak below 2.
        EXPECT_GT(r.fx->getCompensation(), 0.5f);
    }
}

TEST(AlgorithmicReverb, ABlockLongerThanPreparedRendersAsPreparedBlocks)
{
    const auto left = TestSupport::Dsp::noise(1536, 41, 0.5f),
               right = TestSupport::Dsp::noise(1536, 42, 0.5f);
    Reverb blockwise(48000.0f, 512), atOnce(48000.0f, 512);
    for (Reverb* r : {&blockwise, &atOnce})
    {
        r->set(AR::eqOn, 1.0f);
        r->set(AR::compOn, 1.0f);
        r->set(AR::mix, 0.8f);
        r->prepare();
        // Switched off after prepare, the EQ is still fading when rendering starts. The fade lasts
        // 960 samples, so it crosses the border between the first and second 512-sample blocks,
        // where a wrongly split long block would show.
        r->set(AR::eqOn, 0.0f); // a crossfade through the scratch buffers
    }
    const auto expected = blockwise.render(left, right);
    std::vector<float> outLeft(1536), outRight(1536);
    const float* in[2] = {left.data(), right.data()};
    float* out[2] = {outLeft.data(), outRight.data()};
    int64_t flags = 0;
    // One call with 1536 samples must equal three calls with 512 bit for bit, with filters,
    // compressor and fade continuing across the inner borders.
    atOnce.fx->process(in, out, 1536, &flags, 0);
    EXPECT_EQ(outLeft, expected.left);
    EXPECT_EQ(outRight, expected.right);
}

TEST(AlgorithmicReverb, SteadyRenderingAndSwitchingAllocateNothing)
{
    Reverb r(48000.0f, 512);
    r.prepare();
    const auto input = TestSupport::Dsp::noise(512, 31, 0.5f);
    std::vector<float> left(512), right(512);
    const float* in[2] = {input.data(), input.data()};
    float* out[2] = {left.data(), right.data()};
    int64_t flags = 0;
    // One block runs before the count is taken, so work done once on the first call is not charged
    // to steady rendering.
    r.fx->process(in, out, 512, &flags, 0);
    const long before = TestSupport::allocationCountOnThisThread();
    for (int b = 0; b < 200; ++b)
    {
        // Parameters change every 20 blocks, inside the counted stretch, so setParameter must not
        // allocate either. The ten rounds reach all nine room sizes, since b % 9 runs through 0,
        // 2, 4, 6, 8, 1, 3, 5, 7 and 0.
        if (b % 20 == 0)
        {
            r.set(AR::eqOn, float((b / 20) % 2));
            r.set(AR::compOn, float((b / 40) % 2));
            r.set(AR::modOn, float((b / 20) % 2));
            r.set(AR::size, float(b % 9) / 8.0f);
            r.set(AR::erType, float(b % 16) / 15.0f);
            r.set(AR::tailEarlyDamping, 0.5f);
            r.set(AR::eqFirst + int64_t(FourBandEQ::highGain), 0.2f);
        }
        flags = 0;
        r.fx->process(in, out, 512, &flags, 0);
    }
    EXPECT_EQ(TestSupport::allocationCountOnThisThread(), before);
}
