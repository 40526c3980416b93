/*
 * Plays an electric piano: a decaying tine tone with optional bell and noise goes through two
 * pickup responses and a soft clip. MIDI messages reserve voices and queue their starts, startNote
 * turns the engine's parameters into per-voice values, and renderPiece mixes the voices before the
 * output gain and tremolo. beginVoice settles what a voice needs for the block and picks one of
 * sixteen loops, which renderFourVoices can replace for four voices at once; finishVoice must
 * follow each rendered voice. All voices share the engine's noise buffers, lane counter and random
 * generator, so the order in which they run is part of the result.
 */
#include "dsp/synthengines/voicemanaged/electricpiano/ElectricPianoModel.h"

#include "dsp/effects/modulation/VintageTremolo.h"
#include "dsp/foundation/PitchEvent.h"
#include "dsp/foundation/Random.h"
#include "dsp/patch/voices/TarnMidiEvent.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include <emmintrin.h>

namespace Duzar::Ruzave
{
namespace
{
// ln 2 / 12 to seven digits, not the shared logSemitone: the piano's tuning keeps its own rounding.
constexpr float logSemitone = 0.0577622f;

/** Sine-like on a phase in [−1, 1): zero at −1, 0 and 1, about ±0.33 at ±0.5. */
inline float tineShape(float x)
{
    // The polynomial 0.5x⁵ − 1.5x³ + x. At 0.5 it gives 0.328. Its slope is −1 at both ends, so
    // the phase wrap from 1 to −1 makes no corner.
    return (0.5f * x * x - 1.5f) * (x * x * x) + x;
}

/** Payload of a queued note: a tag, the message, the engine, the start offset. */
constexpr size_t payloadMessage = 4;
// The fields are packed without alignment, so they must be written and read with memcpy at these
// offsets, the same ones in handleMidiMessage and handleNoteEvent.
constexpr size_t payloadEngine = payloadMessage + sizeof(TarnMidiEvent);
constexpr size_t payloadDelay = payloadEngine + sizeof(ElectricPianoModel*);
static_assert(payloadDelay + sizeof(int32_t) <= sizeof(GROVOVoiceManagedDSP::NoteEvent::payload),
              "the note fits its event");
} // namespace

// ---- MIDI and notes ---------------------------------------------------------------------------

bool ElectricPianoModel::handleMidiMessage(const uint8_t* message, int64_t)
{
    // False means the message is not one for this engine. A note-on that finds no room or no
    // permission still answers true, since it has been dealt with.
    if (message == nullptr) return false;
    TarnMidiEvent event = TarnMidiEvent::fromBytes(message);
    uint8_t kind = event.kindOf();
    if (kind < 0x10 || kind >= 0xC0) return false;
    if (kind == 0x50 || kind == 0x60 || kind == 0x70 || kind == 0x90 || kind == 0xA0) return false;
    const int32_t delay = event.delay;
    // A velocity byte past MIDI's plays as the loudest note.
    if (kind == TarnMidiEvent::noteOn) event.value = uint8_t(boundedVelocity(event.value));
    // A note-on with velocity 0 is a note-off. The event's own kind is changed too, because the
    // event's bytes, not the original message, are deferred below.
    if (kind == TarnMidiEvent::noteOn && event.value == 0)
    {
        kind = TarnMidiEvent::noteOff;
        event.kind = uint8_t((event.kind & 0x0F) | TarnMidiEvent::noteOff);
    }
    switch (kind)
    {
    case TarnMidiEvent::noteOn:
    {
        // Note-ons stop at key 127; in a note-off, keys from 128 up carry the pedal's release
        // instead.
        if (event.key >= 128) return true;
        // While an event is being dispatched the note starts directly and needs no room in the
        // queue.
        if (!hasEventSpace() && !dispatchingMidiEvent) return true;
        if (observer == nullptr) return true;
        // Slots too small for the voice would be written past their ends.
        if (getPool() == nullptr || getPool()->getVoiceSize() < voiceSize) return true;
        // The observer must set this to 1 to allow the voice. Starting from 0, an observer that
        // gives no answer refuses it.
        int32_t answer = 0;
        observer->notify(this, kindMayStartVoice, noteCost, &answer, int64_t(sizeof answer), 0.0f);
        if (answer != 1) return true;
        TarnVoice* voice = startVoice(noteCost);
        if (voice == nullptr) return true;
        Voice* v = state(voice);
        // Until its start runs the slot holds its last note: without an engine it ends at its
        // first render, and its key is this note's so that a note-off finds it.
        v->engine = nullptr;
        voice->key = event.key;
        if (dispatchingMidiEvent)
        {
            startNote(voice, event.key, event.value, this, delay);
            return true;
        }
        // Kept in the slot while the start is queued, so that startPending can tell a later note
        // from one due now.
        v->startDelay = delay;
        NoteEvent note;
        note.voice = voice;
        const int32_t tag = 16;
        // A queued note at offset 0 therefore starts at sample 1, and startPending allows for the
        // extra one.
        const int32_t startOffset = delay + 1;
        ElectricPianoModel* self = this;
        std::memcpy(note.payload, &tag, sizeof tag);
        std::memcpy(note.payload + payloadMessage, &event, sizeof event);
        std::memcpy(note.payload + payloadEngine, &self, sizeof self);
        std::memcpy(note.payload + payloadDelay, &startOffset, sizeof startOffset);
        queueNoteEvent(&note, false);
        return true;
    }
    case TarnMidiEvent::noteOff:
        // A note-off that is deferred comes back later through this same switch; when deferMessage
        // declines, it takes effect at once.
        if (deferMessage(delay, event.bytes(), 8)) return true;
        noteOff(event.key);
        return true;
    case 0x80:
        noteOff(event.key);
        return true;
    case TarnMidiEvent::pitchBend:
    {
        if (deferMessage(delay, message, 16)) return true;
        // A message that cannot be decoded leaves the pitch as it was. The factor is a frequency
        // ratio: 12 semitones give about 2. Sounding voices pick it up in beginVoice.
        if (const auto pitch = decodePitchEvent(event.bend, event.key, event.value, event.semitoneOffset))
            pitchFactor = std::exp(pitch->semitones() * 0.0577622652f);
        return true;
    }
    case TarnMidiEvent::controller:
        if (deferController(delay, event.key, message)) return true;
        [[fallthrough]];
    case 0xB0:
        handleController(event.key, event.value);
        return true;
    default:
        return true;
    }
}

// Clearing held matters as much as the new coefficient: beginVoice would otherwise put the held
// decay back at the next block.
void ElectricPianoModel::releaseVoice(TarnVoice* voice)
{
    Voice* v = state(voice);
    v->held = false;
    v->amplitudeCoefficient = releaseCoefficient;
}

bool ElectricPianoModel::startPending(TarnVoice* voice)
{
    // A queued start holds its message's delay; a set-up voice holds its offset + 1, so one
    // sample left is a note-on at this very offset: skipping it would leave that note sounding
    // with its key up.
    const Voice* v = state(voice);
    // A null engine marks a start that is still queued. A queued delay of 0 or a set-up delay of 1
    // does not count as pending, while a set-up delay of 5 does.
    return v->engine == nullptr ? v->startDelay > 0 : v->startDelay > 1;
}

void ElectricPianoModel::noteOff(int32_t key)
{
    // Keys from 128 up mean that the pedal lets go of key − 128, so 188 releases key 60, and only
    // where the voice is in state 2, held by the pedal.
    const bool pedalRelease = key >= 128;
    const int32_t k = pedalRelease ? key - 128 : key;
    for (TarnVoice* voice = getFirstVoice(); voice != nullptr; voice = voice->nextInUser)
    {
        if (voice->key != k || startPending(voice)) continue;
        if (pedalRelease ? voice->state != 2 : voice->state <= 0) continue;
        // With the pedal down the voice moves to state 2 and keeps its held decay. Every matching
        // voice is treated, since one key may have several.
        if (voice->state >= 2 && sustainPedal)
            voice->state = 2;
        else
            releaseVoice(voice);
        // handleNoteEvent compares ids, so a start still queued under the old id is dropped and
        // cannot sound after its key went up.
        voice->eventId = -1;
    }
}

void ElectricPianoModel::handleController(int32_t number, int32_t value)
{
    switch (number)
    {
    case 1:
    {
        const float x = float(value) / 127.0f;
        // The wheel moves the same parameter as the control itself, so the observer is told the
        // new value.
        setParameter(pTremoloDepth, x);
        if (observer != nullptr) observer->notify(this, vqObserver::kindValue, pTremoloDepth, nullptr, 0, x);
        break;
    }
    case 7:
    case 11:
        // Both controllers write one volume, so the later message wins; they do not multiply.
        volume = float(value) * (1.0f / 127.0f);
        break;
    case 64:
        sustainPedalController(value, 2);
        break;
    case 121:
        // Resets volume, bend and pedal, but leaves the tremolo depth where controller 1 put it.
        volume = 1.0f;
        pitchFactor = 1.0f;
        handleController(64, 0);
        break;
    case 123:
        // Releases sounding voices even with the pedal down. Voices still waiting for their start
        // are passed over.
        for (TarnVoice* voice = getFirstVoice(); voice != nullptr; voice = voice->nextInUser)
            if (state(voice)->startDelay <= 0) releaseVoice(voice);
        break;
    default:
        break;
    }
}

void ElectricPianoModel::handleNoteEvent(const NoteEvent* event)
{
    // The slot may have been released or given to another note since the event was queued; the ids
    // then differ and the start is dropped.
    if (event == nullptr || event->voice == nullptr || event->eventId != event->voice->eventId) return;
    TarnMidiEvent note;
    ElectricPianoModel* engine = nullptr;
    int32_t startOffset = 0;
    std::memcpy(&note, event->payload + payloadMessage, sizeof note);
    std::memcpy(&engine, event->payload + payloadEngine, sizeof engine);
    std::memcpy(&startOffset, event->payload + payloadDelay, sizeof startOffset);
    startNote(event->voice, note.key, note.value, engine, startOffset);
}

// ---- the voice --------------------------------------------------------------------------------

float ElectricPianoModel::heldCoefficient(int32_t key) const
{
    // Key 60 gets the plain fall per sample. With key tracking 1, key 80 gets exp(1), about 2.7
    // times that fall, so a negative fall makes high notes die sooner.
    return 1.0f + std::exp((float(key) - 60.0f) * values[pDecayKeytrack] * 0.05f) * decayFallBelowOne;
}

void ElectricPianoModel::startNote(TarnVoice* voice, int32_t key, int32_t velocity,
                                   ElectricPianoModel* engine, int32_t startDelay)
{
    Voice* v = state(voice);
    const float sr = engine->sampleRate;
    // Shadows the member of the same name, so every setting comes from the engine passed in.
    const float* values = engine->values.get();
    const float k = float(key);

    voice->eventQueued = false;
    v->startDelay = startDelay;
    voice->key = key;
    v->engine = engine;

    // With the clip setting from 0 to 1 the drive runs from 0.1 to 20.1.
    v->clipDrive = 20.0f * values[pPickupClip] + 0.1f;
    v->clipKnee = 1.0f;
    v->clipThreshold = 1.0f;
    // These make the curve z − 0.25z², which reaches 1 at z = 2 with a slope of 0, so the flat
    // part above joins without a corner.
    v->clipK2 = -0.25f;
    v->clipK1 = 1.0f;
    v->clipK0 = 0.0f;
    // Up to a drive of 4 this cancels the drive for small signals. Beyond that it stays at 0.25,
    // so a drive of 20.1 lifts small signals about five times.
    v->clipCompensation = v->clipDrive > 4.0f ? 0.25f : 1.0f / v->clipDrive;

    // Current and target start equal, so a new note does not slide in from the slot's previous
    // pitch.
    v->pitchTarget = v->pitchCurrent = engine->pitchFactor;

    v->mainPhase = 0.5f;
    // One cycle spans 2 on the phase, hence 880 rather than 440 for key 69. At 44100 Hz that is a
    // step of about 0.01995, or 100 samples a cycle.
    v->mainIncrement = 880.0f * std::exp((k - 69.0f) * logSemitone) / sr;
    v->bellPhase = 0.0f;
    // A tuning track of 1 lets the bell follow the keys; at 0 every key has the same bell pitch.
    v->bellIncrement =
        880.0f * std::exp((float(engine->bellTune) + engine->bellTuneKeytrack * (k - 69.0f)) * logSemitone) /
        sr;

    // Positive tracking pivots at key 24 and dims the bell upward: for c = 0.5, key 75 gives m = 1
    // − 51 · 0.5 · 2 / 103, about 0.505. Negative tracking pivots at key 70 and dims downward: for
    // c = −0.5, key 35 gives 0.5. The far side of each pivot is raised at a quarter of the slope.
    const float c = engine->bellLevelKeytrack;
    float m = 1.0f;
    if (c >= 0.0f)
    {
        const float t = key > 24 ? 2.0f : 0.5f;
        m = 1.0f - (k - 24.0f) * c * t / 103.0f;
    }
    else
    {
        const float t = key < 70 ? 2.0f : 0.5f;
        m = 1.0f + (70.0f - k) / 70.0f * c * t;
    }
    // Strong tracking can push m below 0, and squaring that would bring the bell back. Only values
    // below 1 are squared, so cuts are steepened and boosts are not.
    m = std::max(m, 0.0f);
    const float s = m < 1.0f ? m * m : m;
    v->bellDryLevel = engine->bellDryLevel * s;
    v->bellPickupLevel = engine->bellPickupLevel * s;
    v->bellActive = v->bellDryLevel > 0.01f || v->bellPickupLevel > 0.01f;

    // Bends velocity so that 127 gives almost exactly 1: q is 0.618 and q(1 + q) is 1.000.
    // Velocity 64 gives about 0.41.
    const float q = 0.0048664f * float(velocity);
    const float w = q * (1.0f + q);

    // Lower velocities soften the attack in proportion to attackVelocity; at 0 every note gets
    // attackAmount as it is.
    const float u = engine->attackAmount * (1.0f - (1.0f - w) * engine->attackVelocity);
    if (u >= 0.5f)
    {
        v->attackMode = 1;
        // Runs from 1 at u = 0.5 to 5 at u = 1, and falls back toward 1 in the sample loop.
        v->overshoot = 1.0f + 8.0f * (u - 0.5f);
        v->overshootDecay = engine->peakDecayCoefficient;
        v->ramp = 1.0f;
    }
    else
    {
        v->attackMode = 0;
        const float r = 2.0f * (0.5f - u);
        // The fourth power makes short ramps easy to set: u = 0 takes 0.2 seconds and u = 0.25
        // only 12.5 ms. The added 1 keeps the divisor above 0 and the step at 1 or less.
        v->rampStep = 1.0f / (r * r * r * r * 0.2f * sr + 1.0f);
        v->ramp = v->rampStep;
        v->overshoot = 1.0f;
    }

    const float t = 1.0f - engine->noiseAttackInverse;
    // The same curve for the noise, at most 0.1 seconds when t is 1.
    v->noiseRampStep = 1.0f / (t * t * t * t * 0.1f * sr + 1.0f);
    v->noiseRamp = v->noiseRampStep;

    const float a = engine->velocityToLevel;
    const float b = engine->velocityToCharacter;
    // e sets how hard the pickups are driven and is divided out of the gain again, so character
    // and loudness can follow velocity separately. With b = 0 each note has e = 0.5 and amplitude
    // 0.25. With b = 1, e equals w, which is above 0 because velocity 0 was already turned into a
    // note-off.
    const float e = b * w + (1.0f - b) * 0.5f;
    v->velocityGain = (w * a + 1.0f - a) / e;
    v->amplitude = e * e;
    v->gainTarget = v->gainCurrent = engine->volume * 0.5f * v->velocityGain;

    v->amplitudeCoefficient = engine->heldCoefficient(key);
    v->held = true;

    v->bellAmplitude = 1.0f;
    v->bellDecay = engine->bellDecayCoefficient;

    // Blends the two responses: at 1 the static weight is 0, at 0 the magnetic one is.
    const float g = engine->pickupType;
    const float h = values[pPickupHeight];
    const float d = values[pPickupDistance];
    const float height = 0.07f * h * h;
    v->magneticHeight = height;
    v->staticHeight = 0.7f * height;
    // The added 0.002 keeps the distance above 0 for settings from 0 up, and with it both divisors
    // in the sample loop.
    const float d0 = 0.1f * d * d * d + 0.002f;
    const float distance = d0 * std::exp((k - 48.0f) * values[pPickupKeytrack] * 0.15f);
    v->magneticDistance = distance;
    v->staticDistance = 0.25f * distance;
    // Constant up to a distance of 0.08, then rising in proportion, without a jump at the border.
    const float cw = distance <= 0.08f ? 0.35f : 0.35f * distance / 0.08f;
    v->magneticWeight = cw * distance * g;
    v->staticWeight = (1.0f - g) * (distance + 0.01f) * 0.2f;
    v->staticRest = 0.0f;
    v->restFollow = 0.01f;
    // The magnetic response with the tine at rest. Starting the follower there lets the output
    // begin at about 0 instead of with a step.
    v->magneticRest = -1.0f / (height * height + distance);

    v->noiseLevel = engine->noiseLevel;
    // The remaining noise fields are written only for an active noise part; the loops without
    // noise do not use them.
    v->noiseActive = v->noiseLevel > 0.01f;
    if (v->noiseActive)
    {
        const float x = engine->noiseFrequency;
        const float y = engine->noiseFrequencyKeytrack;
        // The filter's step is capped at 1, where it passes the noise unchanged; a larger step
        // would overshoot its input.
        v->noiseCoefficient =
            std::min(1.0f, 880.0f * std::exp(3.3f * x + logSemitone * y * (k - 69.0f)) / sr);
        v->noiseRandom = engine->noiseRandom;
        v->noiseEnvelope = 1.0f;
        v->noiseDecay = engine->noiseDecayCoefficient;
        v->noiseFilterA = v->noiseFilterB = 0.0f;
        v->noiseJumpPhase = 0.0f;
        const float n = v->noiseRandom;
        // With noiseRandom at 0 the gain is exactly 1. At 0.4 a draw of 0.5 gives 0.2 + 0.6 = 0.8.
        // A new value is drawn 20 times a second.
        v->noiseJumpGain = n * randomUnipolar() + 1.0f - n;
        v->noiseJumpRate = 20.0f / sr;
    }
    // Pitch and gain approach their targets with a time constant of 5 ms, 220.5 samples at 44100
    // Hz.
    v->smoothingStep = 1.0f / (0.005f * sr);
}

namespace
{
/** One block of one voice; the noise and bell parts exist only in the forms that run them.
    Smooth: pitch or gain still moves; when both sit on their targets the per-sample smoothing
    would only add zero, and leaving it out takes its chain off the phase's path. Hard: the
    attack is an overshoot, else a ramp. */
template <bool Noise, bool Bell, bool Smooth, bool Hard>
void renderVoiceSamples(ElectricPianoModel::Voice& voice, const float* noiseA, const float* noiseB,
                        int32_t lane, float* left, float* right, int64_t frames, float& outLeft,
                        float& outRight)
{
    // A local copy: the output stores could otherwise alias the slot and force every field to be
    // reloaded each sample.
    ElectricPianoModel::Voice v = voice;
    float pitchCurrent = v.pitchCurrent;
    float gainCurrent = v.gainCurrent;
    float mainPhase = v.mainPhase;
    float bellPhase = v.bellPhase;
    float amplitude = v.amplitude;
    float bellAmplitude = v.bellAmplitude;
    float noiseEnvelope = v.noiseEnvelope;
    float noiseFilterA = v.noiseFilterA;
    float noiseFilterB = v.noiseFilterB;
    float noiseCoefficient = v.noiseCoefficient;
    float noiseRamp = v.noiseRamp;
    float noiseJumpPhase = v.noiseJumpPhase;
    float noiseJumpGain = v.noiseJumpGain;
    float overshoot = v.overshoot;
    float ramp = v.ramp;
    float magneticRest = v.magneticRest;
    float staticRest = v.staticRest;
    const float pitchTarget = v.pitchTarget;
    const float gainTarget = v.gainTarget;
    const float step = v.smoothingStep;
    const float bellTrack = v.engine->getBellTuneKeytrack();
    const float amplitudeCoefficient = v.amplitudeCoefficient;
    const float clipCeiling = v.clipThreshold + v.clipKnee;
    const float follow = v.restFollow;
    // Starts from the voice's last output, so a block of no frames leaves that value as it is.
    float l = outLeft;
    float r = outRight;

    for (int64_t i = 0; i < frames; ++i)
    {
        if constexpr (Smooth)
        {
            pitchCurrent += (pitchTarget - pitchCurrent) * step;
            gainCurrent += (gainTarget - gainCurrent) * step;
        }
        float bell = 0.0f;
        if constexpr (Bell)
        {
            // The bell follows a bend only as far as its tuning track: at 0.5 a pitch factor of 2
            // raises it by 1.5.
            bellPhase += (1.0f + bellTrack * (pitchCurrent - 1.0f)) * v.bellIncrement;
            if (bellPhase > 1.0f) bellPhase -= 2.0f;
            bell = tineShape(bellPhase) * bellAmplitude * amplitude;
        }
        float noiseGain = 0.0f;
        if constexpr (Noise)
        {
            noiseJumpPhase += v.noiseJumpRate;
            if (noiseJumpPhase > 1.0f)
            {
                noiseJumpPhase -= 1.0f;
                noiseJumpGain = v.noiseRandom * randomUnipolar() + 1.0f - v.noiseRandom;
            }
            // Four lanes are interleaved in each buffer: sample 3 of lane 1 is at index 13.
            const size_t at = size_t(4 * i + lane);
            noiseFilterA += (noiseA[at] - noiseFilterA) * noiseCoefficient;
            noiseFilterB += (noiseB[at] - noiseFilterB) * noiseCoefficient;
            noiseGain = amplitude * noiseEnvelope * noiseRamp * v.noiseLevel;
        }
        mainPhase += v.mainIncrement * pitchCurrent;
        if (mainPhase > 1.0f) mainPhase -= 2.0f;
        // Uses the amplitude before this sample's decay, while x0 below uses it after. The
        // four-voice loop keeps the same order, which equal results depend on.
        const float tine = tineShape(mainPhase) * amplitude;

        amplitude *= amplitudeCoefficient;
        if constexpr (Bell) bellAmplitude *= v.bellDecay;
        if constexpr (Noise) noiseEnvelope *= v.noiseDecay;

        float a = 1.0f;
        float cA = 0.8f;
        float cB = 0.2f;
        if constexpr (Hard)
        {
            // Stops falling once it is at or below 1, so the attack settles there within one step.
            if (overshoot > 1.0f) overshoot *= v.overshootDecay;
            a = overshoot;
        }
        else
        {
            if (ramp < 1.0f) ramp += v.rampStep;
            a = ramp;
            // In a soft attack the noise rises with the ramp; in a hard one it keeps its plain
            // level and only the tone gets the overshoot.
            cA = 0.8f * a;
            cB = 0.2f * a;
        }

        float nA = 0.0f;
        float nB = 0.0f;
        if constexpr (Noise)
        {
            noiseGain *= noiseJumpGain;
            if (noiseRamp < 1.0f) noiseRamp += v.noiseRampStep;
            nA = noiseFilterA * noiseGain;
            nB = noiseFilterB * noiseGain;
            // The filter step shrinks along with the envelope, so the noise grows darker as it
            // fades.
            noiseCoefficient *= v.noiseDecay;
        }

        // Half a unit is a quarter cycle ahead of the main phase, so x0 and x1 are the same wave
        // at two points a quarter cycle apart.
        float p = mainPhase + 0.5f;
        if (p > 1.0f) p -= 2.0f;
        const float bellPickup = Bell ? v.bellPickupLevel * bell : 0.0f;
        const float x1 = tine + bellPickup;
        const float x0 = bellPickup + amplitude * tineShape(p);

        // The two responses side by side, so the compiler can take them as one pair.
        const float hm = v.magneticHeight + x0;
        const float hs = v.staticHeight + x1;
        const float m = -1.0f / (hm * hm + v.magneticDistance) - magneticRest;
        const float s = x0 / (hs * hs + v.staticDistance) - staticRest;
        // The rest values follow the responses by a hundredth each sample. Subtracting them takes
        // out the constant part, which would otherwise offset the output and make the clip
        // lopsided.
        magneticRest += follow * m;
        staticRest += follow * s;
        // The attack factor acts before the clip, so an overshoot drives it harder and not merely
        // louder.
        const float y = a * (v.magneticWeight * m + v.staticWeight * s);

        // With the knee the voice sets (threshold 1, knee 1) the quadratic spans everything
        // below 2 and meets ±1 there, so holding |z| to 2 gives the three pieces without a branch.
        const float sign = y < 0.0f ? -1.0f : 1.0f;
        const float z = y * v.clipDrive;
        const float az = std::min(std::fabs(z), clipCeiling);
        // For a drive of 4, y = 0.25 gives z = 1 and an output of 0.75; y = 0.75 gives z = 3, held
        // to 2, and an output of 1.
        const float o = sign * ((v.clipK2 * az + v.clipK1) * az + v.clipK0);

        float common = v.clipCompensation * o;
        // The dry bell joins after the clip and so stays undistorted.
        if constexpr (Bell) common = a * v.bellDryLevel * bell + common;
        if constexpr (Noise)
        {
            // The noise skips pickups and clip. Each channel takes 0.8 of one noise and 0.2 of the
            // other, which gives width without a hard split.
            l = (cA * nA + cB * nB + common) * gainCurrent;
            r = (cA * nB + cB * nA + common) * gainCurrent;
        }
        else
        {
            l = r = common * gainCurrent;
        }
        left[i] += l;
        right[i] += r;
    }

    v.pitchCurrent = pitchCurrent;
    v.gainCurrent = gainCurrent;
    v.mainPhase = mainPhase;
    v.amplitude = amplitude;
    v.overshoot = overshoot;
    v.ramp = ramp;
    v.magneticRest = magneticRest;
    v.staticRest = staticRest;
    if constexpr (Bell)
    {
        v.bellPhase = bellPhase;
        v.bellAmplitude = bellAmplitude;
    }
    if constexpr (Noise)
    {
        v.noiseEnvelope = noiseEnvelope;
        v.noiseFilterA = noiseFilterA;
        v.noiseFilterB = noiseFilterB;
        v.noiseCoefficient = noiseCoefficient;
        v.noiseRamp = noiseRamp;
        v.noiseJumpPhase = noiseJumpPhase;
        v.noiseJumpGain = noiseJumpGain;
    }
    // Copies the whole voice back, so nothing else may change the slot while the loop runs.
    voice = v;
    outLeft = l;
    outRight = r;
}

using VoiceLoop = void (*)(ElectricPianoModel::Voice&, const float*, const float*, int32_t, float*, float*,
                           int64_t, float&, float&);

/** The sixteen forms, indexed by noise · 8 + bell · 4 + smooth · 2 + hard. */
template <int... I>
constexpr std::array<VoiceLoop, sizeof...(I)> makeVoiceLoops(std::integer_sequence<int, I...>)
{
    // The bits must match the form number that beginVoice builds, or a voice would run the wrong
    // loop.
    return {&renderVoiceSamples<(I & 8) != 0, (I & 4) != 0, (I & 2) != 0, (I & 1) != 0>...};
}
constexpr auto voiceLoops = makeVoiceLoops(std::make_integer_sequence<int, 16>{});

/** The noise gain jumps of four voices in a block, drawn ahead voice by voice and listed by sample. */
struct JumpList
{
    // Room for 64 jumps per voice. Only the first count entries hold values.
    static constexpr size_t capacity = 256;
    size_t count = 0;
    int64_t at[capacity];
    int32_t lane[capacity];
    float gain[capacity];
};

/** Four voices of one noise and bell form side by side, one voice to a lane. Each lane performs
    renderVoiceSamples' operations for its voice in the same order, so its values are the same bit
    for bit, and the lanes are added into the outputs in voice order, the order in which the voices
    would have added one after another. Smoothing runs in every lane (a lane that sits on its
    targets adds exactly 0); the attack kind is chosen per lane. The noise lanes of four voices
    rendered in a row are first, first + 1, … (mod 4): Rotation is the first. The random gain jumps
    are drawn beforehand, voice by voice, as the voices would draw them. */
template <bool Noise, bool Bell, int Rotation>
void renderFourVoiceSamples(ElectricPianoModel::Voice* const* voices, const float* noiseA,
                            const float* noiseB, float* left, float* right, int64_t frames,
                            float* const* outLeft, float* const* outRight, const JumpList& jumps)
{
    using V = ElectricPianoModel::Voice;
    auto lanes = [&](float V::*field)
    { return _mm_setr_ps(voices[0]->*field, voices[1]->*field, voices[2]->*field, voices[3]->*field); };
    // Writes each lane back to its own voice, the reverse of lanes.
    auto put = [&](float V::*field, __m128 x)
    {
        alignas(16) float f[4];
        _mm_store_ps(f, x);
        for (int k = 0; k < 4; ++k)
            voices[k]->*field = f[k];
    };
    const __m128 one = _mm_set1_ps(1.0f), two = _mm_set1_ps(2.0f), half = _mm_set1_ps(0.5f);
    const __m128 oneAndHalf = _mm_set1_ps(1.5f), zero = _mm_setzero_ps();
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    // Multiplies and adds in tineShape's order; a regrouping would round differently and part the
    // two paths.
    auto tine = [&](__m128 x)
    {
        const __m128 q = _mm_sub_ps(_mm_mul_ps(_mm_mul_ps(half, x), x), oneAndHalf);
        return _mm_add_ps(_mm_mul_ps(q, _mm_mul_ps(_mm_mul_ps(x, x), x)), x);
    };
    // The comparison gives a mask of all ones or zeros, so span is subtracted only in lanes past
    // the limit.
    auto wrap = [&](__m128 x, __m128 limit, __m128 span)
    { return _mm_sub_ps(x, _mm_and_ps(_mm_cmpgt_ps(x, limit), span)); };

    __m128 pitchCurrent = lanes(&V::pitchCurrent), gainCurrent = lanes(&V::gainCurrent);
    __m128 mainPhase = lanes(&V::mainPhase), bellPhase = lanes(&V::bellPhase);
    __m128 amplitude = lanes(&V::amplitude), bellAmplitude = lanes(&V::bellAmplitude);
    __m128 noiseEnvelope = lanes(&V::noiseEnvelope), noiseFilterA = lanes(&V::noiseFilterA);
    __m128 noiseFilterB = lanes(&V::noiseFilterB), noiseCoefficient = lanes(&V::noiseCoefficient);
    __m128 noiseRamp = lanes(&V::noiseRamp), noiseJumpGain = lanes(&V::noiseJumpGain);
    __m128 overshoot = lanes(&V::overshoot), ramp = lanes(&V::ramp);
    __m128 magneticRest = lanes(&V::magneticRest), staticRest = lanes(&V::staticRest);
    const __m128 pitchTarget = lanes(&V::pitchTarget), gainTarget = lanes(&V::gainTarget);
    const __m128 step = lanes(&V::smoothingStep);
    const __m128 bellTrack =
        _mm_setr_ps(voices[0]->engine->getBellTuneKeytrack(), voices[1]->engine->getBellTuneKeytrack(),
                    voices[2]->engine->getBellTuneKeytrack(), voices[3]->engine->getBellTuneKeytrack());
    const __m128 amplitudeCoefficient = lanes(&V::amplitudeCoefficient);
    alignas(16) float ceilings[4];
    for (int k = 0; k < 4; ++k)
        ceilings[k] = voices[k]->clipThreshold + voices[k]->clipKnee;
    const __m128 clipCeiling = _mm_load_ps(ceilings);
    const __m128 follow = lanes(&V::restFollow);
    // All bits set in the lanes with an overshoot attack; the loop uses it to choose between two
    // computed values without a branch.
    const __m128 hard = _mm_castsi128_ps(
        _mm_setr_epi32(voices[0]->attackMode == 1 ? -1 : 0, voices[1]->attackMode == 1 ? -1 : 0,
                       voices[2]->attackMode == 1 ? -1 : 0, voices[3]->attackMode == 1 ? -1 : 0));
    const __m128 bellIncrement = lanes(&V::bellIncrement), bellDecay = lanes(&V::bellDecay);
    const __m128 noiseLevel = lanes(&V::noiseLevel), noiseDecay = lanes(&V::noiseDecay);
    const __m128 noiseRampStep = lanes(&V::noiseRampStep), mainIncrement = lanes(&V::mainIncrement);
    const __m128 overshootDecay = lanes(&V::overshootDecay), rampStep = lanes(&V::rampStep);
    const __m128 bellPickupLevel = lanes(&V::bellPickupLevel), bellDryLevel = lanes(&V::bellDryLevel);
    const __m128 magneticHeight = lanes(&V::magneticHeight), staticHeight = lanes(&V::staticHeight);
    const __m128 magneticDistance = lanes(&V::magneticDistance), staticDistance = lanes(&V::staticDistance);
    const __m128 magneticWeight = lanes(&V::magneticWeight), staticWeight = lanes(&V::staticWeight);
    const __m128 clipDrive = lanes(&V::clipDrive), clipK2 = lanes(&V::clipK2);
    const __m128 clipK1 = lanes(&V::clipK1), clipK0 = lanes(&V::clipK0);
    const __m128 clipCompensation = lanes(&V::clipCompensation);
    const __m128 minusOne = _mm_set1_ps(-1.0f), cA8 = _mm_set1_ps(0.8f), cB2 = _mm_set1_ps(0.2f);

    __m128 l = _mm_setr_ps(*outLeft[0], *outLeft[1], *outLeft[2], *outLeft[3]);
    __m128 r = _mm_setr_ps(*outRight[0], *outRight[1], *outRight[2], *outRight[3]);
    size_t nextJump = 0;

    for (int64_t i = 0; i < frames; ++i)
    {
        pitchCurrent = _mm_add_ps(pitchCurrent, _mm_mul_ps(_mm_sub_ps(pitchTarget, pitchCurrent), step));
        gainCurrent = _mm_add_ps(gainCurrent, _mm_mul_ps(_mm_sub_ps(gainTarget, gainCurrent), step));
        __m128 bell = zero;
        if constexpr (Bell)
        {
            const __m128 rate = _mm_add_ps(one, _mm_mul_ps(bellTrack, _mm_sub_ps(pitchCurrent, one)));
            bellPhase = wrap(_mm_add_ps(bellPhase, _mm_mul_ps(rate, bellIncrement)), one, two);
            bell = _mm_mul_ps(_mm_mul_ps(tine(bellPhase), bellAmplitude), amplitude);
        }
        __m128 noiseGain = zero;
        if constexpr (Noise)
        {
            // Jumps are sorted by sample, so one index is enough. Several lanes may jump at the
            // same sample, hence the loop. They must land before the gain is used below.
            while (nextJump < jumps.count && jumps.at[nextJump] == i)
            {
                alignas(16) float g[4];
                _mm_store_ps(g, noiseJumpGain);
                g[jumps.lane[nextJump]] = jumps.gain[nextJump];
                noiseJumpGain = _mm_load_ps(g);
                ++nextJump;
            }
            __m128 a = _mm_loadu_ps(noiseA + 4 * i), b = _mm_loadu_ps(noiseB + 4 * i);
            if constexpr (Rotation != 0)
            {
                // Voice k reads lane (Rotation + k) mod 4: with a rotation of 2 the four voices
                // read lanes 2, 3, 0 and 1.
                constexpr int s =
                    _MM_SHUFFLE((Rotation + 3) & 3, (Rotation + 2) & 3, (Rotation + 1) & 3, Rotation);
                a = _mm_shuffle_ps(a, a, s);
                b = _mm_shuffle_ps(b, b, s);
            }
            noiseFilterA =
                _mm_add_ps(noiseFilterA, _mm_mul_ps(_mm_sub_ps(a, noiseFilterA), noiseCoefficient));
            noiseFilterB =
                _mm_add_ps(noiseFilterB, _mm_mul_ps(_mm_sub_ps(b, noiseFilterB), noiseCoefficient));
            noiseGain = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(amplitude, noiseEnvelope), noiseRamp), noiseLevel);
        }
        mainPhase = wrap(_mm_add_ps(mainPhase, _mm_mul_ps(mainIncrement, pitchCurrent)), one, two);
        const __m128 tineValue = _mm_mul_ps(tine(mainPhase), amplitude);

