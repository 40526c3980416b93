// plume-sanitize: address
// The modulation-matrix slot keeps one link in line with its parameters: choices from the content's
// configuration, one remove and one add per rebinding on the message thread, link properties
// written as they change, the link index kept valid as links go, and a restored link taken over.
#include "tests/modules/modulators/UtilityRig.h"

#include "engine/modules/ReruModulator.h"
#include "modules/modulators/ReruMacroControl.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using Reru::ReruModulationMatrixSlot;
using UtilityTest::setAndTick;

namespace
{
// Records every add and remove request of the hub as one line of text in order of firing, so a
// test can compare the whole sequence with one expectation. The recording only listens: the rig's
// instrument still answers the requests, which is why links really appear.
struct MatrixSlot : ::testing::Test
{
    MatrixSlot()
    {
        auto& hub = rig.setup.hub;
        // The text is built while the request fires, so it holds the link index as it stood at
        // that moment, before later removals shift it.
        hub.removeModulationLinkRequested.connectScoped(
            holder, [this](Reru::ReruModulator* m, std::size_t i)
            { requests.push_back("remove " + m->getUid() + " " + std::to_string(i)); });
        hub.addModulationLinkRequested.connectScoped(
            holder, [this](Vuvazi::ModulationLinkModel* model)
            { requests.push_back("add " + model->sourceUid + " " + model->targetUid); });
    }
    // A fatal assertion needs a function that returns void, so the check sits here and not in the
    // constructor. If it fails, the test body is skipped and no test dereferences a null slot.
    void SetUp() override { ASSERT_NE(slot, nullptr); }

    // Gives null for a module that is no modulator. The callers dereference the result at once, so
    // pass only modulators such as lfo1, lfo2 and mac.
    Reru::ReruModulator* modulator(Reru::ReruPlugin* module)
    {
        return dynamic_cast<Reru::ReruModulator*>(module);
    }
    std::size_t links(Reru::ReruPlugin* module) { return modulator(module)->getLinks().size(); }

    // The order of these members matters. The slot is made by the rig, and the holder stands last
    // so that it is destroyed first, dropping the callbacks that write into requests before
    // requests and the hub go.
    UtilityTest::UtilityRig rig;
    ReruModulationMatrixSlot* slot = rig.addSlot();
    std::vector<std::string> requests;
    picoevents::ScopedCallbacksHolder holder;
};

TEST_F(MatrixSlot, ChoicesAndTheirTexts)
{
    // Entries without a text uid and an integer index are left out.
    EXPECT_EQ(slot->getNumSourceChoices(), 4);
    // Both counts include the leading "None", so three usable entries remain on each side.
    EXPECT_EQ(slot->getNumTargetChoices(), 4);
    struct Case
    {
        std::int32_t index;
        float value;
        const char* text;
    };
    // The source and target rows agree with rounding the value times the last index: with four
    // choices 0.2 gives 0.6, entry 1, and 0.5 gives 1.5, entry 2. The two rows for parameter 9 pin
    // its threshold: 0.5 is still OFF.
    const Case cases[] = {
        {3, 0.0f, "None"},           {3, 0.2f, "Lfo One"},  {3, 0.5f, "Macro:V3"},
        {3, 1.0f, "Lfo Two"},        {4, 0.0f, "None"},     {4, 0.2f, "Amp:P3"},
        {4, 0.5f, "Amp:P4"},         {4, 1.0f, "Macro:V1"}, {5, 1.0f, "Reverse Unipolar"},
        {5, 0.3f, "Center Scaled"},  {9, 0.6f, "ON"},       {9, 0.5f, "OFF"},
        {10, 1.0f, "Quantize75100"}, {10, 0.0f, "Linear"},  {8, 0.25f, "25 %"},
        {11, 1.0f, "100 %"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.index) + " " + std::to_string(c.value));
        EXPECT_EQ(slot->getParameterDisplay(c.index, c.value), c.text);
    }
    const char* names[] = {"Source", "Target",  "Mode",   "Min",          "Max",
                           "Amount", "Enabled", "Shaper", "Shaper Amount"};
    // The slot's own parameters start at index 3, so the nine names cover 3 to 11.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(slot->getParameterName(3 + i), names[i]);
    // A uid that names no module, or no modulator, reads as "None".
    rig.mac->setUid("gone");
    // The entry for mac is still in the list, but its uid is looked up when the text is made, so
    // renaming the module is enough to change the text.
    EXPECT_EQ(slot->getParameterDisplay(3, 0.5f), "None");
    // A value past the end is not clamped to the last choice: 1.0 would read "Lfo Two", whose
    // module still exists.
    EXPECT_EQ(slot->getParameterDisplay(3, 2.0f), "None");
}

