/*
 * Computes one voice of the synth and adds it to the output. A note sets up the voice in start, or
 * moves a sounding one in retrigger; render then runs envelopes, modulation, oscillators, mixer,
 * filter and pan sample by sample until the amplitude envelope has finished. Levels, filter
 * settings and pitch have targets that refreshTargets renews every 64 samples and that render
 * approaches smoothly. Voices share the owner's envelope and noise buffers, so they must render
 * one after the other, and they hand pan and glide positions to later notes through the owner.
 */
#include "dsp/foundation/FourLanes.h"
#include "dsp/foundation/Random.h"
#include "dsp/synthengines/template/OBCalibration.h"
#include "dsp/synthengines/template/OBSynth.h"
#include "dsp/synthengines/template/OBSynthParameterTypes.h"
#include "dsp/synthengines/template/TempoDivisions.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
using Voice = OBSynth::Voice;

/** The calibration row of each envelope's segments: delay, attack, decay, sustain, release
    (−1: the amplitude envelope has no delay). */
constexpr int32_t envelopeRows[3][5] = {{-1, 7, 8, 9, 10}, {11, 12, 13, 14, 15}, {16, 17, 18, 19, 20}};
// Closer than this, a smoothed value is set to its target and its smoothing ends; for pitch the
// distance is relative.
constexpr float moveThreshold = 1e-6f;

float clamp01(float v)
{
    // Not-a-number fails the first comparison and becomes 0.
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

/** 2^(4·offset) of two offsets at once: pitch offsets are in units of 48 semitones. The
    library's e^x of four lanes: x = n ln 2 + r, |r| ≤ ln 2 / 2, a degree-7 polynomial, 2^n from
    the exponent bits; within a few 1e-7 relative. */
void pitchRatios(float offset1, float offset2, float& ratio1, float& ratio2)
{
    using Lanes = Vuvazi::Dsp::FourLanes;
    // 2^(4x) is e^(4x ln 2). An offset of 0.25 is 12 semitones and gives a ratio of 2.
    Lanes x = Lanes(_mm_setr_ps(offset1, offset2, 0.0f, 0.0f)) * Lanes::all(4.0f * 0.69314718f);
    // Holds n within −126 … 127, so that the exponent built below stays that of a normal float.
    x = _mm_max_ps(_mm_min_ps(x.v, _mm_set1_ps(88.0296f)), _mm_set1_ps(-87.3365f));
    const __m128i n = _mm_cvtps_epi32((x * Lanes::all(1.44269504f)).v);
    const Lanes nf = _mm_cvtepi32_ps(n);
    // ln 2 is subtracted in two parts: the short first constant keeps the product with n exact,
    // and the second restores the missing low digits.
    const Lanes r = (x - nf * Lanes::all(0.693145752f)) - nf * Lanes::all(1.42860677e-6f);
    Lanes p = Lanes::all(1.0f / 5040.0f);
    // Horner's scheme from 1/7! down to the constant term.
    for (float c : {1.0f / 720.0f, 1.0f / 120.0f, 1.0f / 24.0f, 1.0f / 6.0f, 0.5f, 1.0f, 1.0f})
        p = p * r + Lanes::all(c);
    // Adding the bias of 127 and shifting past the 23 mantissa bits makes the float 2^n.
    const Lanes scale = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(n, _mm_set1_epi32(127)), 23));
    alignas(16) float out[4];
    (p * scale).store(out);
    ratio1 = out[0];
    ratio2 = out[1];
}
} // namespace

float Voice::calibration(int32_t kind, float spread) const
{
    // The offset depends only on kind and slot, so a voice keeps its character from note to note;
    // a spread of 0 removes it.
    return OBCalibration::offset(kind, slot) * spread;
}

void Voice::takeNote(const TarnNoteOn& n)
{
    key = n.key;
    velocity = float(n.velocity) / 127.0f;
    // finishBlock compares this with its own key to decide which voice provides the start of the
    // next glide.
    owner->lastNote = n.key;
    // The mask keeps the index within 0 … 7.
    unisonOffset = unisonOffsets[n.spare & 7];
    // Key 69 is 440 Hz and key 81 is 880 Hz. The random part is scaled to 0.0005 of a semitone.
    baseFrequency = 440.0f * std::exp2((float(key) - 69.0f + 0.0005f * randomBipolar()) / 12.0f);
}

