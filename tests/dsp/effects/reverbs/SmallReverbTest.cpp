// The shared base of the economy, non-linear and spring reverbs, through a probe with a size, a
// width and a mix: values held to 0 … 1, the crossfeed and dry laws against their closed forms,
// the wet law as the probe gives it, and a width change that applies the mix again.
#include "dsp/effects/reverbs/SmallReverb.h"

#include "dsp/foundation/vqParameterType.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
const vqParameterTypePercent percent("%.0f", "%", 0.0f, 100.0f);
const vqParameterDescriptor rows[] = {
    {"Size", "Size", &percent, nullptr, 0, 0, 0.5f, 0},
    {"Width", "Width", &percent, nullptr, 1, 0, 1.0f, 0},
    {"Mix", "Mix", &percent, nullptr, 2, 0, 0.5f, 0},
};

class Probe : public SmallReverb
{
public:
    enum : int64_t
    {
        size,
        width,
        mix,
        parameterCount
    };

    Probe() : SmallReverb(nullptr, nullptr, width, mix, [](float x, float w) { return x * (1.0f + w); })
    {
        setParameterTable(rows, parameterCount, parameterCount);
    }

    void setParameter(int64_t index, float value) override
    {
        float v = 0.0f, old = 0.0f;
        if (!storeUnit(index, value, v, old)) return;
        calls.push_back(index);
        lastOld = old;
        if (applyOutputControl(index, v)) return;
        sizeSeen = v;
    }
    int64_t process(const float* const*, float* const*, int64_t, int64_t*, int64_t) override { return 0; }

    const BlockRamp& widthGain() const { return widthRamp; }
    const BlockRamp& dryGain() const { return dry; }
    const BlockRamp& wetGain() const { return wet; }
    void land() { landOutputGains(); }

    std::vector<int64_t> calls;
    float lastOld = -1.0f;
    float sizeSeen = -1.0f;
};
} // namespace

TEST(SmallReverb, StoredValuesAreHeldToTheUnitRangeAndTheOldValueIsAnswered)
{
    Probe p;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::pair<float, float> cases[] = {{0.25f, 0.25f}, {-3.0f, 0.0f}, {7.0f, 1.0f}, {nan, 0.0f}};
    float previous = p.getParameter(Probe::size);
    for (const auto& [sent, held] : cases)
    {
        SCOPED_TRACE(sent);
        p.setParameter(Probe::size, sent);
        EXPECT_EQ(p.getParameter(Probe::size), held);
        EXPECT_EQ(p.sizeSeen, held);
        EXPECT_EQ(p.lastOld, previous);
        previous = held;
    }
    // An index outside the table stores nothing and reaches no law.
    p.calls.clear();
    p.setParameter(Probe::parameterCount, 0.5f);
    EXPECT_TRUE(p.calls.empty());
}

TEST(SmallReverb, OutputLawsFollowTheirClosedFormsAndWidthReappliesTheMix)
{
    Probe p;
    p.setParameter(Probe::mix, 0.6f);
    EXPECT_FLOAT_EQ(p.dryGain().target, float(1.0 - 0.6 * 0.6));
    EXPECT_FLOAT_EQ(p.wetGain().target, float(0.6 * (1.0 + 1.0)));

    p.calls.clear();
    p.setParameter(Probe::width, 0.2f);
    EXPECT_FLOAT_EQ(p.widthGain().target, float(0.5 - 0.5 * 0.2));
    // The wet law reads the new width, through the mix's own setter.
    EXPECT_EQ(p.calls, (std::vector<int64_t>{Probe::width, Probe::mix}));
    EXPECT_FLOAT_EQ(p.wetGain().target, float(0.6 * 1.2));
    EXPECT_FLOAT_EQ(p.dryGain().target, float(1.0 - 0.6 * 0.6));

    p.land();
    EXPECT_EQ(p.widthGain().current, p.widthGain().target);
    EXPECT_EQ(p.dryGain().current, p.dryGain().target);
    EXPECT_EQ(p.wetGain().current, p.wetGain().target);
}