        amplitude = _mm_mul_ps(amplitude, amplitudeCoefficient);
        if constexpr (Bell) bellAmplitude = _mm_mul_ps(bellAmplitude, bellDecay);
        if constexpr (Noise) noiseEnvelope = _mm_mul_ps(noiseEnvelope, noiseDecay);

        // Hard lanes: the overshoot falls while above 1. Soft lanes: the ramp rises while below 1.
        const __m128 falls = _mm_and_ps(hard, _mm_cmpgt_ps(overshoot, one));
        // Both outcomes are computed, and the mask keeps the product in falling lanes and the old
        // value in the others.
        overshoot = _mm_or_ps(_mm_and_ps(falls, _mm_mul_ps(overshoot, overshootDecay)),
                              _mm_andnot_ps(falls, overshoot));
        const __m128 rises = _mm_andnot_ps(hard, _mm_cmplt_ps(ramp, one));
        ramp = _mm_or_ps(_mm_and_ps(rises, _mm_add_ps(ramp, rampStep)), _mm_andnot_ps(rises, ramp));
        const __m128 a = _mm_or_ps(_mm_and_ps(hard, overshoot), _mm_andnot_ps(hard, ramp));

        __m128 nA = zero, nB = zero, cA = cA8, cB = cB2;
        if constexpr (Noise)
        {
            cA = _mm_or_ps(_mm_and_ps(hard, cA8), _mm_andnot_ps(hard, _mm_mul_ps(cA8, a)));
            cB = _mm_or_ps(_mm_and_ps(hard, cB2), _mm_andnot_ps(hard, _mm_mul_ps(cB2, a)));
            noiseGain = _mm_mul_ps(noiseGain, noiseJumpGain);
            const __m128 grows = _mm_cmplt_ps(noiseRamp, one);
            noiseRamp = _mm_or_ps(_mm_and_ps(grows, _mm_add_ps(noiseRamp, noiseRampStep)),
                                  _mm_andnot_ps(grows, noiseRamp));
            nA = _mm_mul_ps(noiseFilterA, noiseGain);
            nB = _mm_mul_ps(noiseFilterB, noiseGain);
            noiseCoefficient = _mm_mul_ps(noiseCoefficient, noiseDecay);
        }

