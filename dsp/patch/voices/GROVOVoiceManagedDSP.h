#pragma once

#include "dsp/foundation/vqDSP.h"
#include "dsp/patch/voices/TarnMidiEvent.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/patch/voices/TarnVoiceUser.h"

#include <cstdint>
#include <cstring>

namespace Duzar::Ruzave
{
/** What the voice-managed engines share with the library's template synthesisers: the host may
    ask either family to give up its quietest voice. */
class TarnGROVOVoiceManagedInterface : public vqDSP
{
public:
    using vqDSP::vqDSP;
    /** mode 0 acts on a level of at most 0.01, 1 at most 0.1, 2 at most 0.5, any other always;
        force steals as if an event were queued for the voice. */
    virtual void releaseQuietestVoice(int32_t mode, bool force) = 0;
    /** Once per block, before process, with the block's frame count: the engine's per-block
        bookkeeping (voice budget, note generators). Nothing by default. */
    virtual void serviceVoices(int64_t frames) {}
};

/** The base of the voice-managed synthesiser engines: the block frame that cuts each block at
    the offsets of timed MIDI messages, a ring of those messages, a ring of note events addressed
    to voices, note ids, the load cost of each voice told to the observer, the declick tail of
    voices that are cut off and the choice of the quietest voice. An engine supplies its
    parameters, its MIDI handling, renderVoices and handleNoteEvent. One thread drives it. */
class GROVOVoiceManagedDSP : public TarnGROVOVoiceManagedInterface, public TarnVoiceUser
{
public:
    /** Observer kinds of the voice budget: may a voice of this cost start (the observer sets the
        4-byte integer behind the data to 1 to allow), a voice started, a voice ended, all voices
        were released. */
    static constexpr int32_t kindMayStartVoice = 4;
    static constexpr int32_t kindVoiceStarted = 5;
    static constexpr int32_t kindVoiceEnded = 6;
    static constexpr int32_t kindVoicesReleased = 7;

    static constexpr int32_t noteEventCapacity = 64;
    static constexpr int32_t midiEventCapacity = 100;
    static constexpr int32_t noteIdCount = 64;
    /** The offset nextMidiEventOffset answers with an empty ring. */
    static constexpr int32_t noEventOffset = 99999999;
    /** Reference level of the quietest-voice search: a voice at or above it never qualifies. */
    static constexpr float quietestReference = 100000.0f;

    /** A note event for one voice; the engine's payload is copied, never read. */
    struct NoteEvent
    {
        int32_t eventId = 0;
        TarnVoice* voice = nullptr;
        unsigned char payload[56] = {};
    };

    GROVOVoiceManagedDSP(vqDSP_Parent* parent, vqStreamInfo* info);
    ~GROVOVoiceManagedDSP() override;

    /** The block frame: renders up to each queued message's offset, hands the message to
        handleMidiMessage, renders on; keeps the stream position at each segment's start while
        it runs and leaves it advanced by frames. Messages due at or after the end stay queued,
        their offsets moved back by frames. */
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;

    void releaseQuietestVoice(int32_t mode, bool force) override;
    /** Hands every queued note event to handleNoteEvent, oldest first. */
    virtual void processNoteEvents();
    /** Cuts voice at once: the declick offsets take its last output, it goes back to the pool
        and the observer hears that its cost ended. */
    void stealQueuedVoice(TarnVoice* voice, float* declick) override;
    void stealVoice(TarnVoice* voice, float* declick) override;
    /** Renders frames samples of every voice from offset, adds the declick tail, ends finished
        voices and updates the silence bits of flags. */
    virtual void renderVoices(const float* const* inputs, float* const* outputs, int64_t frames,
                              int64_t* flags, int64_t offset) = 0;
    /** Applies one event; engines ignore an event whose id differs from its voice's eventId. */
    virtual void handleNoteEvent(const NoteEvent* event) {}

