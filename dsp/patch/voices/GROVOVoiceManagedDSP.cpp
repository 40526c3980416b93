/*
 * Renders an engine's voices in segments split at queued MIDI messages and keeps the rings and
 * voice bookkeeping around that. process renders up to the next due offset, lets the engine's
 * handleMidiMessage act on the message, then renders on. Both rings drop an entry only after its
 * handler returns, so an entry being handled still takes up a slot. Cutting a voice passes through
 * the shared declick pair, which addDeclickTail fades out over later renders. Message offsets
 * count from the start of the current block.
 */
#include "dsp/patch/voices/GROVOVoiceManagedDSP.h"

#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Duzar::Ruzave
{
GROVOVoiceManagedDSP::GROVOVoiceManagedDSP(vqDSP_Parent* parent, vqStreamInfo* info)
    : TarnGROVOVoiceManagedInterface(parent, info)
{
}

GROVOVoiceManagedDSP::~GROVOVoiceManagedDSP() = default;

int64_t GROVOVoiceManagedDSP::process(const float* const* inputs, float* const* outputs, int64_t frames,
                                      int64_t* flags, int64_t offset)
{
    vqStreamInfo* info = streamInfo;
    const double savedPosition = info != nullptr ? info->position : 0.0;
    const double beatsPerSample = info != nullptr ? info->beatsPerSample : 0.0;
    double position = savedPosition;
    int64_t due = nextMidiEventOffset();
    int64_t done = 0;
    // With 64 frames and messages at 20, 40 and 70, this renders 20, 20 and 24 samples with a
    // dispatch after each of the first two; the third message stays queued and the final shift
    // leaves it at 6.
    for (;;)
    {
        const int64_t end = std::min(due, frames);
        if (end - done > 0)
        {
            // The position moves on only after rendering, so renderVoices sees that of its
            // segment's first sample and the handler that of its message.
            renderVoices(inputs, outputs, end - done, flags, offset + done);
            position += double(end - done) * beatsPerSample;
            if (info != nullptr) info->position = position;
            done = end;
        }
        if (due >= frames) break;
        // If the ring stays empty, the next pass renders to the end of the block and leaves the
        // loop.
        due = noEventOffset;
        if (midiEventCount > 0)
        {
            // A message whose offset already lies behind the rendered part is handled at once.
            dispatchOldest(done);
            // Looked up after the handler has run, because handling a message may itself queue or
            // insert others.
            if (midiEventCount > 0) due = midiEventAt(0).offset;
        }
    }
    if (info != nullptr)
    {
        // One advance over the whole block, whatever the segments added up to.
        info->position = savedPosition;
        info->advancePosition(int32_t(frames));
    }
    shiftMidiEventOffsets(int32_t(frames));
    return 0;
}

void GROVOVoiceManagedDSP::dispatchOldest(int64_t frame)
{
    MidiEvent& event = midiEventAt(0);
    // The message has reached its time; a delay left above 0 would tell the handler to wait again.
    event.message.delay = 0;
    const bool wasDispatching = dispatchingMidiEvent;
    dispatchingMidiEvent = true;
    handleMidiMessage(event.message.bytes(), frame);
    dispatchingMidiEvent = wasDispatching;
    // The handler reads the message in place, so its slot is freed only now; freed earlier, a
    // message queued by the handler could overwrite it.
    midiEventHead = (midiEventHead + 1) % midiEventCapacity;
    --midiEventCount;
}

void GROVOVoiceManagedDSP::dispatchNextMidiEvent()
{
    // Goes out at frame 0 whatever offset the message carries.
    if (midiEventCount > 0) dispatchOldest(0);
}

void GROVOVoiceManagedDSP::releaseQuietestVoice(int32_t mode, bool force)
{
    float gain = quietestReference;
    TarnVoice* voice = findQuietestVoice(&gain);
    if (voice == nullptr) return;
    static constexpr float thresholds[] = {0.01f, 0.1f, 0.5f};
    // Any mode outside 0 to 2 skips the level test, so the quietest voice goes however loud it is.
    if (mode >= 0 && mode < 3 && voice->gain > thresholds[mode]) return;
    float declick[2] = {declickLeft, declickRight};
    if (force || voice->eventQueued)
        stealQueuedVoice(voice, declick);
    else
        stealVoice(voice, declick);
    declickLeft = declick[0];
    declickRight = declick[1];
}

void GROVOVoiceManagedDSP::processNoteEvents()
{
    // Events queued by the handler land behind the head and are handled in this same call.
    while (noteEventCount > 0)
    {
        // The event is passed in place and still counts as queued, so a handler that queues
        // another cannot overwrite it.
        handleNoteEvent(&noteEvents[noteEventHead]);
        noteEventHead = (noteEventHead + 1) % noteEventCapacity;
        --noteEventCount;
    }
    noteEventsPending = false;
}

void GROVOVoiceManagedDSP::notifyVoiceCost(int32_t kind, int32_t cost)
{
    if (observer == nullptr) return;
    int32_t data = cost;
    observer->notify(this, kind, 0, &data, int64_t(sizeof data), 0.0f);
}

void GROVOVoiceManagedDSP::stealVoice(TarnVoice* voice, float* declick)
{
    addDeclick(voice, declick);
    // A voice that cannot be unlinked is neither returned to the pool nor reported as ended.
    if (!unlinkVoice(voice)) return;
    // Read before the voice goes back to the pool, which may hand it out again.
    const int32_t cost = voice->cost;
    returnVoice(voice);
    if (cost != 0) notifyVoiceCost(kindVoiceEnded, cost);
}

void GROVOVoiceManagedDSP::stealQueuedVoice(TarnVoice* voice, float* declick)
{
    // The qualified name bypasses virtual dispatch, so an engine's own stealVoice override is not
    // run from here.
    GROVOVoiceManagedDSP::stealVoice(voice, declick);
}

TarnVoice* GROVOVoiceManagedDSP::startVoice(int32_t cost)
{
    float declick[2] = {declickLeft, declickRight};
    TarnVoice* voice = TarnVoiceUser::allocateVoice(0, declick);
    // Stored before the null test, so what allocateVoice did to the pair is kept even when no
    // voice comes back.
    declickLeft = declick[0];
    declickRight = declick[1];
    if (voice == nullptr) return nullptr;
    voice->noteId = nextNoteId();
    voice->gain = 1.0f;
    voice->cost = cost;
    voice->outputLeft = 0.0f;
    voice->outputRight = 0.0f;
    notifyVoiceCost(kindVoiceStarted, cost);
    return voice;
}

int32_t GROVOVoiceManagedDSP::nextNoteId()
{
    // Ids run 0 to 63 and start over, the initial -1 making the first one 0; after 64 starts an id
    // can match a voice that still sounds.
    lastNoteId = (lastNoteId + 1) % noteIdCount;
    return lastNoteId;
}

bool GROVOVoiceManagedDSP::queueNoteEvent(NoteEvent* event, bool keepId)
{
    // Full: refused before anything changes, so the voice's pending event keeps its id.
    if (event == nullptr || event->voice == nullptr || noteEventCount >= noteEventCapacity) return false;
    TarnVoice* voice = event->voice;
    if (keepId)
    {
        event->eventId = voice->eventId;
    }
    else
    {
        // A new id on the voice makes its earlier queued events stale, since engines ignore an
        // event whose id differs; keepId leaves those valid.
        ++noteEventSerial;
        voice->eventId = noteEventSerial;
        event->eventId = noteEventSerial;
    }
    voice->eventQueued = true;
    // The index wraps: with head 60 and 10 events waiting, the copy goes to slot 6.
    noteEvents[(noteEventHead + noteEventCount) % noteEventCapacity] = *event;
    ++noteEventCount;
    noteEventsPending = true;
    return true;
}

bool GROVOVoiceManagedDSP::fitsMidiEntry(int32_t length) const
{
    return length >= 0 && size_t(length) <= sizeof(TarnMidiEvent) && midiEventCount < midiEventCapacity;
}

bool GROVOVoiceManagedDSP::queueMidiEvent(int32_t offset, const uint8_t* message, int32_t length)
{
    if (!fitsMidiEntry(length) || (message == nullptr && length > 0)) return false;
    // Appended without sorting, and process follows ring order: a message at 10 queued behind one
    // at 40 is handled at 40.
    MidiEvent& entry = midiEventAt(midiEventCount);
    entry.offset = offset;
    entry.message = TarnMidiEvent::fromBytes(message, size_t(length));
    ++midiEventCount;
    return true;
}

bool GROVOVoiceManagedDSP::deferMessage(int32_t offset, const uint8_t* message, int32_t length)
{
    if (offset <= 0) return false;
    queueMidiEvent(offset, message, length);
    return true;
}

bool GROVOVoiceManagedDSP::deferController(int32_t offset, int32_t key, const uint8_t* message)
{
    if (offset <= 0) return false;
    // Eight bytes cover the message up to and including its delay; the rest of the entry stays
    // zero. An offset of 1 with key 123 becomes 0, ahead of the block's first sample.
    queueMidiEvent(key == 123 ? offset - 1 : offset, message, 8);
    return true;
}

void GROVOVoiceManagedDSP::releasePedalHeldVoices(int32_t heldState)
{
    for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
    {
        if (v->state != heldState) continue;
        TarnMidiEvent off;
        // The kind with the high bit set is a message due now, not one the patch stamped.
        off.kind = 0x80;
        // Key 60 goes out as 188, which lets the handler tell a pedal release from a plain note
        // off.
        off.key = uint8_t(std::min(v->key + 128, 255));
        handleMidiMessage(off.bytes(), 0);
    }
}

void GROVOVoiceManagedDSP::sustainPedalController(int32_t value, int32_t heldState)
{
    if (value >= 64)
        sustainPedal = true;
    else if (sustainPedal)
    {
        // Cleared before the releases, so a handler that checks the pedal finds it up. Further
        // values below 64 do nothing until the pedal has gone down again.
        sustainPedal = false;
        releasePedalHeldVoices(heldState);
    }
}

bool GROVOVoiceManagedDSP::insertMidiEvent(int32_t offset, const uint8_t* message, int32_t length)
{
    if (!fitsMidiEntry(length) || (message == nullptr && length > 0)) return false;
    // The message being handled stays where handleMidiMessage reads it and is dropped after it
    // returns, so nothing is placed before it.
    int32_t at = dispatchingMidiEvent && midiEventCount > 0 ? 1 : 0;
    // Equal offsets are passed over, keeping arrival order: inserting 20 among 10, 20, 20, 30
    // places it just before 30.
    while (at < midiEventCount && midiEventAt(at).offset <= offset)
        ++at;
    // Moves entries from the back so that each is copied before its slot is overwritten.
    for (int32_t i = midiEventCount; i > at; --i)
        midiEventAt(i) = midiEventAt(i - 1);
    MidiEvent& entry = midiEventAt(at);
    entry.offset = offset;
    entry.message = TarnMidiEvent::fromBytes(message, size_t(length));
    ++midiEventCount;
    return true;
}

bool GROVOVoiceManagedDSP::hasQueuedNoteEvent(int32_t offset, int32_t key) const
{
    for (int32_t i = 0; i < midiEventCount; ++i)
    {
        const MidiEvent& e = midiEventAt(i);
        // A note off that is being handled also matches, as it is still in the ring.
        if (e.message.kindOf() == TarnMidiEvent::noteOff && e.message.key == uint8_t(key) &&
            e.offset <= offset)
            return true;
    }
    return false;
}

int32_t GROVOVoiceManagedDSP::nextMidiEventOffset() const
{
    return midiEventCount > 0 ? midiEventAt(0).offset : noEventOffset;
}

void GROVOVoiceManagedDSP::shiftMidiEventOffsets(int32_t frames)
{
    // An entry stuck behind a later one can drop below zero; it is then handled as soon as its
    // turn comes.
    for (int32_t i = 0; i < midiEventCount; ++i)
        midiEventAt(i).offset -= frames;
}

TarnVoice* GROVOVoiceManagedDSP::findQuietestVoice(float* gain) const
{
    TarnVoice* quietest = nullptr;
    float lowest = quietestReference;
    for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
    {
        // The strict comparison keeps the first of equally quiet voices; with no voice below the
        // reference the result is null.
        if (v->gain < lowest)
        {
            lowest = v->gain;
            quietest = v;
        }
    }
    if (gain != nullptr) *gain = std::min(quietestReference, lowest);
    return quietest;
}

TarnVoice* GROVOVoiceManagedDSP::findVoiceByNoteId(int32_t id) const
{
    for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
        if (v->noteId == id) return v;
    return nullptr;
}

void GROVOVoiceManagedDSP::addDeclickTail(float* left, float* right, int64_t frames, float factor)
{
    for (int64_t i = 0; i < frames; ++i)
    {
        // At a factor of 0.9 an offset of 0.5 adds 0.5, 0.45, 0.405 and so on; what remains
        // carries into the next call.
        left[i] += declickLeft;
        right[i] += declickRight;
        declickLeft *= factor;
        declickRight *= factor;
    }
    // Ends the tail, which by multiplication alone would shrink into denormal numbers.
    if (std::fabs(declickLeft) < 0.000001f) declickLeft = 0.0f;
    if (std::fabs(declickRight) < 0.000001f) declickRight = 0.0f;
}
} // namespace Duzar::Ruzave
