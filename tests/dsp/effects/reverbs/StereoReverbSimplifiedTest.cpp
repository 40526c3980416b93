// plume-sanitize: address
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/reverbs/StereoReverbSimplified.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::Rig;

namespace
{
using SimplifiedRig = Rig<StereoReverbSimplified>;

// Normalised value of mode m, with modes 0 to 3 spread evenly over 0 to 1: mode 2 is 0.667.
float modeValue(int m)
{
    return float(m) / 3.0f;
}
// The same for setup, with steps of one ninth: setup 1 is 0.111.
float setupValue(int v)
{
    return float(v) / 9.0f;
}

/** The inner reverb's stored values of the fourteen preset columns. */
std::vector<float> presetColumns(const StereoReverbSimplified& effect)
{
    std::vector<float> out;
    // Reads in the order of presetTargets, so entry k lines up with column k of a preset row and
    // the two vectors can be compared directly.
    for (int k = 0; k < StereoReverbSimplified::presetColumns; ++k)
        out.push_back(effect.getReverb().getParameter(StereoReverbSimplified::presetTargets()[k]));
    return out;
}

// Copies a preset row into a vector, because presetRow answers a bare pointer and comparing
// pointers would say nothing about the values. Variant 0 is the general bank.
std::vector<float> row(int variant, int m)
{
    const float* r = StereoReverbSimplified::presetRow(variant, m);
    return {r, r + StereoReverbSimplified::presetColumns};
}

} // namespace

TEST(StereoReverbSimplified, RoomWritesTheGeneralBankRowIntoTheInnerReverb)
{
    SimplifiedRig rig;
    rig.prepare();
    // Preparing does not choose a mode; -1 stands until the first mode write.
    EXPECT_EQ(rig.effect.getCurrentMode(), -1);
    rig.set(StereoReverbSimplified::mode, modeValue(2));
    EXPECT_EQ(rig.effect.getCurrentMode(), 2);
    // Exact equality holds because the inner reverb stores the row's values unaltered.
    EXPECT_EQ(presetColumns(rig.effect), row(0, 2));
    EXPECT_FLOAT_EQ(rig.effect.getReverb().getParameter(StereoReverb::roomSize), 0.42f);
    char text[64];
    const StereoReverb& inner = rig.effect.getReverb();
    // Formats the stored value with the inner reverb's own parameter type, which shows that the
    // number in the row lands on the intended named choice.
    inner.getParameterDescriptor(StereoReverb::erType)
        ->type->valueToText(text, sizeof text, inner.getParameter(StereoReverb::erType));
    EXPECT_STREQ(text, "Large Studio");
}

TEST(StereoReverbSimplified, TheSameModeTwiceAppliesOnce)
{
    SimplifiedRig rig;
    rig.prepare();
    rig.set(StereoReverbSimplified::mode, modeValue(0));
    // A value written behind the preset's back survives a repeated choice of the same mode.
    const_cast<StereoReverb&>(rig.effect.getReverb()).setParameter(StereoReverb::roomSize, 0.11f);
    // The raw value differs but still means mode 0, as 0.01 * 3 = 0.03 lies far from 1. The repeat
    // is therefore recognised by mode and not by parameter value.
    rig.set(StereoReverbSimplified::mode, modeValue(0) + 0.01f);
    EXPECT_FLOAT_EQ(rig.effect.getReverb().getParameter(StereoReverb::roomSize), 0.11f);
    // A real change of mode writes the whole row, replacing the 0.11 as well.
    rig.set(StereoReverbSimplified::mode, modeValue(1));
    EXPECT_EQ(presetColumns(rig.effect), row(0, 1));
}