        const __m128 p = wrap(_mm_add_ps(mainPhase, half), one, two);
        const __m128 bellPickup = Bell ? _mm_mul_ps(bellPickupLevel, bell) : zero;
        const __m128 x1 = _mm_add_ps(tineValue, bellPickup);
        const __m128 x0 = _mm_add_ps(bellPickup, _mm_mul_ps(amplitude, tine(p)));

        const __m128 hm = _mm_add_ps(magneticHeight, x0);
        const __m128 hs = _mm_add_ps(staticHeight, x1);
        const __m128 m =
            _mm_sub_ps(_mm_div_ps(minusOne, _mm_add_ps(_mm_mul_ps(hm, hm), magneticDistance)), magneticRest);
        const __m128 s =
            _mm_sub_ps(_mm_div_ps(x0, _mm_add_ps(_mm_mul_ps(hs, hs), staticDistance)), staticRest);
        magneticRest = _mm_add_ps(magneticRest, _mm_mul_ps(follow, m));
        staticRest = _mm_add_ps(staticRest, _mm_mul_ps(follow, s));
        const __m128 y =
            _mm_mul_ps(a, _mm_add_ps(_mm_mul_ps(magneticWeight, m), _mm_mul_ps(staticWeight, s)));

        const __m128 negative = _mm_cmplt_ps(y, zero);
        const __m128 sign = _mm_or_ps(_mm_and_ps(negative, minusOne), _mm_andnot_ps(negative, one));
        const __m128 z = _mm_mul_ps(y, clipDrive);
        // The order of the operands matters: the instruction returns the second one when the
        // comparison fails, which matches std::min in the single-voice loop even for a NaN.
        const __m128 az = _mm_min_ps(clipCeiling, _mm_and_ps(z, absMask));
        const __m128 o =
            _mm_mul_ps(sign, _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(clipK2, az), clipK1), az), clipK0));

        __m128 common = _mm_mul_ps(clipCompensation, o);
        if constexpr (Bell) common = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(a, bellDryLevel), bell), common);
        if constexpr (Noise)
        {
            l = _mm_mul_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(cA, nA), _mm_mul_ps(cB, nB)), common),
                           gainCurrent);
            r = _mm_mul_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(cA, nB), _mm_mul_ps(cB, nA)), common),
                           gainCurrent);
        }
        else
        {
            l = r = _mm_mul_ps(common, gainCurrent);
        }
        // Voice by voice, as they would have added one after another.
        __m128 sumL = _mm_add_ss(_mm_load_ss(left + i), l);
        __m128 sumR = _mm_add_ss(_mm_load_ss(right + i), r);
        // The shuffles bring lanes 1, 2 and 3 down in turn. Summing the lanes first would save
        // steps but round differently.
        sumL = _mm_add_ss(sumL, _mm_shuffle_ps(l, l, _MM_SHUFFLE(3, 2, 1, 1)));
        sumR = _mm_add_ss(sumR, _mm_shuffle_ps(r, r, _MM_SHUFFLE(3, 2, 1, 1)));
        sumL = _mm_add_ss(sumL, _mm_movehl_ps(l, l));
        sumR = _mm_add_ss(sumR, _mm_movehl_ps(r, r));
        sumL = _mm_add_ss(sumL, _mm_shuffle_ps(l, l, _MM_SHUFFLE(3, 3, 3, 3)));
        sumR = _mm_add_ss(sumR, _mm_shuffle_ps(r, r, _MM_SHUFFLE(3, 3, 3, 3)));
        _mm_store_ss(left + i, sumL);
        _mm_store_ss(right + i, sumR);
    }

    put(&V::pitchCurrent, pitchCurrent);
    put(&V::gainCurrent, gainCurrent);
    put(&V::mainPhase, mainPhase);
    put(&V::amplitude, amplitude);
    put(&V::overshoot, overshoot);
    put(&V::ramp, ramp);
    put(&V::magneticRest, magneticRest);
    put(&V::staticRest, staticRest);
    if constexpr (Bell)
    {
        put(&V::bellPhase, bellPhase);
        put(&V::bellAmplitude, bellAmplitude);
    }
    // noiseJumpPhase is missing here on purpose: renderFourVoices has already moved it past this
    // block.
    if constexpr (Noise)
    {
        put(&V::noiseEnvelope, noiseEnvelope);
        put(&V::noiseFilterA, noiseFilterA);
        put(&V::noiseFilterB, noiseFilterB);
        put(&V::noiseCoefficient, noiseCoefficient);
        put(&V::noiseRamp, noiseRamp);
        put(&V::noiseJumpGain, noiseJumpGain);
    }
    alignas(16) float fl[4], fr[4];
    _mm_store_ps(fl, l);
    _mm_store_ps(fr, r);
    for (int k = 0; k < 4; ++k)
    {
        *outLeft[k] = fl[k];
        *outRight[k] = fr[k];
    }
}
} // namespace

