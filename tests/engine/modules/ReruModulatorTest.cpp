/*
 * Exercises the links a modulator holds to parameters of other modules: how they are made, stored,
 * copied, retargeted, queried and dropped. Each test adds probe modules to the instrument of the
 * engine setup, then acts on the modulator directly or fires an event on the hub. The outcome is
 * read from linksModel, which holds the stored links, and in some tests from the in-use count of
 * the instrument's link pool, which tracks the runtime links made for voices. Targets are named by
 * uid, so they must exist before createLink can find them.
 */
#include "tests/engine/ModulationFixture.h"

#include "framework/modules/VoiceManager.h"
#include "framework/threads/UiThread.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <set>

namespace
{
using ModulationTest::ProbeEffect;
using ModulationTest::ProbeModulator;

class ReruModulatorTest : public ::testing::Test
{
protected:
    // The default argument lets gtest build the fixture without parameters, while a derived
    // fixture can pass false. The probe modules have to be registered before addModulator or
    // addEffect asks the instrument for them by name.
    explicit ReruModulatorTest(bool primary = true) : setup("{}", primary)
    {
        Vuvazi::setUiThread();
        ModulationTest::registerProbeModules();
    }

    ProbeModulator* addModulator(const std::string& uid)
    {
        // The cast gives null if the instrument returns no module or one of another type. Only the
        // first test asserts on this; the others use the pointer at once.
        return dynamic_cast<ProbeModulator*>(setup.instrument->addModulator("@ProbeMod", uid));
    }
    ProbeEffect* addEffect(const std::string& uid)
    {
        return dynamic_cast<ProbeEffect*>(setup.instrument->addEffect("@ProbeFx", uid));
    }
    Reru::ReruInstrument& instrument() { return *setup.instrument; }
    Reru::PluginEvents& events() { return setup.hub; }

    static picojson::object stateOf(Reru::ReruModulator& modulator)
    {
        // Returns a copy of the object, so it stays valid after the local value is gone. The state
        // must be a JSON object, since get does not convert other types.
        picojson::value state;
        modulator.writeState(state);
        return state.get<picojson::object>();
    }

