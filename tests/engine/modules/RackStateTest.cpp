// plume-sanitize: thread address
#include "tests/engine/EngineFixture.h"

#include "engine/modules/RackState.h"
#include "framework/state/JsonText.h"
#include "tests/support/ParsedJson.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace EngineTest;

namespace
{
using TestSupport::parsedJson;
/** An effect that keeps every entry it was read from. */
class RecordingEffect : public TestEffect
{
public:
    static inline const Reru::ReruPluginInfo info{"@Rec", "Recorder", "", bothLevels, 0, 1.0f};
    // This list is static because the rack builds its modules through the registry, so a test
    // holds no instance it could ask. It therefore outlives each module and each test.
    static inline std::vector<picojson::value> entries;

    RecordingEffect(Reru::ReruInstrument* owner, const std::string& uid) : TestEffect(owner, uid, info, 6) {}
    // The entry is copied before the base class reads it, so an entry the base refuses is recorded
    // too. What lands in the list is the state as the rack handed it to the module, with any clone
    // changes already made.
    bool readState(picojson::value& state) override
    {
        entries.push_back(state);
        return TestEffect::readState(state);
    }
};

/** An effect whose state read fails with an exception. */
class ThrowingEffect : public TestEffect
{
public:
    static inline const Reru::ReruPluginInfo info{"@Throw", "Thrower", "", bothLevels, 0, 1.0f};
    ThrowingEffect(Reru::ReruInstrument* owner, const std::string& uid) : TestEffect(owner, uid, info, 6) {}
    // Fails in the middle of a rack read, after earlier entries of the same text may already have
    // become modules.
    bool readState(picojson::value&) override { throw std::runtime_error("damaged"); }
};

// Walks the rack with forEach and keeps the order, so one comparison checks which modules exist,
// their names and their positions.
std::vector<std::string> uidsOf(const Reru::EffectsStack& rack)
{
    std::vector<std::string> uids;
    rack.forEach([&](Reru::ReruEffect* module) { uids.push_back(module->getUid()); });
    return uids;
}

class RackStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto& registry = ::getEffectFactory().getRegistry();
        registry.registerCreator("@Rec", &Reru::makeModule<RecordingEffect, Reru::ReruEffect>,
                                 &RecordingEffect::info);
        registry.registerCreator("@Throw", &Reru::makeModule<ThrowingEffect, Reru::ReruEffect>,
                                 &ThrowingEffect::info);
        // The list is shared by all tests in the process. Without the clear, a test that counts
        // entries would also count those of an earlier test.
        RecordingEffect::entries.clear();
    }
    // Modules are removed while the engine they were created for still exists.
    void TearDown() override { rack.removeAllPlugins(); }

    /** Reads a text into the rack, asserting that it was accepted. */
    void read(const std::string& text)
    {
        picojson::value state = parsedJson(text);
        // A fatal assertion in a helper returns from the helper only. The calling test goes on
        // with whatever the rack then holds.
        ASSERT_TRUE(rack.setState(state));
    }

    EngineSetup engine;
    // Declared after the engine because its initializer uses the instrument, and so destroyed
    // before it.
    Reru::EffectsStack rack{engine.instrument->getOwner(), engine.instrument.get(), nullptr};
};
} // namespace

