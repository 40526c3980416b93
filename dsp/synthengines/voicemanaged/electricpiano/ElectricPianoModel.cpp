#include "dsp/synthengines/voicemanaged/electricpiano/ElectricPianoModel.h"

#include "dsp/effects/modulation/VintageTremolo.h"
#include "dsp/foundation/Random.h"
#include "dsp/patch/voices/TarnMidiEvent.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

namespace Duzar::Ruzave
{
namespace
{
constexpr float logSemitone = 0.0577622f;

/** Sine-like on a phase in [−1, 1): zero at −1, 0 and 1, about ±0.33 at ±0.5. */
inline float tineShape(float x)
{
    return (0.5f * x * x - 1.5f) * (x * x * x) + x;
}

/** Payload of a queued note: a tag, the message, the engine, the start offset. */
constexpr size_t payloadMessage = 4;
constexpr size_t payloadEngine = payloadMessage + sizeof(TarnMidiEvent);
constexpr size_t payloadDelay = payloadEngine + sizeof(ElectricPianoModel*);
static_assert(payloadDelay + sizeof(int32_t) <= sizeof(GROVOVoiceManagedDSP::NoteEvent::payload),
              "the note fits its event");
} // namespace

// ---- MIDI and notes ---------------------------------------------------------------------------

bool ElectricPianoModel::handleMidiMessage(const uint8_t* message, int64_t)
{
    if (message == nullptr) return false;
    TarnMidiEvent event = TarnMidiEvent::fromBytes(message);
    uint8_t kind = event.kindOf();
    if (kind < 0x10 || kind >= 0xC0) return false;
    if (kind == 0x50 || kind == 0x60 || kind == 0x70 || kind == 0x90 || kind == 0xA0) return false;
    const int32_t delay = event.delay;
    if (kind == TarnMidiEvent::noteOn && event.value == 0)
    {
        kind = TarnMidiEvent::noteOff;
        event.kind = uint8_t((event.kind & 0x0F) | TarnMidiEvent::noteOff);
    }
    switch (kind)
    {
    case TarnMidiEvent::noteOn:
    {
        if (event.key >= 128) return true;
        if (!hasEventSpace() && !dispatchingMidiEvent) return true;
        if (observer == nullptr) return true;
        // Slots too small for the voice would be written past their ends.
        if (getPool() == nullptr || getPool()->getVoiceSize() < voiceSize) return true;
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
        v->startDelay = delay;
        NoteEvent note;
        note.voice = voice;
        const int32_t tag = 16;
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
        if (delay > 0)
        {
            queueMidiEvent(delay, event.bytes(), 8);
            return true;
        }
        noteOff(event.key);
        return true;
    case 0x80:
        noteOff(event.key);
        return true;
    case TarnMidiEvent::pitchBend:
    {
        if (delay > 0)
        {
            queueMidiEvent(delay, message, 16);
            return true;
        }
        const float range = event.bend > 0.0f ? float(event.key) : float(event.value);
        pitchFactor = std::exp((range * event.bend + event.semitoneOffset) * 0.0577622652f);
        return true;
    }
    case TarnMidiEvent::controller:
        if (delay > 0)
        {
            // All notes off acts just before the sample it was stamped with.
            queueMidiEvent(event.key == 123 ? delay - 1 : delay, message, 8);
            return true;
        }
        handleController(event.key, event.value);
        return true;
    case 0xB0:
        handleController(event.key, event.value);
        return true;
    default:
        return true;
    }
}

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
    return v->engine == nullptr ? v->startDelay > 0 : v->startDelay > 1;
}

void ElectricPianoModel::noteOff(int32_t key)
{
    const bool pedalRelease = key >= 128;
    const int32_t k = pedalRelease ? key - 128 : key;
    for (TarnVoice* voice = getFirstVoice(); voice != nullptr; voice = voice->nextInUser)
    {
        if (voice->key != k || startPending(voice)) continue;
        if (pedalRelease ? voice->state != 2 : voice->state <= 0) continue;
        if (voice->state >= 2 && sustainPedal)
            voice->state = 2;
        else
            releaseVoice(voice);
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
        setParameter(pTremoloDepth, x);
        if (observer != nullptr) observer->notify(this, vqObserver::kindValue, pTremoloDepth, nullptr, 0, x);
        break;
    }
    case 7:
    case 11:
        volume = float(value) * (1.0f / 127.0f);
        break;
    case 64:
        if (value >= 64)
        {
            sustainPedal = true;
        }
        else if (sustainPedal)
        {
            sustainPedal = false;
            for (TarnVoice* voice = getFirstVoice(); voice != nullptr; voice = voice->nextInUser)
                if (voice->state == 2) noteOff(voice->key + 128);
        }
        break;
    case 121:
        volume = 1.0f;
        pitchFactor = 1.0f;
        handleController(64, 0);
        break;
    case 123:
        for (TarnVoice* voice = getFirstVoice(); voice != nullptr; voice = voice->nextInUser)
            if (state(voice)->startDelay <= 0) releaseVoice(voice);
        break;
    default:
        break;
    }
}

