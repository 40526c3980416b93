/*
 * Runs one voice of a two-oscillator synthesizer, from note start through gliding, filtering and
 * panning to the stereo mix. A note start sets pitch paths, envelopes, modulators and oscillators;
 * rendering then alternates a control step, which recomputes slow values, with a stretch of
 * samples that applies them. Pitches are kept as natural logarithms, so offsets add and one
 * exponential turns the sum into a frequency. Settings, glide memory and free-running modulators
 * belong to the engine object, whose pointer is stored first at note start because the other
 * methods read through it.
 */
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogVoice.h"

#include "dsp/foundation/PitchConstants.h"
#include "dsp/foundation/Random.h"
#include "dsp/patch/synthsupport/TarnEnvelopeTime.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogV2.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
// Offsets in semitones, indexed by the unison position, which is clamped to 0 to 11. The second
// oscillator has its own table with slightly different amounts, so the two oscillators of most
// unison voices are not shifted equally.
constexpr float unisonDetune1[12] = {0,      0.5f,   -0.5f, -0.37f, 0.37f,  0.24f,
                                     -0.24f, -0.41f, 0.41f, 0.19f,  -0.19f, 0};
constexpr float unisonDetune2[12] = {0,       0.431f,   -0.431f, -0.3391f, 0.3391f,  0.217f,
                                     -0.217f, -0.4273f, 0.4427f, 0.1799f,  -0.1799f, 0};
// Side offsets that the control step multiplies by twice the spread amount: at spread 1, an entry
// of 0.5 puts the voice fully to one side and 0.25 puts it halfway.
constexpr float unisonPanSpread[12] = {0,    -0.5f,  0.5f,  -0.25f, 0.25f, -0.5f,
                                       0.5f, -0.25f, 0.25f, -0.5f,  0.5f,  0};
// Fractions of the longest unison delay, not times. Position 0 starts at once unless a random
// share is blended in.
constexpr float unisonStartDelay[12] = {0,      0,      1,      0.75f,   0.25f,   0.125f,
                                        0.375f, 0.875f, 0.625f, 0.0625f, 0.1875f, 0};

float panLeft(float pan)
{
    return pan <= 0.5f ? 1.0f : (1.0f - 2.0f * (pan - 0.5f)) * (1.0f - 2.0f * (pan - 0.5f));
}
float panRight(float pan)
{
    return pan >= 0.5f ? 1.0f : 4.0f * pan * pan;
}

float finiteOr(float x, float fallback)
{
    return std::isfinite(x) ? x : fallback;
}
} // namespace

ModernAnalogVoice* ModernAnalogVoice::of(TarnVoice* voice)
{
    return voice->engineState<ModernAnalogVoice>();
}

// Maps the elapsed share of a glide to the covered share of its distance. Halfway through, shape 0
// has covered 0.9375, shape 1 about 0.984, shape 2 0.25 and shape 3 0.0625; the remaining shapes
// ease at both ends and their halves meet at 0.5.
float ModernAnalogVoice::glideCurve(int32_t shape, bool sequencerLegato, float a)
{
    // Written as a negated comparison so that a value that is not a number also becomes 1 and the
    // glide lands on its target instead of spoiling the pitch.
    if (!(a < 1.0f)) a = 1.0f;
    if (a < 0.0f) a = 0.0f;
    if (sequencerLegato) return a;
    const float b = 1.0f - a;
    switch (shape)
    {
    case 0:
        return 1.0f - b * b * b * b;
    case 1:
        return 1.0f - b * b * b * b * b * b;
    case 2:
        return a * a;
    case 3:
        return a * a * a * a;
    case 4:
        return a < 0.5f ? 2.0f * a * a : 1.0f - 0.5f * (2.0f - 2.0f * a) * (2.0f - 2.0f * a);
    default:
    {
        const float c = 2.0f - 2.0f * a;
        return a < 0.5f ? 8.0f * a * a * a * a : 1.0f - 0.5f * c * c * c * c;
    }
    }
}

// Needs the start and target of path 0 and the sequencer flag to be set already. In rate mode the
// duration follows the distance: two octaves at a rate of 4 take 0.5 seconds. Path 0 alone is
// measured, so all three paths finish together whatever their key tracking.
void ModernAnalogVoice::restartGlideClock(const ModernAnalogSettings& s)
{
    glideElapsed = 0.0f;
    if (!glideSequencer && s.glideRateMode)
        glideDuration =
            std::fabs(paths[0].target - paths[0].start) / logOctave / std::max(s.glideRate, 1e-6f);
    else
        glideDuration = s.glideTime;
}

// Sets path 0 for the key pitch used by the filters and paths 1 and 2 for the oscillators. Without
// a glide, start equals target, so the pitch is constant whatever duration the clock gets.
void ModernAnalogVoice::startGlide(bool glide, const float targets[3])
{
    const ModernAnalogSettings& s = engine->getSettings();
    const float* memory = engine->getGlideMemory();
    for (int32_t p = 0; p < 3; ++p)
    {
        paths[p].target = targets[p];
        paths[p].start = glide ? memory[p] : targets[p];
        paths[p].value = paths[p].start;
    }
    glideShape = s.glideShape;
    glideSequencer = s.glideMode == 2;
    glideMax = glideSequencer ? 100.0f : s.glideMax;
    restartGlideClock(s);
}

