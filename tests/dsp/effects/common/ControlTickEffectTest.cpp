// The shared base of the control-tick effects, through a probe with nothing but the LFO's two
// parameters: the rate descriptor that follows sync, and the start of a block.
#include "dsp/effects/common/ControlTickEffect.h"

#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/vqParameterType.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
const vqParameterTypeOnOff onOff;
const vqParameterTypeExp envelopeTime("s", "%.1f", 0.1f, 10.0f);

// Exposes what the base computes through small accessors, and keeps the answer of beginBlock in
// rendered, so a test can tell a rendered block from a refused or sleeping one.
class Probe : public ControlTickEffect
{
public:
    // The order must match the rows of the table: rows() and values are both indexed with these
    // numbers.
    enum : int64_t
    {
        syncParameter,
        rateParameter,
        attackParameter,
        releaseParameter,
        parameterCount
    };

    // The base gets the rate row and the probe's own index for each shared parameter. rows() is
    // static, so it can be called here before the object is built.
    Probe(vqDSP_Parent* parent, vqStreamInfo* info)
        : ControlTickEffect(parent, info, rows()[rateParameter],
                            {syncParameter, rateParameter, attackParameter, releaseParameter})
    {
        setParameterTable(rows(), parameterCount, parameterCount);
    }

    bool prepare(vqStreamInfo* info) override
    {
        TarnEffect::prepare(info);
        // Set before the parameters are applied again, because the LFO's increment is counted per
        // tick: the same rate with another period gives another increment.
        tickPeriod = 32;
        for (int64_t i = 0; i < parameterCount; ++i)
            setParameter(i, values[i]);
        return true;
    }

    void setParameter(int64_t index, float value) override
    {
        // Stores the value first, so getParameter answers with it, then lets the base derive its
        // rate or coefficient from it.
        vqDSP::setParameter(index, value);
        setSharedParameter(index, value);
    }

    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override
    {
        // Both levels are made non-zero before each block, so the zero level read after a sleeping
        // block can only come from beginBlock clearing them.
        peakHold = envelope = 0.5f;
        rendered = beginBlock(inputs, outputs, frames, flags, offset);
        return 0;
    }

    static const vqParameterDescriptor* rows()
    {
        // One static table for all probes, so a test can compare descriptor addresses with rows().
        static const vqParameterDescriptor table[parameterCount] = {
            {"LfoSync", "LFO Sync", &onOff, nullptr, 0, 0, 0.0f, 0},
            {"LfoRate", "LFO Rate", &sharedParameterTypes().lfoRate, nullptr, 1, 0, 0.5f, 0},
            {"EnvAttack", "Env Attack", &envelopeTime, nullptr, 2, 0, 0.33f, 0},
            {"EnvRelease", "Env Release", &envelopeTime, nullptr, 3, 0, 0.33f, 0},
        };
        return table;
    }

    bool rendered = false;
    float phase() const { return lfo.getPhase(); }
    float increment() const { return lfo.getIncrement(); }
    float level() const { return peakHold + envelope; }
    float attack() const { return envAttack; }
    float release() const { return envRelease; }
    // Hands out the answer of setSharedParameter, which setParameter drops: whether the index is
    // one the base handles.
    bool takes(int64_t index, float v) { return setSharedParameter(index, v); }
};

struct ProbeRig
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream{48000.0f, 64};
    Probe probe{&parent, nullptr};
    TestSupport::Dsp::ChannelBuffers in{2, 64}, out{2, 64};

    ProbeRig() { probe.prepare(stream.get()); }
    bool block(int64_t flags, int64_t frames = 64)
    {
        // The flags go in by address and come back changed; lastFlags keeps them for checking the
        // output-silent bit.
        probe.process(in.inputs(), out.outputs(), frames, &flags, 0);
        lastFlags = flags;
        return probe.rendered;
    }
    int64_t lastFlags = 0;
};

TEST(ControlTickEffect, SyncSwapsThisInstancesRateDescriptorAndTellsTheObserver)
{
    // The second probe shares the static table but is never synced, so it shows that the swap
    // touches one instance and not the table.
    ProbeRig a, b;
    TestSupport::Dsp::ObserverLog log;
    a.probe.setObserver(new TestSupport::Dsp::RecordingObserver(log));
    EXPECT_TRUE(a.probe.isParameterDescriptorDynamic(Probe::rateParameter));
    EXPECT_FALSE(a.probe.isParameterDescriptorDynamic(Probe::syncParameter));
    a.probe.setParameter(Probe::syncParameter, 1.0f);
    EXPECT_EQ(a.probe.getParameterDescriptor(Probe::rateParameter)->type->getTypeCode(),
              vqParameterType::codeString);
    EXPECT_NE(b.probe.getParameterDescriptor(Probe::rateParameter)->type->getTypeCode(),
              vqParameterType::codeString);
    EXPECT_EQ(a.probe.getParameterDescriptor(Probe::syncParameter), Probe::rows() + Probe::syncParameter);
    // Counts only descriptor notices for the rate, so other notices don't disturb the count.
    int told = 0;
    for (const auto& n : log.notifications)
        told += n.kind == vqObserver::kindDescriptor && n.index == Probe::rateParameter;
    EXPECT_EQ(told, 1);
}

