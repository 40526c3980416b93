// The shared base of the effects whose LFO rate follows Sync, through a probe with nothing but
// the two parameters: the rate descriptor that follows Sync per instance, the rate applied again
// on every Sync change, and the divisions' cycles per beat.
#include "dsp/effects/modulation/SyncedRateEffect.h"

#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/vqParameterType.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

using namespace Duzar::Ruzave;

namespace
{
const vqParameterTypeOnOff onOff;

class Probe : public SyncedRateEffect
{
public:
    enum : int64_t
    {
        syncParameter,
        rateParameter,
        parameterCount
    };

    Probe(vqDSP_Parent* parent, vqStreamInfo* info)
        : SyncedRateEffect(parent, info, rows(), rateParameter, rows()[rateParameter].type)
    {
        setParameterTable(rows(), parameterCount, parameterCount);
    }

    void setParameter(int64_t index, float value) override
    {
        vqDSP::setParameter(index, value);
        if (index == syncParameter) applySync(value);
        if (index == rateParameter) ++rateApplied;
    }

    int64_t process(const float* const*, float* const*, int64_t, int64_t*, int64_t) override { return 0; }

    static const vqParameterDescriptor* rows()
    {
        static const vqParameterDescriptor table[parameterCount] = {
            {"Sync", "Sync", &onOff, nullptr, 0, 0, 0.0f, 0},
            {"Rate", "Rate", &sharedParameterTypes().lfoRate, nullptr, 1, 0, 0.5f, 0},
        };
        return table;
    }

    static float cycles(float v) { return divisionCyclesPerBeat(v); }
    bool synced() const { return syncOn; }
    int rateApplied = 0;
};

struct ProbeRig
{
    TestSupport::Dsp::StubParent parent;
    Probe probe{&parent, nullptr};
};
} // namespace

TEST(SyncedRateEffect, SyncSwapsThisInstancesRateDescriptorAndTellsTheObserver)
{
    ProbeRig a, b;
    TestSupport::Dsp::ObserverLog log;
    a.probe.setObserver(new TestSupport::Dsp::RecordingObserver(log));
    EXPECT_TRUE(a.probe.isParameterDescriptorDynamic(Probe::rateParameter));
    EXPECT_FALSE(a.probe.isParameterDescriptorDynamic(Probe::syncParameter));
    EXPECT_EQ(a.probe.getParameterDescriptor(Probe::rateParameter)->type,
              Probe::rows()[Probe::rateParameter].type);

    a.probe.setParameter(Probe::syncParameter, 1.0f);
    EXPECT_TRUE(a.probe.synced());
    EXPECT_EQ(a.probe.rateApplied, 1);
    EXPECT_EQ(a.probe.getParameterDescriptor(Probe::rateParameter)->type, SyncedRateEffect::divisionType());
    EXPECT_STREQ(a.probe.getParameterDescriptor(Probe::rateParameter)->name, "Rate");
    EXPECT_EQ(b.probe.getParameterDescriptor(Probe::rateParameter)->type,
              Probe::rows()[Probe::rateParameter].type);
    EXPECT_EQ(a.probe.getParameterDescriptor(Probe::syncParameter), &Probe::rows()[Probe::syncParameter]);
    ASSERT_FALSE(log.notifications.empty());
    EXPECT_EQ(log.notifications.back().kind, vqObserver::kindDescriptor);

    a.probe.setParameter(Probe::syncParameter, 0.0f);
    EXPECT_FALSE(a.probe.synced());
    EXPECT_EQ(a.probe.rateApplied, 2);
    EXPECT_EQ(a.probe.getParameterDescriptor(Probe::rateParameter)->type,
              Probe::rows()[Probe::rateParameter].type);
}

TEST(SyncedRateEffect, DivisionsRunFromTwoBarsToASixteenth)
{
    // Two bars of 4/4 take eight beats; a sixteenth note is a quarter of a beat.
    EXPECT_FLOAT_EQ(Probe::cycles(0.0f), 1.0f / 8.0f);
    EXPECT_FLOAT_EQ(Probe::cycles(1.0f), 4.0f);
    // The tenth division ("4") is one cycle a beat.
    EXPECT_FLOAT_EQ(Probe::cycles(9.0f / 15.0f), 1.0f);
    char text[32];
    SyncedRateEffect::divisionType()->valueToText(text, sizeof text, 1.0f);
    EXPECT_STREQ(text, "16");
}
