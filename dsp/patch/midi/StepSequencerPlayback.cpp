// The step sequencer's clock, its events, the notes and commands a step sends, recording from the
// keyboard, and the MIDI it takes.
#include "dsp/foundation/ParameterText.h"
#include "dsp/foundation/Random.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/midi/StepSequencerV2.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
// At a swing of 1 the first step of a pair lasts 1.33333 step lengths and the second 0.66667,
// about 2 to 1.
constexpr double swingShare = 0.33333;

/** Whole samples, kept within the idle distance so that the callers' sums cannot overflow at
    extreme tempos. */
int32_t toSamples(double samples)
{
    return std::clamp(ParameterText::truncateToInt(samples), -StepSequencerV2::idleSamples,
                      StepSequencerV2::idleSamples);
}

/** The normalised value of a note offset: note a's scale, then that of notes b … d. */
float noteAValue(int32_t offset)
{
    // −24 … 24 maps to 0 … 1, so offset 0 is 0.5, the value the erase code writes.
    return float(offset + 24) / 48.0f;
}
float noteBValue(int32_t offset)
{
    // One more place than note a's scale: −24 gives 1/49 and 24 gives 1, which leaves 0 unused by
    // offsets in that range.
    return float(offset + 25) / 49.0f;
}
} // namespace

// ---- sending ------------------------------------------------------------------------------------

void StepSequencerV2::sendNoteOn(int32_t key, int32_t velocity)
{
    if (!notesOn) return;
    noteOnMessage.data1 = uint8_t(key);
    noteOnMessage.data2 = uint8_t(std::clamp(velocity, 0, 127));
    // Goes straight to the base class; this class's own handleMidiMessage would take the note for
    // a played key.
    TarnMidiPart::handleMidiMessage(noteOnMessage.bytes(), 0);
}

void StepSequencerV2::sendNoteOff(int32_t key, bool evenWithNotesOff)
{
    // A soundingNote of −1 ends here, so callers need not test for it. The retrigger paths pass
    // true to end a note even with notesOn off.
    if ((!notesOn && !evenWithNotesOff) || key < 0 || key > 127) return;
    noteOffMessage.data1 = uint8_t(key);
    TarnMidiPart::handleMidiMessage(noteOffMessage.bytes(), 0);
}

void StepSequencerV2::sendAllNotesOff()
{
    TarnMidiPart::handleMidiMessage(allNotesOffMessage.bytes(), 0);
    // Nothing the sequencer started sounds any more: a later step must start its note afresh.
    soundingNote = -1;
    soundingNotes.allNotesOff();
}

void StepSequencerV2::sendStepControls()
{
    const SeqStep& step = steps[currentStep];
    if (ctrl1On) sendTarget(targetCtrl1, step.ctrl1);
    if (ctrl2On) sendTarget(targetCtrl2, step.ctrl2);
}

void StepSequencerV2::endSoundingNotes()
{
    while (soundingNotes.getNoteCount() > 0)
    {
        // noteOff takes the entry out of the list, so index 0 is the next note each time round and
        // the loop ends; the key is read first because the list changes.
        const int32_t note = soundingNotes.getNotes()[0];
        sendNoteOff(note);
        soundingNotes.noteOff(note);
        sendTarget(targetGate, 0.0f);
    }
}

// ---- clock and events ---------------------------------------------------------------------------

double StepSequencerV2::clockPosition() const
{
    // Modes up to syncOffRetrigger run on the sequencer's own beat counter, as does a missing
    // stream info; the others follow the host.
    if (latchedSyncMode <= syncOffRetrigger || streamInfo == nullptr) return ownPosition;
    return streamInfo->beatsSinceOrigin();
}

