// The level displays' and the XY pad's costs: one updater tick refreshing 32 bar meters and
// drawing them, and one drag step of the XY pad (host and script excluded).
#include "framework/modules/VuMeter.h"
#include "platform/gui/CBitmap.h"
#include "platform/gui/CFrame.h"
#include "platform/gui/COffscreenContext.h"
#include "ui/controls/CustomVuItems.h"
#include "ui/controls/CustomXYPad.h"
#include "ui/editor/CustomPluginUI.h"
#include "ui/widgets/GuiProperties.h"
#include "ui/widgets/PropertiesLoader.h"
#include "content/VuMetersUpdater.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Platform;

/** A root on a headless frame, no plug-in, the skin text merged. */
struct Editor
{
    // The order matters: the store is emptied, then given the bitmap and the text that names it,
    // and only then are the root and its items created, so that they find their properties in
    // place.
    explicit Editor(const std::string& skin) : frame(new CFrame(CRect{0, 0, 480, 380}), true)
    {
        Vuvazi::GuiProperties::get().clear();
        // Made and encoded in memory, so no image file is needed. The red value equals the row, 0
        // to 199, so no two rows look alike.
        CBitmap strip(12, 200);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 12; ++x)
                strip.setPixel(x, y, {static_cast<std::uint8_t>(y), 200, 0, 255});
        const auto bytes = strip.encodePNG();
        Vuvazi::GuiProperties::get().registerBitmap("vuMeter.png", bytes.data(), bytes.size());
        Vuvazi::PropertiesLoader loader;
        loader.load(skin);
        Vuvazi::GuiProperties::get().mergeLoader(loader);
        frame->open();
        root = new Vuvazi::CustomPluginUI(nullptr, nullptr, nullptr);
        frame->addView(root);
        root->setViewSize({0, 0, 480, 380});
    }
    // Takes the views down and releases the frame before emptying the store, so the properties
    // outlast the widgets that use them. The root pointer must not be used after this.
    ~Editor()
    {
        frame->removeAll(true);
        frame->close();
        frame = {};
        Vuvazi::GuiProperties::get().clear();
    }
    SharedPointer<CFrame> frame;
    Vuvazi::CustomPluginUI* root = nullptr;
};

void ThirtyTwoMetersRefreshedAndDrawnInOneTick(benchmark::State& state)
{
    std::string skin;
    for (int i = 0; i < 32; ++i)
    {
        const std::string name = "meter" + std::to_string(i);
        // A pitch of 14 leaves 2 pixels between the 12-pixel strips; the last meter starts at 434
        // and ends at 446, inside the 480 of the frame.
        skin += name + ".backgroundBitmap = vuMeter.png\n" + name + ".position = " + std::to_string(i * 14) +
                ",10\n" + name + ".peakColor = #FFFFFF\n";
    }
    Editor editor(skin);
    Vuvazi::VuMeterProvider provider(2);
    std::vector<Reru::CustomChannelVuMeter*> meters;
    for (int i = 0; i < 32; ++i)
    {
        auto* meter = new Reru::CustomChannelVuMeter("meter" + std::to_string(i));
        editor.root->addItem(meter);
        meter->setVuMeterProvider(&provider);
        // Even meters show channel 0 and odd ones channel 1, the two that the provider was built
        // with. Both channels read the same block, so all meters get equal input.
        meter->setChannel(i % 2);
        meters.push_back(meter);
    }
    auto context = COffscreenContext::create(editor.frame.get(), 480, 380);
    std::vector<float> block(64);
    const float* channels[] = {block.data(), block.data()};
    float level = 0.0f;
    for (auto _ : state)
    {
        state.PauseTiming();
        // Climbs by 0.05 and falls back to 0.1 once above 0.9, so each tick finds a new level.
        // This and the provider's processing are kept out of the timing.
        level = level > 0.9f ? 0.1f : level + 0.05f;
        std::fill(block.begin(), block.end(), level);
        provider.process(channels, 0, 64);
        state.ResumeTiming();
        Vuvazi::VuMetersUpdater::get().tick();
        // Draws each meter directly instead of through the frame, so neither the root nor any area
        // search is included.
        for (auto* meter : meters)
            meter->draw(context.get());
    }
    benchmark::DoNotOptimize(meters.front()->getValue());
}
BENCHMARK(ThirtyTwoMetersRefreshedAndDrawnInOneTick)->Unit(benchmark::kMicrosecond);

void XYPadDragStep(benchmark::State& state)
{
    Editor editor("pad.position = 0,0\npad.size = 200,200\npad.activeRectangle.position = 10,10\n"
                  "pad.activeRectangle.size = 180,180\nspot.size = 12,12\n");
    auto* pad = new Reru::CustomXYPad("pad", 0, 1);
    editor.root->addItem(pad);
    auto* spot = new Vuvazi::CustomContainer("spot");
    pad->scriptSetHotspot(spot);
    CPoint at{20, 20};
    // Begins the drag once; without it the moves in the loop would not follow a press.
    pad->onMouseDown(at, CButtonState(kLButton));
    double x = 20.0;
    for (auto _ : state)
    {
        // Moves along a diagonal, from 20,180 to 181,19, so both axes change at each step while
        // the point stays within the active rectangle, 10 to 190.
        x = x > 180.0 ? 20.0 : x + 1.0;
        CPoint where{x, 200.0 - x};
        pad->onMouseMoved(where, CButtonState(kLButton));
    }
    pad->onMouseUp(at, CButtonState(kLButton));
    benchmark::DoNotOptimize(pad->control(Reru::CustomXYPad::horizontal).getValue());
}
BENCHMARK(XYPadDragStep)->Unit(benchmark::kMicrosecond);
} // namespace