    EngineTest::EngineSetup setup;
};

TEST_F(ReruModulatorTest, NewModulatorHasItsParametersAndWritesItsKeys)
{
    ProbeModulator* modulator = addModulator("lfo");
    ASSERT_NE(modulator, nullptr);
    EXPECT_EQ(modulator->getNumParameters(), 7);
    const char* names[] = {"Bypass", "Tempo sync", "Contextual", "Mod amount", "Freeze", "unused", "unused"};
    const float defaults[] = {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 7; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(modulator->getParameterName(i), names[i]);
        EXPECT_EQ(modulator->getParameterDefault(i), defaults[i]);
    }
    // 0.5 itself still counts as off, so the switch point is not below the middle.
    EXPECT_EQ(modulator->getParameterDisplay(4, 0.6f), "ON");
    EXPECT_EQ(modulator->getParameterDisplay(4, 0.5f), "OFF");
    EXPECT_EQ(modulator->getParameterDisplay(3, 0.75f), "75 %");
    EXPECT_FALSE(modulator->isBipolarParameter(3));
    // Polarity changes how the same amount is shown: a bipolar 0.75 is mapped to 2 x 0.75 - 1 =
    // 0.5, hence "50 %" instead of "75 %".
    modulator->bipolar = 1;
    EXPECT_TRUE(modulator->isBipolarParameter(3));
    EXPECT_EQ(modulator->getParameterDisplay(3, 0.75f), "50 %");
    modulator->bipolar = 0;

    const picojson::object state = stateOf(*modulator);
    ASSERT_TRUE(state.count("links"));
    EXPECT_TRUE(state.at("links").is<picojson::array>());
    EXPECT_TRUE(state.at("links").get<picojson::array>().empty());
    EXPECT_EQ(state.at("o").get<std::int64_t>(), 0);
    EXPECT_EQ(state.at("bp").get<std::int64_t>(), 0);
    // The key is left out while no output has a name. The next test sets two names and finds it
    // written.
    EXPECT_EQ(state.count("customOutputs"), 0u);
    ASSERT_NE(modulator->runningVoice(), nullptr);
    modulator->runningVoice()->output = 0.3f;
    EXPECT_EQ(modulator->getModulatorOutput(0), 0.3f);
}

TEST_F(ReruModulatorTest, PolarityAndOutputNamesAreReadFromTheState)
{
    ProbeModulator* modulator = addModulator("lfo");
    struct Case
    {
        const char* name;
        picojson::value bp;
        bool present;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"true", picojson::value(true), true, 1},
        {"false", picojson::value(false), true, 0},
        {"two", picojson::value(std::int64_t{2}), true, 2},
        {"absent", picojson::value(), false, 0},
        {"text", picojson::value("1"), true, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A value that none of the cases expects. The "absent" and "text" cases must end at 0,
        // which shows that reading resets the polarity when the key is missing or of the wrong
        // type, rather than keeping the old value.
        modulator->bipolar = 7;
        picojson::object state = stateOf(*modulator);
        // stateOf has already written "bp", so it is erased first; otherwise the "absent" case
        // would still carry it.
        state.erase("bp");
        if (c.present) state["bp"] = c.bp;
        state["o"] = picojson::value(std::int64_t{5});
        state["customOutputs"] = picojson::value(picojson::array{picojson::value("a"), picojson::value("b")});
        picojson::value value(state);
        ASSERT_TRUE(modulator->readState(value));
        EXPECT_EQ(modulator->bipolar, c.expected);
        EXPECT_EQ(modulator->storedValue, 5);
        EXPECT_EQ(modulator->outputNames, (std::vector<std::string>{"a", "b"}));
        EXPECT_FALSE(modulator->loadingState);
    }
    const picojson::object written = stateOf(*modulator);
    ASSERT_TRUE(written.count("customOutputs"));
    EXPECT_EQ(written.at("customOutputs").get<picojson::array>().size(), 2u);

    // Naming index 3 in a list of two grows the list to four, with index 2 filled in between.
    // Reading a name outside the list, on either side, gives an empty string and does not grow it.
    modulator->setOutputName(3, "d");
    EXPECT_EQ(modulator->outputNames.size(), 4u);
    EXPECT_EQ(modulator->getOutputName(3), "d");
    EXPECT_EQ(modulator->getOutputName(9), "");
    EXPECT_EQ(modulator->getOutputName(-1), "");
}

TEST_F(ReruModulatorTest, LinkModeFollowsTheTargetParameterAndTheRuntimeLinkIsMade)
{
    ProbeModulator* modulator = addModulator("lfo");
    ProbeModulator* other = addModulator("other");
    ProbeEffect* effect = addEffect("fx");
    // Makes parameter 3 of this target bipolar before the link is added. The first link is
    // therefore expected in bipolar mode, while the effect's parameter 3 gives scaled mode.
    other->bipolar = 1;
    // Taken after the modules exist, so the later difference counts just the two links added
    // below.
    const std::int64_t inUse = instrument().getLinkPool().getInUse();

    modulator->addModulationLink(other, 3, 0);
    modulator->addModulationLink(effect, 3, 0);
    ASSERT_EQ(modulator->linksModel.size(), 2u);
    EXPECT_EQ(modulator->linksModel.getLinkMode(0), Vuvazi::modulationBipolar);
    EXPECT_EQ(modulator->linksModel.getLinkMode(1), Vuvazi::modulationScaled);
    EXPECT_EQ(modulator->linksModel.getLinkTarget(1), "fx");
    // The link stores the target's serial number as user data, beside the uid that names it.
    EXPECT_EQ(modulator->linksModel.getLinkUserData(1),
              static_cast<std::uint64_t>(effect->getSerialNumber()));
    EXPECT_TRUE(modulator->linksModel.isLinkRemovable(1));
    // Both targets run one permanent voice, so each link is live at once.
    EXPECT_EQ(instrument().getLinkPool().getInUse(), inUse + 2);
    EXPECT_EQ(instrument().getProcessingBlockCount(), 0);
}

TEST_F(ReruModulatorTest, CreateLinkAnswersMinusOneForAnUnknownUid)
{
    ProbeModulator* modulator = addModulator("lfo");
    addEffect("fx");
    // The result is the number of links after the request, or -1 if no module has the uid. A
    // failed call leaves the model as it was: the two good calls that follow answer 1 and 2.
    EXPECT_EQ(modulator->createLink(0, "nobody", 3), -1);
    EXPECT_EQ(modulator->linksModel.size(), 0u);
    EXPECT_EQ(modulator->createLink(0, "fx", 3), 1);
    EXPECT_EQ(modulator->createLink(1, "fx", 4), 2);
    EXPECT_EQ(modulator->linksModel.getLinkSource(1), 1);
}

TEST_F(ReruModulatorTest, RemoveLinkKeepsLinksThatAreNotRemovable)
{
    ProbeModulator* modulator = addModulator("lfo");
    addEffect("fx");
    modulator->createLink(0, "fx", 3);
    modulator->createLink(0, "fx", 4);
    // Protects the first link only. Removing index 0 is then ignored, while index 1, the link to
    // parameter 4, goes and leaves the one to parameter 3.
    modulator->linksModel.setLinkRemovable(0, false);
    modulator->removeLink(0);
    EXPECT_EQ(modulator->linksModel.size(), 2u);
    modulator->removeLink(1);
    ASSERT_EQ(modulator->linksModel.size(), 1u);
    EXPECT_EQ(modulator->linksModel.getLinkTargetParameter(0), 3);
    modulator->removeLink(5); // past the end: nothing
    EXPECT_EQ(modulator->linksModel.size(), 1u);
}

TEST_F(ReruModulatorTest, RenamingATargetRetargetsItsLinksOnly)
{
    ProbeModulator* modulator = addModulator("lfo");
    ProbeEffect* a = addEffect("A");
    addEffect("C");
    modulator->createLink(0, "A", 3);
    modulator->createLink(0, "C", 3);
    modulator->createLink(0, "A", 4);
    // Links refer to their target by uid, so a rename has to rewrite them. Links 0 and 2 follow
    // from A to B; link 1 points at C and must stay.
    ASSERT_TRUE(a->setUid("B"));
    EXPECT_EQ(modulator->linksModel.getLinkTarget(0), "B");
    EXPECT_EQ(modulator->linksModel.getLinkTarget(1), "C");
    EXPECT_EQ(modulator->linksModel.getLinkTarget(2), "B");
}

TEST_F(ReruModulatorTest, RemovingATargetDropsItsLinksAndPostsRowCounts)
{
    ProbeModulator* first = addModulator("m1");
    ProbeModulator* second = addModulator("m2");
    addEffect("A");
    addEffect("C");
    first->createLink(0, "A", 3);
    first->createLink(0, "C", 3);
    second->createLink(0, "A", 4);
    std::vector<int> firstCounts;
    std::vector<int> secondCounts;
    // Declared after the vectors that the callbacks capture by reference, so it is destroyed
    // before them. Connecting after the links are made keeps their creation out of the recorded
    // counts.
    picoevents::ScopedCallbacksHolder holder;
    first->linksModel.rowCountChanged.connectScoped(holder, [&](int n) { firstCounts.push_back(n); });
    second->linksModel.rowCountChanged.connectScoped(holder, [&](int n) { secondCounts.push_back(n); });
    const std::int64_t inUse = instrument().getLinkPool().getInUse();

    events().deleteModule.fire("A");

    EXPECT_EQ(instrument().findModule("A"), nullptr);
    ASSERT_EQ(first->linksModel.size(), 1u);
    EXPECT_EQ(first->linksModel.getLinkTarget(0), "C");
    EXPECT_EQ(second->linksModel.size(), 0u);
    // One notification per modulator, carrying the count that is left: m1 goes from two links to
    // 1, m2 from one link to 0.
    EXPECT_EQ(firstCounts, std::vector<int>{1});
    EXPECT_EQ(secondCounts, std::vector<int>{0});
    // The removed module's voice took its two runtime links back to the pool.
    EXPECT_EQ(instrument().getLinkPool().getInUse(), inUse - 2);
}

TEST_F(ReruModulatorTest, DuplicateCopiesLinksWithNewIds)
{
    ProbeModulator* modulator = addModulator("lfo");
    addEffect("A");
    addEffect("C");
    modulator->createLink(0, "A", 3);
    modulator->createLink(1, "C", 4);
    // The two links get different settings, link 1 by amount, curve and range and link 0 by being
    // disabled, so a copy that mixed them up or fell back to defaults would be noticed.
    modulator->setLinkAmount(1, 0.25f);
    modulator->setLinkCurve(1, Vuvazi::curveCubic);
    modulator->setLinkRange(1, 0.1f, 0.9f);
    modulator->enableLink(0, false);

    auto* copy = dynamic_cast<ProbeModulator*>(modulator->duplicate());
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy, modulator);
    ASSERT_EQ(copy->linksModel.size(), 2u);
    // Gathers the ids of both originals and both copies. A set drops duplicates, so a size of 4
    // proves that no copy reused an id.
    std::set<std::int64_t> ids;
    for (std::size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i);
        const auto& a = *modulator->linksModel.getLink(i);
        const auto& b = *copy->linksModel.getLink(i);
        EXPECT_EQ(a.targetUid, b.targetUid);
        EXPECT_EQ(a.targetParameter, b.targetParameter);
        EXPECT_EQ(a.source, b.source);
        EXPECT_EQ(a.amount, b.amount);
        EXPECT_EQ(a.curve, b.curve);
        EXPECT_EQ(a.min, b.min);
        EXPECT_EQ(a.max, b.max);
        EXPECT_EQ(a.enabled, b.enabled);
        EXPECT_EQ(a.mode, b.mode);
        ids.insert(a.id);
        ids.insert(b.id);
    }
    EXPECT_EQ(ids.size(), 4u);
}

