// plume-sanitize: address
// plume-libs: plume_allocation_counter
// The modern analogue engine's frame: the internal rate and its interpolation back to the host's,
// blocks of any length, declick slots, the click, controllers, sequencer commands and what a
// command of the wrong size does.
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogV2.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/voices/TarnMidiEvent.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/synthengines/voiceuser/VoiceUserSynthEngines.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogVoice.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/RateReducer.h"

#include "tests/dsp/synthengines/voiceuser/VoiceUserEngineRig.h"
#include "tests/support/alloc/AllocationCounter.h"
#include "tests/support/dsp/DspTestKit.h"
#include "tests/support/dsp/SynthEngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using TestSupport::Dsp::ChannelBuffers;
using TestSupport::Dsp::StreamDescription;
using TestSupport::Dsp::StubParent;

/** An engine outside any patch with a three-channel stream (the third is the click's). */
struct Rig
{
    // The output count is changed in the constructor body before the engine is made, because the
    // engine is given the stream at construction and needs to find three outputs there.
    explicit Rig(float rate, int32_t block = 512) : stream(rate, block)
    {
        stream.info.outputs = 3;
        engine = std::make_unique<ModernAnalogV2>(&parent, stream.get());
    }
    /** One block into zeroed buffers (the click channel filled with marker); the flags after it. */
    int64_t render(int64_t frames, float marker = 0.0f, int64_t flags = 2)
    {
        // The buffers grow but do not shrink, so after a long block a short one uses part of them.
        // Growing allocates, which matters to the allocation test.
        if (buffers.frameCount() < size_t(frames)) buffers = ChannelBuffers(3, size_t(frames));
        // The fill covers the whole channel and not just the frames of this block. A sample that
        // still holds the marker afterwards was not written by the engine.
        for (int c = 0; c < 3; ++c)
            std::fill(buffers.channel(c).begin(), buffers.channel(c).end(), c == 2 ? marker : 0.0f);
        // The flags go in by address and the engine edits them in place. The default of 2 enters
        // with the silent bit set, so a caller can see whether a voice cleared it.
        engine->process(buffers.inputs(), buffers.outputs(), frames, &flags, 0);
        return flags;
    }
    // Puts the arguments into the engine's order, size before data, and casts const away because
    // handleCommand takes a mutable pointer. The result is passed through unchanged.
    bool command(uint32_t code, const void* data, int64_t size)
    {
        return engine->handleCommand(code, size, const_cast<void*>(data));
    }
    bool controller(int cc, int value)
    {
        // A controller travels as an event record with the controller number in key and its value
        // in value. Both are cut to eight bits.
        TarnMidiEvent e;
        e.kind = TarnMidiEvent::controller;
        e.key = uint8_t(cc);
        e.value = uint8_t(value);
        return engine->handleMidiMessage(e.bytes(), 0);
    }

    StubParent parent;
    StreamDescription stream;
    // Held by pointer so that it can be created after the stream has its third output. It is
    // declared after the parent and the stream and is therefore destroyed before them.
    std::unique_ptr<ModernAnalogV2> engine;
    ChannelBuffers buffers{3, 512};
};

/** Catmull-Rom in double precision over internal samples x(k), x = 0 before the first, at
    internal position tau. */
template <class X> double interpolated(const X& x, double tau)
{
    // The floor is needed because tau starts below 0: for -3.5 it gives base -4 and t 0.5, whereas
    // truncation would give -3 and a negative t.
    const double base = std::floor(tau);
    const double t = tau - base;
    const int k = int(base);
    // Four neighbours are read, from k - 1 to k + 2, so x has to accept negative indices.
    const double p0 = x(k - 1), p1 = x(k), p2 = x(k + 1), p3 = x(k + 2);
    // At t = 0 the cubic gives p1 and at t = 1 it gives p2, so the curve passes through the
    // internal samples.
    return p1 + t * 0.5 * (p2 - p0) + t * t * (p0 - 2.5 * p1 + 2 * p2 - 0.5 * p3) +
           t * t * t * (1.5 * (p1 - p2) + 0.5 * (p3 - p0));
}