// Distance from the clock position to the next gate end (inGate) or step start. Steps come in
// pairs of 2 × stepLength beats, and swing only moves the boundary inside the pair. With length
// 0.25, no swing and position 1.1, f is 0.1 and the step ends in 0.15 beats; at gate 0.5 the gate
// ends 0.125 earlier, in 0.025 beats.
int32_t StepSequencerV2::samplesToNextEvent(bool first)
{
    if (playState == 0) return idleSamples;
    if (first) appliedSwing = swing;
    const double length = stepLength;
    const double pair = 2.0 * length;
    double f = std::fmod(clockPosition(), pair);
    // fmod keeps the sign, so −0.1 in a pair of 0.5 becomes 0.4; a NaN fails both comparisons and
    // becomes 0.
    if (!(f >= 0.0)) f = f < 0.0 ? f + pair : 0.0;
    const double firstLength = length * (1.0 + appliedSwing * swingShare);
    const double secondLength = length * (1.0 - appliedSwing * swingShare);
    const double current = currentStep % 2 == 0 ? firstLength : secondLength;
    double dt = 0.0;
    // Past the first boundary the second step is running, which ends with the pair. A start within
    // 0.001 beats of the pair's beginning is due at once instead of a whole step later.
    if (f > firstLength)
        dt = pair - f;
    else
        dt = first && f < 0.001 ? 0.0 : firstLength - f;
    // The extra sample puts the event past the boundary, so the position read there already lies
    // in the new step. Just short of it, the next distance would be measured to the boundary being
    // handled.
    if (!inGate) return toSamples(dt * samplesPerBeat + 0.5) + 1;
    const float gate = std::clamp(gateLength + steps[currentStep].gate, 0.01f, 1.0f);
    // A full gate still ends just before the step does, so that the gate end and the next step
    // start stay two events in that order.
    if (gate == 1.0f) return toSamples(dt * samplesPerBeat) - 1;
    // dt becomes the distance to the gate end; it may be negative when that has passed, and
    // process then handles the event at once.
    dt -= current * (1.0 - gate);
    return toSamples(dt * samplesPerBeat + 0.5) + 1;
}

void StepSequencerV2::syncedStart()
{
    if (!hostPlaying && streamInfo != nullptr) streamInfo->position = streamInfo->phaseOrigin;
    currentStep = 0;
    if (syncLength >= 0.01f)
    {
        const double length = stepLength;
        // The position is folded into the shorter of pattern and syncLength. With 16 steps of 0.25
        // and syncLength 4, position 5.3 gives t = 1.3 and q = 5.2; that is past the start of step
        // 5, so step 6 is chosen and waits for its boundary.
        const double span = std::min(double(numSteps) * length, double(syncLength));
        const double position = streamInfo != nullptr ? streamInfo->beatsSinceOrigin() : 0.0;
        double t = std::fmod(position, span);
        if (!(t >= 0.0)) t = t < 0.0 ? t + span : 0.0;
        const double q = t / length;
        // A start just past a boundary counts as on it; otherwise the next boundary's step.
        int32_t c = toSamples(q);
        if (q - std::floor(q) >= 0.001) ++c;
        currentStep = c >= numSteps || c < 0 ? 0 : c;
    }
    samplesToEvent = samplesToNextEvent(true);
}

void StepSequencerV2::unsyncedStart()
{
    currentStep = 0;
    // A distance of 0 makes the first step play before any further samples are rendered. inGate is
    // left as it is, so the retrigger paths of handleMidiMessage close an open gate themselves.
    samplesToEvent = 0;
    ownPosition = 0.0;
}

// Returns to idle and forgets all keys and notes without sending any note-off, so callers end the
// sound themselves with endGate or sendAllNotesOff. playState is 0 when idle, 1 when running and 2
// when the pattern runs on to its next event and then ends.
void StepSequencerV2::stop()
{
    playState = 0;
    inGate = false;
    soundingNote = -1;
    samplesToEvent = idleSamples;
    notesSent = false;
    restartPending = false;
    transposeDelta = 0;
    sendLegato(false);
    priorityStack.clear();
    heldKeys.allNotesOff();
    soundingNotes.allNotesOff();
    appliedSwing = swing;
    for (const uint32_t code : {targetCtrl1, targetCtrl2, targetGate, targetVelocity, targetNote})
        sendTarget(code, 0.0f);
}

