/*
 * Drives a DrumSynth through its parameter rows, commands, properties and prepare, and checks what
 * it derives from them: descriptors, voice cost, macro values and the laws that depend on the
 * sample rate. A DrumSynthRig hands over an engine that is already prepared, so the flag and
 * notices raised by that first prepare have to be read or cleared before a test counts its own.
 * Rows take values from 0 to 1, and option() gives the value for a list entry. A change of
 * instrument or model only marks a load as pending; the model files are read in the next reset().
 */
#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynth.h"
#include "dsp/synthengines/voicemanaged/electricpiano/ElectricPianoModel.h"
#include "tests/dsp/synthengines/voicemanaged/drumsynth/DrumSynthRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
constexpr int32_t kindValue = vqObserver::kindValue;
constexpr int32_t kindDescriptor = vqObserver::kindDescriptor;

/** The normalised value of option index of a row's list. */
float option(int row, int index)
{
    return DrumSynth::parameterTable()[row].type->indexToNormalised(index);
}

// The row must have a float type, because the result of the cast is used directly. maxOf has the
// same condition.
float minOf(const vqParameterDescriptor* d)
{
    return dynamic_cast<const vqParameterTypeFloat*>(d->type)->getMin();
}
float maxOf(const vqParameterDescriptor* d)
{
    return dynamic_cast<const vqParameterTypeFloat*>(d->type)->getMax();
}
} // namespace

TEST(DrumSynthEngine, IsCreatedByItsClassNameAsAnInstrument)
{
    // Has to come first, since the registry finds a class by name only once it has been
    // registered.
    registerVoiceManagedSynthEngines();
    TestSupport::Dsp::StreamDescription stream;
    TarnPartEntry entry;
    TarnClassRegistry::createInstance(entry, "DrumSynth", nullptr, stream.get());
    ASSERT_NE(entry.dsp, nullptr);
    EXPECT_NE(dynamic_cast<DrumSynth*>(entry.dsp), nullptr);
    EXPECT_EQ(TarnClassRegistry::kindOf("DrumSynth"), kindInstrument);
    // Pins the number itself, so reordering the kinds would fail here even if the names still
    // matched.
    EXPECT_EQ(kindInstrument, 2);
    // The instance belongs to the caller, and the entry does not delete it.
    delete entry.dsp;
}

TEST(DrumSynthEngine, CommandsAndProperties)
{
    DrumSynthRig rig;
    DrumSynth& e = rig.e();
    // The first prepare applied the instrument row and raised the flag; the query clears it.
    EXPECT_EQ(rig.descriptorsChangedByte(), 1);
    EXPECT_EQ(rig.descriptorsChangedByte(), 0);
    e.setParameter(DrumSynth::rowInstrument, 0.0f);
    EXPECT_EQ(rig.descriptorsChangedByte(), 1) << "the same instrument only raises the flag";
    EXPECT_EQ(rig.descriptorsChangedByte(), 0);

    // A snapshot of every row, compared again after both chunk codes have been read and written.
    std::vector<float> before(DrumSynth::parameterCount);
    for (int row = 0; row < DrumSynth::parameterCount; ++row)
        before[size_t(row)] = e.getParameter(row);
    // Both codes return the same four bytes in a new block that the caller must free with
    // delete[]. The number is copied out with memcpy, as a byte block promises no alignment.
    // Writing is accepted whatever the bytes are and must not move a row.
    for (uint32_t code : {DrumSynth::codeChunk, DrumSynth::codeChunkAlt})
    {
        size_t size = 0;
        const auto* block = static_cast<const uint8_t*>(e.getProperty(code, &size));
        ASSERT_NE(block, nullptr);
        ASSERT_EQ(size, 4u);
        int32_t held = 0;
        std::memcpy(&held, block, 4);
        EXPECT_EQ(held, 1089);
        delete[] block;
        uint8_t junk[3] = {1, 2, 3};
        EXPECT_TRUE(e.handleCommand(code, 3, junk));
    }
    for (int row = 0; row < DrumSynth::parameterCount; ++row)
        EXPECT_EQ(e.getParameter(row), before[size_t(row)]) << "the chunk carries no state";

    // The return value does not tell whether a command took effect: the restoring command returns
    // false and still sets its state, while the always-reload command returns true.
    EXPECT_FALSE(e.handleCommand(DrumSynth::commandRestoring, 0, nullptr));
    EXPECT_TRUE(e.isRestoringState());
    EXPECT_TRUE(e.handleCommand(DrumSynth::commandAlwaysReloadModel, 0, nullptr));
    EXPECT_FALSE(e.handleCommand(12345, 0, nullptr));
    // Starts from 99 to prove that a property without a value writes 0 to the size and does not
    // just leave it alone.
    size_t size = 99;
    EXPECT_EQ(e.getProperty(12345, &size), nullptr);
    EXPECT_EQ(size, 0u);
    size = 99;
    EXPECT_EQ(e.getProperty(DrumSynth::propertyPitchText, &size), nullptr) << "no pitch parameter";
    EXPECT_EQ(size, 0u);
}

