/*
 * Turns MIDI events into pooled vocal voices and renders them one sample at a time. setParameter
 * converts normalised values to coefficients and raises version; a voice whose versionSeen differs
 * copies them through refresh at its next block. Note and pedal handlers mostly change a voice's
 * state, targets and coefficients, and renderVoice then moves the running pitch, brightness and
 * level towards those targets. New and legato notes share retune, while noteOn alone resets the
 * oscillator and most filter state. Rate-dependent coefficients come from prepare, which has to
 * run again whenever the sample rate changes.
 */
#include "dsp/synthengines/voiceuser/VocalCords.h"

#include "dsp/foundation/PitchEvent.h"
#include "dsp/foundation/Random.h"
#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/TarnPatch.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/voices/TarnMidiEvent.h"
#include "dsp/synthengines/voicemanaged/common/BandLimitedImpulseTable.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeString modeType("Poly|Mono", -1);
const vqParameterTypeInt octaveType("%+d", nullptr, -2, 4);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeBiPercent bipolarType("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeExp vibRateType("Hz", nullptr, 2.75f, 11.0f);

// The rows follow the order of the Parameter enum, because a row's position is the index
// setParameter switches on. The percent types serve this table alone; the working ranges are set
// in setParameter.
const vqParameterDescriptor table[VocalCords::parameterCount] = {
    {"Mono", "Mode", &modeType, nullptr, 0, 0, 0.0f, 0},
    {"Octave", "Octave", &octaveType, nullptr, 1, 0, 0.5f, 0},
    {"Scoop", "Pitch Scoop", &percentType, nullptr, 2, 0, 0.5f, 0},
    {"Jitter", "Pitch Jitter", &percentType, nullptr, 3, 0, 0.5f, 0},
    {"VibRate", "Vib Rate", &vibRateType, nullptr, 4, 0, 0.5f, 0},
    {"VibDepth", "Vib Depth", &percentType, nullptr, 5, 0, 0.2f, 0},
    {"VibAT", "AT>Vib", &percentType, nullptr, 6, 0, 0.4f, 0},
    {"Bright", "Bright", &percentType, nullptr, 7, 0, 0.5f, 0},
    {"KeyBright", "Key>Bright", &bipolarType, nullptr, 8, 0, 0.5f, 0},
    {"VelBright", "Vel>Bright", &percentType, nullptr, 9, 0, 1.0f, 0},
    {"VelLevel", "Vel>Level", &percentType, nullptr, 10, 0, 0.25f, 0},
    {"Breath", "Breath", &percentType, nullptr, 11, 0, 0.5f, 0},
    {"Buzz", "Buzz", &percentType, nullptr, 12, 0, 0.5f, 0},
    {"Nose", "Nose", &bipolarType, nullptr, 13, 0, 0.5f, 0},
    {"Body", "Body", &bipolarType, nullptr, 14, 0, 0.5f, 0},
};

constexpr float twoPi = 6.2831853f;
constexpr float pi = 3.14159265f;
constexpr float middleC = 261.62558f;
/** The noise and jitter draws are 31-bit integers; breath and buzz are scaled for them. */
constexpr float range31 = 2147483648.0f;
constexpr float inverseRange31 = 1.0f / range31;

/** A draw in [0, 2^31) from the library's per-thread generator (no lock on the audio thread). */
inline float random31()
{
    return randomUnipolar() * range31;
}

// 0.6931472 is ln 2, so this is 2 to the power x.
inline float exp2Of(float x)
{
    return std::exp(0.6931472f * x);
}
} // namespace

// The table has to be set before prepare, which runs all the stored values through setParameter to
// derive the coefficients.
VocalCords::VocalCords(vqDSP_Parent* parent, vqStreamInfo* info) : vqDSP(parent, info)
{
    heldNotes.setPriorityMode(NotePriorityStack::priorityLast);
    setParameterTable(table, parameterCount, parameterCount);
    attachToPatch(findPatch(parent));
    prepare(info);
}

// Voices live in the patch's pool, not in this object, so they have to be released explicitly.
VocalCords::~VocalCords()
{
    releaseAllVoices();
}