int64_t StepSequencerV2::process(const float* const* inputs, float* const* outputs, int64_t frames,
                                 int64_t* flags, int64_t offset)
{
    if (restartRequested)
    {
        restartRequested = false;
        stop();
        sendAllNotesOff();
    }
    if (presetChanged)
    {
        presetChanged = false;
        sendAllNotesOff();
        // The new preset may have fewer steps: 12 becomes 4 when numSteps is 8.
        currentStep %= numSteps;
    }
    // Acts only when a switch differs from its active copy. Turning one off while the pattern runs
    // stops it; if the other is still on, the start below begins it afresh in the same block,
    // given seqOn.
    const auto followSwitch = [&](bool wanted, bool& active)
    {
        if (wanted == active) return;
        baseNote = referenceNote;
        baseVelocity = referenceVelocity;
        active = wanted;
        if (active || playState != 1) return;
        if (notesSent) sendAllNotesOff();
        stop();
    };
    followSwitch(record, recordActive);
    followSwitch(play, playActive);
    if ((recordActive || playActive) && seqOn && playState != 1)
    {
        modWheelStepsLeft = 0;
        modWheelLastStep = -1;
        firstWheelMove = true;
        playState = 1;
        if (syncMode > syncOffRetrigger)
            syncedStart();
        else
            unsyncedStart();
    }
    // One mode for the whole event loop, so that clockPosition and the position saved and advanced
    // below refer to the same clock.
    latchedSyncMode = syncMode;

    if (seqOn && playState > 0 && frames > 0)
    {
        const bool hostClock = latchedSyncMode > syncOffRetrigger && streamInfo != nullptr;
        // The loop advances the clock piece by piece so that each event sees its own position. The
        // clock is put back afterwards: the host's position is left as it was found, and the own
        // clock is moved by the full block once, at the end.
        const double savedHost = hostClock ? streamInfo->position : 0.0;
        const double savedOwn = ownPosition;
        int64_t done = 0;
        for (;;)
        {
            // samplesToEvent counts from the start of the block. With 64 frames and an event at
            // 20, 20 frames are rendered, the event is handled, and a next distance of 100 gives
            // 120; the last 44 frames follow and 56 carries over to the next block.
            const int64_t end = std::min<int64_t>(samplesToEvent, frames);
            if (end > done)
            {
                TarnMidiPart::process(inputs, outputs, end - done, flags, offset + done);
                const double advance = double(end - done) * beatsPerSample;
                if (hostClock)
                    streamInfo->position += advance;
                else
                    ownPosition += advance;
                done = end;
            }
            if (samplesToEvent >= frames) break;
            handleSequencerEvent();
            samplesToEvent = int32_t(done) + samplesToNextEvent(false);
        }
        if (hostClock)
            streamInfo->position = savedHost;
        else
            ownPosition = savedOwn;
        samplesToEvent -= int32_t(frames);
    }
    else
        TarnMidiPart::process(inputs, outputs, frames, flags, offset);
    ownPosition += double(frames) * beatsPerSample;
    return 0;
}

// Gate ends and step starts alternate, told apart by inGate. currentStep moves on at the gate end,
// so in the gap that follows it already names the step to come.
void StepSequencerV2::handleSequencerEvent()
{
    if (notesOn) notesSent = true;
    if (inGate)
    {
        endGate(false);
        inGate = false;
        if (playState == 2)
        {
            playState = 0;
            if (notesSent) sendAllNotesOff();
        }
        if (!loop && currentStep == numSteps - 1)
        {
            // Kept because stop() clears notesSent.
            const bool sent = notesSent;
            stop();
            if (sent) sendAllNotesOff();
        }
        else if (restartPending)
        {
            currentStep = 0;
            restartPending = false;
        }
        else
            currentStep = (currentStep + 1) % numSteps;
        return;
    }
    if (playState == 2)
    {
        // The keys were released and the gate is already closed; forcing also ends notes that a
        // tie has carried past the gate end.
        endGate(true);
        stop();
        return;
    }
    playStep();
    inGate = true;
    sendStepControls();
}