TEST_F(ReruModulatorTest, PendingLinksResolveAfterTheWholeStateExists)
{
    ProbeModulator* modulator = addModulator("lfo");
    addEffect("A");
    addEffect("Z");
    modulator->createLink(0, "A", 3);
    modulator->createLink(0, "Z", 4);
    picojson::value state;
    // The state is saved while both targets exist, so it holds two links even after Z is deleted.
    modulator->writeState(state);
    events().deleteModule.fire("Z");
    // The stored state still names Z, as a preset whose module is missing would.
    picojson::value stored = state;
    // Cleared so that the count covers the coming readState alone. It announces 2, as the link to
    // the missing Z is counted before anything is resolved.
    instrument().announcedLinkCount = 0;

    ASSERT_TRUE(modulator->readState(stored));
    EXPECT_EQ(modulator->linksModel.size(), 0u);
    EXPECT_TRUE(modulator->hasPendingLinks());
    EXPECT_EQ(instrument().announcedLinkCount, 2);

    // With false the stored links stay pending; with true they are resolved against the modules
    // that exist. A becomes a link, Z is dropped, and nothing is left pending for a later attempt.
    modulator->refreshParameterCache(false);
    EXPECT_EQ(modulator->linksModel.size(), 0u);
    modulator->refreshParameterCache(true);
    EXPECT_FALSE(modulator->hasPendingLinks());
    ASSERT_EQ(modulator->linksModel.size(), 1u);
    EXPECT_EQ(modulator->linksModel.getLinkTarget(0), "A");
}