TEST_F(MatrixSlot, RebindingFiresOneRemoveAndOneAdd)
{
    setAndTick(slot, 4, 0.2f); // target while the source is None: bound, nothing asked
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(slot->getTarget(), rig.gain);
    EXPECT_EQ(slot->getLinkIndex(), -1);
    setAndTick(slot, 8, 0.3f); // a property without a link changes nothing
    EXPECT_EQ(links(rig.lfo1), 0u);

    // The source completes the pair, so this is the first change that can ask for a link.
    setAndTick(slot, 3, 0.2f);
    EXPECT_EQ(requests, std::vector<std::string>{"add lfo1 gain"});
    ASSERT_EQ(links(rig.lfo1), 1u);
    EXPECT_EQ(slot->getLinkIndex(), 0);
    const Vuvazi::ModulationLinksModel& list = modulator(rig.lfo1)->getLinks();
    // The flag does not bind the slot itself: the change of source below still takes this link
    // out.
    EXPECT_FALSE(list.isLinkRemovable(0));
    // The Amount of 0.3 was set before any link existed. A new link starts from the slot's current
    // parameters, not from defaults.
    EXPECT_FLOAT_EQ(list.getLinkAmount(0), 0.3f);
    // Target 0.2 is the choice shown as "Amp:P3", which is parameter 3 of gain.
    EXPECT_EQ(list.getLinkTargetParameter(0), 3);

    requests.clear();
    slot->updateLink(); // the same values: nothing
    setAndTick(slot, 3, 0.2f);
    EXPECT_TRUE(requests.empty());

    // The remove comes first and still carries the old source and index; only then does the add
    // name the new source.
    setAndTick(slot, 3, 0.5f);
    EXPECT_EQ(requests, (std::vector<std::string>{"remove lfo1 0", "add mac gain"}));
    EXPECT_EQ(links(rig.lfo1), 0u);
    // A new link is appended, so the slot's index is the last one of the list.
    EXPECT_EQ(slot->getLinkIndex(), static_cast<std::int64_t>(links(rig.mac)) - 1);
    // Outputs count from 0 in the link and from 1 in the text: source 2 is the "V3" of "Macro:V3".
    EXPECT_EQ(modulator(rig.mac)->getLinks().getLinkSource(0), 2);

    requests.clear();
    // Going back to None removes the link and asks for no new one.
    setAndTick(slot, 3, 0.0f);
    EXPECT_EQ(requests, std::vector<std::string>{"remove mac 0"});
    EXPECT_EQ(slot->getLinkIndex(), -1);
    EXPECT_EQ(slot->getSource(), nullptr);
}

TEST_F(MatrixSlot, PropertiesReachTheLink)
{
    setAndTick(slot, 4, 0.5f);
    setAndTick(slot, 3, 1.0f);
    ASSERT_EQ(slot->getLinkIndex(), 0);
    // The link stays in the same modulator during the whole test, so this reference sees each
    // write below without being fetched again.
    const Vuvazi::ModulationLinksModel& list = modulator(rig.lfo2)->getLinks();
    setAndTick(slot, 5, 1.0f);
    setAndTick(slot, 6, 0.25f);
    setAndTick(slot, 7, 0.75f);
    setAndTick(slot, 8, 0.5f);
    setAndTick(slot, 9, 0.4f);
    setAndTick(slot, 10, 1.0f);
    setAndTick(slot, 11, 0.125f);
    // The link stores the index of the choice, not the parameter value: 1.0 picks "Reverse
    // Unipolar", number 5. The shaper does the same below, where 1.0 becomes curve 14.
    EXPECT_EQ(list.getLinkMode(0), 5);
    EXPECT_FLOAT_EQ(list.getLinkMin(0), 0.25f);
    EXPECT_FLOAT_EQ(list.getLinkMax(0), 0.75f);
    EXPECT_FLOAT_EQ(list.getLinkAmount(0), 0.5f);
    EXPECT_FALSE(list.isLinkEnabled(0));
    EXPECT_EQ(list.getLinkCurve(0), 14);
    EXPECT_FLOAT_EQ(list.getLinkCurveAmount(0), 0.125f);
}