// ---- steps --------------------------------------------------------------------------------------

int32_t StepSequencerV2::stepVelocity(const SeqStep& step) const
{
    switch (veloMode)
    {
    case 1:
        return step.velocity;
    case 2:
        return baseVelocity;
    case 3:
        return (step.velocity + baseVelocity) / 2;
    default:
        return 100;
    }
}

int32_t StepSequencerV2::applyNoteMode(int32_t offset, int32_t mode) const
{
    if (mode == 1)
    {
        // Scales the offset by a random factor and rounds to the nearest note on either side of
        // zero: offset −7 with r = 0.5 gives −3.5, then −4.
        const float r = randomUnipolar();
        const float scaled = float(offset) * r;
        return int32_t(offset >= 0 ? scaled + 0.5f : scaled - 0.5f);
    }
    if (mode == 2) return randomUnipolar() > 0.5f ? 0 : offset;
    return offset;
}

void StepSequencerV2::playStep()
{
    const int32_t c = currentStep;
    shownStep = c;
    // Swing changes only at the first step of a pair; taken up mid-pair, the two lengths would no
    // longer add up to 2 × stepLength.
    if (c % 2 == 0) appliedSwing = swing;
    if (recordActive && c % 4 == 0 && click)
    {
        clickPayload[0] = c == 0 ? 1.0f : 0.0f;
        if (vqDSP* target = controlTarget.load(std::memory_order_acquire))
            target->handleCommand(targetClick, sizeof clickPayload, clickPayload);
    }
    stepStartVelocity = 0;
    if (recordActive)
    {
        if (!writeRecordedStep(c))
        {
            if (modWheelStepsLeft != 0)
            {
                modWheelLastStep = c;
                --modWheelStepsLeft;
                writeModWheel(c);
            }
            if (recordStep != c) recordStep = -1;
        }
        // The keys held while recording sound by themselves.
        if (recordNotes.getNoteCount() > 0 && (autoJoin || recordStep == c)) return;
    }

    const SeqStep& step = steps[c];
    const SeqStep& previous = steps[previousStep(c)];
    const int32_t velocity = stepVelocity(step);
    if (polyMode == polyMono)
    {
        const int32_t o = applyNoteMode(step.notes[0], step.noteMode);
        const int32_t n = correctToScale(baseNote + o);
        if (n >= 0 && n <= 127 && step.on)
        {
            // Equal pitch means a held note, also after a key change: with 60 sounding and the key
            // moved up two, n is 62 = 60 + 2, so no new note starts and soundingNote stays 60.
            if (n != soundingNote + transposeDelta)
            {
                lastStepNote = o;
                stepStartVelocity = velocity;
                const int32_t old = soundingNote;
                soundingNote = n;
                // The new note starts before the old one ends, so a mono receiver glides.
                sendNoteOn(n, velocity);
                if (old >= 0 && old != n) sendNoteOff(old);
            }
        }
        else if (!step.on && soundingNote >= 0)
        {
            sendNoteOff(soundingNote);
            soundingNote = -1;
        }
    }
    else if (polyMode == polySequence)
    {
        // A tie holds only when all four slots match the previous step; any difference ends the
        // chord and starts the new one.
        const bool held = previous.join != 0 && std::equal(step.notes, step.notes + 4, previous.notes);
        if (!held)
        {
            endSoundingNotes();
            if (!step.on)
            {
                sendTarget(targetGate, 0.0f);
                return;
            }
            for (int32_t k = 0; k < 4; ++k)
            {
                if (k > 0 && step.notes[k] == SeqStep::noteOff) continue;
                const int32_t o = applyNoteMode(step.notes[k], step.noteMode);
                const int32_t n = correctToScale(baseNote + o);
                if (n < 0 || n > 127) continue;
                if (k == 0)
                {
                    lastStepNote = o;
                    stepStartVelocity = velocity;
                }
                sendNoteOn(n, velocity);
                soundingNotes.noteOn(n);
            }
        }
    }
    else
    {
        if (!step.on)
        {
            endSoundingNotes();
            sendTarget(targetGate, 0.0f);
            return;
        }
        if (previous.join == 0)
        {
            // Drawn once for the step, so a random note mode moves every held key by the same
            // offset.
            const int32_t o = applyNoteMode(step.notes[0], step.noteMode);
            bool firstKey = true;
            const int32_t count = heldKeys.getNoteCount();
            for (int32_t i = 0; i < count; ++i)
            {
                const int32_t key = heldKeys.getNotes()[i];
                if (key + o < 0) continue;
                const int32_t n = correctToScale(key + o);
                if (n >= 128) continue;
                if (firstKey)
                {
                    lastStepNote = o;
                    stepStartVelocity = velocity;
                    firstKey = false;
                }
                sendNoteOn(n, velocity);
                soundingNotes.noteOn(n);
            }
        }
    }
    if (lastStepNote >= 0)
    {
        sendTarget(targetGate, 1.0f);
        sendTarget(targetNote, float(lastStepNote + 24) / 48.0f);
        sendTarget(targetVelocity, float(stepStartVelocity) / 127.0f);
    }
    transposeDelta = 0;
}

