// Every filter type through the engine: made by its key in a layer's effect rack, from a layer
// state and from a script, rendering the layer's notes.
#include "FilterRig.h"

#include "tests/engine/ScriptFixture.h"

#include "engine/modules/ModuleRegistration.h"
#include "engine/modules/PluginFactory.h"
#include "modules/filters/OneZeroLowpassEffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
const char* const keys[] = {"@TRF0",       "@TRF",      "@1PLP",    "@RCSMPL",   "@2PLP",
                            "@2ZHP",       "@OTAF",     "@SH101F",  "@TRANSFLT", "@AMBFDiode",
                            "@AMBFKorg35", "@AMBFMoog", "@AMBFSVF", "@AMBFVA1",  "@XPANDF"};

TEST(FilterModules, EveryKeyHasItsCreatorAndRecord)
{
    Reru::registerFilterModules();
    Reru::registerFilterModules();
    for (const char* key : keys)
    {
        SCOPED_TRACE(key);
        const auto* entry = ::getEffectFactory().getRegistry().find(key);
        ASSERT_NE(entry, nullptr);
        EXPECT_NE(entry->creator, nullptr);
    }
    EXPECT_TRUE(Reru::getUnmatchedModuleRegistrations().empty());
}

// A layer's notes each get a filter voice that shapes the layer's constant tone.
TEST(FilterModules, EachTypeFiltersALayersNotes)
{
    for (const char* key : keys)
    {
        SCOPED_TRACE(key);
        FilterTest::Rig rig;
        rig.layer.addTone("tone");
        auto* module = rig.add(key, "f");
        ASSERT_NE(module, nullptr);
        module->setParameter(5, 0.3f);
        module->setParameter(6, 0.5f);
        // The Korg35 lowpass passes DC at unity whatever its resonance: its highpass shows it works.
        if (std::string(key) == "@AMBFKorg35") module->setParameter(7, 0.5f);
        rig.layer.layer->noteOn(0, 60, 100);
        rig.layer.layer->noteOn(0, 64, 100);
        for (int i = 0; i < 8; ++i)
            rig.layer.render(512);
        EXPECT_EQ(module->getNumActiveVoices(), 2);
        for (std::size_t i = 0; i < rig.layer.left.size(); ++i)
        {
            ASSERT_TRUE(std::isfinite(rig.layer.left[i]));
            ASSERT_EQ(rig.layer.left[i], rig.layer.right[i]);
        }
        EXPECT_NE(rig.layer.left.back(), 1.0f) << "two tones of 0.5 pass through a filter";
    }
}

TEST(FilterModules, ALayerStateBringsBackEachFilterWithItsSettings)
{
    FilterTest::Rig rig;
    for (const char* key : keys)
    {
        auto* module = rig.add(key, std::string("f") + key);
        module->setParameter(5, 0.25f);
    }
    rig.add<Reru::OneZeroLowpassEffect>("@RCSMPL", "rc")->rcSettings.monoInput.store(true);
    picojson::object program;
    rig.layer.layer->getProgramState(program, false);
    picojson::value state(program);

    FilterTest::Rig other;
    ASSERT_TRUE(other.layer.layer->setProgramState(state, false));
    // The read gives the modules new uids: they are found by their keys, in rack order.
    std::vector<Reru::ReruFilter*> read;
    for (auto* effect : Reru::EffectsStack::Reader(other.layer.layer->effects))
        read.push_back(dynamic_cast<Reru::ReruFilter*>(effect));
    ASSERT_EQ(read.size(), std::size(keys) + 1);
    for (std::size_t i = 0; i < std::size(keys); ++i)
    {
        SCOPED_TRACE(keys[i]);
        ASSERT_NE(read[i], nullptr);
        EXPECT_EQ(read[i]->getPluginKey(), keys[i]);
        EXPECT_FLOAT_EQ(read[i]->getParameter(5), 0.25f);
    }
    auto* rc = dynamic_cast<Reru::OneZeroLowpassEffect*>(read.back());
    ASSERT_NE(rc, nullptr);
    EXPECT_TRUE(rc->rcSettings.monoInput.load());
    EXPECT_FALSE(dynamic_cast<Reru::OneZeroLowpassEffect*>(read[3])->rcSettings.monoInput.load());
}

TEST(FilterModules, AScriptMakesEachTypeAsAnEffect)
{
    Reru::registerFilterModules();
    EngineTest::ScriptSetup script;
    for (const char* key : keys)
    {
        SCOPED_TRACE(key);
        const std::string k = key;
        EXPECT_EQ(script.run("var e = instrument.addEffect('" + k + "', 'x" + k +
                             "', '');"
                             "e.getProgramState().indexOf('\"" +
                             k + "\"') >= 0"),
                  "true");
    }
    // A script replaces a module's settings from a JSON text.
    EXPECT_EQ(script.run("var rc = instrument.addEffect('@RCSMPL', 'rc', '');"
                         "rc.settings = '{\"monoInput\": true, \"cutoffSmoothingTimeMs\": 5}';"
                         "rc.settings.indexOf('\"monoInput\":true') >= 0"),
              "true");
}
} // namespace

namespace
{
// A NaN or infinite input sample spoils its own block at most: the next block is clean again.
TEST(FilterModules, ANonFiniteInputDoesNotStayInAVoice)
{
    FilterTest::Rig rig;
    for (const char* key : keys)
    {
        SCOPED_TRACE(key);
        auto* module = rig.add(key);
        module->setParameter(6, 0.5f);
        auto* voice = FilterTest::Rig::startVoice(module);
        ASSERT_NE(voice, nullptr);
        auto bad = FilterTest::goldenInput(64);
        bad[10] = std::numeric_limits<float>::quiet_NaN();
        bad[20] = std::numeric_limits<float>::infinity();
        std::vector<float> l, r;
        FilterTest::Rig::render(voice, bad, bad, l, r);
        const auto good = FilterTest::goldenInput(64);
        FilterTest::Rig::render(voice, good, good, l, r);
        for (std::size_t i = 0; i < l.size(); ++i)
            ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << i;
    }
}
} // namespace
