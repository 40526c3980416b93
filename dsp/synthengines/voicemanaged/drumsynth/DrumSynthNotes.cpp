// Note handling, the render cache and the pre-render voice of DrumSynth.
#include "dsp/foundation/PitchEvent.h"
#include "dsp/patch/content/Sample.h"
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynth.h"
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynthVoice.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Duzar::Ruzave
{
namespace
{
/** The engine's part of a note event, in the payload's byte order. */
struct HitPayload
{
    // The struct crosses the event queue as raw bytes and handleNoteEvent copies it back with
    // memcpy, so its members must stay trivially copyable.
    int32_t mode;
    TarnMidiEvent message;
    DrumSynth* engine;
    int32_t startDelay;
    float pitchRatio;
};
// handleNoteEvent copies sizeof(HitPayload) bytes out of the event, so a larger struct would read
// past the payload.
static_assert(sizeof(HitPayload) <= sizeof(GROVOVoiceManagedDSP::NoteEvent::payload),
              "the hit fits the note event");

constexpr int32_t controllerAllSoundOff = 120;
constexpr int32_t controllerAllNotesOff = 123;
} // namespace

// The larger of the two voice layouts, rounded up to a multiple of 32: 100 bytes give 131 / 32 =
// 4, so 128. noteOn refuses to play from a pool with smaller slots.
size_t DrumSynth::voiceSize()
{
    const size_t bytes = std::max(TarnVoice::engineStateOffset + sizeof(Voice::State), sizeof(Voice));
    return (bytes + 31) / 32 * 32;
}

const int16_t* const* DrumSynth::getBandTables(int32_t spectrum) const
{
    if (spectrum < 0 || spectrum >= spectrumCount) return nullptr;
    return &bandData[spectrum * bandsPerSpectrum];
}

// The shortest of the spectrum's band tables bounds them all, so one index is valid in each. A
// single missing band gives 0.
int32_t DrumSynth::getBandTableLength(int32_t spectrum) const
{
    if (spectrum < 0 || spectrum >= spectrumCount) return 0;
    // Reading the stated length of a shorter file would run past its end.
    int32_t length = bandTableLengths[spectrum];
    for (int32_t b = 0; b < bandsPerSpectrum; ++b)
    {
        const Sample* table = bandSamples[spectrum * bandsPerSpectrum + b];
        if (table == nullptr) return 0;
        // The minimum is taken in 64 bits before narrowing, so a very large frame count cannot
        // wrap to a negative length.
        length = std::min(length, int32_t(std::min<int64_t>(table->frames, bandTableLengths[spectrum])));
    }
    return length;
}

bool DrumSynth::handleMidiMessage(const uint8_t* message, int64_t)
{
    if (message == nullptr) return true;
    const TarnMidiEvent event = TarnMidiEvent::fromBytes(message);
    switch (event.kindOf())
    {
    case TarnMidiEvent::noteOn:
        if (event.value == 0)
            noteOff(event);
        else
            noteOn(event);
        break;
    case TarnMidiEvent::noteOff:
    // The two kinds differ in timing: noteOff requeues a delayed event of its own kind, while 0x80
    // acts at once. The controller kinds below are split the same way.
    case 0x80:
        noteOff(event);
        break;
    case TarnMidiEvent::controller:
    case 0xB0:
        controllerChange(event);
        break;
    case TarnMidiEvent::choke:
        choke(event.key);
        break;
    default:
        break;
    }
    return true;
}

// The answer starts at 0, so an observer that writes nothing refuses the voice, as does having no
// observer.
bool DrumSynth::mayStartVoice(int32_t cost)
{
    if (observer == nullptr) return false;
    int32_t answer = 0;
    observer->notify(this, kindMayStartVoice, cost, &answer, int64_t(sizeof answer), 0.0f);
    return answer == 1;
}

// A held voice that the next note may glide instead of replacing; noteOn and choke therefore leave
// it sounding.
bool DrumSynth::isLegatoVoice(TarnVoice& voice)
{
    return componentOn[kick9] && Voice::of(voice).held && !glideOff && currentInstrument == 0 && chromatic;
}

// Moves a recording voice to plain playing. Returns true if the voice still sounds and the caller
// may release it, false if it was killed here.
bool DrumSynth::stopRecording(TarnVoice& voice, bool ask, int32_t handOffCost)
{
    Voice::State& s = Voice::of(voice);
    // Another voice is already finishing the recording, or the cache is complete, so nothing needs
    // handing over.
    if (activePreRenderVoice != nullptr || cacheValid)
    {
        s.mode = Voice::play;
        return true;
    }
    if (voice.eventQueued || s.startDelay > 0)
    {
        // It has recorded nothing: whatever the cache holds is not this hit.
        liveRecording = false;
        recordingInterrupted = true;
        s.mode = Voice::play;
        Voice::kill(voice, s);
        return false;
    }
    if (!ask || mayStartVoice(handOffCost))
    {
        // The copy carries on recording from the exact state reached so far, while the audible
        // voice is free to fade without spoiling the cache.
        Voice& pre = *preRenderVoice;
        static_cast<TarnVoice&>(pre) = voice;
        // The base copy brought the slot's links and owner along; they are cleared because the
        // copy belongs to no list.
        pre.nextInUser = nullptr;
        pre.nextInPatch = nullptr;
        pre.owner = nullptr;
        pre.fields = s;
        pre.cost = handOffCost;
        pre.noteId = nextNoteId();
        pre.fields.mode = Voice::recordOnly;
        // From here renderVoices ends the recording when the pre-render voice finishes, not when
        // the active list empties.
        liveRecording = false;
        activePreRenderVoice = &pre;
        // Balanced by kindVoiceEnded in advancePreRenderVoice; a hand-off of cost 0 reports
        // neither.
        if (handOffCost != 0) notifyVoiceCost(kindVoiceStarted, handOffCost);
    }
    else
        recordingInterrupted = true;
    s.mode = Voice::play;
    return true;
}

void DrumSynth::setUpTakenVoice(TarnVoice& voice, const TarnMidiEvent& message, int32_t mode, int32_t offset)
{
    // Until its start runs the slot still holds its previous hit: a cancel or a render before
    // then must find no level, and a kill no old state to fade.
    Voice::State& s = Voice::of(voice);
    s.startDelay = offset;
    s.glideDelay = 0;
    s.held = true;
    s.glideNote = -1;
    s.mode = mode;
    s.engine = this;
    // The same counter goes out in this hit's choke message, which is how choke recognises and
    // spares this voice.
    s.noteCounter = noteCounter;
    s.amplitude = 0.0f;
    s.time = 0.0f;
    s.playbackPosition = 0;
    s.playbackGain = 0.0f;
    s.playbackDecay = 0.0f;
    for (int32_t c = 0; c < componentCount; ++c)
    {
        s.on[c] = false;
        s.level[c] = 0.0f;
        s.decay[c] = 0.0f;
        s.hold[c] = 0.0f;
        s.floorApplied[c] = true;
    }
    s.resonatorEnvelope = 0.0f;
    s.resonatorStep = 0.0f;
    voice.state = 4;
    voice.key = message.key;
}

bool DrumSynth::queueHit(TarnVoice& voice, const TarnMidiEvent& message, int32_t mode, int32_t offset,
                         float ratio)
{
    return queueNotePayload(&voice, HitPayload{mode, message, this, offset, ratio}, false);
}

// Queues a choke at the hit's own offset, so older voices stop when the new one starts. The
// counter is sent before it advances, and wraps from 99 to 0.
void DrumSynth::sendChoke(int32_t offset)
{
    const uint8_t message[2] = {TarnMidiEvent::choke, noteCounter};
    insertMidiEvent(offset, message, 2);
    lastNoteCounter = noteCounter;
    noteCounter = uint8_t((noteCounter + 1) % 100);
}

// Releases what sounds, applies velocity to its macro, then takes one of three routes: glide a
// held voice, replay the cache, or synthesise the hit, recording it where allowed.
void DrumSynth::noteOn(const TarnMidiEvent& message)
{
    if (!modelLoaded) return;
    // Slots too small for the voice would be written past their ends.
    if (getPool() == nullptr || getPool()->getVoiceSize() < voiceSize()) return;
    const int32_t offset = std::max(0, message.delay);
    const int32_t note = message.key;
    const int32_t velocity = boundedVelocity(message.value);

    // A hit at a later offset leaves the sounding voices alone here; the choke queued with it
    // releases them in time.
    if (offset == 0 || dispatchingMidiEvent)
        for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
        {
            if (isLegatoVoice(*v)) continue;
            if (Voice::of(*v).mode == Voice::playAndRecord && !stopRecording(*v, true, voiceCost / 2))
                continue;
            Voice::release(*v, Voice::of(*v), true);
        }

    if (velocity2Target >= 1 && velocity2Target <= macroCount)
    {
        const float x = float(velocity) / 127.0f;
        const float a = velocity2Amount;
        const int32_t slot = velocity2Target - 1;
        // Full velocity leaves the macro at its own value. At x = 0.5 with a macro of 0.8, an
        // amount of 0.6 gives -0.5 * 0.6 + 0.8 = 0.5, while -0.6 gives 1.1, clamped to 1.
        const float m = std::clamp((a > 0.0f ? x - 1.0f : 1.0f - x) * std::fabs(a) + values[rowMacro1 + slot],
                                   0.0f, 1.0f);
        // The flag is restored after applyMacro, so that a repeated velocity can still use the
        // cache; a changed one sets it below.
        const bool dirty = parametersDirty;
        applyMacro(slot, m);
        parametersDirty = dirty;
    }

    auto grainRandom = [&](int32_t g)
    {
        return componentOn[grain1 + g] &&
               settings->grain[g].grainMode == GrainNoiseModel::envelopeRandomSeedMode;
    };
    // With kick9 on, or a grain drawing a random seed, the hit starts in play mode and is not
    // recorded.
    const bool recordingAllowed = !componentOn[kick9] && !grainRandom(0) && !grainRandom(1);
    // Semitones from note 36, at most two octaves either way: note 48 gives step 12 and a ratio of
    // about 2, note 72 gives 24 and about 4.
    const int32_t step = std::clamp(note - 36, -24, 24);
    const float ratio = chromatic ? std::pow(1.0594631f, float(step)) : 1.0f;
    const bool pitched = componentOn[kick9] || componentOn[kick] || componentOn[modal1] ||
                         componentOn[modal2] || componentOn[resonator];
    // The cache holds one pitch and one velocity. A new step matters only to the pitched
    // components, a new velocity only when it drives a macro.
    if ((pitched && step != lastPitchStep) || (velocity2Target != 0 && velocity != lastVelocity))
        parametersDirty = true;

    const bool legatoLine = componentOn[kick9] && !glideOff && chromatic;
    if (legatoLine && currentInstrument == 0 && activeHead != nullptr)
        for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
        {
            Voice::State& s = Voice::of(*v);
            // Only a held voice that is already playing, with no start or glide pending, can take
            // the new note.
            if (v->eventQueued || !s.held || s.mode != Voice::play || s.startDelay != 0 ||
                s.glideDelay != 0 || hasQueuedNoteEvent(offset, v->key))
                continue;
            Voice::glideTo(*v, s, this, note, offset, ratio);
            monoNote = note;
            return;
        }
    // No voice could glide. While monoNote is set and has no queued event, the new note is
    // dropped; noteOff clears monoNote to -1.
    if (legatoLine && monoNote >= 0 && !hasQueuedNoteEvent(offset, monoNote)) return;
    if (componentOn[kick9]) monoNote = note;

    lastPitchStep = step;
    lastVelocity = velocity;

    if (cacheWritePosition > 0 && !parametersDirty && cacheValid)
    {
        // Event space and the observer's consent are checked before a slot is taken. A dispatched
        // hit starts directly and needs no event space.
        if ((!hasEventSpace() && !dispatchingMidiEvent) || !mayStartVoice(playbackVoiceCost)) return;
        TarnVoice* voice = startVoice(playbackVoiceCost);
        if (voice == nullptr) return;
        setUpTakenVoice(*voice, message, Voice::playBack, offset);
        // The first loop has already released the other voices in this case, so no choke is sent.
        if (dispatchingMidiEvent)
        {
            Voice::start(*voice, Voice::of(*voice), message, this, Voice::playBack, offset, ratio);
            return;
        }
        if (!queueHit(*voice, message, Voice::playBack, offset, ratio)) return;
        sendChoke(offset);
        return;
    }

    // For a later hit the first loop did not run, so a recorder is handed off here; once begun, it
    // keeps sounding until the choke.
    for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
        if (Voice::of(*v).mode == Voice::playAndRecord) stopRecording(*v, true, voiceCost / 2);
    // There is one cache and one pre-render voice, so a hit arriving while an earlier one is still
    // being finished only plays.
    const int32_t mode =
        !recordingAllowed || activePreRenderVoice != nullptr ? Voice::play : Voice::playAndRecord;
    if ((!hasEventSpace() && !dispatchingMidiEvent) || !mayStartVoice(voiceCost)) return;
    TarnVoice* voice = startVoice(voiceCost);
    if (voice == nullptr) return;
    setUpTakenVoice(*voice, message, mode, offset);
    if (dispatchingMidiEvent)
    {
        Voice::start(*voice, Voice::of(*voice), message, this, mode, offset, ratio);
        return;
    }
    if (!queueHit(*voice, message, mode, offset, ratio)) return;
    // Set only once the hit is queued, so a failed queue leaves the old cache usable. The cache
    // becomes valid again when renderVoices closes the recording.
    if (mode == Voice::playAndRecord)
    {
        parametersDirty = false;
        cacheValid = false;
        recordingInterrupted = false;
        recording = true;
        liveRecording = true;
    }
    sendChoke(offset);
}

void DrumSynth::choke(uint8_t counter)
{
    // Only the newest hit's choke counts: with hits 7 and 8 queued, choke 7 does nothing and choke
    // 8 releases every voice but its own and a legato one.
    if (counter != lastNoteCounter) return;
    for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
    {
        Voice::State& s = Voice::of(*v);
        if (s.noteCounter == counter || isLegatoVoice(*v)) continue;
        if (s.mode == Voice::playAndRecord && !stopRecording(*v, false, 0)) continue;
        if (v->state >= 2) Voice::release(*v, s, true);
    }
}

void DrumSynth::noteOff(const TarnMidiEvent& message)
{
    if (message.kindOf() == TarnMidiEvent::noteOff && message.delay > 0)
    {
        queueMidiEvent(message.delay, message.bytes(), 8);
        return;
    }
    if (message.value != 0) return;
    const int32_t note = message.key;
    if (activeHead == nullptr)
    {
        // Without this the finished note would go on blocking legato notes in noteOn.
        if (monoNote == note) monoNote = -1;
        return;
    }
    for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
    {
        Voice::State& s = Voice::of(*v);
        // A voice still waiting to start or glide belongs to a later note, so this note-off must
        // not end it.
        const bool due = s.startDelay == 0 && s.glideDelay == 0;
        bool matched = false;
        if (!oneShot && due && Voice::soundingNote(*v, s) == note)
        {
            if (s.mode != Voice::playAndRecord || stopRecording(*v, false, 0)) Voice::release(*v, s, false);
            matched = true;
        }
        // held falls even in one-shot mode: the voice rings on but can no longer be glided.
        if (due && (v->key == note || s.glideNote == note))
        {
            s.held = false;
            matched = true;
        }
        if (matched) monoNote = -1;
    }
}

void DrumSynth::controllerChange(const TarnMidiEvent& message)
{
    const int32_t number = message.key;
    if (message.kindOf() == TarnMidiEvent::controller && message.delay > 0)
    {
        // Queued one frame early, 64 becoming 63, so that it runs ahead of a hit at the same
        // offset.
        const int32_t offset = number == controllerAllNotesOff ? message.delay - 1 : message.delay;
        queueMidiEvent(offset, message.bytes(), 8);
        return;
    }
    if (number != controllerAllNotesOff && number != controllerAllSoundOff) return;
    // All-notes-off spares voices that have yet to start; all-sound-off kills those too.
    for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
        if (number == controllerAllSoundOff || Voice::of(*v).startDelay == 0) Voice::kill(*v, Voice::of(*v));
    // A pre-render voice is outside the active list and survives the kills, so its recording may
    // finish.
    if (recording && activePreRenderVoice == nullptr)
    {
        recording = false;
        cacheValid = false;
    }
}

void DrumSynth::handleNoteEvent(const NoteEvent* event)
{
    // freeVoice sets the slot's eventId to -1, so an event left over from a freed or reused slot
    // fails this test.
    if (event == nullptr || event->voice == nullptr || event->eventId != event->voice->eventId) return;
    HitPayload payload;
    std::memcpy(&payload, event->payload, sizeof payload);
    Voice::start(*event->voice, Voice::of(*event->voice), payload.message, payload.engine, payload.mode,
                 payload.startDelay, payload.pitchRatio);
}

// Renders with no outputs, so the rest of the hit reaches the cache unheard.
void DrumSynth::advancePreRenderVoice(int32_t frames)
{
    Voice* pre = activePreRenderVoice;
    if (pre == nullptr) return;
    if (Voice::render(*pre, pre->fields, nullptr, nullptr, frames)) return;
    if (pre->cost != 0) notifyVoiceCost(kindVoiceEnded, pre->cost);
    activePreRenderVoice = nullptr;
}

void DrumSynth::renderVoices(const float* const*, float* const* outputs, int64_t frames, int64_t* flags,
                             int64_t offset)
{
    const auto n = int32_t(std::max<int64_t>(frames, 0));
    // The hand-off runs at half speed, 64 frames in a block of 128, in keeping with the voiceCost
    // / 2 that noteOn gives it.
    if (n >= 3) advancePreRenderVoice(n / 2);
    if (noteEventsPending) processNoteEvents();
    // A live recording ends with the last active voice, a handed-off one with the pre-render
    // voice.
    if (recording &&
        ((activeHead == nullptr && liveRecording) || (activePreRenderVoice == nullptr && !liveRecording)))
    {
        recording = false;
        // A recording cut short without a hand-off is not this hit: the next hit records again.
        cacheValid = !recordingInterrupted;
        recordingInterrupted = false;
    }
    const bool haveOutputs = outputs != nullptr && outputs[0] != nullptr && outputs[1] != nullptr;
    processVoices(haveOutputs ? outputs : nullptr, frames, flags, offset,
                  [&](TarnVoice* voice, float* left, float* right, int32_t count)
                  {
                      if (Voice::render(*voice, Voice::of(*voice), left, right, count)) return true;
                      if (voice->cost != 0) notifyVoiceCost(kindVoiceEnded, voice->cost);
                      return false;
                  });
    // A tail of zeros adds nothing: the loop is skipped.
    if (haveOutputs && (declickLeft != 0.0f || declickRight != 0.0f))
        addDeclickTail(outputs[0] + offset, outputs[1] + offset, frames, declickFactor);
}

void DrumSynth::stealVoice(TarnVoice* voice, float*)
{
    if (voice != nullptr) Voice::kill(*voice, Voice::of(*voice));
}

void DrumSynth::freeVoice(TarnVoice* voice, float* declick)
{
    if (voice == nullptr) return;
    // The slot goes while still recording, so the cache is incomplete and must not become valid.
    if (Voice::of(*voice).mode == Voice::playAndRecord) recordingInterrupted = true;
    voice->eventId = -1;
    TarnVoiceUser::freeVoice(voice, declick);
}
} // namespace Duzar::Ruzave
