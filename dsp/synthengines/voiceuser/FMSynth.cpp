#include "dsp/synthengines/voiceuser/FMSynth.h"

#include "dsp/foundation/PitchEvent.h"
#include "dsp/foundation/TarnPatch.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/voices/TarnMidiEvent.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeInt ratioType("%d", nullptr, 0, 32, 10);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);

const vqParameterDescriptor table[FMSynth::parameterCount] = {
    {"M1Ratio", "Mod1 Ratio", &ratioType, "Modulator 1 coarse tune", 0, 0, 0.05f, 0},
    {"M1Fine", "Mod1 Fine", &percentType, "Modulator 1 fine tune", 1, 0, 0.0f, 0},
    {"M1Depth", "Mod1 Depth", &percentType, "Modulator 1 level", 2, 0, 0.2f, 0},
    {"M1VelSens", "Mod1 Vel Sens", &percentType, "Modulator 1 velocity to level", 3, 0, 0.5f, 0},
    {"M2Ratio", "Mod2 Ratio", &ratioType, "Modulator 2 coarse tune", 4, 0, 0.5f, 0},
    {"M2Fine", "Mod2 Fine", &percentType, "Modulator 2 fine tune", 5, 0, 0.0f, 0},
    {"M2Depth", "Mod2 Depth", &percentType, "Modulator 2 level", 6, 0, 0.5f, 0},
    {"M2VelSens", "Mod2 Vel Sens", &percentType, "Modulator 2 velocity to level", 7, 0, 0.5f, 0},
};

/** x brought into [−1, 1] by steps of 2, the way the spans of a few samples need it.  */
[[gnu::noinline]] float wrapPhaseFar(float x)
{
    // A step at a time would never end for a value grown beyond float resolution.
    if (!std::isfinite(x)) return 0.0f;
    if (x > 1.0f) return x - 2.0f * std::ceil((x - 1.0f) * 0.5f);
    return x + 2.0f * std::ceil((-1.0f - x) * 0.5f);
}

/** x brought into [−1, 1] by steps of 2: one step covers a value up to 3 past the range; an
    increment above 2 (a high ratio on a high note) needs the far path. */
inline float wrapPhase(float x)
{
    if (x > 1.0f)
        x -= 2.0f;
    else if (x < -1.0f)
        x += 2.0f;
    if (x > 1.0f || x < -1.0f) [[unlikely]]
        x = wrapPhaseFar(x);
    return x;
}

/** 2^(semitones/12), as the engine computes it. */
float semitoneRatio(float semitones)
{
    return std::exp(0.0577622f * semitones);
}
} // namespace

