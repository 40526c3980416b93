/*
 * Maps one input parameter through the transfer curve inherited from the MIDI modulator,
 * optionally folding it first. The voice remembers the input it last mapped, so changes to the
 * curve can update the output without a new input value. A display flag is saved with the module
 * by hooking an extra settings object into the inherited settings.
 */
#include "modules/modulators/ReruValueShaper.h"

#include "engine/modules/PluginFactory.h"
#include "framework/modules/VoiceManager.h"

#include <picojson.h>

#include <cmath>

namespace Reru
{
void ReruValueShaper::ValueShaperSettings::writeToJson(picojson::value& value)
{
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object());
    value.get<picojson::object>()["dt"] = picojson::value(displayTarget);
}

bool ReruValueShaper::ValueShaperSettings::readFromJson(picojson::value& value)
{
    // Reset first, so a missing key, a wrong type or a non-object leaves the flag off rather than
    // at its earlier value.
    displayTarget = false;
    if (!value.is<picojson::object>()) return true;
    const auto& object = value.get<picojson::object>();
    const auto found = object.find("dt");
    if (found != object.end() && found->second.is<bool>()) displayTarget = found->second.get<bool>();
    return true;
}

void ReruValueShaper::Voice::setParameter(std::int32_t index, float value)
{
    if (index == inputParameter)
    {
        float x = value;
        // The fold maps 0.25 to 0.5, 0.5 to 1 and 0.75 back to 0.5; the size check covers index 11
        // before it is read.
        if (modulations.size() >= 12 && modulations[foldParameter] > 0.5f)
            x = 1.0f - std::fabs(2.0f * value - 1.0f);
        output = owner().mapValue(x);
        // Kept after folding, so the branch below must not fold again; switching x2 takes effect
        // with the next Input.
        input = x;
    }
    else if (index == minParameter || index == maxParameter || index == shapeParameter)
    {
        output = owner().mapValue(input);
    }
}

ReruValueShaper::ReruValueShaper(ReruInstrument* owner, const std::string& uid)
    : ReruMidiModulator(owner, uid)
{
    midiSettings.extension = &shaperSettings;
}

ReruValueShaper::~ReruValueShaper()
{
    // shaperSettings is destroyed before the base class that holds midiSettings, so the pointer to
    // it has to be cleared here.
    midiSettings.extension = nullptr;
}

std::string ReruValueShaper::getParameterName(std::int32_t index)
{
    if (index == inputParameter) return "Input";
    if (index == foldParameter) return "x2";
    return ReruMidiModulator::getParameterName(index);
}

float ReruValueShaper::getParameterDefault(std::int32_t index)
{
    if (index == inputParameter) return 1.0f;
    if (index == foldParameter) return 0.0f;
    return ReruMidiModulator::getParameterDefault(index);
}

std::string ReruValueShaper::getParameterDisplay(std::int32_t index, float value)
{
    if (index == foldParameter) return value > 0.5f ? "ON" : "OFF";
    // With the flag set, Input shows the mapped result, formatted like parameter 0.
    if (index == inputParameter && shaperSettings.displayTarget)
        return formatParameterValue(0, mapValue(value));
    return ReruMidiModulator::getParameterDisplay(index, value);
}

Vuvazi::IVoiceManager* ReruValueShaper::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

const ReruPluginInfo& ReruValueShaper::getPluginInfo()
{
    static const ReruPluginInfo none{};
    static const ReruPluginInfo* info = findModuleTypeInfo("nShap");
    return info != nullptr ? *info : none;
}
} // namespace Reru