// Mode 1 glides when the caller allows it: start does with more than one note on the stack,
// retrigger does in every case. Mode 2 goes by the time since the last note-on, mode 3 by whether
// the note took over a voice.
void Voice::setUpGlide(bool allowed)
{
    bool glide = false;
    switch (owner->glideMode)
    {
    case 1:
        glide = allowed;
        break;
    case 2:
        glide = owner->getFramesSinceNoteOn() > owner->glideThresholdSamples;
        break;
    case 3:
        glide = owner->latestNoteTookOverVoice();
        break;
    default:
        break;
    }
    // Written as a negation so that a start frequency of 0 or not-a-number also means no glide.
    if (!glide || !(owner->glideStartFrequency > 0.0f))
    {
        glideRatio = 1.0f;
        glideSemis = 0.0f;
        glideCount = 0;
        return;
    }
    // With a fixed time each interval counts as 43 semitones, and 43 · 0.0604651 is 2.6 times the
    // time base. Otherwise an octave takes 12 · 0.0604651, about 0.73 times.
    const float distance =
        owner->glideFixedTime == 1 ? 43.0f : std::fabs(float(key) - std::trunc(owner->glideStartNote));
    const double seconds = double(1.0f + calibration(OBCalibration::glide, owner->glideCalibrationSpread)) *
                           double(owner->glideTimeBase) * 0.0604651 * double(distance);
    // Counted at the internal rate although computed from the host's: glides run 2 or 4 times
    // shorter when oversampled.
    glideCount = int64_t(std::min(seconds * double(owner->getSampleRate()), 4.0e9));
    // From key 57 to key 69 the ratio starts at 220 / 440 = 0.5 and the semitones at −12.
    glideRatio = owner->glideStartFrequency / baseFrequency;
    glideSemis = owner->glideStartNote - float(key);
    // With a count of 0 the old steps remain, but render multiplies them by 0 and lands on the new
    // pitch at once.
    if (glideCount > 0)
    {
        glideRatioStep = (1.0f - glideRatio) / float(glideCount);
        glideSemisStep = -glideSemis / float(glideCount);
    }
}

void Voice::setUpLfo()
{
    auto value = [this](int32_t index) { return owner->getParameter(index); };
    const float internalRate = owner->getSampleRate() * owner->oversampling;
    lfo.oneShot = value(OBSynth::pVoiceLfoOneShot) >= 0.5f;
    lfo.stopped = false;
    // The wheel row is bipolar: 0.5 gives the wheel no effect, and values below it make the wheel
    // reduce the depth.
    lfo.depth = clamp01((2.0f * value(OBSynth::pWheelVoiceLfoDepth) - 1.0f) * owner->modWheel +
                        value(OBSynth::pVoiceLfoDepth));
    setLfoRate(owner->lfoRate(OBSynth::pVoiceLfoSpeed, OBSynth::pWheelVoiceLfoSpeed, OBSynth::pVoiceLfoSync));
    // Limited before the cast so that the sample count fits 32 bits.
    lfo.delay = int32_t(std::min(
        double(OBSynthTypes::delayTime.normalisedToValue(value(OBSynth::pVoiceLfoDelay))) * internalRate,
        1.0e9));
    const int64_t ramp = int64_t(std::min(
        double(OBSynthTypes::attackTime.normalisedToValue(value(OBSynth::pVoiceLfoRamp))) * internalRate,
        1.0e9));
    // Without a ramp the LFO has its full gain from the first sample.
    lfo.rampGain = ramp > 0 ? 0.0f : 1.0f;
    lfo.rampStep = ramp > 0 ? 1.0f / float(ramp) : 0.0f;
    lfo.phase = -1.0f;
    lfo.pendingOffset = 0.0f;
}