// A slot without targets shows an empty descriptor in place of its table row: blank texts, a range
// of 0 to 0 and style 3. Its name is still a valid text of size 1, the terminator alone, so a
// reader never gets a null pointer for it.
TEST(DrumSynthEngine, MacroNamesAndTheEmptyMacroDescriptor)
{
    DrumSynthRig rig;
    DrumSynth& e = rig.e();
    for (int k = 0; k < DrumSynth::macroCount; ++k)
    {
        size_t size = 0;
        const auto* name = static_cast<const char*>(e.getProperty(DrumSynth::propertyMacroName + k, &size));
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(size, 1u);
        EXPECT_STREQ(name, "");
        const vqParameterDescriptor* d = e.getParameterDescriptor(DrumSynth::rowMacro1 + k);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->id, "");
        EXPECT_STREQ(d->name, "");
        EXPECT_EQ(d->style, 3);
        EXPECT_EQ(d->index, 0);
        EXPECT_EQ(d->group, 0);
        EXPECT_EQ(d->defaultValue, 0.0f);
        EXPECT_EQ(d->description, nullptr);
        EXPECT_EQ(minOf(d), 0.0f);
        EXPECT_EQ(maxOf(d), 0.0f);
        EXPECT_STREQ(d->type->getFormat(), "");
        EXPECT_STREQ(d->type->getUnit(), "");
    }
    // Slot 2 belongs to row 10. Once the slot has a target, the row returns the shared table's own
    // descriptor, compared here by address, while row 9 for slot 1 stays empty.
    e.addMacroTarget(2, 27, 0, "Punch", false, 0.0f, 1.0f, 0.25f);
    EXPECT_EQ(rig.macroName(2), "Punch");
    EXPECT_EQ(e.getParameterDescriptor(10), &DrumSynth::parameterTable()[10]);
    EXPECT_EQ(e.getParameterDescriptor(9)->style, 3) << "the other slots stay empty";
}

// Rows 47 and 112 are the frequency rows of the two modal blocks, 65 rows apart, each followed by
// its tenfold switch. The table is shared by all engines, so an engine must answer with its own
// descriptor for these rows. Changing the table would alter the range in every other instance.
TEST(DrumSynthEngine, ModalFrequencyRowsFollowTheirTenfoldSwitchPerInstance)
{
    DrumSynthRig rig;
    DrumSynthRig other;
    for (int shift : {0, 65})
    {
        SCOPED_TRACE(shift);
        DrumSynth& e = rig.e();
        const int row = 47 + shift;
        EXPECT_EQ(minOf(e.getParameterDescriptor(row)), 30.0f);
        EXPECT_EQ(maxOf(e.getParameterDescriptor(row)), 1000.0f);
        e.setParameter(row + 1, 0.6f);
        EXPECT_EQ(minOf(e.getParameterDescriptor(row)), 300.0f);
        EXPECT_EQ(maxOf(e.getParameterDescriptor(row)), 10000.0f);
        EXPECT_EQ(maxOf(other.e().getParameterDescriptor(row)), 1000.0f) << "another engine keeps its own";
        EXPECT_EQ(maxOf(DrumSynth::parameterTable() + row), 1000.0f) << "the shared row stays";
        e.setParameter(row + 1, 0.5f);
        EXPECT_EQ(maxOf(e.getParameterDescriptor(row)), 1000.0f) << "0.5 is not above 0.5";
        EXPECT_STREQ(e.getParameterDescriptor(row)->id, DrumSynth::parameterTable()[row].id);
    }
}

