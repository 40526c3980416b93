/*
 * Plays a monophonic bass voice: an oscillator built from band-limited steps, a resonant boost, a
 * low-pass filter with its envelope, and a drive stage. Messages either act at once or wait for
 * their sample; a timed note sits in a single slot that the render loops count down. startNote
 * sets up the voice, fully for a first note and lightly for an overlapping one. renderVoices then
 * handles silence and the fading tail itself, and passes sounding blocks to renderChain, which
 * cuts them at a due note and calls renderSegment. The voice state lives in segment and is only
 * exchanged between such cuts.
 */
#include "dsp/synthengines/voicemanaged/vintagebassline/VintageBassline.h"

#include "dsp/foundation/PitchEvent.h"
#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/synthengines/voicemanaged/common/BandLimitedImpulseTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Duzar::Ruzave
{
namespace
{
/** Polynomial sine on a bipolar phase: zero at −1, 0 and 1. */
inline float polySine(float p)
{
    // The peak is about 0.328, near p = ±0.51, not 1, so the amounts multiplied with it have to
    // allow for that. The phase must stay within −1 to 1; outside, the polynomial no longer
    // resembles a sine.
    const float p2 = p * p;
    return p * (1.0f - p2) * (1.0f - 0.5f * p2);
}

/** A note message carries a whole-semitone offset in bytes 8 … 11 and a fine offset in 12 … 15. */
inline int32_t noteTranspose(const TarnMidiEvent& note)
{
    int32_t transpose = 0;
    // Copied bytewise, since the message need not be aligned for an int32_t.
    std::memcpy(&transpose, note.bytes() + 8, sizeof transpose);
    return transpose;
}

constexpr int32_t messageOffset(const uint8_t* message)
{
    // Assembled from the low byte up, so the result is the same on any host. Shifting unsigned
    // values avoids overflow into the sign bit; four bytes of 0xFF come out as −1, which the note
    // case treats as "play now".
    return int32_t(uint32_t(message[4]) | uint32_t(message[5]) << 8 | uint32_t(message[6]) << 16 |
                   uint32_t(message[7]) << 24);
}
} // namespace

void VintageBassline::ImpulseRing::clear()
{
    readIndex = 0;
    std::fill(std::begin(slots), std::end(slots), 0.0f);
}

void VintageBassline::ImpulseRing::insert(float fraction, float amplitude)
{
    // fraction tells how far into the current sample the step lies. Clamping it just under 1 keeps
    // the phase index i below bandLimitedImpulsePhases even when a step is handled late.
    const float q = std::clamp(fraction, 0.0f, 0.999999f) * float(bandLimitedImpulsePhases);
    const int32_t i = int32_t(q);
    const float r = q - float(i);
    for (int32_t j = 0; j < bandLimitedImpulseTaps; ++j)
    {
        // Each tap has a row of phases, and t[1] is the next phase. For the last phase of the last
        // tap that is the entry at phases · taps, so the table needs one entry beyond the rows.
        const float* t = bandLimitedImpulseTable + i + bandLimitedImpulsePhases * j;
        // Adds to what is there, so steps that lie close together overlap correctly. The mask
        // wraps at 16 slots: with readIndex 14, tap 3 lands in slot 1. More than 16 taps would
        // fold onto themselves.
        slots[(readIndex + j) & 15] += amplitude * (t[0] + (t[1] - t[0]) * r);
    }
}

// Inline: a call inside the sample loop would make the loop keep its whole state in memory.
inline float VintageBassline::SoftClipper::operator()(float x) const
{
    // Three zones by magnitude: unchanged below threshold − knee, a quadratic bend across the
    // knee, and flat at ±1 above threshold + knee. Working on the magnitude and restoring the sign
    // keeps the curve symmetric.
    const float v = gain * x;
    const float magnitude = std::fabs(v);
    const float sign = x < 0.0f ? -1.0f : 1.0f;
    if (magnitude > threshold + knee) return sign;
    if (magnitude > threshold - knee) return sign * ((a * magnitude + b) * magnitude + c0);
    return v;
}

float VintageBassline::noteFrequency(const TarnMidiEvent& note)
{
    // Key 69 is 440 Hz, and key 45, two octaves lower, gives 110 Hz. The result is in Hz and
    // capped at 8000; callers multiply by samplePeriod to get cycles per sample.
    const float semitones =
        float(note.key) + float(noteTranspose(note)) + boundedFineOffset(note.semitoneOffset) - 69.0f;
    return std::min(440.0f * std::exp(semitones * logSemitone), 8000.0f);
}

// ---- MIDI and notes ---------------------------------------------------------------------------

bool VintageBassline::handleMidiMessage(const uint8_t* message, int64_t)
{
    // Returns true for a message that was dealt with, even if it was ignored on purpose, and false
    // for an unknown kind or a null pointer.
    if (message == nullptr) return false;
    const TarnMidiEvent event = TarnMidiEvent::fromBytes(message);
    const int32_t offset = messageOffset(message);
    switch (event.kindOf())
    {
    case 0x10:
    {
        if (event.value == 0 || event.key < 2) return true;
        // A voice has to be granted once, before its first note; while observerVoiceId is set,
        // further notes reuse it. Anything but an answer of 1 drops the note.
        if (observerVoiceId == 0)
        {
            // Checked before asking, so no voice is counted for a note that could not be queued.
            if (!hasEventSpace() && !dispatchingMidiEvent) return true;
            if (observer == nullptr) return true;
            int32_t answer = 0;
            observer->notify(this, kindMayStartVoice, ownVoiceCost, &answer, int64_t(sizeof answer), 0.0f);
            if (answer != 1) return true;
            observerVoiceId = voiceCost;
            notifyVoiceCost(kindVoiceStarted, observerVoiceId);
        }
        if (offset >= 0)
        {
            // Counted down after each rendered sample: offset 0 starts one sample on.
            deferredCountdown = offset + 1;
            // One slot holds the waiting note, and a later timed note takes its place. It enters
            // heldNotes only when it starts, so the clearing done during silence cannot lose it.
            deferredNote = event;
            return true;
        }
        // A note that plays now cancels one still waiting. It must be in heldNotes before
        // startNote, which tells a first note from an overlapping one by the size of that list.
        deferredCountdown = 0;
        heldNotes.noteOn(event);
        if (dispatchingMidiEvent)
        {
            startNote(event);
            return true;
        }
        NoteEvent note;
        note.voice = this;
        // The event sits 4 bytes into the payload, where handleNoteEvent reads it back.
        std::memcpy(note.payload + 4, &event, sizeof event);
        queueNoteEvent(&note, false);
        return true;
    }
    case 0x20:
        // A note-off still ahead in time is put aside; one that is due falls through to the
        // immediate handling.
        if (deferMessage(offset, message, 8)) return true;
        [[fallthrough]];
    case 0x80:
    {
        // When another key is still held, noteOff returns its note and the pitch glides there with
        // the envelopes running on. Null means no key is left, and the release begins.
        const TarnMidiEvent* sounding = heldNotes.noteOff(event.key);
        if (sounding != nullptr)
            segment.targetFrequency = noteFrequency(*sounding) * segment.samplePeriod;
        else
            releaseNote();
        return true;
    }
    case 0x30:
    {
        if (deferMessage(offset, message, 16)) return true;
        // An event that does not decode leaves the bend as it was. The factor multiplies the
        // oscillator frequency, so no bend is 1.
        if (const auto pitch = decodePitchEvent(event.bend, event.key, event.value, event.semitoneOffset))
            segment.pitchBendFactor = std::exp(pitch->semitones() * logSemitone);
        return true;
    }
    case 0x40:
        if (deferController(offset, event.key, message)) return true;
        [[fallthrough]];
    case 0xB0:
        handleController(event.key, event.value);
        return true;
    default:
        return false;
    }
}

void VintageBassline::handleController(int32_t number, int32_t value)
{
    switch (number)
    {
    case 1:
        // The full wheel gives 20. The filter multiplies its cutoff by 1 plus this value, so the
        // range is 1 to 21 times.
        segment.modulationWheel = float(value) * 20.0f / 127.0f;
        break;
    case 7:
    case 11:
        // A square law scaled to reach 1 at 127; 64 gives about 0.25. Both controllers write the
        // same volume, so the latest one wins.
        volume = float(value * value) * 6.200012e-05f;
        break;
    case 120:
    case 123:
        heldNotes.clear();
        segment.decayMultiplier = releaseMultiplier;
        segment.ampSmoothing = releaseMultiplier;
        segment.retriggerLegato = false;
        noteHeld = false;
        // Notes already queued carry the old id and fail the comparison in handleNoteEvent.
        eventId = -1;
        noteEventCount = 0;
        break;
    case 121:
        volume = 1.0f;
        segment.modulationWheel = 0.0f;
        break;
    default:
        break;
    }
}

void VintageBassline::releaseNote()
{
    segment.ampSmoothing = releaseSmoothing;
    segment.decayMultiplier = releaseMultiplier;
    segment.decayFactorChange = releaseFactorChange;
    segment.retriggerLegato = false;
    // renderVoices puts the held decay back at every block while this is set, so leaving it set
    // would undo the release.
    noteHeld = false;
}

void VintageBassline::handleNoteEvent(const NoteEvent* event)
{
    // Skips events queued before the notes were stopped.
    if (event == nullptr || event->eventId != eventId) return;
    TarnMidiEvent note;
    std::memcpy(&note, event->payload + 4, sizeof note);
    startNote(note);
}

void VintageBassline::releaseQuietestVoice(int32_t mode, bool force)
{
    // Modes 0 to 2 leave the voice alone. With a single voice there is nothing to compare for the
    // others: force silences it at once, and otherwise it fades at the idle rate.
    if (mode >= 0 && mode <= 2) return;
    if (force)
    {
        segment.attackStep = 0.0f;
        segment.ampLevel = 0.0f;
        segment.decayLevel = 0.0f;
        deferredCountdown = 0;
        reportVoiceEnded();
        return;
    }
    segment.retriggerLegato = false;
    noteHeld = false;
    segment.decayMultiplier = idleMultiplier;
    segment.ampSmoothing = idleMultiplier;
}

void VintageBassline::reportVoiceEnded()
{
    // Clearing the id afterwards makes each start match one end, however often this is called.
    if (observerVoiceId <= 0) return;
    notifyVoiceCost(kindVoiceEnded, observerVoiceId);
    observerVoiceId = 0;
}

void VintageBassline::startNote(const TarnMidiEvent& note)
{
    eventQueued = false;
    segment.targetFrequency = noteFrequency(note) * segment.samplePeriod;
    // Exactly one held note means a new phrase: envelopes restart and the pitch jumps. With more
    // held, the pitch only glides, unless retriggering is on.
    if (heldNotes.size() == 1)
    {
        segment.decayFactorChange = 1.0f;
        // State is cleared only if the old sound has died away; resetting phases or filters under
        // an audible tail would click.
        const bool silent = segment.decayLevel + segment.ampLevel < 0.001f;
        if (silent)
        {
            segment.mainPhase = segment.fifthPhase = 0.5f;
            ring1.clear();
            ring2.clear();
            segment.highPassState = 0.0f;
            segment.integrator = 0.0f;
            if (startPhaseMode > 0)
            {
                const float c = startPhaseMode == 2 ? 0.0f : 0.5f;
                segment.mainPhase = segment.fifthPhase = c;
                // In mode 2 the phase starts at 0 and the pulse step counts as done, so the very
                // next sample wraps and starts a fresh cycle. Without the flag the pulse step
                // would be taken first.
                segment.mainStepDone = segment.fifthStepDone = startPhaseMode == 2;
                segment.subPolarity = 0.0f;
                segment.sinePhase = segment.fifthSinePhase = segment.subSinePhase = c;
            }
            segment.filterBand = segment.filterLow = segment.previousFilterInput = segment.filterOut = 0.0f;
            segment.smoothedModulationWheel = segment.modulationWheel;
        }
        startEnvelopes(note, silent);
        // Makes the first note start on pitch instead of gliding from the previous one.
        segment.currentFrequency = segment.targetFrequency;
        if (silent)
        {
            // Must follow startEnvelopes, which sets the envelope but not this smoothed level.
            // From silence the level, the boost and the drive gains jump straight to their
            // starting values.
            segment.ampLevel = attackStart;
            segment.boostS1 = segment.boostS2 = 0.0f;
            segment.boostCurrent = boostTarget;
            segment.boostIncrement = {0, 0, 0, 0, 0};
            segment.previousOverdriveInput = segment.previousClipInput = segment.previousBoostOutput = 0.0f;
            segment.driveGain = segment.driveGainTarget;
            segment.driveMakeup = segment.driveMakeupTarget;
        }
    }
    else if (retriggerEnvelopes)
    {
        segment.decayFactorChange = 1.0f;
        startEnvelopes(note, false);
        // Set after the call, because startEnvelopes clears it.
        segment.retriggerLegato = true;
    }
}

void VintageBassline::startEnvelopes(const TarnMidiEvent& note, bool)
{
    segment.attackLevel = attackStart;
    // Needs targetFrequency set beforehand. At 120 Hz and 48 kHz that is 0.0025 and a period 400
    // samples; with attackStart 2 the step is −0.0075, which falls from 2 to 1 in about 133
    // samples.
    segment.attackStep = attackStepSetting;
    // A hard attack falls back to 1 within a third of the note's period.
    if (attackStepSetting < 0.0f) segment.attackStep = -3.0f * (attackStart - 1.0f) * segment.targetFrequency;

    const float v = float(boundedVelocity(note.value));
    // Runs from 0 at velocity 0 to 1 at 127, bending upwards: 64 gives about 0.41. With
    // velocityToAmp at 0 the amp factor is 1 for any velocity.
    const float curve = (0.0048664f * v + 1.0f) * 0.0048664f * v;
    velocityAmpFactor = velocityToAmp * curve + 1.0f - velocityToAmp;
    // Velocity can pull the cutoff position down to 0.2 at most. At 127 the position is 1 whatever
    // the sensitivity.
    const float position = (1.0f - velocityToFilter + v * velocityToFilter / 127.0f) * 0.8f + 0.2f;
    // Exponential, in cycles per sample. At position 1, a knob at 0.5 and no offset this is 220 ·
    // e³, about 4419 Hz times the sample period.
    segment.cutoff =
        segment.samplePeriod * 220.0f * std::exp(6.0f * (position * values[pCutoff] + cutoffOffset));

    segment.decayMultiplier = ampDecayMultiplier;
    noteHeld = true;

    // The envelope starts raised by the depth and falls towards the plain cutoff. The separate
    // ratio starts at 0 and is smoothed up in renderSegment, so the filter opens from closed.
    segment.cutoffEnvelope = segment.cutoffEnvelopeStart =
        (1.0f + segment.filterEnvelopeDepth) * segment.cutoff;
    segment.cutoffSustain = segment.cutoff;
    segment.cutoffRatio = 0.0f;
    // A pointer rather than a copy: renderSegment reads through it, so a changed coefficient also
    // reaches a sounding note.
    envelopeDecay = &filterDecayCoefficient;

    segment.boostFrequencyEnvelope = (1.0f + boostFrequencyEnvelopeDepth) * segment.boostFrequencySetting;
    const float s = 1.0f - velocityToBoost + velocityToBoost * curve;
    segment.boostGainTarget = boostGainSetting * s;
    // The gains are in dB. The envelope starts above the target it decays to and is limited to 48.
    segment.boostGainEnvelope = std::min(48.0f, s * boostGainEnvelopeDepth + segment.boostGainTarget);

    segment.pitchModulationEnvelope = pitchModulationSetting;
    // Makes the next sample take the boost coefficients directly rather than ramp from those of
    // the previous note.
    segment.boostPrimed = false;
    segment.decayLevel = 1.0f;
    segment.ampSmoothing = releaseMultiplier;
    segment.retriggerLegato = false;
}

bool VintageBassline::startDueDeferredNote()
{
    if (deferredCountdown <= 0) return false;
    // Counts one rendered sample and fires as the count reaches 0, so it returns true once per
    // waiting note.
    if (--deferredCountdown > 0) return false;
    heldNotes.noteOn(deferredNote);
    startNote(deferredNote);
    return true;
}

// ---- boost and block rendering ----------------------------------------------------------------

void VintageBassline::computeBoostTarget(float fc, float gainDb)
{
    const float w = 6.2831855f * fc * segment.samplePeriod;
    // The linear gain only matters where new targets are computed, once every 8 samples.
    const float rootA = std::sqrt(std::exp(gainDb * 0.11512925f));
    const float alpha = std::sin(w) / (2.0f * 5.0f);
    const float beta = 1.0f / (1.0f + alpha / rootA);
    boostTarget.b0 = (1.0f + alpha * rootA) * beta;
    boostTarget.b1 = -2.0f * std::cos(w) * beta;
    boostTarget.b2 = (1.0f - alpha * rootA) * beta;
    boostTarget.a1 = boostTarget.b1;
    boostTarget.a2 = (1.0f - alpha / rootA) * beta;
}

void VintageBassline::renderVoices(const float* const*, float* const* outputs, int64_t frames, int64_t* flags,
                                   int64_t offset)
{
    // The voice is added to what the buffers hold, and nothing is touched if one is missing.
    if (outputs == nullptr || outputs[0] == nullptr || outputs[1] == nullptr || frames <= 0) return;
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;

    if (noteEventsPending || noteEventCount > 0) processNoteEvents();
    // A finished attack is required, since a slow attack also begins at a low level. Below 0.01
    // the note gives up its hold and takes the idle decay.
    if (segment.attackStep == 0.0f && segment.decayLevel + segment.ampLevel < 0.01f)
    {
        segment.retriggerLegato = false;
        noteHeld = false;
        segment.decayMultiplier = idleMultiplier;
        segment.ampSmoothing = idleMultiplier;
    }
    // Comes after the check above, so a note that has just faded out is not given its slow decay
    // back.
    if (noteHeld) segment.decayMultiplier = ampDecayMultiplier;

    if (segment.attackStep == 0.0f && segment.decayLevel + segment.ampLevel < 0.001f)
    {
        // A note waiting for its sample already holds the voice it was granted: reporting it
        // ended here would leave the note sounding with no voice counted.
        if (deferredCountdown <= 0) reportVoiceEnded();
        // Nothing is sounding, so the gains can jump to their targets without a ramp being needed.
        segment.outputGain = volume * level * velocityAmpFactor;
        segment.clipGain = clipGainTarget;
        heldNotes.clear();
        // Moves a fifth of the way from 1 towards tailFactor: 0.9 becomes 0.98, a slower fade than
        // the factor alone.
        const float tail = 1.0f - 0.2f * (1.0f - tailFactor);
        bool added = false;
        int64_t i = 0;
        bool started = false;
        // Nothing to add and no note waiting: the whole segment is silence.
        if (segment.lastOutput == 0.0f && deferredCountdown <= 0) i = frames;
        while (i < frames)
        {
            if (segment.lastOutput != 0.0f)
            {
                segment.lastOutput *= tail;
                left[i] += segment.lastOutput;
                right[i] += segment.lastOutput;
                added = true;
            }
            ++i;
            // The sample is already counted in i when the note starts, so the note's first output
            // falls on the following one.
            if (startDueDeferredNote())
            {
                started = true;
                break;
            }
        }
        // Ends the fade at a true zero, which lets the next silent block skip the loop.
        if (std::fabs(segment.lastOutput) < 1e-8f) segment.lastOutput = 0.0f;
        if (added && flags != nullptr) *flags &= ~flagOutputSilent;
        if (!started) return;
        left += i;
        right += i;
        frames -= i;
        // A note due on the last sample has been started and is first heard in the next block.
        if (frames <= 0) return;
    }
    renderChain(left, right, frames, flags);
}

void VintageBassline::renderChain(float* left, float* right, int64_t frames, int64_t* flags)
{
    // Worked out once per block, so a note starting inside it keeps this slope, and its velocity
    // factor reaches the ramp from the next block on.
    float gainStep = (volume * level * velocityAmpFactor - segment.outputGain) * gainRampFactor;
    if (std::fabs(gainStep) < 1e-8f) gainStep = 0.0f;
    float clipGainStep = (clipGainTarget - segment.clipGain) * gainRampFactor;
    if (std::fabs(clipGainStep) < 1e-8f) clipGainStep = 0.0f;
    const float p = parameterSmoothing;
    // A note due inside the block may change any state: the samples up to it form one segment,
    // and the note starts after that segment's last sample.
    int64_t n = 0;
    while (n < frames)
    {
        // With 10 left of 64 frames the segment is 10 samples long; with 100 left it fills the
        // block.
        const int64_t end = deferredCountdown > 0 ? std::min<int64_t>(frames, n + deferredCountdown) : frames;
        renderSegment(left + n, right + n, end - n, gainStep, clipGainStep, p);
        if (deferredCountdown > 0)
        {
            // Takes off all but one sample, as startDueDeferredNote counts the last. From 10 this
            // leaves 1 and the note starts; from 100 over 64 frames it ends at 36.
            deferredCountdown -= int32_t(end - n - 1);
            startDueDeferredNote();
        }
        n = end;
    }
    if (flags != nullptr) *flags &= ~flagOutputSilent;
}

void VintageBassline::renderSegment(float* left, float* right, int64_t frames, float gainStep,
                                    float clipGainStep, float p)
{
    // The state lives in a local copy for the segment and is written back at its end: the output
    // stores could alias any member, which would make every sample reload and store all of them.
    SegmentState st = segment;
    const float d = *envelopeDecay;
    // Above 0.49 of the sample rate the peaking filter's sin ω turns negative and it diverges.
    const float boostCeiling = std::min(20000.0f, 0.49f / st.samplePeriod);
    // The knee's curve is refitted only when the setting has changed.
    if (driveClipper.knee != clipKnee) driveClipper.setKnee(clipKnee);
    SoftClipper clipper = driveClipper;
    clipper.threshold = 1.0f;
    const SoftClipper softLimiter = limiter;

    const float s = st.waveShape;
    // Where the second step of the cycle falls. With s = 0 it is the middle, a square; towards s =
    // 1 it moves to 0.4 while the step shrinks to nothing, leaving a saw.
    const float threshold = s < 1.0f ? 0.5f - 0.1f * s * s : 0.5f;
    // Guards the division. The ratio is 1 right after a note starts and moves off it when depth or
    // cutoff changes, so a held note follows.
    const bool cutoffRatioMoves = st.cutoffEnvelopeStart != 0.0f;
    const float cutoffRatioTarget =
        cutoffRatioMoves ? (1.0f + st.filterEnvelopeDepth) * st.cutoff / st.cutoffEnvelopeStart : 0.0f;
    const float r = st.resonanceDamping;
    // The upper limit for the filter coefficient: 1.95 with no damping, 1.15 with r = 1.
    const float filterCeiling = 1.95f - 0.8f * r;

    // Three passes per chunk through small buffers: the oscillator, then the boost and limiter,
    // then filter, amplitude and drive. Each loop's state then fits the registers far better
    // than one loop's.
    constexpr int64_t chunk = 64;
    float source[chunk], steps[chunk], boosted[chunk];
    for (int64_t start = 0; start < frames; start += chunk)
    {
        const int64_t count = std::min(chunk, frames - start);
        for (int64_t k = 0; k < count; ++k)
        {
            st.currentFrequency += (st.targetFrequency - st.currentFrequency) * st.glideCoefficient;

            // The oscillator.
            const float c = std::min(0.33f, (1.0f + st.pitchModulationEnvelope) * st.pitchBendFactor *
                                                st.currentFrequency);
            st.pitchModulationEnvelope *= st.pitchModulationDecay;
            st.mainPhase -= c;
            st.fifthPhase -= 1.5f * c;
            // These phases span 2 per cycle, so 2 · c runs at the main pitch, 3 · c a fifth above
            // and c an octave below.
            st.sinePhase += 2.0f * c;
            st.fifthSinePhase += 3.0f * c;
            st.subSinePhase += c;
            if (st.sinePhase > 1.0f) st.sinePhase -= 2.0f;
            if (st.fifthSinePhase > 1.0f) st.fifthSinePhase -= 2.0f;
            if (st.subSinePhase > 1.0f) st.subSinePhase -= 2.0f;

            if (!st.mainStepDone && st.mainPhase <= st.mainStepThreshold)
            {
                // The distance past the threshold, divided by the step, tells how long ago it was
                // crossed: threshold 0.5, phase 0.48 and c = 0.05 give 0.4 of a sample.
                ring1.insert((st.mainStepThreshold - st.mainPhase) / c, s - 1.0f);
                st.mainStepDone = true;
            }
            else if (st.mainPhase < 0.0f)
            {
                ring1.insert(-st.mainPhase / c, 1.0f + st.subPolarity);
                // Alternates between +subLevel and −subLevel from cycle to cycle, which adds a
                // square wave an octave down. A new level is picked up when the sign turns
                // positive.
                st.subPolarity = st.subPolarity > 0.0f ? -st.subPolarity : st.subLevel;
                st.mainPhase += 1.0f;
                if (s != 1.0f) st.mainStepDone = false;
                // A changed width takes effect only at the wrap, so one cycle cannot contain two
                // pulse steps.
                st.mainStepThreshold = threshold;
            }
            const float fifthStep = 1.5f * c;
            if (!st.fifthStepDone && st.fifthPhase <= st.fifthStepThreshold)
            {
                ring2.insert((st.fifthStepThreshold - st.fifthPhase) / fifthStep, s - 1.0f);
                st.fifthStepDone = true;
            }
            else if (st.fifthPhase < 0.0f)
            {
                ring2.insert(-st.fifthPhase / fifthStep, 1.0f);
                st.fifthPhase += 1.0f;
                if (s != 1.0f) st.fifthStepDone = false;
                st.fifthStepThreshold = threshold;
            }

            const float a = ring1.read();
            const float b = ring2.read();
            // Sums the impulses into a waveform. Each cycle adds 1 and s − 1, together s, and the
            // drain of s · c per sample removes just that over 1 / c samples, so the wave does not
            // drift. The last term bleeds off any remaining offset.
            st.integrator +=
                (a - s * c) + st.fifthLevel * (b - s * fifthStep) - st.highPassCoefficient * st.integrator;
            float o = st.integrator;
            if (st.sineAmount > 0.0f)
            {
                const float layers = st.subLevel + st.fifthLevel > 0.0f
                                         ? st.fifthLevel * polySine(st.fifthSinePhase) +
                                               st.subLevel * polySine(st.subSinePhase)
                                         : 0.0f;
                o = st.rampKeep * st.integrator + st.sineAmount * (polySine(st.sinePhase) + layers);
            }
            source[k] = o;
            steps[k] = c;
        }
        for (int64_t k = 0; k < count; ++k)
        {
            const float o = source[k], c = steps[k];
            // The boost: coefficients ramp over 8 samples towards targets computed at the ramp's end.
            st.boostFrequencyEnvelope += (st.boostFrequencySetting - st.boostFrequencyEnvelope) * d;
            st.boostGainEnvelope += (st.boostGainTarget - st.boostGainEnvelope) * d;
            // Recomputes the target at the end of each ramp, so the costly sine, cosine and
            // exponential run on few samples.
            if (st.boostPrimed && st.boostRampPosition != st.boostRampLength)
            {
                st.boostCurrent.b0 += st.boostIncrement.b0;
                st.boostCurrent.b1 += st.boostIncrement.b1;
                st.boostCurrent.b2 += st.boostIncrement.b2;
                st.boostCurrent.a1 += st.boostIncrement.a1;
                st.boostCurrent.a2 += st.boostIncrement.a2;
                ++st.boostRampPosition;
            }
            else
            {
                // c / samplePeriod is the oscillator's pitch in Hz, so the boost envelope is a
                // multiple of it: 120 Hz times 4 puts the peak at 480 Hz.
                computeBoostTarget(std::min(boostCeiling, c * st.boostFrequencyEnvelope / st.samplePeriod),
                                   st.boostGainEnvelope);
                if (st.boostPrimed)
                {
                    // An eighth of the distance per sample. The first step is taken here and
                    // counted as position 1, so boostRampLength has to be 8 for the ramp to land
                    // on its target.
                    st.boostIncrement.b0 = (boostTarget.b0 - st.boostCurrent.b0) * 0.125f;
                    st.boostIncrement.b1 = (boostTarget.b1 - st.boostCurrent.b1) * 0.125f;
                    st.boostIncrement.b2 = (boostTarget.b2 - st.boostCurrent.b2) * 0.125f;
                    st.boostIncrement.a1 = (boostTarget.a1 - st.boostCurrent.a1) * 0.125f;
                    st.boostIncrement.a2 = (boostTarget.a2 - st.boostCurrent.a2) * 0.125f;
                    st.boostCurrent.b0 += st.boostIncrement.b0;
                    st.boostCurrent.b1 += st.boostIncrement.b1;
                    st.boostCurrent.b2 += st.boostIncrement.b2;
                    st.boostCurrent.a1 += st.boostIncrement.a1;
                    st.boostCurrent.a2 += st.boostIncrement.a2;
                    st.boostRampPosition = 1;
                }
                else
                {
                    st.boostCurrent = boostTarget;
                    st.boostIncrement = {0, 0, 0, 0, 0};
                    st.boostRampPosition = st.boostRampLength;
                }
            }
            st.boostPrimed = true;
            const float w = o - st.boostCurrent.a1 * st.boostS1 - st.boostCurrent.a2 * st.boostS2;
            const float e =
                st.boostCurrent.b0 * w + st.boostCurrent.b1 * st.boostS1 + st.boostCurrent.b2 * st.boostS2;
            st.boostS2 = st.boostS1;
            st.boostS1 = w;

            // Limits the midpoint between the last two boost outputs as well as the current one
            // and averages them, which softens the aliasing that limiting creates. The limiter
            // sees the unlimited e, so the filter's own state is unaffected.
            boosted[k] = 0.5f * (softLimiter((st.previousBoostOutput + e) * 0.5f) + softLimiter(e));
            st.previousBoostOutput = e;
        }
        for (int64_t k = 0; k < count; ++k)
        {
            const int64_t at = start + k;
            st.driveGain += (st.driveGainTarget - st.driveGain) * p;
            st.driveMakeup += (st.driveMakeupTarget - st.driveMakeup) * p;
            clipper.gain = st.driveGain;

            st.attackLevel += st.attackStep;
            // The sign of the step tells which side of 1 the attack comes from. Landing sets the
            // step to 0, which renderVoices takes as the end of the attack.
            if ((st.attackStep > 0.0f && st.attackLevel > 1.0f) ||
                (st.attackStep < 0.0f && st.attackLevel < 1.0f))
            {
                st.attackLevel = 1.0f;
                st.attackStep = 0.0f;
            }
            const float z = boosted[k];
            st.smoothedModulationWheel += (st.modulationWheel - st.smoothedModulationWheel) * p;
            st.cutoffEnvelope += (st.cutoffSustain - st.cutoffEnvelope) * d;
            if (cutoffRatioMoves) st.cutoffRatio += (cutoffRatioTarget - st.cutoffRatio) * p;
            // Wheel, smoothed ratio and decaying envelope multiply into one coefficient, capped so
            // that the filter loop stays bounded at high settings.
            const float g = std::min((1.0f + st.smoothedModulationWheel) * st.cutoffRatio * st.cutoffEnvelope,
                                     filterCeiling);

            // Adding the previous input cancels the component at half the sample rate.
            const float xs = st.previousFilterInput + z;
            st.filterBand += g * (r * (xs - st.filterBand) + xs - st.filterLow);
            st.filterLow += g * st.filterBand;
            st.previousFilterInput = z;
            // One more smoothing stage at twice the coefficient. The cap of 1 lets it reach its
            // input but not overshoot.
            st.filterOut += std::min(2.0f * g, 1.0f) * (st.filterLow - st.filterOut);

            const float t = st.attackLevel * st.decayLevel;
            // q is the share of the old level that is kept, so a smaller q follows faster. A
            // retriggered legato note uses its own rate, but only while rising.
            const float q = st.retriggerLegato && t > st.ampLevel ? st.legatoRise : st.ampSmoothing;
            st.ampLevel = t + q * (st.ampLevel - t);
            st.decayLevel *= st.decayMultiplier;
            // Bends the decay itself; starting an envelope from startNote sets this factor to 1, a
            // plain exponential.
            st.decayMultiplier *= st.decayFactorChange;

            const float x = st.filterOut * st.ampLevel;
            float drive = 0.0f;
            if (st.clipType)
            {
                drive = 0.5f * (clipper((st.previousClipInput + x) * 0.5f) + clipper(x)) * st.driveMakeup;
                st.previousClipInput = x;
            }
            else
            {
                const float m = (st.previousOverdriveInput + x) * 0.5f;
                // The difference of the two magnitudes is a hard clip: with a ceiling of 1, gm =
                // 0.3 gives 1.3 − 0.7 = 0.6, and gm = 3 gives 4 − 2 = 2, the maximum. The
                // unclipped m and the soft clipper are mixed in.
                const float gm = st.clipGain * m;
                drive = 2.4f * 0.5f *
                        (0.67f * (m + std::fabs(st.clipCeiling + gm) - std::fabs(gm - st.clipCeiling)) +
                         clipper(x));
                st.previousOverdriveInput = x;
            }

            // Subtracting the slowly following state removes any constant offset. The tiny
            // constant keeps the state from sinking into denormal numbers, which are slow on many
            // processors.
            const float v = drive * st.outputGain + 1e-8f - st.highPassState;
            st.highPassState += st.highPassCoefficient * v;
            st.outputGain += gainStep;
            st.clipGain += clipGainStep;
            // Kept so that renderVoices can fade on from the last value instead of cutting off.
            st.lastOutput = v;
            left[at] += v;
            right[at] += v;
        }
    }

    driveClipper = clipper;
    // Overwrites segment as a whole, so anything that changes it, such as starting a note, has to
    // wait until this method has returned.
    segment = st;
}
} // namespace Duzar::Ruzave
