/*
 * Takes host messages, parameters and tempo in and gives mixed stereo blocks out. Keys are offered
 * to the arpeggiator and sequencer before the base synth, and the notes those two generate come
 * back through noteOn and noteOff as queued events. prepare must follow a change of stream format,
 * because pitch scaling, buffer sizes and sequencer timing are set there. Voices render at the
 * oversampled rate, one by one or four at a time, and the output stage then brings the mix down to
 * the host rate. Keys and voice servicing enter a shared processing guard, so neither runs the
 * arpeggiator or sequencer during a state change.
 */
#include "dsp/synthengines/template/OBSynth.h"

#include "dsp/foundation/PitchEvent.h"
#include "dsp/foundation/TarnPatch.h"
#include "dsp/synthengines/template/OBCalibration.h"
#include "dsp/synthengines/template/OBSynthParameterTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Duzar::Ruzave
{
namespace
{
float sampleRateOf(const vqStreamInfo* info)
{
    // The comparison also fails for a NaN rate, so zero, negative and NaN all fall back and later
    // divisions by the rate stay finite.
    return info != nullptr && info->sampleRate > 0.0f ? info->sampleRate : 44100.0f;
}

/** The momentary buttons, in the order reset lets them go. */
constexpr int32_t momentaryRows[] = {OBSynth::pSeqTie, OBSynth::pSeqRest, OBSynth::pSeqClear,
                                     OBSynth::pSeqShiftLeft, OBSynth::pSeqShiftRight};
} // namespace

OBSynth::OBSynth(vqDSP_Parent* parent, vqStreamInfo* info)
    : TarnGrovoSynth(parent, info, cost), arp(this), sequencer(this)
{
    shareArpHold(arp, pArpHold);
    buildParameterTable();
    arp.syncToHost = true;
    arp.setHold(false);
    arp.stepLength = 2000;
    arp.gate = 0.5f;
    sequencer.useGlobalGate = false;
    sampleRate = sampleRateOf(getStreamInfo());
    outputStage.setCoefficient(0.52925f);
    ampEnvelope.timeScale = filterEnvelope.timeScale = envelope3.timeScale = 1.0f;
    for (int32_t i = 0; i < voiceCount; ++i)
    {
        voices[i].owner = this;
        // Slots repeat once there are more voices than calibration slots: voice number
        // OBCalibration::slots gets slot 0 again.
        voices[i].slot = i % OBCalibration::slots;
        voicePool.voices[i] = &voices[i];
    }
    addGeneratedNoteRing();
    setParameterTable(descriptors, parameterCount, parameterCount);
    pitchFactor = 1.0f / sampleRate;
    pitchBendSemitones = 0.0f;
    patch = findPatch(parent);
    // The buffers are ready before the first prepare, so an early block cannot overrun them.
    sizeBuffers();
}

void OBSynth::sizeBuffers()
{
    // A limit of 512 frames gives 512 × maxOversampling values per buffer. A limit of zero or less
    // still leaves room for one frame, so no buffer is empty.
    const size_t n = size_t(std::max<int64_t>(1, renderLimit)) * size_t(maxOversampling);
    for (std::vector<float>* b : {&ampEnvelopeBuffer, &filterEnvelopeBuffer, &envelope3Buffer, &lfoBuffer,
                                  &noiseBuffer, &mixLeft, &mixRight})
        b->assign(n, 0.0f);
    // Room for four voices side by side: prepareLane fills it under a lane index from 0 to 3
    // before the group is rendered.
    groupBuffer.assign(n * 4 * 5, 0.0f);
}

bool OBSynth::prepare(vqStreamInfo* info)
{
    TarnGrovoSynth::prepare(info);
    sampleRate = sampleRateOf(getStreamInfo());
    // The phase increment per hertz at the internal rate, with no bend: 48000 Hz at factor 2 gives
    // 1/96000.
    pitchFactor = (1.0f / sampleRate) * inverseOversampling;
    pitchBendSemitones = 0.0f;
    notePriorityStack.clear();

    arp.reset();
    // The lanes forget their notes here; no note-off is queued for one that was still sounding.
    for (auto& lane : sequencer.lanes)
        lane.playingNote = -1;
    sequencer.lastEventOffset = 0;
    sequencer.gateOpen = false;
    sequencer.tiePending = false;
    sequencer.activeNotes = 0;
    sequencer.elapsed = sequencer.stepLength;
    sequencer.chordTimer = -1;
    // A window of 50 ms in samples: 2205 at 44100 Hz, 2400 at 48000 Hz.
    sequencer.chordWindow = int32_t(0.05f * sampleRate);

    // Outside the MIDI key range of 0 to 127, so no real key equals it.
    lastNote = 255;
    setModWheel(0.0f);
    lengthFromRecording = false;
    sizeBuffers();

    // While parameters are deferred, their values are only copied: nothing is reported or applied
    // here. The acquire load makes visible what was written before the matching release store.
    if (paramsDeferred.load(std::memory_order_acquire))
    {
        deferredValues.resize(size_t(parameterCount));
        std::copy_n(values.get(), parameterCount, deferredValues.begin());
    }
    else
    {
        // Values go through parameterChanged even when they are the same as before, so whatever it
        // derives from the sample rate follows the new one. lengthFromRecording stays false
        // throughout this replay.
        for (int32_t i = 0; i < parameterCount; ++i)
        {
            const float x = valueOf(i);
            reportParameter(i, x);
            parameterChanged(i, x);
        }
    }
    lengthFromRecording = true;
    return true;
}

const vqParameterDescriptor* OBSynth::getParameterDescriptor(int64_t index) const
{
    // The caller's index is not trusted: outside the table there is no row.
    if (index < 0 || index >= parameterCount) return nullptr;
    return &descriptors[index];
}

void OBSynth::reset()
{
    if (observer) observer->resetNotice();
    // Buttons already at rest are skipped and cause no parameter change. The observer has been
    // told of the reset before the first button moves.
    for (int32_t index : momentaryRows)
        if (valueOf(index) > 0.5f) setParameter(index, 0.0f);
}

bool OBSynth::isParameterDescriptorDynamic(int64_t index) const
{
    switch (index)
    {
    case pPolyphony:
    case pUnisonVoices:
    case pArpOn:
    case pArpHold:
    case pSeqOn:
    case pSeqPlayback:
    case pSeqRecord:
    case pSeqCurrentStep:
    case pSeqClear:
        return true;
    default:
        // Both tests rely on the order of the parameter indices: a row inserted between the first
        // step note and the last step gate becomes dynamic too. The first range includes its end,
        // the second stops before it.
        return (index >= pStepNote1 && index <= pStepGate1 + steps - 1) ||
               (index >= pLaneEnable1 && index < pLaneEnable1 + lanes * steps);
    }
}

bool OBSynth::handleMidiMessage(const uint8_t* message, int64_t frameOffset)
{
    if (message == nullptr) return false;
    // A state change prepares the arpeggiator and the sequencer again: the keys wait until it
    // is over.
    const ProcessingScope scope(processingGuard);
    if (!scope.entered) return TarnGrovoSynth::handleMidiMessage(message, frameOffset);
    const int32_t status = message[0];
    // The high four bits choose the path: 1 is a note-on, 2 or 8 a note-off, and other kinds go
    // straight to the base class.
    const int32_t kind = status >> 4;
    int32_t stamp = 0;
    // The time stamp sits in bytes 4 to 7, so a message must be at least eight bytes long. Copying
    // avoids an unaligned read.
    std::memcpy(&stamp, message + 4, sizeof stamp);
    // A note-on of velocity 0 ends the key as well: held by the arpeggiator it would never be
    // released.
    if (kind == 2 || kind == 8 || (kind == 1 && message[2] == 0))
    {
        // The arpeggiator hears of the release even while it is off, so its record of held keys
        // stays right; only when it is on is the message kept from the base class.
        arp.noteOff(message[1]);
        if (arp.enabled) return true;
    }
    else if (kind == 1)
    {
        // Tested before the base class can start a voice for this key: the first note after
        // silence restarts the LFO, while overlapping notes leave its phase alone.
        if (getActiveVoiceCount() == 0) globalLfo.restart();
        // Recording comes before the arpeggiator, which may consume the key by returning early.
        if (sequencer.running && sequencer.recording) recordNote(message[1], message[2], stamp);
        arp.noteOn(message[1], message[2], stamp);
        if (arp.enabled) return true;
    }
    return TarnGrovoSynth::handleMidiMessage(message, frameOffset);
}

void OBSynth::serviceVoices(int64_t frames)
{
    const ProcessingScope scope(processingGuard);
    // Unlike a MIDI message, which still reaches the base class, voice servicing is skipped
    // entirely when the guard is not entered.
    if (!scope.entered) return;
    // Switched off while a generated note sounds: the arpeggiator releases it, or its key would
    // stay down.
    if (!arp.serviceBlock(frames) && (sequencer.running || sequencer.activeNotes != 0))
    {
        // Reached only when the arpeggiator did not claim the block. A stopped sequencer keeps
        // ticking while it has active notes, so that they can still end. Ticking precedes the base
        // class's servicing, so notes queued now are waiting when that runs.
        sequencer.tick(frames);
        reportCurrentStep();
    }
    TarnGrovoSynth::serviceVoices(frames);
}

void OBSynth::reportCurrentStep()
{
    const float x = OBSynthTypes::stepNumber.indexToNormalised(sequencer.currentStep + 1);
    // Exact comparison is enough because the same step always converts to the same float; an
    // unchanged step is not reported again. The display counts from 1, currentStep from 0.
    if (valueOf(pSeqCurrentStep) != x) reportParameter(pSeqCurrentStep, x);
}

void OBSynth::noteOn(int32_t note, int32_t velocity, int64_t offset)
{
    queueGeneratedNoteOn(note, velocity, offset);
    // Reporting per note lets the display follow several steps within one block; serviceVoices
    // reports only once, after the tick.
    if (sequencer.running) reportCurrentStep();
}

void OBSynth::noteOff(int32_t note, int64_t offset)
{
    queueGeneratedNoteOff(note, offset);
}

void OBSynth::controlChange(const TarnMIDICC& cc)
{
    if (cc.controller == 1) setParameter(pModWheel, float(cc.value) / 127.0f);
}

void OBSynth::resetAllControllers()
{
    pitchBendSemitones = 0.0f;
    // The same value pitchBend gives for 0 semitones, since 2^0 is 1. The mod wheel keeps its
    // position.
    pitchFactor = 1.0f / (sampleRate * oversampling);
    setSustain(false);
}

void OBSynth::keyPressure(const TarnKeyPressure& k)
{
    const float value = float(k.data2) / 127.0f;
    eachVoice(
        [&](Voice& v)
        {
            if (!v.finished && v.key == k.data1) v.aftertouch = value;
        });
}

void OBSynth::aftertouch(const TarnAftertouch& a)
{
    const float value = float(a.data1) / 127.0f;
    // Channel pressure overwrites any value a single key's pressure had set.
    eachVoice([&](Voice& v) { v.aftertouch = value; });
}

void OBSynth::pitchBend(const TarnPitch& p)
{
    const auto pitch = decodePitchEvent(p.bend, p.bendUpRange, p.bendDownRange, p.keytrackedPitchOffset);
    if (!pitch) return;
    const float semitones = pitch->semitones();
    pitchBendSemitones = semitones;
    // Twelve semitones up double the factor: at 48000 Hz and factor 2 it goes from 1/96000 to
    // 1/48000.
    pitchFactor = std::exp2(semitones / 12.0f) * (1.0f / sampleRate) * inverseOversampling;
}

void OBSynth::updateTempo()
{
    if (valueOf(pGlobalLfoSync) >= 0.5f) applyGlobalLfoStep();
    if (valueOf(pArpSync) >= 0.5f) applyStepLength();
    const EnvelopeSettings* settings[3] = {&ampEnvelope, &filterEnvelope, &envelope3};
    for (int32_t e = 0; e < 3; ++e)
    {
        if (settings[e]->mode == 0 || settings[e]->sync <= 0) continue;
        // Only a flag is raised, for envelopes that are in use and synced; others do not depend on
        // the tempo.
        eachVoice([&](Voice& v) { v.envelopeChanged[e] = true; });
    }
}

float OBSynth::nextPanSpreadPosition()
{
    static constexpr float patterns[3][4] = {{-1.0f, 1.0f}, {-1.0f, 0.0f, 1.0f}, {-1.0f, 0.0f, 1.0f, 0.0f}};
    // Shorter patterns are padded with zeros to four entries; these lengths keep the padding from
    // being read as centre positions.
    static constexpr int64_t lengths[3] = {2, 3, 4};
    const int32_t mode = descriptors[pPanSpreadMode].type->normalisedToIndex(valueOf(pPanSpreadMode));
    if (mode < 0 || mode > 2) return 2.0f * nextRandom() - 1.0f;
    const int64_t length = lengths[mode];
    // The position is shared by the patterns: leaving the four-step one at position 3 for the
    // two-step one starts again at 0.
    if (panPatternPosition >= length || panPatternPosition < 0) panPatternPosition = 0;
    const float position = patterns[mode][panPatternPosition];
    panPatternPosition = panPatternPosition + 1 >= length ? 0 : panPatternPosition + 1;
    return position;
}

bool OBSynth::renderVoices(const float* const* inputs, float* const* outputs, int64_t frames, int64_t offset)
{
    const int32_t factor = int32_t(oversampling);
    // The template cuts blocks at the prepared size, for which the buffers hold factor 4.
    frames = std::min<int64_t>(frames, int64_t(lfoBuffer.size()) / maxOversampling);
    if (frames <= 0) return false;
    const int64_t n = frames * factor;
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    float* renderLeft = left;
    float* renderRight = right;
    // At factor 1 the voices render straight into the outputs. Otherwise they accumulate in the
    // mix buffers, which must start at zero; the decimator treats any factor other than 2 as 4.
    if (factor > 1)
    {
        std::fill_n(mixLeft.begin(), n, 0.0f);
        std::fill_n(mixRight.begin(), n, 0.0f);
        renderLeft = mixLeft.data();
        renderRight = mixRight.data();
    }
    // Filled even when no voice sounds, so the LFO keeps moving through silence.
    globalLfo.fill(lfoBuffer.data(), n);

    // A voice that leaves the list hands its place to the last one: that one is rendered next.
    bool any = false;
    if (!fourVoiceRendering)
    {
        size_t i = 0;
        while (i < activeManager->count)
        {
            TarnGrovoSynthVoiceBase* v = activeManager->voices[i];
            const size_t before = activeManager->count;
            if (!v->finished)
            {
                any = true;
                if (!v->render(renderLeft, renderRight, n)) v->finished = true;
            }
            // With three voices and voice 1 leaving, the count drops to 2 and the former voice 2
            // now stands at index 1, so the index must stay.
            if (activeManager->count == before) ++i;
        }
    }
    else
        any = renderInGroups(renderLeft, renderRight, n);

    // The output stage runs without voices too, letting its filter states ring out instead of
    // freezing until the next note.
    if (factor > 1)
        outputStage.decimateAndAdd(mixLeft.data(), mixRight.data(), factor, left, right, frames, unisonGain);
    else
        outputStage.blockInPlace(left, right, frames, unisonGain);
    return any;
}

bool OBSynth::renderInGroups(float* left, float* right, int64_t n)
{
    // Each note's engine voices in the order the note would render them, a finished one handing
    // its place to the note's last voice; gathered four at a time across notes.
    using Note = UnisonVoice<voiceCount, 8>;
    Voice* group[4];
    int32_t grouped = 0;
    auto flush = [&]
    {
        if (grouped > 0) renderFourVoices(group, grouped, left, right, n);
        grouped = 0;
    };
    Voice* rendered[voiceCount];
    int32_t renderedCount = 0;
    struct Span
    {
        Note* note;
        int32_t first, end;
        bool on;
    };
    Span spans[voiceCount];
    int32_t spanCount = 0;
    bool any = false;
    for (size_t i = 0; i < activeManager->count; ++i)
    {
        // The unchecked cast requires every active voice to be a unison note of this exact type
        // whenever four-voice rendering is on.
        auto* note = static_cast<Note*>(activeManager->voices[i]);
        if (note->finished) continue;
        any = true;
        Span span{note, renderedCount, renderedCount, false};
        for (size_t k = 0; k < note->engineVoices.size();)
        {
            auto* v = static_cast<Voice*>(note->engineVoices[k]);
            if (renderedCount < voiceCount) rendered[renderedCount++] = v;
            bool on;
            if (v->fitsFourVoiceRendering(n))
            {
                // The lane index is the group's size before this voice joins. A false result means
                // this is its last block, yet it stays in the group and is still rendered.
                on = v->prepareLane(groupBuffer.data(), grouped, n);
                group[grouped++] = v;
                if (grouped == 4) flush();
            }
            else
            {
                // Waiting lanes go out first, so voices are mixed in the notes' own order.
                flush();
                on = v->render(left, right, n);
            }
            if (on)
            {
                span.on = true;
                ++k;
                continue;
            }
            note->manager->enginePool->removeActive(v);
            // For voices A, B, C with A ending, the list becomes C, B and k stays 0, so C is next.
            // If the last voice ends, it is simply dropped.
            note->engineVoices[k] = note->engineVoices.back();
            note->engineVoices.pop_back();
        }
        span.end = renderedCount;
        spans[spanCount++] = span;
    }
    // Renders the one to three voices left over, before their last output values are summed below.
    flush();
    for (int32_t s = 0; s < spanCount; ++s)
    {
        Note* note = spans[s].note;
        note->lastLeft = 0.0f;
        note->lastRight = 0.0f;
        for (int32_t j = spans[s].first; j < spans[s].end; ++j)
        {
            note->lastLeft += rendered[j]->lastLeft;
            note->lastRight += rendered[j]->lastRight;
        }
        // A note ends once none of its engine voices wants another block, including a note that
        // had none.
        if (!spans[s].on) note->finished = true;
    }
    return any;
}

void OBSynth::configureOversampling()
{
    // Old filter states belong to the previous internal rate. At 44100 Hz and factor 2 the new
    // coefficient is about 0.000164, a feedback gain of about 0.99984.
    outputStage.clear();
    outputStage.setCoefficient(OBOutputStage::dcCoefficient(sampleRate * oversampling));
}
} // namespace Duzar::Ruzave
