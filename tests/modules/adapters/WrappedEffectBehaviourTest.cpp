// What some wrapped effects add to the table: descriptors that follow another parameter in each
// module on its own, the amp simulator's alignment, scripts making modules by key, and an
// instrument document naming every wrapped key.
#include "tests/modules/adapters/WrappedEffectTable.h"

#include "dsp/effects/AmpSimulator.h"
#include "engine/modules/PluginFactory.h"
#include "framework/threads/UiThread.h"
#include "modules/adapters/AdapterModules.h"
#include "tests/engine/ScriptFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
using Reru::ReruTarnEffectBase;

class WrappedBehaviour : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Reru::registerAdapterModules();
        AdapterTest::playAt120(setup.engine.hub);
    }

    ReruTarnEffectBase* add(const std::string& key, const std::string& uid = "")
    {
        return dynamic_cast<ReruTarnEffectBase*>(setup.engine.instrument->addEffect(key, uid));
    }

    AdapterTest::AdapterSetup setup;
};

// A switch that changes another parameter's display type in one module leaves the other
// module's type alone: each answers from its own descriptors.
TEST_F(WrappedBehaviour, EachModuleOfASwappingKeyShowsItsOwnDisplayText)
{
    struct Case
    {
        const char* key;
        std::int32_t switchIndex;
        std::int32_t followerIndex;
    };
    const Case cases[] = {
        {"@TarnDelay", 6, 7}, {"@TarnDynamicDelay", 6, 7}, {"@TarnFlanger", 6, 7},
        // Not in the library yet: "@TarnDJDelay", "@TarnFilterTapDelay", "@TarnDecimator", "@TarnFuzzWah".
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.key);
        ReruTarnEffectBase* on = add(c.key);
        ReruTarnEffectBase* off = add(c.key);
        ASSERT_NE(on, nullptr);
        ASSERT_NE(off, nullptr);
        on->setParameter(c.switchIndex, 1.0f);
        off->setParameter(c.switchIndex, 0.0f);
        on->controlTick();
        off->controlTick();
        const std::string syncedText = on->getParameterDisplay(c.followerIndex, 0.5f);
        const std::string freeText = off->getParameterDisplay(c.followerIndex, 0.5f);
        EXPECT_NE(syncedText, freeText);
        // Whichever module's switch is written last, the other keeps its own type.
        on->setParameter(c.switchIndex, 1.0f);
        on->controlTick();
        EXPECT_EQ(off->getParameterDisplay(c.followerIndex, 0.5f), freeText);
        off->setParameter(c.switchIndex, 0.0f);
        off->controlTick();
        EXPECT_EQ(on->getParameterDisplay(c.followerIndex, 0.5f), syncedText);
    }
    for (const char* key : {"@TarnDJDelay", "@TarnFilterTapDelay", "@TarnDecimator", "@TarnFuzzWah"})
        EXPECT_EQ(::getEffectFactory().createPlugin(key, setup.engine.instrument.get(), ""), nullptr) << key;
}

TEST_F(WrappedBehaviour, TheAmpSimulatorLandsOnA32ByteAddress)
{
    for (int i = 0; i < 6; ++i)
    {
        auto* module =
            dynamic_cast<Reru::ReruTarnEffect<Duzar::Ruzave::AmpSimulator>*>(add("@TarnAmpSimulator"));
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(module) % 32, 0u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&module->getEffect()) % 32, 0u);
    }
}

// One key of each family of the library: delays and reverbs, dynamics and tone, modulation.
TEST(WrappedScript, AddEffectMakesAWrappedModuleOfEachFamily)
{
    Reru::registerAdapterModules();
    EngineTest::ScriptSetup script;
    Reru::registerAdapterScriptClass(script.owner.getContext());
    for (const char* key : {"@TarnDelay", "@TarnCompressor", "@TarnChorus"})
    {
        SCOPED_TRACE(key);
        const AdapterTest::WrappedRow* row = AdapterTest::findWrappedRow(key);
        ASSERT_NE(row, nullptr);
        const std::string add = std::string("instrument.addEffect('") + key + "', 'fx" + key + "', '')";
        EXPECT_EQ(script.run(add + ".pluginKey"), key);
        EXPECT_EQ(script.run(std::string("instrument.getEffect('fx") + key + "').numParameters"),
                  std::to_string(row->parameters));
        EXPECT_NE(dynamic_cast<ReruTarnEffectBase*>(script.instrument().findModule(std::string("fx") + key)),
                  nullptr);
    }
}

// An instrument document naming every registered wrapped key reads back whole and writes the
// same text again.
TEST_F(WrappedBehaviour, ADocumentNamingEveryKeyLoadsCompletelyAndSavesBackTheSame)
{
    Vuvazi::setUiThread();
    ASSERT_TRUE(setup.engine.instrument->setState(R"({"path": "@ReruInstrument", "uid": "Kit"})"));
    std::vector<std::string> uids;
    std::vector<std::int32_t> lastIndices;
    for (std::size_t i = 0; i < AdapterTest::registeredRows; ++i)
    {
        const AdapterTest::WrappedRow& row = AdapterTest::wrappedRows[i];
        if (row.missing != nullptr) continue;
        const std::string uid = std::string("fx") + std::to_string(uids.size());
        ReruTarnEffectBase* module = add(row.key, uid);
        ASSERT_NE(module, nullptr) << row.key;
        module->setParameter(row.parameters - 1, 0.375f);
        module->setParameter(3, 0.625f);
        uids.push_back(uid);
        lastIndices.push_back(row.parameters - 1);
    }
    const std::string written = setup.engine.instrument->getState(false);

    AdapterTest::AdapterSetup copy;
    ASSERT_TRUE(copy.engine.instrument->setState(written));
    std::vector<std::string> read;
    copy.engine.instrument->effects.forEach([&](Reru::ReruEffect* effect)
                                            { read.push_back(effect->getUid()); });
    EXPECT_EQ(read, uids);
    for (std::size_t i = 0; i < uids.size(); ++i)
    {
        auto* module = dynamic_cast<ReruTarnEffectBase*>(copy.engine.instrument->findModule(uids[i]));
        ASSERT_NE(module, nullptr) << uids[i];
        EXPECT_FLOAT_EQ(module->getParameter(3), 0.625f) << uids[i];
        EXPECT_FLOAT_EQ(module->getParameter(lastIndices[i]), 0.375f) << uids[i];
    }
    EXPECT_EQ(copy.engine.instrument->getState(false), written);
}
} // namespace