void Voice::start(const TarnNoteOn& n)
{
    takeNote(n);
    aftertouch = 0.0f;
    setUpGlide(owner->getNoteStack().size() > 1);

    // One random number places three oscillators: the first and third share the phase, the second
    // is shifted by its calibration, and the fourth starts at 0.
    const float u = owner->nextRandom();
    const float f = 0.8f * u;
    const float starts[4] = {f, f + calibration(OBCalibration::phase, owner->phaseCalibrationSpread), f,
                             0.0f};
    // Phases and earlier outputs are cleared together, because cross modulation reads the previous
    // sample's outputs.
    oscillators = OBOscillator{};
    for (int32_t j = 0; j < 4; ++j)
    {
        oscillators.phase[j] = OBOscillator::fraction(starts[j]);
        previousOutputs[j] = 0.0f;
    }
    refreshKeyPan();

    // The pan starts where the previous note's ended and moves to this note's spread place.
    panNow = panTarget = owner->lastPanPosition;
    panSpread = owner->nextPanSpreadPosition();
    panCount = 0;
    // With panCount at 0 this call also moves panNow to the target, so the next line has to set it
    // back before the ramp is laid out.
    retargetPan(owner->getParameter(OBSynth::pPanSpread));
    panNow = owner->lastPanPosition;
    if (owner->panRampSamples > 0)
    {
        panCount = owner->panRampSamples;
        panStep = (panTarget - panNow) / float(panCount);
    }
    else
    {
        panNow = panTarget;
        panStep = 0.0f;
    }
    // Stores the target, not the position reached, for the next note's start.
    owner->lastPanPosition = panTarget;

    driftX = driftY = driftZ = 1.0f;
    driftStep = (0.025f * owner->nextRandom() + 0.1f) * 2.91f / owner->getSampleRate();
    // No shift at full velocity. With the row at 1, a velocity of 0.5 gives −0.5, which is 24
    // semitones down.
    velocityPitch1 = (2.0f * owner->getParameter(OBSynth::pVelocityOsc1Pitch) - 1.0f) * (velocity - 1.0f);
    velocityPitch2 = (2.0f * owner->getParameter(OBSynth::pVelocityOsc2Pitch) - 1.0f) * (velocity - 1.0f);
    refreshVelocityAndKeyFactors();

    setUpLfo();
    for (int32_t e = 0; e < 3; ++e)
    {
        // The lengths must be set before the envelope starts.
        refreshEnvelope(e);
        envelope(e).start();
        envelopeChanged[e] = false;
    }
    filter.clear();

    // The new note begins on its targets instead of sliding from the values of the slot's last
    // note. refreshTargets compares with those old values and may raise the moving flags, so they
    // are cleared after the copies.
    refreshTargets();
    std::copy_n(levelTargets, 4, levels);
    std::copy_n(filterTargets, 4, filterParameters);
    std::copy_n(pitchTargets, 2, pitchFactors);
    levelsMoving = filterMoving = pitchMoving = false;
    wheelSmooth = owner->modWheel;
    updateCounter = 64;
    // Holds until finishBlock computes the real value after the first block.
    stealLevel = 1.0f;
}

// Envelopes, LFO, oscillators and filter run on, so the sound does not restart; only what depends
// on key and velocity is renewed.
void Voice::retrigger(const TarnNoteOn& n)
{
    takeNote(n);
    setUpGlide(true);
    refreshKeyPan();
    refreshVelocityAndKeyFactors();
    // A legato move pans over at least a millisecond of host samples.
    const float target = (panSpread * owner->getParameter(OBSynth::pPanSpread) + 1.0f) * 0.5f;
    panCount = std::max<int64_t>(owner->panRampSamples, int64_t(0.001f * owner->getSampleRate()));
    panTarget = target;
    panStep = panCount > 0 ? (target - panNow) / float(panCount) : 0.0f;
    refreshTargets();
    // Pitch jumps to its target because the glide ratio carries the transition; levels and filter
    // settings stay smoothed.
    std::copy_n(pitchTargets, 2, pitchFactors);
    pitchMoving = false;
}

// Only starts the release stages. The voice sounds on until render reports that the amplitude
// envelope has finished.
void Voice::release(const TarnNoteOn& off)
{
    amplitudeEnvelope.noteOff();
    filterEnvelope.noteOff();
    envelope3.noteOff();
}

void Voice::fastRelease()
{
    // 50 ms in internal samples: 4800 at 48000 Hz with twofold oversampling.
    amplitudeEnvelope.steal(int64_t(0.05f * owner->getSampleRate() * owner->oversampling));
}

void Voice::refreshVelocityAndKeyFactors()
{
    // Maps keys 0 … 127 to −1 … 1, so tracking pivots around the middle of the keyboard.
    const float k = 2.0f * (float(key) / 127.0f) - 1.0f;
    auto value = [this](int32_t index) { return owner->getParameter(index); };
    for (int32_t j = 0; j < 4; ++j)
    {
        const float t = k * (2.0f * value(OBSynth::pKeyTrackOsc1Level + j) - 1.0f);
        // t = −1 gives 0.5, 0 gives 1 and 1 gives 2. Cubed below, that is a level factor from 1/8
        // to 8, with no change at t = 0.
        const float g = 0.25f * t * t + 0.75f * t + 1.0f;
        const float a = 2.0f * value(OBSynth::pVelocityOsc1Level + j) - 1.0f;
        levelFactors[j] = g * g * g * velocityFactor(velocity, a);
    }
    filterFactors[0] = velocityFactor(velocity, 2.0f * value(OBSynth::pVelocityCutoff) - 1.0f);
    filterFactors[1] = velocityFactor(velocity, 2.0f * value(OBSynth::pVelocityResonance) - 1.0f);
    // Velocity scales only cutoff and resonance here, and key tracking is added to resonance
    // alone.
    filterFactors[2] = filterFactors[3] = 1.0f;
    keyResonance[0] = keyResonance[2] = keyResonance[3] = 0.0f;
    keyResonance[1] = k * (2.0f * value(OBSynth::pKeyTrackResonance) - 1.0f);
}