void StepSequencerV2::endGate(bool force)
{
    const int32_t c = currentStep;
    if (recordActive && recordNotes.getNoteCount() > 0 && (autoJoin || recordStep == c)) return;
    const SeqStep& step = steps[c];
    if (polyMode == polyMono)
    {
        // force is set when keys are released or the pattern is ending, where neither a tie nor an
        // off step may leave a note sounding.
        if (!force && (!step.on || step.join || soundingNote < 0)) return;
        if (soundingNote >= 0) sendNoteOff(soundingNote);
        soundingNote = -1;
        sendTarget(targetGate, 0.0f);
        return;
    }
    if (!force && (!step.on || step.join)) return;
    endSoundingNotes();
}

// ---- recording ----------------------------------------------------------------------------------

bool StepSequencerV2::writeRecordedStep(int32_t c)
{
    // Writes the held keys, or the erasure, into step c just before it plays. True means erased; a
    // recorded or untouched step gives false.
    if (polyMode != polySequence)
    {
        if (eraseHeld)
        {
            setParameter(paramStepOn + c, 0.0f);
            setParameter(paramNoteA + c, 0.5f);
            setParameter(paramVelocity + c, 0.5f);
            return true;
        }
        if (recordNotes.getNoteCount() == 0) return false;
        // recordNotes holds offsets moved up by 24, so 0 … 48 spans two octaves either way and 31
        // stands for +7.
        const int32_t r = recordNotes.getNotes()[0];
        setParameter(paramStepOn + c, 1.0f);
        setParameter(paramNoteA + c, float(r) / 48.0f);
        setParameter(paramVelocity + c, recordedVelocity);
        setParameter(paramJoin + c, 0.0f);
        const int32_t p = previousStep(c);
        // A key still held from an earlier step, not struck for this one (recordStep), ties the
        // previous step to this one when the pitches match.
        if (autoJoin && recordStep != c && steps[p].on != 0 && steps[p].notes[0] == r - 24)
            setParameter(paramJoin + p, 1.0f);
        return false;
    }
    if (eraseHeld)
    {
        setParameter(paramStepOn + c, 0.0f);
        setParameter(paramNoteA + c, 0.5f);
        setParameter(paramNoteB + c, 0.5f);
        setParameter(paramNoteC + c, 0.5f);
        setParameter(paramVelocity + c, 0.5f);
        setParameter(paramJoin + c, 0.0f);
        return true;
    }
    const int32_t k = std::min(recordNotes.getNoteCount(), 4);
    if (k == 0) return false;
    const int8_t* r = recordNotes.getNotes();
    setParameter(paramNoteA + c, float(r[0]) / 48.0f);
    // The lanes of notes b, c and d lie 16 values apart. r is already offset + 24, so r + 1 over
    // 49 equals noteBValue.
    for (int32_t i = 1; i < k; ++i)
        setParameter(paramNoteB + 16 * (i - 1) + c, float(r[i] + 1) / 49.0f);
    if (k > 1) orderChord(c);
    setParameter(paramStepOn + c, 1.0f);
    setParameter(paramVelocity + c, recordedVelocity);
    setParameter(paramJoin + c, 0.0f);
    const int32_t p = previousStep(c);
    if (autoJoin && recordStep != c && steps[p].on != 0 && steps[p].notes[0] == steps[c].notes[0])
    {
        setParameter(paramJoin + p, 1.0f);
        // Only note a was compared, but playStep holds a tie only when all four slots match.
        matchJoinedChords(p);
    }
    return false;
}

