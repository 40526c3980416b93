/*
 * Gives each voice an output that follows the pressure on its own key, or the channel pressure in
 * mono mode. Messages arrive at the module, which walks its active voices and hands the pressure
 * to those concerned. A voice keeps the unmapped input beside the output, so a change of the
 * mapping parameters takes effect without a new message.
 */
#include "modules/modulators/ReruPolyPressure.h"

#include "engine/modules/PluginFactory.h"
#include "framework/modules/VoiceManager.h"

#include <picojson.h>

namespace Reru
{
void ReruPolyPressure::PolyPressureSettings::writeToJson(picojson::value& value)
{
    // An existing object is extended, not replaced, so members already written into it survive.
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object());
    value.get<picojson::object>()["mMono"] = picojson::value(mono);
}

bool ReruPolyPressure::PolyPressureSettings::readFromJson(picojson::value& value)
{
    // Reset first, so a missing or non-boolean "mMono" means false.
    mono = false;
    if (!value.is<picojson::object>()) return true;
    const auto& object = value.get<picojson::object>();
    const auto found = object.find("mMono");
    if (found != object.end() && found->second.is<bool>()) mono = found->second.get<bool>();
    return true;
}

void ReruPolyPressure::Voice::setParameter(std::int32_t index, float)
{
    if (index == minParameter || index == maxParameter || index == shapeParameter)
        output = owner().mapValue(input);
}

void ReruPolyPressure::Voice::resetValue()
{
    input = 0.0f;
    // The output is not simply 0 but whatever the mapping gives for no pressure.
    output = owner().mapValue(0.0f);
}

void ReruPolyPressure::Voice::polyPressure(std::int8_t, std::uint8_t, std::uint8_t pressure)
{
    // Scales the 7-bit MIDI value to 0..1: 127 becomes 1.0 and 64 about 0.504.
    input = static_cast<float>(pressure) / 127.0f;
    output = owner().mapValue(input);
}

ReruPolyPressure::ReruPolyPressure(ReruInstrument* owner, const std::string& uid)
    : ReruMidiModulator(owner, uid)
{
    midiSettings.extension = &pressureSettings;
}

ReruPolyPressure::~ReruPolyPressure()
{
    // pressureSettings is destroyed before the base class and its midiSettings, which would
    // otherwise be left with a dangling pointer.
    midiSettings.extension = nullptr;
}

// The static_cast relies on createVoiceManager making a manager of this class's Voice; change both
// together.
template <class F> void ReruPolyPressure::forEachPressureVoice(F&& function)
{
    VoiceManagerUse use(*this);
    if (use.manager == nullptr) return;
    // The manager holds only this module's voices; a call may end one, so the count is read anew.
    for (std::int32_t i = 0; i < use.manager->getNumActiveVoices(); ++i)
        if (auto* voice = static_cast<Voice*>(use.manager->getActiveVoice(i))) function(*voice);
}

void ReruPolyPressure::polyPressure(std::int8_t channel, std::uint8_t note, std::uint8_t pressure)
{
    forEachPressureVoice(
        [&](Voice& voice)
        {
            if (voice.channel == static_cast<std::uint8_t>(channel) && voice.note == note)
                voice.polyPressure(channel, note, pressure);
        });
}

void ReruPolyPressure::channelPressure(std::int8_t channel, std::uint8_t pressure)
{
    if (!pressureSettings.mono) return;
    // The voice's own note is passed to fit the signature; the voice's handler uses only the
    // pressure.
    forEachPressureVoice([&](Voice& voice) { voice.polyPressure(channel, voice.note, pressure); });
}

Vuvazi::IVoiceManager* ReruPolyPressure::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

const ReruPluginInfo& ReruPolyPressure::getPluginInfo()
{
    static const ReruPluginInfo none{};
    static const ReruPluginInfo* info = findModuleTypeInfo("nPAft");
    return info != nullptr ? *info : none;
}
} // namespace Reru