TEST_F(MatrixSlot, TheLinkIndexFollowsRemovals)
{
    // A link the slot does not own goes in first, so the slot's link lands at index 1 and can
    // shift when the first goes.
    modulator(rig.lfo1)->addModulationLink(rig.gain, 5, 0);
    setAndTick(slot, 4, 0.2f);
    setAndTick(slot, 3, 0.2f);
    ASSERT_EQ(slot->getLinkIndex(), 1);
    // Removing a link in front moves the slot's link from 1 to 0. A slot that kept the old index
    // would write past the end of the list.
    rig.setup.hub.removeModulationLinkRequested.fire(modulator(rig.lfo1), 0);
    EXPECT_EQ(slot->getLinkIndex(), 0);
    EXPECT_EQ(slot->getSource(), rig.lfo1);
    // This takes the slot's own link too, so the slot lets go of both ends, not only of the index.
    modulator(rig.lfo1)->removeAllModulationLinks();
    EXPECT_EQ(slot->getLinkIndex(), -1);
    EXPECT_EQ(slot->getSource(), nullptr);
    EXPECT_EQ(slot->getTarget(), nullptr);
    requests.clear();
    setAndTick(slot, 4, 0.5f); // the next change makes a new link
    // Only Target was changed, yet the request names lfo1: the Source parameter still holds 0.2,
    // and both ends are looked up again from the parameters.
    EXPECT_EQ(requests, std::vector<std::string>{"add lfo1 gain"});
    EXPECT_EQ(slot->getLinkIndex(), 0);
}

TEST_F(MatrixSlot, ADeletedSourceOrTargetUnbindsTheSlot)
{
    // One pass deletes the source and the other the target; either loss must clear both pointers
    // and the index.
    for (const char* uid : {"lfo1", "gain"})
    {
        SCOPED_TRACE(uid);
        // The first pass deletes lfo1, so the second has to make it again. The pointers in the rig
        // are replaced along with it.
        if (rig.setup.instrument->findModule("lfo1") == nullptr)
            rig.lfo1 = rig.setup.instrument->addModulator("@Lfo", "lfo1");
        if (rig.setup.instrument->findModule("gain") == nullptr)
            rig.gain = rig.setup.instrument->addEffect("@Child", "gain");
        // Both choices pass through None first, so the 0.2 values that follow are real changes
        // whatever the previous pass left in the parameters.
        setAndTick(slot, 3, 0.0f);
        setAndTick(slot, 4, 0.0f);
        setAndTick(slot, 4, 0.2f);
        setAndTick(slot, 3, 0.2f);
        ASSERT_GE(slot->getLinkIndex(), 0);
        rig.setup.hub.deleteModule.fire(uid);
        ASSERT_EQ(rig.setup.instrument->findModule(uid), nullptr);
        EXPECT_EQ(slot->getLinkIndex(), -1);
        EXPECT_EQ(slot->getSource(), nullptr);
        EXPECT_EQ(slot->getTarget(), nullptr);
        setAndTick(slot, 8, 0.5f); // nothing left to write into
    }
}

TEST_F(MatrixSlot, AnAddThatAddsNothingLeavesTheSlotUnlinked)
{
    // An earlier link of the modulator must not become the slot's.
    modulator(rig.lfo1)->addModulationLink(rig.gain, 5, 0);
    // The request is still fired and recorded, but no link is made for it.
    rig.setup.instrument->makePrimary(false); // nobody answers the requests
    setAndTick(slot, 4, 0.2f);
    setAndTick(slot, 3, 0.2f);
    EXPECT_EQ(requests, std::vector<std::string>{"add lfo1 gain"});
    EXPECT_EQ(links(rig.lfo1), 1u);
    // Taking the last link of the list without checking that it grew would give 0 here, the index
    // of the earlier link.
    EXPECT_EQ(slot->getLinkIndex(), -1);
    setAndTick(slot, 5, 1.0f);
    // A Mode of 1.0 would show as 5 if the slot had written into the link it does not own.
    EXPECT_EQ(modulator(rig.lfo1)->getLinks().getLinkMode(0), 0);
}

