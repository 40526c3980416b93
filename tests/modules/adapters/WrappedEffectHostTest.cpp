// plume-libs: plume_content_packer
// Host parameters that the content's parameters.json maps onto wrapped effects: the last
// parameter of every registered key, and the switches whose state changes another parameter's
// display. A host write reaches the wrapped effect at the next block.
#include "tests/modules/adapters/WrappedEffectTable.h"

#include "dsp/effects/modulation/Chorus.h"
#include "dsp/effects/modulation/Flanger.h"
#include "engine/instrument/ReruInstrument.h"
#include "plugin/EngineVst.h"
#include "plugin/PlumeDarur.h"
#include "tests/plugin/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Reru::ReruTarnEffectBase;

// One host parameter. Its host index is its position in the list given to MappedPlugin, while
// parameter is the index within the module, which is the wrapped effect's own index plus 5.
struct Mapped
{
    std::string key;
    std::string uid;
    std::int32_t parameter;
};

/** The plug-in over a content whose parameters.json maps one host parameter onto each entry. */
class MappedPlugin
{
public:
    // The content is a member, so its files are in place before the entry point below runs. If no
    // effect is made, engine stays null, and that is what the tests check first.
    explicit MappedPlugin(const std::vector<Mapped>& mapped) : content(makeFiles(mapped))
    {
        EXPECT_TRUE(content.isPacked());
        effect = Reru::entryPoint_detailsFromJsonFiles(host.callback());
        if (effect == nullptr) return;
        EngineTests::replayHostStartup(effect);
        // The cast is to a reference, so an effect of another type throws here instead of leaving
        // a null pointer.
        engine = &dynamic_cast<Reru::EngineVst&>(*AudioEffect::fromAeffect(effect));
        // Host parameters reach the instrument once it holds a state: start from an empty kit.
        engine->setStateFromText(R"({"path": "@ReruInstrument", "uid": "Kit"})");
    }
    // Closing in the destructor body comes before the members are destroyed, so the host callback
    // and the content still exist while the effect shuts down.
    ~MappedPlugin()
    {
        if (effect != nullptr) EngineTests::closeEffect(effect);
    }

    void renderBlock()
    {
        // The block has 128 stereo frames and no input buffers, and goes through the effect's C
        // function pointer as a host would call it.
        float left[128] = {}, right[128] = {};
        float* outputs[] = {left, right};
        effect->processReplacing(effect, nullptr, outputs, 128);
    }
    /** The engine's text for a host parameter (the product labels a few indices of its own). */
    std::string hostDisplay(std::int32_t index) { return engine->getParameterDisplayText(index, -1.0f); }
    ReruTarnEffectBase* module(const std::string& uid)
    {
        // Null when no module has the uid, and also when the module found is not a wrapped effect.
        return dynamic_cast<ReruTarnEffectBase*>(engine->getInstrument()->findModule(uid));
    }

    TestSupport::AlertRecorder alerts;
    EngineTests::InstalledContent content;
    TestSupport::ScriptedHost host;
    AEffect* effect = nullptr;
    Reru::EngineVst* engine = nullptr;

private:
    // Starts from the default content and replaces only parameters.json. A first entry with uid
    // fx0 and parameter 7 becomes {"n":"Host0","id":"h100","m":{"t":"fx0","p":7}}.
    static std::map<std::string, std::string> makeFiles(const std::vector<Mapped>& mapped)
    {
        auto files = EngineTests::defaultContent();
        std::string list;
        for (std::size_t i = 0; i < mapped.size(); ++i)
            list += std::string(i == 0 ? "" : ",") + R"({"n":"Host)" + std::to_string(i) + R"(","id":"h)" +
                    std::to_string(100 + i) + R"(","m":{"t":")" + mapped[i].uid + R"(","p":)" +
                    std::to_string(mapped[i].parameter) + "}}";
        files["parameters.json"] = R"({"p":[)" + list + "]}";
        return files;
    }
};

