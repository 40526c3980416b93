#pragma once

#include "framework/PicoEvents.h"
#include "framework/shell/UndoManager.h"

#include <string>

namespace Vuvazi
{
class VstPlugin;

/** The per-plug-in block of events through which the shell and the engine objects tell each
    other about changes, and the instance's undo history. The engine's own hub derives from it. */
class LocalEvents
{
public:
    explicit LocalEvents(VstPlugin* owner);
    virtual ~LocalEvents();
    LocalEvents(const LocalEvents&) = delete;
    LocalEvents& operator=(const LocalEvents&) = delete;

    /** The plug-in shell this hub belongs to. */
    VstPlugin* getOwner() const { return owner; }

    /** Note or controller number, velocity or value, channel, and whether it goes to the host too. */
    using MidiRequest = picoevents::Event<unsigned char, unsigned char, unsigned char, bool>;

    picoevents::Event<float> tempoChanged;                          // beats per minute
    picoevents::Event<bool> midiActivity;                           // MIDI seen since the last idle
    picoevents::Event<int, float> parameterChanged;                 // host parameter, value
    MidiRequest noteOnRequest;                                      // note, velocity, channel, toHost
    MidiRequest controlChangeRequest;                               // controller, value, channel, toHost
    picoevents::Event<float, unsigned char, bool> pitchBendRequest; // 0..1, channel, toHost
    picoevents::Event<const std::string&> loadStateRequest;         // path
    picoevents::Event<const std::string&> saveStateRequest;         // path
    picoevents::Event<std::string&> pluginFolderRequest;            // filled in by the shell
    // Two places the engine's hub may give a meaning; they keep the positions of those after them.
    picoevents::Event<> reserved9;
    picoevents::Event<> reserved10;
    picoevents::Event<bool> stateTransfer; // true before a state is written or read, false after
    picoevents::Event<> idle;
    picoevents::Event<const std::string&, const std::string&> moduleRenamed;  // uid, new name
    picoevents::Event<const std::string&, const std::string&> loadingStarted; // key, text
    picoevents::Event<const std::string&, float> loadingProgressed;           // key, fraction 0..1
    picoevents::Event<const std::string&> loadingFinished;                    // key

private:
    VstPlugin* owner;

public:
    UndoManager undoManager;
};
} // namespace Vuvazi
