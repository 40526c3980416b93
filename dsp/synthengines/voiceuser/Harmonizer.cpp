/*
 * Plays notes as pitch-shifted copies of the live input. recordInput() writes the input, or a test
 * sine, into a stereo ring and estimates its period from a decimated mono mix. Each voice
 * crossfades between two taps whose starts lie whole periods apart: the note sets how often grains
 * start, the formant settings how fast they are read. In a block the recording must come first,
 * since voices count back from writeIndex and add to the output it has written.
 */
#include "dsp/synthengines/voiceuser/Harmonizer.h"

#include "dsp/foundation/PitchConstants.h"
#include "dsp/foundation/PitchEvent.h"
#include "dsp/foundation/TarnPatch.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/voices/TarnMidiEvent.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypedB thruType("%+.1f", "dB", -100.0f, 0.0f);
const vqParameterTypeString modeType("Relative|Absolute", -1);
const vqParameterTypeOnOff onOffType;
const vqParameterTypeFloat formantType("%+.2f", nullptr, -12.0f, 12.0f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);

const vqParameterDescriptor table[Harmonizer::parameterCount] = {
    {"Thru", "Thru", &thruType, nullptr, 0, 0, 0.0f, 0},
    {"Mode", "Mode", &modeType, nullptr, 1, 0, 0.0f, 0},
    {"Poly", "Polyphonic", &onOffType, nullptr, 2, 0, 0.0f, 0},
    {"Formant", "Formant", &formantType, nullptr, 3, 0, 0.5f, 0},
    {"KeyFormant", "Key>Formant", &percentType, nullptr, 4, 0, 1.0f, 0},
    {"Test", "Test", &percentType, nullptr, 5, 0, 0.0f, 0},
};

constexpr float twoPi = 6.2831853f;

/** A silent sample for one that is not a number: a NaN recorded once would sound from the ring
    for a second and stay in the analysis filter for good. */
inline float finiteOrZero(float x)
{
    return std::isfinite(x) ? x : 0.0f;
}

/** One interpolated frame of a tap, then the tap moves on by f frames (p stays even and wraps to
    0 at length). */
inline void readFrame(const float* record, int32_t length, float f, int32_t& p, float& u, float& left,
                      float& right)
{
    // A frame is two floats, so at[2] and at[3] belong to the next one. At p = length - 2 they lie
    // in the guard, which repeats the ring's start.
    const float* at = record + p;
    left += at[0] + (at[2] - at[0]) * u;
    right += at[1] + (at[3] - at[1]) * u;
    u += f;
    while (u > 1.0f)
    {
        u -= 1.0f;
        p += 2;
        if (p >= length) p = 0;
    }
}
} // namespace

Harmonizer::Harmonizer(vqDSP_Parent* parent, vqStreamInfo* info) : vqDSP(parent, info)
{
    setParameterTable(table, parameterCount, parameterCount);
    attachToPatch(findPatch(parent));
    prepare(info);
}

Harmonizer::~Harmonizer()
{
    releaseAllVoices();
}

void Harmonizer::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    vqDSP::setParameter(index, value);
    const float w = values[index];
    switch (index)
    {
    case pThru:
        thruTarget = w * w;
        break;
    case pFormant:
        formantShift = (24.0f * w - 12.0f) * logSemitone;
        break;
    case pKeyFormant:
        keyFormant = w;
        break;
    case pTest:
        // In periods per sample: a value of 0.5 gives 4000 * 0.25 = 1000 Hz. At 0 process() leaves
        // the test tone off.
        testIncrement = 4000.0f * w * w / sampleRate;
        break;
    default:
        // "Mode" and "Polyphonic" are stored only.
        break;
    }
}

