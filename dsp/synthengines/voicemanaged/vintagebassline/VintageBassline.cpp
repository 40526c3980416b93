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
    const float p2 = p * p;
    return p * (1.0f - p2) * (1.0f - 0.5f * p2);
}

/** A note message carries a whole-semitone offset in bytes 8 … 11 and a fine offset in 12 … 15. */
inline int32_t noteTranspose(const TarnMidiEvent& note)
{
    int32_t transpose = 0;
    std::memcpy(&transpose, note.bytes() + 8, sizeof transpose);
    return transpose;
}

constexpr int32_t messageOffset(const uint8_t* message)
{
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
    const float q = std::clamp(fraction, 0.0f, 0.999999f) * float(bandLimitedImpulsePhases);
    const int32_t i = int32_t(q);
    const float r = q - float(i);
    for (int32_t j = 0; j < bandLimitedImpulseTaps; ++j)
    {
        const float* t = bandLimitedImpulseTable + i + bandLimitedImpulsePhases * j;
        slots[(readIndex + j) & 15] += amplitude * (t[0] + (t[1] - t[0]) * r);
    }
}

// Inline: a call inside the sample loop would make the loop keep its whole state in memory.
inline float VintageBassline::SoftClipper::operator()(float x) const
{
    const float v = gain * x;
    const float magnitude = std::fabs(v);
    const float sign = x < 0.0f ? -1.0f : 1.0f;
    if (magnitude > threshold + knee) return sign;
    if (magnitude > threshold - knee) return sign * ((a * magnitude + b) * magnitude + c0);
    return v;
}

float VintageBassline::noteFrequency(const TarnMidiEvent& note)
{
    const float semitones =
        float(note.key) + float(noteTranspose(note)) + boundedFineOffset(note.semitoneOffset) - 69.0f;
    return std::min(440.0f * std::exp(semitones * logSemitone), 8000.0f);
}

// ---- MIDI and notes ---------------------------------------------------------------------------

bool VintageBassline::handleMidiMessage(const uint8_t* message, int64_t)
{
    if (message == nullptr) return false;
    const TarnMidiEvent event = TarnMidiEvent::fromBytes(message);
    const int32_t offset = messageOffset(message);
    switch (event.kindOf())
    {
    case 0x10:
    {
        if (event.value == 0 || event.key < 2) return true;
        if (observerVoiceId == 0)
        {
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
            deferredNote = event;
            return true;
        }
        deferredCountdown = 0;
        heldNotes.noteOn(event);
        if (dispatchingMidiEvent)
        {
            startNote(event);
            return true;
        }
        NoteEvent note;
        note.voice = this;
        std::memcpy(note.payload + 4, &event, sizeof event);
        queueNoteEvent(&note, false);
        return true;
    }
    case 0x20:
        if (offset > 0)
        {
            queueMidiEvent(offset, message, 8);
            return true;
        }
        [[fallthrough]];
    case 0x80:
    {
        const TarnMidiEvent* sounding = heldNotes.noteOff(event.key);
        if (sounding != nullptr)
            targetFrequency = noteFrequency(*sounding) * samplePeriod;
        else
            releaseNote();
        return true;
    }
    case 0x30:
    {
        if (offset > 0)
        {
            queueMidiEvent(offset, message, 16);
            return true;
        }
        if (const auto pitch = decodePitchEvent(event.bend, event.key, event.value, event.semitoneOffset))
            pitchBendFactor = std::exp(pitch->semitones() * logSemitone);
        return true;
    }
    case 0x40:
        if (offset > 0)
        {
            // All notes off takes effect just before the sample it was stamped with.
            queueMidiEvent(event.key == 123 ? offset - 1 : offset, message, 8);
            return true;
        }
        handleController(event.key, event.value);
        return true;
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
        modulationWheel = float(value) * 20.0f / 127.0f;
        break;
    case 7:
    case 11:
        volume = float(value * value) * 6.200012e-05f;
        break;
    case 120:
    case 123:
        heldNotes.clear();
        decayMultiplier = releaseMultiplier;
        ampSmoothing = releaseMultiplier;
        retriggerLegato = false;
        noteHeld = false;
        eventId = -1;
        noteEventCount = 0;
        break;
    case 121:
        volume = 1.0f;
        modulationWheel = 0.0f;
        break;
    default:
        break;
    }
}

