/*
 * Parameter writes arrive at applySequencerParameter, which either stores them in the lanes, steps
 * and gates of the shared sequencer state or runs a button's action. Recording goes the other way:
 * it changes the sequencer state directly and then reports the rows, so both must describe the
 * same step. Shifting and clearing write through setParameter and leave the stored steps alone.
 * Row arithmetic is the same in both directions: one lane's steps lie together, lane after lane.
 */
#include "dsp/synthengines/template/OBSynth.h"
#include "dsp/synthengines/template/OBSynthParameterTypes.h"

#include <algorithm>
#include <cmath>

// The OB synth's step sequencer rows: transport, pattern, buttons, recording played notes into the
// pattern, the host position and the lock that keeps the pattern through a state change.
namespace Duzar::Ruzave
{
namespace
{
using namespace OBSynthTypes;

// Just under 1, so that stepGateOf scales it to about 0.98999 and does not take it for a full
// gate.
constexpr float unheldGate = 0.99999f;

/** step into 0 … limit − 1, the remainder taken positive, as the sequencer wraps its steps. */
int32_t wrapStep(int64_t step, int32_t limit)
{
    // Also keeps the remainder below from dividing by zero.
    if (limit < 1) return 0;
    const int64_t r = step % limit;
    // The remainder has the sign of step: with a limit of 16, step −1 leaves −1 and becomes 15.
    return int32_t(r < 0 ? r + limit : r);
}
} // namespace

// Lane 1, step 2 is pStepNote1 + steps + 2; applySequencerParameter undoes this with k / steps and
// k % steps.
int32_t OBSynth::noteRow(int32_t lane, int32_t step)
{
    return pStepNote1 + steps * lane + step;
}

int32_t OBSynth::velocityRow(int32_t lane, int32_t step)
{
    return pStepVelocity1 + steps * lane + step;
}

int32_t OBSynth::enableRow(int32_t lane, int32_t step)
{
    return pLaneEnable1 + steps * lane + step;
}

float OBSynth::stepGateOf(float x)
{
    // Only an exact 1 is a full gate. Everything else is squeezed: 0 gives 0.01 and 0.5 stays 0.5.
    return x == 1.0f ? 1.0f : 0.98f * x + 0.01f;
}

void OBSynth::applyRecordPlayback()
{
    // Reads the stored values of both switches, so a caller that turns one off must do so before
    // calling.
    sequencer.setRecordAndPlayback(valueOf(pSeqRecord) > 0.5f, valueOf(pSeqPlayback) > 0.5f);
    reportCurrentStep();
}

// Rotates the first length steps by one place; steps beyond the length are untouched.
void OBSynth::shiftPattern(bool left)
{
    // Set before the length is looked at, so a stop is requested for an empty pattern too.
    sequencer.stopPending = true;
    const int32_t n = std::clamp(sequencer.length, 0, int32_t(steps));
    if (n < 1) return;
    // Notes, velocities and the gate move; lane switches and transposes stay.
    auto rowsOf = [](int32_t step, int32_t* rows)
    {
        // The order of rows is the same for every step, which lets saved, from and rows be matched
        // by k alone.
        int32_t k = 0;
        for (int32_t lane = 0; lane < lanes; ++lane)
        {
            rows[k++] = noteRow(lane, step);
            rows[k++] = velocityRow(lane, step);
        }
        rows[k] = pStepGate1 + step;
    };
    constexpr int32_t rowsPerStep = 2 * lanes + 1;
    int32_t rows[rowsPerStep];
    int32_t from[rowsPerStep];
    float saved[rowsPerStep];
    // The step saved is the one overwritten first; it is put back at the other end after the loop.
    rowsOf(left ? 0 : n - 1, rows);
    for (int32_t k = 0; k < rowsPerStep; ++k)
        saved[k] = valueOf(rows[k]);
    for (int32_t t = 0; t + 1 < n; ++t)
    {
        // Walks so that each source is read before it is overwritten. With n = 4, left copies 1 to
        // 0, 2 to 1, 3 to 2; right copies 2 to 3, 1 to 2, 0 to 1.
        const int32_t step = left ? t : n - 1 - t;
        rowsOf(step, rows);
        rowsOf(left ? step + 1 : step - 1, from);
        for (int32_t k = 0; k < rowsPerStep; ++k)
            setParameter(rows[k], valueOf(from[k]));
    }
    rowsOf(left ? n - 1 : 0, rows);
    for (int32_t k = 0; k < rowsPerStep; ++k)
        setParameter(rows[k], saved[k]);
}

void OBSynth::chooseRecordLane(int64_t offset)
{
    // A timer of −1, or one past the window, opens a new chord on lane 0. Notes inside the window
    // take the next lane, and after the last lane they wrap and overwrite lane 0.
    if (sequencer.chordTimer == -1 || int64_t(sequencer.chordTimer) + offset > sequencer.chordWindow)
    {
        sequencer.chordTimer = 0;
        sequencer.recordLane = 0;
    }
    else
        sequencer.recordLane = (sequencer.recordLane + 1) % lanes;
}

void OBSynth::recordTieOrRest(int32_t code)
{
    // Wraps at steps, not at the playback length, so recording can go beyond the length in use.
    const int32_t step = wrapStep(sequencer.currentStep, steps);
    // When not recording, the pattern stays as it is and only the step's present note is reported.
    if (sequencer.recording)
    {
        chooseRecordLane(0);
        auto& s = sequencer.lanes[sequencer.recordLane].steps[step];
        s.note = code;
        s.velocity = 127;
        s.enabled = true;
    }
    const int32_t lane = std::clamp(sequencer.recordLane, 0, int32_t(lanes) - 1);
    const int32_t row = noteRow(lane, step);
    reportParameter(row, descriptors[row].type->indexToNormalised(sequencer.lanes[lane].steps[step].note));
    reportCurrentStep();
}

// Does not test whether recording is on: each call writes a step.
void OBSynth::recordNote(int32_t note, int32_t velocity, int64_t offset)
{
    chooseRecordLane(offset);
    const int32_t lane = sequencer.recordLane;
    const int32_t step = wrapStep(sequencer.currentStep, steps);
    auto& s = sequencer.lanes[lane].steps[step];
    s.note = note;
    // A velocity of 0 is stored as 1.
    s.velocity = uint8_t(std::clamp(velocity, 1, 127));
    s.enabled = true;
    // The gate row and what plays stay one: the recorded step's gate is written as well.
    const float gate = valueOf(pSeqLegato) > 0.5f ? 1.0f : unheldGate;
    // The gate belongs to the step, not to a lane, so every note of a chord writes it again.
    sequencer.stepGates[step] = stepGateOf(gate);
    reportParameter(pStepGate1 + step, gate);
    const int32_t row = noteRow(lane, step);
    reportParameter(row, descriptors[row].type->indexToNormalised(note));
    reportParameter(velocityRow(lane, step), stepVelocity.indexToNormalised(s.velocity));
    reportParameter(enableRow(lane, step), s.enabled ? 1.0f : 0.0f);
    reportCurrentStep();
}

void OBSynth::followHostPosition()
{
    const vqStreamInfo* info = getStreamInfo();
    if (info == nullptr) return;
    const double p = info->position;
    const double perBeat = info->samplesPerBeat;
    // The position counts beats, so this is the song position in samples.
    const double frames = p * perBeat;
    // A position or tempo that is not a number, or beyond any song, moves nothing.
    if (!std::isfinite(frames) || std::fabs(frames) > 9.0e15) return;
    const int64_t intoBeat = int64_t(std::trunc((p - std::trunc(p)) * perBeat));
    // Whole steps so far, plus one when the position is off the beat. With 24000 samples per beat
    // and steps of 6000, beat 2.0 gives 8, and beat 2.1 gives 50400 / 6000 = 8, plus 1 = 9.
    const int64_t n =
        int64_t(std::trunc(frames)) / std::max(1, sequencer.stepLength) + (intoBeat != 0 ? 1 : 0);
    // An empty pattern counts as one step long, which gives step 0.
    sequencer.currentStep = wrapStep(n, std::clamp(sequencer.length, 1, int32_t(steps)));
    // An odd step flips the flag and an even one leaves it.
    sequencer.oddStep = ((sequencer.currentStep & 1) != 0) != sequencer.oddStep;
    reportCurrentStep();
}

void OBSynth::tempoChanged(int32_t flags, float unused)
{
    // The base class runs first and outside the processing scope; if the scope cannot be entered,
    // only the sequencer's move is skipped.
    TarnGrovoSynth::tempoChanged(flags, unused);
    const ProcessingScope scope(processingGuard);
    if (!scope.entered) return;
    if ((flags & 4) != 0 && sequencer.syncToHost) followHostPosition();
}

// With the lock on, the incoming values of the pattern rows are replaced by the present ones, so
// applying the vector changes nothing there.
void OBSynth::applyDeferredParameters(std::vector<float>& deferred)
{
    if (valueOf(pSeqLocked) <= 0.5f) return;
    auto keep = [&](int32_t first, int32_t last)
    {
        for (int32_t i = first; i <= last && size_t(i) < deferred.size(); ++i)
            deferred[size_t(i)] = valueOf(i);
    };
    // Relies on the row order: everything from the current step to the last lane transpose is
    // kept, including any row added between them.
    keep(pSeqCurrentStep, pLaneTranspose1 + lanes - 1);
    keep(pLaneEnable1, pLaneEnable1 + lanes * steps - 1);
}

// x is read as a switch or a gate, i as the whole number of the same write.
void OBSynth::applySequencerParameter(int64_t index, float x, int32_t i)
{
    // The range tests need note, velocity and gate rows to follow each other in this order.
    if (index >= pStepNote1 && index < pStepVelocity1)
    {
        const int32_t k = int32_t(index - pStepNote1);
        sequencer.lanes[k / steps].steps[k % steps].note = i;
        return;
    }
    if (index >= pStepVelocity1 && index < pStepGate1)
    {
        const int32_t k = int32_t(index - pStepVelocity1);
        sequencer.lanes[k / steps].steps[k % steps].velocity = uint8_t(std::clamp(i, 1, 127));
        return;
    }
    if (index >= pStepGate1 && index < pStepGate1 + steps)
    {
        sequencer.stepGates[index - pStepGate1] = stepGateOf(x);
        return;
    }
    if (index >= pLaneTranspose1 && index < pLaneTranspose1 + lanes)
    {
        sequencer.lanes[index - pLaneTranspose1].transpose = i;
        return;
    }
    if (index >= pLaneEnable1 && index < pLaneEnable1 + lanes * steps)
    {
        const int32_t k = int32_t(index - pLaneEnable1);
        sequencer.lanes[k / steps].steps[k % steps].enabled = x > 0.5f;
        return;
    }
    switch (index)
    {
    case pSeqOn:
        // Sequencer and arpeggiator exclude each other; the arpeggiator goes off before the
        // sequencer runs.
        if (x >= 0.5f) setParameter(pArpOn, 0.0f);
        sequencer.running = x >= 0.5f;
        sequencer.resyncPending = !sequencer.recording;
        sequencer.startWait = 0;
        // A full step counts as already elapsed.
        sequencer.elapsed = sequencer.stepLength;
        break;
    case pSeqPlayback:
        // Record and playback exclude each other, and the other switch must be off before
        // applyRecordPlayback reads both.
        if (x > 0.5f && valueOf(pSeqRecord) > 0.5f) setParameter(pSeqRecord, 0.0f);
        applyRecordPlayback();
        break;
    case pSeqRecord:
        if (x > 0.5f && valueOf(pSeqPlayback) > 0.5f) setParameter(pSeqPlayback, 0.0f);
        // Only the first end of recording after a clear sets the length; the flag is dropped
        // before the write.
        if (x <= 0.5f && lengthFromRecording)
        {
            // The steps recorded since the clear become the playback length.
            lengthFromRecording = false;
            setParameter(pSeqPlaybackSteps, playbackLength.indexToNormalised(sequencer.currentStep));
        }
        applyRecordPlayback();
        break;
    case pSeqShiftLeft:
    case pSeqShiftRight:
        // Acts when the button goes down; the write that releases it does nothing.
        if (x > 0.5f) shiftPattern(index == pSeqShiftLeft);
        break;
    case pSeqCurrentStep:
        // i counts from 1, so 1 is step 0, while 0 wraps to the last step.
        sequencer.currentStep = wrapStep(i - 1, steps);
        sequencer.oddStep = (((i - 1) & 1) != 0) != sequencer.oddStep;
        break;
    case pSeqPlaybackSteps:
        sequencer.length = i;
        break;
    case pSeqTie:
    case pSeqRest:
        if (x > 0.5f)
            recordTieOrRest(index == pSeqTie ? Midi::StepSequencer<steps, lanes>::noteTie
                                             : Midi::StepSequencer<steps, lanes>::noteNone);
        break;
    case pSeqLegato:
        // Acts on every write: the current step's gate follows the switch.
        setParameter(pStepGate1 + wrapStep(sequencer.currentStep, steps), x > 0.5f ? 1.0f : unheldGate);
        break;
    case pSeqClear:
        if (x <= 0.5f) break;
        sequencer.stopPending = true;
        // Covers the notes of all lanes; velocities, lane switches and transposes keep their
        // values.
        for (int32_t row = pStepNote1; row < pStepVelocity1; ++row)
            setParameter(row, 1.0f);
        for (int32_t row = pStepGate1; row < pStepGate1 + steps; ++row)
            setParameter(row, unheldGate);
        setParameter(pSeqCurrentStep, 0.0f);
        setParameter(pSeqPlaybackSteps, 0.0f);
        lengthFromRecording = true;
        break;
    default:
        break;
    }
}
} // namespace Duzar::Ruzave