bool Harmonizer::prepare(vqStreamInfo* info)
{
    // Voices go first, because their taps are positions in the ring, whose length may change
    // below.
    releaseAllVoices();
    vqDSP::prepare(info);
    if (streamInfo != nullptr && streamInfo->sampleRate > 0.0f) sampleRate = streamInfo->sampleRate;
    if (streamInfo != nullptr && streamInfo->blockSize > 0) blockSize = streamInfo->blockSize;

    // One second of stereo frames: 48000 Hz gives 96000 floats. The length is even, so a tap
    // moving by 2 lands exactly on it and wraps.
    const int32_t length = 2 * int32_t(std::floor(sampleRate));
    if (length != recordLength || record.empty())
        record.assign(size_t(length + recordGuard), 0.0f);
    else
        std::fill(record.begin(), record.end(), 0.0f);
    recordLength = writeIndex = length;

    decimationCountdown = 1;
    analysisCountdown = 1;
    // Below 7200 Hz the quotient is 0: the analysis size would divide by it and the countdown
    // would reload with 0. One value per input sample is the least there is.
    decimation = std::max(1, int32_t(std::floor(sampleRate / 7200.0f)));
    analysisFilter = AllpassCrossover();
    analysisFilter.setFrequency(1.0f / float(decimation));
    // A starting value until the tracker is confident, 26.7 samples at 48000 Hz. It must not be 0,
    // as renderVoice() divides by it.
    inputPeriod = sampleRate / 1800.0f;

    // At 48000 Hz decimation is 6, which gives 48000 / 570 = 84 values beyond analysisFrame. The
    // buffer is twice as long because recordInput() stores each value twice, so the tracker gets
    // one unbroken run from any write position.
    const int32_t a = int32_t(std::floor(sampleRate / float(95 * decimation))) + analysisFrame;
    if (a != analysisLength || analysis.empty())
        analysis.assign(size_t(2 * a), 0.0f);
    else
        std::fill(analysis.begin(), analysis.end(), 0.0f);
    analysisLength = analysisWrite = a;
    tracker.setSize(analysisFrame, a - analysisFrame);

    for (int64_t i = 0; i < visibleCount; ++i)
        setParameter(i, values[i]);

    thruCoefficient = 32.0f / sampleRate;
    // The step is fixed for a whole block, so coefficient times block size must not pass 1, or the
    // gain would overshoot. With 2048 frames at 48000 Hz the product is 1.37, so 1 / 2048 is used.
    if (thruCoefficient * float(blockSize) > 1.0f) thruCoefficient = 1.0f / float(blockSize);
    thruGain = thruTarget;
    return true;
}

void Harmonizer::releaseVoice(TarnVoice* voice)
{
    // The slot is not freed here: renderVoice() fades the gain towards 0 and reports the end once
    // it is no longer above endGain.
    voice->state = stateReleased;
    harmonyVoice(voice)->targetGain = 0.0f;
}

void Harmonizer::stealVoice(TarnVoice* voice, float*)
{
    releaseVoice(voice);
}

void Harmonizer::stealQueuedVoice(TarnVoice* voice, float*)
{
    releaseVoice(voice);
}

void Harmonizer::releaseKey(int32_t key)
{
    for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
        if (v->key == key) releaseVoice(v);
}

void Harmonizer::startVoice(const uint8_t* message)
{
    // A pool whose slots are smaller than the voice would be written past its slots.
    if (getPool() == nullptr || getPool()->getVoiceSize() < voiceSize) return;
    const TarnMidiEvent e = TarnMidiEvent::fromBytes(message);
    TarnVoice* voice = allocateVoice(0, nullptr);
    if (voice == nullptr) return;
    HarmonizerVoice* v = harmonyVoice(voice);
    voice->key = e.key;
    v->engine = this;
    const float semitones =
        float(boundedNoteKey(e.key, e.noteKeyOffset()) - 60) + boundedFineOffset(e.semitoneOffset);
    // Half the frequency ratio, since renderVoice() doubles it: key 60 without offset gives 0.5,
    // one grain per input period; key 72 gives 1, two grains per period and so an octave up.
    v->pitchRatio = 0.5f * std::exp(semitones * logSemitone);
    // Until the first input sample the write position is the ring's length, where a read of two
    // frames would run past the guard: the same place in the ring is 0.
    const int32_t start = writeIndex >= recordLength ? writeIndex - recordLength : writeIndex;
    v->tapA = v->tapB = v->savedB = start;
    v->fractionA = v->fractionB = v->savedFraction = 0.0f;
    v->grainPhase = 0.0f;
    v->outputLeft = v->outputRight = 0.0f;
    // Full velocity gives 0.5, which offsets the two reads per sample that renderVoice() adds up
    // for each tap. The gain glides there from 0.
    v->targetGain = float(boundedVelocity(e.value)) * 0.5f / 127.0f;
    v->gain = 0.0f;
    v->gainCoefficient = 500.0f / sampleRate;
}