void VintageBassline::releaseNote()
{
    ampSmoothing = releaseSmoothing;
    decayMultiplier = releaseMultiplier;
    decayFactorChange = releaseFactorChange;
    retriggerLegato = false;
    noteHeld = false;
}

void VintageBassline::handleNoteEvent(const NoteEvent* event)
{
    if (event == nullptr || event->eventId != eventId) return;
    TarnMidiEvent note;
    std::memcpy(&note, event->payload + 4, sizeof note);
    startNote(note);
}

void VintageBassline::releaseQuietestVoice(int32_t mode, bool force)
{
    if (mode >= 0 && mode <= 2) return;
    if (force)
    {
        attackStep = 0.0f;
        ampLevel = 0.0f;
        decayLevel = 0.0f;
        deferredCountdown = 0;
        reportVoiceEnded();
        return;
    }
    retriggerLegato = false;
    noteHeld = false;
    decayMultiplier = idleMultiplier;
    ampSmoothing = idleMultiplier;
}

void VintageBassline::reportVoiceEnded()
{
    if (observerVoiceId <= 0) return;
    notifyVoiceCost(kindVoiceEnded, observerVoiceId);
    observerVoiceId = 0;
}

void VintageBassline::startNote(const TarnMidiEvent& note)
{
    eventQueued = false;
    targetFrequency = noteFrequency(note) * samplePeriod;
    if (heldNotes.size() == 1)
    {
        decayFactorChange = 1.0f;
        const bool silent = decayLevel + ampLevel < 0.001f;
        if (silent)
        {
            mainPhase = fifthPhase = 0.5f;
            ring1.clear();
            ring2.clear();
            highPassState = 0.0f;
            integrator = 0.0f;
            if (startPhaseMode > 0)
            {
                const float c = startPhaseMode == 2 ? 0.0f : 0.5f;
                mainPhase = fifthPhase = c;
                mainStepDone = fifthStepDone = startPhaseMode == 2;
                subPolarity = 0.0f;
                sinePhase = fifthSinePhase = subSinePhase = c;
            }
            filterBand = filterLow = previousFilterInput = filterOut = 0.0f;
            smoothedModulationWheel = modulationWheel;
        }
        startEnvelopes(note, silent);
        currentFrequency = targetFrequency;
        if (silent)
        {
            ampLevel = attackStart;
            boostS1 = boostS2 = 0.0f;
            boostCurrent = boostTarget;
            boostIncrement = {0, 0, 0, 0, 0};
            previousOverdriveInput = previousClipInput = previousBoostOutput = 0.0f;
            driveGain = driveGainTarget;
            driveMakeup = driveMakeupTarget;
        }
    }
    else if (retriggerEnvelopes)
    {
        decayFactorChange = 1.0f;
        startEnvelopes(note, false);
        retriggerLegato = true;
    }
}

void VintageBassline::startEnvelopes(const TarnMidiEvent& note, bool)
{
    attackLevel = attackStart;
    attackStep = attackStepSetting;
    // A hard attack falls back to 1 within a third of the note's period.
    if (attackStepSetting < 0.0f) attackStep = -3.0f * (attackStart - 1.0f) * targetFrequency;

    const float v = float(boundedVelocity(note.value));
    const float curve = (0.0048664f * v + 1.0f) * 0.0048664f * v;
    velocityAmpFactor = velocityToAmp * curve + 1.0f - velocityToAmp;
    const float position = (1.0f - velocityToFilter + v * velocityToFilter / 127.0f) * 0.8f + 0.2f;
    cutoff = samplePeriod * 220.0f * std::exp(6.0f * (position * values[pCutoff] + cutoffOffset));

    decayMultiplier = ampDecayMultiplier;
    noteHeld = true;

    cutoffEnvelope = cutoffEnvelopeStart = (1.0f + filterEnvelopeDepth) * cutoff;
    cutoffSustain = cutoff;
    cutoffRatio = 0.0f;
    envelopeDecay = &filterDecayCoefficient;

    boostFrequencyEnvelope = (1.0f + boostFrequencyEnvelopeDepth) * boostFrequencySetting;
    const float s = 1.0f - velocityToBoost + velocityToBoost * curve;
    boostGainTarget = boostGainSetting * s;
    boostGainEnvelope = std::min(48.0f, s * boostGainEnvelopeDepth + boostGainTarget);

    pitchModulationEnvelope = pitchModulationSetting;
    boostPrimed = false;
    decayLevel = 1.0f;
    ampSmoothing = releaseMultiplier;
    retriggerLegato = false;
}

