#pragma once

#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/PitchEvent.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/TarnProcessingGuard.h"
#include "dsp/patch/synthsupport/NotePriorityStack.h"
#include "dsp/patch/voices/GROVOVoiceManagedDSP.h"
#include "dsp/synthengines/template/Arp.h"
#include "dsp/synthengines/template/TemplateEventRecords.h"
#include "dsp/synthengines/template/TimeStampedQueue.h"
#include "dsp/synthengines/template/VoiceManager.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace Duzar::Ruzave
{
/** The base of the template synth engines: N voices the engine owns (U > 0: N unison voices over
    them, each taking several engine voices per note), five rings of time-stamped events applied
    at their frames while a block renders, the note policy (polyphony, mono and legato, repeated
    notes, sustain, stealing), a declick tail for voices cut short, a fade-out while a state
    change suspends the engine, and the voice-budget conversation with the observer.

    Derived engines register their voices in voicePool, install a parameter table and supply
    parameterChanged, controlChange, pitchBend and the voices. One thread runs process, the
    event handlers and the note policy; the state-change commands may come from another. */
template <size_t N, size_t U> class TarnGrovoSynth : public TarnGROVOVoiceManagedInterface
{
public:
    static constexpr uint32_t commandBeginStateChange = fourCharCode("opbs");
    static constexpr uint32_t commandEndStateChange = fourCharCode("opas");
    static constexpr int32_t repeatPileUp = 0;
    static constexpr int32_t repeatSteal = 1;
    static constexpr int32_t repeatRetrigger = 2;
    static constexpr int32_t ringCapacity = 128;

    /** voiceCost: budget units one sounding voice holds; must be positive. */
    TarnGrovoSynth(vqDSP_Parent* parent, vqStreamInfo* info, int32_t voiceCost)
        : TarnGROVOVoiceManagedInterface(parent, info), voiceCost(voiceCost)
    {
        noteQueue = std::make_unique<TimeStampedQueue<TarnNoteOn, ringCapacity>>([this](const TarnNoteOn& n)
                                                                                 { dispatchNote(n); });
        ccQueue = std::make_unique<TimeStampedQueue<TarnMIDICC, ringCapacity>>([this](const TarnMIDICC& c)
                                                                               { dispatchController(c); });
        keyPressureQueue = std::make_unique<TimeStampedQueue<TarnKeyPressure, ringCapacity>>(
            [this](const TarnKeyPressure& k) { keyPressure(k); });
        aftertouchQueue = std::make_unique<TimeStampedQueue<TarnAftertouch, ringCapacity>>(
            [this](const TarnAftertouch& a) { aftertouch(a); });
        pitchQueue = std::make_unique<TimeStampedQueue<TarnPitch, ringCapacity>>([this](const TarnPitch& p)
                                                                                 { pitchBend(p); });
        queues = {noteQueue.get(), ccQueue.get(), keyPressureQueue.get(), aftertouchQueue.get(),
                  pitchQueue.get()};
        if constexpr (U > 0)
        {
            ownedManager = std::make_unique<UnisonVoiceManager<N, U>>(&voicePool);
            activeManager = ownedManager.get();
        }
        if (info != nullptr && info->blockSize > 0) renderLimit = info->blockSize;
    }

    ~TarnGrovoSynth() override
    {
        generatorQueue = nullptr;
        generatedNotes.reset();
        pitchQueue.reset();
        aftertouchQueue.reset();
        keyPressureQueue.reset();
        ccQueue.reset();
        noteQueue.reset();
    }

    // ---- vqDSP ------------------------------------------------------------------------------

    /** "opbs" begins a state change: parameter writes are held back and the engine fades out
        until "opas" applies them together and prepares it again. Both wait until no block is
        being processed. */
    bool handleCommand(uint32_t code, int64_t argument, void* data) override
    {
        if (code == commandBeginStateChange)
        {
            // Suspended and idle first: a block still running may write the engine's own
            // parameters, and a write between the copy and the flag would be overwritten by the
            // stale copy at "opas".
            processingGuard.hold();
            deferredValues.assign(size_t(std::max<int64_t>(0, getParameterCount(1))), 0.0f);
            for (size_t i = 0; i < deferredValues.size(); ++i)
                deferredValues[i] = values[i];
            paramsDeferred.store(true, std::memory_order_release);
            beginStateChange();
            return true;
        }
        if (code == commandEndStateChange)
        {
            applyDeferredParameters(deferredValues);
            for (size_t i = 0; i < deferredValues.size() && int64_t(i) < totalCount; ++i)
                values[i] = deferredValues[i];
            paramsDeferred.store(false, std::memory_order_release);
            prepare(streamInfo);
            endStateChange();
            processingGuard.release();
            return true;
        }
        return TarnGROVOVoiceManagedInterface::handleCommand(code, argument, data);
    }

    /** Ends every voice without per-voice notices (the observer hears kind 7), drops every
        queued event and held key, and takes the rate and block size. */
    bool prepare(vqStreamInfo* info) override
    {
        vqDSP::prepare(info);
        for (size_t i = 0; i < activeManager->count; ++i)
        {
            activeManager->voices[i]->finished = true;
            activeManager->voices[i]->budgetUnits = 0;
        }
        activeManager->deactivateAll();
        for (auto* q : queues)
            q->clear();
        if (generatorQueue != nullptr) generatorQueue->clear();
        noteStack.clear();
        if (observer) observer->notify(this, vqObserver::kindBudgetAllReturned, -1, nullptr, 0, 0.0f);
        nextNoteId = 0;
        eventSerial = 0;
        float rate = 44100.0f;
        if (streamInfo != nullptr && streamInfo->sampleRate > 0.0f) rate = streamInfo->sampleRate;
        declickFactor = std::exp(-4000.0f / rate);
        if (streamInfo != nullptr && streamInfo->blockSize > 0) renderLimit = streamInfo->blockSize;
        // The end of a state change prepares from another thread while the host may be moving
        // the song position on the audio thread: the transport is then left to the next block,
        // which copies it before anything reads it.
        refreshFormat();
        if (!processingGuard.isHeld()) refreshTransport();
        return true;
    }

    /** Skipped during a state change, whose prepare recomputes what follows the tempo. */
    void tempoChanged(int32_t flags, float unused) override
    {
        const ProcessingScope scope(processingGuard);
        if (!scope.entered) return;
        if ((flags & 0x20) != 0) updateTempo();
        if (streamInfo != nullptr)
        {
            streamSnapshot.transportFlags[0] = streamInfo->transportFlags[0];
            streamSnapshot.transportFlags[1] = streamInfo->transportFlags[1];
        }
    }

    /** Adds frames offset … offset + frames − 1 into outputs[0] and outputs[1], applying queued
        events at their frames; clears flagOutputSilent when it may have sounded. */
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override
    {
        const ProcessingScope scope(processingGuard);
        noteOnPosition = -1;
        float* left = outputs[0];
        float* right = outputs[1];
        if (!scope.entered)
        {
            // A state change may be preparing the engine on another thread: the fade below
            // writes both outputs whole, so they need no clearing (and the stream description
            // the clearing reads is not touched).
            if (flags != nullptr) *flags &= ~flagClearOutputs;
            float l = lastLeft;
            float r = lastRight;
            for (int64_t i = 0; i < frames; ++i)
            {
                l *= 0.89f;
                r *= 0.89f;
                left[offset + i] = l;
                right[offset + i] = r;
            }
            lastLeft = l;
            lastRight = r;
            if (l * l + r * r >= 1e-10f) clearSilent(flags);
            return 0;
        }

        // The voices add into the outputs: outputs that still wait to be cleared are cleared
        // first.
        vqDSP::process(inputs, outputs, frames, flags, offset);
        refreshSnapshot();
        blockPosition = 0;
        int32_t pos = 0;
        int64_t remaining = frames;
        int64_t o = offset;
        while (remaining > 0)
        {
            // The rings in their scan order, called through their own types so the calls
            // inline; the earliest wins, the earlier ring on equal stamps. An engine's own
            // generator ring comes last.
            const int32_t stamps[6] = {noteQueue->nextTimestamp(),
                                       ccQueue->nextTimestamp(),
                                       keyPressureQueue->nextTimestamp(),
                                       aftertouchQueue->nextTimestamp(),
                                       pitchQueue->nextTimestamp(),
                                       generatorQueue != nullptr ? generatorQueue->nextTimestamp()
                                                                 : QueueInterface::nothingPending};
            int picked = -1;
            int32_t earliest = QueueInterface::nothingPending;
            for (int q = 0; q < 6; ++q)
            {
                if (stamps[q] < earliest)
                {
                    earliest = stamps[q];
                    picked = q;
                }
            }
            int64_t n = picked >= 0 ? int64_t(earliest) - pos : remaining;
            if (n > remaining)
            {
                picked = -1;
                n = remaining;
            }
            if (n >= 0)
            {
                if (picked >= 0) pos = earliest;
            }
            else
            {
                // Stamped before the current position: applied now, nothing rendered first.
                n = 0;
            }
            if (n > 0)
            {
                if (renderLimited(inputs, outputs, n, o)) clearSilent(flags);
            }
            else
            {
                clearSilent(flags);
            }
            if (declickActive) addDeclick(left + o, right + o, n);
            switch (picked)
            {
            case 0:
                noteQueue->dispatchNext();
                break;
            case 1:
                ccQueue->dispatchNext();
                break;
            case 2:
                keyPressureQueue->dispatchNext();
                break;
            case 3:
                aftertouchQueue->dispatchNext();
                break;
            case 4:
                pitchQueue->dispatchNext();
                break;
            case 5:
                generatorQueue->dispatchNext();
                break;
            default:
                break;
            }
            blockPosition += n;
            if (noteOnSeen)
            {
                noteOnSeen = false;
                noteOnPosition = blockPosition;
                framesSinceNoteOn = 0;
            }
            o += n;
            remaining -= n;
        }
        postProcess(outputs, frames, flags, offset);
        if (frames > 0)
        {
            lastLeft = left[offset + frames - 1];
            lastRight = right[offset + frames - 1];
        }
        noteQueue->shiftTimestamps(frames);
        ccQueue->shiftTimestamps(frames);
        keyPressureQueue->shiftTimestamps(frames);
        aftertouchQueue->shiftTimestamps(frames);
        pitchQueue->shiftTimestamps(frames);
        if (generatorQueue != nullptr) generatorQueue->shiftTimestamps(frames);
        framesSinceNoteOn = noteOnPosition >= 0 ? frames - noteOnPosition : framesSinceNoteOn + frames;
        noteOnPosition = -1;
        blockPosition = 0;
        return 0;
    }

    /** Queues one 20-byte event for the next block at the signed frame its time word names.
        A note-on gets the engine's serial written into the caller's time word (the record must
        be writable) and needs the observer's budget. False for a refused note-on and for an
        unknown kind; true otherwise, also when a full or disabled ring dropped the event. */
    bool handleMidiMessage(const uint8_t* message, int64_t frameOffset) override
    {
        if (message == nullptr) return false;
        // A state change clears the rings and the held keys: nothing is taken meanwhile.
        const ProcessingScope scope(processingGuard);
        if (!scope.entered) return (message[0] >> 4) >= 2 && (message[0] >> 4) <= 6;
        int32_t stamp = 0;
        std::memcpy(&stamp, message + 4, sizeof stamp);
        switch (message[0] >> 4)
        {
        case 1:
        {
            const int32_t serial = eventSerial++;
            std::memcpy(const_cast<uint8_t*>(message) + 4, &serial, sizeof serial);
            TarnMidiEvent event = TarnMidiEvent::fromBytes(message);
            // A velocity byte past MIDI's plays as the loudest note.
            event.value = uint8_t(boundedVelocity(event.value));
            if (!noteStack.noteOn(event)) return false;
            if (!acquireVoiceBudget()) return false;
            const TarnNoteOn record = recordFromBytes<TarnNoteOn>(&event);
            // Units granted for a note that will never reach a voice go straight back, or the
            // budget would shrink until the next prepare.
            if (!noteQueue->push(stamp, record)) notifyUnits(vqObserver::kindBudgetReturned);
            return true;
        }
        case 2:
        {
            TarnNoteOn record;
            record.status = 0x20;
            record.key = message[1];
            record.velocity = message[2];
            record.spare = message[3];
            record.serial = eventSerial++;
            noteQueue->push(stamp, record);
            return true;
        }
        case 3:
        {
            const TarnPitch record = recordFromBytes<TarnPitch>(message);
            pitchQueue->push(stamp, record);
            return true;
        }
        case 4:
        {
            const TarnMIDICC record = recordFromBytes<TarnMIDICC>(message);
            if (ccQueue->isEnabled())
            {
                const TarnMIDICC& last = ccQueue->lastStaged();
                if (last.controller == record.controller && last.value == record.value) return true;
            }
            ccQueue->push(stamp, record);
            return true;
        }
        case 5:
        {
            const TarnAftertouch record = recordFromBytes<TarnAftertouch>(message);
            aftertouchQueue->push(stamp, record);
            return true;
        }
        case 6:
        {
            const TarnKeyPressure record = recordFromBytes<TarnKeyPressure>(message);
            keyPressureQueue->push(stamp, record);
            return true;
        }
        default:
            return false;
        }
    }

    /** Stores a value clamped to 0 … 1 (a NaN counts as 0), held back during a state change;
        otherwise stored, announced and handed to parameterChanged. */
    void setParameter(int64_t index, float value) override
    {
        // Option lists turn the value into a table index: an unclamped value would read past it.
        value = value >= 0.0f ? std::min(value, 1.0f) : 0.0f;
        if (!isParameterIndex(index)) return;
        if (paramsDeferred.load(std::memory_order_acquire))
        {
            if (uint64_t(index) < deferredValues.size()) deferredValues[size_t(index)] = value;
            return;
        }
        vqDSP::setParameter(index, value);
        parameterChanged(index, value);
    }

    // ---- voice-managed interface ------------------------------------------------------------

    /** Steals a voice: immediate takes the quietest voice whose last output is within level's
        threshold (0: 0.01, 1: 0.1, 2: 0.5, others any) at once into the declick tail; otherwise
        the quietest voice whose key is up is released fast. Then the budget of ended voices
        goes back. */
    void releaseQuietestVoice(int32_t level, bool immediate) override
    {
        const ProcessingScope scope(processingGuard);
        if (!scope.entered) return;
        if (immediate)
        {
            float l = 0.0f;
            float r = 0.0f;
            stealQuietest(level, l, r);
            if (l != 0.0f || r != 0.0f)
            {
                declickLeft += l;
                declickRight += r;
                declickActive = true;
            }
        }
        else
        {
            TarnGrovoSynthVoiceBase* v = chooseVoiceToSteal(true);
            if (v != nullptr && !v->releasedFast)
            {
                v->releasedFast = true;
                v->fastRelease();
            }
        }
        releaseVoiceBudget();
    }

    /** Gives back the budget of ended and doubly held voices and lets the controller ring take a
        repeated controller again. */
    void serviceVoices(int64_t frames) override
    {
        // The voices belong to the state change while it runs ("opas" prepares them again).
        const ProcessingScope scope(processingGuard);
        if (!scope.entered) return;
        releaseVoiceBudget();
        ccQueue->forgetStaged();
    }

    // ---- state for owners and tests ---------------------------------------------------------

    size_t getActiveVoiceCount() const { return activeManager->count; }
    /** The active voice at a position (0 … count − 1), null beyond. */
    TarnGrovoSynthVoiceBase* getActiveVoice(size_t i) const
    {
        return i < activeManager->count ? activeManager->voices[i] : nullptr;
    }
    size_t getPolyphony() const { return polyphony; }
    int32_t getRepeatMode() const { return repeatMode; }
    bool isSuspended() const { return processingGuard.isHeld(); }
    bool isSustainPedalDown() const { return sustain; }
    int32_t getVoiceCost() const { return voiceCost; }
    /** The most frames one renderVoices call receives: the prepared block size. */
    int64_t getRenderLimit() const { return renderLimit; }
    const vqStreamInfo& getStreamSnapshot() const { return streamSnapshot; }
    const NotePriorityStack& getNoteStack() const { return noteStack; }
    int64_t getFramesSinceNoteOn() const { return framesSinceNoteOn; }

protected:
    /** Counts a call that touches voices, rings or held keys as running, so a state change
        waits for it; a scope not entered tells the call to leave them alone. An engine takes one
        on processingGuard around its own work on state that prepare resets (arpeggiator,
        sequencer) outside process. */
    using ProcessingScope = TarnProcessingGuard::Scope;

    // ---- hooks ------------------------------------------------------------------------------

    virtual void beginStateChange() {}
    virtual void endStateChange() {}
    virtual void applyDeferredParameters(std::vector<float>& deferred) {}
    virtual void postProcess(float* const* outputs, int64_t frames, int64_t* flags, int64_t offset) {}
    virtual void parameterChanged(int64_t index, float value) = 0;

    /** Renders every active voice that has not finished from offset; a voice whose render
        answers false has finished. True when any voice rendered. */
    virtual bool renderVoices(const float* const* inputs, float* const* outputs, int64_t frames,
                              int64_t offset)
    {
        bool any = false;
        for (size_t i = 0; i < activeManager->count; ++i)
        {
            TarnGrovoSynthVoiceBase* v = activeManager->voices[i];
            if (v->finished) continue;
            any = true;
            if (!v->render(outputs[0] + offset, outputs[1] + offset, frames)) v->finished = true;
        }
        return any;
    }

    virtual void noteOn(const TarnNoteOn& n)
    {
        noteOnSeen = true;
        voiceStolen = false;
        bool needNew = true;
        const size_t active = activeManager->count;
        if (active >= polyphony && polyphony == 1)
        {
            walkActive(
                [&](TarnGrovoSynthVoiceBase* v)
                {
                    if (v->releasedFast) return;
                    if (needNew && legato && v->keyHeld)
                    {
                        reuse(v, n, &TarnGrovoSynthVoiceBase::moveTo);
                        needNew = false;
                    }
                    else if (v->note.key == n.key && repeatMode == repeatRetrigger)
                    {
                        reuse(v, n, &TarnGrovoSynthVoiceBase::retrigger);
                        needNew = false;
                    }
                    else
                    {
                        v->releasedFast = true;
                        v->fastRelease();
                        voiceStolen = true;
                    }
                });
            if (!needNew) return;
        }
        else if (active >= polyphony)
        {
            TarnGrovoSynthVoiceBase* v = chooseVoiceToSteal(true);
            if (v == nullptr) v = chooseVoiceToSteal(false);
            if (v != nullptr)
            {
                if (!v->releasedFast)
                {
                    v->releasedFast = true;
                    v->fastRelease();
                }
                voiceStolen = true;
            }
        }

        if (repeatMode == repeatRetrigger)
        {
            bool retriggered = false;
            walkActive(
                [&](TarnGrovoSynthVoiceBase* v)
                {
                    if (v->releasedFast || v->note.key != n.key) return;
                    if (!retriggered)
                    {
                        reuse(v, n, &TarnGrovoSynthVoiceBase::retrigger);
                        retriggered = true;
                    }
                    else
                    {
                        v->releasedFast = true;
                        v->fastRelease();
                    }
                });
            if (retriggered) return;
        }
        else if (repeatMode == repeatSteal)
        {
            walkActive(
                [&](TarnGrovoSynthVoiceBase* v)
                {
                    if (v->releasedFast || v->note.key != n.key) return;
                    v->releasedFast = true;
                    v->fastRelease();
                });
        }

        TarnGrovoSynthVoiceBase* v = activeManager->allocate();
        if (v == nullptr)
        {
            // No voice for the note: its granted units go back at once.
            notifyUnits(vqObserver::kindBudgetReturned);
            return;
        }
        v->budgetUnits = voiceCost;
        v->note = n;
        v->finished = false;
        v->keyHeld = true;
        v->releasedFast = false;
        v->sustained = isSustainOn();
        v->id = nextNoteId++;
        v->start(n);
    }

    virtual void noteOff(const TarnNoteOn& f)
    {
        const TarnMidiEvent* fallback = noteStack.noteOff(f.key);
        // A fallback queued after this note-off has not sounded yet when the key goes up.
        if (fallback != nullptr && fallback->delay > f.serial) fallback = nullptr;
        if (polyphony == 1 && fallback != nullptr && legatoReturn)
        {
            const TarnNoteOn back = recordFromBytes<TarnNoteOn>(fallback);
            walkActive(
                [&](TarnGrovoSynthVoiceBase* v)
                {
                    if (!v->keyHeld || v->releasedFast || v->note.key == back.key) return;
                    v->returnTo(back);
                    v->keyHeld = true;
                    v->finished = false;
                    v->note = back;
                });
            return;
        }
        walkActive(
            [&](TarnGrovoSynthVoiceBase* v)
            {
                if (v->note.key != f.key || !v->keyHeld) return;
                v->keyHeld = false;
                if (!v->releasedFast && !v->sustained) v->release(f);
            });
    }

    /** The pedal; while an arpeggiator that shares the pedal (shareArpHold) runs, it sustains
        nothing. */
    virtual bool isSustainOn() const { return sustain && (pedalArp == nullptr || !pedalArp->enabled); }
    virtual void setSustain(bool on)
    {
        // With an arpeggiator sharing it, the pedal and the hold switch are one control.
        if (pedalArp != nullptr)
            setParameter(pedalArpHold, on ? 1.0f : 0.0f);
        else
            holdSustain(on);
    }
    /** The pedal state and every voice's sustain, whatever an engine's setSustain adds: for an
        engine whose arpeggiator hold and pedal are one control. */
    void holdSustain(bool on)
    {
        sustain = on;
        const bool held = isSustainOn();
        walkActive([&](TarnGrovoSynthVoiceBase* v) { v->setSustain(held); });
    }
    /** The arpeggiator's hold and the pedal as one control (holdSustain). */
    void holdArpAndSustain(Midi::Arp& arpeggiator, bool on)
    {
        arpeggiator.setHold(on);
        holdSustain(on);
    }
    virtual void controlChange(const TarnMIDICC& cc) = 0;
    /** Both forget the keys of an arpeggiator that shares the pedal. */
    virtual void allSoundOff()
    {
        if (pedalArp != nullptr) pedalArp->reset();
    }
    virtual void allNotesOff()
    {
        if (pedalArp != nullptr) pedalArp->reset();
    }
    virtual void resetAllControllers() {}
    virtual void keyPressure(const TarnKeyPressure& k) {}
    virtual void aftertouch(const TarnAftertouch& a) {}
    virtual void pitchBend(const TarnPitch& p) = 0;
    virtual void updateTempo() {}

    // ---- voice policy -----------------------------------------------------------------------

    /** Visits every active voice by position; a visit that frees a voice visits the same position
        again (the last voice moved there). */
    template <class Visit> void walkActive(Visit&& visit)
    {
        size_t i = 0;
        while (i < activeManager->count)
        {
            const size_t before = activeManager->count;
            visit(activeManager->voices[i]);
            if (activeManager->count == before) ++i;
        }
    }

    /** Stops every sounding voice at once and forgets the held keys: what an engine does when its
        arpeggiator is switched on and takes the keys over. */
    void cutEverySoundingVoice()
    {
        noteStack.clear();
        walkActive(
            [](TarnGrovoSynthVoiceBase* v)
            {
                if (v->releasedFast) return;
                v->releasedFast = true;
                v->finished = true;
                v->stop();
            });
    }

    /** The quietest stealable voice (older on equal levels), among those whose key is up when
        keyUpOnly; null when none qualifies. */
    TarnGrovoSynthVoiceBase* chooseVoiceToSteal(bool keyUpOnly) const
    {
        TarnGrovoSynthVoiceBase* best = nullptr;
        float bestLevel = 0.0f;
        for (size_t i = 0; i < activeManager->count; ++i)
        {
            TarnGrovoSynthVoiceBase* v = activeManager->voices[i];
            if (!v->isStealable() || (keyUpOnly && v->keyHeld)) continue;
            const float l = v->level();
            if (best == nullptr || l < bestLevel || (l == bestLevel && v->id < best->id))
            {
                best = v;
                bestLevel = l;
            }
        }
        return best;
    }

    /** Stops the quietest voice at once when its last output is within level's threshold; l and
        r receive that output (0, 0 when nothing was stolen). */
    void stealQuietest(int32_t level, float& l, float& r)
    {
        l = 0.0f;
        r = 0.0f;
        const bool anyVoice = level < 0 || level >= 3;
        TarnGrovoSynthVoiceBase* v = chooseVoiceToSteal(true);
        if (v == nullptr && anyVoice) v = chooseVoiceToSteal(false);
        if (v == nullptr || v->releasedFast) return;
        static constexpr float thresholds[] = {0.01f, 0.1f, 0.5f};
        const float threshold = anyVoice ? 1000.0f : thresholds[level];
        if (std::fabs(v->lastLeft) + std::fabs(v->lastRight) > threshold) return;
        v->releasedFast = true;
        v->finished = true;
        v->stop();
        l = v->lastLeft;
        r = v->lastRight;
    }

    /** Each active voice keeps one share of the budget while it plays and none once finished;
        the rest goes back to the observer (kind 6 per share), and a voice left without units
        leaves the active part. */
    void releaseVoiceBudget()
    {
        walkActive(
            [&](TarnGrovoSynthVoiceBase* v)
            {
                const int32_t keep = v->finished ? 0 : voiceCost;
                const int32_t excess = v->budgetUnits - keep;
                for (int32_t n = excess / voiceCost; n > 0; --n)
                    notifyUnits(vqObserver::kindBudgetReturned);
                v->budgetUnits -= excess;
                if (v->budgetUnits == 0) activeManager->removeActive(v);
            });
    }

    /** After polyphony fell: releases fast the quietest voices whose key is up until no more
        than polyphony voices remain unreleased; held keys are never trimmed. */
    void reducePolyphony()
    {
        const size_t active = activeManager->count;
        for (size_t i = polyphony; i < active; ++i)
        {
            TarnGrovoSynthVoiceBase* v = chooseVoiceToSteal(true);
            if (v == nullptr) break;
            v->releasedFast = true;
            v->fastRelease();
        }
    }

    void notifyUnits(int32_t kind)
    {
        if (!observer) return;
        int32_t units = voiceCost;
        observer->notify(this, kind, 0, &units, sizeof units, 0.0f);
    }

    /** Asks the observer for one voice's budget and, when it grants it (answer 1), confirms it.
        False without an observer or when refused. */
    bool acquireVoiceBudget()
    {
        if (!observer) return false;
        int32_t answer = 0;
        observer->notify(this, vqObserver::kindBudgetRequest, voiceCost, &answer, sizeof answer, 0.0f);
        if (answer != 1) return false;
        notifyUnits(vqObserver::kindBudgetAcquired);
        return true;
    }

    // ---- generated notes ----------------------------------------------------------------------

    /** Gives the engine its own ring (generatorQueue) for the notes its arpeggiator or sequencer
        generates; called once, by the constructor of an engine that has one. */
    void addGeneratedNoteRing()
    {
        generatedNotes = std::make_unique<TimeStampedQueue<TarnNoteOn, ringCapacity>>(
            [this](const TarnNoteOn& n) { playGeneratedNote(n); });
        generatorQueue = generatedNotes.get();
    }

    /** A generated note-on at a frame offset of the coming block: it asks for a voice's budget
        like a host note-on and is queued only when granted; the units of a note the ring drops
        (full or disabled) go straight back. Velocity 0 ends the key instead, as a host's does.
        True when queued. */
    bool queueGeneratedNoteOn(int32_t note, int32_t velocity, int64_t offset)
    {
        if (velocity <= 0)
        {
            queueGeneratedNoteOff(note, offset);
            return false;
        }
        if (!acquireVoiceBudget()) return false;
        if (pushGeneratedNote(note, std::min(velocity, 127), offset)) return true;
        notifyUnits(vqObserver::kindBudgetReturned);
        return false;
    }

    /** A generated note-off: queued without a budget exchange (dropped by a full ring). */
    void queueGeneratedNoteOff(int32_t note, int64_t offset) { pushGeneratedNote(note, 0, offset); }

    int32_t voiceCost;
    VoiceManager<N> voicePool;
    std::unique_ptr<VoiceManager<N>> ownedManager;
    VoiceManager<N>* activeManager = &voicePool;
    vqStreamInfo streamSnapshot;
    std::atomic<bool> paramsDeferred{false};
    /** Held by a state change; a call turned away stays counted, since it still fades or answers. */
    TarnProcessingGuard processingGuard{true};
    std::vector<float> deferredValues;
    float lastLeft = 0.0f;
    float lastRight = 0.0f;
    size_t polyphony = 1;
    bool legatoReturn = true;
    bool legato = true;
    int32_t nextNoteId = 0;
    int32_t eventSerial = 0;
    int64_t noteOnPosition = -1;
    int64_t framesSinceNoteOn = -1;
    int64_t blockPosition = 0;
    bool noteOnSeen = false;
    bool voiceStolen = false;
    bool declickActive = false;
    float declickFactor = 0.9f;
    float declickLeft = 0.0f;
    float declickRight = 0.0f;
    NotePriorityStack noteStack;
    int32_t repeatMode = repeatPileUp;
    std::array<QueueInterface*, 5> queues{};
    std::unique_ptr<TimeStampedQueue<TarnNoteOn, ringCapacity>> noteQueue;
    std::unique_ptr<TimeStampedQueue<TarnMIDICC, ringCapacity>> ccQueue;
    std::unique_ptr<TimeStampedQueue<TarnKeyPressure, ringCapacity>> keyPressureQueue;
    std::unique_ptr<TimeStampedQueue<TarnAftertouch, ringCapacity>> aftertouchQueue;
    std::unique_ptr<TimeStampedQueue<TarnPitch, ringCapacity>> pitchQueue;
    /** A sixth ring an engine may own for the notes its arpeggiator or sequencer produces,
        scanned after the five, cleared by prepare like them; null when the engine has none. */
    QueueInterface* generatorQueue = nullptr;
    /** The generated notes' ring, when addGeneratedNoteRing made one. */
    std::unique_ptr<TimeStampedQueue<TarnNoteOn, ringCapacity>> generatedNotes;
    bool sustain = false;
    /** An engine's arpeggiator whose hold parameter (pedalArpHold) is also the pedal: set by
        shareArpHold. */
    Midi::Arp* pedalArp = nullptr;
    int32_t pedalArpHold = -1;
    void shareArpHold(Midi::Arp& arpeggiator, int32_t holdParameter)
    {
        pedalArp = &arpeggiator;
        pedalArpHold = holdParameter;
    }
    /** Prepared block size: engines size their per-block scratch by it. */
    int64_t renderLimit = 512;

private:

    /** A generated note's record (velocity 0 for its end) into the generated ring. */
    bool pushGeneratedNote(int32_t note, int32_t velocity, int64_t offset)
    {
        TarnNoteOn record;
        record.status = 0x10;
        record.key = uint8_t(std::clamp(note, 0, 255));
        record.velocity = uint8_t(velocity);
        record.serial = eventSerial++;
        record.gain = 1.0f;
        const int32_t stamp = int32_t(std::clamp<int64_t>(offset, INT32_MIN + 1, INT32_MAX - 1));
        return generatedNotes != nullptr && generatedNotes->push(stamp, record);
    }

    /** A generated note reaches the voices through the template's own note policy. */
    void playGeneratedNote(const TarnNoteOn& n)
    {
        if (n.velocity != 0)
        {
            TarnGrovoSynth::noteOn(n);
            return;
        }
        TarnNoteOn off;
        off.status = 0x20;
        off.key = n.key;
        TarnGrovoSynth::noteOff(off);
    }

    static void clearSilent(int64_t* flags)
    {
        if (flags != nullptr) *flags &= ~flagOutputSilent;
    }

    void refreshSnapshot()
    {
        refreshFormat();
        refreshTransport();
    }

    /** What the host changes only between blocks: rate, block size and channels. */
    void refreshFormat()
    {
        if (streamInfo == nullptr) return;
        const vqStreamInfo& s = *streamInfo;
        streamSnapshot.sampleRate = s.sampleRate;
        streamSnapshot.inverseSampleRate = s.inverseSampleRate;
        streamSnapshot.blockSize = s.blockSize;
        streamSnapshot.inputs = s.inputs;
        streamSnapshot.outputs = s.outputs;
    }

    /** What the host moves on from block to block: position, tempo and transport. */
    void refreshTransport()
    {
        if (streamInfo == nullptr) return;
        const vqStreamInfo& s = *streamInfo;
        streamSnapshot.position = s.position;
        streamSnapshot.phaseOrigin = s.phaseOrigin;
        streamSnapshot.beatsPerBar = s.beatsPerBar;
        streamSnapshot.tempo = s.tempo;
        streamSnapshot.beatsPerSample = s.beatsPerSample;
        streamSnapshot.samplesPerBeat = s.samplesPerBeat;
        streamSnapshot.transportFlags[0] = s.transportFlags[0];
        streamSnapshot.transportFlags[1] = s.transportFlags[1];
    }

    /** renderVoices in pieces no longer than the prepared block size. */
    bool renderLimited(const float* const* inputs, float* const* outputs, int64_t frames, int64_t offset)
    {
        bool any = false;
        while (frames > 0)
        {
            const int64_t n = std::min(frames, renderLimit);
            any = renderVoices(inputs, outputs, n, offset) || any;
            frames -= n;
            offset += n;
        }
        return any;
    }

    void addDeclick(float* left, float* right, int64_t frames)
    {
        const float k = declickFactor;
        float l = declickLeft;
        float r = declickRight;
        for (int64_t j = 0; j < frames; ++j)
        {
            left[j] += l;
            right[j] += r;
            l *= k;
            r *= k;
        }
        if (std::fabs(l) < 1e-6f) l = 0.0f;
        if (std::fabs(r) < 1e-6f) r = 0.0f;
        declickLeft = (l + 1.0f) - 1.0f;
        declickRight = (r + 1.0f) - 1.0f;
        declickActive = declickLeft != 0.0f || declickRight != 0.0f;
    }

    void reuse(TarnGrovoSynthVoiceBase* v, const TarnNoteOn& n,
               void (TarnGrovoSynthVoiceBase::*operation)(const TarnNoteOn&))
    {
        v->budgetUnits += voiceCost;
        v->id = nextNoteId++;
        (v->*operation)(n);
        v->keyHeld = true;
        v->finished = false;
        v->note = n;
    }

    void dispatchNote(const TarnNoteOn& n)
    {
        if ((n.status >> 4) == 1 && n.velocity != 0)
        {
            noteOn(n);
            return;
        }
        // A note-on of velocity 0 is a note-off, but it was granted units on the way in.
        if ((n.status >> 4) == 1) notifyUnits(vqObserver::kindBudgetReturned);
        noteOff(n);
    }

    void dispatchController(const TarnMIDICC& c)
    {
        switch (c.controller)
        {
        case 64:
            setSustain(c.value > 63);
            break;
        case 120:
        case 123:
            cutEverySoundingVoice();
            if (c.controller == 120)
                allSoundOff();
            else
                allNotesOff();
            break;
        case 121:
            resetAllControllers();
            break;
        default:
            controlChange(c);
            break;
        }
    }
};
} // namespace Duzar::Ruzave
