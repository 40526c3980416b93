/*
 * Turns each note-on into a choice of string and fret, and publishes the chosen string's name as
 * the layer group. The module hands events to its running voice, which restarts its frame count
 * and asks the module to choose. Rendering drives the same count and makes the module forget the
 * hand once the pause is exceeded. The hand (last string and last fret) lives in the module and
 * the count in the voice, so starting the voice clears both. Room for the longest name has to be
 * reserved after the settings change and before notes arrive.
 */
#include "modules/modulators/MidiStringArticulation.h"

#include "engine/modules/PluginFactory.h"
#include "framework/modules/VoiceManager.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace Reru
{
// ---- settings

void MidiStringArticulation::MidiStringArticulationSettings::resetToDefaults()
{
    notes.clear();
    // The loop variable is 64 bits wide so that each entry is stored as a JSON integer, the one
    // type chooseString accepts as an open note.
    for (std::int64_t note : {28, 33, 38, 43})
        notes.emplace_back(note);
    articulation.clear();
    for (const char* name : {"E", "A", "D", "G"})
        articulation.emplace_back(std::string(name));
    resetMs = 750;
}

void MidiStringArticulation::MidiStringArticulationSettings::writeToJson(picojson::value& value)
{
    // An existing object is kept, so members written by others survive; a value of another type is
    // replaced.
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object());
    auto& object = value.get<picojson::object>();
    object["articulation"] = picojson::value(articulation);
    object["notes"] = picojson::value(notes);
    object["resetMs"] = picojson::value(resetMs);
}

bool MidiStringArticulation::MidiStringArticulationSettings::readFromJson(picojson::value& value)
{
    resetToDefaults();
    if (!value.is<picojson::object>()) return true;
    const auto& object = value.get<picojson::object>();
    if (const auto found = object.find("articulation");
        found != object.end() && found->second.is<picojson::array>())
        articulation = found->second.get<picojson::array>();
    if (const auto found = object.find("notes"); found != object.end() && found->second.is<picojson::array>())
        notes = found->second.get<picojson::array>();
    // Only a JSON integer is taken: 500 is used, while 500.5 is a double and leaves the default of
    // 750.
    if (const auto found = object.find("resetMs"); found != object.end() && found->second.is<std::int64_t>())
        resetMs = found->second.get<std::int64_t>();
    return true;
}

// ---- voice

bool MidiStringArticulation::Voice::render(float**, float**, std::int32_t, std::int32_t frames)
{
    if (frames > 0) elapsed += frames;
    // The comparison is strict, so a count equal to the limit still keeps the hand. With a limit
    // of 0, each block that has frames forgets it.
    if (elapsed > owner().getPauseLimit())
    {
        elapsed = 0;
        owner().forgetHand();
    }
    return true;
}

bool MidiStringArticulation::Voice::handleMidiEvent(VstMidiEvent* event)
{
    if (event == nullptr) return true;
    const auto status = static_cast<std::uint8_t>(event->midiData[0]);
    const auto note = static_cast<std::uint8_t>(event->midiData[1]);
    const auto velocity = static_cast<std::uint8_t>(event->midiData[2]);
    // The mask drops the channel nibble, so note-ons of all 16 channels count. MIDI treats a
    // note-on with velocity 0 as a note-off; it passes without restarting the pause.
    if ((status & 0xF0) != 0x90 || velocity == 0) return true;
    elapsed = 0;
    return owner().chooseString(note);
}

void MidiStringArticulation::Voice::markAllocated()
{
    PlayerVoice::markAllocated();
    elapsed = 0;
    owner().forgetHand();
}

void MidiStringArticulation::Voice::settingsChanged()
{
    owner().reserveGroup();
}

// ---- module

MidiStringArticulation::MidiStringArticulation(ReruInstrument* owner, const std::string& uid)
    : ReruMidiPlayer(owner, uid)
{
    settings = &articulationSettings;
}

MidiStringArticulation::~MidiStringArticulation()
{
    // articulationSettings is destroyed before the base destructor runs, so the base must not be
    // left with a pointer to it.
    settings = nullptr;
}

bool MidiStringArticulation::setProgramState(picojson::value& program, bool asState)
{
    const bool read = ReruMidiPlayer::setProgramState(program, asState);
    // Runs even when the read reports failure, since the settings may have changed by then.
    reserveGroup();
    return read;
}

void MidiStringArticulation::reserveGroup()
{
    std::size_t longest = 0;
    for (const picojson::value& name : articulationSettings.articulation)
        if (name.is<std::string>()) longest = std::max(longest, name.get<std::string>().size());
    group.reserve(longest);
}

void MidiStringArticulation::start()
{
    ReruMidiPlayer::start();
    forgetHand();
}

