// The device settings of a host that owns the devices, headless through the engine's AEffect:
// opening the settings panel against 64 audio devices and 32 MIDI inputs, and writing one
// settings document back as text.
#include "framework/shell/HostDeviceCodes.h"
#include "framework/state/JsonText.h"
#include "platform/gui/CFrame.h"
#include "plugin/EditorHooks.h"
#include "plugin/EngineVst.h"
#include "plugin/PlumeDarur.h"
#include "plugin/editor/FrontEndEditor.h"
#include "plugin/editor/ProductEditor.h"
#include "tests/plugin/EngineTestSupport.h"
#include "tests/support/AlertRecorder.h"
#include "tests/support/ScriptedHost.h"
#include "ui/devices/IoConfigPanel.h"
#include "ui/devices/IoPopupButton.h"
#include "ui/widgets/GuiProperties.h"
#include "ui/widgets/VstEditor.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
// Two timings share one settings text: one repeatedly presses the devices button of an open
// editor, the other turns the parsed text back into a string. For the first, a rig installs a tiny
// project, scripts a host that answers device queries with JSON, loads the engine and opens its
// editor. The benchmark then finds the button through the editor's frame and checks that each
// press put a panel up as the modal view. The rig changes process-wide state (editor hooks and
// skin properties), which its destructor resets for whatever runs next.
const std::string settingsDocument =
    R"({"internalMidiIn":3,"audioOut":40,"firstChannel":2,"sampleRate":48000,"bufferSize":256,"tempo":128.5})";

std::string midiInputs()
{
    std::string text = "[";
    // The comma goes before every entry but the first, so the text starts ["MIDI input 0","MIDI
    // input 1" and has no trailing comma.
    for (int i = 0; i < 32; ++i)
        text += (i ? ",\"" : "\"") + std::string("MIDI input ") + std::to_string(i) + "\"";
    return text + "]";
}

std::string audioDevices()
{
    std::string text = "[";
    // Ids run from 0 to 63, so 40, the audioOut value in settingsDocument, is among them.
    for (int i = 0; i < 64; ++i)
        text += (i ? "," : "") + std::string("{\"id\":") + std::to_string(i) + ",\"name\":\"Audio device " +
                std::to_string(i) + "\",\"nout\":8,\"sr\":[44100,48000,88200,96000]}";
    return text + "]";
}

/** The engine with its product editor open in a host that owns the devices. */
struct DeviceHostEngine
{
    DeviceHostEngine()
    {
        auto files = EngineTests::defaultContent();
        files["pluginDescription.json"] =
            R"({"name":"Plume Darur","vstid":"PlDr","vendorName":"Fenwright","productName":"Plume Darur",)"
            R"("numInputs":0,"numOutputs":2,"isSynth":true,"hasJavascriptSupport":true,)"
            R"("editorWidth":300,"editorHeight":200})";
        files["ui/scripts/main.js"] = "function main() { var p = new Panel('box'); window.addItem(p); }";
        // The 280 by 180 panel fits inside the 300 by 200 editor declared above.
        files["ui/skin.properties"] = "box.size = 300,200\nioConfigPanel.size = 280,180\n";
        content = std::make_unique<EngineTests::InstalledContent>(files);
        Vuvazi::GuiProperties::get().clear();
        Reru::installProductEditor();
        host.setCanDo("isReruHost", 1);
        // The lambda captures this, so the rig must stay at one address until the destructor
        // removes the responder.
        host.setVendorResponder(
            [this](VstInt32 index, VstIntPtr value, void* ptr) -> VstIntPtr
            {
                const std::string* text = nullptr;
                if (value == Vuvazi::HostDeviceCodes::settingsQuery) text = &settingsDocument;
                if (value == Vuvazi::HostDeviceCodes::midiInDevicesRequest) text = &midi;
                if (value == Vuvazi::HostDeviceCodes::audioDevicesRequest) text = &audio;
                // An unknown value leaves text null; that or a foreign index returns 0 with ptr
                // untouched.
                if (index != Vuvazi::HostDeviceCodes::marker || !text) return 0;
                *static_cast<const char**>(ptr) = text->c_str();
                return Vuvazi::HostDeviceCodes::answered;
            });
        effect = Reru::entryPoint_detailsFromJsonFiles(host.callback());
        if (!effect) return;
        EngineTests::replayHostStartup(effect);
        opened = EngineTests::dispatch(effect, effEditOpen, 0, 0, nullptr) == 1;
    }
    // The editor closes before its effect, and the responder goes only after both, so queries made
    // during shutdown still find an answer.
    ~DeviceHostEngine()
    {
        if (effect) EngineTests::dispatch(effect, effEditClose);
        EngineTests::closeEffect(effect);
        host.setVendorResponder(nullptr);
        Reru::installEditorHooks({});
        Vuvazi::GuiProperties::get().clear();
    }
    // Needs a non-null effect. A wrong engine type throws from the reference cast, while a missing
    // or different editor or frame gives null.
    Vuvazi::VstEditor::VstEditorFrame* frame() const
    {
        auto& engine = dynamic_cast<Reru::EngineVst&>(*AudioEffect::fromAeffect(effect));
        auto* editor = dynamic_cast<Vuvazi::VstEditor*>(engine.getEditor());
        return editor ? dynamic_cast<Vuvazi::VstEditor::VstEditorFrame*>(editor->getFrame()) : nullptr;
    }
    // The first FrontEndEditor among the frame's views decides: if its devices button has another
    // type the result is null, and later views are not tried.
    Reru::IoPopupButton* button() const
    {
        auto* f = frame();
        if (!f) return nullptr;
        for (std::uint32_t i = 0; i < f->getNbViews(); ++i)
            if (auto* editor = dynamic_cast<Reru::FrontEndEditor*>(f->getView(i)))
                return dynamic_cast<Reru::IoPopupButton*>(editor->getDevicesButton());
        return nullptr;
    }

    // Both texts are built once and declared before host, so they outlive it and the pointers
    // handed out stay valid.
    std::string midi = midiInputs();
    std::string audio = audioDevices();
    TestSupport::AlertRecorder alerts;
    TestSupport::ScriptedHost host;
    std::unique_ptr<EngineTests::InstalledContent> content;
    AEffect* effect = nullptr;
    bool opened = false;
};

void openDeviceSettingsPanel(benchmark::State& state)
{
    DeviceHostEngine engine;
    // Testing opened first keeps button() from reaching through a null effect after a failed load.
    Reru::IoPopupButton* button = engine.opened ? engine.button() : nullptr;
    if (!button) return state.SkipWithError("no audio engine button");
    for (auto _ : state)
    {
        button->setPressed(0);
        state.PauseTiming();
        if (!dynamic_cast<Reru::IoConfigPanel*>(engine.frame()->getModalView()))
            return state.SkipWithError("the panel did not open");
        // Taking the panel down, untimed, lets the next press open it afresh.
        engine.frame()->setModalView(nullptr);
        state.ResumeTiming();
    }
}
BENCHMARK(openDeviceSettingsPanel)->Unit(benchmark::kMillisecond);

void writeBackText(benchmark::State& state)
{
    picojson::value settings;
    std::string error;
    // Parsing happens once, outside the loop, so only the writing is timed.
    Vuvazi::parseJson(settingsDocument, settings, error);
    for (auto _ : state)
        benchmark::DoNotOptimize(Reru::settingsText(settings));
}
BENCHMARK(writeBackText)->Unit(benchmark::kMicrosecond);
} // namespace
