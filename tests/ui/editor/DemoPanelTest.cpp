// The demo content's panel script on the engine plug-in: the panel it builds follows the host
// parameters and its edits reach the outer listener.
#include "EditorFixture.h"

#include "plugin/EngineVst.h"
#include "ui/editor/CustomEditableVectorBox.h"
#include "ui/editor/CustomFader.h"
#include "ui/editor/CustomKnob.h"

#include <picojson.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace EditorTesting;

namespace
{
struct DemoPanel : EngineRoot
{
    void SetUp() override
    {
        if (!ready()) GTEST_SKIP() << "no demo content in this build";
        const std::filesystem::path skin = std::filesystem::path(PLUME_DEMO_CONTENT_DIR) / "ui";
        ui().load(skin.string());
        std::ifstream in(skin / "scripts" / "main.js");
        const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(eval(script + "\nmain(); 'built'"), "built");
        // As the product editor does once "main" ran: every control joins the tag map.
        ui().buildFromDescription("demo", {});
    }
    template <typename T> T& item(const std::string& name)
    {
        return dynamic_cast<T&>(*ui().getControls(name).at(0));
    }
};
} // namespace

TEST_F(DemoPanel, ItsControlsFollowTheHostAndTheirEditsReachTheListener)
{
    struct Case
    {
        const char* item;
        int tag;
    };
    const Case cases[] = {{"levelKnob", 0}, {"panFader", 1}, {"kitMenu", 2}, {"tuningDisplay", 3}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.item);
        auto* control = ui().getControls(c.item).at(0)->getControl();
        EXPECT_EQ(control->getTag(), c.tag);
        EXPECT_EQ(control->getListener(), &ui());
        engine().setParameter(c.tag, 0.5f);
        ui().refreshControls();
        EXPECT_FLOAT_EQ(control->getValue(), engine().getParameter(c.tag));
    }
    EXPECT_EQ(item<Vuvazi::CustomDropDownMenu>("kitMenu").getDisplayText(), "Kit normal");
    char display[256] = {};
    engine().getParameterDisplay(3, display);
    EXPECT_EQ(item<Vuvazi::CustomParameterDisplayer>("tuningDisplay").getText(), display);
    EXPECT_EQ(item<Vuvazi::CustomEditableVectorBox>("tempoBox").getDisplayText(), "120");

    listener.take();
    auto& knob = item<Vuvazi::CustomKnob>("levelKnob");
    knob.setValue(0.0f);
    CPoint at = knob.getViewSize().getCenter();
    knob.onMouseDown(at, CButtonState(kLButton));
    CPoint up{at.x, at.y - 40};
    knob.onMouseMoved(up, CButtonState(kLButton));
    knob.onMouseUp(up, {});
    EXPECT_EQ(listener.take(), "begin 0|value 0 0.40|end 0|");
    // The knob's value as the host parameter shows it, though the listener kept it from the engine.
    EXPECT_EQ(item<Vuvazi::CustomEditableVectorBox>("levelLabel").getText(),
              engine().getParameterDisplayText(0, knob.getValue()));

    EXPECT_TRUE(item<Vuvazi::CustomDropDownMenu>("kitMenu").selectEntry(2));
    EXPECT_EQ(listener.take(), "begin 2|value 2 1.00|end 2|");
}