// Outside a restore, a new instrument sets the model row back to 0, swaps the list that the model
// row shows and leaves one load pending for the next reset().
TEST(DrumSynthEngine, InstrumentChangeOutsideARestoreResetsTheModelAndSchedulesOneLoad)
{
    DrumSynthRig rig;
    DrumSynth& e = rig.e();
    rig.writeModel("Snare", "Eighty", "Param 0: 1\n");
    rig.writeModel("Snare", "Ring", "Param 28: 1\n");
    rig.sendFolder();
    e.reset(); // the first load (Kick, Eighty: no files)
    EXPECT_TRUE(e.isModelLoaded());
    EXPECT_FALSE(e.isModelReloadPending());

    // Moves the model row off 0, so the return to 0 below is visible, and lets reset() finish that
    // load before anything is counted.
    e.setParameter(DrumSynth::rowModel, 0.6f);
    e.reset();
    rig.log.notifications.clear();
    e.setParameter(DrumSynth::rowInstrument, option(16, 1));
    EXPECT_EQ(e.getParameter(DrumSynth::rowModel), 0.0f) << "the first model of the new list";
    EXPECT_EQ(e.getCurrentInstrument(), 1);
    EXPECT_EQ(e.getCurrentModel(), 0);
    EXPECT_TRUE(e.isModelReloadPending());
    EXPECT_GE(rig.count(kindDescriptor, -1), 1);
    int32_t count = 0;
    e.getParameterDescriptor(0)->type->getOptions(&count);
    EXPECT_EQ(count, 7) << "the model row shows the snare models";
    EXPECT_EQ(rig.descriptorsChangedByte(), 1);

    e.reset();
    EXPECT_FALSE(e.isModelReloadPending());
    EXPECT_TRUE(e.isComponentOn(DrumSynth::kick)) << "Snare/Eighty.ndss was read";
    // The preset switches the kick on, so if the second reset() loaded it again, the kick would
    // come back.
    e.setParameter(DrumSynth::rowKickOn, 0.0f);
    e.reset();
    EXPECT_FALSE(e.isComponentOn(DrumSynth::kick)) << "one load, not one per idle";

    rig.log.notifications.clear();
    // Choosing the same instrument again is no change, so there is no load and no descriptor
    // notice. It still raises the flag that the host polls.
    e.setParameter(DrumSynth::rowInstrument, option(16, 1));
    EXPECT_FALSE(e.isModelReloadPending()) << "the same instrument loads nothing";
    EXPECT_EQ(rig.count(kindDescriptor, -1), 0);
    EXPECT_EQ(rig.descriptorsChangedByte(), 1);
}

