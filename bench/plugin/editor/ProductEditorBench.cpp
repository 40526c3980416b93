// The product editor on the demo content, headless through the engine's AEffect: opening it to
// its first full paint, closing it, merging the demo's "ui" folder into the skin store, and the
// message thread's work from a host's note to the repaint of its lit pad (and of the display of
// the last pad's sample).
#include "content/ReruExpansion.h"
#include "content/ReruProject.h"
#include "platform/gui/CFrame.h"
#include "plugin/EditorHooks.h"
#include "plugin/EngineVst.h"
#include "plugin/PlumeDarur.h"
#include "plugin/editor/ProductEditor.h"
#include "plugin/editor/ReruFrontEndPluginUI.h"
#include "tests/plugin/EngineTestSupport.h"
#include "tests/support/InstalledContent.h"
#include "ui/widgets/GuiProperties.h"
#include "ui/widgets/VstEditor.h"

#include <benchmark/benchmark.h>

namespace
{
/** The demo engine opened on its packed content with the product editor installed. */
struct DemoEngine
{
    DemoEngine() : content(PLUME_DEMO_CONTENT)
    {
        Reru::installProductEditor();
        if (!content.isInstalled()) return;
        effect = Reru::entryPoint_detailsFromJsonFiles(host.callback());
        if (effect) EngineTests::replayHostStartup(effect);
    }
    ~DemoEngine()
    {
        EngineTests::closeEffect(effect);
        Reru::installEditorHooks({});
    }
    Reru::EngineVst& engine() const
    {
        return dynamic_cast<Reru::EngineVst&>(*AudioEffect::fromAeffect(effect));
    }
    bool open() const { return EngineTests::dispatch(effect, effEditOpen, 0, 0, nullptr) == 1; }
    void paint() const { dynamic_cast<Vuvazi::VstEditor&>(*engine().getEditor()).getFrame()->refresh(); }
    void close() const { EngineTests::dispatch(effect, effEditClose); }

    TestSupport::AlertRecorder alerts;
    TestSupport::InstalledContent content;
    TestSupport::ScriptedHost host;
    AEffect* effect = nullptr;
};

void editorOpenToFirstPaint(benchmark::State& state)
{
    DemoEngine demo;
    if (!demo.effect) return state.SkipWithError("no packed demo content in the build tree");
    for (auto _ : state)
    {
        if (!demo.open()) return state.SkipWithError("the editor did not open");
        demo.paint();
        state.PauseTiming();
        demo.close();
        state.ResumeTiming();
    }
}
BENCHMARK(editorOpenToFirstPaint)->Unit(benchmark::kMillisecond);

void editorClose(benchmark::State& state)
{
    DemoEngine demo;
    if (!demo.effect) return state.SkipWithError("no packed demo content in the build tree");
    for (auto _ : state)
    {
        state.PauseTiming();
        if (!demo.open()) return state.SkipWithError("the editor did not open");
        demo.paint();
        state.ResumeTiming();
        demo.close();
    }
}
BENCHMARK(editorClose)->Unit(benchmark::kMillisecond);

void loadDemoUiFolder(benchmark::State& state)
{
    DemoEngine demo;
    if (!demo.effect) return state.SkipWithError("no packed demo content in the build tree");
    Reru::ReruExpansion* main = demo.engine().getProject()->getFirstContent();
    if (!main || !main->getFileSystem()) return state.SkipWithError("the demo content has no file system");
    Platform::SharedPointer<Reru::ReruFrontEndPluginUI> ui(
        new Reru::ReruFrontEndPluginUI(nullptr, &demo.engine(), ""), true);
    for (auto _ : state)
        ui->loadFromFileSystem(main->getFileSystem(), "ui");
    Vuvazi::GuiProperties::get().clear();
}
BENCHMARK(loadDemoUiFolder)->Unit(benchmark::kMillisecond);

// The engine's idle after the host struck the snare (the editor lights its pad) and the frame's
// repaint; then, untimed, the idle and repaint that darken it again.
void hostNoteToLitPad(benchmark::State& state)
{
    DemoEngine demo;
    if (!demo.effect) return state.SkipWithError("no packed demo content in the build tree");
    if (!demo.open()) return state.SkipWithError("the editor did not open");
    demo.paint();
    VstMidiEvent note{};
    note.type = kVstMidiType;
    note.byteSize = sizeof(VstMidiEvent);
    note.midiData[0] = static_cast<char>(0x99);
    note.midiData[1] = 38;
    note.midiData[2] = 100;
    VstEvents events{};
    events.numEvents = 1;
    events.events[0] = reinterpret_cast<VstEvent*>(&note);
    void* idleData = nullptr;
    for (auto _ : state)
    {
        state.PauseTiming();
        EngineTests::dispatch(demo.effect, effProcessEvents, 0, 0, &events);
        state.ResumeTiming();
        demo.engine().onIdle(idleData);
        demo.paint();
        state.PauseTiming();
        demo.engine().onIdle(idleData);
        demo.paint();
        state.ResumeTiming();
    }
    demo.close();
}
BENCHMARK(hostNoteToLitPad)->Unit(benchmark::kMicrosecond);

// The same with the kit loaded and the host striking the kick and the snare by turns: each idle
// also shows the struck pad's sample on the Kit page's display (a new waveform and its redraw).
void hostNoteToNewSample(benchmark::State& state)
{
    DemoEngine demo;
    if (!demo.effect) return state.SkipWithError("no packed demo content in the build tree");
    EngineTests::dispatch(demo.effect, effMainsChanged, 0, 1);
    if (!demo.open()) return state.SkipWithError("the editor did not open");
    demo.paint();
    VstMidiEvent note{};
    note.type = kVstMidiType;
    note.byteSize = sizeof(VstMidiEvent);
    note.midiData[0] = static_cast<char>(0x99);
    note.midiData[2] = 100;
    VstEvents events{};
    events.numEvents = 1;
    events.events[0] = reinterpret_cast<VstEvent*>(&note);
    void* idleData = nullptr;
    bool snare = false;
    for (auto _ : state)
    {
        state.PauseTiming();
        snare = !snare;
        note.midiData[1] = static_cast<char>(snare ? 38 : 36);
        EngineTests::dispatch(demo.effect, effProcessEvents, 0, 0, &events);
        state.ResumeTiming();
        demo.engine().onIdle(idleData);
        demo.paint();
        state.PauseTiming();
        demo.engine().onIdle(idleData);
        demo.paint();
        state.ResumeTiming();
    }
    demo.close();
}
BENCHMARK(hostNoteToNewSample)->Unit(benchmark::kMicrosecond);
} // namespace