// Returns the loop's number, or −1 if the voice adds nothing in this block; alive then tells a
// waiting voice from one that has ended. For a voice that starts within the block it moves the
// pointers and shortens frames for the caller.
int ElectricPianoModel::beginVoice(TarnVoice* voice, float*& left, float*& right, int64_t& frames,
                                   bool& alive)
{
    Voice* v = state(voice);
    ElectricPianoModel* engine = v->engine;
    alive = engine != nullptr;
    if (engine == nullptr) return -1;

    // With 64 frames a delay of 100 leaves 36 for the next block. A delay equal to frames goes on
    // with nothing left to render.
    if (v->startDelay > frames)
    {
        v->startDelay -= int32_t(frames);
        return -1;
    }
    if (v->startDelay > 0)
    {
        voice->outputLeft = voice->outputRight = 0.0f;
        left += v->startDelay;
        right += v->startDelay;
        frames -= v->startDelay;
        v->startDelay = 0;
    }

    // "Decay" and "Dec Keytrack" act on held notes; a released note keeps its release.
    if (v->held) v->amplitudeCoefficient = engine->heldCoefficient(voice->key);
    v->pitchTarget = engine->pitchFactor;
    // The smoothing only creeps toward its target, so the last bit is closed here; otherwise the
    // voice could stay in the slower smoothing loop.
    if (std::fabs(v->pitchTarget - v->pitchCurrent) < 1e-5f) v->pitchCurrent = v->pitchTarget;
    // Above half the sample rate the bell would fold back: it stops for good.
    if ((1.0f + engine->bellTuneKeytrack * (v->pitchTarget - 1.0f)) * v->bellIncrement > 1.0f)
        v->bellActive = false;
    // Worked out anew for each block, so volume changes reach notes that already sound.
    v->gainTarget = engine->volume * 0.5f * v->velocityGain;

    const bool smooth = v->pitchCurrent != v->pitchTarget || v->gainCurrent != v->gainTarget;
    return (v->noiseActive ? 8 : 0) | (v->bellActive ? 4 : 0) | (smooth ? 2 : 0) |
           (v->attackMode == 1 ? 1 : 0);
}

