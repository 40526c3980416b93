#include "dsp/synthengines/voicemanaged/fm6/FM6.h"

#include "dsp/foundation/PitchConstants.h"
#include "dsp/foundation/PitchEvent.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Duzar::Ruzave::FM6
{
namespace
{
float pressureLevel(int32_t p)
{
    return float(p * p) * 6.200012e-5f + 1e-8f;
}
} // namespace

bool FM6::handleMidiMessage(const uint8_t* message, int64_t)
{
    if (message == nullptr) return false;
    const TarnMidiEvent m = TarnMidiEvent::fromBytes(message);
    if (m.kind < 0x10 || m.kind >= 0xE0) return false;
    // A restore on another thread prepares the voices, held notes and queued events anew: an
    // event is counted in like a render, and none is taken while the restore runs.
    const InProgress inProgress(rendersInProgress);
    if (suspended.load())
    {
        // Answered as the kinds below answer, the event itself dropped.
        const int32_t kind = m.kind & 0xF0;
        return kind != 0x70 && kind != 0x90 && kind != 0xC0;
    }
    const int32_t offset = m.delay;
    switch (m.kind & 0xF0)
    {
    case 0x10:
        if (m.value != 0 && m.key < 128 && (hasEventSpace() || dispatchingMidiEvent)) noteOn(m);
        return true;
    case 0x20:
        if (!deferMessage(offset, message, 8)) noteOff(m);
        return true;
    case 0x80:
        noteOff(m);
        return true;
    case 0x30:
        if (deferMessage(offset, message, 16)) return true;
        if (const auto pitch = decodePitchEvent(m.bend, m.key, m.value, m.semitoneOffset))
        {
            controllers[Source::pitchBend] = (pitch->bend + 1.0f) * 0.5f;
            modulation.buffers.sources[Source::pitchBend] = controllers[Source::pitchBend];
            pitchBendFactor = std::exp(pitch->semitones() * logSemitone);
        }
        return true;
    case 0x40:
        if (deferController(offset, m.key, message)) return true;
        [[fallthrough]];
    case 0xB0:
        controller(m.key, m.value);
        return true;
    case 0x50:
    case 0xD0:
    {
        if ((m.kind & 0xF0) == 0x50 && deferMessage(offset, message, 8)) return true;
        const float level = pressureLevel(m.key);
        controllers[8] = level;
        modulation.buffers.sources[8] = level;
        for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
            FM6Voice::of(v).channelPressure = level;
        return true;
    }
    case 0x60:
    case 0xA0:
    {
        if ((m.kind & 0xF0) == 0x60 && deferMessage(offset, message, 8)) return true;
        const float level = pressureLevel(m.value);
        for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
            if (m.key == 0 || v->key == m.key) FM6Voice::of(v).polyPressure = level;
        return true;
    }
    default:
        return false;
    }
}

bool FM6::queueEvent(TarnVoice* voice, int32_t kind, const TarnMidiEvent& m, int32_t countdown,
                     float retrigger, bool keepId)
{
    NotePayload payload;
    payload.kind = kind;
    payload.message = m;
    payload.engine = this;
    payload.startCountdown = countdown;
    payload.retrigger = retrigger;
    return queueNotePayload(voice, payload, keepId);
}

void FM6::noteOn(const TarnMidiEvent& m)
{
    if (voiceLimit == 1 && !retriggerMode)
        for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
            if (v->state > 1)
            {
                legatoNote(v, m);
                return;
            }
    // Without a stream description (never prepared) a voice has no rate to start at.
    if (observer == nullptr || streamInfo == nullptr) return;
    // Slots too small for the voice would be written past their ends.
    if (getPool() == nullptr || getPool()->getVoiceSize() < voiceSize) return;
    int32_t allowed = 0;
    observer->notify(this, kindMayStartVoice, voiceCost, &allowed, int64_t(sizeof allowed), 0.0f);
    if (allowed != 1) return;
    const bool sounds = heldNotes.noteOn(m);
    if (!sounds && retriggerMode) return;
    allSoundOff = false;
    TarnVoice* voice = startVoice(voiceCost);
    if (voice == nullptr) return;
    // The slot holds whatever its last owner left: the voice is ours, at rest, before anything
    // (a note-off before its start, a fade) can reach it.
    FM6Voice::setUp(voice, this);
    voice->key = m.key;
    const int32_t t = std::max(m.delay, 0);
    if (dispatchingMidiEvent)
    {
        FM6Voice::noteOn(voice, m, this, t);
        return;
    }
    FM6Voice& v = FM6Voice::of(voice);
    v.startDelay = t;
    v.legatoCountdown = 0;
    queueEvent(voice, eventStart, m, t + 1, 0.0f, false);
}

void FM6::legatoNote(TarnVoice* found, const TarnMidiEvent& m)
{
    const int32_t t = std::max(m.delay, 0);
    const bool glide = !hasQueuedNoteEvent(t, m.key) && !retriggerMode;
    heldNotes.noteOn(m);
    allSoundOff = false;
    if (dispatchingMidiEvent)
    {
        TarnVoice* first = activeHead;
        FM6Voice& v = FM6Voice::of(first);
        v.legatoCountdown = t;
        if (t < 1)
        {
            v.legatoPending = false;
            first->state = FM6Voice::stateHeld;
            if (glide)
                FM6Voice::retarget(first, m.key, m.value);
            else
                FM6Voice::noteOn(first, m, this, 0);
        }
        else
        {
            v.deferredMessage = m;
            v.deferredRetrigger = !glide;
            v.deferredKeyUp = false;
        }
        return;
    }
    if (queueEvent(found, eventLegato, m, t + 1, glide ? 0.0f : 1.0f, true))
    {
        found->eventQueued = false;
        FM6Voice& v = FM6Voice::of(found);
        v.legatoPending = true;
        // Kept so that a note-off before the event runs can see which key it brings.
        v.deferredMessage = m;
        v.deferredKeyUp = false;
    }
}

void FM6::handleNoteEvent(const NoteEvent* event)
{
    if (event == nullptr || event->voice == nullptr || event->eventId != event->voice->eventId) return;
    NotePayload p;
    std::memcpy(&p, event->payload, sizeof p);
    TarnVoice* voice = event->voice;
    if (p.kind == eventStart)
    {
        FM6Voice::noteOn(voice, p.message, this, p.startCountdown);
        return;
    }
    if (p.kind != eventLegato) return;
    FM6Voice& v = FM6Voice::of(voice);
    v.legatoCountdown = p.startCountdown;
    if (p.startCountdown < 1)
    {
        v.legatoCountdown = 0;
        v.legatoPending = false;
        voice->state = FM6Voice::stateHeld;
        if (p.retrigger > 0.0f)
            FM6Voice::noteOn(voice, p.message, this, 0);
        else
            FM6Voice::retarget(voice, p.message.key, p.message.value);
        return;
    }
    v.deferredMessage = p.message;
    v.deferredRetrigger = p.retrigger > 0.0f;
}

void FM6::noteOff(const TarnMidiEvent& m)
{
    const int32_t b = m.key;
    const bool fromPedal = b >= 128;
    const int32_t key = fromPedal ? b - 128 : b;
    bool hasSuccessor = false;
    TarnMidiEvent successor;
    if (!fromPedal)
        if (const TarnMidiEvent* r = heldNotes.noteOff(key))
        {
            successor = *r;
            hasSuccessor = true;
        }
    auto toSuccessor = [&](TarnVoice* voice, FM6Voice& v)
    {
        allSoundOff = false;
        if (dispatchingMidiEvent)
        {
            TarnVoice* first = activeHead;
            FM6Voice& f = FM6Voice::of(first);
            f.legatoCountdown = 0;
            f.legatoPending = false;
            first->state = FM6Voice::stateHeld;
            FM6Voice::retarget(first, successor.key, successor.value);
            return;
        }
        v.startDelay = 0;
        v.legatoCountdown = 0;
        if (queueEvent(voice, eventLegato, successor, 0, 0.0f, true))
        {
            voice->eventQueued = false;
            v.legatoPending = true;
            v.deferredMessage = successor;
            v.deferredKeyUp = false;
        }
    };
    for (TarnVoice* voice = activeHead; voice != nullptr; voice = voice->nextInUser)
    {
        FM6Voice& v = FM6Voice::of(voice);
        // A legato change to this key that lands one sample after this note-off (or is still
        // queued for offset 0): the voice does not sound the key yet, and once it did, no later
        // note-off would find it. The change is dropped, or, with the pedal down, lands held by it.
        if (!fromPedal && voice->key != key && voice->state > 1 && v.deferredMessage.key == key &&
            (v.legatoCountdown == 1 ||
             (v.legatoPending && v.legatoCountdown == 0 && v.deferredMessage.delay <= 0)))
        {
            if (sustainPedal)
            {
                v.deferredKeyUp = true;
                continue;
            }
            voice->eventId = -1;
            v.legatoPending = false;
            v.legatoCountdown = 0;
            if (hasSuccessor && voiceLimit == 1)
            {
                if (successor.key != voice->key) toSuccessor(voice, v);
            }
            else
                FM6Voice::release(voice);
            continue;
        }
        // A start more than one sample away belongs to a later press of the key. One sample away
        // is a note-on at this very offset (starts land one sample after their offset): skipping
        // it would leave that note sounding with its key up.
        if (voice->key != key || v.startDelay > 1 || v.legatoCountdown != 0) continue;
        if (fromPedal ? voice->state != FM6Voice::statePedal : voice->state <= 0) continue;
        if (sustainPedal && (fromPedal || voice->state > 1))
        {
            voice->state = FM6Voice::statePedal;
            continue;
        }
        if (hasSuccessor && voiceLimit == 1)
        {
            toSuccessor(voice, v);
            continue;
        }
        FM6Voice::release(voice);
    }
}

void FM6::controller(int32_t number, int32_t value)
{
    auto setSource = [&](int32_t source, float v)
    {
        controllers[source] = v;
        modulation.buffers.sources[source] = v;
    };
    const float unit = float(value) / 127.0f;
    switch (number)
    {
    case 1:
        setSource(Source::modWheel, unit);
        break;
    case 2:
        setSource(3, unit);
        break;
    case 4:
        setSource(4, unit);
        break;
    case 7:
        volume = float(value * value) * 0.00037200074f;
        break;
    case 11:
        setSource(Source::expression, float(value) * 0.007874016f);
        break;
    case 64:
        sustainPedalController(value, FM6Voice::statePedal);
        break;
    case 65:
        setSource(6, unit);
        break;
    case 66:
        setSource(7, unit);
        break;
    case 68:
        setSource(5, unit);
        break;
    case 120:
        if (allSoundOff) break;
        allSoundOff = true;
        heldNotes.clear();
        for (TarnVoice* voice = activeHead; voice != nullptr; voice = voice->nextInUser)
            FM6Voice::fadeOut(voice);
        for (Fm6Effect& slot : effectSlots)
            slot.clear();
        break;
    case 121:
        for (TarnVoice* voice = activeHead; voice != nullptr; voice = voice->nextInUser)
        {
            FM6Voice::of(voice).channelPressure = 0.0f;
            FM6Voice::of(voice).polyPressure = 0.0f;
        }
        setSource(Source::modWheel, 0.0f);
        setSource(Source::expression, 1.0f);
        for (int32_t j = 3; j <= 10; ++j)
            setSource(j, 0.0f);
        pitchBendFactor = 1.0f;
        volume = 6.0f;
        sustainPedal = false;
        releasePedalHeldVoices(FM6Voice::statePedal);
        break;
    case 123:
        for (TarnVoice* voice = activeHead; voice != nullptr; voice = voice->nextInUser)
        {
            const FM6Voice& v = FM6Voice::of(voice);
            if (v.startDelay != 0 || voice->eventQueued || v.legatoPending) continue;
            FM6Voice::fadeOut(voice);
            heldNotes.removeNote(voice->key);
        }
        break;
    default:
        break;
    }
}
} // namespace Duzar::Ruzave::FM6