void Voice::refreshKeyPan()
{
    // Key 64 is the centre. With the row at 1, key 127 moves the pan by 63 / 127, about 0.5; a row
    // below 0.5 reverses the direction.
    keyPan = float(key - 64) * (2.0f * owner->getParameter(OBSynth::pKeyTrackPan) - 1.0f) / 127.0f +
             calibration(OBCalibration::pan, owner->panCalibrationSpread);
}

void Voice::retargetPan(float spread)
{
    // Maps −1 … 1 to 0 … 1, with 0.5 as the centre.
    panTarget = (panSpread * spread + 1.0f) * 0.5f;
    // A ramp in progress keeps its remaining samples and gets a new slope; without one the pan
    // jumps.
    if (panCount > 0)
        panStep = (panTarget - panNow) / float(panCount);
    else
    {
        panNow = panTarget;
        panStep = 0.0f;
    }
}

void Voice::setLfoRate(float hertz)
{
    const float c = OBCalibration::offset(OBCalibration::lfoRate, slot);
    const float r =
        (1.0f + c * owner->lfoCalibrationSpread) * hertz / (owner->getSampleRate() * owner->oversampling);
    // The phase spans 2 per cycle, hence the doubling. At 6 Hz and 96000 Hz the step is 0.000125,
    // or 16000 samples per cycle. The limit allows at most half a cycle per sample.
    lfo.step = 2.0f * std::min(0.5f, r);
}

// Only raises the moving flags; render lowers them once the values have arrived.
void Voice::refreshTargets()
{
    for (int32_t j = 0; j < 4; ++j)
    {
        levelTargets[j] = owner->mixerLevels[j] * levelFactors[j];
        if (std::fabs(levels[j] - levelTargets[j]) > moveThreshold) levelsMoving = true;
        const float target = clamp01(owner->filterSettings[j] * filterFactors[j] + keyResonance[j]);
        // Must be read before the new target is stored, since the speed comes from how far the old
        // target is from the new setting. A distance of 0 gives a rate of about 0.0099, a distance
        // of 1 gives 1.
        const float d = filterTargets[j] - owner->filterSettings[j];
        const float d2 = d * d;
        filterRates[j] = (d2 * d2 + 0.01f) * 0.990099f;
        filterTargets[j] = target;
        if (std::fabs(filterParameters[j] - target) > moveThreshold) filterMoving = true;
    }
    // Turns hertz into cycles per internal sample. Bend target 1 leaves oscillator 2 unbent,
    // target 2 leaves oscillator 1 unbent, and other values bend both.
    const float unbent = 1.0f / (owner->getSampleRate() * owner->oversampling);
    const float e1 = owner->bendTarget == 2 ? unbent : owner->pitchFactor;
    const float e2 = owner->bendTarget == 1 ? unbent : owner->pitchFactor;
    const float follow = owner->getParameter(OBSynth::pOsc2KeyFollow);
    pitchTargets[0] = owner->osc1Ratio * baseFrequency * e1;
    // At follow 0 oscillator 2 stays at 329.63 Hz before its ratios, whatever the key; at 1 it
    // follows the key fully.
    pitchTargets[1] = owner->osc2Ratio * owner->osc2DetuneRatio *
                      ((1.0f - follow) * 329.62753f + follow * baseFrequency) * e2 * owner->osc2RateFactor;
    // Compared relative to the target because increments are small: 440 Hz at 96000 Hz is only
    // about 0.0046.
    for (int32_t j = 0; j < 2; ++j)
        if (std::fabs(pitchFactors[j] - pitchTargets[j]) > moveThreshold * pitchTargets[j])
            pitchMoving = true;
}

