/*
 * Builds the device settings panel on one settings document, which it first refreshes from the
 * host. The widgets get a pointer to that member, so whatever one of them changes is part of the
 * text the next one sends.
 */
#include "ui/devices/IoConfigPanel.h"

#include "framework/shell/HostDeviceCodes.h"
#include "ui/devices/IoAudioDevicesList.h"
#include "ui/devices/IoAudioSampleRateSelector.h"
#include "ui/devices/IoMidiInDevicesList.h"
#include "ui/devices/ioAudioBufferSizeSlider.h"
#include "ui/devices/ioTempoEditor.h"
#include "ui/widgets/CloseModalPanelButton.h"

namespace Reru
{
IoConfigPanel::IoConfigPanel(Vuvazi::VstPlugin* host, const picojson::value& initialSettings)
    : settings(initialSettings)
{
    // Added before the request, so the panel can be closed even when the host gives no settings.
    addView(new Vuvazi::CloseModalPanelButton<ioConfigCloseButton>(2, nullptr, -1));
    if (requestHostDocument(host, Vuvazi::HostDeviceCodes::settingsQuery, settings) != HostAnswer::parsed)
        return;
    addView(new IoMidiInDevicesList(host, &settings));
    // The device list hands its rates to this selector through their container, so the selector is
    // already in place when the list is added.
    addView(new IoAudioSampleRateSelector(host, &settings));
    addView(new IoAudioDevicesList(host, &settings));
    addView(new ioAudioBufferSizeSlider(host, &settings));
    addView(new ioTempoEditor(host, &settings));
}

IoConfigPanel::~IoConfigPanel()
{
    // The widgets point at the document: they go first.
    removeAll(true);
}
} // namespace Reru