// A bad entry costs only itself: the read as a whole still succeeds and the good entries close up.
// The bad ones here are an unknown type, a number, a text, a missing, non-text or empty path, and
// a missing uid.
TEST_F(RackStateTest, UsableEntriesBecomeModulesInTheirOrderAndTheRestAreLeftOut)
{
    read(R"([{"path":"@Gain","uid":"A"},{"path":"@NoSuchType","uid":"X"},{"path":"@Gain","uid":"B"},
             7,"text",{"uid":"noPath"},{"path":5,"uid":"badPath"},{"path":"","uid":""},
             {"path":"@Gain"},{"path":"@Gain","uid":"C"}])");
    // The entry without "uid" is refused by its module's full-state read.
    EXPECT_EQ(uidsOf(rack), (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(RackStateTest, ReadingReplacesEveryModuleAndRefusesAnythingButItsForms)
{
    read(R"({"a":[{"path":"@Gain","uid":"A"},{"path":"@Gain","uid":"B"}]})");
    // The count with A and B loaded. It is the baseline for both later checks: unchanged after the
    // refusals, two lower after the empty list.
    const int live = TestEffect::liveModules.load();

    struct Case
    {
        const char* name;
        const char* state;
    };
    const Case refused[] = {{"number", "3"},
                            {"text", R"("a")"},
                            {"object without a", R"({"b":[]})"},
                            {"a of the wrong kind", R"({"a":{"path":"@Gain","uid":"Z"}})"},
                            {"null", "null"}};
    for (const Case& c : refused)
    {
        SCOPED_TRACE(c.name);
        picojson::value state = parsedJson(c.state);
        EXPECT_FALSE(rack.setState(state));
        // A refusal must come before the old list is touched, so A and B stay in place after each
        // case.
        EXPECT_EQ(uidsOf(rack), (std::vector<std::string>{"A", "B"}));
    }
    EXPECT_EQ(TestEffect::liveModules.load(), live);

    // An empty array is an accepted form and not a refusal, so it clears the rack. That is why the
    // tests use it as a reset.
    read("[]");
    EXPECT_TRUE(uidsOf(rack).empty());
    // Both modules must be destroyed by the time the read returns, not merely taken out of the
    // list.
    EXPECT_EQ(TestEffect::liveModules.load(), live - 2);
}

TEST_F(RackStateTest, TheEffectRackReadsBothFormsAndWritesTheObjectForm)
{
    for (const char* text : {R"([{"path":"@Gain","uid":"A"}])", R"({"a":[{"path":"@Gain","uid":"A"}]})"})
    {
        SCOPED_TRACE(text);
        read(text);
        picojson::value written;
        rack.getState(written);
        ASSERT_TRUE(written.is<picojson::object>());
        // The list under "a" is the only member written, whichever form was read.
        ASSERT_EQ(written.get<picojson::object>().size(), 1u);
        const picojson::array& modules = written.get("a").get<picojson::array>();
        ASSERT_EQ(modules.size(), 1u);
        EXPECT_EQ(modules[0].get("uid").get<std::string>(), "A");
        EXPECT_EQ(modules[0].get("path").get<std::string>(), "@Gain");
        // Frees uid "A" for the second form. With the old module still in the rack, the next read
        // would have to rename its own module to "A_".
        read("[]");
    }
}

TEST_F(RackStateTest, AnEntryWithClonesStandsForTheModuleAndItsRenamedCopies)
{
    struct Case
    {
        const char* name;
        const char* entry;
        std::vector<std::string> uids;
    };
    // The count is the number of copies beside the original, so 2 gives three modules. Numbering
    // starts from the original as 1, which makes the first copy "[2]" even when the original uid
    // has no number. Zero, negative, float and text counts give no copies, and a count nested in
    // another object is ignored.
    const Case cases[] = {
        {"numbered uid", R"({"path":"@Rec","uid":"Env[1]","numClones":2})", {"Env[1]", "Env[2]", "Env[3]"}},
        {"plain uid", R"({"path":"@Rec","uid":"Env","numClones":1})", {"Env", "Env[2]"}},
        {"no clones", R"({"path":"@Rec","uid":"Env","numClones":0})", {"Env"}},
        {"negative count", R"({"path":"@Rec","uid":"Env","numClones":-4})", {"Env"}},
        {"count as a float", R"({"path":"@Rec","uid":"Env","numClones":2.0})", {"Env"}},
        {"count as a text", R"({"path":"@Rec","uid":"Env","numClones":"2"})", {"Env"}},
        {"only the entry's own count",
         R"({"path":"@Rec","uid":"Env","pluginSettings":{"numClones":3}})",
         {"Env"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        read(std::string("[") + c.entry + "]");
        EXPECT_EQ(uidsOf(rack), c.uids);
        // The next case may use the same uid, and one still held by the rack would come back with
        // an underscore.
        read("[]");
    }
}

TEST_F(RackStateTest, ClonesReadEntriesThatNameTheirOriginAndTheirOwnReferences)
{
    read(R"([{"path":"@Rec","uid":"Env[1]","instanceName":"Env[1]","self":"Env","numClones":2,
              "inner":{"mainEnv":"Env[1]","other":"Env[1]"}}])");
    // One entry is read three times: first the original, then its two clones in order.
    ASSERT_EQ(RecordingEffect::entries.size(), 3u);
    EXPECT_FALSE(RecordingEffect::entries[0].contains("clonedFrom_"));
    for (std::int64_t k = 1; k <= 2; ++k)
    {
        SCOPED_TRACE(k);
        // Index 0 is the original, so the clone number k is also the index of its recorded entry.
        // Its suffix is one higher: clone 1 is "Env[2]", clone 2 is "Env[3]".
        const picojson::value& entry = RecordingEffect::entries[static_cast<std::size_t>(k)];
        const std::string suffix = "[" + std::to_string(k + 1) + "]";
        EXPECT_EQ(entry.get("cloneIndex_").get<std::int64_t>(), k);
        EXPECT_EQ(entry.get("clonedFrom_").get<std::string>(), "Env[1]");
        // The source text has no such member, so the cloning adds it.
        EXPECT_TRUE(entry.get("editorCollapsed").get<bool>());
        EXPECT_EQ(entry.get("uid").get<std::string>(), "Env" + suffix);
        EXPECT_EQ(entry.get("instanceName").get<std::string>(), "Env" + suffix);
        EXPECT_EQ(entry.get("inner").get("mainEnv").get<std::string>(), "Env" + suffix);
        // Both inner members began as "Env[1]", yet only "mainEnv" follows the clone. The renaming
        // goes by the member's key and not by its value alone.
        EXPECT_EQ(entry.get("inner").get("other").get<std::string>(), "Env[1]");
        // "self" had no "[1]": the first clone appends its suffix, the next ones replace it.
        EXPECT_EQ(entry.get("self").get<std::string>(), "Env" + suffix);
    }

    // Written back, the clones are ordinary entries with their own uids.
    picojson::value written;
    rack.getState(written);
    const picojson::array& modules = written.get("a").get<picojson::array>();
    // The clones are not folded back into one entry with a count, so reading this state again does
    // not multiply them.
    ASSERT_EQ(modules.size(), 3u);
    EXPECT_EQ(modules[2].get("uid").get<std::string>(), "Env[3]");
}

TEST_F(RackStateTest, AHugeCloneCountIsHeldToTheRackLimit)
{
    // The count is far beyond the range of 32 bits, so it must be limited before it is narrowed or
    // used in a loop.
    read(R"([{"path":"@Gain","uid":"E","numClones":9000000000000}])");
    // The limit applies to the copies, and the original comes on top of it.
    EXPECT_EQ(static_cast<std::int64_t>(rack.size()), Vuvazi::maxRackEntryClones + 1);
}

TEST_F(RackStateTest, AUidStillHeldByTheOldListGetsAnUnderscore)
{
    read(R"([{"path":"@Gain","uid":"fx"}])");
    // The new modules are built while the old list still exists, so "fx" is taken at that moment
    // and the new module becomes "fx_". The old one goes away only afterwards.
    read(R"([{"path":"@Gain","uid":"fx"}])");
    EXPECT_EQ(uidsOf(rack), (std::vector<std::string>{"fx_"}));

    // Emptying the rack first releases the uid, and the same text then keeps its name.
    rack.removeAllPlugins();
    read(R"([{"path":"@Gain","uid":"fx"}])");
    EXPECT_EQ(uidsOf(rack), (std::vector<std::string>{"fx"}));
}

TEST_F(RackStateTest, AnExceptionWhileReadingKeepsTheOldListAndLeavesNothingBehind)
{
    read(R"([{"path":"@Gain","uid":"A"}])");
    const int live = TestEffect::liveModules.load();
    // The first entry is usable on purpose: B is already built when T throws, so the rack has
    // something to clean up.
    picojson::value state = parsedJson(R"([{"path":"@Gain","uid":"B"},{"path":"@Throw","uid":"T"}])");
    EXPECT_THROW(rack.setState(state), std::runtime_error);
    EXPECT_EQ(uidsOf(rack), (std::vector<std::string>{"A"}));
    EXPECT_EQ(TestEffect::liveModules.load(), live);
    // Neither uid may stay known to the instrument, or a later lookup could reach a module that is
    // gone.
    EXPECT_EQ(engine.instrument->findModule("B"), nullptr);
    EXPECT_EQ(engine.instrument->findModule("T"), nullptr);
}

TEST_F(RackStateTest, AddingToTheFrontNamesTheModuleAfterItsType)
{
    read(R"([{"path":"@Gain","uid":"A"}])");
    Reru::ReruEffect* added = rack.addPluginToFront("@Rec", "bus");
    ASSERT_NE(added, nullptr);
    // The instance name comes from the registered type information, while the uid is the one
    // passed in.
    EXPECT_EQ(added->getInstanceName(), "Recorder");
    EXPECT_EQ(uidsOf(rack), (std::vector<std::string>{"bus", "A"}));
    // An unknown key gives null and leaves the rack as it was.
    EXPECT_EQ(rack.addPluginToFront("@NoSuchType", "x"), nullptr);
    EXPECT_EQ(uidsOf(rack), (std::vector<std::string>{"bus", "A"}));
}

TEST_F(RackStateTest, TheModuleRacksOfEveryKindReadTheirOwnEntries)
{
    Reru::ModulatorsStack modulators(engine.instrument->getOwner(), engine.instrument.get(), nullptr);
    Reru::ReruMidiPlayersStack players(engine.instrument->getOwner(), engine.instrument.get(), nullptr);
    Reru::ReruUtilitiesStack utilities(engine.instrument->getOwner(), engine.instrument.get(), nullptr);
    // All three racks get the same list. Each builds the one entry of its own kind and skips the
    // other two, which still counts as a successful read.
    picojson::value state =
        parsedJson(R"([{"path":"@Lfo","uid":"L"},{"path":"@Arp","uid":"P"},{"path":"@Util","uid":"U"}])");
    ASSERT_TRUE(modulators.setState(state));
    ASSERT_TRUE(players.setState(state));
    ASSERT_TRUE(utilities.setState(state));
    EXPECT_EQ(modulators.size(), 1u);
    EXPECT_EQ(players.size(), 1u);
    EXPECT_EQ(utilities.size(), 1u);
    picojson::value written;
    modulators.getState(written);
    // This rack writes a bare array, unlike the effect rack with its object around "a".
    ASSERT_TRUE(written.is<picojson::array>());
    EXPECT_EQ(written.get<picojson::array>()[0].get("uid").get<std::string>(), "L");
    // These racks are local, so the fixture's clean-up does not reach them.
    modulators.removeAllPlugins();
    players.removeAllPlugins();
    utilities.removeAllPlugins();
}

TEST_F(RackStateTest, AReaderWalkingTheRackNeverMeetsADestroyedModule)
{
    std::atomic<bool> done{false};
    std::atomic<int> dead{0};
    std::thread audio(
        [&]
        {
            while (!done.load())
                rack.forEach(
                    [&](Reru::ReruEffect* module)
                    {
                        // The cast relies on each module in this rack being a TestEffect. Hits are
                        // counted in an atomic and judged after the join.
                        if (!static_cast<TestEffect*>(module)->isAlive()) dead.fetch_add(1);
                    });
        });
    // Each pass replaces the whole list under the walking thread. A failed assertion leaves only
    // the helper, so the join below is still reached.
    for (int i = 0; i < 200; ++i)
        read(R"([{"path":"@Gain","uid":"A"},{"path":"@Gain","uid":"B"}])");
    done.store(true);
    audio.join();
    EXPECT_EQ(dead.load(), 0);
}
