/*
 * Implements a small polyphonic synth engine whose voices add one cubic waveform to the left and
 * right buffers. The constructor links each voice to the engine and the base's voice pool, then
 * installs the parameter table. Parameter and pitch bend handlers store engine state, and each
 * voice reads the bend and volume through its engine pointer when it renders. Note callbacks only
 * set phase, step and envelope values, which render then advances sample by sample.
 */
#include "dsp/synthengines/template/TarnGrovoSynthDemo.h"

#include "dsp/foundation/PitchEvent.h"
#include "dsp/foundation/vqParameterType.h"

#include <cmath>
#include <iterator>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeString polyphonyType("Mono|2|3|4|5|6|7|8", -1);
const vqParameterTypeString repeatType("PileUp|Steal|Retrigger", -1);

const vqParameterDescriptor demoTable[] = {
    {"OutputVolume", "Volume", &percentType, nullptr, 0, 0, 0.5f, 0},
    {"Polyphony", "Polyphony", &polyphonyType, nullptr, 1, 0, 0.5f, 0},
    {"RepeatedNotes", "Repeated Notes", &repeatType, nullptr, 2, 0, 0.0f, 0},
};
static_assert(std::size(demoTable) == TarnGrovoSynthDemo::parameterCount);

// The cubic p(1 − p)(0.5 − p) peaks at ±√3/36; this scale brings the peaks to ±0.5.
constexpr float waveScale = 10.3923f;
} // namespace

TarnGrovoSynthDemo::TarnGrovoSynthDemo(vqDSP_Parent* parent, vqStreamInfo* info)
    : TarnGrovoSynth(parent, info, cost)
{
    for (size_t i = 0; i < std::size(voices); ++i)
    {
        // Voices dereference this pointer without a null check, so it must be set before any note
        // starts.
        voices[i].engine = this;
        voices[i].envelope = 1.0f;
        voicePool.voices[i] = &voices[i];
    }
    std::copy(std::begin(demoTable), std::end(demoTable), table);
    setParameterTable(table, parameterCount, parameterCount);
}

const vqParameterDescriptor* TarnGrovoSynthDemo::getParameterDescriptor(int64_t index) const
{
    return index >= 0 && index < parameterCount ? &table[index] : nullptr;
}

bool TarnGrovoSynthDemo::prepare(vqStreamInfo* info)
{
    bendRatio = 1.0f;
    return TarnGrovoSynth::prepare(info);
}

void TarnGrovoSynthDemo::parameterChanged(int64_t index, float value)
{
    switch (index)
    {
    case paramPolyphony:
        // Index 0 is "Mono", so adding one turns the index into a voice count: "8" has index 7 and
        // gives 8.
        polyphony = size_t(polyphonyType.normalisedToIndex(value) + 1);
        reducePolyphony();
        break;
    case paramRepeatedNotes:
        repeatMode = repeatType.normalisedToIndex(value);
        break;
    default:
        // The volume is read while rendering.
        break;
    }
}

void TarnGrovoSynthDemo::pitchBend(const TarnPitch& p)
{
    // A fixed range of two semitones either way, and no fine offset.
    if (const auto pitch = decodePitchEvent(p.bend, 2, 2, 0.0f))
        bendRatio = std::exp2(pitch->bendSemitones / 12.0f);
}

float TarnGrovoSynthDemo::Voice::cyclesPerSample(const TarnNoteOn& n) const
{
    const float rate = engine->getStreamSnapshot().sampleRate;
    // Key 69 gives 440 Hz, about 0.00917 cycles per sample at 48 kHz; key 81 doubles that.
    return 440.0f * std::exp2(float(boundedNoteKey(n.key, n.keyOffset) - 69) / 12.0f) * (1.0f / rate);
}

void TarnGrovoSynthDemo::Voice::start(const TarnNoteOn& n)
{
    // The wave is zero at phase 0, so a new note begins without a step.
    phase = 0.0f;
    retrigger(n);
}

void TarnGrovoSynthDemo::Voice::retrigger(const TarnNoteOn& n)
{
    // Phase is left alone, so a sounding voice continues its cycle at the new pitch.
    phaseStep = cyclesPerSample(n);
    envelope = 1.0f;
    envelopeStep = 0.0f;
    lastLeft = 0.0f;
    lastRight = 0.0f;
}

void TarnGrovoSynthDemo::Voice::returnTo(const TarnNoteOn& n)
{
    // Only the pitch changes; the envelope and any release under way carry on.
    phaseStep = cyclesPerSample(n);
}

void TarnGrovoSynthDemo::Voice::release(const TarnNoteOn&)
{
    // Falls from full level to zero in one second.
    envelopeStep = -1.0f / engine->getStreamSnapshot().sampleRate;
}

void TarnGrovoSynthDemo::Voice::fastRelease()
{
    // A hundred times steeper than release: 10 ms from full level, or 480 samples at 48 kHz.
    envelopeStep = -100.0f / engine->getStreamSnapshot().sampleRate;
}

bool TarnGrovoSynthDemo::Voice::render(float* left, float* right, int64_t frames)
{
    const float step = phaseStep * engine->bendRatio;
    const float gain = engine->getParameter(paramVolume);
    float p = phase;
    float e = envelope;
    float s = 0.0f;
    for (int64_t i = 0; i < frames; ++i)
    {
        s = waveScale * p * (1.0f - p) * (0.5f - p) * e * gain;
        left[i] += s;
        right[i] += s;
        e += envelopeStep;
        // Returning false reports that the voice has ended; the rest of the buffer is left
        // untouched.
        if (e <= 0.0f)
        {
            envelope = e;
            return false;
        }
        p += step;
        // One subtraction is enough only while step stays below one cycle per sample.
        if (p >= 1.0f) p -= 1.0f;
    }
    phase = p;
    envelope = e;
    lastLeft = s;
    lastRight = s;
    return true;
}
} // namespace Duzar::Ruzave