void StepSequencerV2::writeModWheel(int32_t c)
{
    switch (modWheelLane)
    {
    case 1:
        setParameter(paramCtrl1 + c, modWheelValue);
        break;
    case 2:
        setParameter(paramCtrl2 + c, modWheelValue);
        break;
    case 3:
        setParameter(paramNoteGate + c, modWheelValue);
        break;
    default:
        break;
    }
}

void StepSequencerV2::orderChord(int32_t s)
{
    int32_t notes[4];
    int32_t count = 0;
    for (; count < 4; ++count)
    {
        if (count > 0 && steps[s].notes[count] == SeqStep::noteOff) break;
        notes[count] = steps[s].notes[count];
    }
    if (count < 2) return;
    // Offsets 7, 0, 4 are stored as 0, 4, 7, with the lowest in note a.
    std::sort(notes, notes + count);
    setParameter(paramNoteA + s, noteAValue(notes[0]));
    for (int32_t i = 1; i < count; ++i)
        setParameter(paramNoteB + 16 * (i - 1) + s, noteBValue(notes[i]));
}

void StepSequencerV2::matchJoinedChords(int32_t p)
{
    const int32_t q = p + 1 >= numSteps ? 0 : p + 1;
    const auto size = [&](int32_t s)
    {
        if (steps[s].on == 0) return 0;
        int32_t n = 1;
        for (int32_t k = 1; k < 4; ++k)
            n += steps[s].notes[k] != SeqStep::noteOff ? 1 : 0;
        return n;
    };
    // The fuller chord overwrites the other; at equal size p is copied to q. An off step has size
    // 0.
    const bool intoP = size(p) < size(q);
    const int32_t from = intoP ? q : p;
    const int32_t to = intoP ? p : q;
    for (const int32_t lane : {paramNoteA, paramNoteB, paramNoteC, paramNoteD})
        setParameter(lane + to, values[lane + from]);
}

void StepSequencerV2::writeRecordedKeyModWheel(int32_t s)
{
    if (modWheelStepsLeft == 0 || s == modWheelLastStep) return;
    modWheelLastStep = s;
    --modWheelStepsLeft;
    writeModWheel(s);
}

void StepSequencerV2::recordKey(bool on, int32_t key, int32_t velocity)
{
    if (key == eraseKey)
    {
        eraseHeld = on;
        return;
    }
    const int32_t r = key - referenceNote + 24;
    if (!on)
    {
        recordStep = -1;
        eraseHeld = false;
        if (r >= 0 && r <= 48) recordNotes.noteOff(r);
        return;
    }
    // The key goes to the nearest step, not the running one: position 1.2 with step length 0.25
    // gives q = 4.8, so step 5. Half-way or less rounds down, and the result wraps at numSteps.
    const double q = clockPosition() / double(stepLength);
    const double whole = std::floor(q);
    double nearest = std::fmod(q - whole > 0.5 ? whole + 1.0 : whole, double(numSteps));
    if (!(nearest >= 0.0)) nearest = nearest < 0.0 ? nearest + numSteps : 0.0;
    const int32_t s = std::clamp(toSamples(nearest), 0, numSteps - 1);
    if (r >= 0 && r <= 48)
    {
        const int32_t k = recordNotes.getNoteCount();
        const float v = float(velocity) / 127.0f;
        if (polyMode == polySequence)
        {
            if (k <= 3)
            {
                recordNotes.noteOn(r);
                recordStep = s;
                setParameter(paramStepOn + s, 1.0f);
                // k was read before this key joined: the first key goes to note a, the second (k =
                // 1) to note b.
                if (k == 0)
                    setParameter(paramNoteA + s, float(r) / 48.0f);
                else
                    setParameter(paramNoteB + 16 * (k - 1) + s, float(r + 1) / 49.0f);
                setParameter(paramVelocity + s, v);
                recordedVelocity = v;
                orderChord(s);
            }
        }
        else
        {
            // Only the first held key is remembered for later steps, though each key struck in
            // range is written to the step nearest to it.
            if (k == 0) recordNotes.noteOn(r);
            recordStep = s;
            setParameter(paramStepOn + s, 1.0f);
            setParameter(paramNoteA + s, float(r) / 48.0f);
            setParameter(paramVelocity + s, v);
            recordedVelocity = v;
        }
    }
    writeRecordedKeyModWheel(s);
}