TEST(ModernAnalogFrame, HighHostRatesRenderAtAReducedInternalRate)
{
    struct Case
    {
        float host;
        float internal;
        bool reducing;
    };
    // The table fixes where reduction applies: 88200 and 96000 are halved and 176400 is quartered,
    // while 192000 is rendered as it is. A rate 0.05 above 96000 still counts as 96000, and 0.5
    // above does not.
    const Case cases[] = {
        {44100.0f, 44100.0f, false}, {48000.0f, 48000.0f, false},   {88200.0f, 44100.0f, true},
        {96000.0f, 48000.0f, true},  {96000.05f, 48000.0f, true},   {96000.5f, 96000.5f, false},
        {176400.0f, 44100.0f, true}, {192000.0f, 192000.0f, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.host);
        Rig rig(c.host);
        EXPECT_EQ(rig.engine->getInternalRate(), c.internal);
        EXPECT_EQ(rig.engine->isReducing(), c.reducing);
        // The pitch base is a natural logarithm relative to the internal rate. Taking the host
        // rate instead would shift it by ln 2 at 96 kHz.
        EXPECT_NEAR(rig.engine->getPitchBase(), std::log(523.25116 / c.internal), 1e-5);
        // Glide step and click length also follow the internal rate. At 48000 the step is 32 /
        // 48000, about 0.00067, and the click lasts 2400 samples.
        EXPECT_FLOAT_EQ(rig.engine->getGlideStep(), 32.0f / c.internal);
        EXPECT_EQ(rig.engine->getClick().duration, int32_t(0.05f * c.internal));
    }
    // A block too long for one parameter glide per control period steps by the block instead.
    Rig large(48000.0f, 4096);
    // With blocks of 512 the step at this rate is 32 / 48000; at 4096 frames it becomes 1 / 4096,
    // about 0.00024, which is the smaller of the two.
    EXPECT_FLOAT_EQ(large.engine->getGlideStep(), 1.0f / 4096.0f);
}

TEST(ModernAnalogFrame, TheInterpolatorFollowsASineAtTwiceItsRate)
{
    RateReducer reducer;
    // The ratio is internal samples per host sample, so 0.5 means the host runs at twice the
    // internal rate.
    reducer.setRatio(0.5);
    const double w = 2.0 * M_PI * 440.0 / 48000.0;
    std::vector<float> left, right;
    // Counts internal samples over all pieces, so the sine fed in continues without a phase jump
    // from one piece to the next.
    int produced = 0;
    // With a ratio of 0.5 an odd piece ends halfway between two internal samples. The lengths 1,
    // 7, 33 and 3 therefore check that the fraction is carried into the next read.
    for (int piece : {1, 7, 512, 33, 2, 1000, 64, 3})
    {
        // The order per piece is fixed: ask how many internal samples are needed, write that many
        // into the reducer's own buffers, then read the host samples out with the same number.
        const int needed = reducer.internalSamplesFor(piece);
        for (int k = 0; k < needed; ++k)
        {
            reducer.left()[k] = float(std::sin(w * (produced + k)));
            reducer.right()[k] = float(std::cos(w * (produced + k)));
        }
        std::vector<float> l(size_t(piece), 0.0f), r(size_t(piece), 0.0f);
        reducer.read(l.data(), r.data(), piece, needed);
        produced += needed;
        left.insert(left.end(), l.begin(), l.end());
        right.insert(right.end(), r.begin(), r.end());
    }
    // Host sample j sits at internal position j / 2 − 3.5 (the five history samples ahead).
    for (size_t j = 10; j < left.size(); ++j)
    {
        const double tau = 0.5 * double(j) - 3.5;
        ASSERT_NEAR(left[j], std::sin(w * tau), 1e-4) << j;
        ASSERT_NEAR(right[j], std::cos(w * tau), 1e-4) << j;
    }
    // At t = 0 the second point must come back exactly; at t = 1 the third is reached to within
    // float rounding.
    EXPECT_EQ(RateReducer::interpolate(0.1f, 0.2f, 0.7f, 0.3f, 0.0f), 0.2f);
    EXPECT_NEAR(RateReducer::interpolate(0.1f, 0.2f, 0.7f, 0.3f, 1.0f), 0.7f, 1e-6);
}

TEST(ModernAnalogFrame, DeclickTailsDecayAtTheInternalRateAndReachTheHostInterpolated)
{
    // One rate that is halved and one that is not, so the same tail is checked both through the
    // interpolator and written directly.
    for (float rate : {96000.0f, 192000.0f})
    {
        SCOPED_TRACE(rate);
        Rig rig(rate);
        TarnVoice stolen;
        stolen.poolIndex = 63; // ten slots for stolen voices: slot 3
        rig.engine->takeStolenVoiceTail(&stolen, 0.5f, -0.25f);
        EXPECT_FALSE(rig.engine->getDeclickSlot(3).silent);
        const int64_t flags = rig.render(512);
        EXPECT_EQ(flags & 2, 2); // no voice cleared the silent bit
        // The tail is faded before it is written, so sample k holds the amount times 0.99 to the
        // power k + 1 and the first sample of a 0.5 tail is 0.495. Negative indices give 0, as the
        // interpolation needs.
        auto tail = [](double amount)
        { return [amount](int k) { return k < 0 ? 0.0 : amount * std::pow(0.99, k + 1); }; };
        for (int j = 0; j < 512; ++j)
        {
            const bool reduced = rate == 96000.0f;
            // On the reduced path the tail comes out late: internal sample 0 lands on host sample
            // 7, since 0.5 × 7 - 3.5 is 0. At 192 kHz host sample j is internal sample j.
            const double wantLeft = reduced ? interpolated(tail(0.5), 0.5 * j - 3.5) : tail(0.5)(j);
            const double wantRight = reduced ? interpolated(tail(-0.25), 0.5 * j - 3.5) : tail(-0.25)(j);
            ASSERT_NEAR(rig.buffers.channel(0)[size_t(j)], wantLeft, 1e-5) << j;
            ASSERT_NEAR(rig.buffers.channel(1)[size_t(j)], wantRight, 1e-5) << j;
        }
        // Together with the first block this makes 10752 host samples, or 5376 internal ones at
        // the reduced rate. By then the tail is far below 1e-20, and the slot must have marked
        // itself silent.
        for (int b = 0; b < 20; ++b)
            rig.render(512);
        EXPECT_TRUE(rig.engine->getDeclickSlot(3).silent);
    }
}

