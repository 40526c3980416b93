// The demo content's editor opened through the engine's AEffect with no parent window: it draws
// the golden image, turning its level knob writes the host parameter, and a host change moves
// the knob.
#include "ProductEditorFixture.h"

#include "plugin/EngineVst.h"
#include "plugin/PlumeDarur.h"
#include "tests/support/InstalledContent.h"
#include "ui/editor/CustomKnob.h"
#include "ui/widgets/GuiProperties.h"

using namespace ProductEditorTesting;

namespace
{
struct DemoEditor : ProductEditor
{
    void SetUp() override
    {
        if (std::string(PLUME_DEMO_CONTENT).empty()) GTEST_SKIP() << "no demo content in this build";
        installed = std::make_unique<TestSupport::InstalledContent>(PLUME_DEMO_CONTENT);
        ASSERT_TRUE(installed->isInstalled());
        effect = Reru::entryPoint_detailsFromJsonFiles(host.callback());
        ASSERT_NE(effect, nullptr);
        EngineTests::replayHostStartup(effect);
        ASSERT_TRUE(open());
        ASSERT_NE(ui(), nullptr);
    }
    std::unique_ptr<TestSupport::InstalledContent> installed;
};
} // namespace

TEST_F(DemoEditor, DrawsTheGoldenImageWithoutScriptErrors)
{
    EXPECT_NE(Vuvazi::GuiProperties::get().loadBitmap("knob.png"), nullptr);
    frame()->refresh();
    const CBitmap* image = frame()->getBackingBitmap();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->getWidth(), 480);
    EXPECT_EQ(image->getHeight(), 380);
    EXPECT_EQ(alerts.count(), 0u);
    expectMatchesGolden(*image, demoEditorGolden());
}

TEST_F(DemoEditor, TurningTheKnobWritesItsParameterAndAHostChangeMovesIt)
{
    auto& knob = dynamic_cast<Vuvazi::CustomKnob&>(*ui()->getControls("levelKnob").at(0));
    ASSERT_EQ(knob.getTag(), 0);
    knob.setValue(0.0f);
    host.clearCalls();
    CPoint at = knob.getViewSize().getCenter();
    knob.onMouseDown(at, CButtonState(kLButton));
    CPoint up{at.x, at.y - 40};
    knob.onMouseMoved(up, CButtonState(kLButton));
    knob.onMouseUp(up, {});
    const auto automated = host.callsOf(audioMasterAutomate);
    ASSERT_FALSE(automated.empty());
    EXPECT_EQ(automated.back().index, 0);
    EXPECT_NEAR(engine().getParameter(0), knob.getValue(), 1e-6);
    EXPECT_GT(knob.getValue(), 0.0f);
    EXPECT_EQ(eval("editing"), "-1");

    effect->setParameter(effect, 0, 0.2f);
    // The engine's idle (a 50 ms timer) hands host changes to the editor.
    void* idleData = nullptr;
    engine().onIdle(idleData);
    EXPECT_NEAR(knob.getValue(), 0.2f, 1e-6);
    EXPECT_EQ(alerts.count(), 0u);
}
