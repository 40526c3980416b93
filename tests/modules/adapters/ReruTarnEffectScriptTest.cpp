// Scripts make adapter modules by key and reach them through the adapter class.
#include "tests/modules/adapters/StubTarnEffect.h"

#include "dsp/effects/modulation/StereoPanTrim.h"
#include "modules/adapters/AdapterModules.h"
#include "tests/engine/AudioPathFixture.h"
#include "tests/engine/ScriptFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using PanTrimModule = Reru::ReruTarnEffect<Duzar::Ruzave::StereoPanTrim>;

// Drives adapter modules from the script side: a snippet adds a module by key, reads or writes it
// through the adapter's script class, and hands its last expression back as text to compare. The
// C++ side then finds the same module by name and checks that the script's writes arrived. SetUp
// has to register the modules and the script class before a snippet runs, because keys and
// properties are looked up there.
class TarnScript : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Reru::registerAdapterModules();
        AdapterTest::registerStubModules();
        Reru::registerAdapterScriptClass(script.owner.getContext());
    }

    EngineTest::ScriptSetup script;
};

TEST_F(TarnScript, AddEffectByKeyGivesAnAdapterThatAnswersItsParameters)
{
    struct Case
    {
        const char* code;
        const char* result;
    };
    // The rows share one instrument and run in order: the first adds 'trim' and later ones look it
    // up, so it must stay first. The 13 parameters are the engine's five plus the effect's eight,
    // which makes index 5 the effect's first.
    const Case cases[] = {
        {"instrument.addEffect('@TarnStereoPanTrim', 'trim', '').pluginKey", "@TarnStereoPanTrim"},
        {"instrument.getEffect('trim').numParameters", "13"},
        {"instrument.getEffect('trim').getParameterName(5)", "Left Level"},
        {"instrument.getEffect('trim').getParameterDisplay(5, 1.0)", "+12.0 dB"},
        {"instrument.getEffect('trim').getParameterName(3)", "Dry/Wet"},
        {"instrument.getEffect('trim').getParameterDefault(3)", "1"},
        {"instrument.getEffect('trim').latency", "0"},
        {"instrument.getEffect('trim').setParameter(5, 0.25); instrument.getEffect('trim').getParameter(5)",
         "0.25"},
        {"var t = instrument.getEffect('trim'); t.clearOnTransportStop = true; t.settings", ""},
        {"instrument.getEffect('trim').clearOnTransportStop", "true"},
        {"instrument.getEffect('trim').clearOnTransportStart", "false"},
        {"instrument.addEffect('@TarnNoSuchEffect', 'none', '') === null", "true"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        const std::string result = script.run(c.code);
        // An empty expected result marks a row run for its side effect; its text is not compared.
        if (*c.result != '\0')
        {
            EXPECT_EQ(result, c.result);
        }
    }
    auto* module = dynamic_cast<PanTrimModule*>(script.instrument().findModule("trim"));
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(module->getTarnSettings().clearOnTransportStop);
}

TEST_F(TarnScript, ProcessingLevelZeroFromAScriptKeepsOneVoiceAndOneCallPerBlock)
{
    // Writing 0 reads back as 1, so the two held notes below must share one voice and the block
    // must reach the effect once, not once per note.
    ASSERT_EQ(script.run("var s = instrument.addEffect('@TarnStub', 'stub', ''); s.processingLevel = 0; "
                         "s.processingLevel"),
              "1");
    auto* module = dynamic_cast<AdapterTest::StubModule*>(script.instrument().findModule("stub"));
    ASSERT_NE(module, nullptr);
    module->noteOn(0, 60, 100);
    module->noteOn(0, 62, 100);
    EXPECT_EQ(module->getNumActiveVoices(), 1);
    AudioPathTest::Stereo audio(128, 0.5f);
    const int before = module->getEffect().log.processCalls;
    module->processReplacing(audio.channels(), audio.channels(), 0, 128);
    EXPECT_EQ(module->getEffect().log.processCalls, before + 1);
}
} // namespace