TEST(ModernAnalogFrame, BlocksOfAnyLengthAdvanceTheModulatorsAlike)
{
    // One block of 32768 frames at 96 kHz (the stream announced 512) against 64 blocks of 512.
    Rig whole(96000.0f), pieces(96000.0f);
    for (Rig* rig : {&whole, &pieces})
    {
        rig->engine->setParameter(150, 1.0f); // repeat "Inf": the step modulators never stop
        rig->engine->setParameter(194, 1.0f);
        // Both engines get the same tail, so the audio comparison below has a signal to compare
        // and not two silent buffers.
        TarnVoice stolen;
        rig->engine->takeStolenVoiceTail(&stolen, 1.0f, 1.0f);
    }
    // This block is 64 times the announced length. The engine has to work through it without
    // relying on the announced size as an upper bound.
    whole.render(32768);
    std::vector<float> joined;
    for (int b = 0; b < 64; ++b)
    {
        pieces.render(512);
        joined.insert(joined.end(), pieces.buffers.channel(0).begin(),
                      pieces.buffers.channel(0).begin() + 512);
    }
    // The finite check comes first to name the cause directly; the second check then shows that
    // splitting the block changes no sample by more than 1e-6.
    for (size_t j = 0; j < 32768; ++j)
    {
        ASSERT_TRUE(std::isfinite(whole.buffers.channel(0)[j]));
        ASSERT_NEAR(whole.buffers.channel(0)[j], joined[j], 1e-6) << j;
    }
    // Equal audio would not show a drifting modulator, since no voice is sounding, so the steps
    // and phases are compared directly.
    for (int m = 0; m < 2; ++m)
    {
        EXPECT_EQ(whole.engine->getStepModulator(m).currentStep(),
                  pieces.engine->getStepModulator(m).currentStep());
        EXPECT_FLOAT_EQ(whole.engine->getStepModulator(m).phase, pieces.engine->getStepModulator(m).phase);
        EXPECT_FLOAT_EQ(whole.engine->getLfo(m).phase, pieces.engine->getLfo(m).phase);
    }
    // 16384 internal samples at 48 kHz: 512 control periods of the engine's LFO.
    Rig reference(48000.0f);
    for (int b = 0; b < 32; ++b)
        reference.render(512);
    EXPECT_NEAR(whole.engine->getLfo(0).phase, reference.engine->getLfo(0).phase, 1e-3);

    // A block of no frames writes nothing and advances nothing.
    const float phase = whole.engine->getStepModulator(0).phase;
    const float lfo = whole.engine->getLfo(0).phase;
    whole.buffers.channel(0)[0] = 5.0f;
    // The flags pointer is null here, so a block of no frames has to cope without one. The value
    // 5.0 written beforehand shows that the output is not even cleared.
    whole.engine->process(whole.buffers.inputs(), whole.buffers.outputs(), 0, nullptr, 0);
    EXPECT_EQ(whole.buffers.channel(0)[0], 5.0f);
    EXPECT_EQ(whole.engine->getStepModulator(0).phase, phase);
    EXPECT_EQ(whole.engine->getLfo(0).phase, lfo);
}