// ---- MIDI and tempo -----------------------------------------------------------------------------

bool StepSequencerV2::handleMidiMessage(const uint8_t* message, int64_t frameOffset)
{
    if (message == nullptr) return false;
    const uint8_t kind = message[0] & TarnMidiEvent::kindMask;
    const int32_t key = message[1];
    const int32_t velocity = message[2];
    const bool isNoteOn = kind == TarnMidiEvent::noteOn && velocity > 0;
    const bool isNoteOff =
        kind == 0x80 || kind == TarnMidiEvent::noteOff || (kind == TarnMidiEvent::noteOn && velocity == 0);
    const bool isController = kind == TarnMidiEvent::controller || kind == 0xB0;
    bool forward = true;

    if (seqOn && isNoteOn)
    {
        if (record)
        {
            if (key != eraseKey) TarnMidiPart::handleMidiMessage(message, frameOffset);
            recordKey(true, key, velocity);
            return true;
        }
        const bool restart = key == restartKey;
        if (!restart)
        {
            referenceNote = key;
            referenceVelocity = velocity;
            heldKeys.noteOn(key);
            priorityStack.noteOn(TarnMidiEvent::fromBytes(message));
        }
        if (noteOnGrid)
        {
            sendLegato(false);
            if (restart)
            {
                // Inside a gate the jump waits for the gate end, since currentStep still names the
                // step to be ended; in a gap it already names the coming step.
                if (inGate)
                    restartPending = true;
                else
                    currentStep = 0;
            }
            else
            {
                baseNote = key;
                baseVelocity = velocity;
                if (steps[currentStep].on != 0)
                {
                    playStep();
                    sendStepControls();
                }
                // Set even for an off step, so that the release still moves on to the next one.
                inGate = true;
            }
        }
        else if (playState == 2)
        {
            sendLegato(false);
            if (!restart)
            {
                playState = 1;
                baseNote = key;
                baseVelocity = velocity;
            }
        }
        else if (playState == 0)
        {
            sendLegato(false);
            if (!restart)
            {
                baseNote = key;
                baseVelocity = velocity;
                playState = 1;
                restartPending = false;
                if (syncMode > syncOffRetrigger)
                    syncedStart();
                else
                    unsyncedStart();
            }
        }
        else if (restart)
        {
            if (inGate)
                restartPending = true;
            else
                currentStep = 0;
            sendLegato(false);
        }
        else
        {
            // Taken before baseNote changes; playStep uses it to recognise a note held across the
            // key change.
            transposeDelta = key - baseNote;
            baseNote = key;
            baseVelocity = velocity;
            if (syncMode == syncOffRetrigger)
            {
                sendLegato(false);
                unsyncedStart();
                if (inGate)
                {
                    sendNoteOff(soundingNote, true);
                    soundingNote = -1;
                    inGate = false;
                }
            }
            else
                sendLegato(true);
        }
        if (!notesOn) TarnMidiPart::handleMidiMessage(message, frameOffset);
        return true;
    }

    if (seqOn && isNoteOff)
    {
        if (record)
        {
            if (key == eraseKey)
                eraseHeld = false;
            else
            {
                TarnMidiPart::handleMidiMessage(message, frameOffset);
                recordKey(false, key, 0);
            }
            return true;
        }
        // Play keeps the pattern running without keys, so a release changes nothing.
        if (playActive && notesOn) return true;
        forward = !notesOn;
        if (key != restartKey)
        {
            // Under the pedal the key stays in heldKeys with a mark, which the pedal's release
            // looks for.
            if (sustainDown)
                heldKeys.setSustainMark(key, true);
            else
                heldKeys.noteOff(key);
            // Yields the key to fall back to. Null means none is left, and a running pattern then
            // finishes at its next event instead of being cut off, unless the pedal is down.
            const TarnMidiEvent* sounding = priorityStack.noteOff(key);
            if (noteOnGrid)
            {
                if (inGate)
                {
                    endGate(true);
                    inGate = false;
                    if (restartPending)
                    {
                        currentStep = 0;
                        restartPending = false;
                    }
                    else
                    {
                        // Past the whole tie chain; a chain that wraps ends on the first step.
                        bool wrapped = false;
                        // With steps 2 and 3 tied and the gate ended on 2, this stops on 4, the
                        // last step of the chain, and the line after the loop moves on to 5.
                        while (steps[currentStep].join != 0)
                        {
                            currentStep = (currentStep + 1) % numSteps;
                            if (currentStep == 0)
                            {
                                wrapped = true;
                                break;
                            }
                        }
                        if (!wrapped) currentStep = (currentStep + 1) % numSteps;
                    }
                }
            }
            else if (playState == 1 && sounding != nullptr)
            {
                baseNote = sounding->key;
                baseVelocity = sounding->value;
                if (syncMode == syncOffRetrigger)
                {
                    unsyncedStart();
                    if (inGate)
                    {
                        sendNoteOff(soundingNote, true);
                        soundingNote = -1;
                        inGate = false;
                    }
                }
            }
            else if (playState == 1 && !sustainDown)
                playState = 2;
        }
    }
    else if (isController)
    {
        if (key == 1 && recordActive && modWheelLane > 0)
        {
            // The first wheel move is written to as many steps as the pattern has, a later one to
            // a single step.
            if (modWheelStepsLeft == 0) modWheelStepsLeft = firstWheelMove ? numSteps : 1;
            firstWheelMove = false;
            modWheelValue = float(velocity) / 127.0f;
            return true;
        }
        if (key == 64)
        {
            sustainDown = velocity > 63;
            if (!sustainDown)
            {
                int8_t held[128];
                const int32_t count = heldKeys.getNoteCount();
                // Copied first, because noteOff changes the list that the loop would be reading.
                std::copy(heldKeys.getNotes(), heldKeys.getNotes() + count, held);
                for (int32_t i = 0; i < count; ++i)
                    if (heldKeys.isSustained(held[i])) heldKeys.noteOff(held[i]);
                // With the pedal up and no key left the pattern stops at once, unlike after a key
                // release.
                if (playState == 1 && heldKeys.getNoteCount() == 0)
                {
                    stop();
                    sendAllNotesOff();
                }
            }
            if (seqOn && notesOn) forward = false;
        }
    }
    if (forward) TarnMidiPart::handleMidiMessage(message, frameOffset);
    return true;
}

void StepSequencerV2::tempoChanged(int32_t flags, float value)
{
    if (streamInfo != nullptr)
    {
        samplesPerBeat = float(streamInfo->samplesPerBeat);
        beatsPerSample = float(streamInfo->usableBeatsPerSample());
    }
    if ((flags & 4) != 0) hostPlaying = true;
    if ((flags & 2) != 0) hostPlaying = false;
    if (std::fabs(value) > 0.25f && playState == 1 && (playActive || recordActive))
    {
        // Clearing the active copies makes process see a change and start afresh in its next block
        // if a switch is still on.
        playActive = false;
        recordActive = false;
        stop();
        sendAllNotesOff();
    }
}
} // namespace Duzar::Ruzave