void ElectricPianoModel::handleNoteEvent(const NoteEvent* event)
{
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
    return 1.0f + std::exp((float(key) - 60.0f) * values[pDecayKeytrack] * 0.05f) * decayFallBelowOne;
}

void ElectricPianoModel::startNote(TarnVoice* voice, int32_t key, int32_t velocity,
                                   ElectricPianoModel* engine, int32_t startDelay)
{
    Voice* v = state(voice);
    const float sr = engine->sampleRate;
    const float* values = engine->values.get();
    const float k = float(key);

    voice->eventQueued = false;
    v->startDelay = startDelay;
    voice->key = key;
    v->engine = engine;

    v->clipDrive = 20.0f * values[pPickupClip] + 0.1f;
    v->clipKnee = 1.0f;
    v->clipThreshold = 1.0f;
    v->clipK2 = -0.25f;
    v->clipK1 = 1.0f;
    v->clipK0 = 0.0f;
    v->clipCompensation = v->clipDrive > 4.0f ? 0.25f : 1.0f / v->clipDrive;

    v->pitchTarget = v->pitchCurrent = engine->pitchFactor;

    v->mainPhase = 0.5f;
    v->mainIncrement = 880.0f * std::exp((k - 69.0f) * logSemitone) / sr;
    v->bellPhase = 0.0f;
    v->bellIncrement =
        880.0f * std::exp((float(engine->bellTune) + engine->bellTuneKeytrack * (k - 69.0f)) * logSemitone) /
        sr;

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
    m = std::max(m, 0.0f);
    const float s = m < 1.0f ? m * m : m;
    v->bellDryLevel = engine->bellDryLevel * s;
    v->bellPickupLevel = engine->bellPickupLevel * s;
    v->bellActive = v->bellDryLevel > 0.01f || v->bellPickupLevel > 0.01f;

    const float q = 0.0048664f * float(velocity);
    const float w = q * (1.0f + q);

    const float u = engine->attackAmount * (1.0f - (1.0f - w) * engine->attackVelocity);
    if (u >= 0.5f)
    {
        v->attackMode = 1;
        v->overshoot = 1.0f + 8.0f * (u - 0.5f);
        v->overshootDecay = engine->peakDecayCoefficient;
        v->ramp = 1.0f;
    }
    else
    {
        v->attackMode = 0;
        const float r = 2.0f * (0.5f - u);
        v->rampStep = 1.0f / (r * r * r * r * 0.2f * sr + 1.0f);
        v->ramp = v->rampStep;
        v->overshoot = 1.0f;
    }

    const float t = 1.0f - engine->noiseAttackInverse;
    v->noiseRampStep = 1.0f / (t * t * t * t * 0.1f * sr + 1.0f);
    v->noiseRamp = v->noiseRampStep;

    const float a = engine->velocityToLevel;
    const float b = engine->velocityToCharacter;
    const float e = b * w + (1.0f - b) * 0.5f;
    v->velocityGain = (w * a + 1.0f - a) / e;
    v->amplitude = e * e;
    v->gainTarget = v->gainCurrent = engine->volume * 0.5f * v->velocityGain;

    v->amplitudeCoefficient = engine->heldCoefficient(key);
    v->held = true;

    v->bellAmplitude = 1.0f;
    v->bellDecay = engine->bellDecayCoefficient;

    const float g = engine->pickupType;
    const float h = values[pPickupHeight];
    const float d = values[pPickupDistance];
    const float height = 0.07f * h * h;
    v->magneticHeight = height;
    v->staticHeight = 0.7f * height;
    const float d0 = 0.1f * d * d * d + 0.002f;
    const float distance = d0 * std::exp((k - 48.0f) * values[pPickupKeytrack] * 0.15f);
    v->magneticDistance = distance;
    v->staticDistance = 0.25f * distance;
    const float cw = distance <= 0.08f ? 0.35f : 0.35f * distance / 0.08f;
    v->magneticWeight = cw * distance * g;
    v->staticWeight = (1.0f - g) * (distance + 0.01f) * 0.2f;
    v->staticRest = 0.0f;
    v->restFollow = 0.01f;
    v->magneticRest = -1.0f / (height * height + distance);

    v->noiseLevel = engine->noiseLevel;
    v->noiseActive = v->noiseLevel > 0.01f;
    if (v->noiseActive)
    {
        const float x = engine->noiseFrequency;
        const float y = engine->noiseFrequencyKeytrack;
        v->noiseCoefficient =
            std::min(1.0f, 880.0f * std::exp(3.3f * x + logSemitone * y * (k - 69.0f)) / sr);
        v->noiseRandom = engine->noiseRandom;
        v->noiseEnvelope = 1.0f;
        v->noiseDecay = engine->noiseDecayCoefficient;
        v->noiseFilterA = v->noiseFilterB = 0.0f;
        v->noiseJumpPhase = 0.0f;
        const float n = v->noiseRandom;
        v->noiseJumpGain = n * randomUnipolar() + 1.0f - n;
        v->noiseJumpRate = 20.0f / sr;
    }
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
            const size_t at = size_t(4 * i + lane);
            noiseFilterA += (noiseA[at] - noiseFilterA) * noiseCoefficient;
            noiseFilterB += (noiseB[at] - noiseFilterB) * noiseCoefficient;
            noiseGain = amplitude * noiseEnvelope * noiseRamp * v.noiseLevel;
        }
        mainPhase += v.mainIncrement * pitchCurrent;
        if (mainPhase > 1.0f) mainPhase -= 2.0f;
        const float tine = tineShape(mainPhase) * amplitude;

        amplitude *= amplitudeCoefficient;
        if constexpr (Bell) bellAmplitude *= v.bellDecay;
        if constexpr (Noise) noiseEnvelope *= v.noiseDecay;

        float a = 1.0f;
        float cA = 0.8f;
        float cB = 0.2f;
        if constexpr (Hard)
        {
            if (overshoot > 1.0f) overshoot *= v.overshootDecay;
            a = overshoot;
        }
        else
        {
            if (ramp < 1.0f) ramp += v.rampStep;
            a = ramp;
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
            noiseCoefficient *= v.noiseDecay;
        }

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
        magneticRest += follow * m;
        staticRest += follow * s;
        const float y = a * (v.magneticWeight * m + v.staticWeight * s);

        // With the knee the voice sets (threshold 1, knee 1) the quadratic spans everything
        // below 2 and meets ±1 there, so holding |z| to 2 gives the three pieces without a branch.
        const float sign = y < 0.0f ? -1.0f : 1.0f;
        const float z = y * v.clipDrive;
        const float az = std::min(std::fabs(z), clipCeiling);
        const float o = sign * ((v.clipK2 * az + v.clipK1) * az + v.clipK0);

        float common = v.clipCompensation * o;
        if constexpr (Bell) common = a * v.bellDryLevel * bell + common;
        if constexpr (Noise)
        {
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
    return {&renderVoiceSamples<(I & 8) != 0, (I & 4) != 0, (I & 2) != 0, (I & 1) != 0>...};
}
constexpr auto voiceLoops = makeVoiceLoops(std::make_integer_sequence<int, 16>{});
} // namespace