// Resets the voice for a new note. The order matters: the paths must exist before the oscillators
// get their start frequency, the matrix must have run before its destinations are read for
// envelope times and unison delay, and the note counter and legato flag must be set before the
// modulators start.
void ModernAnalogVoice::start(TarnVoice* head, const TarnMidiEvent& note, ModernAnalogV2& owner, bool glide,
                              int32_t newUnisonIndex, int32_t newGlideKind, int32_t tag)
{
    engine = &owner;
    const ModernAnalogSettings& s = owner.getSettings();
    const float rate = owner.getInternalRate();

    unisonTag = tag;
    key = note.key;
    head->key = note.key;
    glideKind = newGlideKind;
    startCounter = owner.getNoteCounter();
    unisonIndex = std::clamp(newUnisonIndex, 0, 11);
    basePriority = head->priority;
    head->stealPriority = basePriority + 5.0f;
    pitchOffset = 0.0f;
    timbre = 0.5f;
    pressure = 0.0f;
    timbrePresent = pressurePresent = false;
    // Zero makes the first rendered sample run a control step, and the flag below makes that step
    // set values directly instead of smoothing from the previous note's leftovers.
    controlCountdown = 0;
    firstPeriod = true;

    velocityByte = std::clamp(int32_t(note.value), 0, 127);
    // Velocity 1 maps to 0 and 127 to 1; velocity 0 would fall just below zero and is clamped.
    velocity = std::clamp(float(velocityByte - 1) / 126.0f, 0.0f, 1.0f);
    const bool libraryNote = note.kindOf() == TarnMidiEvent::noteOn;
    const float transposition = libraryNote ? float(note.noteKeyOffset()) : 0.0f;
    const float tuning = libraryNote ? finiteOr(note.semitoneOffset, 0.0f) : 0.0f;
    // Key position as a modulation source: 0 at key 60 and 1 at key 120 when nothing shifts it.
    // The note's fine tuning is left out here but goes into the pitch distance below.
    keyValue = (float(note.key) + transposition + s.globalPitchShift - 60.0f) / 60.0f;
    noteAlt = (startCounter & 1) != 0 ? -1.0f : 1.0f;
    legato = owner.getHeldNoteCount() > 1 ? 1.0f : 0.0f;
    releaseVelocity = 0.5f;

    const float d = float(note.key) + transposition + s.globalPitchShift - 60.0f + tuning;
    const float targets[3] = {d * logSemitone, s.osc[0].pitchTrack * d * logSemitone,
                              s.osc[1].pitchTrack * d * logSemitone};
    startGlide(glide, targets);
    // Must follow startGlide, which has just read the old memory as its starting point. Kind 1
    // stores the targets, so a later glide starts from this note's final pitch; kind 2 is handled
    // in render, which stores the pitch reached so far.
    if (glideKind == 1 && owner.getLastVoice() == head) owner.setGlideMemory(targets);

    // Velocity 127 gives E of about 0.618, and 0.618 times 1.618 is 1, so full velocity has unit
    // gain. With sensitivity 0, all velocities give that same gain; with sensitivity 1, velocity
    // 64 gives E of about 0.311 and a gain of about 0.41.
    const float a = s.veloToAmp;
    const float E = ((1.0f - a) * 127.0f + float(velocityByte) * a) * 0.0048664f;
    velocityGain = (1.0f + E) * E;

    detune[0] = unisonDetune1[unisonIndex] * logSemitone;
    detune[1] = unisonDetune2[unisonIndex] * logSemitone;

    modulation.startVoice(*this);
    for (int32_t e = 0; e < 3; ++e)
    {
        // The block is shared with the engine's other voices, so it is filled just before this
        // envelope starts from it. Envelope index 1, the one that drives the amplitude, gets no
        // delay parameter.
        EnvelopeParams& block = owner.envelopeBlock(e);
        block.setParameter(1, modulation.destinations[58 + 3 * e]);
        block.setParameter(9, s.envDecay[e]);
        block.setParameter(14, s.envRelease[e]);
        if (e != 1) block.setParameter(28, e == 0 ? s.env1Delay : s.env3Delay);
        // The matrix's decay and release rows reach this voice's envelopes as offsets at the
        // first control period; until then the shared block's times hold as they are.
        std::fill(std::begin(envelopes[e].timeOffset), std::end(envelopes[e].timeOffset), 0.0f);
        envelopeOut[e] = envelopes[e].start(&block, velocity, keyValue);
    }

    // The table share and a random share are blended by the random amount, and below the small
    // threshold no random value is asked for.
    float u = unisonStartDelay[unisonIndex];
    if (s.unisonRandomDelay > 0.005f)
        u = (1.0f - s.unisonRandomDelay) * u + s.unisonRandomDelay * owner.randomStartDelay(unisonIndex);
    const float unisonDelay = modulation.destinations[6];
    // The delay control acts as a square with a top of half a second: at control 1, a rate of
    // 48000 and a share of 0.5, the voice waits 12000 samples.
    delaySamples = int32_t(0.5f * unisonDelay * unisonDelay * rate * u);

    for (int32_t f = 0; f < 2; ++f)
        resonance[f] = s.filter[f].resonance;

    // Noise only runs when something hears it.
    const bool noiseHeard = s.noiseGain > 0.0f || s.filter[0].input == 8 || s.filter[1].input == 8;
    for (int32_t o = 0; o < 2; ++o)
    {
        const ModernAnalogOscillatorSettings& os = s.osc[o];
        // A negative start phase stands for a random one; unison with automatic random phase
        // overrides a fixed setting too.
        float phase = os.startPhase;
        if (phase < 0.0f || (s.unison && s.autoRandomPhase)) phase = randomUnipolar();
        // The sum is the logarithm of the frequency relative to half the internal rate, so a sum
        // of 0 means half that rate. The control step uses the same scale and adds detune and
        // modulation.
        const float startFrequency =
            std::exp(paths[o + 1].value + os.pitchTrack * owner.getBendOffset() + owner.getPitchBase()) *
            0.5f * rate;
        // The first oscillator gets no frequency modulation because it is the source for the
        // second. The second needs its own noise just for stereo noise; otherwise render feeds the
        // first one's noise to both sides.
        const int32_t fm = o == 0 || !os.fmOn ? 0 : os.fmExponential ? 2 : 1;
        const bool noiseOn = noiseHeard && (o == 0 || s.noiseStereo);
        // The returned factor is the number of sub-samples per output sample, which
        // renderOscillators needs to match the two oscillators. The last argument singles out the
        // oscillator whose sine render sends to the post stage.
        factors[o] = oscillators[o].setup(s.oversampling, os.shape, s.subShape[o], fm, noiseOn, rate, phase,
                                          startFrequency, s.noiseColour, s.postSource == o);
    }
    slopePhase = 0;
    slopeValue = 0.0f;
    // Squares the level but keeps its sign: -0.5 becomes -0.25.
    slopeInitial = s.slopeInitLevel * std::fabs(s.slopeInitLevel);
    slopeOut = slopeInitial;
    spikeOut = 1.0f;
    gate = 1.0f;
    startModulators(head);

    std::fill(std::begin(signals), std::end(signals), 0.0f);
    milliseconds = 0.0f;
    periods[0] = periods[1] = 0.0f;
    filters.start(s, rate);
    gainLeft = gainRight = gainStepLeft = gainStepRight = 0.0f;
    amplitude = velocityGain * envelopeOut[1];
    outputLeft = outputRight = 0.0f;
    head->outputLeft = head->outputRight = 0.0f;
}

