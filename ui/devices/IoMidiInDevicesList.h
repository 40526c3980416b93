#pragma once

#include "ui/devices/IoConfigWidget.h"
#include "ui/widgets/TextVectorBox.h"
#include "ui/widgets/WidgetWithMenu.h"

#include <optional>
#include <string>

namespace Reru
{
/** Names the MIDI input device the host uses; a left click offers the host's MIDI inputs, and a
    choice sets "internalMidiIn" to the device's position in the host's list. */
class IoMidiInDevicesList
    : public Vuvazi::WidgetWithMenu<Vuvazi::TextVectorBox<ioMidiInDevicesListClassName>, int>,
      public IoConfigWidget
{
public:
    IoMidiInDevicesList(Vuvazi::VstPlugin* host, picojson::value* settings);

    /** The host's MIDI input names, one string per device; null when it gave none, and any
        element that is not a string is an empty name. */
    picojson::value queryMidiInDevices();
    /** "internalMidiIn", -1 when missing or not an integer. */
    int getCurrentMidiIn() const;

    /** The text for a device list: the name in use, "Select Midi device" when none is, and
        nothing (no list) when devices is not an array. */
    std::optional<std::string> labelFor(const picojson::value& devices) const;
    /** One item per device, the value its position. */
    static void fillFrom(const picojson::value& devices, Vuvazi::TreeStructureWithData<int>& tree);

    void fillMenu(Vuvazi::TreeStructureWithData<int>& tree) override;
    int getCurrentIndex(Vuvazi::TreeStructureWithData<int>& tree) override;
    void applyChoice(const int& value, const std::string& label) override;
};
} // namespace Reru