void Voice::refreshEnvelope(int32_t n)
{
    // The order amplitude, filter, third must match envelopeRows, envelope(n) and the owner's time
    // arrays, which hold three attacks and then three decays.
    static const OBSynth::EnvelopeSettings OBSynth::*records[3] = {
        &OBSynth::ampEnvelope, &OBSynth::filterEnvelope, &OBSynth::envelope3};
    const OBSynth::EnvelopeSettings& s = owner->*records[n];
    const float k = float(key) / 127.0f;
    float delay = s.delay;
    // The key term is +1 at key 0 and −1 at key 127, so a positive amount lengthens low notes and
    // shortens high ones. The velocity term adds most for soft notes and nothing at full velocity.
    float attack = s.attack + (1.0f - 2.0f * k) * owner->keyTrackEnvelopeTimes[n] +
                   (1.0f - velocity) * owner->velocityEnvelopeTimes[n];
    float decay = s.decay + (1.0f - 2.0f * k) * owner->keyTrackEnvelopeTimes[3 + n] +
                  (1.0f - velocity) * owner->velocityEnvelopeTimes[3 + n];
    // Tracking can push the times below zero; 1 ms is the least before calibration.
    attack = std::max(attack, 0.001f);
    decay = std::max(decay, 0.001f);
    float sustain = s.sustain;
    float release = s.release;
    const float spread = owner->envelopeCalibrationSpread;
    const int32_t* rows = envelopeRows[n];
    if (rows[0] >= 0) delay *= 1.0f + calibration(rows[0], spread);
    attack *= 1.0f + calibration(rows[1], spread);
    decay *= 1.0f + calibration(rows[2], spread);
    sustain *= 1.0f + calibration(rows[3], spread);
    release *= 1.0f + calibration(rows[4], spread);

    float timeScale = s.timeScale;
    // The range check on sync also protects the table index below.
    if ((s.mode == 1 || s.mode == 2) && s.sync >= 1 && s.sync <= 17)
    {
        // One cycle lasts the chosen division of the beat.
        const vqStreamInfo* info = owner->getStreamInfo();
        const double secondsPerBeat =
            info != nullptr ? info->samplesPerBeat / double(owner->getSampleRate()) : 0.0;
        // Scaling by the total keeps the proportions of the segments. With 0.5 s per beat, a
        // factor of 1 and segments adding up to 2 s, the scale is 0.25.
        const double total = double(delay) + attack + decay + release;
        const double scale = secondsPerBeat / double(tempoDivisionFactors[s.sync - 1]) / total;
        // Without stream info the scale is 0, and the envelope's own time scale stays.
        if (std::isfinite(scale) && scale > 0.0) timeScale = float(scale);
    }
    const double samples = double(timeScale) * owner->getSampleRate() * owner->oversampling;
    // Negative times become 0 samples, and long ones are limited before the cast.
    auto length = [&](float seconds) { return int64_t(std::clamp(double(seconds) * samples, 0.0, 4.0e9)); };
    OBEnvelope& e = envelope(n);
    e.model = owner->envelopeModels[n];
    e.mode = s.mode;
    e.setLengths(length(delay), length(attack), length(decay), sustain, length(release));
}

void Voice::finishBlock()
{
    OBSynth& o = *owner;
    const bool sustaining = amplitudeEnvelope.state == OBEnvelope::stateSustain;
    // A held key adds 1, which ranks it above a released voice of the same level.
    stealLevel =
        (sustaining ? amplitudeEnvelope.sustainLevel : amplitudeEnvelope.level) + (keyHeld ? 1.0f : 0.0f);
    // The voice of the last note publishes where its glide is now, so a note played during a glide
    // starts from the pitch being heard.
    if (o.lastNote == key)
    {
        o.glideStartFrequency = glideRatio * baseFrequency;
        o.glideStartNote = float(key) + glideSemis;
    }
}