// The time is exp(9v − 10) seconds and the coefficient 1 − exp(−1/(time·rate)). At v = 0.5 that is
// about 4.09 ms, or 196 samples at 48 kHz, and a coefficient near 0.0051.
TEST(ControlTickEffect, EnvelopeTimesGiveTheOnePoleCoefficientOfTheirTime)
{
    ProbeRig rig;
    for (const float v : {0.0f, 0.33f, 0.5f, 1.0f})
    {
        SCOPED_TRACE(v);
        rig.probe.setParameter(Probe::attackParameter, v);
        // Release gets the mirrored position, so attack and release swapped by mistake would show
        // everywhere but at 0.5.
        rig.probe.setParameter(Probe::releaseParameter, 1.0f - v);
        const double attackSeconds = std::exp(9.0 * v - 10.0),
                     releaseSeconds = std::exp(9.0 * (1.0 - v) - 10.0);
        EXPECT_NEAR(rig.probe.attack(), 1.0 - std::exp(-1.0 / (attackSeconds * 48000.0)), 1e-5);
        EXPECT_NEAR(rig.probe.release(), 1.0 - std::exp(-1.0 / (releaseSeconds * 48000.0)), 1e-5);
    }
    EXPECT_FALSE(rig.probe.takes(Probe::parameterCount, 0.5f));
}

TEST(ControlTickEffect, SyncedRateFollowsTheTempo)
{
    ProbeRig rig;
    rig.probe.setParameter(Probe::syncParameter, 1.0f);
    const float at120 = rig.probe.increment();
    rig.stream.info.setTempo(60.0);
    // The new tempo is announced by this call. A beat at 60 lasts twice as long as at 120, so the
    // increment halves.
    rig.probe.tempoChanged(0, 0.0f);
    EXPECT_GT(at120, 0.0f);
    EXPECT_FLOAT_EQ(rig.probe.increment(), 0.5f * at120);
}

TEST(ControlTickEffect, SilentInputRendersUntilTheTailIsSpentThenSleeps)
{
    ProbeRig rig;
    const int64_t tail = rig.probe.getTailLength();
    ASSERT_GT(tail, 0);
    // A block not flagged silent comes first, so the countdown starts from the full tail.
    ASSERT_TRUE(rig.block(0));
    int64_t blocks = 0;
    while (rig.block(vqDSP::flagInputSilent))
    {
        EXPECT_EQ(rig.lastFlags & vqDSP::flagOutputSilent, 0);
        ++blocks;
    }
    // The tail rounded up to whole blocks of 64: a tail of 100 frames would take (100 + 63) / 64 =
    // 2. The block that ends the loop isn't counted, and its flags are the ones checked next.
    EXPECT_EQ(blocks, (tail + 63) / 64);
    EXPECT_NE(rig.lastFlags & vqDSP::flagOutputSilent, 0);
    EXPECT_EQ(rig.probe.level(), 0.0f);
    // A block without the silent flag wakes the effect and refills the whole countdown.
    EXPECT_TRUE(rig.block(0));
    EXPECT_EQ(rig.lastFlags & vqDSP::flagOutputSilent, 0);
    EXPECT_EQ(rig.probe.getTailCountdown(), tail);
}

TEST(ControlTickEffect, SleepingFreeLfoRunsOnByWholeTicks)
{
    ProbeRig rig;
    // Spends the tail, so the next silent block finds the effect asleep.
    while (rig.block(vqDSP::flagInputSilent))
    {
    }
    const double increment = rig.probe.increment();
    ASSERT_GT(increment, 0.0);
    const double before = rig.probe.phase();
    rig.block(vqDSP::flagInputSilent, 100); // three whole ticks of 32
    // The remaining 4 of the 100 frames move nothing. Subtracting the floor wraps the sum into 0 …
    // 1, where the phase lives.
    const double expected = before + 3.0 * increment;
    EXPECT_NEAR(rig.probe.phase(), expected - std::floor(expected), 1e-6);
}

TEST(ControlTickEffect, UnusableArgumentsRenderNothing)
{
    ProbeRig rig;
    // A good block first shows that the rig renders, so each refusal below is down to its
    // argument.
    EXPECT_TRUE(rig.block(0));
    EXPECT_FALSE(rig.block(0, 0));
    int64_t flags = 0;
    rig.probe.process(rig.in.inputs(), rig.out.outputs(), 64, &flags, -1);
    EXPECT_FALSE(rig.probe.rendered);
    rig.probe.process(nullptr, rig.out.outputs(), 64, &flags, 0);
    EXPECT_FALSE(rig.probe.rendered);
    // The array itself is valid here, but one missing channel is enough to refuse the block.
    const float* halfInputs[2] = {rig.in.inputs()[0], nullptr};
    rig.probe.process(halfInputs, rig.out.outputs(), 64, &flags, 0);
    EXPECT_FALSE(rig.probe.rendered);
    // Flags are optional: without them the block still renders.
    rig.probe.process(rig.in.inputs(), rig.out.outputs(), 64, nullptr, 0);
    EXPECT_TRUE(rig.probe.rendered);
}

TEST(ControlTickEffect, SyncedLfoTakesTheBeatAtABlocksStart)
{
    ProbeRig rig;
    rig.probe.setParameter(Probe::syncParameter, 1.0f);
    rig.stream.setPosition(0.25);
    rig.stream.setTransportRunning(true);
    ASSERT_TRUE(rig.block(0));
    // The reference LFO gets the same rate value, stream, sample time and 32-frame tick, so the
    // phases agree only if beginBlock followed the beat position as followBeat does.
    ControlLfo reference;
    reference.setRate(true, rig.probe.getParameter(Probe::rateParameter), rig.stream.get(), 1.0f / 48000.0f,
                      32);
    reference.followBeat(*rig.stream.get());
    EXPECT_FLOAT_EQ(rig.probe.phase(), reference.getPhase());
}
} // namespace