bool ElectricPianoModel::finishVoice(TarnVoice* voice)
{
    Voice* v = state(voice);
    ElectricPianoModel* engine = v->engine;
    // A quieter voice gets a lower steal priority, and the gain is halved for states up to 1.
    voice->stealPriority = voice->priority + v->amplitude;
    voice->gain = voice->state <= 1 ? 0.5f * v->amplitude : v->amplitude;
    // A part that has faded out is switched off for good, which moves the voice to a cheaper loop
    // from the next block.
    if (v->noiseEnvelope < 1e-6f)
    {
        v->noiseEnvelope = 0.0f;
        v->noiseActive = false;
    }
    if (v->bellAmplitude < 1e-6f)
    {
        v->bellAmplitude = 0.0f;
        v->bellActive = false;
    }
    // Moves on after every rendered voice, with or without noise. This is why four voices in a row
    // use consecutive lanes.
    engine->noiseLane = (engine->noiseLane + 1) % noiseLanes;
    return v->amplitude > 1e-6f;
}

bool ElectricPianoModel::renderVoice(TarnVoice* voice, float* left, float* right, int64_t frames)
{
    bool alive = true;
    const int form = beginVoice(voice, left, right, frames, alive);
    if (form < 0) return alive;
    ElectricPianoModel* engine = state(voice)->engine;
    voiceLoops[size_t(form)](*state(voice), engine->noiseA, engine->noiseB, engine->noiseLane, left, right,
                             frames, voice->outputLeft, voice->outputRight);
    return finishVoice(voice);
}

