// The patch's own parameters: what each row does to the settings the parts read, the rows whose
// type follows the patch's state, and that those rows belong to one patch only.
#include "tests/dsp/patch/PatchRig.h"

#include "dsp/foundation/vqParameterType.h"
#include "dsp/patch/synthsupport/ModulatorTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using namespace PatchTests;

// Sets a patch's rows by index and checks the settings its parts read, the text the rows show and
// the part parameters its knobs move. The text helpers fetch the row's descriptor from the patch
// and let its type format a given position, so the text follows the patch's state while the row
// stays where it is. Steps are applied in order, since rows that limit each other depend on what
// was set before. Tests with two patches show that one patch's state does not retype the other's
// rows.
std::string valueText(const TarnPatch& patch, int32_t index, float x)
{
    const vqParameterDescriptor* d = patch.getParameterDescriptor(index);
    // A row without a descriptor or type gives an empty text, so the caller's comparison fails
    // instead of following a null pointer.
    if (d == nullptr || d->type == nullptr) return "";
    char text[64];
    d->type->valueWithUnitText(text, sizeof text, x);
    return text;
}

/** The number only, for types without a unit. */
std::string numberText(const TarnPatch& patch, int32_t index, float x)
{
    const vqParameterDescriptor* d = patch.getParameterDescriptor(index);
    if (d == nullptr || d->type == nullptr) return "";
    char text[64];
    d->type->valueToText(text, sizeof text, x);
    return text;
}