// A restore may set the model row before the instrument row, so the stored value has to survive
// the instrument change and then be read against the new list. Outside a restore the same change
// would put it back to 0.
TEST(DrumSynthEngine, InstrumentChangeInsideARestoreKeepsTheStoredModel)
{
    DrumSynthRig rig;
    DrumSynth& e = rig.e();
    rig.writeModel("Snare", "Ring", "Param 28: 1\n");
    rig.sendFolder();
    e.reset();

    e.handleCommand(DrumSynth::commandRestoring, 0, nullptr);
    // Taken from the snare list itself, because row 0 still shows the kick models at this point.
    // Index 3 is Ring.
    const float ring = DrumSynth::modelListType(1)->indexToNormalised(3);
    e.setParameter(DrumSynth::rowModel, ring);
    EXPECT_FALSE(e.isModelReloadPending()) << "a restore does not load for the model row alone";
    e.setParameter(DrumSynth::rowInstrument, option(16, 1));
    EXPECT_EQ(e.getParameter(DrumSynth::rowModel), ring);
    EXPECT_EQ(e.getCurrentModel(), 3);
    EXPECT_TRUE(e.isModelReloadPending());
    EXPECT_TRUE(e.isRestoringState());
    e.reset();
    EXPECT_TRUE(e.isComponentOn(DrumSynth::modal1)) << "Snare/Ring.ndss was read";
    EXPECT_FALSE(e.isRestoringState()) << "the load ends the restore";

    // With always-reload a model change loads even while restoring.
    e.handleCommand(DrumSynth::commandRestoring, 0, nullptr);
    e.handleCommand(DrumSynth::commandAlwaysReloadModel, 0, nullptr);
    e.setParameter(DrumSynth::rowModel, 0.0f);
    EXPECT_TRUE(e.isModelReloadPending());
}

// The sum is rounded to the nearest whole number, so 108.33 gives 108 and 70.83 gives 71. With
// every component off the cost is 1, not 0.
TEST(DrumSynthEngine, VoiceCostIsTheRoundedSumOfTheComponentsThatAreOn)
{
    DrumSynthRig rig;
    DrumSynth& e = rig.e();
    EXPECT_EQ(e.voiceCost, 1) << "every component off";
    // Modal estimates of the default block: harmonics with width and neither FM: 50 units.
    struct Case
    {
        std::vector<int> on;
        int fmRow; // a Modal 1 row set before the switch, 0 for none
        int cost;
    };
    const Case cases[] = {
        {{17, 45}, 0, 108},                                        // 58.333332 + 50
        {{17, 45}, 62, 125},                                       // 58.333332 + 66.666664 with FM 1
        {{80}, 0, 71},                                             // 70.833336
        {{232, 254}, 0, 133},                                      // 75 + 58.333332
        {{17, 254, 45, 80, 110, 145, 175, 194, 213, 232}, 0, 646}, // 645.83334
    };
    for (const Case& c : cases)
    {
        // Switches everything off between cases, since rows keep their values and an earlier case
        // would otherwise add to the next sum.
        for (int c2 = 0; c2 < DrumSynth::componentCount; ++c2)
            e.setParameter(DrumSynth::onSwitchRow(DrumSynth::Component(c2)), 0.0f);
        e.setParameter(62, c.fmRow == 62 ? 0.5f : 0.0f);
        for (int row : c.on)
            e.setParameter(row, 1.0f);
        EXPECT_EQ(e.voiceCost, c.cost) << c.on.size();
    }
    for (int c2 = 0; c2 < DrumSynth::componentCount; ++c2)
        e.setParameter(DrumSynth::onSwitchRow(DrumSynth::Component(c2)), 0.0f);
    EXPECT_EQ(e.voiceCost, 1);
}