void VocalCords::setParameter(int64_t index, float value)
{
    // Every mapping below expects 0 … 1; a stored NaN or a huge value would reach the sound.
    if (!isParameterIndex(index) || !std::isfinite(value)) return;
    vqDSP::setParameter(index, std::clamp(value, 0.0f, 1.0f));
    const float w = values[index];
    switch (index)
    {
    case pMono:
        mono = w > 0.5f;
        break;
    case pOctave:
        octave = octaveType.normalisedToIndex(w);
        break;
    case pScoop:
        // At w = 1 this is 0.970, about half a semitone down. noteOn starts a note at its square,
        // 0.942, about one semitone below the target.
        scoop = std::exp(-0.03f * w);
        break;
    case pJitter:
        jitter = 0.7f * w * w * w;
        break;
    case pVibRate:
        // Radians per control tick, not per sample: 5.5 Hz at 44100 gives 5.5 · 2π · 32 / 44100 ≈
        // 0.025.
        vibRate = vibRateType.normalisedToValue(w) * twoPi * float(controlPeriod) * invSampleRate;
        break;
    case pVibDepth:
        vibDepth = 0.06f * w * w;
        break;
    case pVibAT:
        atVib = 0.06f * w * w;
        break;
    case pBright:
        bright = 2.0f * w;
        break;
    case pKeyBright:
        // Runs from −0.1155 to 0 per semitone. At 0 the brightness corner follows the pitch, at w
        // = 0.5 the factor cancels the pitch (ln 2 / 12 ≈ 0.0578) and the corner stays put, and at
        // w = 0 it falls an octave for each octave up.
        keyBright = (w - 1.0f) * 0.1155f;
        break;
    case pVelBright:
        velBright = 3.0f * w;
        break;
    case pVelLevel:
        // Runs from −0.3 to 1 and crosses 0 near w = 0.23; below that, softer notes come out
        // louder.
        velLevel = 1.3f * w - 0.3f;
        break;
    case pBreath:
        // The division by 2^31 is folded in here, so renderVoice can multiply by the raw draw. The
        // 1e-6 leaves a trace of noise at w = 0.
        breath = (0.06f * w * w + 1e-6f) * inverseRange31;
        break;
    case pBuzz:
        buzz = (0.12f * w * w + 1e-6f) * inverseRange31;
        break;
    case pNose:
        nose = 0.7f * w - 0.5f;
        break;
    case pBody:
        // The corner goes from about 602 Hz at w = 0 down to about 67 Hz at w = 1.
        bodyCoefficient = onePoleCoefficient(std::exp(6.4f - 2.2f * w) * invSampleRate);
        break;
    default:
        break;
    }
    // Sounding voices pick up the change in refresh. Octave and velocity level are not copied
    // there, so they wait for the next retune.
    ++version;
}