TEST(ModernAnalogFrame, TheClickSoundsOnItsOwnChannelAndEnds)
{
    // Counts sign changes between neighbouring samples, with 0 counted as not positive. A periodic
    // tone gives two per cycle.
    auto crossings = [](const std::vector<float>& x, size_t n)
    {
        int count = 0;
        for (size_t i = 1; i < n; ++i)
            if ((x[i] > 0.0f) != (x[i - 1] > 0.0f)) ++count;
        return count;
    };
    int counted[2] = {};
    for (int high = 0; high < 2; ++high)
    {
        Rig rig(48000.0f);
        // The click command carries two floats, the tone choice and the level, hence the size of 8
        // bytes.
        const float args[2] = {float(high), 1.0f};
        EXPECT_FALSE(rig.command(ModernAnalogV2::commandClick, args, 8));
        // 2400 frames are exactly the 0.05 s the click holds its full level at 48 kHz, so the fade
        // has not begun when the block ends. Flags enter as 7 so that bits 1 and 4 can be seen to
        // be cleared.
        int64_t flags = rig.render(2400, 7.0f, 7);
        EXPECT_EQ(flags & ModernAnalogV2::flagClickSounding, ModernAnalogV2::flagClickSounding);
        EXPECT_EQ(flags & 5, 0);
        EXPECT_FLOAT_EQ(rig.buffers.channel(2)[0], -0.25f); // level 0.25 × 1², phase below 0.5
        counted[high] = crossings(rig.buffers.channel(2), 2400);
        // After 50 ms the tail fades by 1 % per sample and stops below 0.005 of the level.
        float before = 0.0f;
        int blocks = 0;
        // The limit of ten blocks keeps a click that does not end from hanging the test.
        while (rig.engine->getClick().amplitude > 0.0f && blocks < 10)
        {
            before = rig.engine->getClick().amplitude;
            // The amplitude was read before this block. Sample i is that amplitude times 0.99 to
            // the power i, so the last of 512 samples carries 511 steps of fade.
            rig.render(512, 7.0f);
            // The fade per sample is 1 % of the distance to 0.
            EXPECT_NEAR(std::fabs(rig.buffers.channel(2)[511]), before * std::pow(0.99, 511), 1e-6);
            ++blocks;
        }
        // One block multiplies the amplitude by 0.99 to the power 512, about 0.0058. From 0.25 it
        // falls to about 0.00146, still above the limit of 0.00125, and the second block takes it
        // well below.
        EXPECT_EQ(blocks, 2);
        EXPECT_EQ(rig.engine->getClick().amplitude, 0.0f);
        // It stops after the first block that ends below 0.005 of its level, not before.
        EXPECT_GE(before, 0.005f * 0.25f);
        EXPECT_LT(before * std::pow(0.99f, 512.0f), 0.005f * 0.25f);
        flags = rig.render(512, 7.0f);
        // Once the click has ended, the flag is off and the marker of 7 is still in the channel,
        // so the engine leaves the channel alone instead of writing zeros.
        EXPECT_EQ(flags & ModernAnalogV2::flagClickSounding, 0);
        EXPECT_EQ(rig.buffers.channel(2)[0], 7.0f);
    }
    // 1 kHz for 50 ms: 100 crossings; the high tone twice as many.
    EXPECT_NEAR(counted[0], 100, 2);
    EXPECT_NEAR(counted[1], 200, 2);

    // A two-channel stream has no click channel: nothing is written past the two outputs.
    StubParent parent;
    StreamDescription stereo(48000.0f, 512);
    ModernAnalogV2 engine(&parent, stereo.get());
    const float args[2] = {1.0f, 1.0f};
    engine.handleCommand(ModernAnalogV2::commandClick, 8, const_cast<float*>(args));
    ChannelBuffers two(2, 512);
    int64_t flags = 0;
    engine.process(two.inputs(), two.outputs(), 512, &flags, 0);
    // The flag still reports the click although there is no channel to hear it on.
    EXPECT_NE(flags & ModernAnalogV2::flagClickSounding, 0);
}

