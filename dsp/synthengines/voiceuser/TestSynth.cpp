/*
 * Plays one saw-like tone per note in voices borrowed from the patch's pool. A library note-on
 * fills the TestSynthVoice in an allocated slot, and each process() call runs renderVoice() over
 * the part's voices, adding them to both outputs. Releases and steals only change a voice's state
 * and its per-sample multiplier; renderVoice() reports when the fade is over. The shared gain is
 * read once per voice and block.
 */
#include "dsp/synthengines/voiceuser/TestSynth.h"

#include "dsp/foundation/PitchConstants.h"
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
// 0.5 is 0 dB: the gain 4x² reads 20·log10(x²) + 12 dB.
const vqParameterTypedB levelType("%+.1f", "dB", -100.0f, 12.0f);

const vqParameterDescriptor table[] = {
    {"Level", "Level", &levelType, nullptr, 0, 0, 0.5f, 0},
};

} // namespace

TestSynth::TestSynth(vqDSP_Parent* parent, vqStreamInfo* info) : vqDSP(parent, info)
{
    setParameterTable(table, 1, 1);
    gain = 4.0f * values[0] * values[0];
    if (info != nullptr && info->sampleRate > 0.0f) sampleRate = info->sampleRate;
    attachToPatch(findPatch(parent));
}

TestSynth::~TestSynth()
{
    // Voices still listed carry a pointer to this object in their slots, so they are let go before
    // it disappears.
    releaseAllVoices();
}

const void* TestSynth::getProperty(uint32_t code, size_t* size)
{
    if (code != propertyRenderCount) return vqDSP::getProperty(code, size);
    if (size != nullptr) *size = sizeof renderCount;
    // The caller gets the address of the live counter, not a copy, so a later read shows later
    // blocks too.
    return &renderCount;
}

void TestSynth::setParameter(int64_t index, float value)
{
    vqDSP::setParameter(index, value);
    // The square makes the control finer at the low end: 0.5 gives 1, 0.25 gives 0.25 and 1 gives
    // 4.
    if (index == 0) gain = 4.0f * values[0] * values[0];
}

bool TestSynth::prepare(vqStreamInfo* info)
{
    releaseAllVoices();
    vqDSP::prepare(info);
    if (streamInfo != nullptr && streamInfo->sampleRate > 0.0f) sampleRate = streamInfo->sampleRate;
    setParameter(0, values[0]);
    return true;
}

void TestSynth::releaseVoice(TarnVoice* voice)
{
    // The state is added into stealPriority in renderVoice(), so 0 ranks the voice one whole point
    // below a normally released one.
    voice->state = 0;
    testVoice(voice)->multiplier = releaseFactor;
}

void TestSynth::stealVoice(TarnVoice* voice, float*)
{
    releaseVoice(voice);
}

void TestSynth::releaseKey(int32_t key, bool fast)
{
    // Nothing is unlinked here, so nextInUser stays valid during the walk. A fast release changes
    // only the state; the fade is equally long.
    for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
        if (v->key == key)
        {
            v->state = fast ? 0 : 1;
            testVoice(v)->multiplier = releaseFactor;
        }
}

bool TestSynth::handleMidiMessage(const uint8_t* message, int64_t)
{
    if (message == nullptr) return false;
    // Statuses are compared whole: only channel 1 of the plain messages is answered.
    switch (message[0])
    {
    case TarnMidiEvent::noteOn:
    {
        const TarnMidiEvent e = TarnMidiEvent::fromBytes(message);
        // A pool whose slots are smaller than the voice would be written past its slots.
        if (getPool() == nullptr || getPool()->getVoiceSize() < voiceSize) return true;
        TarnVoice* voice = allocateVoice(0, nullptr);
        if (voice == nullptr) return true;
        TestSynthVoice* v = testVoice(voice);
        voice->key = e.key;
        v->synth = this;
        v->phase = 0.0f;
        const float pitch =
            float(boundedNoteKey(e.key, e.noteKeyOffset()) - 69) + boundedFineOffset(e.semitoneOffset);
        // A period spans 2 in phase, hence 880 for 440 Hz: at key 69 and 44100 Hz the step is
        // about 0.02, or about 100 samples per period.
        v->increment = 880.0f * std::exp(pitch * logSemitone) / sampleRate;
        const float velocity = float(boundedVelocity(e.value));
        // Velocity 100 is unity before the event's gain: 100² · 0.0001 = 1, while 64 gives about
        // 0.41.
        v->amplitude = velocity * velocity * 0.0001f * e.gain;
        v->multiplier = 1.0f;
        return true;
    }
    case TarnMidiEvent::noteOff: // the patch's own note-off
    case 0x80:
        // A MIDI data byte ends at 0x7F, so 0x80 in the velocity place cannot be a real release
        // velocity and can mark a fast release.
        releaseKey(message[1], message[2] == 0x80);
        return true;
    case 0x90:
        releaseKey(message[1], false);
        return true;
    case TarnMidiEvent::pitchBend:
        return true;
    case TarnMidiEvent::controller: // the patch's own controller
    case 0xB0:
        if (TarnMidiEvent::endsAllNotes(message[1]))
            for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
                releaseVoice(v);
        return true;
    default:
        return false;
    }
}

bool TestSynth::renderVoice(TarnVoice* voice, float* left, float* right, int32_t frames)
{
    TestSynthVoice* v = testVoice(voice);
    float phase = v->phase, amplitude = v->amplitude;
    const float increment = v->increment, multiplier = v->multiplier, g = gain;
    for (int32_t i = 0; i < frames; ++i)
    {
        float c = phase + increment;
        // The curve c − c³ is 0 at both −1 and 1, so the wrap makes no jump in the output.
        if (c > 1.0f) c -= 2.0f;
        phase = c;
        const float a = amplitude;
        // With 0.99 per sample, a voice at amplitude 1 reaches endLevel after about 1375 samples,
        // some 31 ms at 44100 Hz.
        amplitude = a * multiplier;
        const float out = (c - c * c * c) * g * a;
        left[i] += out;
        right[i] += out;
    }
    v->phase = phase;
    v->amplitude = amplitude;
    voice->stealPriority = float(voice->state) + voice->priority + amplitude;
    return amplitude > endLevel;
}

int64_t TestSynth::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                           int64_t offset)
{
    vqDSP::process(inputs, outputs, frames, flags, offset);
    processVoicesOf<&TestSynth::renderVoice>(this, outputs, frames, flags, offset);
    // Wraps instead of overflowing after 2^31 blocks.
    renderCount = int32_t(uint32_t(renderCount) + 1u);
    // Sent after the count has moved on and without a value, so a listener that answers by reading
    // the property sees this block included.
    if (observer != nullptr) observer->notify(this, 8, int64_t(propertyRenderCount), nullptr, 0, 0.0f);
    return 0;
}
} // namespace Duzar::Ruzave