std::string MidiStringArticulation::getParameterName(std::int32_t index)
{
    return index == 5 ? "Unused" : ReruMidiPlayer::getParameterName(index);
}

float MidiStringArticulation::getParameterDefault(std::int32_t index)
{
    return index == 5 ? 0.0f : ReruMidiPlayer::getParameterDefault(index);
}

std::string MidiStringArticulation::getParameterDisplay(std::int32_t index, float value)
{
    if (index == 5) return Vuvazi::InternalPlugin::getParameterDisplay(index, value);
    return ReruMidiPlayer::getParameterDisplay(index, value);
}

void MidiStringArticulation::processReplacing(float** inputs, float** outputs, std::int32_t offset,
                                              std::int32_t frames)
{
    // Names ReruPlugin explicitly, so an override in ReruMidiPlayer would be bypassed.
    ReruPlugin::processReplacing(inputs, outputs, offset, frames);
}

// Tries each string, keeps those that reach the note within frets 0 to 23, and takes the one whose
// fret is nearest the last. With the default strings and a forgotten hand, note 45 lies at frets
// 17, 12, 7 and 2, so "A" wins at fret 12. Note 43 then lies at 15, 10, 5 and 0, and "A" wins
// again at fret 10.
bool MidiStringArticulation::chooseString(std::int64_t note)
{
    if (lastString == -1) lastFret = middleFret;
    // Larger than any possible cost (at most 23), so finding it unchanged after the loop means
    // that no string reached the note.
    std::int32_t best = 99999;
    std::int32_t choice = 0;
    std::int32_t chosenFret = 0;
    const picojson::array& strings = articulationSettings.notes;
    for (std::size_t i = 0; i < strings.size(); ++i)
    {
        if (!strings[i].is<std::int64_t>()) continue;
        const std::int64_t open = strings[i].get<std::int64_t>();
        // Far-off open notes cannot wrap round into the fret range.
        if (open < note - highestFret || open > note) continue;
        const auto fret = static_cast<std::int32_t>(note - open);
        const std::int32_t cost = std::abs(lastFret - fret);
        // Strictly less, so on a tie, such as two strings with the same open note, the earlier one
        // wins.
        if (cost < best)
        {
            best = cost;
            choice = static_cast<std::int32_t>(i);
            chosenFret = fret;
        }
    }
    // Leaves before the hand and the group are updated, so the previous name stays published.
    if (best == 99999) return false;
    lastString = choice;
    lastFret = chosenFret;
    const picojson::array& names = articulationSettings.articulation;
    // A string without a usable name also leaves the previous group in place, although the hand
    // has moved to it.
    if (static_cast<std::size_t>(choice) < names.size() && names[choice].is<std::string>())
        group.assign(names[choice].get<std::string>());
    return true;
}

std::int64_t MidiStringArticulation::getPauseLimit() const
{
    const float rate = getSampleRate();
    // Converting a NaN, infinite or huge float to an integer is undefined, so such a rate counts
    // as 0, which makes the limit 0.
    const std::int64_t perSecond =
        std::isfinite(rate) && std::fabs(rate) < 1.0e15f ? static_cast<std::int64_t>(rate) : 0;
    const std::int64_t ms = articulationSettings.resetMs;
    // The product of two large factors saturates instead of overflowing.
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
    if (perSecond == 0 || ms == 0) return 0;
    // Tests by division, because the product itself could overflow. At 48000, any ms above
    // 192153584101141 gives the maximum.
    if (perSecond > 0 && ms > 0 && ms > most / perSecond) return most;
    if (perSecond > 0 && ms < 0 && ms < least / perSecond) return least;
    // Divides by ms here, because least / perSecond would itself overflow for a perSecond of -1.
    if (perSecond < 0 && ms > 0 && perSecond < least / ms) return least;
    if (perSecond < 0 && ms < 0 && ms < most / perSecond) return most;
    return perSecond * ms;
}

bool MidiStringArticulation::handleMidiEvent(VstMidiEvent* event)
{
    VoiceManagerUse use(*this);
    Vuvazi::IVoice* voice = use.manager != nullptr ? use.manager->getActiveVoice(0) : nullptr;
    return voice != nullptr ? static_cast<Voice*>(voice)->handleMidiEvent(event) : true;
}

Vuvazi::IVoiceManager* MidiStringArticulation::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

const ReruPluginInfo& MidiStringArticulation::getPluginInfo()
{
    static const ReruPluginInfo none{};
    // Looked up once, on the first call, and kept. If the type is not found then, the empty info
    // is returned from then on, so registration has to come first.
    static const ReruPluginInfo* info = findModuleTypeInfo("@MidiStringArticulation");
    return info != nullptr ? *info : none;
}
} // namespace Reru