TEST(ModernAnalogFrame, SequencerCommandsAndTheirSmoothing)
{
    Rig rig(48000.0f);
    auto expected = [](double f, double rate)
    {
        // The frequency is turned into a coefficient per control period of 32 samples. For 100 at
        // 48 kHz, c is 0.0667 and the result about 0.3455; for 10000, c is held at 0.49 and the
        // result is about 0.911, which stays below 1 so that the smoothing cannot overshoot.
        const double c = std::clamp(32.0 * f / rate, 0.0, 0.49);
        return ((c * c - c) * 17.7 + 6.2831855) * c;
    };
    // Before a command arrives, the smoothing is the same as for a frequency of 10000.
    EXPECT_NEAR(rig.engine->getSequencerSmoothingCoefficient(0), expected(10000.0, 48000.0), 1e-6);
    struct Case
    {
        float frequency;
        double coefficient;
    };
    // A negative frequency and one that is not a number both have to end at 0. A NaN let through
    // would stay in the smoothed value from then on.
    const Case cases[] = {{100.0f, expected(100.0, 48000.0)},
                          {500.0f, expected(500.0, 48000.0)},
                          {10000.0f, expected(10000.0, 48000.0)},
                          {-50.0f, 0.0},
                          {std::nanf(""), 0.0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.frequency);
        // The command returns false although it takes effect, so the result must not be read as
        // success or failure.
        EXPECT_FALSE(rig.command(ModernAnalogV2::commandSmoothing1, &c.frequency, 4));
        EXPECT_NEAR(rig.engine->getSequencerSmoothingCoefficient(0), c.coefficient, 1e-6);
    }
    const float f = 100.0f;
    // Commands are numbered from 1 and the getters from 0: what commandSmoothing2 and
    // commandControl2 set is read back at index 1.
    rig.command(ModernAnalogV2::commandSmoothing2, &f, 4);
    const float one = 1.0f;
    rig.command(ModernAnalogV2::commandControl2, &one, 4);
    rig.render(32); // one control period
    const double c = expected(100.0, 48000.0);
    // Smoothing moves the value by the fraction c of the remaining distance once per control
    // period, so the first step from 0 towards 1 lands on c itself.
    EXPECT_NEAR(rig.engine->getSmoothedSequencerControl(1), c, 1e-6);
    rig.render(64);
    // 64 more frames make three periods in all. The distance left is 0.6545 cubed, about 0.280, so
    // the value is about 0.720.
    EXPECT_NEAR(rig.engine->getSmoothedSequencerControl(1), 1.0 - std::pow(1.0 - c, 3), 1e-6);

    // The sequencer sends gate, note and velocity as floats: a step 12 semitones up is
    // (12 + 24) / 48, velocity 99 is 99 / 127.
    const float gate = 1.0f, note = 0.75f, velocity = 99.0f / 127.0f;
    // Legato is sent as a single byte while gate, note and velocity are four-byte floats; the size
    // check differs accordingly.
    const uint8_t legato = 1;
    rig.command(ModernAnalogV2::commandGate, &gate, 4);
    rig.command(ModernAnalogV2::commandNote, &note, 4);
    rig.command(ModernAnalogV2::commandVelocity, &velocity, 4);
    rig.command(ModernAnalogV2::commandLegato, &legato, 1);
    EXPECT_EQ(rig.engine->getSequencerGate(), 1.0f);
    EXPECT_EQ(rig.engine->getSequencerNote(), 0.75f);
    EXPECT_EQ(rig.engine->getSequencerVelocity(), 99.0f / 127.0f);
    EXPECT_TRUE(rig.engine->getSequencerLegato());

    // Missing data or a size that does not match changes nothing.
    const double wide = 0.5;
    const int32_t other = 7;
    EXPECT_FALSE(rig.command(ModernAnalogV2::commandControl1, &wide, 8));
    // Here the size is right and the data missing, so checking the size alone would lead to
    // reading through a null pointer.
    EXPECT_FALSE(rig.command(ModernAnalogV2::commandControl1, nullptr, 4));
    EXPECT_FALSE(rig.command(ModernAnalogV2::commandGate, &other, 1));
    EXPECT_FALSE(rig.command(ModernAnalogV2::commandLegato, &other, 4));
    EXPECT_FALSE(rig.command(ModernAnalogV2::commandClick, &f, 4));
    // The announced 200 bytes are far more than the string holds. The size has to be rejected
    // before the data is read, or the read would run past the literal.
    EXPECT_FALSE(rig.command(ModernAnalogV2::commandBank1, "Bank A", 200));
    EXPECT_FALSE(rig.command(fourCharCode("zzzz"), &f, 4));
    // The state left by the accepted commands must stand: the gate is still 1 and legato still
    // set, while the targets of the refused ones keep their initial values.
    EXPECT_EQ(rig.engine->getSequencerControl(0), 0.0f);
    EXPECT_EQ(rig.engine->getSequencerGate(), 1.0f);
    EXPECT_TRUE(rig.engine->getSequencerLegato());
    EXPECT_FALSE(rig.engine->getClick().requested);
    EXPECT_FALSE(rig.engine->getModulatorBankFlag(0));
    // The bulk pair carries no data, so a null pointer with size 0 is its valid form. Unlike the
    // setters above, both return true.
    EXPECT_TRUE(rig.command(ModernAnalogV2::commandBulkBegin, nullptr, 0));
    EXPECT_TRUE(rig.engine->isBulkLoading());
    EXPECT_TRUE(rig.command(ModernAnalogV2::commandBulkEnd, nullptr, 0));
    EXPECT_FALSE(rig.engine->isBulkLoading());
    int sequencerStandIn = 0;
    // For this command the data pointer itself is the sequencer, not the address of a value to
    // copy. The integer merely lends an address to compare, and nothing is rendered after it is
    // set.
    rig.command(ModernAnalogV2::commandSequencer, &sequencerStandIn, 8);
    // A null pointer leaves the sequencer set before in place, which the next line confirms.
    rig.command(ModernAnalogV2::commandSequencer, nullptr, 8);
    EXPECT_EQ(static_cast<const void*>(rig.engine->getSequencer()), &sequencerStandIn);
    // The size of 9 is the eight characters and the terminating zero.
    EXPECT_FALSE(rig.command(ModernAnalogV2::commandBaseFolder, "/presets", 9));
    EXPECT_STREQ(rig.engine->getPresetFolder(), "/presets");
    EXPECT_FALSE(rig.command(ModernAnalogV2::commandBaseFolder, "", 1));
    EXPECT_STREQ(rig.engine->getPresetFolder(), "/presets");
}