bool ElectricPianoModel::renderFourVoices(TarnVoice* const* voices, const int* forms, float* left,
                                          float* right, int64_t frames)
{
    Voice* v[4];
    float* outLeft[4];
    float* outRight[4];
    for (int k = 0; k < 4; ++k)
    {
        v[k] = state(voices[k]);
        outLeft[k] = &voices[k]->outputLeft;
        outRight[k] = &voices[k]->outputRight;
    }
    // The caller groups only voices with equal noise and bell bits, so the first form speaks for
    // all four.
    const bool noise = (forms[0] & 8) != 0, bell = (forms[0] & 4) != 0;

    JumpList jumps;
    if (noise)
    {
        // Where each voice's jump phase passes 1, by the same steps its loop takes.
        int64_t laneAt[4][JumpList::capacity / 4];
        size_t laneCount[4] = {};
        __m128 phase = _mm_setr_ps(v[0]->noiseJumpPhase, v[1]->noiseJumpPhase, v[2]->noiseJumpPhase,
                                   v[3]->noiseJumpPhase);
        const __m128 rate =
            _mm_setr_ps(v[0]->noiseJumpRate, v[1]->noiseJumpRate, v[2]->noiseJumpRate, v[3]->noiseJumpRate);
        const __m128 one = _mm_set1_ps(1.0f);
        for (int64_t i = 0; i < frames; ++i)
        {
            phase = _mm_add_ps(phase, rate);
            const __m128 over = _mm_cmpgt_ps(phase, one);
            phase = _mm_sub_ps(phase, _mm_and_ps(over, one));
            if (const int bits = _mm_movemask_ps(over); bits != 0)
                for (int k = 0; k < 4; ++k)
                    if ((bits & (1 << k)) != 0)
                    {
                        // Gives up before any voice has changed or any random number has been
                        // drawn, so the caller can still render the four one by one with the same
                        // result. At 20 jumps a second this takes more than 3 seconds of sound in
                        // one piece.
                        if (laneCount[k] == JumpList::capacity / 4) return false;
                        laneAt[k][laneCount[k]++] = i;
                    }
        }
        alignas(16) float phases[4];
        _mm_store_ps(phases, phase);
        // Drawn voice by voice, in the order the voices would draw them one after another.
        float laneGain[4][JumpList::capacity / 4];
        for (int k = 0; k < 4; ++k)
        {
            v[k]->noiseJumpPhase = phases[k];
            const float n = v[k]->noiseRandom;
            for (size_t j = 0; j < laneCount[k]; ++j)
                laneGain[k][j] = n * randomUnipolar() + 1.0f - n;
        }
        // Merges the four sorted lists by sample. On a tie the lower voice comes first: jumps at
        // 10 and 90 in voice 0 and at 10 in voice 2 give 10 (0), 10 (2), 90 (0).
        size_t next[4] = {};
        while (true)
        {
            int best = -1;
            for (int k = 0; k < 4; ++k)
                if (next[k] < laneCount[k] && (best < 0 || laneAt[k][next[k]] < laneAt[best][next[best]]))
                    best = k;
            if (best < 0) break;
            jumps.at[jumps.count] = laneAt[best][next[best]];
            jumps.lane[jumps.count] = best;
            jumps.gain[jumps.count] = laneGain[best][next[best]];
            ++jumps.count;
            ++next[best];
        }
    }

    using Four = void (*)(ElectricPianoModel::Voice* const*, const float*, const float*, float*, float*,
                          int64_t, float* const*, float* const*, const JumpList&);
    static constexpr Four withNoise[2][4] = {
        {&renderFourVoiceSamples<true, false, 0>, &renderFourVoiceSamples<true, false, 1>,
         &renderFourVoiceSamples<true, false, 2>, &renderFourVoiceSamples<true, false, 3>},
        {&renderFourVoiceSamples<true, true, 0>, &renderFourVoiceSamples<true, true, 1>,
         &renderFourVoiceSamples<true, true, 2>, &renderFourVoiceSamples<true, true, 3>}};
    // The rotation matters only to loops that read noise; the others need a single form.
    const Four run =
        noise ? withNoise[bell ? 1 : 0][noiseLane & 3]
              : (bell ? &renderFourVoiceSamples<false, true, 0> : &renderFourVoiceSamples<false, false, 0>);
    run(v, noiseA, noiseB, left, right, frames, outLeft, outRight, jumps);
    return true;
}

