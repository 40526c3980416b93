#include "dsp/synthengines/template/Sh101.h"
#include "dsp/synthengines/template/TempoDivisions.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Duzar::Ruzave::SH101
{
namespace
{
/** The buttons that spring back: Tie, Rest, Reset and the two shifts, in the order reset
    releases them. */
constexpr int32_t momentaryButtons[5] = {Sh101::pSeqTie, Sh101::pSeqRest, Sh101::pSeqReset,
                                         Sh101::pSeqShiftLeft, Sh101::pSeqShiftRight};

/** The step gate that plays legato (the note-off waits for the next note-on), and the one just
    below it that reads as a number. */
constexpr float gateLegato = 1.0f;
constexpr float gateFull = 0.99999f;

/** n modulo m taken positive (m > 0): a count before the song's start still lands inside. */
int64_t positiveModulo(int64_t n, int64_t m)
{
    const int64_t r = n % m;
    return r < 0 ? r + m : r;
}
} // namespace

bool Sh101::isMomentaryParameter(int64_t index)
{
    return std::find(std::begin(momentaryButtons), std::end(momentaryButtons), index) !=
           std::end(momentaryButtons);
}

// ---- note routing -------------------------------------------------------------------------------

bool Sh101::handleMidiMessage(const uint8_t* message, int64_t frameOffset)
{
    if (message == nullptr) return false;
    // A state change prepares the arpeggiator and the sequencer again: the keys wait until it
    // is over.
    const ProcessingScope scope(processingGuard);
    if (!scope.entered) return TarnGrovoSynth::handleMidiMessage(message, frameOffset);
    const int32_t kind = message[0] >> 4;
    const int32_t key = message[1];
    if (kind == 8 || kind == 2)
    {
        arp.noteOff(key);
        return arp.enabled ? true : TarnGrovoSynth::handleMidiMessage(message, frameOffset);
    }
    if (kind != 1) return TarnGrovoSynth::handleMidiMessage(message, frameOffset);

    int32_t stamp = 0;
    std::memcpy(&stamp, message + 4, sizeof stamp);
    bool consumed = false;
    if (sequencer.running)
    {
        if (sequencer.recording)
        {
            const int32_t c = std::clamp(sequencer.currentStep, 0, stepCount - 1);
            auto& step = sequencer.lanes[0].steps[c];
            step.note = key;
            step.velocity = message[2];
            step.enabled = true;
            sequencer.currentStep = c + 1 < stepCount ? c + 1 : 0;
            sequencer.oddStep = !sequencer.oddStep;
            setParameter(pFirstStepGate + c, valueOf(pSeqLegato) > 0.5f ? gateLegato : gateFull);
            report(pFirstStepNote + c, descriptors[pFirstStepNote + c].type->indexToNormalised(key));
            report(pFirstStepSwitch + c, 1.0f);
            publishCurrentStep();
            // The playback length follows the steps recorded (at least 2).
            setParameter(pSeqPlaybackSteps,
                         descriptors[pSeqPlaybackSteps].type->indexToNormalised(sequencer.currentStep));
        }
        const vqStreamInfo* info = getStreamInfo();
        if (sequencer.syncToHost && info != nullptr && Midi::transportRunning(*info))
        {
            // A key played while the pattern runs transposes it from middle C and does not sound.
            sequencer.transpose = key - 60;
            consumed = true;
        }
    }
    arp.noteOn(key, message[2], stamp);
    if (consumed) return true;
    return arp.enabled ? true : TarnGrovoSynth::handleMidiMessage(message, frameOffset);
}

void Sh101::serviceVoices(int64_t frames)
{
    const ProcessingScope scope(processingGuard);
    if (!scope.entered) return;
    // An arpeggiator switched off releases its note at the start of the next block.
    if (!arp.serviceBlock(frames))
    {
        bool check = true;
        if (sequencer.running && !sequencer.recording)
            sequencer.run(frames);
        else if (sequencer.running)
        {
            if (sequencer.activeNotes != 0) sequencer.stopPending = true;
        }
        // Stopped with nothing sounding: nothing to release or show, unless a legato note-off
        // still waits for a step start that will not come.
        else if (sequencer.activeNotes == 0 && sequencer.deferred.pendingNoteOffs.empty())
            check = false;
        else
            sequencer.stopPending = true;
        if (check)
        {
            sequencer.stopCheck();
            publishCurrentStep();
        }
    }
    TarnGrovoSynth::serviceVoices(frames);
}

// ---- controls -----------------------------------------------------------------------------------

void Sh101::publishCurrentStep()
{
    reportIfDiffers(pSeqStep, descriptors[pSeqStep].type->indexToNormalised(sequencer.currentStep + 1));
}

void Sh101::updateArpMode()
{
    const bool up = valueOf(pArpUp) > 0.5f;
    const bool down = valueOf(pArpDown) > 0.5f;
    const bool upDown = valueOf(pArpUpDown) > 0.5f;
    if (up)
        arp.mode = Midi::Arp::up;
    else if (down)
        arp.mode = Midi::Arp::down;
    else if (upDown)
        arp.mode = Midi::Arp::upAndDown;
    const bool on = up || down || upDown;
    // A walk restarts only when the arpeggiator comes on; another button only changes the mode.
    arp.setEnabled(on);
}

void Sh101::applyRecordPlayback()
{
    if (sequencer.setRecordAndPlayback(valueOf(pSeqRecord) > 0.5f, valueOf(pSeqPlayback) > 0.5f))
    {
        // Recording goes on at the step shown.
        publishCurrentStep();
        return;
    }
    reportIfDiffers(pSeqStep, descriptors[pSeqStep].type->indexToNormalised(1));
}

void Sh101::updateArpStepLength()
{
    float t = 0.5f * lfoIncrement;
    if (valueOf(pClockSource) > 0.5f)
    {
        const vqStreamInfo* info = getStreamInfo();
        const float beats = info != nullptr ? float(info->usableBeatsPerSample()) : 0.0f;
        const int32_t i = std::clamp(descriptors[pSpeed].type->normalisedToIndex(valueOf(pSpeed)), 0, tempoDivisionCount - 1);
        t = beats * tempoDivisionFactors[i];
    }
    // Without a tempo t is 0: the setters keep the previous length for a length that is not a
    // number (1/0 would be held at their longest).
    const double frames = t > 0.0f ? double(1.0f / t) : std::nan("");
    sequencer.setStepLength(frames);
    arp.setStepLength(frames);
}

void Sh101::shiftPattern(bool left)
{
    sequencer.stopPending = true;
    const int32_t length = std::min(sequencer.length, stepCount);
    if (length < 1) return;
    const int32_t rows[3] = {pFirstStepNote, pFirstStepGate, pFirstStepSwitch};
    const int32_t wrapFrom = left ? 0 : length - 1;
    float saved[3];
    for (int r = 0; r < 3; ++r)
        saved[r] = valueOf(rows[r] + wrapFrom);
    for (int32_t n = 0; n < length; ++n)
    {
        const int32_t k = left ? n : length - 1 - n;
        const bool last = left ? k == length - 1 : k == 0;
        for (int r = 0; r < 3; ++r)
            setParameter(rows[r] + k, last ? saved[r] : valueOf(rows[r] + (left ? k + 1 : k - 1)));
    }
}

void Sh101::controlChanged(int64_t index, float v)
{
    auto& seq = sequencer;
    const bool on = v > 0.5f;
    if (index >= pFirstStepNote && index < pFirstStepGate)
    {
        seq.lanes[0].steps[index - pFirstStepNote].note = descriptors[index].type->normalisedToIndex(v);
        return;
    }
    if (index >= pFirstStepGate && index < pFirstStepSwitch)
    {
        seq.stepGates[index - pFirstStepGate] = v == 1.0f ? 1.0f : 0.98f * v + 0.01f;
        return;
    }
    if (index >= pFirstStepSwitch && index < pSeqLocked)
    {
        seq.lanes[0].steps[index - pFirstStepSwitch].enabled = on;
        return;
    }

    switch (index)
    {
    case pArpUp:
    case pArpDown:
    case pArpUpDown:
        if (on)
        {
            const bool sequencing = seq.running;
            if (valueOf(pSeqRecord) > 0.5f) setParameter(pSeqRecord, 0.0f);
            if (valueOf(pSeqPlayback) > 0.5f) setParameter(pSeqPlayback, 0.0f);
            for (int32_t other : {pArpUp, pArpDown, pArpUpDown})
                if (other != index) setParameter(other, 0.0f);
            // The sequencer's note stops with the sequencer, not once the arpeggiator is off.
            if (sequencing && !seq.running)
            {
                seq.stopPending = true;
                seq.stopCheck();
            }
        }
        updateArpMode();
        break;
    case pArpGate:
        arp.setGateFromUnit(v);
        break;
    case pArpHold:
        holdArpAndSustain(arp, on);
        break;
    case pArpOctaves:
        arp.octaves = descriptors[pArpOctaves].type->normalisedToIndex(v);
        break;
    case pSeqRecord:
        if (on)
        {
            setParameter(pSeqPlayback, 0.0f);
            for (int32_t b : {pArpUp, pArpDown, pArpUpDown})
                setParameter(b, 0.0f);
        }
        else if (lengthFromStep)
        {
            // The playback length becomes the steps recorded since the last reset, at least 2.
            lengthFromStep = false;
            setParameter(pSeqPlaybackSteps,
                         descriptors[pSeqPlaybackSteps].type->indexToNormalised(seq.currentStep));
        }
        applyRecordPlayback();
        break;
    case pSeqPlayback:
        if (on)
        {
            if (valueOf(pSeqRecord) > 0.5f) setParameter(pSeqRecord, 0.0f);
            for (int32_t b : {pArpUp, pArpDown, pArpUpDown})
                setParameter(b, 0.0f);
        }
        else
            seq.legato = false;
        applyRecordPlayback();
        break;
    case pSeqReset:
        if (!on) break;
        seq.stopPending = true;
        for (int32_t s = 0; s < stepCount; ++s)
            setParameter(pFirstStepNote + s, 1.0f);
        for (int32_t s = 0; s < stepCount; ++s)
            setParameter(pFirstStepGate + s, gateFull);
        for (int32_t s = 0; s < stepCount; ++s)
            setParameter(pFirstStepSwitch + s, 1.0f);
        setParameter(pSeqStep, 0.0f);
        setParameter(pSeqPlaybackSteps, 0.0f);
        lengthFromStep = true;
        break;
    case pSeqShiftLeft:
    case pSeqShiftRight:
        if (on) shiftPattern(index == pSeqShiftLeft);
        break;
    case pSeqStep:
        seq.currentStep = std::clamp(descriptors[pSeqStep].type->normalisedToIndex(v) - 1, 0, stepCount - 1);
        if ((seq.currentStep & 1) != 0) seq.oddStep = !seq.oddStep;
        // While recording the legato button shows the step's gate.
        if (seq.recording) report(pSeqLegato, seq.stepGates[seq.currentStep] == 1.0f ? 1.0f : 0.0f);
        break;
    case pSeqPlaybackSteps:
        seq.length = descriptors[pSeqPlaybackSteps].type->normalisedToIndex(v);
        break;
    case pSeqTie:
    case pSeqRest:
    {
        if (!on) break;
        const int32_t c = std::clamp(seq.currentStep, 0, stepCount - 1);
        const vqParameterType& notes = *descriptors[pFirstStepNote].type;
        if (seq.recording)
        {
            const int32_t code = index == pSeqTie ? seq.noteTie : seq.noteNone;
            auto& step = seq.lanes[0].steps[c];
            step.note = code;
            step.velocity = 127;
            step.enabled = true;
            seq.currentStep = c + 1 < stepCount ? c + 1 : 0;
            seq.oddStep = !seq.oddStep;
            report(pFirstStepNote + c, notes.indexToNormalised(code));
        }
        else
            report(pFirstStepNote + c, notes.indexToNormalised(seq.lanes[0].steps[c].note));
        publishCurrentStep();
        break;
    }
    case pSeqLegato:
        if (seq.recording)
            setParameter(pFirstStepGate + std::clamp(seq.currentStep, 0, stepCount - 1),
                         on ? gateLegato : gateFull);
        else
            seq.legato = on;
        break;
    case pSeqTranspose:
        seq.lanes[0].transpose = descriptors[pSeqTranspose].type->normalisedToIndex(v);
        break;
    case pClockSource:
    case pSpeed:
        updateArpStepLength();
        break;
    case pSwing:
        seq.swing = arp.swing = 0.5f * v;
        break;
    default:
        break;
    }
}

void Sh101::reset()
{
    if (observer) observer->resetNotice();
    for (int32_t k : momentaryButtons)
        if (valueOf(k) > 0.5f) setParameter(k, 0.0f);
}

void Sh101::applyDeferredParameters(std::vector<float>& deferred)
{
    if (valueOf(pSeqLocked) <= 0.5f) return;
    // A locked pattern keeps its steps, position, length, transpose, clock, speed and swing.
    auto keep = [&](int32_t k)
    {
        if (size_t(k) < deferred.size()) deferred[size_t(k)] = valueOf(k);
    };
    keep(pSeqStep);
    keep(pSeqPlaybackSteps);
    for (int32_t k = pSeqTranspose; k < pSeqLocked; ++k)
        keep(k);
}

// ---- host tempo and position --------------------------------------------------------------------

void Sh101::updateTempo()
{
    if (valueOf(pLfoSync) > 0.5f) updateLfoRate();
    if (valueOf(pClockSource) > 0.5f) updateArpStepLength();
}

void Sh101::tempoChanged(int32_t flags, float unused)
{
    TarnGrovoSynth::tempoChanged(flags, unused);
    const ProcessingScope scope(processingGuard);
    if (!scope.entered) return;
    const vqStreamInfo* info = getStreamInfo();
    if ((flags & 4) == 0 || !sequencer.syncToHost || info == nullptr) return;
    sequencer.transpose = 0;
    const double p = std::isfinite(info->position) ? std::clamp(info->position, -1.0e12, 1.0e12) : 0.0;
    const double perBeat =
        std::isfinite(info->samplesPerBeat) ? std::clamp(info->samplesPerBeat, 0.0, 1.0e9) : 0.0;
    const int64_t stepFrames = std::max<int64_t>(1, sequencer.stepLength);
    int64_t k = int64_t(std::trunc(p * perBeat)) / stepFrames;
    if (int64_t(std::trunc((p - std::trunc(p)) * perBeat)) != 0) k += 1;
    const int64_t length = std::clamp(sequencer.length, 1, stepCount);
    sequencer.currentStep = int32_t(positiveModulo(k, length));
    if ((sequencer.currentStep & 1) != 0) sequencer.oddStep = !sequencer.oddStep;
    publishCurrentStep();
    // The LFO follows the step count: k steps into its cycle of c samples.
    const float e = 0.5f * lfoIncrement;
    if (e > 0.0f)
    {
        const float c = std::trunc(1.0f / e);
        if (c >= 1.0f && c < 1.0e9f) lfoPhase = float(positiveModulo(k, int64_t(c))) * 2.0f * e - 1.0f;
    }
}
} // namespace Duzar::Ruzave::SH101