TEST(ModernAnalogFrame, ControllersSmoothATenthPerBlockAndResetTogether)
{
    Rig rig(48000.0f);
    rig.controller(1, 127);
    EXPECT_EQ(rig.engine->getModWheel(), 1.0f);
    rig.render(64);
    // The smoothed wheel moves a tenth of the remaining distance per block: 0.1 first, then 0.1 +
    // 0.1 × 0.9 = 0.19.
    EXPECT_NEAR(rig.engine->getSmoothedModWheel(), 0.1, 1e-6);
    rig.render(64);
    EXPECT_NEAR(rig.engine->getSmoothedModWheel(), 0.19, 1e-6);
    // Tenths alone would approach 1 without landing on it. The remaining distance falls below 0.01
    // after about 44 blocks, and the exact comparison below depends on the jump to the target
    // there.
    for (int b = 0; b < 80; ++b)
        rig.render(16);
    EXPECT_EQ(rig.engine->getSmoothedModWheel(), 1.0f); // within 0.01 it takes the value

    rig.controller(11, 64);
    // Expression follows the square of the controller: 64 / 127 is 0.504 and its square about
    // 0.254.
    EXPECT_NEAR(rig.engine->getExpression(), (64.0 / 127) * (64.0 / 127), 1e-6);
    rig.controller(65, 127);
    EXPECT_EQ(rig.engine->getController65(), 1.0f);
    // 64 and 63 are the two sides of the pedal threshold.
    rig.controller(64, 64);
    EXPECT_TRUE(rig.engine->isSustainDown());
    rig.controller(64, 63);
    EXPECT_FALSE(rig.engine->isSustainDown());
    // The pedal goes down again so that the reset at the end of the test has something to release.
    rig.controller(64, 127);

    TarnMidiEvent bend;
    bend.kind = TarnMidiEvent::pitchBend;
    bend.key = 12;  // up range
    bend.value = 2; // down range
    bend.bend = 0.5f;
    EXPECT_TRUE(rig.engine->handleMidiMessage(bend.bytes(), 0));
    // The offset is a natural logarithm of the frequency ratio. Half of an upward range of 12 is 6
    // semitones, about 0.347.
    EXPECT_NEAR(rig.engine->getBendOffset(), 6.0 * std::log(2.0) / 12.0, 1e-6);
    bend.bend = -1.0f;
    rig.engine->handleMidiMessage(bend.bytes(), 0);
    // A downward bend uses the other range: the full travel of 2 semitones gives about -0.116.
    EXPECT_NEAR(rig.engine->getBendOffset(), -2.0 * std::log(2.0) / 12.0, 1e-6);
    bend.bend = std::nanf("");
    rig.engine->handleMidiMessage(bend.bytes(), 0);
    // No particular value is required for a bend that is not a number, just a finite one, as a NaN
    // offset would spoil the pitch of whatever used it.
    EXPECT_TRUE(std::isfinite(rig.engine->getBendOffset()));

    // Pressure arrives as raw three-byte messages, not as the event record used for controllers.
    // Both values of 127 scale to 1.0.
    const uint8_t pressure[3] = {0xD0, 127, 0};
    const uint8_t poly[3] = {0xA0, 60, 127};
    EXPECT_TRUE(rig.engine->handleMidiMessage(pressure, 0));
    EXPECT_TRUE(rig.engine->handleMidiMessage(poly, 0));
    EXPECT_EQ(rig.engine->getChannelPressure(), 1.0f);
    EXPECT_EQ(rig.engine->getKeyPressure(60), 1.0f);
    // A key without pressure of its own reads 0.5, so the poly message must have touched key 60
    // alone.
    EXPECT_EQ(rig.engine->getKeyPressure(61), 0.5f);
    const uint8_t ignored[3] = {0xE0, 0, 0};
    const uint8_t choke[3] = {0x70, 0, 0};
    // The raw pitch bend status is refused; the bend accepted above came in as an event record
    // with its ranges.
    EXPECT_FALSE(rig.engine->handleMidiMessage(ignored, 0));
    EXPECT_FALSE(rig.engine->handleMidiMessage(choke, 0));

    // Controller 121 resets the wheel, pressure, bend and expression and sends the engine its own
    // sustain and sostenuto at 0.
    rig.controller(121, 0);
    EXPECT_EQ(rig.engine->getModWheel(), 0.0f);
    EXPECT_EQ(rig.engine->getChannelPressure(), 0.0f);
    EXPECT_EQ(rig.engine->getPitchBend(), 0.0f);
    EXPECT_EQ(rig.engine->getExpression(), 1.0f);
    EXPECT_FALSE(rig.engine->isSustainDown());
    EXPECT_EQ(rig.engine->getSoftPedal(), 0.0f);
    EXPECT_EQ(rig.engine->getController65(), 1.0f); // not among the reset controllers
}