bool VintageBassline::startDueDeferredNote()
{
    if (deferredCountdown <= 0) return false;
    if (--deferredCountdown > 0) return false;
    heldNotes.noteOn(deferredNote);
    startNote(deferredNote);
    return true;
}

// ---- boost and block rendering ----------------------------------------------------------------

void VintageBassline::computeBoostTarget(float fc, float gainDb)
{
    const float w = 6.2831855f * fc * samplePeriod;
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
    if (outputs == nullptr || outputs[0] == nullptr || outputs[1] == nullptr || frames <= 0) return;
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;

    if (noteEventsPending || noteEventCount > 0) processNoteEvents();
    if (attackStep == 0.0f && decayLevel + ampLevel < 0.01f)
    {
        retriggerLegato = false;
        noteHeld = false;
        decayMultiplier = idleMultiplier;
        ampSmoothing = idleMultiplier;
    }
    if (noteHeld) decayMultiplier = ampDecayMultiplier;

    if (attackStep == 0.0f && decayLevel + ampLevel < 0.001f)
    {
        // A note waiting for its sample already holds the voice it was granted: reporting it
        // ended here would leave the note sounding with no voice counted.
        if (deferredCountdown <= 0) reportVoiceEnded();
        outputGain = volume * level * velocityAmpFactor;
        clipGain = clipGainTarget;
        heldNotes.clear();
        const float tail = 1.0f - 0.2f * (1.0f - tailFactor);
        bool added = false;
        int64_t i = 0;
        bool started = false;
        // Nothing to add and no note waiting: the whole segment is silence.
        if (lastOutput == 0.0f && deferredCountdown <= 0) i = frames;
        while (i < frames)
        {
            if (lastOutput != 0.0f)
            {
                lastOutput *= tail;
                left[i] += lastOutput;
                right[i] += lastOutput;
                added = true;
            }
            ++i;
            if (startDueDeferredNote())
            {
                started = true;
                break;
            }
        }
        if (std::fabs(lastOutput) < 1e-8f) lastOutput = 0.0f;
        if (added && flags != nullptr) *flags &= ~flagOutputSilent;
        if (!started) return;
        left += i;
        right += i;
        frames -= i;
        if (frames <= 0) return;
    }
    renderChain(left, right, frames, flags);
}

