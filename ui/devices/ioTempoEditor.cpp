/*
 * Shows the tempo from the settings document and takes a typed one. A committed number is bounded,
 * stored, sent to the host and set on the plug-in; the text is then rebuilt from the document, so
 * the field shows what was kept.
 */
#include "ui/devices/ioTempoEditor.h"

#include "framework/shell/VstPlugin.h"
#include "framework/state/JsonText.h"

#include <cmath>
#include <cstdio>

namespace Reru
{
ioTempoEditor::ioTempoEditor(Vuvazi::VstPlugin* host, picojson::value* settings)
    : TextEditVectorBox(nullptr, -1), IoConfigWidget(host, settings)
{
    setEditable(false);
    showTempo();
    setEditable(true);
}

float ioTempoEditor::getCurrentTempo() const
{
    if (!settings || !settings->is<picojson::object>()) return 120.0f;
    const auto& object = settings->get<picojson::object>();
    const auto it = object.find("tempo");
    double tempo = 120.0;
    if (it == object.end() || !Vuvazi::readJsonNumber(it->second, tempo)) return 120.0f;
    return static_cast<float>(tempo);
}

void ioTempoEditor::showTempo()
{
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(getCurrentTempo()));
    setText(std::string(text));
}

void ioTempoEditor::textEdited(const std::string& text, bool committed)
{
    if (!committed) return;
    float value = 0.0f;
    // "nan" reads as a number but is none.
    if (std::sscanf(text.c_str(), "%f", &value) == 1 && !std::isnan(value))
    {
        if (value < 30.0f)
            value = 30.0f;
        else if (value > 300.0f)
            value = 300.0f;
        if (settings)
        {
            setSettingsMember(*settings, "tempo", Vuvazi::makeJsonFloat(static_cast<double>(value)));
            sendSettings();
        }
        if (host) host->setTempo(value);
    }
    // Also reached when the text was no number: "abc" gives way to the stored tempo, and 500 comes
    // back as 300.00.
    showTempo();
}
} // namespace Reru