TEST(ModernAnalogFrame, NothingAllocatesWhileRendering)
{
    Rig rig(96000.0f);
    // The longest block is rendered once before counting, so the rig's own buffers have already
    // grown to 2048 frames and their allocation is not counted.
    rig.render(2048);
    const float args[2] = {1.0f, 0.8f};
    const float f = 40.0f;
    // The counter belongs to this thread, so allocations on other threads do not disturb the
    // result.
    const long before = TestSupport::allocationCountOnThisThread();
    for (int b = 0; b < 200; ++b)
    {
        rig.controller(1, b % 128);
        // Dividing by one less than the number of options visits each option of these rows in
        // turn, for example ten of them for row 143. Switching options while rendering is the
        // likeliest moment for an allocation.
        rig.engine->setParameter(143, float(b % 10) / 9.0f);
        rig.engine->setParameter(158, float(b % 29) / 28.0f);
        rig.engine->setParameter(7, float(b % 20) / 19.0f);
        rig.engine->setParameter(521, float(b % 4) / 3.0f);
        if (b % 50 == 0) rig.command(ModernAnalogV2::commandClick, args, 8);
        rig.command(ModernAnalogV2::commandSmoothing1, &f, 4);
        TarnVoice stolen;
        stolen.poolIndex = b;
        rig.engine->takeStolenVoiceTail(&stolen, 0.1f, 0.1f);
        rig.render(b % 3 == 0 ? 2048 : 512);
    }
    EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
}

// Runs the engine inside a patch with a voice pool, which the bare Rig does not have, so voices
// can be allocated, cut, stolen and reset.
class ModernAnalogVoices : public ::testing::Test
{
protected:
    // registered() runs while the harness argument is evaluated, so the engine is registered
    // before the harness has to create it by name.
    ModernAnalogVoices()
        : harness(registered(), TestSupport::Dsp::SynthEngineHarness::InPatch{1024}, 96000.0f)
    {
        // The cast gives null if the harness made another type.
        engine = dynamic_cast<ModernAnalogV2*>(harness.engine());
    }
    static std::string registered()
    {
        registerVoiceUserSynthEngines();
        return "ModernAnalogV2";
    }
    // Sets the last outputs by hand instead of rendering a note, so a test knows exactly which
    // values the declick slots should receive when the voice is cut.
    TarnVoice* voiceWithOutputs(float left, float right)
    {
        TarnVoice* v = engine->allocateVoice(0, nullptr);
        v->outputLeft = left;
        v->outputRight = right;
        return v;
    }

    TestSupport::Dsp::SynthEngineHarness harness;
    ModernAnalogV2* engine = nullptr;
};

TEST_F(ModernAnalogVoices, CutVoicesTakeTheKillSlotsInTurnAndStolenOnesTheirPoolSlot)
{
    ASSERT_NE(engine, nullptr);
    for (int i = 0; i < 5; ++i)
        voiceWithOutputs(1.0f, 2.0f);
    // Each command cuts one voice. Five cuts go round the four kill slots 10, 11, 12, 13 and back
    // to 10, where the second voice is added to the first: 1 + 1 on the left and 2 + 2 on the
    // right.
    for (int i = 0; i < 5; ++i)
        engine->handleCommand(ModernAnalogV2::commandKillVoice, 0, nullptr);
    EXPECT_EQ(engine->getActiveVoiceCount(), 0);
    EXPECT_FLOAT_EQ(engine->getDeclickSlot(10).left, 2.0f); // used twice
    EXPECT_FLOAT_EQ(engine->getDeclickSlot(10).right, 4.0f);
    for (int s = 11; s < 14; ++s)
    {
        EXPECT_FLOAT_EQ(engine->getDeclickSlot(s).left, 1.0f) << s;
        EXPECT_FALSE(engine->getDeclickSlot(s).silent);
    }
    // Slots 0 to 9 belong to stolen voices, so cutting must leave them silent. The loop at the end
    // of the test relies on that starting point.
    for (int s = 0; s < 10; ++s)
        EXPECT_TRUE(engine->getDeclickSlot(s).silent) << s;
    // Nothing to cut: nothing changes.
    engine->handleCommand(ModernAnalogV2::commandKillVoice, 0, nullptr);
    EXPECT_FLOAT_EQ(engine->getDeclickSlot(11).left, 1.0f);

    // A voice given up to the polyphony limit hands its outputs over, replacing what was there.
    TarnVoice* v = voiceWithOutputs(0.3f, -0.4f);
    // The buffer starts at 9 so that adding to it could be told from replacing it.
    float outputs[2] = {9.0f, 9.0f};
    engine->stealVoice(v, outputs);
    EXPECT_FLOAT_EQ(outputs[0], 0.3f);
    EXPECT_FLOAT_EQ(outputs[1], -0.4f);
    EXPECT_EQ(v->state, 0);
    EXPECT_EQ(engine->getActiveVoiceCount(), 0);

    // The slot is the pool index modulo 10: 42 goes to slot 2 and 63 to slot 3, while 0 and 10
    // share slot 0.
    for (int index : {0, 7, 9, 10, 42, 63})
    {
        TarnVoice stolen;
        stolen.poolIndex = index;
        engine->takeStolenVoiceTail(&stolen, 0.01f, 0.0f);
        EXPECT_FALSE(engine->getDeclickSlot(index % 10).silent) << index;
    }
}