// Runs once per control period. Envelopes, spike, slope, controllers and modulators advance before
// the matrix runs, so it sees this period's sources; pitch, gains, oscillator and filter settings
// come after it because they read its destinations.
void ModernAnalogVoice::control(TarnVoice* head, int32_t sampleIndex)
{
    const ModernAnalogSettings& s = engine->getSettings();
    const float rate = engine->getInternalRate();
    const bool first = firstPeriod;
    firstPeriod = false;

    // The first period may yet give envelopes 1 and 3 a delay of their own: their state before
    // this tick is kept so that the wait can begin from the note's start.
    if (first)
    {
        envelopesBeforeFirstTick[0] = envelopes[0];
        envelopesBeforeFirstTick[1] = envelopes[2];
    }
    for (int32_t e = 0; e < 3; ++e)
        envelopeOut[e] = tickEnvelope(e);
    // The spike falls in a straight line from 1 to 0, counted in cycles of oscillator 1, cycles of
    // oscillator 2 or milliseconds. With a spike time of 4, a count of 1 gives 0.75.
    const float counter = s.spikeMode == 1 ? periods[0] : s.spikeMode == 2 ? periods[1] : milliseconds;
    spikeOut = std::max(0.0f, 1.0f - counter / std::max(s.spikeTime, 1e-6f));
    advanceSlope();
    readControllers(first);
    advanceModulators(sampleIndex);
    // State 4 is a held note; release sets state 1, so the gate drops at the next control step.
    gate = head->state == 4 ? 1.0f : 0.0f;

    const float k = ModernAnalogV2::smoothingCoefficient(rate);
    for (int32_t f = 0; f < 2; ++f)
        resonance[f] =
            first ? s.filter[f].resonance : resonance[f] + (s.filter[f].resonance - resonance[f]) * k;
    // The order is a contract: entries 11 and 12 are later read as the sub low-pass values, 13 as
    // the ring low-pass and 14 to 16 as the drive. Inserting an entry means renumbering those
    // reads.
    const float smoothTargets[smoothedCount] = {s.filter[0].svfMode, s.filter[0].svfBandPass,
                                                s.osc1Pan,           s.sub1Pan,
                                                s.ringPan,           s.noisePan,
                                                s.osc2Pan,           s.sub2Pan,
                                                s.feedbackPan,       s.filter1Pan,
                                                s.filter2Pan,        s.subLowPass[0],
                                                s.subLowPass[1],     s.ringLowPass,
                                                s.driveGain,         s.driveAsymmetry,
                                                s.driveMix};
    for (int32_t i = 0; i < smoothedCount; ++i)
        smoothed[i] = first ? smoothTargets[i] : smoothed[i] + (smoothTargets[i] - smoothed[i]) * k;
    modulation.controlVoice(*this, head);
    if (first) applyEnvelopeModulation();

    // A zero duration counts as finished, which avoids a division by zero. The clock moves on
    // after use, so the first period of a timed glide sits exactly on its start pitch.
    const float a = glideDuration > 0.0f ? glideElapsed / glideDuration : 1.0f;
    const float curve = glideCurve(glideShape, glideSequencer, a);
    for (Path& p : paths)
        p.value = p.start + (p.target - p.start) * curve;
    glideElapsed += 32.0f / rate;

    const float bend = engine->getBendOffset();
    for (int32_t o = 0; o < 2; ++o)
    {
        const ModernAnalogOscillatorSettings& os = s.osc[o];
        // Unison detune is scaled by its matrix destination, and bend by the oscillator's key
        // tracking. The pitch offset applies in full to both oscillators.
        const float e = std::exp(detune[o] * modulation.destinations[4] + os.pitchTrack * bend +
                                 paths[o + 1].value + pitchOffset + engine->getPitchBase());
        const float f = e * rate * 0.5f * os.pitchRatio * os.fineRatio * modulation.pitchRatio(o);
        // Extreme modulation can overflow the exponential, so a result that is not finite silences
        // the pitch at 0 and the rest is held to 20000 at most.
        frequency[o] = std::isfinite(f) ? std::clamp(f, 0.0f, 20000.0f) : 0.0f;
    }

    // Position −1 … 1 from the unison spread, moved by the matrix "Pan" and the route pan (both
    // 0.5 when nothing modulates them, so their term is then exactly 0); the level law is 1 at
    // the sides and 0.707 in the middle.
    const float panOffset = 2.0f * modulation.destinations[ModernAnalogMatrix::destinationPan] +
                            2.0f * modulation.routePan - 2.0f;
    const float p =
        std::clamp(2.0f * modulation.destinations[5] * unisonPanSpread[unisonIndex] + panOffset, -1.0f, 1.0f);
    const float q = 0.5f * (p + 1.0f);
    amplitude = (1.0f - 0.585786f * (0.5f - std::fabs(q - 0.5f))) * envelopeOut[1] * modulation.amplitude();
    amplitude = finiteOr(amplitude, 0.0f);
    // The two sides always add up to the amplitude. In the middle each gets half of 0.707, about
    // 0.354; at either end one side gets everything.
    const float left = amplitude - q * amplitude, right = q * amplitude;
    // A first step has no earlier gain to ramp from. Later steps spread the change over 32
    // samples, a number that must agree with the control period or the gain would stop short of
    // its target or run past it. The step starts from the actual gain, so rounding does not build
    // up.
    if (first)
    {
        gainLeft = left;
        gainRight = right;
        gainStepLeft = gainStepRight = 0.0f;
    }
    else
    {
        gainStepLeft = (left - gainLeft) * (1.0f / 32.0f);
        gainStepRight = (right - gainRight) * (1.0f / 32.0f);
    }

    // Entries 0 to 6 follow the source order of the mix in render; 7 and 8 are the two filter
    // outputs panned in the post stage.
    for (int32_t i = 0; i < 9; ++i)
    {
        pans[i][0] = panLeft(modulation.sourcePan(i));
        pans[i][1] = panRight(modulation.sourcePan(i));
    }

    for (int32_t o = 0; o < 2; ++o)
    {
        MultiModeOscillator& m = oscillators[o];
        const float* sp = modulation.shapeParameters(o);
        m.setShape(sp[0]);
        m.setWarp(sp[1]);
        m.setSweepRatio(sp[2]);
        m.setSweepLevel(sp[3]);
        m.setDrive(sp[4]);
        m.setSteps(sp[5]);
        m.setSubLowpass(smoothed[11 + o]);
    }
    oscillators[1].setSyncThreshold(s.osc[1].softSync);
    oscillators[1].setFm(modulation.destinations[37], s.osc[1].fmOffset);
    oscillators[1].setRingLowpass(smoothed[13]);

    ModernAnalogVoiceFilters::Control c;
    c.keyPitch = paths[0].value;
    c.velocity = velocity;
    c.envelopes = envelopeOut;
    const float* md = modulation.destinations;
    c.cutoffOffset[0] = modulation.cutoffOffset(0);
    c.cutoffOffset[1] = modulation.cutoffOffset(1);
    c.commonCutoffOffset = md[7];
    c.resonance[0] = md[12];
    c.resonance[1] = md[13];
    c.envelopeAmount[0] = md[10];
    c.envelopeAmount[1] = md[11];
    c.svfMode = md[14];
    c.svfBandPass = md[15];
    c.driveGain = smoothed[14];
    c.driveAsymmetry = smoothed[15];
    c.driveMix = smoothed[16];
    c.click = md[16];
    c.feedbackHighPass = md[52];
    filters.control(s, c, first);

    // The first seven entries must keep the order of the sources array in render, since levels,
    // pans and the heard bits share one index. Entries 7 and 8 are filter outputs, 9 to 11 the
    // post stage and 12 the master level.
    const float targets[levelCount] = {s.osc1Gain,
                                       s.sub1Gain,
                                       s.ringGain,
                                       s.noiseGain,
                                       s.osc2Gain,
                                       s.sub2Gain,
                                       s.feedbackGain,
                                       s.filter[0].outputGain,
                                       s.filter[1].outputGain,
                                       s.filter1PostGain,
                                       s.filter2PostGain,
                                       s.postGain,
                                       s.masterGain};
    // The step is a share of the remaining distance that render adds once per sample; the next
    // control step measures again from where the level ended up.
    const float step = engine->getGlideStep();
    levelsMoving = false;
    for (int32_t i = 0; i < levelCount; ++i)
    {
        const float target = targets[i] * modulation.levelFactor(i);
        if (first)
        {
            levels[i] = target;
            levelSteps[i] = 0.0f;
        }
        else
            levelSteps[i] = (target - levels[i]) * step;
        levelsMoving = levelsMoving || levelSteps[i] != 0.0f;
    }
    // A source at level 0 that stays there adds nothing to the mix.
    heardSources = 0;
    for (int32_t i = 0; i < 7; ++i)
        if (levels[i] != 0.0f || levelSteps[i] != 0.0f) heardSources |= 1 << i;
    (void)head;
}

