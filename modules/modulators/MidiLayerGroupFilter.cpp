/*
 * Gates note-ons by comparing a text published by another module with a text kept here. An event
 * goes from the module's handler to its voice 0, and from there back to passes(), which reads the
 * source through an atomic pointer. That pointer is derived from the saved uid: setProgramState
 * stores the uid and empties the pointer, and a later refreshParameterCache(true) looks the module
 * up. Subscriptions made in start() then keep uid and pointer in step with renames and deletions.
 */
#include "modules/modulators/MidiLayerGroupFilter.h"

#include "engine/PluginEvents.h"
#include "engine/modules/PluginFactory.h"
#include "framework/modules/VoiceManager.h"
#include "modules/modulators/MidiLayerGroupSource.h"

#include <picojson.h>

namespace Reru
{
namespace
{
std::string stringMember(const picojson::value& program, const char* key)
{
    // Anything but an object yields an empty text, since get<object>() may only be called on a
    // value of that type.
    if (!program.is<picojson::object>()) return {};
    const auto& object = program.get<picojson::object>();
    const auto found = object.find(key);
    return found != object.end() && found->second.is<std::string>() ? found->second.get<std::string>()
                                                                    : std::string();
}
} // namespace

bool MidiLayerGroupFilter::Voice::handleMidiEvent(VstMidiEvent* event)
{
    if (event == nullptr) return true;
    // A signed char holds the status 0x90 as -112; the cast turns it back into 144.
    const std::uint8_t message[3] = {static_cast<std::uint8_t>(event->midiData[0]),
                                     static_cast<std::uint8_t>(event->midiData[1]),
                                     static_cast<std::uint8_t>(event->midiData[2])};
    return static_cast<const MidiLayerGroupFilter*>(module)->passes(message);
}

MidiLayerGroupFilter::MidiLayerGroupFilter(ReruInstrument* owner, const std::string& uid)
    : ReruMidiPlayer(owner, uid)
{
}

void MidiLayerGroupFilter::stop()
{
    ReruMidiPlayer::stop(); // ends every subscription of the module
    // The base call has dropped the subscriptions, so the next start() must connect again.
    hubEventsConnected = false;
}

void MidiLayerGroupFilter::start()
{
    ReruMidiPlayer::start();
    if (hubEventsConnected) return;
    PluginEvents* events = getEvents();
    if (events == nullptr) return;
    // Set only once the hub exists, so a start() without one leaves a later start() free to
    // connect.
    hubEventsConnected = true;
    events->pluginUidChanged.connectScoped(*this,
                                           [this](const std::string& oldUid, const std::string& newUid)
                                           {
                                               // Only the uid text changes; the resolved pointer
                                               // still refers to the same module.
                                               if (oldUid == layerGroupSource) layerGroupSource = newUid;
                                           });
    // Heard before the instrument destroys the module, which waits for the render in progress:
    // no later render reads the source that goes.
    events->pluginDeleted.connectScoped(
        *this,
        [this](const std::string& uid)
        {
            if (uid != layerGroupSource) return;
            // From here getSource() gives null and passes() lets every note-on through.
            source.store(nullptr, std::memory_order_release);
            layerGroupSource.clear();
        },
        true);
}

std::string MidiLayerGroupFilter::getParameterName(std::int32_t index)
{
    return index == 5 ? "Unused" : ReruMidiPlayer::getParameterName(index);
}

float MidiLayerGroupFilter::getParameterDefault(std::int32_t index)
{
    return index == 5 ? 0.0f : ReruMidiPlayer::getParameterDefault(index);
}

std::string MidiLayerGroupFilter::getParameterDisplay(std::int32_t index, float value)
{
    if (index == 5) return Vuvazi::InternalPlugin::getParameterDisplay(index, value);
    return ReruMidiPlayer::getParameterDisplay(index, value);
}

void MidiLayerGroupFilter::getProgramState(picojson::object& program, bool asState)
{
    ReruMidiPlayer::getProgramState(program, asState);
    // With no resolved source neither key is written, even if the texts are still set.
    if (getSource() == nullptr) return;
    program["layerGroupSource"] = picojson::value(layerGroupSource);
    program["filterValue"] = picojson::value(filterValue);
}

bool MidiLayerGroupFilter::setProgramState(picojson::value& program, bool asState)
{
    filterValue = stringMember(program, "filterValue");
    layerGroupSource = stringMember(program, "layerGroupSource");
    // The old pointer belongs to the previous uid; until the lookup succeeds, note-ons pass
    // unfiltered.
    source.store(nullptr, std::memory_order_release);
    return ReruMidiPlayer::setProgramState(program, asState);
}

void MidiLayerGroupFilter::refreshParameterCache(bool keepBypass)
{
    ReruMidiPlayer::refreshParameterCache(keepBypass);
    if (!keepBypass || layerGroupSource.empty()) return;
    Vuvazi::InternalPlugin* module =
        getRegistry() != nullptr ? getRegistry()->lookup(layerGroupSource) : nullptr;
    if (module == nullptr)
    {
        layerGroupSource.clear();
        source.store(nullptr, std::memory_order_release);
        return;
    }
    // A module of another type casts to null: the filter stays open but, unlike for a missing
    // module, the uid is kept.
    source.store(dynamic_cast<MidiLayerGroupSource*>(module), std::memory_order_release);
}

bool MidiLayerGroupFilter::passes(const std::uint8_t* message) const
{
    // The mask drops the channel: 0x93 becomes 0x90 and is tested, while a note-off 0x83 becomes
    // 0x80 and passes.
    if ((message[0] & 0xF0) != 0x90) return true;
    const MidiLayerGroupSource* from = getSource();
    return from == nullptr || from->group == filterValue;
}

bool MidiLayerGroupFilter::handleMidiEvent(VstMidiEvent* event)
{
    VoiceManagerUse use(*this);
    Vuvazi::IVoice* voice = use.manager != nullptr ? use.manager->getActiveVoice(0) : nullptr;
    return voice != nullptr ? static_cast<Voice*>(voice)->handleMidiEvent(event) : true;
}

Vuvazi::IVoiceManager* MidiLayerGroupFilter::createVoiceManager()
{
    // The Voice type given here is what makes the static_cast in handleMidiEvent valid.
    return new Vuvazi::VoiceManager<Voice>(this);
}

const ReruPluginInfo& MidiLayerGroupFilter::getPluginInfo()
{
    static const ReruPluginInfo none{};
    // Looked up once, on the first call; a null result is kept as well, and then the empty info is
    // returned.
    static const ReruPluginInfo* info = findModuleTypeInfo("@MidiLayerGroupFilter");
    return info != nullptr ? *info : none;
}
} // namespace Reru