TEST(WrappedEffectHost, AHostParameterOnTheLastParameterOfEveryKeyReachesTheEffect)
{
    std::vector<Mapped> mapped;
    // Rows marked missing are skipped, and the uid comes from the size of the list so far. Host
    // index i therefore belongs to mapped[i] and uid "fx" plus i, not to row i of the table.
    for (const AdapterTest::WrappedRow& row : AdapterTest::wrappedRows)
        if (row.missing == nullptr)
            mapped.push_back({row.key, "fx" + std::to_string(mapped.size()), row.parameters - 1});
    MappedPlugin plugin(mapped);
    ASSERT_NE(plugin.engine, nullptr);
    // The mapping names its modules by uid, so each one has to be added under exactly the uid
    // written to parameters.json.
    for (const Mapped& m : mapped)
        ASSERT_NE(plugin.engine->getInstrument()->addEffect(m.key, m.uid), nullptr) << m.key;
    EngineTests::dispatch(plugin.effect, effMainsChanged, 0, 1);

    // A value of its own for each, so that a write reaching the wrong module shows.
    const auto valueOf = [&](std::size_t i) { return 0.2f + 0.6f * static_cast<float>(i) / mapped.size(); };
    // With three entries the values are 0.2, 0.4 and 0.6. They stay below 0.8 and no two are
    // equal.
    for (std::size_t i = 0; i < mapped.size(); ++i)
        plugin.engine->setParameter(static_cast<std::int32_t>(i), valueOf(i));
    plugin.renderBlock();
    for (std::size_t i = 0; i < mapped.size(); ++i)
    {
        const Mapped& m = mapped[i];
        SCOPED_TRACE(m.key);
        ReruTarnEffectBase* module = plugin.module(m.uid);
        ASSERT_NE(module, nullptr);
        // The module puts five parameters of its own before those of the effect, so module index 7
        // is the effect's entry 2.
        const Duzar::Ruzave::vqParameterDescriptor* descriptor =
            module->getWrappedEffect().getParameterDescriptor(m.parameter - 5);
        ASSERT_NE(descriptor, nullptr);
        EXPECT_EQ(module->getParameterName(m.parameter), descriptor->name);
        EXPECT_FLOAT_EQ(module->getParameter(m.parameter), valueOf(i));
        // The line above reads the value through the module, this one from the effect itself, so a
        // value that stopped at the module would fail here.
        EXPECT_FLOAT_EQ(module->getWrappedEffect().getParameter(m.parameter - 5), valueOf(i));
        EXPECT_EQ(plugin.hostDisplay(static_cast<std::int32_t>(i)),
                  module->getParameterDisplay(m.parameter, module->getParameter(m.parameter)));
        // Two empty texts would pass the comparison above, so emptiness is checked separately.
        EXPECT_FALSE(plugin.hostDisplay(static_cast<std::int32_t>(i)).empty());
    }
}

TEST(WrappedEffectHost, ChorusMixAndFlangerSyncAndRateFromTheHost)
{
    using Duzar::Ruzave::Chorus;
    using Duzar::Ruzave::Flanger;
    // The enum values are the effect's own indices; the 5 turns them into module indices. Checks
    // on the wrapped effect further down use the enum values unshifted.
    const std::int32_t mix = 5 + static_cast<std::int32_t>(Chorus::mix);
    const std::int32_t sync = 5 + static_cast<std::int32_t>(Flanger::sync);
    const std::int32_t rate = 5 + static_cast<std::int32_t>(Flanger::rate);
    // Host indices 0, 1 and 2 are mix, sync and rate. The last two share a uid, so two host
    // parameters lead to the same module.
    MappedPlugin plugin({{"@TarnChorus", "chorus", mix},
                         {"@TarnFlanger", "flanger", sync},
                         {"@TarnFlanger", "flanger", rate}});
    ASSERT_NE(plugin.engine, nullptr);
    // The modules are made by script this time, and reading back pluginKey shows that the call
    // returned a module of the right kind.
    EXPECT_EQ(plugin.engine->evaluate("plugin.instrument.addEffect('@TarnChorus', 'chorus', '').pluginKey"),
              "@TarnChorus");
    EXPECT_EQ(plugin.engine->evaluate("plugin.instrument.addEffect('@TarnFlanger', 'flanger', '').pluginKey"),
              "@TarnFlanger");
    ReruTarnEffectBase* chorus = plugin.module("chorus");
    ReruTarnEffectBase* flanger = plugin.module("flanger");
    ASSERT_NE(chorus, nullptr);
    ASSERT_NE(flanger, nullptr);
    EXPECT_EQ(chorus->getParameterName(mix), "Mix");
    EXPECT_EQ(flanger->getParameterName(sync), "Sync");
    EXPECT_EQ(flanger->getParameterName(rate), "Rate");
    EXPECT_EQ(flanger->getParameterAutomationKind(sync), 2);
    EngineTests::dispatch(plugin.effect, effMainsChanged, 0, 1);

    plugin.engine->setParameter(0, 0.3f);
    // Sync is written as off explicitly, so the free-running text does not depend on the switch's
    // default.
    plugin.engine->setParameter(1, 0.0f);
    plugin.engine->setParameter(2, 0.5f);
    plugin.renderBlock();
    EXPECT_FLOAT_EQ(chorus->getWrappedEffect().getParameter(Chorus::mix), 0.3f);
    EXPECT_FLOAT_EQ(flanger->getWrappedEffect().getParameter(Flanger::rate), 0.5f);
    const std::string freeRate = plugin.hostDisplay(2);
    EXPECT_EQ(freeRate, flanger->getParameterDisplay(rate, 0.5f));

    // Only the switch is written; the rate stays at 0.5, so a different text can only come from
    // the change of display type.
    plugin.engine->setParameter(1, 1.0f);
    plugin.renderBlock();
    EXPECT_FLOAT_EQ(flanger->getWrappedEffect().getParameter(Flanger::sync), 1.0f);
    const std::string syncedRate = plugin.hostDisplay(2);
    EXPECT_NE(syncedRate, freeRate);
    EXPECT_EQ(syncedRate, flanger->getParameterDisplay(rate, 0.5f));
}