// Advances one envelope by one control period. A delay of 2.4 ticks holds for two ticks, leaving
// 0.4, and then runs; 2.6 holds for three.
float ModernAnalogVoice::tickEnvelope(int32_t e)
{
    Envelope& envelope = envelopes[e];
    envelope.updateFromParams();
    // The pre-delay holds the start level, one control period per tick, to the nearest whole
    // period.
    if (envelope.delayTicks >= 0.5f)
    {
        envelope.delayTicks -= 1.0f;
        return envelope.output();
    }
    return envelope.tick();
}

// Called in the first control step alone, after the matrix has run, because the modulated values
// do not exist before that. Comparing with the unmodulated values exactly leaves untouched
// envelopes as they are.
void ModernAnalogVoice::applyEnvelopeModulation()
{
    using M = ModernAnalogMatrix;
    const float* md = modulation.destinations;
    const float* u = modulation.unmodulated;
    // A modulated delay replaces the block's: the wait starts again from the note's start, and
    // this period is its first tick.
    for (int32_t i = 0; i < 2; ++i)
    {
        const int32_t d = i == 0 ? M::destinationEnv1Delay : M::destinationEnv3Delay;
        if (md[d] == u[d]) continue;
        const int32_t e = i == 0 ? 0 : 2;
        // The tick already taken is undone by restoring the copy, otherwise the envelope would
        // have moved on before its wait. Ticking again refreshes the output, which the filters
        // read later in this step.
        envelopes[e] = envelopesBeforeFirstTick[i];
        envelopes[e].delayTicks = TarnEnvelopeTime::curve(5.0f, md[d]) * envelopes[e].params->timeScale;
        envelopeOut[e] = tickEnvelope(e);
    }
    // Decay and release rows move this voice's stage times from the shared block's; a stage
    // already running is re-timed.
    for (int32_t e = 0; e < 3; ++e)
    {
        // Relies on the matrix numbering: each envelope's destinations lie three apart, with
        // release straight after decay.
        const int32_t decay = M::destinationEnv1Decay + 3 * e, release = decay + 1;
        const float decayOffset = md[decay] - u[decay], releaseOffset = md[release] - u[release];
        if (decayOffset == 0.0f && releaseOffset == 0.0f) continue;
        envelopes[e].timeOffset[EnvelopeParams::decay] = decayOffset;
        envelopes[e].timeOffset[EnvelopeParams::release] = releaseOffset;
        envelopes[e].forceUpdate();
    }
}

