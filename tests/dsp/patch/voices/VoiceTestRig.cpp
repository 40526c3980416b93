/*
 * Implements the recording user and the small sine engine that the voice tests play. In the engine
 * a MIDI note on takes a voice and queues a start event, and a note off queues a release for each
 * matching voice. Rendering applies the pending events first, then adds each listed voice to the
 * output and gives back those that have faded out. The recording user logs how a voice was taken
 * and leaves the real work to its base class.
 */
#include "tests/dsp/patch/voices/VoiceTestRig.h"

#include "dsp/foundation/vqStreamInfo.h"

#include <cmath>
#include <cstring>

namespace VoiceTests
{
// Logged before the base call, so the entry is made while the voice is still as the caller left
// it. The declick pointer is kept only as a yes or no.
void RecordingUser::freeVoice(TarnVoice* voice, float* declick)
{
    calls.push_back({Way::freed, voice, declick != nullptr});
    TarnVoiceUser::freeVoice(voice, declick);
}

void RecordingUser::stealVoice(TarnVoice* voice, float* declick)
{
    calls.push_back({Way::stolen, voice, declick != nullptr});
    TarnVoiceUser::stealVoice(voice, declick);
}

void RecordingUser::stealQueuedVoice(TarnVoice* voice, float* declick)
{
    calls.push_back({Way::stolenQueued, voice, declick != nullptr});
    TarnVoiceUser::stealQueuedVoice(voice, declick);
}

std::vector<TarnVoice*> RecordingUser::voices() const
{
    std::vector<TarnVoice*> list;
    for (TarnVoice* v = getFirstVoice(); v != nullptr; v = v->nextInUser)
        list.push_back(v);
    return list;
}

namespace
{
// Travels as raw bytes inside a note event, so it must stay trivially copyable and fit into the
// event's payload.
struct TonePayload
{
    uint8_t kind;
    uint8_t key;
    float level;
};
} // namespace

ToneEngine::ToneEngine(vqDSP_Parent* parent, vqStreamInfo* info) : GROVOVoiceManagedDSP(parent, info)
{
    // Without a patch the engine has no pool to draw from, and every note would be skipped.
    attachToPatch(findPatch(parent));
}

ToneEngine::~ToneEngine() = default;

TarnMidiEvent ToneEngine::note(uint8_t kind, uint8_t key, uint8_t velocity, int32_t delay)
{
    TarnMidiEvent event;
    event.kind = kind;
    event.key = key;
    event.value = velocity;
    event.delay = delay;
    return event;
}

void ToneEngine::clearLogs()
{
    // Only the counts go back to zero. Old entries stay in the arrays and are overwritten, and the
    // event and skip counters keep running.
    segmentCount = 0;
    handledCount = 0;
}

bool ToneEngine::handleMidiMessage(const uint8_t* message, int64_t frameOffset)
{
    const TarnMidiEvent event = TarnMidiEvent::fromBytes(message);
    // Entries beyond the array's 64 are dropped from the log, but the message itself is still
    // handled below.
    if (handledCount < int32_t(handled.size()))
        handled[size_t(handledCount++)] = {event.kind, event.key, event.delay, frameOffset, segmentCount};
    if (event.kindOf() == TarnMidiEvent::noteOn)
    {
        // Room for the start event is checked before a voice is taken; otherwise a voice could be
        // held with no event to set its tone.
        TarnVoice* voice = hasEventSpace() ? startVoice(voiceCost) : nullptr;
        if (voice == nullptr)
        {
            ++notesSkipped;
            return true;
        }
        voice->key = event.key;
        NoteEvent start;
        start.voice = voice;
        const TonePayload payload{eventStart, event.key, float(event.value) / 127.0f};
        std::memcpy(start.payload, &payload, sizeof payload);
        queueNoteEvent(&start, false);
        return true;
    }
    if (event.kindOf() == TarnMidiEvent::noteOff)
    {
        for (TarnVoice* v = getFirstVoice(); v != nullptr; v = v->nextInUser)
        {
            // Several voices may hold the same key, so the loop goes through the whole list and
            // releases each one in state 4.
            if (v->key != event.key || v->state != 4) continue;
            NoteEvent release;
            release.voice = v;
            const TonePayload payload{eventRelease, event.key, 0.0f};
            std::memcpy(release.payload, &payload, sizeof payload);
            // A full ring releases the voice at once.
            if (!queueNoteEvent(&release, true)) v->engineState<ToneState>()->releasing = true;
        }
        return true;
    }
    return false;
}

void ToneEngine::handleNoteEvent(const NoteEvent* event)
{
    // A slot can pass to another note while its event waits. The ids then differ, and applying the
    // event would start or release the wrong note.
    if (event->eventId != event->voice->eventId)
    {
        ++eventsIgnored;
        return;
    }
    ++eventsApplied;
    TonePayload payload;
    std::memcpy(&payload, event->payload, sizeof payload);
    ToneState* tone = event->voice->engineState<ToneState>();
    if (payload.kind == eventStart)
    {
        const float rate = streamInfo != nullptr ? streamInfo->sampleRate : 48000.0f;
        tone->phase = 0.0f;
        // Phase is counted in cycles, so this is cycles per frame. Key 69 gives 440 Hz, about
        // 0.00917 at 48,000 frames a second, and key 81 gives twice that.
        tone->increment = 440.0f * std::exp2((float(payload.key) - 69.0f) / 12.0f) / rate;
        // A velocity of 127 arrives as 1.0 and becomes 0.2, so five such voices at a gain of 1 sum
        // to at most 1.0.
        tone->level = payload.level * 0.2f;
        tone->releasing = false;
    }
    else
    {
        tone->releasing = true;
    }
}

void ToneEngine::renderVoices(const float* const*, float* const* outputs, int64_t frames, int64_t* flags,
                              int64_t offset)
{
    if (segmentCount < int32_t(segments.size()))
        segments[size_t(segmentCount++)] = {frames, offset,
                                            streamInfo != nullptr ? streamInfo->position : 0.0};
    // Comes before the sound check, so events are applied and counted even when the engine is
    // muted, and before the voices, so a new note sounds from this segment's first frame.
    if (noteEventsPending) processNoteEvents();
    if (!sound) return;
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    TarnVoice* v = getFirstVoice();
    while (v != nullptr)
    {
        // Read ahead, because stealVoice below takes the voice off this list.
        TarnVoice* next = v->nextInUser;
        ToneState* tone = v->engineState<ToneState>();
        for (int64_t i = 0; i < frames; ++i)
        {
            const float sample = tone->level * v->gain * std::sin(6.2831853f * tone->phase);
            tone->phase += tone->increment;
            // Keeps the phase below one cycle, so it does not lose precision as a note goes on.
            tone->phase -= std::floor(tone->phase);
            if (tone->releasing) v->gain *= 0.995f;
            left[i] += sample;
            right[i] += sample;
            // Kept up to date each frame, so that whoever takes the voice later can smooth out the
            // jump from its last sample.
            v->outputLeft = sample;
            v->outputRight = sample;
        }
        // Tested once a segment, after its frames, so a voice that falls below the threshold
        // midway still plays to the segment's end.
        if (tone->releasing && v->gain < 0.0001f)
        {
            // Finished: no jump left to declick.
            v->outputLeft = v->outputRight = 0.0f;
            stealVoice(v, nullptr);
        }
        v = next;
    }
    addDeclickTail(left, right, frames, declickFactor);
    if (flags != nullptr && getFirstVoice() != nullptr) *flags &= ~vqDSP::flagOutputSilent;
}
} // namespace VoiceTests
