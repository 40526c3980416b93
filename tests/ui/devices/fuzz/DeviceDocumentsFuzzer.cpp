// Documents from a host that owns the devices: whatever the settings document, the MIDI input
// list or the audio device list holds, the widgets read it, fill their menus and apply every
// choice without crashing.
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    picojson::value document;
    std::string error;
    if (!Vuvazi::parseJson(text, document, error)) return 0;

    // The document as the settings.
    picojson::value settings = document;
    SharedPointer<CViewContainer> panel(new CViewContainer(CRect{0, 0, 100, 100}), true);
    auto* midi = new Reru::IoMidiInDevicesList(nullptr, &settings);
    auto* rates = new Reru::IoAudioSampleRateSelector(nullptr, &settings);
    auto* audio = new Reru::IoAudioDevicesList(nullptr, &settings);
    auto* buffer = new Reru::ioAudioBufferSizeSlider(nullptr, &settings);
    auto* tempo = new Reru::ioTempoEditor(nullptr, &settings);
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