bool VocalCords::prepare(vqStreamInfo* info)
{
    vqDSP::prepare(info);
    releaseAllVoices();
    heldNotes.clear();
    aftertouch = 0.0f;
    bendRatio = 1.0f;
    sustain = false;
    const float rate =
        streamInfo != nullptr && streamInfo->sampleRate > 0.0f ? streamInfo->sampleRate : 44100.0f;
    invSampleRate = 1.0f / rate;
    noiseCoefficient = onePoleCoefficient(2800.0f * invSampleRate);
    // The vibrato rate and body coefficient contain invSampleRate, so the stored values are mapped
    // again once it is known.
    for (int32_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    return true;
}

// Gives cycles per sample: pitch 9 is 261.63 · 2^0.75 = 440 Hz, or about 0.00998 at 44100.
float VocalCords::targetFrequencyOf(float pitch) const
{
    return middleC * exp2Of(pitch / 12.0f) * invSampleRate;
}

// With velLevel at 1 this is 0.5 · velocitySquared, about 0.127 for velocity 64; with velLevel at
// 0 it is 0.3 for any velocity.
float VocalCords::targetAmplitudeOf(float velocitySquared) const
{
    return (0.2f * velLevel + 0.3f) * ((velocitySquared - 1.0f) * velLevel + 1.0f);
}

// The key keeps the untransposed note, so a note-off still matches after the octave changes.
// Current frequency, phases and amplitude are left alone, which makes a legato change glide
// without a click.
void VocalCords::retune(TarnVoice* voice, int32_t note, int32_t velocity)
{
    VocalCordsVoice* v = vocalVoice(voice);
    voice->key = note;
    v->pitch = float(boundedNoteKey(note, 12 * octave) - 60);
    const float level = float(velocity) / 127.0f;
    v->velocitySquared = level * level;
    v->targetFrequency = targetFrequencyOf(v->pitch);
    v->targetAmplitude = targetAmplitudeOf(v->velocitySquared);
    voice->state = statePlaying;
    // A value one behind version forces a refresh at the next block, as the brightness target
    // depends on the new pitch and velocity.
    v->versionSeen = version - 1;
}

void VocalCords::noteOn(int32_t note, int32_t velocity)
{
    if (mono)
    {
        TarnMidiEvent held;
        held.kind = TarnMidiEvent::noteOn;
        held.key = uint8_t(note);
        held.value = uint8_t(velocity);
        heldNotes.noteOn(held);
        // A voice still fading out counts as well: it is retuned and returns to the playing state
        // instead of a second one starting.
        if (activeHead != nullptr)
        {
            retune(activeHead, note, velocity);
            return;
        }
    }
    // A pool whose slots are smaller than the voice would be written past its slots.
    if (getPool() == nullptr || getPool()->getVoiceSize() < voiceSize) return;
    TarnVoice* voice = allocateVoice(0, nullptr);
    if (voice == nullptr) return;
    VocalCordsVoice* v = vocalVoice(voice);
    // The level, the body and the resonator carry on from the slot's last note of this engine, so
    // a stolen voice does not click; another engine's bytes there mean nothing and may be NaN.
    if (v->synth != this)
    {
        v->amplitude = 0.0f;
        v->body = 0.0f;
        v->resonatorB = 0.0f;
    }
    v->synth = this;
    retune(voice, note, velocity);
    for (float& slot : v->ring)
        slot = 0.0f;
    v->writeIndex = 0;
    v->pulsePhase = 0.0f;
    v->frequencySpeed = 0.0f;
    v->frequency = scoop * scoop * v->targetFrequency;
    // Spreads the start evenly over −3 … 3 radians, so the notes of a chord do not share one
    // vibrato phase.
    v->vibratoPhase = random31() * 3.0f * (1.0f / 1073741824.0f) - 3.0f;
    v->glottal = v->brightness = v->noise = v->brightnessCoefficient = 0.0f;
    v->resonatorA = v->resonatorInput = 0.0f;
    v->noiseCoefficient = noiseCoefficient;
    v->resonatorCoefficient = 12000.0f * invSampleRate;
    // Serves both attack and normal release. At 44100, 100 gives a time constant of 441 samples
    // (10 ms) and 2000 about 22 samples. Poly notes are not pushed on the stack; the first mono
    // note makes its size 1.
    v->amplitudeCoefficient = (heldNotes.size() == 1 ? 2000.0f : 100.0f) * invSampleRate;
    // The first sample then runs a control tick, before the first pulse is placed.
    v->tickCountdown = 1;
}

void VocalCords::releaseFast(TarnVoice* voice)
{
    VocalCordsVoice* v = vocalVoice(voice);
    voice->state = stateReleased;
    v->targetFrequency *= scoop;
    // A fixed share per sample, so the time constant is about 100 samples at any sample rate.
    v->amplitudeCoefficient = 0.01f;
    v->targetAmplitude = 0.0f;
}

// The stack is updated even if no voice has this key: in mono, letting go of a silent held note
// just removes it. For the sounding key, fast release wins over the pedal, and the pedal wins over
// the return to another held note.
void VocalCords::noteOff(int32_t note, bool fast)
{
    const TarnMidiEvent* sounding = heldNotes.noteOff(note);
    for (TarnVoice* voice = activeHead; voice != nullptr; voice = voice->nextInUser)
    {
        if (voice->key != note) continue;
        if (fast)
            releaseFast(voice);
        else if (sustain)
            voice->state = statePedal;
        else if (mono && sounding != nullptr)
            retune(voice, sounding->key, sounding->value);
        else
        {
            voice->state = stateReleased;
            vocalVoice(voice)->targetFrequency *= scoop;
            vocalVoice(voice)->targetAmplitude = 0.0f;
        }
    }
}

// Acts on the change from down to up, so repeated pedal-up messages do nothing. Keys still held
// are in the playing state and keep sounding.
void VocalCords::setSustain(bool down)
{
    const bool wasDown = sustain;
    sustain = down;
    if (!wasDown || down) return;
    for (TarnVoice* voice = activeHead; voice != nullptr; voice = voice->nextInUser)
        if (voice->state == statePedal) releaseFast(voice);
}

bool VocalCords::handleMidiMessage(const uint8_t* message, int64_t)
{
    if (message == nullptr) return false;
    const uint8_t status = message[0];
    if (status <= 15 || status >= 224) return false;
    switch (status & 0xF0)
    {
    case TarnMidiEvent::noteOn:
        // Velocity 0 is a quiet note here, not a release.
        noteOn(message[1], boundedVelocity(message[2]));
        return true;
    case TarnMidiEvent::noteOff: // the patch's own note-off
    case 0x80:
    case 0x90:
        // MIDI data bytes end at 127, so a release velocity of 0x80 cannot be a played one and
        // serves as the mark for a fast release.
        noteOff(message[1], (status & 0xF0) == 0x80 && message[2] == 0x80);
        return true;
    case TarnMidiEvent::controller: // the patch's own controller
    case 0xB0:
        switch (message[1])
        {
        case 64:
            setSustain(message[2] > 63);
            break;
        case 120:
        case 123:
            // The pedal is not consulted, so notes it holds fade as well.
            for (TarnVoice* voice = activeHead; voice != nullptr; voice = voice->nextInUser)
                releaseFast(voice);
            heldNotes.clear();
            break;
        case 121:
            aftertouch = 0.0f;
            setSustain(false);
            // Aftertouch reaches a voice through the vibrato depth computed in refresh, so it
            // needs a new version.
            ++version;
            break;
        default:
            break;
        }
        return true;
    case TarnMidiEvent::pitchBend:
    {
        // No new version is needed, since renderVoice reads bendRatio directly at each block. Two
        // semitones up give about 1.122.
        const TarnMidiEvent e = TarnMidiEvent::fromBytes(message);
        if (const auto pitch = decodePitchEvent(e.bend, e.key, e.value, e.semitoneOffset))
            bendRatio = exp2Of(pitch->semitones() / 12.0f);
        return true;
    }
    case 0xD0:
        aftertouch = float(message[1]) / 127.0f;
        ++version;
        return true;
    default:
        return false;
    }
}

void VocalCords::refresh(VocalCordsVoice* v) const
{
    v->versionSeen = version;
    v->bodyCoefficient = bodyCoefficient;
    v->nose = nose;
    v->breath = breath;
    v->buzz = buzz;
    v->vibratoRate = vibRate;
    v->jitter = jitter;
    // Pressure crossfades from one depth to the other instead of adding, so full pressure lowers
    // the vibrato when atVib is the smaller.
    v->vibratoDepth = vibDepth + (atVib - vibDepth) * aftertouch;
    // The floor keeps the corner at half the note's frequency or higher. With bright 1, velBright
    // 3 and pitch 0, velocity 127 gives a factor of 2.72; velocity 64 would give 0.29 and is
    // raised to 0.5.
    const float x =
        std::max(0.5f, std::exp(bright + v->pitch * keyBright + (v->velocitySquared - 1.0f) * velBright)) *
        v->targetFrequency;
    v->brightnessTarget = x < 0.5f ? onePoleCoefficient(x) : brightnessCap;
    // Zero marks a fresh note, which starts at its target; later changes glide in renderVoice.
    if (v->brightnessCoefficient == 0.0f) v->brightnessCoefficient = v->brightnessTarget;
}

bool VocalCords::renderVoice(TarnVoice* voice, float* left, float* right, int32_t frames)
{
    VocalCordsVoice* v = vocalVoice(voice);
    if (v->versionSeen != version) refresh(v);
    const float F = v->targetFrequency * bendRatio;
    const float* T = bandLimitedImpulseTable;
    // The running state in locals: stored through the voice, every field would go to memory and
    // back for each sample.
    float frequency = v->frequency, speed = v->frequencySpeed, vibratoPhase = v->vibratoPhase;
    float pulsePhase = v->pulsePhase, glottal = v->glottal, body = v->body, brightness = v->brightness;
    float brightnessCoefficient = v->brightnessCoefficient, noise = v->noise;
    float resonatorA = v->resonatorA, resonatorB = v->resonatorB, resonatorInput = v->resonatorInput;
    float amplitude = v->amplitude;
    int32_t countdown = v->tickCountdown, writeIndex = v->writeIndex;
    const float vibratoRate = v->vibratoRate, vibratoDepth = v->vibratoDepth, jitter = v->jitter;
    const float brightnessTarget = v->brightnessTarget, bodyCoefficient = v->bodyCoefficient;
    const float breath = v->breath, buzzAndBreath = v->buzz + v->breath, nose = v->nose;
    const float noiseCoefficient = v->noiseCoefficient, rc = v->resonatorCoefficient;
    const float targetAmplitude = v->targetAmplitude, amplitudeCoefficient = v->amplitudeCoefficient;
    for (int32_t i = 0; i < frames; ++i)
    {
        if (--countdown <= 0)
        {
            countdown = controlPeriod;
            // A new draw per tick, at most half of jitter either way: at full jitter, 0.7, the
            // target moves by up to 35 %.
            const float j = (random31() * inverseRange31 - 0.5f) * jitter * F;
            vibratoPhase += vibratoRate;
            if (vibratoPhase > pi) vibratoPhase -= twoPi;
            const float vibrato = vibratoPhase - 0.101324f * vibratoPhase * vibratoPhase * vibratoPhase;
            const float target = vibrato * vibratoDepth * F + j + F;
            // A damped spring pulls the frequency to the target. Its step is vibratoRate, so a
            // faster vibrato also quickens the scoop, bends, legato glides and the brightness
            // smoothing below.
            speed += (target - frequency - 0.7f * speed) * vibratoRate;
            frequency = std::clamp(frequency + speed * vibratoRate, minFrequency, maxFrequency);
            brightnessCoefficient += (brightnessTarget - brightnessCoefficient) * vibratoRate;
        }
        pulsePhase -= frequency;
        // With frequency 0.01 and a phase of −0.0025, the pulse fell a quarter of a sample ago, so
        // d is 16. One pulse per sample is enough because frequency stays at or below 0.5.
        if (pulsePhase < 0.0f)
        {
            // The pulse's place within this sample, in 64ths. A phase exactly one step below 0
            // (the first pulse of a note) is the last sub-sample step read at its far end, so no
            // read passes the table's guard entry.
            float d = -64.0f * pulsePhase / frequency;
            int32_t p = 63;
            float r = 1.0f;
            if (!(d >= 0.0f)) d = 0.0f;
            if (d < 64.0f)
            {
                p = int32_t(d);
                r = d - float(p);
            }
            // Adds rather than stores, as pulses closer than 16 samples overlap. The highest entry
            // read is 64 · 15 + 63 + 1 = 1024.
            for (int32_t k = 0; k < VocalCordsVoice::ringSize; ++k)
            {
                const float a = T[64 * k + p];
                v->ring[(writeIndex + k) & (VocalCordsVoice::ringSize - 1)] +=
                    a + (T[64 * k + p + 1] - a) * r;
            }
            pulsePhase += 1.0f;
        }
        const float x = v->ring[writeIndex];
        v->ring[writeIndex] = 0.0f;
        writeIndex = (writeIndex + 1) & (VocalCordsVoice::ringSize - 1);
        // A leaky integrator turns pulses into a sawtooth-like wave. The subtracted frequency sums
        // to about 1 over a cycle, which offsets the pulse, and the leak lets any remaining offset
        // die away.
        glottal = x - frequency + glottal * (1.0f - frequency);
        brightness += (glottal - brightness) * brightnessCoefficient;
        // The phase counts down, so buzz joins the breath in the last quarter of the cycle before
        // the next pulse.
        const float g = pulsePhase < 0.25f ? buzzAndBreath : breath;
        const float e = g * random31();
        // Tracks the slow part of e minus brightness. In y, e − noise therefore holds the high
        // part of the noise plus the low-passed voice, which is how the voice is heard even when
        // nose is 0.
        noise += (e - noise - brightness) * noiseCoefficient;
        resonatorA = rc * resonatorB + resonatorA;
        resonatorB = (resonatorInput + brightness - resonatorA - resonatorB) * rc + resonatorB;
        resonatorInput = brightness;
        // Subtracting body, which accumulates y itself, makes a high-pass that removes the offset
        // of the one-sided noise draws.
        const float y = resonatorB * nose - body + (e - noise);
        body += bodyCoefficient * y;
        const float out = y * amplitude;
        amplitude += (targetAmplitude - amplitude) * amplitudeCoefficient;
        left[i] += out;
        right[i] += out;
    }
    v->frequency = frequency;
    v->frequencySpeed = speed;
    v->vibratoPhase = vibratoPhase;
    v->pulsePhase = pulsePhase;
    v->glottal = glottal;
    v->body = body;
    v->brightness = brightness;
    v->brightnessCoefficient = brightnessCoefficient;
    v->noise = noise;
    v->resonatorA = resonatorA;
    v->resonatorB = resonatorB;
    v->resonatorInput = resonatorInput;
    v->amplitude = amplitude;
    v->tickCountdown = countdown;
    v->writeIndex = writeIndex;
    // Amplitude stays at or below 0.5, so at equal priority a playing voice (4) ranks above a
    // pedal-held one (2), and that above a released one (1).
    voice->stealPriority = float(voice->state) + voice->priority + amplitude;
    // The target is included so that a new note, whose amplitude may still be 0, is not ended
    // during its attack.
    return amplitude + targetAmplitude > endLevel;
}

int64_t VocalCords::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                            int64_t offset)
{
    vqDSP::process(inputs, outputs, frames, flags, offset);
    processVoicesOf<&VocalCords::renderVoice>(this, outputs, frames, flags, offset);
    return 0;
}
} // namespace Duzar::Ruzave