FMSynth::FMSynth(vqDSP_Parent* parent, vqStreamInfo* info) : vqDSP(parent, info)
{
    setParameterTable(table, parameterCount, parameterCount);
    if (info != nullptr && info->sampleRate > 0.0f) sampleRate = info->sampleRate;
    for (int32_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    attachToPatch(findPatch(parent));
}

FMSynth::~FMSynth()
{
    releaseAllVoices();
}

float FMSynth::ratioOf(int32_t coarse, int32_t fine) const
{
    const float f = values[fine];
    return float(ratioType.normalisedToIndex(values[coarse])) + f * f;
}

void FMSynth::setParameter(int64_t index, float value)
{
    // A value outside 0 … 1 would square into modulation deep enough that the carrier's phase
    // never returns to its range.
    if (!isParameterIndex(index) || !std::isfinite(value)) return;
    vqDSP::setParameter(index, std::clamp(value, 0.0f, 1.0f));
    const float w = values[index];
    switch (index)
    {
    case mod1Ratio:
    case mod1Fine:
        ratio1 = ratioOf(mod1Ratio, mod1Fine);
        break;
    case mod1Depth:
        depth1 = w * w;
        break;
    case mod2Ratio:
    case mod2Fine:
        ratio2 = ratioOf(mod2Ratio, mod2Fine);
        break;
    case mod2Depth:
        depth2 = w * w;
        break;
    default: // the velocity sensitivities are read at note start
        break;
    }
    ++version;
}

bool FMSynth::prepare(vqStreamInfo* info)
{
    releaseAllVoices();
    vqDSP::prepare(info);
    if (streamInfo != nullptr && streamInfo->sampleRate > 0.0f) sampleRate = streamInfo->sampleRate;
    for (int32_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    return true;
}

void FMSynth::startNote(int32_t note, int32_t velocity)
{
    // A pool whose slots are smaller than the voice would be written past its slots.
    if (getPool() == nullptr || getPool()->getVoiceSize() < voiceSize) return;
    TarnVoice* voice = allocateVoice(0, nullptr);
    if (voice == nullptr) return;
    FMSynthVoice* v = fmVoice(voice);
    voice->key = note;
    v->synth = this;
    // Unlike any version the engine has, so the first block works out the operators.
    v->versionSeen = version - 1;
    v->carrierPhase = v->phase1 = v->phase2 = 0.0f;
    // The phase spans 2 per period: 880 / rate per sample sounds 440 Hz.
    const int32_t key = boundedNoteKey(note, 0);
    v->carrierIncrement = semitoneRatio(float(key - 69)) * 880.0f / sampleRate;
    const float d = semitoneRatio(float(key - 60));
    const float e = (float(velocity * velocity) - 1.0f) * 6.2e-5f - 0.5f;
    v->keyScale1 = (values[mod1VelSens] * e + 0.5f) * d;
    v->keyScale2 = (values[mod2VelSens] * e + 0.5f) * d;
    const float level = float(velocity) / 127.0f;
    v->amplitude = v->envelope2 = level * level;
    v->decay2 = modulatorDecay;
    v->amplitudeDecay = 1.0f;
    v->note = note;
}

bool FMSynth::handleMidiMessage(const uint8_t* message, int64_t)
{
    if (message == nullptr) return false;
    // The status is compared whole: other channels of the plain messages are not answered.
    const uint8_t status = message[0];
    // The patch's own note-off (0x20) releases like a plain one.
    const bool off = status == 0x80 || status == TarnMidiEvent::noteOff;
    if (status != TarnMidiEvent::noteOn && status != 0x90 && !off) return false;
    const int32_t note = message[1], velocity = boundedVelocity(message[2]);
    if (!off && velocity > 0)
    {
        startNote(note, velocity);
        return true;
    }
    for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
        if (fmVoice(v)->note == note) fmVoice(v)->amplitudeDecay = releaseDecay;
    return true;
}

bool FMSynth::renderVoice(TarnVoice* voice, float* left, float* right, int32_t frames)
{
    FMSynthVoice* v = fmVoice(voice);
    if (v->versionSeen != version)
    {
        v->versionSeen = version;
        v->increment1 = ratio1 * v->carrierIncrement;
        if (ratio1 == 0.0f) v->phase1 = 0.0f;
        v->amount1 = depth1 * v->keyScale1;
        v->increment2 = ratio2 * v->carrierIncrement;
        if (ratio2 == 0.0f) v->phase2 = 0.0f;
        v->amountBase2 = depth2 * v->keyScale2;
    }
    float h = v->carrierPhase, p1 = v->phase1, p2 = v->phase2;
    float envelope2 = v->envelope2, amplitude = v->amplitude;
    const float ci = v->carrierIncrement, i1 = v->increment1, i2 = v->increment2;
    const float a1 = v->amount1, a2 = v->amountBase2, decay2 = v->decay2, decay = v->amplitudeDecay;
    for (int32_t i = 0; i < frames; ++i)
    {
        // A modulator above the carrier by a ratio of up to 33 steps more than a period a
        // sample on high notes: its phase is wrapped whole, or it would run away.
        p1 = wrapPhase(p1 + i1);
        p2 = wrapPhase(p2 + i2);
        const float m1 = (p1 - p1 * p1 * p1) * a1;
        const float m2 = (p2 - p2 * p2 * p2) * a2 * envelope2;
        h = wrapPhase(h + (ci + m1 + m2));
        envelope2 *= decay2;
        const float y = (h + 0.5f * h * h * h * (h * h - 3.0f)) * amplitude;
        amplitude *= decay;
        left[i] += y;
        right[i] += y;
    }
    v->carrierPhase = h;
    v->phase1 = p1;
    v->phase2 = p2;
    // Modulator 2's depth falls by 0.999 a sample for as long as the note is held: after about
    // two seconds it would turn denormal and every sample would take many times as long.
    v->envelope2 = envelope2 < 1e-20f ? 0.0f : envelope2;
    v->amplitude = amplitude;
    voice->stealPriority = voice->priority + amplitude;
    return amplitude > endLevel;
}

int64_t FMSynth::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                         int64_t offset)
{
    vqDSP::process(inputs, outputs, frames, flags, offset);
    processVoicesOf<&FMSynth::renderVoice>(this, outputs, frames, flags, offset);
    return 0;
}
} // namespace Duzar::Ruzave
