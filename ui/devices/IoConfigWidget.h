#pragma once

#include <picojson.h>

#include <cstdint>
#include <string>

namespace Vuvazi
{
class VstPlugin;
}

namespace Reru
{
/** Skin classes of the device settings. */
inline constexpr char ioConfigPanelClassName[] = "ioConfigPanel";
inline constexpr char ioConfigCloseButton[] = "ioConfigPanel.closeButton";
inline constexpr char ioMidiInDevicesListClassName[] = "ioConfigPanel.midiInDevicesList";
inline constexpr char ioAudioSampleRateClassName[] = "ioConfigPanel.sampleRate";
inline constexpr char ioAudioDevicesListClassName[] = "ioConfigPanel.audioDevicesList";
inline constexpr char ioAudioBufferSizeSliderClassName[] = "ioConfigPanel.bufferSize";
inline constexpr char ioAudioTempoClassName[] = "ioConfigPanel.tempo";
inline constexpr char ioPopupButtonClassName[] = "ioPopupButton";

/** How a request for a document went. */
enum class HostAnswer
{
    none,     ///< the host did not supply the data
    parsed,   ///< the text parsed into the target
    unparsed, ///< the text was there but is not JSON; the target is as it was
};

/** Asks the host for a document (settings, MIDI inputs or audio devices) and parses the text it
    hands back into target. An answer without a text counts as none. */
HostAnswer requestHostDocument(Vuvazi::VstPlugin* host, std::int32_t code, picojson::value& target);

/** The text a settings document goes out as. */
std::string settingsText(const picojson::value& settings);
/** Sends a settings document to the host as its complete settings; the answer is not looked at. */
void sendHostSettings(Vuvazi::VstPlugin* host, const picojson::value& settings);

/** A member of an object document as a 32-bit integer (its low bits), or fallback when the
    document is not an object or the member is missing or not an integer. */
int settingsInt(const picojson::value& settings, const std::string& key, int fallback);
/** Sets a member, making the document an object first when it is not one. */
void setSettingsMember(picojson::value& settings, const std::string& key, picojson::value member);

/** What every widget of the device settings panel shares: the panel's settings document and the
    engine plug-in through which its requests reach the host. Neither is owned. */
class IoConfigWidget
{
public:
    IoConfigWidget(Vuvazi::VstPlugin* host, picojson::value* settings) : settings(settings), host(host) {}
    virtual ~IoConfigWidget() = default;

    /** Sends the whole settings document to the host. */
    void sendSettings();

protected:
    picojson::value* settings;
    Vuvazi::VstPlugin* host;
};
} // namespace Reru