void VintageBassline::renderChain(float* left, float* right, int64_t frames, int64_t* flags)
{
    float gainStep = (volume * level * velocityAmpFactor - outputGain) * gainRampFactor;
    if (std::fabs(gainStep) < 1e-8f) gainStep = 0.0f;
    float clipGainStep = (clipGainTarget - clipGain) * gainRampFactor;
    if (std::fabs(clipGainStep) < 1e-8f) clipGainStep = 0.0f;
    const float p = parameterSmoothing;
    // A note due inside the block may change any state: the samples up to it form one segment,
    // and the note starts after that segment's last sample.
    int64_t n = 0;
    while (n < frames)
    {
        const int64_t end = deferredCountdown > 0 ? std::min<int64_t>(frames, n + deferredCountdown) : frames;
        renderSegment(left + n, right + n, end - n, gainStep, clipGainStep, p);
        if (deferredCountdown > 0)
        {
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
    // The state lives in locals (named as the members they copy) for the segment and is written
    // back at its end: the output stores could alias any member, which would make every sample
    // reload and store all of them.
    const float d = *envelopeDecay;
    // Above 0.49 of the sample rate the peaking filter's sin ω turns negative and it diverges.
    const float boostCeiling = std::min(20000.0f, 0.49f / samplePeriod);
    if (driveClipper.knee != clipKnee) driveClipper.setKnee(clipKnee);
    SoftClipper clipper = driveClipper;
    clipper.threshold = 1.0f;
    const SoftClipper softLimiter = limiter;

    const float driveGainTarget = this->driveGainTarget, driveMakeupTarget = this->driveMakeupTarget;
    const float targetFrequency = this->targetFrequency, glideCoefficient = this->glideCoefficient;
    const float pitchBendFactor = this->pitchBendFactor, pitchModulationDecay = this->pitchModulationDecay;
    const float s = waveShape;
    const float subLevel = this->subLevel, fifthLevel = this->fifthLevel;
    const float highPassCoefficient = this->highPassCoefficient;
    const float sineAmount = this->sineAmount, rampKeep = this->rampKeep;
    const float threshold = s < 1.0f ? 0.5f - 0.1f * s * s : 0.5f;
    const float boostFrequencySetting = this->boostFrequencySetting, boostGainTarget = this->boostGainTarget;
    const float samplePeriod = this->samplePeriod;
    const int32_t boostRampLength = this->boostRampLength;
    const float modulationWheel = this->modulationWheel, cutoffSustain = this->cutoffSustain;
    const bool cutoffRatioMoves = cutoffEnvelopeStart != 0.0f;
    const float cutoffRatioTarget =
        cutoffRatioMoves ? (1.0f + filterEnvelopeDepth) * cutoff / cutoffEnvelopeStart : 0.0f;
    const float r = resonanceDamping;
    const float filterCeiling = 1.95f - 0.8f * r;
    const bool retriggerLegato = this->retriggerLegato;
    const float legatoRise = this->legatoRise, ampSmoothing = this->ampSmoothing;
    const float decayFactorChange = this->decayFactorChange;
    const bool clipType = this->clipType;
    const float clipCeiling = this->clipCeiling;

    float driveGain = this->driveGain, driveMakeup = this->driveMakeup;
    float attackLevel = this->attackLevel, attackStep = this->attackStep;
    float currentFrequency = this->currentFrequency, pitchModulationEnvelope = this->pitchModulationEnvelope;
    float mainPhase = this->mainPhase, fifthPhase = this->fifthPhase;
    float sinePhase = this->sinePhase, fifthSinePhase = this->fifthSinePhase,
          subSinePhase = this->subSinePhase;
    float mainStepThreshold = this->mainStepThreshold, fifthStepThreshold = this->fifthStepThreshold;
    bool mainStepDone = this->mainStepDone, fifthStepDone = this->fifthStepDone;
    float subPolarity = this->subPolarity, integrator = this->integrator;
    float boostFrequencyEnvelope = this->boostFrequencyEnvelope, boostGainEnvelope = this->boostGainEnvelope;
    bool boostPrimed = this->boostPrimed;
    int32_t boostRampPosition = this->boostRampPosition;
    BoostCoefficients boostCurrent = this->boostCurrent, boostIncrement = this->boostIncrement;
    float boostS1 = this->boostS1, boostS2 = this->boostS2, previousBoostOutput = this->previousBoostOutput;
    float smoothedModulationWheel = this->smoothedModulationWheel;
    float cutoffEnvelope = this->cutoffEnvelope, cutoffRatio = this->cutoffRatio;
    float filterBand = this->filterBand, filterLow = this->filterLow;
    float previousFilterInput = this->previousFilterInput, filterOut = this->filterOut;
    float ampLevel = this->ampLevel, decayLevel = this->decayLevel, decayMultiplier = this->decayMultiplier;
    float previousClipInput = this->previousClipInput, previousOverdriveInput = this->previousOverdriveInput;
    float highPassState = this->highPassState, outputGain = this->outputGain, clipGain = this->clipGain;
    float v = lastOutput;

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
            currentFrequency += (targetFrequency - currentFrequency) * glideCoefficient;

            // The oscillator.
            const float c =
                std::min(0.33f, (1.0f + pitchModulationEnvelope) * pitchBendFactor * currentFrequency);
            pitchModulationEnvelope *= pitchModulationDecay;
            mainPhase -= c;
            fifthPhase -= 1.5f * c;
            sinePhase += 2.0f * c;
            fifthSinePhase += 3.0f * c;
            subSinePhase += c;
            if (sinePhase > 1.0f) sinePhase -= 2.0f;
            if (fifthSinePhase > 1.0f) fifthSinePhase -= 2.0f;
            if (subSinePhase > 1.0f) subSinePhase -= 2.0f;

            if (!mainStepDone && mainPhase <= mainStepThreshold)
            {
                ring1.insert((mainStepThreshold - mainPhase) / c, s - 1.0f);
                mainStepDone = true;
            }
            else if (mainPhase < 0.0f)
            {
                ring1.insert(-mainPhase / c, 1.0f + subPolarity);
                subPolarity = subPolarity > 0.0f ? -subPolarity : subLevel;
                mainPhase += 1.0f;
                if (s != 1.0f) mainStepDone = false;
                mainStepThreshold = threshold;
            }
            const float fifthStep = 1.5f * c;
            if (!fifthStepDone && fifthPhase <= fifthStepThreshold)
            {
                ring2.insert((fifthStepThreshold - fifthPhase) / fifthStep, s - 1.0f);
                fifthStepDone = true;
            }
            else if (fifthPhase < 0.0f)
            {
                ring2.insert(-fifthPhase / fifthStep, 1.0f);
                fifthPhase += 1.0f;
                if (s != 1.0f) fifthStepDone = false;
                fifthStepThreshold = threshold;
            }

            const float a = ring1.read();
            const float b = ring2.read();
            integrator += (a - s * c) + fifthLevel * (b - s * fifthStep) - highPassCoefficient * integrator;
            float o = integrator;
            if (sineAmount > 0.0f)
            {
                const float layers = subLevel + fifthLevel > 0.0f ? fifthLevel * polySine(fifthSinePhase) +
                                                                        subLevel * polySine(subSinePhase)
                                                                  : 0.0f;
                o = rampKeep * integrator + sineAmount * (polySine(sinePhase) + layers);
            }
            source[k] = o;
            steps[k] = c;
        }
        for (int64_t k = 0; k < count; ++k)
        {
            const float o = source[k], c = steps[k];
            // The boost: coefficients ramp over 8 samples towards targets computed at the ramp's end.
            boostFrequencyEnvelope += (boostFrequencySetting - boostFrequencyEnvelope) * d;
            boostGainEnvelope += (boostGainTarget - boostGainEnvelope) * d;
            if (boostPrimed && boostRampPosition != boostRampLength)
            {
                boostCurrent.b0 += boostIncrement.b0;
                boostCurrent.b1 += boostIncrement.b1;
                boostCurrent.b2 += boostIncrement.b2;
                boostCurrent.a1 += boostIncrement.a1;
                boostCurrent.a2 += boostIncrement.a2;
                ++boostRampPosition;
            }
            else
            {
                computeBoostTarget(std::min(boostCeiling, c * boostFrequencyEnvelope / samplePeriod),
                                   boostGainEnvelope);
                if (boostPrimed)
                {
                    boostIncrement.b0 = (boostTarget.b0 - boostCurrent.b0) * 0.125f;
                    boostIncrement.b1 = (boostTarget.b1 - boostCurrent.b1) * 0.125f;
                    boostIncrement.b2 = (boostTarget.b2 - boostCurrent.b2) * 0.125f;
                    boostIncrement.a1 = (boostTarget.a1 - boostCurrent.a1) * 0.125f;
                    boostIncrement.a2 = (boostTarget.a2 - boostCurrent.a2) * 0.125f;
                    boostCurrent.b0 += boostIncrement.b0;
                    boostCurrent.b1 += boostIncrement.b1;
                    boostCurrent.b2 += boostIncrement.b2;
                    boostCurrent.a1 += boostIncrement.a1;
                    boostCurrent.a2 += boostIncrement.a2;
                    boostRampPosition = 1;
                }
                else
                {
                    boostCurrent = boostTarget;
                    boostIncrement = {0, 0, 0, 0, 0};
                    boostRampPosition = boostRampLength;
                }
            }
            boostPrimed = true;
            const float w = o - boostCurrent.a1 * boostS1 - boostCurrent.a2 * boostS2;
            const float e = boostCurrent.b0 * w + boostCurrent.b1 * boostS1 + boostCurrent.b2 * boostS2;
            boostS2 = boostS1;
            boostS1 = w;

            boosted[k] = 0.5f * (softLimiter((previousBoostOutput + e) * 0.5f) + softLimiter(e));
            previousBoostOutput = e;
        }
        for (int64_t k = 0; k < count; ++k)
        {
            const int64_t at = start + k;
            driveGain += (driveGainTarget - driveGain) * p;
            driveMakeup += (driveMakeupTarget - driveMakeup) * p;
            clipper.gain = driveGain;

            attackLevel += attackStep;
            if ((attackStep > 0.0f && attackLevel > 1.0f) || (attackStep < 0.0f && attackLevel < 1.0f))
            {
                attackLevel = 1.0f;
                attackStep = 0.0f;
            }
            const float z = boosted[k];
            smoothedModulationWheel += (modulationWheel - smoothedModulationWheel) * p;
            cutoffEnvelope += (cutoffSustain - cutoffEnvelope) * d;
            if (cutoffRatioMoves) cutoffRatio += (cutoffRatioTarget - cutoffRatio) * p;
            const float g =
                std::min((1.0f + smoothedModulationWheel) * cutoffRatio * cutoffEnvelope, filterCeiling);

            const float xs = previousFilterInput + z;
            filterBand += g * (r * (xs - filterBand) + xs - filterLow);
            filterLow += g * filterBand;
            previousFilterInput = z;
            filterOut += std::min(2.0f * g, 1.0f) * (filterLow - filterOut);

            const float t = attackLevel * decayLevel;
            const float q = retriggerLegato && t > ampLevel ? legatoRise : ampSmoothing;
            ampLevel = t + q * (ampLevel - t);
            decayLevel *= decayMultiplier;
            decayMultiplier *= decayFactorChange;

            const float x = filterOut * ampLevel;
            float drive = 0.0f;
            if (clipType)
            {
                drive = 0.5f * (clipper((previousClipInput + x) * 0.5f) + clipper(x)) * driveMakeup;
                previousClipInput = x;
            }
            else
            {
                const float m = (previousOverdriveInput + x) * 0.5f;
                const float gm = clipGain * m;
                drive =
                    2.4f * 0.5f *
                    (0.67f * (m + std::fabs(clipCeiling + gm) - std::fabs(gm - clipCeiling)) + clipper(x));
                previousOverdriveInput = x;
            }

            v = drive * outputGain + 1e-8f - highPassState;
            highPassState += highPassCoefficient * v;
            outputGain += gainStep;
            clipGain += clipGainStep;
            left[at] += v;
            right[at] += v;
        }
    }

    driveClipper = clipper;
    this->driveGain = driveGain;
    this->driveMakeup = driveMakeup;
    this->attackLevel = attackLevel;
    this->attackStep = attackStep;
    this->currentFrequency = currentFrequency;
    this->pitchModulationEnvelope = pitchModulationEnvelope;
    this->mainPhase = mainPhase;
    this->fifthPhase = fifthPhase;
    this->sinePhase = sinePhase;
    this->fifthSinePhase = fifthSinePhase;
    this->subSinePhase = subSinePhase;
    this->mainStepThreshold = mainStepThreshold;
    this->fifthStepThreshold = fifthStepThreshold;
    this->mainStepDone = mainStepDone;
    this->fifthStepDone = fifthStepDone;
    this->subPolarity = subPolarity;
    this->integrator = integrator;
    this->boostFrequencyEnvelope = boostFrequencyEnvelope;
    this->boostGainEnvelope = boostGainEnvelope;
    this->boostPrimed = boostPrimed;
    this->boostRampPosition = boostRampPosition;
    this->boostCurrent = boostCurrent;
    this->boostIncrement = boostIncrement;
    this->boostS1 = boostS1;
    this->boostS2 = boostS2;
    this->previousBoostOutput = previousBoostOutput;
    this->smoothedModulationWheel = smoothedModulationWheel;
    this->cutoffEnvelope = cutoffEnvelope;
    this->cutoffRatio = cutoffRatio;
    this->filterBand = filterBand;
    this->filterLow = filterLow;
    this->previousFilterInput = previousFilterInput;
    this->filterOut = filterOut;
    this->ampLevel = ampLevel;
    this->decayLevel = decayLevel;
    this->decayMultiplier = decayMultiplier;
    this->previousClipInput = previousClipInput;
    this->previousOverdriveInput = previousOverdriveInput;
    this->highPassState = highPassState;
    this->outputGain = outputGain;
    this->clipGain = clipGain;
    lastOutput = v;
}
} // namespace Duzar::Ruzave
