// The generic panel items' costs: a canvas repainted from its cached image, and a press in a
// large radio group, with and without a script heap behind the buttons.
#include "platform/gui/CBitmap.h"
#include "platform/gui/CFrame.h"
#include "platform/gui/COffscreenContext.h"
#include "platform/script/Dukglue.h"
#include "ui/editor/CustomCanvas.h"
#include "ui/editor/CustomPluginUI.h"
#include "ui/editor/GenericCustomButton.h"
#include "ui/editor/ScriptPanelClasses.h"
#include "ui/widgets/GuiProperties.h"

#include <benchmark/benchmark.h>
#include <duktape.h>

#include <string>
#include <vector>

namespace
{
using namespace Platform;

/** A root on a headless frame; with scripts, a heap holding the panel classes. */
struct Editor
{
    explicit Editor(bool scripts) : frame(new CFrame(CRect{0, 0, 800, 600}), true)
    {
        frame->open();
        root = new Vuvazi::CustomPluginUI(nullptr, nullptr, nullptr);
        if (scripts)
        {
            ctx = duk_create_heap_default();
            Vuvazi::registerScriptPanelClasses(ctx);
            root->setScriptContext(ctx);
        }
        frame->addView(root);
        root->setViewSize({0, 0, 800, 600});
        root->setMouseableArea({0, 0, 800, 600});
    }
    ~Editor()
    {
        frame->close();
        frame = {};
        if (ctx) duk_destroy_heap(ctx);
    }
    SharedPointer<CFrame> frame;
    Vuvazi::CustomPluginUI* root = nullptr;
    duk_context* ctx = nullptr;
};

void CanvasRepaintFromCache400x300(benchmark::State& state)
{
    Vuvazi::GuiProperties::get().setProperty("canvas.size", "400,300");
    Editor editor(false);
    auto* canvas = new Vuvazi::CustomCanvas("canvas");
    editor.root->addItem(canvas);
    auto target = COffscreenContext::create(nullptr, 400, 300);
    // The surface stays open across repaints, as the frame's does while it draws.
    target->beginDraw();
    canvas->draw(target.get());
    for (auto _ : state)
    {
        canvas->draw(target.get());
        benchmark::DoNotOptimize(canvas->hasCachedImage());
    }
    if (canvas->getRenderCount() != 1) state.SkipWithError("the canvas rendered again");
}
BENCHMARK(CanvasRepaintFromCache400x300)->Unit(benchmark::kMicrosecond);

/** The view kit's own blit of a 400 x 300 bitmap, the floor of a repaint from the cache. */
void KitBlit400x300(benchmark::State& state)
{
    CBitmap image(400, 300);
    auto target = COffscreenContext::create(nullptr, 400, 300);
    target->beginDraw();
    for (auto _ : state)
        target->drawBitmap(image, {0, 0, 400, 300});
}
BENCHMARK(KitBlit400x300)->Unit(benchmark::kMicrosecond);

/** A press and release on one button of 64 kick buttons sharing a radio group, the pressed button
    moving round the group so every press selects. */
void PressInARadioGroupOf64(benchmark::State& state)
{
    auto& skin = Vuvazi::GuiProperties::get();
    CBitmap strip(10, 20);
    const auto bytes = strip.encodePNG();
    skin.registerBitmap("radio.png", bytes.data(), bytes.size());
    skin.setProperty("radio.backgroundBitmap", "radio.png");
    skin.setProperty("radio.radioGroup", "g");
    Editor editor(state.range(0) != 0);
    std::vector<Vuvazi::CustomKickButton*> buttons;
    for (int i = 0; i < 64; ++i)
    {
        const std::string name = "r" + std::to_string(i);
        skin.setProperty(name + ".template", "radio");
        skin.setProperty(name + ".position",
                         std::to_string(12 * (i % 32)) + "," + std::to_string(12 * (i / 32)));
        auto* button = new Vuvazi::CustomKickButton(name);
        editor.root->addItem(button);
        buttons.push_back(button);
    }
    std::size_t next = 0;
    for (auto _ : state)
    {
        CPoint at = buttons[next]->getViewSize().getCenter();
        editor.frame->platformOnMouseDown(at, kLButton);
        editor.frame->platformOnMouseUp(at, kLButton);
        next = (next + 1) % buttons.size();
    }
    if (buttons[(next + 63) % 64]->getCurrentFrame() != 1) state.SkipWithError("the press did not select");
}
BENCHMARK(PressInARadioGroupOf64)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
} // namespace