TEST(StereoReverbSimplified, SetupChoosesTheBankAndReappliesAnAppliedPreset)
{
    // When modeFirst is false, expected stays empty and the columns are compared with their state
    // before the write.
    struct Case
    {
        const char* name;
        bool modeFirst;
        int setup;
        std::vector<float> expected;
    };
    // Setup number and bank are different things: setup 1 picks bank 1, while setup 2 goes back to
    // bank 0.
    const Case cases[] = {
        {"Darur after Room", true, 1, row(1, 2)},
        {"3 after Room", true, 2, row(0, 2)},
        {"Darur before any Mode: only stored", false, 1, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SimplifiedRig rig;
        rig.prepare();
        if (c.modeFirst) rig.set(StereoReverbSimplified::mode, modeValue(2));
        const std::vector<float> before = presetColumns(rig.effect);
        rig.set(StereoReverbSimplified::setup, setupValue(c.setup));
        // The variant reads back as the setup number itself, so it is 2 in the second case even
        // though bank 0 is in use.
        EXPECT_EQ(rig.effect.getSetupVariant(), c.setup);
        EXPECT_EQ(presetColumns(rig.effect), c.modeFirst ? c.expected : before);
        if (!c.modeFirst)
        {
            EXPECT_EQ(rig.effect.getCurrentMode(), -1);
            // The setup stored earlier takes effect here: the first mode write loads its row from
            // bank 1.
            rig.set(StereoReverbSimplified::mode, modeValue(2));
            EXPECT_EQ(presetColumns(rig.effect), row(1, 2));
        }
    }
}

// The rig is not prepared, so this also shows that a preset reaches the inner reverb's parameters
// before prepare.
TEST(StereoReverbSimplified, ModeBeforeAnySetupUsesTheGeneralBank)
{
    SimplifiedRig rig;
    EXPECT_EQ(rig.effect.getSetupVariant(), 0);
    rig.set(StereoReverbSimplified::mode, modeValue(3));
    EXPECT_EQ(presetColumns(rig.effect), row(0, 3));
}

TEST(StereoReverbSimplified, PassThroughControlsReadBackFromTheInnerReverbWithItsDescriptors)
{
    SimplifiedRig rig;
    rig.prepare();
    // own is the index on the simplified effect and inner the one on the reverb it wraps; a value
    // written through the first must appear under the second.
    struct Case
    {
        int64_t own, inner;
        const char* id;
        float defaultValue;
    };
    const Case cases[] = {{0, StereoReverb::lowCutParameter, "LowCut", 0.0f},
                          {1, StereoReverb::timeMain, "RTimeMain", 0.5f},
                          {2, StereoReverb::highCutParameter, "HighCut", 0.75f},
                          {3, StereoReverb::mix, "Mix", 0.5f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        EXPECT_STREQ(rig.effect.getParameterDescriptor(c.own)->id, c.id);
        // The rig is shared by all four cases, so from the second on this also shows that the
        // presets applied so far left the default alone.
        EXPECT_EQ(rig.effect.getParameter(c.own), c.defaultValue);
        rig.set(c.own, 0.3f);
        EXPECT_EQ(rig.effect.getReverb().getParameter(c.inner), 0.3f);
        EXPECT_EQ(rig.effect.getParameter(c.own), 0.3f);
        // A preset never touches them.
        rig.set(StereoReverbSimplified::mode, modeValue(int(c.own)));
        // own doubles as the mode number, so the modes run 0, 1, 2, 3 and each pass applies a new
        // preset instead of skipping a repeat.
        EXPECT_EQ(rig.effect.getParameter(c.own), 0.3f);
    }
    EXPECT_EQ(rig.effect.getParameterCount(0), 5);
    // Index 6 lies outside the parameters: the descriptor is null and the value 0.
    EXPECT_EQ(rig.effect.getParameterDescriptor(6), nullptr);
    EXPECT_EQ(rig.effect.getParameter(6), 0.0f);
}

// Copies the preset by hand into a plain StereoReverb and demands identical samples, so any extra
// gain or processing step in the wrapper would show. Both get their values before prepare, and
// parameters outside the preset keep their defaults.
TEST(StereoReverbSimplified, ProcessIsTheInnerReverbs)
{
    SimplifiedRig rig;
    Rig<StereoReverb> plain;
    rig.set(StereoReverbSimplified::mode, modeValue(2));
    const float* r = StereoReverbSimplified::presetRow(0, 2);
    for (int k = 0; k < StereoReverbSimplified::presetColumns; ++k)
        plain.set(StereoReverbSimplified::presetTargets()[k], r[k]);
    rig.prepare();
    plain.prepare();
    const std::vector<float> in = TestSupport::Dsp::noise(4096, 4, 0.5f);
    const auto a = rig.render(in, in);
    const auto b = plain.render(in, in);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}
