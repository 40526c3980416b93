/*
 * Moves JSON documents between the widgets and the host through one vendor call. A request parses
 * the text the host points to; a change is written into the shared document, which then goes back
 * whole. The member helpers cope with a document that is not an object, so callers need not check
 * its shape.
 */
#include "ui/devices/IoConfigWidget.h"

#include "framework/shell/HostDeviceCodes.h"
#include "framework/shell/VstPlugin.h"
#include "framework/state/JsonText.h"

#include <cstring>

namespace Reru
{
HostAnswer requestHostDocument(Vuvazi::VstPlugin* host, std::int32_t code, picojson::value& target)
{
    if (!host) return HostAnswer::none;
    const char* text = nullptr;
    // The host answers by setting text to its own characters, which are read up to the terminating
    // zero and not freed here.
    const VstIntPtr answer = host->hostVendorSpecific(Vuvazi::HostDeviceCodes::marker, code, &text, 0.0f);
    // A host that says yes but hands back no text has given nothing.
    if (answer != Vuvazi::HostDeviceCodes::answered || text == nullptr) return HostAnswer::none;
    std::string error;
    return Vuvazi::parseJson(std::string_view(text, std::strlen(text)), target, error) ? HostAnswer::parsed
                                                                                       : HostAnswer::unparsed;
}

std::string settingsText(const picojson::value& settings)
{
    return Vuvazi::toJsonText(settings);
}

void sendHostSettings(Vuvazi::VstPlugin* host, const picojson::value& settings)
{
    if (!host) return;
    std::string text = settingsText(settings);
    // The host gets a pointer into a local string, which is gone once this function returns.
    host->hostVendorSpecific(Vuvazi::HostDeviceCodes::marker, Vuvazi::HostDeviceCodes::settingsWriteBack,
                             text.data(), 0.0f);
}

int settingsInt(const picojson::value& settings, const std::string& key, int fallback)
{
    if (!settings.is<picojson::object>()) return fallback;
    const auto& object = settings.get<picojson::object>();
    const auto it = object.find(key);
    if (it == object.end() || !it->second.is<std::int64_t>()) return fallback;
    // Going through unsigned types keeps the low 32 bits: 4294967297 reads as 1 and 4294967295 as
    // -1.
    return static_cast<int>(
        static_cast<std::uint32_t>(static_cast<std::uint64_t>(it->second.get<std::int64_t>())));
}

void setSettingsMember(picojson::value& settings, const std::string& key, picojson::value member)
{
    // Anything else the document held is dropped, since the object access below needs an object.
    if (!settings.is<picojson::object>()) settings = picojson::value(picojson::object());
    settings.get<picojson::object>()[key] = std::move(member);
}

void IoConfigWidget::sendSettings()
{
    if (settings) sendHostSettings(host, *settings);
}
} // namespace Reru
