/*
 * Decides for a module without audio whether each incoming MIDI event travels on: the voice in
 * active slot 0 gives the answer. Events the player schedules itself wait in the inherited
 * scheduler queue, which is emptied when a bypass ends. Parameters 3 and 4 are placeholders that
 * skip the ReruPlugin answers.
 */
#include "engine/modules/ReruMidiPlayer.h"

#include "framework/modules/VoiceManager.h"

namespace Reru
{
ReruMidiPlayer::ReruMidiPlayer(ReruInstrument* owner, const std::string& uid)
    : ReruPlugin(owner, uid), Vuvazi::MidiEventsScheduler(schedulerCapacity)
{
    setProcessingLevel(1);
}

ReruMidiPlayer::~ReruMidiPlayer() = default;

std::string ReruMidiPlayer::getParameterName(std::int32_t index)
{
    if (index == 3 || index == 4) return "unused";
    return ReruPlugin::getParameterName(index);
}

float ReruMidiPlayer::getParameterDefault(std::int32_t index)
{
    if (index == 3 || index == 4) return 0.0f;
    return ReruPlugin::getParameterDefault(index);
}

std::string ReruMidiPlayer::getParameterDisplay(std::int32_t index, float value)
{
    if (index == 3 || index == 4) return Vuvazi::InternalPlugin::getParameterDisplay(index, value);
    return ReruPlugin::getParameterDisplay(index, value);
}

void ReruMidiPlayer::bypassChanged()
{
    if (!isBypassed()) clearScheduledEvents();
}

void ReruMidiPlayer::clearScheduledEvents()
{
    while (hasPendingEvents())
        popEvent();
}

bool ReruMidiPlayer::handleMidiEvent(VstMidiEvent* event)
{
    // Must outlive the voice call, because it holds the manager's use count while the raw voice
    // pointer is in use.
    VoiceManagerUse use(*this);
    if (use.manager == nullptr) return true;
    auto* voice = dynamic_cast<PlayerVoice*>(use.manager->getActiveVoice(0));
    return voice != nullptr ? voice->handleMidiEvent(event) : true;
}
} // namespace Reru
