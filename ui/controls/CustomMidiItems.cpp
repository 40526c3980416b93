/*
 * Ties two scripted buttons to hub notices: one shows MIDI activity as its value, the other
 * forwards learned note limits to its script. Each init runs the base init, then hands the owner's
 * hub, if there is one, to watch, which connects lambdas through a scoped holder.
 */
#include "ui/controls/CustomMidiItems.h"

#include "engine/PluginEvents.h"
#include "framework/shell/LocalEvents.h"

namespace Reru
{
CustomMidiInputLed::CustomMidiInputLed(std::string name) : CustomReruItem(std::move(name))
{
    setMouseEnabled(false);
}

CustomMidiInputLed::~CustomMidiInputLed()
{
    // The callback captures this, so it is cut off before any part of the lamp is destroyed.
    activity.disconnectAll();
}

void CustomMidiInputLed::init(const picojson::value& description, const std::string& name,
                              const std::string& itemClassName, Vuvazi::CustomPluginUI* ownerUI)
{
    CustomButton::init(description, name, itemClassName, ownerUI);
    if (Vuvazi::LocalEvents* events = localEventsOf(ownerUI)) watch(*events);
}

void CustomMidiInputLed::watch(Vuvazi::LocalEvents& events)
{
    // Dropping the old connection first lets watch be called again with another hub without
    // hearing both.
    activity.disconnectAll();
    events.midiActivity.connectScoped(activity,
                                      [this](bool active)
                                      {
                                          setValue(active ? 1.0f : 0.0f);
                                          invalid();
                                      });
}

CustomMidiLearnButton::~CustomMidiLearnButton()
{
    disconnectAll();
}

void CustomMidiLearnButton::init(const picojson::value& description, const std::string& name,
                                 const std::string& itemClassName, Vuvazi::CustomPluginUI* ownerUI)
{
    CustomButton::init(description, name, itemClassName, ownerUI);
    if (PluginEvents* events = pluginEventsOf(ownerUI)) watch(*events);
}

void CustomMidiLearnButton::watch(PluginEvents& events)
{
    // Nothing is disconnected beforehand here, so connections made by an earlier call stay in
    // place.
    events.midiNoteFilterMinNoteLearned.connectScoped(
        *this, [this](const std::string& text) { callScript("whenMidiNoteFilterMinNoteLearned", text); });
    events.midiNoteFilterMaxNoteLearned.connectScoped(
        *this, [this](const std::string& text) { callScript("whenMidiNoteFilterMaxNoteLearned", text); });
}
} // namespace Reru