TEST(DrumSynthEngine, EngineRowsAndValueHandling)
{
    DrumSynthRig rig;
    DrumSynth& e = rig.e();
    // The following checks pair a row's 0 to 1 value with the quantity the engine derives from it.
    // Velocity 2 at 0.75 gives an amount of 0.5, and a switch set to exactly 0.5 is still off, so
    // it turns on only above that.
    e.setParameter(DrumSynth::rowVolume, 0.5f);
    EXPECT_FLOAT_EQ(e.getVolumeGain(), 0.225f);
    e.setParameter(DrumSynth::rowVelocity, 0.25f);
    EXPECT_FLOAT_EQ(e.getVelocitySensitivity(), 0.25f);
    e.setParameter(DrumSynth::rowVelocity2, 0.75f);
    EXPECT_FLOAT_EQ(e.getVelocity2Amount(), 0.5f);
    e.setParameter(DrumSynth::rowVelocity2Target, option(4, 3));
    EXPECT_EQ(e.getVelocity2Target(), 3);
    e.setParameter(DrumSynth::rowOneShot, 0.5f);
    EXPECT_FALSE(e.isOneShot());
    e.setParameter(DrumSynth::rowChromatic, 0.51f);
    EXPECT_TRUE(e.isChromatic());
    // 0.0009 lies just under the 0.001 limit, below which glide counts as off, though the
    // coefficient is still computed there. It falls as the value rises, from about 0.0703 at 0 to
    // about 0.000046 at 1, so the tolerance is mostly relative.
    for (float v : {0.0f, 0.0009f, 0.3f, 1.0f})
    {
        e.setParameter(DrumSynth::rowGlideTime, v);
        EXPECT_EQ(e.isGlideOff(), v < 0.001f);
        const double expected = 1.0 - std::exp(-(1.0 / 48000.0) * std::exp(8.16 - 7.368 * double(v)));
        EXPECT_NEAR(e.getGlideCoefficient(), expected, 1e-6 * expected + 1e-9) << v;
    }

    // Visible rows tell the observer; hidden rows are stored silently.
    rig.log.notifications.clear();
    e.setParameter(DrumSynth::rowVolume, 0.4f);
    e.setParameter(100, 0.4f);
    EXPECT_EQ(rig.count(kindValue, DrumSynth::rowVolume), 1);
    EXPECT_EQ(rig.count(kindValue, 100), 0);
    EXPECT_EQ(e.getParameter(100), 0.4f);

    // Values are held to 0 … 1 and NaN changes nothing: a negative value would give a negative
    // option index.
    e.setParameter(DrumSynth::rowVelocity2Target, -0.9f);
    EXPECT_EQ(e.getParameter(DrumSynth::rowVelocity2Target), 0.0f);
    EXPECT_EQ(e.getVelocity2Target(), 0);
    e.setParameter(176, -0.9f);
    EXPECT_EQ(e.getSettings().layerSample[0], 0);
    // 7.0 is first held to 1, the last entry of the row's list. That entry lies beyond the seven
    // samples, so the index is then capped at 6.
    e.setParameter(176, 7.0f);
    EXPECT_EQ(e.getParameter(176), 1.0f);
    EXPECT_EQ(e.getSettings().layerSample[0], 6) << "choices above 6 select 6";
    // Row 22 has not been touched in this test, so it must still read its default of 0.3.
    e.setParameter(22, std::nanf(""));
    EXPECT_FLOAT_EQ(e.getParameter(22), 0.3f);
    // Rows just outside the table at either end. No value is checked; the calls only have to
    // return without touching memory beyond the table.
    e.setParameter(-1, 0.5f);
    e.setParameter(DrumSynth::parameterCount, 0.5f);
}