bool Voice::render(float* left, float* right, int64_t frames)
{
    OBSynth& o = *owner;
    // Never goes beyond the shared buffers; frames past their size are not rendered.
    const int64_t n = std::min<int64_t>(frames, int64_t(o.ampEnvelopeBuffer.size()));
    float* eA = o.ampEnvelopeBuffer.data();
    float* eF = o.filterEnvelopeBuffer.data();
    float* e3 = o.envelope3Buffer.data();
    const float* globalLfo = o.lfoBuffer.data();
    float* noise = o.noiseBuffer.data();
    // The envelopes are computed for the whole block before the sample loop reads them.
    amplitudeEnvelope.render(eA, n);
    filterEnvelope.render(eF, n);
    envelope3.render(e3, n);
    fillRandomBipolar(noise, n);

    auto value = [&o](int32_t index) { return o.getParameter(index); };
    auto amount = [&o](int32_t index) { return o.routeAmount(index); };
    const float internalRate = o.getSampleRate() * o.oversampling;
    // A one-pole coefficient with a time constant of 1 ms, about 0.0104 at 96000 Hz.
    const float smoothing = 1000.0f / internalRate;
    const float pw1 = o.osc1Shape < 0.5f ? 0.5f : 0.95f * o.osc1PulseWidth;
    const float pw2 = o.osc2Shape < 0.5f ? 0.5f : 0.95f * o.osc2PulseWidth;
    const float dF = velocityFactor(velocity, 2.0f * value(OBSynth::pVelocityEnv2Amount) - 1.0f) *
                     (2.0f * value(OBSynth::pFilterEnvAmount) - 1.0f);
    const float d3 = velocityFactor(velocity, 2.0f * value(OBSynth::pVelocityEnv3Amount) - 1.0f) *
                     (2.0f * value(OBSynth::pEnv3Amount) - 1.0f);
    const float pwCalibration = calibration(OBCalibration::pulseWidth, o.pulseWidthCalibrationSpread);
    // The width's calibration shrinks towards the extremes: the factor is 0.275 at a width of 0.5
    // and 0.095 at 0.95.
    const float pwc1 = (1.05f - pw1) * pw1 * pwCalibration;
    const float pwc2 = (1.05f - pw2) * pw2 * pwCalibration;
    const float m0 = aftertouch * amount(185) +
                     velocityFactor(velocity, 2.0f * value(232) - 1.0f) * value(OBSynth::pFilterMode);
    const float p0 = aftertouch * amount(186) + velocityFactor(velocity, 2.0f * value(233) - 1.0f);
    const float gL = 1.0f + aftertouch * value(181);
    const float gV = 1.0f + aftertouch * value(182);
    const float yU = 2.0f * value(OBSynth::pWheelUnisonDetune) - 1.0f;
    const bool sync = value(OBSynth::pOscSync) > 0.5f;
    const float subShape = value(OBSynth::pSubShape);
    const float pitchCalibration = calibration(OBCalibration::pitch, o.pitchCalibrationSpread);
    const float cutoffCalibration = calibration(OBCalibration::cutoff, o.cutoffCalibrationSpread);
    // 107.58942 semitones is the distance from 40 Hz to 20000 Hz, the limits of the cutoff below,
    // so a fully tracked octave adds about 0.11 to the normalised cutoff.
    const float keyCutoff = (float(key) - 39.48682f + o.pitchBendSemitones) / 107.58942f;
    const float gain = o.outputGain * 0.125f;

    // Route amounts, read once per block.
    const float aLfoDepth = amount(74), aE1 = amount(75), aE2 = amount(76), aECut = amount(77),
                aERes = amount(78), aEPw1 = amount(79), aEPw2 = amount(80), aESh1 = amount(81),
                aESh2 = amount(82), aEMode = amount(585);
    const float aV1 = amount(215), aV2 = amount(216), aVPw1 = amount(217), aVPw2 = amount(218),
                aVSh1 = amount(219), aVSh2 = amount(220), aVCut = amount(225), aVRes = amount(226),
                aVMode = amount(227), aVBp = amount(228), aVPan = amount(229);
    const float aG1 = amount(133), aG2 = amount(134), aGPw1 = amount(135), aGPw2 = amount(136),
                aGSh1 = amount(137), aGSh2 = amount(138), aGCut = amount(143), aGMode = amount(144),
                aGBp = amount(145), aGPan = amount(146);
    const float aXLevel = amount(104), aXPhase1 = amount(105), aXPitch = amount(106), aXShape = amount(107),
                aXPw = amount(108), aXPhase2 = amount(109), aXCut = amount(110), aXMode = amount(111),
                aXBp = amount(112);
    const float aWCut = amount(176), aWRes = amount(177), aWMode = amount(178), aWBp = amount(179),
                aWPw1 = amount(187), aWPw2 = amount(188), aTCut = amount(183), aTRes = amount(184);
    float aE[4], aG[4], aV[4];
    for (int32_t j = 0; j < 4; ++j)
    {
        // The four mixer channels have consecutive rows for each source: oscillator 1, oscillator
        // 2, sub and noise.
        aE[j] = amount(83 + j);
        aG[j] = amount(139 + j);
        aV[j] = amount(221 + j);
    }

    // The loop's state in locals: the output buffers could alias the voice's members, which would
    // keep every state in memory from one sample to the next.
    float wheel = wheelSmooth;
    // Works on a copy that has to be written back after the loop. Levels, filter settings and
    // pitch factors stay members because refreshTargets compares against them inside the loop.
    GlobalLfo voiceLfo = lfo;
    const float gRatioStep = glideRatioStep, gSemisStep = glideSemisStep;
    float gRatio = glideRatio, gSemis = glideSemis;
    int64_t gCount = glideCount;
    float dx = driftX, dy = driftY, dz = driftZ;
    const float dStep = driftStep;
    float prev[4] = {previousOutputs[0], previousOutputs[1], previousOutputs[2], previousOutputs[3]};
    OBOscillator osc = oscillators;
    float fs1 = filter.s1, fs2 = filter.s2, fs3 = filter.s3, fs4 = filter.s4;
    float tiny = antiDenormal;
    float pNow = panNow;
    int64_t pCount = panCount;
    const float pStep = panStep;
    float l = 0.0f, r = 0.0f;
    for (int64_t i = 0; i < n; ++i)
    {
        wheel = 0.8f * wheel + 0.2f * o.modWheel;
        const float E = e3[i] * d3;
        // The counter is a member, so the 64-sample rhythm carries on across blocks of any size.
        if (--updateCounter <= 0)
        {
            updateCounter = 64;
            refreshTargets();
            for (int32_t e = 0; e < 3; ++e)
            {
                if (!envelopeChanged[e]) continue;
                envelopeChanged[e] = false;
                // The buffers for this block are already filled, so new lengths are heard from the
                // next block on.
                refreshEnvelope(e);
            }
        }
        // At route amount 0 the LFO passes unchanged; at 1 it is multiplied by the envelope.
        const float L = (1.0f + (E - 1.0f) * aLfoDepth) * globalLfo[i] * gL;
        const float V = voiceLfo.tickVoice() * gV;

        // Includes 0, so the last pass gives a ratio of exactly 1. From 0.5 over 4 samples the
        // step is 0.125 and the ratio runs 0.5, 0.625 … 1; the count then rests at −1.
        if (gCount >= 0)
        {
            gRatio = 1.0f - gRatioStep * float(gCount);
            gSemis = -float(gCount) * gSemisStep;
            --gCount;
        }
        // One Euler step of the Rössler equations, a slow chaotic movement that never quite
        // repeats. All three must use the old values, hence the copies.
        const float x0 = dx, y0 = dy, z0 = dz;
        dx = x0 + dStep * (-y0 - z0);
        dy = y0 + dStep * (x0 + 0.15f * y0);
        dz = z0 + dStep * (0.2f + z0 * (x0 - 10.0f));
        const float drift1 = 1.0f + 0.05757f * dx * o.pitchStabilityDepth;
        const float drift2 = 1.0f + 0.06028f * dy * o.pitchStabilityDepth;

        const float U = std::clamp(yU * wheel * o.unisonDetuneTarget + o.unisonDetuneDepth, 0.0f, 2.0f);
        // Cross modulation uses the outputs of the previous sample, since the oscillators of this
        // one are not computed yet.
        const float prev1 = prev[0];
        const float prev2 = prev[1];
        // Sums in units of 48 semitones, as pitchRatios expects. Only oscillator 1 is modulated by
        // the other oscillator's output.
        const float P1 = aE1 * E + aV1 * V + aG1 * L + aXPitch * prev2 + U * unisonOffset + pitchCalibration +
                         velocityPitch1;
        const float P2 = aE2 * E + aV2 * V + aG2 * L + U * unisonOffset + pitchCalibration + velocityPitch2;
        if (pitchMoving)
        {
            pitchFactors[0] += (pitchTargets[0] - pitchFactors[0]) * smoothing;
            pitchFactors[1] += (pitchTargets[1] - pitchFactors[1]) * smoothing;
            // Smoothing ends only when both pitches have arrived; then both are set exactly.
            if (std::fabs(pitchFactors[0] - pitchTargets[0]) <= moveThreshold * pitchTargets[0] &&
                std::fabs(pitchFactors[1] - pitchTargets[1]) <= moveThreshold * pitchTargets[1])
            {
                pitchFactors[0] = pitchTargets[0];
                pitchFactors[1] = pitchTargets[1];
                pitchMoving = false;
            }
        }
        float ratio1 = 1.0f, ratio2 = 1.0f;
        pitchRatios(P1, P2, ratio1, ratio2);
        const float inc1 = ratio1 * drift1 * pitchFactors[0] * gRatio;
        const float inc2 = ratio2 * drift2 * pitchFactors[1] * gRatio;
        // Half the increment of oscillator 1 puts the sub an octave below it, including all its
        // modulation.
        const float incSub = 0.5f * inc1;
        const float incFourth = pitchFactors[1] * gRatio;

        const float sh1 = clamp01(o.osc1Shape + aXShape * prev2 + aGSh1 * L + aVSh1 * V + aESh1 * E);
        const float sh2 = clamp01(o.osc2Shape + aGSh2 * L + aVSh2 * V + aESh2 * E);
        // Width modulation applies only when the modulated shape is above 0.5; below that the
        // block's width is used as it is.
        const float w1 =
            sh1 > 0.5f
                ? std::clamp(pw1 + aEPw1 * E + aVPw1 * V + aGPw1 * L + aXPw * prev2 + aWPw1 * wheel + pwc1,
                             0.0f, 0.95f)
                : pw1;
        const float w2 =
            sh2 > 0.5f
                ? std::clamp(pw2 + aEPw2 * E + aVPw2 * V + aGPw2 * L + aWPw2 * wheel + pwc2, 0.0f, 0.95f)
                : pw2;

        // Oscillator 2 first: its wrap inside this sample is where oscillator 1 restarts.
        const float syncAt = sync ? osc.wrapWithin(1, inc2) : 0.0f;
        // The arrays share one order: oscillator 1, oscillator 2, sub, and the fourth oscillator.
        const float r4[4] = {inc1, inc2, incSub, incFourth};
        const float w4[4] = {w1, w2, 0.5f, 0.5f};
        const float po4[4] = {aXPhase1 * prev2, aXPhase2 * prev1, o.subPhase, 0.5f};
        const float sh4[4] = {sh1, sh2, subShape, 0.5f};
        alignas(16) float outs[4];
        osc.next(r4, w4, po4, sh4, syncAt, outs);
        const float o1raw = outs[0];
        const float o2 = outs[1];
        const float oSub = outs[2];
        // At amount 0 oscillator 1 passes unchanged; at 1 it is multiplied by oscillator 2, as in
        // ring modulation.
        const float o1 = o1raw * (1.0f + (o2 - 1.0f) * aXLevel);
        // Stored before the level modulation, so that cross modulation sees the plain oscillator.
        prev[0] = o1raw;
        prev[1] = o2;
        prev[2] = oSub;
        prev[3] = noise[i];
        const float lanes[4] = {o1, o2, oSub, noise[i]};

        float mix = 0.0f;
        for (int32_t j = 0; j < 4; ++j)
        {
            if (levelsMoving) levels[j] += (levelTargets[j] - levels[j]) * smoothing;
            // Limited at 0, so that deep negative modulation silences a channel instead of
            // inverting it.
            const float g = std::max((1.0f + E * aE[j] + L * aG[j] + V * aV[j]) * levels[j], 0.0f);
            mix += lanes[j] * g;
        }
        if (levelsMoving)
        {
            bool moving = false;
            for (int32_t j = 0; j < 4; ++j)
            {
                if (std::fabs(levels[j] - levelTargets[j]) <= moveThreshold)
                    levels[j] = levelTargets[j];
                else
                    moving = true;
            }
            levelsMoving = moving;
        }
        mix *= 0.066666f;

        if (filterMoving)
        {
            bool moving = false;
            for (int32_t j = 0; j < 4; ++j)
            {
                filterParameters[j] += (filterTargets[j] - filterParameters[j]) * filterRates[j] * smoothing;
                if (std::fabs(filterParameters[j] - filterTargets[j]) <= moveThreshold)
                    filterParameters[j] = filterTargets[j];
                else
                    moving = true;
            }
            filterMoving = moving;
        }
        const float cn = clamp01(filterParameters[0] + eF[i] * dF + aECut * E + aGCut * L + aVCut * V +
                                 aXCut * o2 + aWCut * wheel + aTCut * aftertouch +
                                 (keyCutoff + gSemis / 107.58942f) * o.keyTrackCutoff + cutoffCalibration);
        // Converted to hertz only after all modulation is summed in the normalised range, then
        // held to 40 … 20000 Hz.
        const float hertz = std::clamp(OBSynthTypes::cutoff.normalisedToValue(cn), 40.0f, 20000.0f);
        const float fc = hertz / internalRate;
        lastCutoff = hertz;
        const float resonance =
            clamp01(filterParameters[1] + aERes * E + aVRes * V + aWRes * wheel + aTRes * aftertouch);
        const float mode = clamp01(m0 + aEMode * E + aXMode * o2 + aGMode * L + aVMode * V + aWMode * wheel);
        const float bandPass =
            clamp01(filterParameters[2] * p0 + aXBp * o2 + aGBp * L + aVBp * V + aWBp * wheel);
        // The tiny offset changes sign every sample, which keeps the filter states out of the slow
        // denormal range without adding a constant offset.
        tiny = -tiny;
        // The added noise grows with the square of the resonance and is absent at resonance 0.
        const float input = mix + (0.5f - fc) * noise[i] * 0.0001f * resonance * resonance + tiny;
        const float y =
            OBFilter::run(fs1, fs2, fs3, fs4, input, fc, resonance, mode, bandPass, filterParameters[3]);
        const float a = y * gain * eA[i];

        if (pCount > 0)
        {
            pNow += pStep;
            --pCount;
        }
        const float pos = clamp01(keyPan + pNow + aGPan * L + aVPan * V);
        // The two gains are 1 and 0 at pos 0, 0.6875 each at 0.5, and 0 and 1 at pos 1.
        l = a * (1.0f - (3.0f - pos) * pos * pos * 0.5f);
        r = a * (3.0f - pos * pos) * pos * 0.5f;
        // Adds to the buffers, so they must already hold silence or the other voices.
        left[i] += l;
        right[i] += r;
    }
    // Everything held in locals goes back here; a state left out would restart from its old value
    // in the next block.
    wheelSmooth = wheel;
    lfo = voiceLfo;
    glideRatio = gRatio;
    glideSemis = gSemis;
    glideCount = gCount;
    driftX = dx;
    driftY = dy;
    driftZ = dz;
    std::copy_n(prev, 4, previousOutputs);
    oscillators = osc;
    filter.s1 = fs1;
    filter.s2 = fs2;
    filter.s3 = fs3;
    filter.s4 = fs4;
    antiDenormal = tiny;
    panNow = pNow;
    panCount = pCount;
    lastLeft = l;
    lastRight = r;
    // Must follow the write-back, because it reads the glide ratio and semitones just stored.
    finishBlock();
    // False tells the caller that the amplitude envelope has ended and the voice is done.
    return !amplitudeEnvelope.finished;
}
} // namespace Duzar::Ruzave
