/*
 * Offers the host's audio devices as a menu and writes the chosen one into the settings. The
 * device document is requested again on attaching and on each filling of the menu. A menu value is
 * a pair of the device's position in that document and its first channel, so getCurrentIndex and
 * applyChoice make sense only against the list the menu was filled from. The settings keep the
 * device's own id, not the position.
 */
#include "ui/devices/IoAudioDevicesList.h"

#include "framework/shell/HostDeviceCodes.h"
#include "platform/gui/CViewContainer.h"
#include "ui/devices/IoAudioSampleRateSelector.h"

#include <algorithm>
#include <cstdio>

namespace Reru
{
namespace
{
// The result points into the device and lives only as long as it does. The type is tested first
// because get<object> may not be used on another kind of value.
const picojson::value* memberOf(const picojson::value& device, const char* key)
{
    if (!device.is<picojson::object>()) return nullptr;
    const auto& object = device.get<picojson::object>();
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &it->second;
}

bool hasName(const picojson::value& device)
{
    const picojson::value* name = memberOf(device, "name");
    return name && name->is<std::string>();
}

/** Whether the device's "id" is current: an id that is not an integer matches nothing. */
bool hasId(const picojson::value& device, int current)
{
    const picojson::value* id = memberOf(device, "id");
    // Compared in 64 bits, so an id of 4294967297 does not pass for 1, as it would if cut to 32.
    return id && id->is<std::int64_t>() && id->get<std::int64_t>() == static_cast<std::int64_t>(current);
}

/** No real device has more outputs; a host's document claiming billions would otherwise fill
    memory with menu items (and overflow the first channel's int). */
constexpr std::int64_t maxOutputChannels = 1024;

// A missing or non-integer count is taken as stereo. A claim of 5000 becomes 1024, which fillMenu
// turns into 512 pairs, the last starting at channel 1022. There is no lower bound: zero or less
// ends up as a single plain item.
std::int64_t outputsOf(const picojson::value& device)
{
    const picojson::value* nout = memberOf(device, "nout");
    const std::int64_t outputs = nout && nout->is<std::int64_t>() ? nout->get<std::int64_t>() : 2;
    return std::min(outputs, maxOutputChannels);
}

// Falls back to an empty array, so the selector is handed an array whatever the device says.
picojson::value ratesOf(const picojson::value& device)
{
    const picojson::value* rates = memberOf(device, "sr");
    return rates && rates->is<picojson::array>() ? *rates : picojson::value(picojson::array{});
}

// Channels count from 0 in the settings and from 1 on screen: 2 gives " (3/4)".
std::string stereoSuffix(int firstChannel)
{
    // Counted wide: a host's "firstChannel" may be as large as an int holds.
    const long long first = firstChannel;
    char text[64];
    std::snprintf(text, sizeof text, " (%lld/%lld)", first + 1, first + 2);
    return text;
}
} // namespace

IoAudioDevicesList::IoAudioDevicesList(Vuvazi::VstPlugin* host, picojson::value* settings)
    : WidgetWithMenu(nullptr, -1), IoConfigWidget(host, settings)
{
}

void IoAudioDevicesList::queryDeviceList()
{
    requestHostDocument(host, Vuvazi::HostDeviceCodes::audioDevicesRequest, deviceList);
}

int IoAudioDevicesList::getCurrentOutputDevice() const
{
    return settings ? settingsInt(*settings, "audioOut", -1) : -1;
}

int IoAudioDevicesList::getFirstChannel() const
{
    return settings ? settingsInt(*settings, "firstChannel", 0) : 0;
}

// Looks only among the direct children of this widget's parent and stops at the first selector;
// one not yet added there gets no rates.
void IoAudioDevicesList::updateSampleRateSelector(const picojson::value& rates)
{
    auto* container = dynamic_cast<Platform::CViewContainer*>(getParentView());
    if (!container) return;
    for (std::uint32_t i = 0; i < container->getNbViews(); ++i)
        if (auto* selector = dynamic_cast<IoAudioSampleRateSelector*>(container->getView(i)))
        {
            selector->setSupportedSampleRates(rates);
            return;
        }
}

bool IoAudioDevicesList::attached(Platform::CView* parent)
{
    const bool result = WidgetWithMenu::attached(parent);
    queryDeviceList();
    if (!deviceList.is<picojson::array>()) return result;
    const int current = getCurrentOutputDevice();
    std::string label = "Select Audio device";
    for (const auto& device : deviceList.get<picojson::array>())
    {
        // Without a match, or when the matching device has no name, the prompt stays as the label
        // and the selector is left alone.
        if (!hasId(device, current)) continue;
        if (hasName(device))
        {
            updateSampleRateSelector(ratesOf(device));
            label = memberOf(device, "name")->get<std::string>();
            const int first = getFirstChannel();
            // With 8 outputs and firstChannel 2 the label ends in " (3/4)".
            if (outputsOf(device) >= 3 && first != 0) label += stereoSuffix(first);
        }
        break;
    }
    setText(label);
    return result;
}

void IoAudioDevicesList::fillMenu(Tree& tree)
{
    queryDeviceList();
    if (!deviceList.is<picojson::array>()) return;
    const auto& devices = deviceList.get<picojson::array>();
    for (std::size_t p = 0; p < devices.size(); ++p)
    {
        const auto& device = devices[p];
        // A nameless device is skipped but still counted in p, so positions stay valid for the
        // whole list: named, nameless, named gives 0 and 2.
        if (!hasName(device)) continue;
        const std::string& name = memberOf(device, "name")->get<std::string>();
        const std::int64_t outputs = outputsOf(device);
        if (outputs < 3)
        {
            tree.addItem(name, {static_cast<int>(p), 0});
            continue;
        }
        // Whole pairs only: 5 outputs give 1/2 and 3/4, and the fifth is not offered.
        for (std::int64_t k = 0; k < outputs / 2; ++k)
        {
            const int first = static_cast<int>(2 * k);
            tree.addItem(name + stereoSuffix(first), {static_cast<int>(p), first});
        }
    }
}

int IoAudioDevicesList::getCurrentIndex(Tree& tree)
{
    const int current = getCurrentOutputDevice();
    int device = 0;
    if (deviceList.is<picojson::array>())
    {
        const auto& devices = deviceList.get<picojson::array>();
        for (std::size_t p = 0; p < devices.size(); ++p)
            if (hasName(devices[p]) && hasId(devices[p], current)) device = static_cast<int>(p);
    }
    const std::tuple<int, int> wanted{device, getFirstChannel()};
    // Finds the item by its pair, since one device can fill several items. A firstChannel of 3
    // matches none, as fillMenu offers even channels only, and the result is -1.
    for (const auto& [index, value] : tree.getValues())
        if (value == wanted) return index;
    return -1;
}

void IoAudioDevicesList::applyChoice(const std::tuple<int, int>& value, const std::string& label)
{
    const auto [position, channel] = value;
    if (deviceList.is<picojson::array>())
    {
        const auto& devices = deviceList.get<picojson::array>();
        if (position < 0 || static_cast<std::size_t>(position) >= devices.size()) return;
        // A copy, so the device stays valid even if deviceList changes while the selector is being
        // updated.
        const picojson::value device = devices[static_cast<std::size_t>(position)];
        updateSampleRateSelector(ratesOf(device));
        setText(label);
        invalid();
        if (!settings) return;
        const picojson::value* id = memberOf(device, "id");
        // A device without an id is stored as null. Both members are written before sendSettings
        // runs, so device and channel go out together.
        setSettingsMember(*settings, "audioOut", id ? *id : picojson::value());
        setSettingsMember(*settings, "firstChannel", picojson::value(static_cast<std::int64_t>(channel)));
    }
    sendSettings();
}
} // namespace Reru
