/*
 * Lets the user pick a MIDI input, which is known only by its position in the host's list. That
 * position is the value of a menu item, the number stored in the settings and the index labelFor
 * uses to find the name again. The list is not kept: the constructor and each filling of the menu
 * ask the host anew.
 */
#include "ui/devices/IoMidiInDevicesList.h"

#include "framework/shell/HostDeviceCodes.h"

namespace Reru
{
namespace
{
const std::string& nameOf(const picojson::value& element)
{
    static const std::string none;
    // The empty name is static because a reference to it is returned.
    return element.is<std::string>() ? element.get<std::string>() : none;
}
} // namespace

IoMidiInDevicesList::IoMidiInDevicesList(Vuvazi::VstPlugin* host, picojson::value* settings)
    : WidgetWithMenu(nullptr, -1), IoConfigWidget(host, settings)
{
    // Without a list the text is left as it was; a list without a valid choice gives the prompt
    // instead.
    if (const auto label = labelFor(queryMidiInDevices())) setText(*label);
}

std::optional<std::string> IoMidiInDevicesList::labelFor(const picojson::value& devices) const
{
    if (!devices.is<picojson::array>()) return std::nullopt;
    const auto& names = devices.get<picojson::array>();
    const int index = getCurrentMidiIn();
    // The sign is tested before the cast, which would turn -1 into a huge index. With two names, 1
    // gives the second name and 2 gives the prompt.
    if (index >= 0 && static_cast<std::size_t>(index) < names.size())
        return nameOf(names[static_cast<std::size_t>(index)]);
    return std::string("Select Midi device");
}

void IoMidiInDevicesList::fillFrom(const picojson::value& devices, Vuvazi::TreeStructureWithData<int>& tree)
{
    if (!devices.is<picojson::array>()) return;
    const auto& names = devices.get<picojson::array>();
    for (std::size_t i = 0; i < names.size(); ++i)
        tree.addItem(nameOf(names[i]), static_cast<int>(i));
}

picojson::value IoMidiInDevicesList::queryMidiInDevices()
{
    picojson::value devices;
    if (requestHostDocument(host, Vuvazi::HostDeviceCodes::midiInDevicesRequest, devices) !=
        HostAnswer::parsed)
        return {};
    return devices;
}

int IoMidiInDevicesList::getCurrentMidiIn() const
{
    return settings ? settingsInt(*settings, "internalMidiIn", -1) : -1;
}

void IoMidiInDevicesList::fillMenu(Vuvazi::TreeStructureWithData<int>& tree)
{
    fillFrom(queryMidiInDevices(), tree);
}

int IoMidiInDevicesList::getCurrentIndex(Vuvazi::TreeStructureWithData<int>& tree)
{
    // Empty names make no entry: the entry to check is the one holding the device's number.
    const int current = getCurrentMidiIn();
    if (current < 0) return -1;
    // With the names A, empty and C, the last device is only the second entry but still has the
    // value 2, so values are compared and the tree's own index is returned.
    for (const auto& [index, value] : tree.getValues())
        if (value == current) return index;
    return -1;
}

void IoMidiInDevicesList::applyChoice(const int& value, const std::string& label)
{
    setText(label);
    invalid();
    if (!settings) return;
    setSettingsMember(*settings, "internalMidiIn", picojson::value(static_cast<std::int64_t>(value)));
    sendSettings();
}
} // namespace Reru