void ElectricPianoModel::retireVoice(TarnVoice* voice, bool alive)
{
    if (alive) return;
    unlinkVoice(voice);
    // Read before the slot goes back to the pool, where it may be used again. A voice without cost
    // reports nothing.
    const int32_t cost = voice->cost;
    returnVoice(voice);
    if (cost != 0) notifyVoiceCost(kindVoiceEnded, cost);
}

// ---- the block --------------------------------------------------------------------------------

void ElectricPianoModel::renderVoices(const float* const* inputs, float* const* outputs, int64_t frames,
                                      int64_t* flags, int64_t offset)
{
    if (outputs == nullptr || outputs[0] == nullptr || outputs[1] == nullptr || frames <= 0) return;
    // Queued starts run first, so that their voices sound in this very block.
    if (noteEventsPending) processNoteEvents();
    if (polyphonyChanged)
    {
        // Queued events point at voices, so they are dropped before the voices are released and
        // the pool is resized.
        noteEventCount = 0;
        noteEventsPending = false;
        releaseAllVoices();
        setPolyphony(polyphonySetting);
        notifyAllReleased();
        polyphonyChanged = false;
    }
    // The noise buffers hold maxRenderFrames: a longer call renders in pieces.
    for (int64_t done = 0; done < frames;)
    {
        const int64_t piece = std::min(frames - done, maxRenderFrames);
        renderPiece(inputs, outputs, piece, flags, offset + done);
        done += piece;
    }
}