TEST_F(ReruModulatorTest, QueryAnswersCopiesNamingTheModulator)
{
    ProbeModulator* modulator = addModulator("lfo");
    addEffect("A");
    modulator->createLink(0, "A", 3);
    modulator->createLink(0, "A", 4);
    std::vector<Vuvazi::ModulationLinkModel> found;
    events().queryModulationLinks.fire("A", 4, found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].sourceUid, "lfo");
    EXPECT_EQ(found[0].targetParameter, 4);
    found.clear();
    // A parameter of -1 matches links to any parameter of the target, so both are found. The list
    // is emptied first so that its size reflects this query alone.
    events().queryModulationLinks.fire("A", -1, found);
    EXPECT_EQ(found.size(), 2u);
}

TEST_F(ReruModulatorTest, FormatParameterValueShowsTheTargetsDisplay)
{
    ProbeModulator* modulator = addModulator("lfo");
    ProbeEffect* effect = addEffect("A");
    effect->setParameter(3, 0.5f);
    modulator->createLink(0, "A", 3);
    modulator->setLinkMode(0, Vuvazi::modulationUnipolar);
    // Unipolar adds amount x output to the target's value: 0.5 + 0.25.
    EXPECT_EQ(modulator->formatParameterValue(0, 0.25f), "75 %");
    // There is no second link, so the text is empty.
    EXPECT_EQ(modulator->formatParameterValue(1, 0.25f), "");
}