    /** A voice with a fresh note id, gain 1 and the given cost; null when the pool has none to
        give (the caller skips the note). */
    TarnVoice* startVoice(int32_t cost);
    int32_t nextNoteId();
    /** Queues a copy of event; false, queueing nothing, when 64 are waiting. With keepId the
        event carries its voice's current eventId, otherwise a new id that becomes the voice's. */
    bool queueNoteEvent(NoteEvent* event, bool keepId);
    /** As queueNoteEvent, for an event to voice that carries a copy of payload. */
    template <typename Payload>
    bool queueNotePayload(TarnVoice* voice, const Payload& payload, bool keepId)
    {
        NoteEvent event;
        static_assert(sizeof payload <= sizeof event.payload, "the note event carries the payload");
        event.voice = voice;
        std::memcpy(event.payload, &payload, sizeof payload);
        return queueNoteEvent(&event, keepId);
    }
    bool hasEventSpace() const { return noteEventCount < noteEventCapacity; }
    int32_t getQueuedNoteEventCount() const { return noteEventCount; }

    /** Queues length bytes (at most 20) of message at offset, after the newest; false when the
        ring is full or the length does not fit an entry. */
    bool queueMidiEvent(int32_t offset, const uint8_t* message, int32_t length);
    /** As queueMidiEvent, before the first queued message with a greater offset. */
    bool insertMidiEvent(int32_t offset, const uint8_t* message, int32_t length);
    /** Queues length bytes of message when it is stamped after the block start (offset above 0);
        false when it is due now and the caller applies it. */
    bool deferMessage(int32_t offset, const uint8_t* message, int32_t length);
    /** Queues a controller message stamped after the block start, all notes off (key 123) one
        sample early so it acts before a note stamped at the same sample; false when it is due
        now and the caller applies it. */
    bool deferController(int32_t offset, int32_t key, const uint8_t* message);
    /** Hands handleMidiMessage, now, a note off for key + 128 (the sustain pedal letting that key
        go; capped at 255) for every voice in heldState, the state a pedal-held voice waits in. */
    void releasePedalHeldVoices(int32_t heldState);
    /** Follows the sustain pedal's controller value: down from 64; coming up, the voices it held
        (in heldState) are let go through releasePedalHeldVoices. */
    void sustainPedalController(int32_t value, int32_t heldState);
    /** A queued note off for key at or before offset. */
    bool hasQueuedNoteEvent(int32_t offset, int32_t key) const;
    int32_t nextMidiEventOffset() const;
    void dispatchNextMidiEvent();
    void shiftMidiEventOffsets(int32_t frames);
    int32_t getQueuedMidiEventCount() const { return midiEventCount; }

    /** The first voice (newest first) with the lowest gain below 100000; gain receives
        min(100000, that gain). */
    TarnVoice* findQuietestVoice(float* gain) const;
    TarnVoice* findVoiceByNoteId(int32_t id) const;
    /** Adds the decaying declick offsets to frames samples of left and right. */
    void addDeclickTail(float* left, float* right, int64_t frames, float factor);

    float declickLeft = 0.0f;
    float declickRight = 0.0f;
    float declickFactor = 0.9f;
    int32_t voiceCost = 1;
    /** The sustain pedal is down: a released key's voice waits in the engine's held state. */
    bool sustainPedal = false;

protected:
    struct MidiEvent
    {
        int32_t offset = 0;
        TarnMidiEvent message;
    };

    /** The observer hears a voice budget change (kind 5 or 6) with the cost as 4 bytes. */
    void notifyVoiceCost(int32_t kind, int32_t cost);
    MidiEvent& midiEventAt(int32_t i) { return midiEvents[(midiEventHead + i) % midiEventCapacity]; }
    const MidiEvent& midiEventAt(int32_t i) const
    {
        return midiEvents[(midiEventHead + i) % midiEventCapacity];
    }
    /** Hands the oldest message to handleMidiMessage at frame and drops it. */
    void dispatchOldest(int64_t frame);
    bool fitsMidiEntry(int32_t length) const;

    NoteEvent noteEvents[noteEventCapacity];
    int32_t noteEventCount = 0;
    int32_t noteEventHead = 0;
    bool dispatchingMidiEvent = false;
    int32_t noteEventSerial = 0;
    bool noteEventsPending = false;
    int32_t lastNoteId = -1;
    MidiEvent midiEvents[midiEventCapacity];
    int32_t midiEventCount = 0;
    int32_t midiEventHead = 0;
};
} // namespace Duzar::Ruzave