bool ElectricPianoModel::renderVoice(TarnVoice* voice, float* left, float* right, int64_t frames)
{
    Voice* v = state(voice);
    ElectricPianoModel* engine = v->engine;
    if (engine == nullptr) return false;

    if (v->startDelay > frames)
    {
        v->startDelay -= int32_t(frames);
        return true;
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
    if (std::fabs(v->pitchTarget - v->pitchCurrent) < 1e-5f) v->pitchCurrent = v->pitchTarget;
    // Above half the sample rate the bell would fold back: it stops for good.
    if ((1.0f + engine->bellTuneKeytrack * (v->pitchTarget - 1.0f)) * v->bellIncrement > 1.0f)
        v->bellActive = false;
    v->gainTarget = engine->volume * 0.5f * v->velocityGain;

    const float* a = engine->noiseA;
    const float* b = engine->noiseB;
    const int32_t lane = engine->noiseLane;
    float& outL = voice->outputLeft;
    float& outR = voice->outputRight;
    const bool smooth = v->pitchCurrent != v->pitchTarget || v->gainCurrent != v->gainTarget;
    const int form =
        (v->noiseActive ? 8 : 0) | (v->bellActive ? 4 : 0) | (smooth ? 2 : 0) | (v->attackMode == 1 ? 1 : 0);
    voiceLoops[size_t(form)](*v, a, b, lane, left, right, frames, outL, outR);

    voice->stealPriority = voice->priority + v->amplitude;
    voice->gain = voice->state <= 1 ? 0.5f * v->amplitude : v->amplitude;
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
    engine->noiseLane = (engine->noiseLane + 1) % noiseLanes;
    return v->amplitude > 1e-6f;
}

// ---- the block --------------------------------------------------------------------------------

void ElectricPianoModel::renderVoices(const float* const* inputs, float* const* outputs, int64_t frames,
                                      int64_t* flags, int64_t offset)
{
    if (outputs == nullptr || outputs[0] == nullptr || outputs[1] == nullptr || frames <= 0) return;
    if (noteEventsPending) processNoteEvents();
    if (polyphonyChanged)
    {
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
    noiseLane = 0;

    if (getFirstVoice() != nullptr)
    {
        if (flags != nullptr) *flags &= ~flagOutputSilent;
        for (TarnVoice* voice = getFirstVoice(); voice != nullptr;)
        {
            TarnVoice* next = voice->nextInUser;
            if (!renderVoice(voice, left, right, frames))
            {
                unlinkVoice(voice);
                const int32_t cost = voice->cost;
                returnVoice(voice);
                if (cost != 0) notifyVoiceCost(kindVoiceEnded, cost);
            }
            voice = next;
        }
    }
    addDeclickTail(left, right, frames, declickFactor);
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
    if (std::fabs(target - gain) < 1e-5f) gain = target;
    outputGain = gain;

    tremolo->process(outputs, outputs, frames, flags, offset);
}
} // namespace Duzar::Ruzave