// A host write to a switch changes the text of the parameter that follows it at once.
TEST(WrappedEffectHost, AHostWriteToASwitchChangesTheFollowersTextAtOnce)
{
    struct Case
    {
        const char* key;
        std::int32_t switchIndex;
        std::int32_t followerIndex;
    };
    // These are module indices. The follower need not come after its switch: for the phaser it is
    // 8, one before the switch at 9.
    const Case cases[] = {
        {"@TarnVintageTremolo", 6, 7},
        {"@TarnVintagePhaser", 9, 8},
        {"@TarnPlenumDelay", 6, 7},
        {"@TarnVocalHarmonizer", 20, 24}, // "Mode 1" and "Note 1"
    };
    std::vector<Mapped> mapped;
    for (const Case& c : cases)
    {
        const std::string uid = std::string("fx") + std::to_string(mapped.size());
        // Each case adds two neighbouring entries under one uid: the switch at an even host index
        // and its follower at the next. The uids come out as fx0, fx2, fx4 and fx6, because the
        // list has grown by two each time.
        mapped.push_back({c.key, uid, c.switchIndex});
        mapped.push_back({c.key, uid, c.followerIndex});
    }
    MappedPlugin plugin(mapped);
    ASSERT_NE(plugin.engine, nullptr);
    // Steps by two so that each module is added once, although two entries name it.
    for (std::size_t i = 0; i < mapped.size(); i += 2)
        ASSERT_NE(plugin.engine->getInstrument()->addEffect(mapped[i].key, mapped[i].uid), nullptr);
    EngineTests::dispatch(plugin.effect, effMainsChanged, 0, 1);
    for (std::size_t i = 0; i < mapped.size(); i += 2)
    {
        SCOPED_TRACE(mapped[i].key);
        const auto switchHost = static_cast<std::int32_t>(i);
        // Sets a known starting point: the switch at 0 and the follower at 0.5, whatever the
        // defaults are.
        plugin.engine->setParameter(switchHost, 0.0f);
        plugin.engine->setParameter(switchHost + 1, 0.5f);
        plugin.renderBlock();
        const std::string before = plugin.hostDisplay(switchHost + 1);
        // The follower is not written again, so its text has to change through the switch alone.
        plugin.engine->setParameter(switchHost, 1.0f);
        plugin.renderBlock();
        const std::string after = plugin.hostDisplay(switchHost + 1);
        EXPECT_NE(after, before);
        ReruTarnEffectBase* module = plugin.module(mapped[i].uid);
        ASSERT_NE(module, nullptr);
        // The module is asked for its text at 0.5, so the match also shows that the host still
        // displays the follower's old value under the new type.
        EXPECT_EQ(after, module->getParameterDisplay(mapped[i + 1].parameter, 0.5f));
    }
}
} // namespace