bool Harmonizer::handleMidiMessage(const uint8_t* message, int64_t)
{
    if (message == nullptr || (message[0] & 0x0F) != 0) return false;
    switch (message[0])
    {
    case TarnMidiEvent::noteOn:
        startVoice(message);
        return true;
    case TarnMidiEvent::pitchBend:
    {
        // bendRatio is shared and read in every block, so a bend moves sounding notes too; 12
        // semitones give 2.
        const TarnMidiEvent e = TarnMidiEvent::fromBytes(message);
        // Refused when not a number: the ratio would stay NaN for every later note.
        if (const auto pitch = decodePitchEvent(e.bend, e.key, e.value, e.semitoneOffset))
            bendRatio = std::exp2(pitch->semitones() / 12.0f);
        return true;
    }
    case TarnMidiEvent::noteOff: // the patch's own note-off
    case 0x80:
    case 0x90:
        releaseKey(message[1]);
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

void Harmonizer::recordInput(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                             int32_t frames, bool testTone)
{
    float step = 0.0f;
    if (std::abs(thruTarget - thruGain) < 1e-4f)
        thruGain = thruTarget;
    else
        step = (thruTarget - thruGain) * thruCoefficient;

    float* rec = record.data();
    float* ana = analysis.data();
    float gain = thruGain;
    int32_t w = writeIndex;
    for (int32_t i = 0; i < frames; ++i)
    {
        float a, b;
        if (testTone)
        {
            a = b = 0.25f * std::sin(twoPi * testPhase);
            testPhase += testIncrement;
            if (testPhase >= 1.0f) testPhase -= std::floor(testPhase);
        }
        else
        {
            a = inLeft != nullptr ? finiteOrZero(inLeft[i]) : 0.0f;
            b = inRight != nullptr ? finiteOrZero(inRight[i]) : 0.0f;
        }
        // The ring is filled from its end down to 0, so going up from the write position leads to
        // older input. At 0 the guard is renewed from the ring's first floats before writing
        // resumes at the end.
        if (w <= 1)
        {
            std::memcpy(rec + recordLength, rec, sizeof(float) * size_t(recordGuard));
            w += recordLength;
        }
        w -= 2;
        rec[w] = a;
        rec[w + 1] = b;
        if (outLeft != nullptr)
        {
            outLeft[i] = gain * a;
            outRight[i] = gain * b;
        }
        gain += step;

        double low, high;
        // The right channel counts for less, so opposite channels do not cancel: a = 1 and b = -1
        // still leave 0.1. The tiny constant keeps the filter out of denormals in silence.
        analysisFilter.step((0.8 * double(b) + double(a) + 1e-8) * 0.5, low, high);
        if (--decimationCountdown > 0) continue;
        decimationCountdown = decimation;
        if (--analysisWrite < 0) analysisWrite = analysisLength - 1;
        const float value = float(low + high);
        ana[analysisWrite] = value;
        ana[analysisWrite + analysisLength] = value;
        if (--analysisCountdown > 0) continue;
        float confidence = 0.0f;
        const float lag = tracker.compute(ana + analysisWrite, 3, analysisLength - 86, &confidence);
        // The lag counts decimated values: 40 at a decimation of 6 is 240 input samples, or 200 Hz
        // at 48000 Hz. An unsure result leaves the last period in use.
        if (confidence > 0.1f)
        {
            inputPeriod = float(decimation) * lag;
            analysisCountdown = int32_t(lag);
        }
        analysisCountdown = std::max(analysisCountdown, minAnalysisInterval);
    }
    writeIndex = w;
    thruGain = step != 0.0f ? gain : thruTarget;
}

bool Harmonizer::renderVoice(TarnVoice* voice, float* left, float* right, int32_t frames)
{
    HarmonizerVoice* v = harmonyVoice(voice);
    const float target = voice->state >= 2 ? v->targetGain : 0.0f;
    // k sets how often grains start, f how fast they are read. f is halved because each tap is
    // read twice per sample: with no formant shift, keyFormant 0 reads at the recorded speed,
    // while keyFormant 1 doubles that at key 72.
    const float k = v->pitchRatio * bendRatio;
    // The key as it sounds: a key byte past MIDI's would read the ring tens of thousands of
    // frames a sample.
    const float f =
        0.5f * std::exp(float(boundedNoteKey(voice->key, 0) - 60) * keyFormant * logSemitone + formantShift);
    const float period = inputPeriod;
    const float phaseStep = 2.0f * k / period;
    const int32_t length = recordLength;
    const float* rec = record.data();

    int32_t tapA = v->tapA, tapB = v->tapB, savedB = v->savedB;
    float fractionA = v->fractionA, fractionB = v->fractionB, savedFraction = v->savedFraction;
    float phase = v->grainPhase, gain = v->gain, yL = v->outputLeft, yR = v->outputRight;
    const float coefficient = v->gainCoefficient;
    for (int32_t i = 0; i < frames; ++i)
    {
        float aL = 0.0f, aR = 0.0f, bL = 0.0f, bR = 0.0f;
        readFrame(rec, length, f, tapA, fractionA, aL, aR);
        readFrame(rec, length, f, tapA, fractionA, aL, aR);
        readFrame(rec, length, f, tapB, fractionB, bL, bR);
        readFrame(rec, length, f, tapB, fractionB, bL, bR);
        // Phase 0 is all tap A, phase 1 all tap B. At the wrap B therefore takes A's place at full
        // weight, and the new B enters unheard.
        const float l = aL + (bL - aL) * phase;
        const float r = aR + (bR - aR) * phase;

        phase += phaseStep;
        if (phase >= 1.0f)
        {
            // A step of a grain or more (a high note over a short period) would otherwise leave
            // the phase above 1 for good, and the crossfade would run away with it.
            phase -= phase < 2.0f ? 1.0f : std::floor(phase);
            tapA = tapB;
            fractionA = fractionB;
            // Where input sample i was recorded, and how far the last grain start lies behind it.
            const int32_t c = 2 * (frames - i) + writeIndex;
            // The age of the last start in floats, two per frame. The remainder can be negative,
            // hence the added length.
            int32_t d = (savedB - c) % length;
            if (d < 0) d += length;
            const float e = float(d / 2);
            // The latest whole number of periods from the last start that stays within one
            // period of the newest input.
            const float periods = std::max(0.0f, std::ceil(e / period - 1.0f));
            // With e = 600 and a period of 240, ceil(1.5) = 2 periods move the start 480 frames
            // on, to 120 behind. With e = 100 the count is 0 and the same start plays again, which
            // is how high notes get more grains than the input has periods.
            const float z = periods * period;
            int32_t m = int32_t(z);
            float fraction = savedFraction - (z - float(m));
            // The start moves by exactly z, not by whole frames: from a fraction of 0.3 with z =
            // 480.8, m becomes 481 and the fraction 0.5.
            if (fraction < 0.0f)
            {
                fraction += 1.0f;
                ++m;
            }
            int32_t b = savedB - 2 * m;
            if (b < 0) b += length;
            tapB = savedB = b;
            fractionB = savedFraction = fraction;
        }
        gain += (target - gain) * coefficient;
        // A factor above 1 overshoots each change, which lifts the treble. It still settles, as
        // the error shrinks to -0.35 of itself per sample.
        yL += (l + 1e-8f - yL) * 1.35f;
        yR += (r + 1e-8f - yR) * 1.35f;
        left[i] += yL * gain;
        right[i] += yR * gain;
    }
    v->tapA = tapA;
    v->tapB = tapB;
    v->savedB = savedB;
    v->fractionA = fractionA;
    v->fractionB = fractionB;
    v->savedFraction = savedFraction;
    v->grainPhase = phase;
    v->gain = gain;
    v->outputLeft = yL;
    v->outputRight = yR;
    voice->stealPriority = float(voice->state) + voice->priority + gain;
    return gain > endGain;
}

int64_t Harmonizer::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                            int64_t offset)
{
    vqDSP::process(inputs, outputs, frames, flags, offset);
    if (frames <= 0 || record.empty()) return 0;
    const int32_t n = int32_t(frames);
    const bool testTone = testIncrement > 0.0f;
    // The tone replaces the input, so the flag must be cleared before processVoices() and the last
    // check use it.
    if (testTone && flags != nullptr) *flags &= ~vqDSP::flagInputSilent;
    const float* inLeft = inputs != nullptr && inputs[0] != nullptr ? inputs[0] + offset : nullptr;
    const float* inRight = inputs != nullptr && inputs[1] != nullptr ? inputs[1] + offset : inLeft;
    float* outLeft = outputs != nullptr ? outputs[0] + offset : nullptr;
    float* outRight = outputs != nullptr ? outputs[1] + offset : nullptr;
    recordInput(inLeft, inRight, outLeft, outRight, n, testTone);
    processVoices(outputs, frames, flags, offset,
                  [this](TarnVoice* voice, float* left, float* right, int32_t count)
                  { return renderVoice(voice, left, right, count); });
    // Target and current gain both count, so a Thru that is still fading out keeps the output
    // marked as sounding.
    if (flags != nullptr && (*flags & vqDSP::flagInputSilent) == 0 && thruTarget + thruGain > 0.0f)
        *flags &= ~vqDSP::flagOutputSilent;
    return 0;
}
} // namespace Duzar::Ruzave