TEST(TarnPatchParameters, RowsDriveTheSettingsThePartsRead)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<int32_t, float>> steps;
        std::function<void(TarnPatch&)> check;
    };
    // The square keeps its sign through the fabs factor, so positions below 0.5 bend down. At 1 it
    // gives 4 ln 2 * 0.25 = ln 2, one octave as a natural logarithm, which matches the "+12.00
    // semi" text.
    const auto pitchDepth = [](double x) { return 4.0 * std::log(2.0) * (x - 0.5) * std::fabs(x - 0.5); };
    const auto cutoffDepth = [](double x)
    {
        // Maps the position to -1 ... 1. The fourth power loses the sign, so the next line puts it
        // back: 0.2 gives y = -0.6 and 3.80045 * (-0.6 - 0.1296), about -2.773.
        const double y = 2.0 * x - 1.0;
        return 3.80045 * (y + (y < 0 ? -1.0 : 1.0) * std::pow(y, 4.0));
    };
    // Level and LevelTrim multiply to P and the gain is 8 P²: 1 * 0.5 gives 2. In the fine pitch
    // case 14/24 stands for +2 semitones, and the fine tunes at 0.75 and 0.25 cancel. The glide
    // law has an extra factor of 25 x below 0.04, which reaches 1 at 0.04, so the two halves meet
    // there.
    const Case cases[] = {
        {"defaults give unity gain",
         {},
         [](TarnPatch& p) { EXPECT_NEAR(p.getPartSettings().outputGain, 1.0f, 1e-3f); }},
        {"Level 1 with LevelTrim 0.5 gives 2",
         {{2, 0.5f}, {3, 1.0f}},
         [](TarnPatch& p) { EXPECT_FLOAT_EQ(p.getPartSettings().outputGain, 2.0f); }},
        {"Level and LevelTrim at 1 give 8",
         {{2, 1.0f}, {3, 1.0f}},
         [](TarnPatch& p) { EXPECT_FLOAT_EQ(p.getPartSettings().outputGain, 8.0f); }},
        {"MasterVolume law 4x^2",
         {{73, 0.75f}},
         [](TarnPatch& p) { EXPECT_FLOAT_EQ(p.getPartSettings().globalGain, 4.0f * 0.5625f); }},
        {"Mute zeroes part sends and outputs",
         {{19, 1.0f}, {0, 1.0f}},
         [](TarnPatch& p)
         {
             EXPECT_TRUE(p.isMuted());
             EXPECT_EQ(p.getPartSettings().partSendsGain, 0.0f);
             EXPECT_EQ(p.getPartSettings().partOutputsGain, 0.0f);
             EXPECT_EQ(p.getPartSettings().outputGain, 0.0f);
         }},
        {"unmuting restores them from their own values",
         {{18, 0.0f}, {0, 1.0f}, {0, 0.0f}},
         [](TarnPatch& p)
         {
             EXPECT_FALSE(p.isMuted());
             // The zero set on row 18 before the mute survives it, while the outputs come back to
             // 1: unmuting reads the rows again and does not simply open both gains.
             EXPECT_EQ(p.getPartSettings().partSendsGain, 0.0f);
             EXPECT_EQ(p.getPartSettings().partOutputsGain, 1.0f);
         }},
        {"another patch soloed mutes this one", {{86, 1.0f}}, [](TarnPatch& p) { EXPECT_TRUE(p.isMuted()); }},
        {"unless it is soloed itself",
         {{86, 1.0f}, {1, 1.0f}},
         [](TarnPatch& p) { EXPECT_FALSE(p.isMuted()); }},
        {"or solo-safe", {{86, 1.0f}, {81, 1.0f}}, [](TarnPatch& p) { EXPECT_FALSE(p.isMuted()); }},
        {"KeyHigh below KeyLow stops at KeyLow",
         {{28, 0.4f}, {30, 0.2f}},
         [](TarnPatch& p) { EXPECT_FLOAT_EQ(p.getParameter(30), 0.4f); }},
        {"KeyLow above KeyHigh stops at KeyHigh",
         {{30, 0.3f}, {28, 0.6f}},
         [](TarnPatch& p) { EXPECT_FLOAT_EQ(p.getParameter(28), 0.3f); }},
        {"Edit3 at its own value changes nothing",
         {{43, 0.5f}},
         [](TarnPatch& p) { EXPECT_EQ(p.getPartSettings().knobChangeCounter, 0); }},
        {"Edit3 moved counts once",
         {{43, 0.7f}, {43, 0.7f}},
         [](TarnPatch& p)
         {
             // The second step repeats 0.7, so it must not count as another change.
             EXPECT_EQ(p.getPartSettings().knobChangeCounter, 1);
             // Knob rows start at 41, so row 43 is index 2 here.
             EXPECT_FLOAT_EQ(p.getPartSettings().knobs[2], 0.7f);
         }},
        {"Mod1Source 0.25",
         {{57, 0.25f}},
         [](TarnPatch& p)
         {
             EXPECT_EQ(p.getPartSettings().lfo1[0], 1);
             EXPECT_EQ(p.getPartSettings().lfo1[1], 10);
             // The mix is the share of the first source: position 0.25 leaves it 0.75, shown as
             // 75:25.
             EXPECT_FLOAT_EQ(p.getPartSettings().lfo1Mix, 0.75f);
             EXPECT_EQ(numberText(p, 57, 0.25f), "75:25");
         }},
        {"Mod2Source 0.75",
         {{70, 0.75f}},
         [](TarnPatch& p)
         {
             EXPECT_EQ(p.getPartSettings().lfo2[0], 8);
             EXPECT_EQ(p.getPartSettings().lfo2[1], 2);
             EXPECT_FLOAT_EQ(p.getPartSettings().lfo2Mix, 0.75f);
         }},
        {"Mod1Depth on pitch",
         {{58, 0.2f}, {59, 0.9f}},
         [&](TarnPatch& p)
         {
             EXPECT_EQ(p.getPartSettings().lfo1[2], 2);
             // 4 ln 2 * 0.4² is about 0.444.
             EXPECT_NEAR(p.getPartSettings().lfo1Depth, pitchDepth(0.9), 1e-5);
             // The text is asked for position 1, not for the 0.9 the row holds, so it shows the
             // full range of the pitch type.
             EXPECT_EQ(valueText(p, 59, 1.0f), "+12.00 semi");
         }},
        {"Mod1Depth on cutoff",
         {{58, 0.4f}, {59, 0.2f}},
         [&](TarnPatch& p)
         {
             EXPECT_EQ(p.getPartSettings().lfo1[2], 3);
             EXPECT_NEAR(p.getPartSettings().lfo1Depth, cutoffDepth(0.2), 1e-5);
             // The same row and position read as a percentage once the destination is cutoff.
             EXPECT_EQ(valueText(p, 59, 1.0f), "+100 %");
         }},
        {"transpose adds octave, semitones and global transpose",
         {{22, 0.625f}, {23, 0.0f}, {74, 0.75f}},
         [](TarnPatch& p) { EXPECT_EQ(p.getTranspose(), 12 - 12 + 12); }},
        {"fine pitch from the live transpose and both fine tunes",
         {{24, 14.0f / 24.0f}, {25, 0.75f}, {75, 0.25f}},
         [](TarnPatch& p) { EXPECT_NEAR(p.getFinePitch(), 2.0f, 1e-5f); }},
        {"glide law below and above 0.04",
         {{38, 0.02f}},
         [](TarnPatch& p)
         { EXPECT_NEAR(p.getPartSettings().glideTime, 25.0 * 0.02 * std::exp(6.1 * (0.02 - 0.5)), 1e-6); }},
        {"glide law above 0.04",
         {{38, 0.8f}},
         [](TarnPatch& p) { EXPECT_NEAR(p.getPartSettings().glideTime, std::exp(6.1 * 0.3), 1e-4); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new rig for each case keeps counters and limits from carrying over. It is prepared
        // before the steps, as a patch in use would be.
        PatchRig rig;
        rig.patch.prepare(rig.stream.get());
        for (const auto& [index, value] : c.steps)
            rig.patch.setParameter(index, value);
        c.check(rig.patch);
    }
}

TEST(TarnPatchParameters, TypedRowsFollowTheirOwnPatchOnly)
{
    PatchRig a;
    PatchRig b;
    a.patch.setParameter(49, 1.0f); // Mod1Sync
    a.patch.setParameter(58, 0.2f); // Mod1Dest pitch
    // The types are shared objects, so comparing addresses is enough to tell which one a row uses.
    EXPECT_EQ(a.patch.getParameterDescriptor(50)->type, &ModulatorParams::types().divisions);
    EXPECT_NE(b.patch.getParameterDescriptor(50)->type, &ModulatorParams::types().divisions);
    EXPECT_EQ(valueText(a.patch, 59, 1.0f), "+12.00 semi");
    EXPECT_EQ(valueText(b.patch, 59, 1.0f), "+100 %");
    // The shared rows stay as built.
    EXPECT_EQ(TarnPatch::getDescriptorRow(50)->type, &ModulatorParams::types().rateHz);
    EXPECT_FLOAT_EQ(TarnPatch::getDescriptorRow(50)->defaultValue, 0.8004f);
    // Retyping the row leaves its value alone: the patch still holds the default it had as a rate
    // in Hz.
    EXPECT_FLOAT_EQ(a.patch.getParameter(50), 0.8004f);
    EXPECT_FALSE(a.patch.isParameterDescriptorDynamic(51));
    EXPECT_TRUE(a.patch.isParameterDescriptorDynamic(41));
}

TEST(TarnPatchParameters, KnobsShowPercentBipolarOrTheirTargetsValue)
{
    PatchRig rig;
    // The display elements follow the part inside the patch document. Edit4 gets none, so it shows
    // the display it has without one.
    const std::string text = patchDocument(
        partElement("Type=\"TestEffect\"", "<Gain>0.25</Gain><TarnAssign Source=\"Edit1\" Dest=\"Gain\"/>") +
        "<Edit1Display>Value</Edit1Display><Edit2Display>Value</Edit2Display><Edit3Display>Bipolar</"
        "Edit3Display>");
    ASSERT_TRUE(load(rig.patch, text));
    // Knob 1 drives the part's Gain ("%.2f" "u" on 0 ... 1), knob 2 drives nothing.
    EXPECT_EQ(numberText(rig.patch, 41, 0.9f), "0.25 u");
    // Knob 2 asks for its target's value but has no target, so it falls back to percent.
    EXPECT_EQ(valueText(rig.patch, 42, 0.5f), "50 %");
    EXPECT_EQ(valueText(rig.patch, 43, 1.0f), "+100 %");
    EXPECT_EQ(valueText(rig.patch, 44, 0.25f), "25 %");
    // Another patch's knob 1 knows nothing of this target.
    PatchRig other;
    other.patch.setParameter(87, 0.0f);
    EXPECT_EQ(valueText(other.patch, 41, 0.9f), "90 %");
    // Asked again after the other patch has formatted its own knob 1, to catch a target kept in
    // shared state.
    EXPECT_EQ(numberText(rig.patch, 41, 0.9f), "0.25 u");
}

TEST(TarnPatchParameters, KnobChangesRunTheirAssignmentsOnlyWhenPrepared)
{
    PatchRig rig;
    const std::string text = patchDocument(partElement(
        "Type=\"TestEffect\"", "<TarnAssign Source=\"Edit2\" Dest=\"Gain\" Min=\"0.2\" Max=\"0.6\"/>"));
    ASSERT_TRUE(load(rig.patch, text));
    rig.patch.setParameter(42, 1.0f);
    // The assignment would have given 0.6 here; the part keeps its 0.5 because the patch is not
    // prepared.
    EXPECT_FLOAT_EQ(rig.patch.getPartDsp(0)->getParameter(0), 0.5f);
    rig.patch.prepare(rig.stream.get());
    // The knob stands at 1 from the earlier step, so this is a real change and runs the
    // assignment: 0.2 + 0.5 * (0.6 - 0.2) = 0.4.
    rig.patch.setParameter(42, 0.5f);
    EXPECT_FLOAT_EQ(rig.patch.getPartDsp(0)->getParameter(0), 0.4f);
    // The patch's own reading of the part must agree with the part itself.
    EXPECT_FLOAT_EQ(rig.patch.getPartParameter(0, 0), 0.4f);
}
} // namespace