void ElectricPianoModel::renderPiece(const float* const*, float* const* outputs, int64_t frames,
                                     int64_t* flags, int64_t offset)
{
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;

    // Counts the voices with noise, up to the number of lanes, so that no more random values are
    // drawn than those need.
    int32_t lanes = 0;
    for (TarnVoice* voice = getFirstVoice(); voice != nullptr && lanes < noiseLanes;
         voice = voice->nextInUser)
    {
        const Voice* v = state(voice);
        if (v->engine != nullptr && v->noiseActive) ++lanes;
    }
    for (int32_t j = 0; j < lanes; ++j)
        for (int64_t s = 0; s < frames; ++s)
        {
            noiseA[4 * s + j] = randomBipolar();
            noiseB[4 * s + j] = randomBipolar();
        }
    // The first voice rendered in the piece takes lane 0.
    noiseLane = 0;

    if (getFirstVoice() != nullptr)
    {
        if (flags != nullptr) *flags &= ~flagOutputSilent;
        // Voices that follow one another in the list with the same noise and bell form and sound
        // from the block's first sample go four at a time; any other voice first lets those
        // waiting render one by one, so every voice adds in list order as before.
        TarnVoice* waiting[4];
        int forms[4];
        int count = 0;
        auto renderOne = [&](TarnVoice* voice, int form, float* l, float* r, int64_t n)
        {
            voiceLoops[size_t(form)](*state(voice), noiseA, noiseB, noiseLane, l, r, n, voice->outputLeft,
                                     voice->outputRight);
            retireVoice(voice, finishVoice(voice));
        };
        // Renders the waiting voices singly, in the order they came, and empties the group. It
        // must run before any voice further down the list adds its samples.
        auto flush = [&]
        {
            for (int k = 0; k < count; ++k)
                renderOne(waiting[k], forms[k], left, right, frames);
            count = 0;
        };
        for (TarnVoice* voice = getFirstVoice(); voice != nullptr;)
        {
            // Read first, because retiring the voice unlinks it from the list.
            TarnVoice* next = voice->nextInUser;
            float* l = left;
            float* r = right;
            int64_t n = frames;
            bool alive = true;
            const int form = beginVoice(voice, l, r, n, alive);
            if (form < 0)
            {
                // A voice waiting for its start adds nothing and draws nothing: no need to flush.
                if (!alive)
                {
                    flush();
                    retireVoice(voice, false);
                }
            }
            else if (l != left)
            {
                // A voice that starts inside the block has its own pointers and length, so it
                // cannot share a loop with the others.
                flush();
                renderOne(voice, form, l, r, n);
            }
            else
            {
                // 12 covers the noise and bell bits. Voices may differ in smoothing and attack,
                // which the four-voice loop handles per lane.
                if (count > 0 && (forms[0] & 12) != (form & 12)) flush();
                waiting[count] = voice;
                forms[count] = form;
                if (++count == 4)
                {
                    if (renderFourVoices(waiting, forms, left, right, frames))
                    {
                        // Run after the shared loop and in list order, so the lane counter moves
                        // on by one for each voice, as in single rendering.
                        for (int k = 0; k < 4; ++k)
                            retireVoice(waiting[k], finishVoice(waiting[k]));
                        count = 0;
                    }
                    else
                        flush();
                }
            }
            voice = next;
        }
        // Up to three voices may still be waiting when the list ends.
        flush();
    }
    // Added before the output gain, so the tail is scaled and sent through the tremolo like the
    // voices.
    addDeclickTail(left, right, frames, declickFactor);
    // Looks at the list again, since the last voice may have been retired during this piece.
    if (getFirstVoice() != nullptr && flags != nullptr) *flags &= ~(flagInputSilent | flagClearOutputs);

    float gain = outputGain;
    const float target = outputGainTarget;
    const float step = outputGainStep;
    for (int64_t i = 0; i < frames; ++i)
    {
        gain += (target - gain) * step;
        left[i] *= gain;
        right[i] *= gain;
    }
    // Settles on the target once it is close, so the gain does not creep on through later blocks.
    if (std::fabs(target - gain) < 1e-5f) gain = target;
    outputGain = gain;

    // Works in place on the full buffers, so it gets the offset and not the shifted pointers.
    tremolo->process(outputs, outputs, frames, flags, offset);
}
} // namespace Duzar::Ruzave
