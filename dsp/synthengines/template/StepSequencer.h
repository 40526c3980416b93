#pragma once

#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/synthengines/template/MidiProcessorHandler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace Duzar::Ruzave
{
/** A step's note as an option: "C0" … "G10" for notes 0 … 127, then "Tie" and "None". The option
    list is built once and shared by every user. */
class ParameterTypeStringStepSeqNote : public vqParameterTypeString
{
public:
    ParameterTypeStringStepSeqNote();
    /** The shared option list ("C0|C#0|…|G10|Tie|None"). */
    static const char* optionList();
};

namespace SH101
{
using ParameterTypeStringStepSeqNote = Duzar::Ruzave::ParameterTypeStringStepSeqNote;
}
} // namespace Duzar::Ruzave

namespace Duzar::Ruzave::Midi
{
/** A step sequencer of Lanes parallel rows of Steps steps: it walks them at a fixed step length,
    free-running or locked to the host's beat, with per-step gates, swing, ties, legato and
    per-lane and global transposition, and plays note-ons and note-offs with frame offsets of the
    current block into its handler. Every call belongs to the owner's audio thread; it takes no
    lock and never allocates after construction. */
template <int32_t Steps, int32_t Lanes> class StepSequencer
{
public:
    static_assert(Steps > 0 && Lanes > 0);

    /** Note codes beyond MIDI: 128 keeps the previous note (Tie), 129 and the initial 130 rest. */
    static constexpr int32_t noteTie = 128;
    static constexpr int32_t noteNone = 129;
    static constexpr int32_t noteEmpty = 130;

    struct Step
    {
        int32_t note = noteEmpty;
        uint8_t velocity = 64;
        bool enabled = true;
    };

    struct Lane
    {
        int32_t transpose = 0;
        /** The note this lane has sounding, −1 for none. */
        int32_t playingNote = -1;
        Step steps[Steps];
    };

    /** The legato release queue: note-ons pass through, note-offs wait for the next flush. */
    class NoteOffDeferredMidiHandler : public MidiProcessorHandler
    {
    public:
        explicit NoteOffDeferredMidiHandler(MidiProcessorHandler* target) : inner(target)
        {
            pendingNoteOffs.reserve(size_t(Lanes));
        }
        void noteOn(int32_t note, int32_t velocity, int64_t offset) override
        {
            inner->noteOn(note, velocity, offset);
        }
        void noteOff(int32_t note, int64_t offset) override
        {
            // At most Lanes notes wait between two flushes; one more would allocate, so it goes
            // out at once instead.
            if (pendingNoteOffs.size() < pendingNoteOffs.capacity())
                pendingNoteOffs.push_back(note);
            else
                inner->noteOff(note, offset);
        }
        vqStreamInfo* streamInfo() override { return inner->streamInfo(); }

        MidiProcessorHandler* inner;
        std::vector<int32_t> pendingNoteOffs;
    };

    explicit StepSequencer(MidiProcessorHandler* handler) : output(handler), deferred(handler)
    {
        std::fill(std::begin(stepGates), std::end(stepGates), 0.5f);
    }
    virtual ~StepSequencer() = default;
    StepSequencer(const StepSequencer&) = delete;
    StepSequencer& operator=(const StepSequencer&) = delete;

    /** Sets stepLength from a frame count that may be 0, infinite or NaN (kept then). */
    void setStepLength(double frames) { stepLength = usableStepLength(frames, stepLength); }

    /** The per-block entry, once per block before the voices render: plays the block while
        running, moves a recorded chord's step on once its window has passed, and releases what
        still sounds when stopped or recording. */
    void tick(int64_t frames)
    {
        if (!running)
            stopPending = true;
        else if (recording)
        {
            if (chordTimer >= 0)
            {
                chordTimer += int32_t(std::clamp<int64_t>(frames, 0, 1 << 30));
                if (chordTimer > chordWindow)
                {
                    chordTimer = -1;
                    currentStep = wrapStep(currentStep + 1, Steps);
                    oddStep = !oddStep;
                }
            }
            if (activeNotes != 0) stopPending = true;
        }
        else
            run(frames);
        stopCheck();
    }

    /** Releases every lane's note (and the legato queue) when a stop is pending. */
    void stopCheck()
    {
        if (!stopPending) return;
        stopPending = false;
        activeNotes = 0;
        for (Lane& lane : lanes)
        {
            if (lane.playingNote >= 0 && lane.playingNote <= 127) output->noteOff(lane.playingNote, 1);
            lane.playingNote = -1;
        }
        // Notes waiting for a step start that will not come would hang.
        flushDeferredNoteOffs(1);
    }

    /** Plays one block of frames. */
    void run(int64_t frames)
    {
        if (syncToHost)
        {
            const vqStreamInfo* info = output->streamInfo();
            if (info == nullptr || !transportRunning(*info))
            {
                flushDeferredNoteOffs(lastEventOffset);
                if (gateOpen || tiePending)
                {
                    gateOpen = false;
                    endGate(lastEventOffset, true);
                    flushDeferredNoteOffs(lastEventOffset);
                }
                lastEventOffset = 0;
                resyncPending = true;
                return;
            }
        }
        if (resyncPending) resynchronise();
        const int32_t limit = stepLimit();
        currentStep = wrapStep(currentStep, limit);

        if (startWait > frames)
        {
            startWait -= int32_t(frames);
            return;
        }
        startWait = 0;

        int64_t remaining = frames, offset = 0;
        while (remaining > 0)
        {
            const float s = oddStep == gateOpen ? -swing : swing;
            const float g = useGlobalGate ? globalGate : stepGates[currentStep];
            const float length = (1.0f + s) * float(stepLength) * (gateOpen ? g : 1.0f);
            // At least one frame, so that a swing of ±1 or a gate of 0 still moves the loop on.
            const int64_t target = length >= 1.0f ? (length < 1.0e9f ? int64_t(length) : int64_t(1.0e9f)) : 1;
            int64_t need = target - elapsed;
            if (remaining <= need)
            {
                elapsed += int32_t(remaining);
                return;
            }
            need = std::max<int64_t>(need, 0);
            remaining -= need;
            offset += need;
            elapsed += int32_t(need);
            if (gateOpen)
            {
                gateOpen = false;
                endGate(offset, false);
                currentStep = wrapStep(currentStep + 1, limit);
                oddStep = !oddStep;
            }
            else
            {
                startStep(offset);
                flushDeferredNoteOffs(offset);
                gateOpen = true;
                elapsed = 0;
            }
        }
    }

    /** Ends the current step's gate for every lane; force releases ties too. */
    void endGate(int64_t offset, bool force)
    {
        currentStep = wrapStep(currentStep, stepLimit());
        const bool deferring = (!useGlobalGate && stepGates[currentStep] == 1.0f) || legato;
        MidiProcessorHandler* path = deferring ? static_cast<MidiProcessorHandler*>(&deferred) : output;
        tiePending = false;
        const int32_t next = wrapStep(currentStep + 1, stepLimit());
        for (Lane& lane : lanes)
        {
            const int32_t p = lane.playingNote;
            if (p == -1) continue;
            const Step& ns = lane.steps[next];
            if (!force && ns.enabled)
            {
                const bool tie = ns.note == noteTie;
                const bool sameNote =
                    deferring && ns.note >= 0 && ns.note <= 127 && ns.note + lane.transpose + transpose == p;
                if (tie || sameNote)
                {
                    tiePending = true;
                    continue;
                }
            }
            if (p >= 0 && p <= 127)
            {
                path->noteOff(p, offset);
                activeNotes -= 1;
                lastEventOffset = int32_t(offset);
            }
            lane.playingNote = -1;
        }
    }

    /** Sends the current step's note-ons for every lane. */
    void startStep(int64_t offset)
    {
        currentStep = wrapStep(currentStep, stepLimit());
        for (Lane& lane : lanes)
        {
            const Step& step = lane.steps[currentStep];
            if (step.note == noteTie)
            {
                lastEventOffset = int32_t(offset);
                continue;
            }
            if (step.note < 0 || step.note > 127 || !step.enabled) continue;
            const int32_t n = step.note + transpose + lane.transpose;
            if (n < 0 || n > 127) continue;
            lane.playingNote = n;
            output->noteOn(n, step.velocity, offset);
            activeNotes += 1;
            lastEventOffset = int32_t(offset);
        }
    }

    /** The owner's Record and Playback switches: the sequencer runs while either is on. Recording
        goes on at the step it is at (answers true); otherwise the pattern starts again from its
        first step, resynchronised when it runs (answers false). */
    bool setRecordAndPlayback(bool record, bool play)
    {
        running = play || record;
        resyncPending = !recording;
        startWait = 0;
        elapsed = stepLength;
        recording = record;
        if (record) return true;
        currentStep = 0;
        oddStep = false;
        resyncPending = running;
        startWait = 0;
        elapsed = stepLength;
        return false;
    }

    /** Sends the queued legato note-offs at offset, in order, and empties the queue. */
    void flushDeferredNoteOffs(int64_t offset)
    {
        for (int32_t note : deferred.pendingNoteOffs)
            output->noteOff(note, offset);
        deferred.pendingNoteOffs.clear();
    }

    Lane lanes[Lanes];
    bool running = false;
    bool syncToHost = true;
    bool recording = false;
    bool resyncPending = false;
    MidiProcessorHandler* output;
    int32_t stepLength = 2000;
    int32_t currentStep = 0;
    int32_t transpose = 0;
    int32_t recordLane = 0;
    /** Playback length in steps, 1 … Steps (held there when used). */
    int32_t length = Steps;
    bool legato = false;
    bool useGlobalGate = true;
    float globalGate = 0.5f;
    float swing = 0.0f;
    bool oddStep = false;
    float stepGates[Steps];
    int32_t startWait = 0;
    int32_t lastEventOffset = 0;
    bool gateOpen = false;
    bool tiePending = false;
    bool stopPending = false;
    int32_t activeNotes = 0;
    int32_t elapsed = 0;
    int32_t chordTimer = -1;
    int32_t chordWindow = 0;
    NoteOffDeferredMidiHandler deferred;

private:
    int32_t stepLimit() const { return recording ? Steps : std::clamp(length, 1, Steps); }

    /** step into 0 … limit − 1, the remainder taken positive: a count-in's negative step, or a
        step left beyond a shortened length, stays inside the pattern. */
    static int32_t wrapStep(int64_t step, int32_t limit)
    {
        if (step >= 0 && step < limit) return int32_t(step);
        const int64_t r = step % limit;
        return int32_t(r < 0 ? r + limit : r);
    }

    void resynchronise()
    {
        resyncPending = false;
        elapsed = stepLength;
        if (!syncToHost) return;
        const vqStreamInfo* info = output->streamInfo();
        const double p = info != nullptr && std::isfinite(info->position) ? info->position : 0.0;
        const double perBeat = info != nullptr && std::isfinite(info->samplesPerBeat)
                                   ? std::clamp(info->samplesPerBeat, 0.0, 1.0e9)
                                   : 0.0;
        const double whole = std::clamp(std::trunc(p), -1.0e9, 1.0e9);
        const int64_t intoBeat = int64_t(std::trunc((p - std::trunc(p)) * perBeat));
        startWait = intoBeat != 0 ? int32_t(int64_t(std::trunc(perBeat)) - intoBeat) : 0;
        // The step count since the song's start at the beat playback begins on, in single
        // precision as the grid was tuned.
        const float n = float((startWait != 0 ? 1.0 : 0.0) + whole) * float(perBeat) / float(stepLength);
        const int64_t count = std::isfinite(n) ? int64_t(std::trunc(std::clamp(n, -4.0e18f, 4.0e18f))) : 0;
        currentStep = wrapStep(count, stepLimit());
        oddStep = (count & 1) != 0;
    }
};
} // namespace Duzar::Ruzave::Midi