// Chooses for each modulator whether it starts afresh, copies the engine's running one or joins
// another voice's. Copying lets voices move in step; the legato flag is passed on to the fresh
// starts.
void ModernAnalogVoice::startModulators(TarnVoice* head)
{
    const ModernAnalogSettings& s = engine->getSettings();
    const float controlRate = engine->getInternalRate() / float(ModernAnalogV2::controlPeriod);
    const float tempo = float(engine->getTempo());
    const double position = engine->getSongPosition();
    const bool onlyNote = engine->getHeldNoteCount() <= 1;
    const bool noFade = legato > 0.0f;
    // Another sounding voice of this engine, for the modulators that follow the first note.
    const ModernAnalogVoice* other = nullptr;
    // Takes the first match in the list. A state above 1 leaves out released voices, and the
    // engine comparison leaves out voices that belong to another engine.
    for (TarnVoice* v = engine->getFirstVoice(); v != nullptr && other == nullptr; v = v->nextInUser)
        if (v != head && v->state > 1 && ModernAnalogVoice::of(v)->engine == engine)
            other = ModernAnalogVoice::of(v);

    const NoteSyncLfoParams* lfoBlocks[2] = {&s.lfo1, &s.lfo2};
    for (int32_t i = 0; i < 2; ++i)
    {
        const int32_t mode = lfoBlocks[i]->getMode();
        if (mode == NoteSyncLfoParams::freeMode || mode == NoteSyncLfoParams::beatSyncMode)
            lfoOut[i] = lfos[i].copyFrom(engine->getLfo(i));
        else if (mode == NoteSyncLfoParams::noteMode || onlyNote || other == nullptr)
            lfoOut[i] = lfos[i].start(lfoBlocks[i], false, noFade, controlRate, tempo, float(position));
        else
            lfoOut[i] = lfos[i].copyFrom(other->lfos[i]);
    }
    lfoOut[2] = lfos[2].copyFrom(engine->getLfo(2));

    for (int32_t i = 0; i < 2; ++i)
    {
        const int32_t mode = s.stepModulators[i].triggerMode();
        if (mode == StepModulatorParams::freeMode)
            stepOut[i] = stepModulators[i].copyFrom(engine->getStepModulator(i));
        else if (mode != StepModulatorParams::firstNoteMode || onlyNote || other == nullptr)
            stepOut[i] =
                stepModulators[i].start(&s.stepModulators[i], false, noFade, controlRate, tempo, position);
        else
            stepOut[i] = stepModulators[i].copyFrom(other->stepModulators[i]);
    }

    for (int32_t i = 0; i < 2; ++i)
    {
        randomFromEngine[i] = s.randomGlobal[i] && !s.randoms[i].isNoteMode();
        if (randomFromEngine[i])
        {
            randomOut[i] = engine->getRandom(i).output();
            continue;
        }
        // Voices started by the same note share a counter value, so a unison group uses one random
        // course. The first of the group finds no sibling and starts its own.
        const ModernAnalogVoice* sibling = nullptr;
        if (s.unison)
            for (TarnVoice* v = engine->getFirstVoice(); v != nullptr && sibling == nullptr;
                 v = v->nextInUser)
            {
                const ModernAnalogVoice* m = ModernAnalogVoice::of(v);
                if (v != head && v->state > 1 && m->engine == engine && m->startCounter == startCounter)
                    sibling = m;
            }
        randomOut[i] = sibling != nullptr ? randoms[i].copyFrom(sibling->randoms[i])
                                          : randoms[i].start(&s.randoms[i], noFade, controlRate, tempo);
    }
}

