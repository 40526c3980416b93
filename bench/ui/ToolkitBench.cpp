/*
 * Measures three interface costs without a window: one updater tick over 32 level meters, building
 * and attaching an 88-key keyboard, and one slider drag step with its redraw. Each benchmark
 * prepares its frame or provider outside the timed loop and repeats just the step of interest. The
 * meters are reached through the process-wide updater and the slider is styled through the
 * process-wide property store, which its benchmark empties before and after use.
 */
#include "framework/modules/VuMeter.h"
#include "platform/gui/CFrame.h"
#include "platform/gui/COffscreenContext.h"
#include "ui/widgets/ChannelVuMeterBase.h"
#include "ui/widgets/GuiProperties.h"
#include "ui/widgets/MidiKeyboardBase.h"
#include "ui/widgets/PropertiesLoader.h"
#include "ui/widgets/Slider.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace Platform;

namespace
{
/** A meter that keeps the level it is given and draws nothing. */
struct QuietMeter : Vuvazi::ChannelVuMeterBase
{
    float getDisplayValue() const override { return shown; }
    void setDisplayValue(float value) override { shown = value; }
    void setLevel(float level) override { shown = level; }
    float shown = 0.0f;
};

void VuUpdaterTickOver32Displays(benchmark::State& state)
{
    // Declared before the meters, so it is destroyed after them and their pointers to it stay
    // valid.
    Vuvazi::VuMeterProvider provider(32);
    std::vector<std::unique_ptr<QuietMeter>> meters;
    for (int i = 0; i < 32; ++i)
    {
        meters.push_back(std::make_unique<QuietMeter>());
        meters.back()->setVuMeterProvider(&provider);
        meters.back()->setChannel(i);
    }
    std::vector<std::vector<float>> channels(32, std::vector<float>(256, 0.25f));
    std::vector<const float*> buffers;
    for (auto& channel : channels)
        buffers.push_back(channel.data());
    // Runs once, outside the loop: what is timed is the tick alone, not the analysis of the audio.
    provider.process(buffers.data(), 0, 256);
    auto& updater = Vuvazi::VuMetersUpdater::get();
    for (auto _ : state)
    {
        updater.tick();
        benchmark::DoNotOptimize(meters.back()->shown);
    }
}
BENCHMARK(VuUpdaterTickOver32Displays)->Unit(benchmark::kMicrosecond);

// Supplies bare controls as keys, so the figure covers the base class's layout and not the drawing
// or loading of key images.
struct PlainKeyboard : Vuvazi::MidiKeyboardBase
{
    PlainKeyboard() : MidiKeyboardBase(21, 88) {}
    CControl* createBlackKey(int) override { return new CControl({0, 0, 8, 40}); }
    CControl* createWhiteKey(int) override { return new CControl({0, 0, 14, 70}); }
};

void KeyboardOf88KeysAttachAndLayout(benchmark::State& state)
{
    SharedPointer<CFrame> frame(new CFrame(CRect{0, 0, 1400, 200}), true);
    frame->open();
    for (auto _ : state)
    {
        // Construction and removal are timed along with the attach. The pointer is not used again
        // after removal.
        auto* keyboard = new PlainKeyboard;
        frame->addView(keyboard);
        if (keyboard->getNbViews() != 88) state.SkipWithError("the keys were not laid out");
        frame->removeView(keyboard);
    }
    frame->close();
}
BENCHMARK(KeyboardOf88KeysAttachAndLayout)->Unit(benchmark::kMicrosecond);

// A template argument cannot be a string literal, so the name is an array with static storage. Its
// text must match the prefix of the keys loaded below.
constexpr char benchSlider[] = "benchSlider";

void SliderDragStepToRedraw(benchmark::State& state)
{
    auto& store = Vuvazi::GuiProperties::get();
    store.clear();
    Vuvazi::PropertiesLoader loader;
    loader.load("benchSlider.backgroundColor = #202830\nbenchSlider.borderColor = #5A6070\n"
                "benchSlider.fillColor = #80A0F0\nbenchSlider.handleBackgroundColor = #E0E0E0\n"
                "benchSlider.textColor = #FFFFFF\nbenchSlider.handleSize = 12, 20\n");
    store.mergeLoader(loader);
    SharedPointer<CFrame> frame(new CFrame(CRect{0, 0, 300, 40}), true);
    auto* slider = new Vuvazi::Slider<benchSlider>(CRect{10, 5, 290, 35});
    slider->setLabel("Volume");
    frame->addView(slider);
    frame->open();
    auto context = COffscreenContext::create(nullptr, 300, 40);
    context->beginDraw();
    CPoint start{150, 20};
    // The press stays outside the loop and the button stays held, so each move is handled as part
    // of one long drag.
    slider->onMouseDown(start, CButtonState(kLButton));
    double x = 20.0;
    for (auto _ : state)
    {
        // Runs 27, 34 and so on up to 286, then back to 20, always within the slider's 10 to 290.
        // The position differs at each step, so no round repeats the previous one.
        x = x >= 280.0 ? 20.0 : x + 7.0;
        CPoint where{x, 20};
        slider->onMouseMoved(where, CButtonState(kLButton));
        frame->drawArea(*context, slider->getViewSize());
    }
    CPoint end{x, 20};
    slider->onMouseUp(end, {});
    context->endDraw();
    frame->close();
    store.clear();
}
BENCHMARK(SliderDragStepToRedraw)->Unit(benchmark::kMicrosecond);
} // namespace
