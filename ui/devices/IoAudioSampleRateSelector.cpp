/*
 * Keeps the shown rate, the settings document and the host in step. The rates of a device come in
 * through setSupportedSampleRates and are kept for fillMenu, which marks the ones missing from
 * them. A menu choice and the fallback to 44100 both end in applyChoice, so both store and send in
 * the same way. Until rates are handed over the list is empty and the menu marks every rate.
 */
#include "ui/devices/IoAudioSampleRateSelector.h"

#include <algorithm>

namespace Reru
{
namespace
{
constexpr int rateTable[] = {44100, 48000, 88200, 96000, 176400, 192000};
}

IoAudioSampleRateSelector::IoAudioSampleRateSelector(Vuvazi::VstPlugin* host, picojson::value* settings)
    : WidgetWithMenu(nullptr, -1), IoConfigWidget(host, settings)
{
    setText(std::to_string(getCurrentSampleRate()));
}

int IoAudioSampleRateSelector::getCurrentSampleRate() const
{
    return settings ? settingsInt(*settings, "sampleRate", 44100) : 44100;
}

void IoAudioSampleRateSelector::setSupportedSampleRates(const picojson::value& rates)
{
    supportedSampleRates.clear();
    if (rates.is<picojson::array>())
        for (const auto& rate : rates.get<picojson::array>())
            if (rate.is<std::int64_t>()) supportedSampleRates.push_back(rate.get<std::int64_t>());
    // With 48000 in use and rates 44100 and 48000 nothing is sent; with 96000 in use the search
    // fails and 44100 is applied.
    const std::int64_t current = getCurrentSampleRate();
    if (std::find(supportedSampleRates.begin(), supportedSampleRates.end(), current) !=
        supportedSampleRates.end())
        return;
    applyChoice(44100, "44100");
}

void IoAudioSampleRateSelector::fillMenu(Vuvazi::TreeStructureWithData<int>& tree)
{
    for (const int rate : rateTable)
    {
        std::string label = std::to_string(rate);
        // Only the label gets the mark. The value stays the plain rate, so getCurrentIndex still
        // finds a rate in use that the device lacks.
        if (std::find(supportedSampleRates.begin(), supportedSampleRates.end(),
                      static_cast<std::int64_t>(rate)) == supportedSampleRates.end())
            label = "\x01! " + label;
        tree.addItem(label, rate);
    }
}

int IoAudioSampleRateSelector::getCurrentIndex(Vuvazi::TreeStructureWithData<int>& tree)
{
    const int current = getCurrentSampleRate();
    for (const auto& [index, value] : tree.getValues())
        if (value == current) return index;
    return -1;
}

void IoAudioSampleRateSelector::applyChoice(const int& value, const std::string& label)
{
    setText(label);
    invalid();
    if (!settings) return;
    // Stored as a 64-bit integer because settingsInt takes no other number type and would read
    // back 44100.
    setSettingsMember(*settings, "sampleRate", picojson::value(static_cast<std::int64_t>(value)));
    sendSettings();
}
} // namespace Reru