// The sample index is the position inside the current render call, so the song position used here
// is that of this control step, not of the start of the block.
void ModernAnalogVoice::advanceModulators(int32_t sampleIndex)
{
    const float tempo = float(engine->getTempo());
    const double position =
        engine->getSongPosition() + double(sampleIndex) * engine->getBeatsPerInternalSample();
    for (int32_t i = 0; i < 2; ++i)
        stepOut[i] = stepModulators[i].process(position, tempo);
    for (int32_t i = 0; i < 3; ++i)
        lfoOut[i] = lfos[i].process(tempo);
    for (int32_t i = 0; i < 2; ++i)
    {
        if (randomFromEngine[i])
        {
            const float* values = engine->getRandomValues(i);
            // Engine-wide random values are looked up by sample index, so the array must cover the
            // whole render call; without an array the source reads 0.
            randomOut[i] = values != nullptr ? values[sampleIndex] : 0.0f;
        }
        else
            randomOut[i] = randoms[i].tick(float(position), tempo);
    }
}

// Values the engine has already smoothed are taken as they are, while the others are smoothed here
// for each voice. In the first step they jump to their targets, so a new note does not slide from
// the previous note's values.
void ModernAnalogVoice::readControllers(bool first)
{
    const ModernAnalogV2& e = *engine;
    const ModernAnalogSettings& s = e.getSettings();
    modWheel = e.getSmoothedModWheel();
    channelPressure = e.getSmoothedPressure();
    expression = e.getSmoothedExpression();
    softPedal = e.getSmoothedSoftPedal();
    bend = e.getSmoothedBend();
    bendMagnitude = std::fabs(bend);
    controller65 = e.getController65();
    for (int32_t i = 0; i < 2; ++i)
    {
        const float target = e.getSmoothedSequencerControl(i);
        sequencerControl[i] = first ? target
                                    : sequencerControl[i] + (target - sequencerControl[i]) *
                                                                e.getSequencerSmoothingCoefficient(i);
    }
    sequencerNote = e.getSequencerNote();
    sequencerVelocity = e.getSequencerVelocity();
    sequencerGate = e.getSequencerGate();
    const float k = ModernAnalogV2::smoothingCoefficient(e.getInternalRate());
    for (int32_t i = 0; i < 4; ++i)
        macros[i] = first ? s.macros[i] : macros[i] + (s.macros[i] - macros[i]) * k;
    // Looked up by the current key, so after retarget the value drifts towards the new key's
    // pressure instead of jumping.
    const float pressureTarget = e.getKeyPressure(key);
    keyPressure = first ? pressureTarget : keyPressure + (pressureTarget - keyPressure) * k;
    smoothedTimbre = first ? timbre : smoothedTimbre + (timbre - smoothedTimbre) * k;
    smoothedPressure = first ? pressure : smoothedPressure + (pressure - smoothedPressure) * k;
}

// Moves the slope through three phases, one tick per control period: a straight fall from the
// initial level to 0, an exponential drift from 0 while held, and another drift after release.
// Phases join without a step because the exponential of 0 is 1 and cancels the constant.
void ModernAnalogVoice::advanceSlope()
{
    const ModernAnalogSettings& s = engine->getSettings();
    switch (slopePhase)
    {
    case 0:
        // An attack setting of 10 takes ten ticks; the lower bound prevents a division by zero.
        slopeValue += 1.0f / std::max(s.slopeAttackMs, 1e-3f);
        slopeOut = (1.0f - std::min(slopeValue, 1.0f)) * slopeInitial;
        if (slopeValue >= 1.0f)
        {
            slopePhase = 1;
            slopeValue = 0.0f;
        }
        break;
    case 1:
        // Times from 30000 up mean no drift, so the slope rests at 0. After release the limit is
        // 10000, and the output then stays at the value it had.
        if (s.slope1Time >= 30000.0f)
        {
            slopeOut = 0.0f;
            break;
        }
        slopeOut = s.slope1Direction == 0 ? 0.075f * std::exp(slopeValue) - 0.075f
                                          : 0.075f - 0.075f * std::exp(slopeValue);
        // The exponent stops growing at about 20, so a long note holds a large but finite value
        // instead of overflowing.
        if (std::fabs(slopeValue) < 20.0f) slopeValue += 1.0f / s.slope1Time;
        break;
    default:
        if (s.slope2Time >= 10000.0f) break;
        slopeOut = s.slope2Direction == 0 ? slopeStart + 0.075f * std::exp(slopeValue) - 0.075f
                                          : slopeStart - 0.075f * std::exp(slopeValue) + 0.075f;
        if (std::fabs(slopeValue) < 20.0f) slopeValue += 1.0f / s.slope2Time;
        break;
    }
}

