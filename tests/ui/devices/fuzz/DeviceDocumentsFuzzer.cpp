// Documents from a host that owns the devices: whatever the settings document, the MIDI input
// list or the audio device list holds, the widgets read it, fill their menus and apply every
// choice without crashing. The widgets ask a host for the device list as they attach, so the
// label they make from the device and the settings is reached too: the host answers with the
// document's "devices" member when it is an object that has one, else with the document.
#include "framework/shell/HostDeviceCodes.h"
#include "framework/shell/VstPlugin.h"
#include "framework/state/JsonParametersDescription.h"
#include "framework/state/JsonPluginDescription.h"
#include "framework/state/JsonText.h"
#include "ui/devices/IoAudioDevicesList.h"
#include "ui/devices/IoAudioSampleRateSelector.h"
#include "ui/devices/IoMidiInDevicesList.h"
#include "ui/devices/ioAudioBufferSizeSlider.h"
#include "ui/devices/ioTempoEditor.h"

#include <cstdint>
#include <string>
#include <string_view>

using namespace Platform;

namespace
{
/** What the host answers every device request with, for the input being run. */
std::string answer;

VstIntPtr hostCallback(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr, void* ptr, float)
{
    if (opcode == audioMasterVersion) return 2400;
    if (opcode != AudioEffectX::hostVendorSpecificOpcode || index != Vuvazi::HostDeviceCodes::marker || !ptr)
        return 0;
    *static_cast<const char**>(ptr) = answer.c_str();
    return Vuvazi::HostDeviceCodes::answered;
}

/** The engine shell the widgets talk through: made once, with no engine behind it. */
Vuvazi::VstPlugin* host()
{
    static Vuvazi::JsonPluginDescription description(
        R"({"name":"Fuzz","vendorName":"Fenwright","productName":"Plume","vstid":"fuzz","numOutputs":2})");
    static Vuvazi::JsonParametersDescription parameters;
    static auto* shell = new Vuvazi::VstPlugin(hostCallback, nullptr, &description, &parameters, nullptr);
    return shell;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    picojson::value document;
    std::string error;
    if (!Vuvazi::parseJson(text, document, error)) return 0;
    const picojson::value* deviceMember = nullptr;
    if (document.is<picojson::object>())
    {
        const auto& members = document.get<picojson::object>();
        if (const auto it = members.find("devices"); it != members.end()) deviceMember = &it->second;
    }
    answer = deviceMember ? Vuvazi::toJsonText(*deviceMember) : std::string(text);

    // The document as the settings.
    picojson::value settings = document;
    SharedPointer<CViewContainer> panel(new CViewContainer(CRect{0, 0, 100, 100}), true);
    Vuvazi::VstPlugin* shell = host();
    auto* midi = new Reru::IoMidiInDevicesList(shell, &settings);
    auto* rates = new Reru::IoAudioSampleRateSelector(shell, &settings);
    auto* audio = new Reru::IoAudioDevicesList(shell, &settings);
    auto* buffer = new Reru::ioAudioBufferSizeSlider(shell, &settings);
    auto* tempo = new Reru::ioTempoEditor(shell, &settings);
    for (CView* view : {static_cast<CView*>(midi), static_cast<CView*>(rates), static_cast<CView*>(audio),
                        static_cast<CView*>(buffer), static_cast<CView*>(tempo)})
        panel->addView(view);
    buffer->endEdit();
    tempo->textEdited(std::string(text.substr(0, 16)), true);

    // The document as the audio device list, against the settings it also is.
    audio->setDeviceList(document);
    Reru::IoAudioDevicesList::Tree devices("\\");
    audio->fillMenu(devices);
    audio->getCurrentIndex(devices);
    for (const auto& [index, value] : devices.getValues())
        audio->applyChoice(value, devices.getLabel(index));

    // The document as the rates of a device.
    rates->setSupportedSampleRates(document);
    Vuvazi::TreeStructureWithData<int> rateMenu("\\");
    rates->fillMenu(rateMenu);
    rates->getCurrentIndex(rateMenu);

    // The document as the MIDI input list.
    midi->labelFor(document);
    Vuvazi::TreeStructureWithData<int> midiMenu("\\");
    Reru::IoMidiInDevicesList::fillFrom(document, midiMenu);
    midi->getCurrentIndex(midiMenu);
    for (const auto& [index, value] : midiMenu.getValues())
        midi->applyChoice(value, midiMenu.getLabel(index));
    return 0;
}
