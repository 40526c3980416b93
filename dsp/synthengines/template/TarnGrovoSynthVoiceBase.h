#pragma once

#include "dsp/synthengines/template/TemplateEventRecords.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** What every voice of a template engine shares: the note it plays and the flags the engine's
    note policy reads and writes. The engine owns the voice objects; a voice never allocates. */
class TarnGrovoSynthVoiceBase
{
public:
    virtual ~TarnGrovoSynthVoiceBase() = default;

    /** A new note from the start of its pitch and envelopes. */
    virtual void start(const TarnNoteOn& note) = 0;
    /** The same key again while it sounds (repeated-note mode Retrigger). */
    virtual void retrigger(const TarnNoteOn& note) = 0;
    /** Mono legato: the sounding voice goes on at a new note without restarting. */
    virtual void moveTo(const TarnNoteOn& note) = 0;
    /** Mono: after a key went up, the voice goes on at the still-held fallback note; unless a
        voice says otherwise, as a legato move to it. */
    virtual void returnTo(const TarnNoteOn& note) { moveTo(note); }
    /** The ordinary release of a note-off. */
    virtual void release(const TarnNoteOn& noteOff) = 0;
    /** Ends quickly: stolen, replaced or trimmed. */
    virtual void fastRelease() = 0;
    /** Hard stop, silent at once. */
    virtual void stop() {}
    /** Adds frames samples into left and right and keeps the last ones; false once ended. */
    virtual bool render(float* left, float* right, int64_t frames) = 0;
    /** Loudness by which the quietest voice is chosen to be stolen. */
    virtual float level() const = 0;
    virtual bool isStealable() const { return !finished && !releasedFast; }
    /** Stores the pedal; a pedal going up releases a voice whose key is already up. */
    virtual void setSustain(bool on)
    {
        sustained = on;
        // A voice that is already ending fast keeps its short fade: the pedal must not slow a
        // steal back down to an ordinary release.
        if (!on && !keyHeld && !releasedFast && !finished)
        {
            TarnNoteOn off;
            off.status = 0x20;
            off.key = note.key;
            release(off);
        }
    }

    bool keyHeld = false;
    bool releasedFast = false;
    bool sustained = false;
    bool finished = false;
    /** Units of the host's voice budget this voice holds. */
    int32_t budgetUnits = 0;
    /** The engine's note id at the last start, retrigger or legato move: older notes have
        smaller ids. */
    int32_t id = 0;
    float lastLeft = 0.0f;
    float lastRight = 0.0f;
    TarnNoteOn note;
};
} // namespace Duzar::Ruzave