TEST_F(ReruModulatorTest, RoutingChangeOfATargetRebuildsOrDropsItsLinks)
{
    ProbeModulator* modulator = addModulator("lfo");
    ProbeEffect* effect = addEffect("fx");
    addEffect("other");
    modulator->createLink(0, "fx", 3);
    modulator->createLink(0, "other", 3);
    modulator->setLinkAmount(0, 0.3f);
    const std::int64_t inUse = instrument().getLinkPool().getInUse();

    // New voices for the effect: its link is made again against them, settings kept.
    effect->rebuildVoices(true, true);
    ASSERT_EQ(modulator->linksModel.size(), 2u);
    // The rebuilt link may end up in another row, so it is looked up by its target instead of
    // assuming index 0.
    const std::size_t moved = modulator->linksModel.getLinkTarget(0) == "fx" ? 0 : 1;
    EXPECT_EQ(modulator->linksModel.getLinkAmount(moved), 0.3f);
    // An unchanged count means that the runtime links of the old voices were given back as the new
    // ones were taken.
    EXPECT_EQ(instrument().getLinkPool().getInUse(), inUse);

    // A per-note modulator cannot reach a target that runs one voice: the link goes.
    modulator->setProcessingLevel(0);
    modulator->rebuildLinksFor(effect);
    // The rebuild is limited to the effect passed in, so the link to "other" remains.
    ASSERT_EQ(modulator->linksModel.size(), 1u);
    EXPECT_EQ(modulator->linksModel.getLinkTarget(0), "other");
}

class NonPrimaryModulatorTest : public ReruModulatorTest
{
protected:
    NonPrimaryModulatorTest() : ReruModulatorTest(false) {}
};

TEST_F(NonPrimaryModulatorTest, RemovingAllLinksEndsWithoutAnyoneServingTheRequest)
{
    ProbeModulator* modulator = addModulator("lfo");
    ProbeEffect* effect = addEffect("A");
    // Nobody serves createLink here: the operation the instrument would call is used directly.
    modulator->addModulationLink(effect, 3, 0);
    modulator->addModulationLink(effect, 4, 0);
    // The answer is the unchanged count of 2, since no one adds the requested link; a served
    // request would have given 3.
    ASSERT_EQ(modulator->createLink(0, "A", 5), 2);
    // The modulator has to clear its links itself here. A loop that asked for each removal and
    // waited for the size to fall would never finish.
    modulator->removeAllModulationLinks();
    EXPECT_EQ(modulator->linksModel.size(), 0u);
}
} // namespace