// Renders a stretch of both oscillators, the first before the second, which needs its sub-samples
// and sync points. The count must not exceed the stretch size; a control period always fits, as
// render asserts.
void ModernAnalogVoice::renderOscillators(int32_t count, bool sync, bool fm, bool ringHeard,
                                          OscillatorStretch& stretch)
{
    // The oscillators may run at different factors: the master's sub-samples are spread or picked
    // to the slave's count.
    const int32_t n1 = factors[0], n2 = factors[1];
    constexpr int32_t m = MultiModeOscillator::maximumFactor;
    auto follow = [&](const float* sub1, int32_t syncIndex, float* spread,
                      int32_t& slaveIndex) -> const float*
    {
        // Moves the reset point to the slave's scale, or gives -1 for no reset. With factors 4 and
        // 8, sub-sample 3 becomes 6; with 4 and 2 it becomes 1.
        slaveIndex = sync && syncIndex >= 0 ? syncIndex * n2 / n1 : -1;
        if (n1 == n2) return sub1;
        // Factors 2 and 4 read entries 0, 0, 1, 1, while 4 and 2 read 0 and 2.
        for (int32_t j = 0; j < n2; ++j)
            spread[j] = sub1[j * n1 / n2];
        return spread;
    };
    if (oscillators[0].drawsRandomValues() && oscillators[1].drawsRandomValues())
    {
        // Both draw from the one generator: sample by sample, in the order the values are drawn.
        for (int32_t k = 0; k < count; ++k)
        {
            int32_t syncIndex = -1;
            float syncPhase = 0.0f;
            oscillators[0].render(frequency[0], nullptr, syncIndex, syncPhase, nullptr, stretch.out[0][k]);
            float spread[m] = {};
            int32_t slaveIndex, unusedIndex = -1;
            const float* shared = follow(oscillators[0].subSamples(), syncIndex, spread, slaveIndex);
            oscillators[1].render(frequency[1], fm ? shared : nullptr,
                                  slaveIndex >= 0 ? slaveIndex : unusedIndex, syncPhase,
                                  ringHeard ? shared : nullptr, stretch.out[1][k]);
        }
        return;
    }
    constexpr int32_t size = OscillatorStretch::size;
    float main[2][size], left[2][size], right[2][size], sub[2][size], noise[2][size], sine[2][size],
        ring[size];
    // Each output sample owns a slot of the maximum factor, even when fewer sub-samples are used,
    // so sample k starts at m times k in both arrays.
    alignas(16) float sub1[size * m], spread[size * m];
    int32_t syncIndex[size], slaveIndex[size];
    float syncPhase[size];
    MultiModeOscillator::Block b[2];
    for (int32_t o = 0; o < 2; ++o)
    {
        b[o].main = main[o];
        b[o].left = left[o];
        b[o].right = right[o];
        b[o].sub = sub[o];
        b[o].noise = noise[o];
        b[o].sine = sine[o];
    }
    b[0].subSamples = sub1;
    b[0].syncIndex = syncIndex;
    b[0].syncPhase = syncPhase;
    oscillators[0].renderBlock(frequency[0], count, b[0]);
    const float* shared = sub1;
    for (int32_t k = 0; k < count; ++k)
    {
        const float* s = follow(sub1 + m * k, syncIndex[k], spread + m * k, slaveIndex[k]);
        // The factors do not change within a call, so either all samples use the spread copy or
        // none does, and one pointer can serve the whole block.
        if (s != sub1 + m * k) shared = spread;
    }
    b[1].ring = ring;
    b[1].syncIndexIn = sync ? slaveIndex : nullptr;
    b[1].syncPhaseIn = syncPhase;
    b[1].fm = fm ? shared : nullptr;
    b[1].otherSubSamples = ringHeard ? shared : nullptr;
    oscillators[1].renderBlock(frequency[1], count, b[1]);
    for (int32_t k = 0; k < count; ++k)
    {
        for (int32_t o = 0; o < 2; ++o)
        {
            MultiModeOscillator::Output& out = stretch.out[o][k];
            out.main = main[o][k];
            out.left = left[o][k];
            out.right = right[o][k];
            out.sub = sub[o][k];
            out.noise = noise[o][k];
            out.sine = sine[o][k];
        }
        stretch.out[1][k].ring = ring[k];
    }
}

