// plume-libs: plume_content_packer
// A host parameter that the content's parameters.json maps onto an adapter module's parameter
// reaches the wrapped effect at the next control tick and shows the effect's own text.
#include "dsp/effects/modulation/StereoPanTrim.h"
#include "engine/instrument/ReruInstrument.h"
#include "modules/adapters/ReruTarnEffect.h"
#include "plugin/EngineVst.h"
#include "plugin/PlumeDarur.h"
#include "tests/plugin/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using PanTrimModule = Reru::ReruTarnEffect<Duzar::Ruzave::StereoPanTrim>;

TEST(AdapterHostParameter, AMappedHostParameterReachesTheEffectAtTheNextTick)
{
    TestSupport::AlertRecorder alerts;
    auto files = EngineTests::defaultContent();
    files["parameters.json"] = R"({"p":[{"n":"Trim","id":"trim","m":{"t":"trim","p":5}}]})";
    EngineTests::InstalledContent content(files);
    ASSERT_TRUE(content.isPacked());
    TestSupport::ScriptedHost host;
    AEffect* effect = Reru::entryPoint_detailsFromJsonFiles(host.callback());
    ASSERT_NE(effect, nullptr);
    EngineTests::replayHostStartup(effect);
    auto& engine = dynamic_cast<Reru::EngineVst&>(*AudioEffect::fromAeffect(effect));

    // Host parameters reach the instrument once it holds a state: start from an empty kit.
    engine.setStateFromText(R"({"path": "@ReruInstrument", "uid": "Kit"})");
    ASSERT_TRUE(engine.getInstrument()->isStateLoaded());
    EXPECT_EQ(engine.evaluate("plugin.instrument.addEffect('@TarnStereoPanTrim', 'trim', '').pluginKey"),
              "@TarnStereoPanTrim");
    EXPECT_EQ(engine.evaluate("plugin.getEffect('trim').numParameters"), "13");
    auto* module = dynamic_cast<PanTrimModule*>(engine.getInstrument()->findModule("trim"));
    ASSERT_NE(module, nullptr);
    EngineTests::dispatch(effect, effMainsChanged, 0, 1);

    engine.setParameter(0, 1.0f);
    float left[128] = {}, right[128] = {};
    float* outputs[] = {left, right};
    effect->processReplacing(effect, nullptr, outputs, 128);
    EXPECT_FLOAT_EQ(module->getParameter(5), 1.0f);
    EXPECT_FLOAT_EQ(module->getEffect().getParameter(Duzar::Ruzave::StereoPanTrim::levelLeft), 1.0f);
    EXPECT_EQ(module->getParameterDisplay(5, 1.0f), "+12.0 dB");
    char text[Reru::EngineVst::hostTextBufferBytes] = {};
    EngineTests::dispatch(effect, effGetParamDisplay, 0, 0, text);
    EXPECT_STREQ(text, "+12.0 dB");
    EngineTests::closeEffect(effect);
}
} // namespace
