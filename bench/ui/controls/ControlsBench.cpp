// The instrument controls' costs: a pad press to its note-on queued for the next block (without
// the script that plays it), and attaching the demo's keyboard with its 88 keys.
#include "engine/PluginEvents.h"
#include "framework/midi/MidiEventsGenerator.h"
#include "platform/gui/CFrame.h"
#include "ui/controls/CustomKeyboard.h"
#include "ui/controls/CustomPad.h"
#include "ui/editor/CustomPluginUI.h"
#include "ui/widgets/GuiProperties.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
using namespace Platform;

/** A root on a headless frame, no script heap, the demo skin loaded. */
struct Editor
{
    Editor() : frame(new CFrame(CRect{0, 0, 800, 600}), true)
    {
        frame->open();
        root = new Vuvazi::CustomPluginUI(nullptr, nullptr, nullptr);
        root->load(std::string(PLUME_DEMO_CONTENT_DIR) + "/ui");
        frame->addView(root);
        root->setViewSize({0, 0, 800, 600});
    }
    ~Editor()
    {
        frame->removeAll(true);
        frame->close();
        frame = {};
    }
    SharedPointer<CFrame> frame;
    Vuvazi::CustomPluginUI* root = nullptr;
};

void PadPressToQueuedNoteOn(benchmark::State& state)
{
    Reru::PluginEvents hub(nullptr);
    Vuvazi::MidiEventsGenerator generator(1024);
    // As the shell does: the hub's note request lands in the generator of the next block.
    hub.noteOnRequest.connect([&](unsigned char note, unsigned char velocity, unsigned char, bool)
                              { Vuvazi::sendNoteOnRequest(&generator, note, velocity, 255); });
    Editor editor;
    auto* pad = new Reru::CustomPad("kickPad");
    editor.root->addItem(pad);
    pad->scriptSetNote(36);
    CPoint at;
    std::size_t queued = 0;
    for (auto _ : state)
    {
        pad->onMouseDown(at, CButtonState(kLButton));
        // The script's part: play the pad's note.
        hub.noteOnRequest.fire(static_cast<unsigned char>(pad->scriptGetNote()), 100, 0, false);
        pad->onMouseUp(at, CButtonState(kLButton));
        if (++queued == 512)
        {
            benchmark::DoNotOptimize(generator.swap());
            queued = 0;
        }
    }
}
BENCHMARK(PadPressToQueuedNoteOn)->Unit(benchmark::kMicrosecond);

void AttachDemoKeyboard88Keys(benchmark::State& state)
{
    Editor editor;
    for (auto _ : state)
    {
        auto* keyboard = new Reru::CustomKeyboard("keyboard");
        editor.root->addItem(keyboard);
        benchmark::DoNotOptimize(keyboard->getKeys().size());
        state.PauseTiming();
        if (keyboard->getKeys().size() != 88) state.SkipWithError("not 88 keys");
        editor.root->removeItem(keyboard);
        state.ResumeTiming();
    }
}
BENCHMARK(AttachDemoKeyboard88Keys)->Unit(benchmark::kMillisecond);
} // namespace
