#pragma once

#include "ui/devices/IoConfigWidget.h"
#include "ui/widgets/TextVectorBox.h"
#include "ui/widgets/WidgetWithMenu.h"

#include <tuple>
#include <utility>

namespace Reru
{
/** Names the audio output device in use (with its stereo output when not the first); a left
    click offers every stereo output of every device the host reports, and a choice sets
    "audioOut" and "firstChannel" after handing the device's rates to the sample-rate selector.
    An item's value is (device position in the host's list, first channel of the output). */
class IoAudioDevicesList
    : public Vuvazi::WidgetWithMenu<Vuvazi::TextVectorBox<ioAudioDevicesListClassName>, std::tuple<int, int>>,
      public IoConfigWidget
{
public:
    using Tree = Vuvazi::TreeStructureWithData<std::tuple<int, int>>;

    IoAudioDevicesList(Vuvazi::VstPlugin* host, picojson::value* settings);

    /** Replaces the device list with the host's when it gives one. */
    void queryDeviceList();
    /** "audioOut", -1 when missing or not an integer. */
    int getCurrentOutputDevice() const;
    /** "firstChannel", 0 when missing or not an integer. */
    int getFirstChannel() const;
    /** Hands rates to the sample-rate selector beside this list in its container. */
    void updateSampleRateSelector(const picojson::value& rates);
    const picojson::value& getDeviceList() const { return deviceList; }
    /** Takes a device list as a host's answer would give it. */
    void setDeviceList(picojson::value devices) { deviceList = std::move(devices); }

    bool attached(Platform::CView* parent) override;
    void fillMenu(Tree& tree) override;
    int getCurrentIndex(Tree& tree) override;
    void applyChoice(const std::tuple<int, int>& value, const std::string& label) override;

private:
    picojson::value deviceList;
};
} // namespace Reru