// Adds the voice to the caller's buffers rather than overwriting them, and returns false once the
// amplitude envelope has finished.
bool ModernAnalogVoice::render(TarnVoice* head, float* left, float* right, int32_t frames)
{
    const ModernAnalogSettings& s = engine->getSettings();
    const float rate = engine->getInternalRate();
    const float msStep = 1000.0f / rate;
    const float inverseRate = 1.0f / rate;
    filters.beginRender(s);
    const bool wide1 = s.wide1, wide2 = s.wide2, noiseStereo = s.noiseStereo, ringWide = s.ringWide;
    const bool sync = s.osc[1].sync;
    const bool fm = s.osc[1].fmOn;
    const bool ringHeard =
        s.ringGain > 0.0f || s.postSource == 2 || s.filter[0].input == 7 || s.filter[1].input == 7;
    const int32_t postSource = s.postSource;
    const bool display = engine->getDisplayVoice() == head;

    OscillatorStretch stretch;
    static_assert(OscillatorStretch::size >= ModernAnalogV2::controlPeriod);
    int32_t i = 0;
    while (i < frames)
    {
        // Waiting samples leave the buffers, the control countdown and the clocks alone, so
        // envelopes and glide begin with the first sounding sample.
        if (delaySamples > 0)
        {
            --delaySamples;
            ++i;
            continue;
        }
        if (--controlCountdown <= 0)
        {
            controlCountdown = ModernAnalogV2::controlPeriod;
            control(head, i);
        }
        // The oscillators render up to the next control step at once; the rest goes sample by sample.
        const int32_t count = std::min(controlCountdown, frames - i);
        // One sample was already counted by the decrement above. With a period of 32 and 10 frames
        // left, 23 remains; the next call lowers it to 22 and renders those, which completes the
        // 32 across the call border.
        controlCountdown -= count - 1;
        renderOscillators(count, sync, fm, ringHeard, stretch);
        for (int32_t k = 0; k < count; ++k, ++i)
        {
            milliseconds += msStep;
            if (levelsMoving)
                for (int32_t l = 0; l < levelCount; ++l)
                    levels[l] += levelSteps[l];
            gainLeft += gainStepLeft;
            gainRight += gainStepRight;
            const MultiModeOscillator::Output& o1 = stretch.out[0][k];
            const MultiModeOscillator::Output& o2 = stretch.out[1][k];
            periods[0] += frequency[0] * inverseRate;
            periods[1] += frequency[1] * inverseRate;

            signals[8] = wide1 ? o1.left : o1.main;
            signals[9] = wide1 ? o1.right : o1.main;
            signals[10] = o1.sub;
            signals[11] = o1.noise;
            signals[12] = noiseStereo ? o2.noise : o1.noise;
            signals[13] = o2.ring;
            // Inverting the right side makes the ring signal wide; the two sides cancel when
            // summed to mono at equal level.
            signals[14] = ringWide ? -o2.ring : o2.ring;
            signals[15] = wide2 ? o2.left : o2.main;
            signals[16] = wide2 ? o2.right : o2.main;
            signals[17] = o2.sub;
            if (display) engine->writeDisplayTrace(o1.main, o2.main, frequency);

            float fbLeft, fbRight;
            // Bit 6 marks the feedback source. Feedback is fetched before the mix because it is
            // one of the seven sources, and so comes from what the filters held before this
            // sample.
            filters.feedback(fbLeft, fbRight, (heardSources & 64) != 0);
            const float sources[7][2] = {{signals[8], signals[9]},   {signals[10], signals[10]},
                                         {signals[13], signals[14]}, {signals[11], signals[12]},
                                         {signals[15], signals[16]}, {signals[17], signals[17]},
                                         {fbLeft, fbRight}};
            float mixLeft = 0.0f, mixRight = 0.0f;
            for (int32_t k = 0; k < 7; ++k)
            {
                if ((heardSources & (1 << k)) == 0) continue;
                mixLeft += levels[k] * sources[k][0] * pans[k][0];
                mixRight += levels[k] * sources[k][1] * pans[k][1];
            }
            filters.drivePre(mixLeft, mixRight);
            signals[1] = mixLeft;
            signals[2] = mixRight;
            filters.filters(signals, levels[7], levels[8]);

            float sourceLeft, sourceRight;
            if (postSource == 0)
                sourceLeft = sourceRight = o1.sine;
            else if (postSource == 1)
                sourceLeft = sourceRight = o2.sine;
            else
            {
                sourceLeft = signals[13];
                sourceRight = signals[14];
            }
            float postLeft, postRight;
            filters.post(sourceLeft, sourceRight, levels[11], levels[9], levels[10], pans[7], pans[8],
                         postLeft, postRight);

            float l = postLeft * gainLeft * levels[12];
            float r = postRight * gainRight * levels[12];
            // Nothing that is not a number reaches the mix.
            if (!std::isfinite(l)) l = 0.0f;
            if (!std::isfinite(r)) r = 0.0f;
            left[i] += l;
            right[i] += r;
            outputLeft = l;
            outputRight = r;
        }
    }
    head->outputLeft = outputLeft;
    head->outputRight = outputRight;
    if (display) engine->feedDisplayVoice(*this);
    // Kind 2 keeps the memory at the pitch reached so far, so a note that interrupts this glide
    // starts from there. Just the most recent voice may write it.
    if (glideKind == 2 && engine->getLastVoice() == head)
    {
        const float current[3] = {paths[0].value, paths[1].value, paths[2].value};
        engine->setGlideMemory(current);
    }
    // A held voice scores 4 above its base and a released one 1, each plus its amplitude, so
    // loudness separates voices in the same state.
    head->stealPriority = basePriority + float(head->state) + amplitude;
    return !envelopes[1].isFinished();
}

// Leaves the voice sounding while its envelopes fade; render reports the end later. The forced
// flag reaches envelopes 1 and 2, while envelope 0 gets an ordinary release.
void ModernAnalogVoice::release(TarnVoice* head, bool forced, float v)
{
    head->state = 1;
    slopePhase = 2;
    slopeValue = 0.0f;
    // The last slope value becomes the base of the release drift, so the output continues from
    // there without a jump.
    slopeStart = slopeOut;
    // Same scale as the note velocity: 127 gives 1 and 64 gives 0.5, with 0 handled apart because
    // the formula would make it negative. A forced release keeps the stored value.
    if (!forced && releaseVelocity >= 0.0f) releaseVelocity = v == 0.0f ? 0.0f : (v - 1.0f) * 0.007936508f;
    head->stealPriority = basePriority + 1.0f + amplitude;
    envelopes[0].release(false);
    envelopes[1].release(forced);
    envelopes[2].release(forced);
    stepModulators[0].release();
    stepModulators[1].release();
}

// Moves a sounding voice to a new key without restarting envelopes, oscillators or modulators, so
// the note continues legato. The distance must be taken before the key is overwritten.
void ModernAnalogVoice::retarget(TarnVoice* head, const TarnMidiEvent& note, bool glide)
{
    const ModernAnalogSettings& s = engine->getSettings();
    head->state = 4;
    glideShape = s.glideShape;
    glideSequencer = s.glideMode == 2;
    glideMax = glideSequencer ? 100.0f : s.glideMax;
    const float d = float(int32_t(note.key) - key);
    float e = d;
    // The glide covers at most glideMax semitones, and the rest is jumped at once. For a move of
    // 12 with a limit of 5, e is 7: path 0 starts 7 above the old target and glides the last 5. A
    // move of -12 gives -7.
    if (glide) e = std::fabs(d) <= glideMax ? 0.0f : d - std::copysign(glideMax, d);
    key = note.key;
    head->key = note.key;
    // Adding the difference keeps the transposition and pitch shift that were included when the
    // note started.
    keyValue += d / 60.0f;
    const float factors3[3] = {1.0f, s.osc[0].pitchTrack, s.osc[1].pitchTrack};
    for (int32_t p = 0; p < 3; ++p)
    {
        const float current = paths[p].target;
        paths[p].start = current + e * logSemitone;
        paths[p].target = current + d * logSemitone * factors3[p];
    }
    // Comes last because rate mode measures the new distance of path 0. The path values themselves
    // change at the next control step.
    restartGlideClock(s);
}
} // namespace Duzar::Ruzave