TEST_F(ModernAnalogVoices, PedalUpReleasesPedalHeldVoicesAndEmptyBlocksStillReportThem)
{
    // Preparing re-applies the voice rows, which ask for a voice reset at the first block.
    EXPECT_TRUE(engine->isVoiceResetPending());
    // This block uses up the pending reset. Without it the voices allocated next would be returned
    // at the first block rendered with them.
    harness.processBlock(16);
    TarnVoice* held = voiceWithOutputs(0.0f, 0.0f);
    TarnVoice* playing = voiceWithOutputs(0.0f, 0.0f);
    harness.controller(64, 127);
    // State 2 marks a voice whose key is up but which the pedal still holds. It is set by hand, as
    // no note was played.
    held->state = 2;
    harness.controller(64, 0);
    // Raising the pedal moves the held voice to the release state 1 and leaves the playing one in
    // state 4.
    EXPECT_EQ(held->state, 1);
    EXPECT_EQ(playing->state, 4);

    int64_t flags = 2;
    ChannelBuffers buffers(2, 16);
    // No frames are rendered, yet the silent bit must be cleared because two voices are still
    // active; otherwise the caller could take the engine for silent.
    engine->process(buffers.inputs(), buffers.outputs(), 0, &flags, 0);
    EXPECT_EQ(flags & 2, 0);
    EXPECT_EQ(engine->getActiveVoiceCount(), 2);

    // A voice reset from the parameters returns every voice at the next block.
    engine->setParameter(531, 1.0f);
    harness.processBlock(64);
    EXPECT_EQ(engine->getActiveVoiceCount(), 0);
    // The engine and the patch's pool count separately, so both are checked; a voice missing from
    // just one of them would be lost or used twice.
    EXPECT_EQ(harness.voicePool()->getActiveVoiceCount(), 0);
}

TEST(ModernAnalogV2Midi, RawMessagesSharingTheStatusOfPerNoteRecordsAreReadNoFurtherThanTheirLength)
{
    VoiceUserTests::EngineRig<ModernAnalogV2> rig;
    // The engine takes notes once its first block has applied its settings.
    rig.block(16);
    rig.note(64, 100);
    rig.block(16);
    ASSERT_EQ(rig.voices().size(), 1u);
    // Each raw message sits at the very end of an allocation of its own length: one byte read past
    // it is a fault under the address sanitizer.
    const std::vector<std::vector<uint8_t>> raw = {{0xC0, 64}, {0xC5, 3}, {0xF0, 0xF7}, {0xF8}};
    for (const std::vector<uint8_t>& m : raw)
    {
        SCOPED_TRACE(int(m[0]));
        // The heap block has exactly the length of the message. A fixed array would hide a read
        // past the end.
        auto bytes = std::make_unique<uint8_t[]>(m.size());
        std::memcpy(bytes.get(), m.data(), m.size());
        EXPECT_TRUE(rig.engine->handleMidiMessage(bytes.get(), 0));
        rig.block(16);
    }
    const ModernAnalogVoice* voice = ModernAnalogVoice::of(rig.voices()[0]);
    // The voice is unchanged after all four messages, so none of them was taken for a per-note
    // bend or timbre.
    EXPECT_EQ(voice->pitchOffset, 0.0f);
    EXPECT_EQ(voice->timbrePresent, false);

    // The patch's own per-note bend of that key, handed over by the patch, still bends it: half
    // of an upward range of 24 semitones.
    uint8_t bend[22] = {0xC0, 64};
    const float half = 0.5f;
    // Copied byte by byte because the float sits inside a byte array, where writing through a
    // float pointer would break the aliasing rules.
    std::memcpy(bend + 16, &half, sizeof half);
    bend[20] = 24;
    bend[21] = 2;
    // The record goes in through the rig's record call and not through handleMidiMessage, and that
    // path is what tells it apart from a raw message with the same status.
    rig.record(bend);
    EXPECT_NEAR(voice->pitchOffset, 12.0 * std::log(2.0) / 12.0, 1e-5);
}
} // namespace
