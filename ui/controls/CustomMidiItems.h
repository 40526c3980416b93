#pragma once

#include "framework/PicoEvents.h"
#include "ui/controls/ReruItems.h"
#include "ui/editor/GenericCustomButton.h"

#include <string>

namespace Vuvazi
{
class LocalEvents;
}

namespace Reru
{
/** "MidiInputLed": a scripted button lit (value 1) while the host sends the plug-in MIDI and
    dark (0) once an idle call finds no input since the one before. It takes no mouse event and
    calls no script. */
class CustomMidiInputLed : public CustomReruItem<Vuvazi::CustomButton>
{
public:
    explicit CustomMidiInputLed(std::string name);
    ~CustomMidiInputLed() override;
    PLUME_GUI_CLASS(CustomMidiInputLed, Vuvazi::CustomButton)

    void init(const picojson::value& description, const std::string& name, const std::string& className,
              Vuvazi::CustomPluginUI* owner) override;
    /** Follows that hub's MIDI activity instead of any heard before (init takes the owner's). */
    void watch(Vuvazi::LocalEvents& events);

private:
    picoevents::ScopedCallbacksHolder activity;
};

/** "MidiLearnButton": a scripted button that passes the hub's note-filter learn notices to its
    script as "whenMidiNoteFilterMinNoteLearned" and "whenMidiNoteFilterMaxNoteLearned" with the
    notice's text; a script without them, or one that throws, changes nothing. */
class CustomMidiLearnButton : public CustomReruItem<Vuvazi::CustomButton>,
                              public picoevents::ScopedCallbacksHolder
{
public:
    using CustomReruItem::CustomReruItem;
    ~CustomMidiLearnButton() override;
    PLUME_GUI_CLASS(CustomMidiLearnButton, Vuvazi::CustomButton)

    void init(const picojson::value& description, const std::string& name, const std::string& className,
              Vuvazi::CustomPluginUI* owner) override;
    /** Hears that hub's two learn notices (init does it with the owner's). */
    void watch(PluginEvents& events);
};
} // namespace Reru