// Changing the velocity target applies all macro slots again, and a slot may itself drive the
// target row. Without a guard that would start another round, and two slots that want different
// targets would never settle. The slots are applied once, in order, and the last one to set the
// row wins.
TEST(DrumSynthEngine, AVelocityTargetChangeReappliesTheMacrosWithoutLoopingOnItsOwnRow)
{
    DrumSynthRig rig;
    DrumSynth& e = rig.e();
    e.addMacroTarget(0, 27, 0, "Punch", false, 0.0f, 1.0f, 0.25f);
    EXPECT_FLOAT_EQ(e.getParameter(27), 0.25f);
    // Moves the target row away from what its slot wants, so the return to 0.25 proves that the
    // slot was applied again.
    e.setParameter(27, 0.9f);
    e.setParameter(DrumSynth::rowVelocity2Target, option(4, 1));
    EXPECT_FLOAT_EQ(e.getParameter(27), 0.25f) << "slot 1 re-applied with its own value";

    // A slot that drives the target row itself: re-applying the slots sets the row again, which
    // must not re-apply the slots once more.
    e.addMacroTarget(1, DrumSynth::rowVelocity2Target, 0, "Target", false, 0.0f, 1.0f, 0.5f);
    // Asks for target 8, but the slot then sets the row to its own 0.5, which reads as target 4.
    e.setParameter(DrumSynth::rowVelocity2Target, option(4, 8));
    EXPECT_EQ(e.getVelocity2Target(), 4) << "the slot set the row last";

    // Two slots that set the row to different targets must not hand it back and forth.
    e.addMacroTarget(2, DrumSynth::rowVelocity2Target, 0, "Other", false, 0.0f, 1.0f, 0.75f);
    e.setParameter(DrumSynth::rowVelocity2Target, option(4, 1));
    EXPECT_EQ(e.getVelocity2Target(), 6) << "slot 3 set the row last";
    EXPECT_EQ(e.getParameter(DrumSynth::rowVelocity2Target), 0.75f);
}

// The decays are factors per sample, so a higher rate brings them closer to 1: the release factor
// is about 0.99782 at 44100 and 0.99900 at 96000. The cache holds ten seconds, which is 441000 and
// 960000 samples. Two rates are used so that a constant left over from one of them would fail.
TEST(DrumSynthEngine, PrepareTakesTheRateAndSizesTheCache)
{
    for (float rate : {44100.0f, 96000.0f})
    {
        DrumSynthRig rig(rate);
        DrumSynth& e = rig.e();
        EXPECT_FLOAT_EQ(e.getSamplePeriod(), 1.0f / rate);
        EXPECT_EQ(e.getCacheLength(), int32_t(rate * 10.0f));
        EXPECT_NEAR(e.getReleaseDecay(), std::exp(-96.0626 / rate), 1e-6);
        EXPECT_NEAR(e.getFloorDecay(), std::exp(-0.3 * 1096.6332 / rate), 1e-6);
        // Laws follow the rate: the kick decay at this rate.
        EXPECT_NEAR(e.getSettings().kickDecay, std::exp(-0.3 * std::exp(5.5 * (1.0 - 0.5)) / rate), 1e-6);
        // The first prepare announces released voices exactly once.
        EXPECT_EQ(rig.count(GROVOVoiceManagedDSP::kindVoicesReleased, -1), 1);
    }
}

TEST(DrumSynthEngine, RendersSilenceBeforeTheVoicesExist)
{
    DrumSynthRig rig;
    std::vector<float> left(512, 0.0f), right(512, 0.0f);
    float* outs[2] = {left.data(), right.data()};
    // The buffers are handed over zeroed and flagged as silent, so the engine may leave them alone
    // or write zeros, but it must not put any sound into them.
    int64_t flags = vqDSP::flagOutputSilent;
    rig.e().process(nullptr, outs, 512, &flags, 0);
    for (float x : left)
        EXPECT_EQ(x, 0.0f);
}

// A rate of 0 would make the sample period infinite and spread through every value computed from
// it. The engine falls back to 44100 instead, and a layer step, a decay and the glide coefficient
// stand in for the laws that divide by the rate.
TEST(DrumSynthEngine, AStreamWithoutARateKeepsEveryLawFinite)
{
    TestSupport::Dsp::StreamDescription stream(0.0f, 0);
    DrumSynth e(nullptr, stream.get());
    e.prepare(stream.get());
    EXPECT_FLOAT_EQ(e.getSamplePeriod(), 1.0f / 44100.0f);
    EXPECT_TRUE(std::isfinite(e.getSettings().layerLinearStep[0]));
    EXPECT_TRUE(std::isfinite(e.getSettings().kickDecay));
    EXPECT_TRUE(std::isfinite(e.getGlideCoefficient()));
}
