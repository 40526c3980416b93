#pragma once

#include "engine/ReruPlugin.h"
#include "framework/MidiEventsScheduler.h"

namespace Reru
{
/** The base of MIDI player modules: each passes MIDI events on or consumes them, and may hold
    events of its own scheduled within the current block. */
class ReruMidiPlayer : public ReruPlugin
{
public:
    using ReruPlugin::ReruPlugin;

    /** True lets the event go on to the next player; false consumes it. */
    virtual bool handleMidiEvent(VstMidiEvent* event) { return true; }

    Vuvazi::MidiEventsScheduler& getScheduler() { return scheduler; }

protected:
    Vuvazi::MidiEventsScheduler scheduler;
};
} // namespace Reru