TEST_F(MatrixSlot, ARestoredSlotDrivesItsRestoredLink)
{
    // The state lists no modules, so the test adds its own and uses the pointers from these calls,
    // not those in the rig.
    ASSERT_TRUE(rig.setup.instrument->setState(R"({"path": "@ReruInstrument", "uid": "Kit"})"));
    auto* lfo = rig.setup.instrument->addModulator("@Lfo", "lfo1");
    auto* gain = rig.setup.instrument->addEffect("@Child", "gain");
    auto* fresh = rig.addSlot("slot");
    ASSERT_NE(fresh, nullptr);
    // Two links ahead of the slot's put it at index 2, so a restored slot that fell back to the
    // first link would be noticed.
    modulator(lfo)->addModulationLink(gain, 5, 0);
    modulator(lfo)->addModulationLink(gain, 6, 0);
    setAndTick(fresh, 4, 0.2f);
    setAndTick(fresh, 3, 0.2f);
    ASSERT_EQ(fresh->getLinkIndex(), 2);
    const std::string written = rig.setup.instrument->getState(false);
    EXPECT_NE(written.find("\"linkNumber\":2"), std::string::npos) << written;

    UtilityTest::UtilityRig other;
    ASSERT_TRUE(other.setup.instrument->setState(written));
    auto* restored = dynamic_cast<ReruModulationMatrixSlot*>(other.setup.instrument->findModule("slot"));
    auto* source = dynamic_cast<Reru::ReruModulator*>(other.setup.instrument->findModule("lfo1"));
    ASSERT_NE(restored, nullptr);
    ASSERT_NE(source, nullptr);
    // Three links, not four: the restored slot takes over the saved link at its saved index and
    // adds none.
    ASSERT_EQ(source->getLinks().size(), 3u);
    EXPECT_EQ(restored->getLinkIndex(), 2);
    EXPECT_EQ(restored->getSource(), source);
    requests.clear();
    std::vector<std::string> seen;
    picoevents::ScopedCallbacksHolder otherHolder; // goes before the other hub
    other.setup.hub.addModulationLinkRequested.connectScoped(otherHolder, [&](Vuvazi::ModulationLinkModel*)
                                                             { seen.push_back("add"); });
    // The value differs from the saved 0.2, but the choice it picks is still lfo1. What counts for
    // a rebinding is the choice, not the number.
    setAndTick(restored, 3, 0.21f); // the same choice: no second link
    EXPECT_TRUE(seen.empty());
    setAndTick(restored, 5, 1.0f);
    setAndTick(restored, 10, 1.0f);
    EXPECT_EQ(source->getLinks().getLinkMode(2), 5);
    EXPECT_EQ(source->getLinks().getLinkCurve(2), 14);
    // The neighbour at index 1 keeps its mode, so the writes went to the slot's link alone.
    EXPECT_EQ(source->getLinks().getLinkMode(1), 0);
}

TEST_F(MatrixSlot, ChangesFromTheAudioThreadRunOnTheMessageThread)
{
    // The join below ends all three changes before the queue is looked at, so the result does not
    // depend on timing.
    std::thread audio(
        [this]
        {
            setAndTick(slot, 4, 0.2f);
            setAndTick(slot, 3, 0.5f);
            setAndTick(slot, 3, 0.2f);
        });
    audio.join();
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(rig.globalEvents.getQueue().getPendingCount(), 1u); // folded into one update
    // The update reads the parameters as they are now. The Source passed through 0.5, the macro,
    // but only the final 0.2 leads to a request.
    rig.globalEvents.getQueue().dispatch();
    EXPECT_EQ(requests, std::vector<std::string>{"add lfo1 gain"});
    EXPECT_EQ(slot->getLinkIndex(), 0);
}

TEST_F(MatrixSlot, ASlotDeletedWithAnUpdatePendingIsNotTouched)
{
    std::thread audio([this] { setAndTick(slot, 3, 0.2f); });
    audio.join();
    ASSERT_EQ(rig.globalEvents.getQueue().getPendingCount(), 1u);
    rig.setup.instrument->removeModuleByUid("slot");
    ASSERT_EQ(rig.setup.instrument->findModule("slot"), nullptr);
    // The fixture's pointer would dangle from here on, so it is cleared.
    slot = nullptr;
    // The queued update outlives the slot and must do nothing; with the address sanitizer on, a
    // touch of the deleted slot would be reported.
    rig.globalEvents.getQueue().dispatch();
    EXPECT_TRUE(requests.empty());
}

TEST(MatrixSlotConfig, AMissingOrMalformedConfigurationOffersOnlyNone)
{
    // In order: no file at all, text that does not parse, a root that is no object, and lists of
    // the wrong type.
    const std::map<std::string, std::string> configs[] = {
        {},
        {{"modulationMatrixConfig.json", "{ not json"}},
        {{"modulationMatrixConfig.json", R"([1, 2])"}},
        {{"modulationMatrixConfig.json", R"({"sources": {"uid": "lfo1"}, "targets": 5})"}},
    };
    for (const auto& files : configs)
    {
        // Each case needs a rig of its own because the files are handed over when it is built.
        UtilityTest::UtilityRig rig(files);
        ReruModulationMatrixSlot* slot = rig.addSlot();
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->getNumSourceChoices(), 1);
        EXPECT_EQ(slot->getNumTargetChoices(), 1);
        // 1.0 picks the last choice, and with a single entry that is "None", so neither end gets
        // bound.
        setAndTick(slot, 3, 1.0f);
        setAndTick(slot, 4, 1.0f);
        EXPECT_EQ(slot->getLinkIndex(), -1);
        EXPECT_EQ(slot->getParameterDisplay(3, 1.0f), "None");
    }
}
} // namespace
