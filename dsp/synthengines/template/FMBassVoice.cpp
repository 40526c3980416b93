/*
 * Renders one bass voice, sample by sample, from the settings of its engine. start() resets
 * phases, envelopes and filters and copies some settings for the length of the note, while
 * render() reads others from the engine as it runs. Within render() a sample goes through
 * envelopes and LFOs, pitch, then either the kick sweep or the cycle-synced oscillator pair, then
 * noise, filters, gain and DC blocker, and is added to the output buffers. Slower modulators
 * advance in controlTick(), once per controlInterval samples. release() and fastRelease() merely
 * retarget envelopes; render() returns false once the amplitude has died away.
 */
#include "dsp/foundation/PitchConstants.h"
#include "dsp/foundation/Random.h"
#include "dsp/foundation/TarnEffect.h"
#include "dsp/synthengines/template/FMBass.h"
#include "dsp/synthengines/template/SineLikeTable.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Duzar::Ruzave
{
namespace
{
/** 1 − (1 − s)^e above 0, its mirror below: e = 1 leaves s alone, larger e squares it off. */
float shapeBy(float s, float e)
{
    // Without distortion the exponent is exactly 1 and the curve the identity: two pow calls a
    // sample saved on the common path.
    if (e == 1.0f) return s;
    // s must stay within −1 … 1, or pow gets a negative base and may return NaN; the callers scale
    // the table by 0.99 for margin. With e = 2, s = 0.5 becomes 1 − 0.5² = 0.75.
    return s > 0.0f ? 1.0f - std::pow(1.0f - s, e) : -(1.0f - std::pow(1.0f + s, e));
}

/** b^e for b in 0 … 1 (below 0 counts as 0), through the base-2 forms, which cost less than pow. */
float powerOf(float b, float e)
{
    return b > 0.0f ? std::exp2(e * std::log2(b)) : 0.0f;
}

/** The harmonic frequency of a position: 10 … 16000 Hz. */
float freq10k(float x)
{
    // The exponent constant is ln 1600, so x = 0.5 gives 10·√1600 = 400 Hz. The clamp lets callers
    // add up modulations without caring whether the sum leaves 0 … 1.
    return 10.0f * std::exp(std::clamp(x, 0.0f, 1.0f) * 7.3777589f);
}

/** The distortion exponent of the distortion envelope. */
float distortionExponent(float level, float amount)
{
    // An amount of 0 gives exactly 1, which is what lets shapeBy take its early return. Level 0.5
    // at full amount gives 0.25 · 100 + 1 = 26.
    const float d = std::min(1.0f, level * amount);
    return d * d * 100.0f + 1.0f;
}
} // namespace

// Clears the filter memories, so a restarted voice carries nothing over from its last note. The
// colour is kept per generator, and next() goes by this copy.
void FMBass::NoiseGenerator::setup(int32_t newColour, float rate)
{
    colour = newColour;
    c20000 = onePoleCoefficient(20000.0f / rate);
    c10900 = onePoleCoefficient(10900.0f / rate);
    c2570 = onePoleCoefficient(2570.0f / rate);
    c414 = onePoleCoefficient(414.0f / rate);
    b0 = b1 = b2 = 0.0f;
    s0 = s1 = s2 = s3 = 0.0f;
}

void FMBass::Voice::takeUnison(const TarnNoteOn& n)
{
    // Index 0 is kept for unison off, where detune and spread factors are 0, so the note's byte is
    // shifted up by one. The cap at 6 keeps the index inside the seven-entry factor tables.
    unisonIndex = engine->unisonOn ? std::min(int32_t(n.spare) + 1, 6) : 0;
    detuneFactor = detuneFactors[unisonIndex];
}

float FMBass::Voice::pitchOf(const TarnNoteOn& n) const
{
    return float(int32_t(n.key) + engine->transpose - 84) * logSemitone;
}

void FMBass::Voice::start(const TarnNoteOn& n)
{
    FMBass& e = *engine;
    const vqStreamInfo& stream = e.getStreamSnapshot();
    const int32_t held = e.getNoteStack().size();
    // The stack size is compared with 1 here and below, so a size of 1 stands for a first note.
    // Legato glide therefore needs another key held as well as legato or unison mode.
    const bool legatoSituation = held > 1 && (e.legato || e.unisonOn);
    const bool glide = e.glideMode == glideOn || (e.glideMode == glideLegato && legatoSituation);

    controlInterval = e.controlInterval;
    // A countdown of 1 makes the first rendered sample run controlTick(), so the modulators are up
    // to date before they are first used.
    controlCountdown = 1;
    kickDone = false;
    kickFirstSample = true;
    kickHappened = false;
    kickOn = e.kickOn;

    takeUnison(n);
    amShape = e.amShape;
    fundamentalPhase = subPhase = octavePhase = 0.0f;

    const float v = float(n.velocity);
    normalisedVelocity = (v - 1.0f) / 126.0f;
    // The factor puts velocity 127 at 0.618, where x·(x + 1) is 1. Velocity 64 gives 0.311 ·
    // 1.311, about 0.41, so soft notes fall off faster than linearly.
    const float xv = 0.0048663998f * v;
    velocityCurve = xv * (xv + 1.0f);
    ampVelocityGain = 1.0f - e.veloAmp + velocityCurve * e.veloAmp;
    fmVelocityFactor = 1.0f - e.veloFm + velocityCurve * e.veloFm;

    firstSample = true;
    sampleRate = e.sampleRate;

    leftNoise.setup(e.noiseColour, sampleRate);
    rightNoise.setup(e.noiseColour, sampleRate);
    noiseStereo = e.noiseStereo;

    sync.init(sampleRate, 0.0f);
    leftFilter.setup(e.filterMode);
    rightFilter.setup(e.filterMode);

    resonanceCoefficient = onePoleCoefficient(1.0f / sampleRate);
    smoothedResonance = e.resonance;

    targetPitch = pitchOf(n);
    // The previous pitch has to be read before the next line replaces it, or a glide would start
    // at its own target.
    currentPitch = glide ? e.lastNotePitch : targetPitch;
    e.lastNotePitch = targetPitch;
    smoothedCutoff = e.cutoff;

    frequency = std::exp(currentPitch + e.pitchBase) * sampleRate;
    // Worked out afresh at the first sample.
    pitchArgument = std::numeric_limits<float>::quiet_NaN();
    // NaN is unequal to every number, so the comparisons in render() are sure to fail to match
    // once and the frequency and cutoff get computed.
    cutoffArgument = std::numeric_limits<float>::quiet_NaN();

    // The shape envelope starts at 1, so this sum is the AM amount the note begins with. It opens
    // the low-pass from 1 to 512 times the note frequency, up to 20 kHz.
    const float g = std::min(1.0f, e.amAmount + e.shapeEnvDepth);
    amLowPass.setLowPass(true, std::min(20000.0f, std::exp2(9.0f * g) * frequency), sampleRate);
    dcBlocker.setHighPass(true, 20.0f, sampleRate);

    fmEnvDest = e.fmEnvDest;
    fmVeloDest = e.veloFmDest;
    lfoFmDest = e.lfoFmDest;
    randFmDest = e.randFmDest;

    const float* attacks[6] = {&e.fmAttack,   &e.ampAttack,    &e.shapeEnvDecay,
                               &e.distAttack, &e.filterAttack, &e.noiseAttack};
    // Attacks aim at 1.5 but end at threshold 1: an exponential aimed at 1 would only creep up to
    // it. Coefficients are held as pointers into the engine, so a changed value acts on a sounding
    // note.
    for (int k = 0; k < 6; ++k)
        envelopes[k] = {0.000001f, 1.0f, 1.5f, attacks[k]};
    // The shape envelope has no attack: it starts full and decays to 0, with a threshold it cannot
    // reach. This must follow the loop, which fills the same slot.
    envelopes[envShape] = {1.0f, 999.9f, 0.0f, &e.shapeEnvDecay};

    pitchEnvStage = 0;
    pitchEnvTau = 0.0f;
    pitchEnvValue = 0.0f;

    const float position = float(stream.position - stream.phaseOrigin);
    const int32_t mode = e.vibratoBlock.getMode();
    if (mode != NoteSyncLfoParams::freeMode && (held == 1 || mode == NoteSyncLfoParams::firstNoteMode))
        vibratoValue =
            vibrato.start(&e.vibratoBlock, held == 1, false, e.sampleRate, float(stream.tempo), position);
    else
        vibratoValue = vibrato.copyFrom(e.engineLfo);

    // The random LFO is ticked from controlTick(), so it is given the control rate: 44100 Hz with
    // an interval of 32 makes about 1378 ticks a second.
    randomValue =
        random.start(&e.randomBlock, false, sampleRate / float(controlInterval), float(stream.tempo));

    fundLevel = e.fundLevel;
    subLevel = e.subLevel;
    octaveLevel = e.octaveLevel;
    masterGain = e.masterVolume * e.expression;

    // Velocity acts squared here, so the kick reacts more strongly than the amplitude. Below y =
    // 0.1 kickShape rises from 0 to 1, which bends the fade in render() from linear towards a
    // square: y = 0.05 gives 0.5.
    const float y = e.kickLevel * (1.0f - e.veloKick + e.veloKick * velocityCurve * velocityCurve);
    kickLevel = 2.0f * y;
    kickShape = y < 0.1f ? 10.0f * (0.1f - y) : 0.0f;

    shapingExponent = 1.0f / (10.0f * e.amAmount + 1.0f);
    shapingCoefficient = onePoleCoefficient(20.0f / sampleRate);
    stealLevel = 1.0f + envelopes[envAmp].level;
}

// Changes the pitch alone; phases and envelopes run on, so the note is not struck again. Unless
// glide is off, currentPitch stays where it is and render() moves it to the new target.
void FMBass::Voice::moveTo(const TarnNoteOn& n)
{
    takeUnison(n);
    targetPitch = pitchOf(n);
    if (engine->glideMode == glideOff) currentPitch = targetPitch;
    frequency = std::exp(currentPitch + engine->pitchBase) * sampleRate;
}

void FMBass::Voice::release(const TarnNoteOn&)
{
    FMBass& e = *engine;
    // A note released during its attack still has threshold 1, but its level now falls and cannot
    // cross it, so render() does not switch it to decay.
    envelopes[envFm].target = 0.0f;
    envelopes[envFm].coefficient = &e.fmRelease;
    envelopes[envAmp].target = 0.0f;
    envelopes[envAmp].coefficient = &e.ampRelease;
    envelopes[envFilter].target = 0.0f;
    envelopes[envFilter].coefficient = &e.filterRelease;
    for (int k : {int(envShape), int(envDist), int(envNoise)})
    {
        envelopes[k].target = 0.0f;
        envelopes[k].coefficient = &e.slowCoefficient;
    }
    pitchEnvStage = 2;
    pitchEnvTau = 0.0f;
    // The release slope is added to this value, so the pitch carries on from where it was.
    pitchEnvAtRelease = pitchEnvValue;
}

void FMBass::Voice::fastRelease()
{
    envelopes[envAmp].target = 0.0f;
    envelopes[envAmp].coefficient = &engine->fastReleaseCoefficient;
}

void FMBass::Voice::controlTick(int64_t frame)
{
    const FMBass& e = *engine;
    const vqStreamInfo& stream = e.getStreamSnapshot();
    randomValue = random.tick(
        float(stream.position + double(frame) * double(e.beatsPerSample) - stream.phaseOrigin), e.tempo);
    switch (pitchEnvStage)
    {
    case 0:
        // pitchInitTime counts control ticks: a value of 4 gives 0.75, 0.5, 0.25 and 0 of the
        // initial level, then the slope stage takes over.
        pitchEnvTau += 1.0f / e.pitchInitTime;
        pitchEnvValue = (1.0f - pitchEnvTau) * e.pitchInitLevel;
        if (pitchEnvTau >= 1.0f)
        {
            pitchEnvStage = 1;
            pitchEnvTau = 0.0f;
        }
        break;
    case 1:
        if (e.pitchSlope >= 30000.0f)
        {
            pitchEnvValue = 0.0f;
            break;
        }
        {
            // Subtracting 0.075 makes the slope start at 0. After pitchSlope ticks it reaches
            // 0.075 · (e − 1), about 0.129, which render() scales by 4 to roughly half an octave.
            // Stopping near |tau| = 20 keeps exp from overflowing.
            const float x = 0.075f * std::exp(pitchEnvTau);
            pitchEnvValue = e.pitchSlopeFalling ? 0.075f - x : x - 0.075f;
            if (std::fabs(pitchEnvTau) < 20.0f) pitchEnvTau += 1.0f / e.pitchSlope;
        }
        break;
    default:
        if (e.pitchSlopeRelease < 10000.0f)
        {
            const float x = 0.075f * std::exp(pitchEnvTau);
            pitchEnvValue = pitchEnvAtRelease + (e.pitchReleaseFalling ? 0.075f - x : x - 0.075f);
            if (std::fabs(pitchEnvTau) < 20.0f) pitchEnvTau += 1.0f / e.pitchSlopeRelease;
        }
        break;
    }
}

float FMBass::Voice::harmonicPosition(int32_t which, bool modulated) const
{
    const FMBass& e = *engine;
    // Velocity belongs to the base position too, so base and modulated frequency differ just by
    // envelope, vibrato and random LFO. A destination of neither 0 nor 1 touches neither
    // frequency.
    float x = (which == 0 ? e.freq1 : e.freq2) * (fmVeloDest == which ? fmVelocityFactor : 1.0f);
    if (modulated)
    {
        if (fmEnvDest == which) x += envelopes[envFm].level * e.fmEnvDepth;
        if (lfoFmDest == which) x += vibratoValue * e.lfoFmDepth;
        if (randFmDest == which) x += randomValue * e.randFmDepth;
    }
    return freq10k(x);
}

bool FMBass::Voice::render(float* left, float* right, int64_t frames)
{
    FMBass& e = *engine;
    const SineLikeTable& table = sineLikeTable;
    const float rate = sampleRate;
    const float inverseRate = 1.0f / rate;

    auto rampIncrement = [&](float& current, float target)
    {
        // The step covers the gap in 1/rampStep samples: a gap of 0.32 with rampStep 1/64 adds
        // 0.005 a sample. Tiny gaps snap to the target.
        float inc = (target - current) * e.rampStep;
        if (std::fabs(inc) <= 1e-6f)
        {
            current = target;
            inc = 0.0f;
        }
        return inc;
    };
    const float fundInc = rampIncrement(fundLevel, e.fundLevel);
    const float subInc = rampIncrement(subLevel, e.subLevel);
    const float octaveInc = rampIncrement(octaveLevel, e.octaveLevel);
    const float masterInc = rampIncrement(masterGain, e.masterVolume * e.expression);

    // Position 0.5 leaves both sides at 1, and moving away lowers the opposite side alone. Full
    // spread with factor −0.25 gives p = 0.25: left 1, right 0.5.
    const float p = 0.5f + e.unisonSpread * spreadFactors[unisonIndex];
    leftGain = p > 0.5f ? 1.0f - 2.0f * (p - 0.5f) : 1.0f;
    rightGain = p < 0.5f ? 2.0f * p : 1.0f;
    if (unisonIndex != 0)
    {
        leftGain *= e.unisonGain;
        rightGain *= e.unisonGain;
    }
    const float detunedTarget = targetPitch + e.unisonDetune * logSemitone * detuneFactor;
    const float d = smoothedCutoff - e.cutoff;
    // Cutoff smoothing speeds up with the fourth power of the distance: 1000/rate for a full-range
    // jump, about 10/rate when nearly there. Big moves follow quickly while small steps stay
    // smooth.
    const float kc = (d * d * d * d + 0.01f) / 1.01f * 1000.0f * inverseRate;

    float outL = 0.0f;
    float outR = 0.0f;
    for (int64_t i = 0; i < frames; ++i)
    {
        fundLevel += fundInc;
        subLevel += subInc;
        octaveLevel += octaveInc;
        masterGain += masterInc;

        if (--controlCountdown <= 0)
        {
            controlCountdown = controlInterval;
            controlTick(i);
        }
        smoothedResonance += (e.resonance - smoothedResonance) * resonanceCoefficient;
        for (int k = 0; k < 6; ++k)
        {
            EnvelopeStage& s = envelopes[k];
            s.level += (s.target - s.level) * *s.coefficient;
            if (k == envShape || s.level <= s.threshold) continue;
            // Reaching the threshold ends the attack. The level is trimmed to it and the threshold
            // put out of reach, so this switch happens once per note. The sustain is copied by
            // value, unlike the coefficient.
            s.level = s.threshold;
            s.threshold = 999.9f;
            switch (k)
            {
            case envFm:
                s.coefficient = &e.fmDecay;
                s.target = e.fmSustain;
                break;
            case envAmp:
                s.coefficient = &e.ampDecay;
                s.target = e.ampSustain;
                break;
            case envDist:
                s.coefficient = &e.distDecay;
                s.target = e.distSustain;
                break;
            case envFilter:
                s.coefficient = &e.filterDecay;
                s.target = e.filterSustain;
                break;
            default:
                s.coefficient = &e.noiseDecay;
                s.target = 0.0f;
                break;
            }
        }
        vibratoValue = vibrato.process(e.tempo);
        if (e.lfoWheel) vibratoValue *= e.modWheel;
        currentPitch += (detunedTarget - currentPitch) * e.glideCoefficient;

        // A pitch envelope left to run away would take the frequency past any phase step the
        // oscillators can wrap: it stops at half the rate.
        const float pitchNow = pitchEnvValue * 4.0f * logOctave + currentPitch +
                               e.bendSemitones * logSemitone + vibratoValue * e.vibratoDepth * logOctave +
                               e.pitchBase;
        // A held pitch (no glide, vibrato or envelope moving) keeps its frequency.
        if (pitchNow != pitchArgument)
        {
            pitchArgument = pitchNow;
            frequency = std::min(std::exp(pitchNow), 0.5f) * rate;
        }
        const float f = frequency;
        const float amount = std::min(1.0f, envelopes[envShape].level * e.shapeEnvDepth + e.amAmount);
        // Only the saw shape reads the AM low-pass; the others leave its target alone.
        if (amShape == 0) amLowPass.setLowPass(false, std::min(20000.0f, std::exp2(9.0f * amount) * f), rate);
        // Key tracking is relative to 65.41 Hz: kt is 0 there and 1 an octave up. At full tracking
        // the factor kt + 1 equals f / 65.41.
        const float kt = f * (1.0f / 65.41f) - 1.0f;
        const float exponent = distortionExponent(envelopes[envDist].level, e.distortion);

        float b = 0.0f;
        float h = 0.0f;
        float fundamental = 0.0f, sub = 0.0f, octave = 0.0f;
        // While the kick plays, the fundamental, sub and octave phases stay at 0 and firstSample
        // stays set, so the normal oscillators begin a clean cycle afterwards.
        if (!kickDone && kickOn)
        {
            if (kickFirstSample) startKick();
            float s = 0.99f * table.read(harmonicPhase1);
            if (e.distKickIn) s = shapeBy(s, exponent);
            // The phase comes from a closed formula, not a running sum. Its slope is the `end`
            // frequency of startKick() at count 0 and kickStart at kickLength, so the sweep runs
            // towards Freq 1. The value is not wrapped here and can pass 1.
            harmonicPhase1 =
                kickOffset +
                kickPhaseScale * (kickM - std::exp2(kickOctaves - kickOctavesPerSample * float(kickCount)));
            ++kickCount;
            const float r = float(kickCount) / e.kickLength;
            // The gain moves in a line from kickLevel to 1 and b ends at 1, which is where the
            // first normal cycle picks it up.
            const float a = (1.0f - r) * kickLevel + r;
            b = (kickShape * a + 1.0f - kickShape) * a;
            if (float(kickCount) >= e.kickLength) kickDone = true;
            h = s;
        }
        else
        {
            bool wrapped = false;
            fundamentalPhase += f * inverseRate;
            if (fundamentalPhase >= 1.0f)
            {
                fundamentalPhase -= 1.0f;
                wrapped = true;
            }
            subPhase += f * 0.5f * inverseRate;
            if (subPhase >= 1.0f) subPhase -= 1.0f;
            // One subtraction is enough to wrap: f is held to half the rate, so even this doubled
            // step is at most 1.
            octavePhase += 2.0f * f * inverseRate;
            if (octavePhase >= 1.0f) octavePhase -= 1.0f;
            fundamental = table.read(fundamentalPhase);
            sub = table.read(subPhase);
            octave = table.read(octavePhase);

            shapingExponent += (1.0f / (10.0f * amount + 1.0f) - shapingExponent) * shapingCoefficient;

            float marker = -1.0f;
            switch (amShape)
            {
            case 0:
            {
                const float o = sync.saw(f, &marker);
                const float ramp = (1.0f - o) * 0.5f;
                const float lp = amLowPass.processSampleSmoothed(ramp);
                // If the low-pass passed the ramp unchanged, this sum would equal the ramp. Near
                // ramp = 1 the filtered signal dominates, which rounds the jump at the cycle
                // start; near 0 the raw ramp does.
                b = lp * ramp + (1.0f - ramp) * ramp;
                break;
            }
            case 1:
                if (wrapped) marker = 1.0f;
                b = fundamental;
                // Only the rising quarter is shaped. The sine peaks at 1 at its end, and 1 to any
                // power is 1, so the join has no step. An exponent of 0.25 lifts 0.25 to 0.71.
                if (fundamentalPhase < 0.25f) b = powerOf(b, shapingExponent);
                break;
            default:
            {
                const float q = sync.phaseFraction();
                const float t = sync.triangle(f, &marker);
                b = 1.0f - (t + 1.0f) * 0.5f;
                if (q < 0.5f) b = powerOf(b, shapingExponent);
                break;
            }
            }
            if (kickHappened && kickOn)
            {
                // The first cycle after a kick starts with b = 1, matching the kick's last gain,
                // and blends into the normal shape over half a cycle.
                const float nBlend = std::min(1.0f, 2.0f * fundamentalPhase);
                b = b * nBlend + 1.0f - nBlend;
            }
            // A marker of 0 or more means a new cycle. Phases restart and the harmonic targets are
            // sampled here, so modulation moves them between cycles, not within one. The first
            // pass leaves kickHappened set so that the blend above lasts until the next marker.
            if (marker >= 0.0f || firstSample)
            {
                if (firstSample)
                    firstSample = false;
                else
                    kickHappened = false;
                harmonicPhase1 = harmonicPhase2 = 0.0f;
                harm1Base = harmonicPosition(0, false);
                harm2Base = harmonicPosition(1, false);
                harm1Modulated = harmonicPosition(0, true);
                harm2Modulated = harmonicPosition(1, true);
                runningBase = harm1Base;
                runningModulated = harm1Modulated;
            }
            const float V = shapeBy(0.99f * table.read(harmonicPhase1), exponent);
            const float U = shapeBy(0.99f * table.read(harmonicPhase2), exponent);
            const float k = kt * e.harmKeytrack + 1.0f;
            const float fa = std::min(16000.0f, k * runningBase);
            const float fb = std::min(16000.0f, k * runningModulated);
            const float hi = std::max(fa, fb);
            // Crossfades the unmodulated oscillator V and the modulated U by how far apart they
            // are. Equal frequencies give ratio 1 and V alone; two octaves apart gives 0.25, so U
            // takes 75 %.
            const float ratio = hi > 0.0f ? std::min(fa, fb) / hi : 1.0f;
            harmonicPhase1 += fa * inverseRate;
            if (harmonicPhase1 >= 1.0f) harmonicPhase1 -= 1.0f;
            harmonicPhase2 += fb * inverseRate;
            if (harmonicPhase2 >= 1.0f) harmonicPhase2 -= 1.0f;
            runningBase += (harm2Base - runningBase) * e.slopeCoefficient;
            runningModulated += (harm2Modulated - runningModulated) * e.slopeCoefficient;
            h = V * ratio + U * (1.0f - ratio);
        }

        const float noise = e.noiseLevel * envelopes[envNoise].level;
        float nL = 0.0f;
        float nR = 0.0f;
        // Noise at level 0 is never heard: its generators rest.
        if (noise != 0.0f)
        {
            nL = leftNoise.next(randomBipolar());
            nR = noiseStereo ? rightNoise.next(randomBipolar()) : nL;
        }

        smoothedCutoff += (e.cutoff - smoothedCutoff) * kc;
        // Full velocity leaves the cutoff alone and softer notes lower it. The sum below is in
        // natural-log Hz: 0 maps to 20 Hz, 0.5 to about 894 Hz and 1 to 40 kHz, before modulation
        // and the 0.49 limit.
        const float x = smoothedCutoff + (normalisedVelocity - 1.0f) * e.veloFilter;
        const float cutoffNow = std::max(0.0f, x) * 7.6009f + 2.9957323f +
                                envelopes[envFilter].level * e.filterEnvDepth +
                                vibratoValue * e.lfoFilterDepth + randomValue * e.randFilterDepth +
                                currentPitch * e.filterKeytrack;
        if (cutoffNow != cutoffArgument)
        {
            cutoffArgument = cutoffNow;
            cutoffFraction = std::min(0.49f, std::exp(cutoffNow) * inverseRate);
        }
        const float cut = cutoffFraction;
        // The ladders' coefficients are the costliest part of a sample; unmodulated they stay put
        // and are not worked out again.
        if (cut != leftFilter.cutoff || smoothedResonance != filterResonance || leftFilter.fresh)
        {
            // Both filters get the same pair of values, so testing the left one above stands for
            // both.
            leftFilter.setCutoffResonance(cut, smoothedResonance);
            rightFilter.setCutoffResonance(cut, smoothedResonance);
            filterResonance = smoothedResonance;
        }

        const float m = b * h + fundamental * fundLevel + octave * octaveLevel + sub * subLevel;
        const float yL = leftFilter.process((nL * noise + m) * 0.3f);
        const float yR = rightFilter.process((nR * noise + m) * 0.3f);
        const float gain = ampVelocityGain * masterGain * envelopes[envAmp].level;
        dcBlocker.processStereo(leftGain * gain * yL, rightGain * gain * yR, &outL, &outR);
        left[i] += outL;
        right[i] += outR;
    }
    lastLeft = outL;
    lastRight = outR;
    const float amp = envelopes[envAmp].level;
    // A held key adds 1, so a held voice ranks above a released one of the same amplitude.
    stealLevel = amp + (keyHeld ? 1.0f : 0.0f);
    return amp > 1e-6f;
}

void FMBass::Voice::startKick()
{
    const FMBass& e = *engine;
    kickFirstSample = false;
    kickHappened = true;
    float position = e.freq1 * (fmVeloDest == 0 ? fmVelocityFactor : 1.0f);
    if (fmEnvDest == 0) position += envelopes[envFm].level * e.fmEnvDepth;
    kickStart = freq10k(position);
    const float kt = frequency * (1.0f / 65.41f) - 1.0f;
    float end = std::min(16000.0f, (kt * e.kickKeytrack + 1.0f) * e.kickFrequency);
    // Equal ends would make kickOctaves 0 and the phase scale below divide by zero, so they are
    // nudged apart.
    if (end == kickStart) end = 1.0001f * kickStart;
    kickOctaves = std::log2(end / kickStart);
    kickOctavesPerSample = kickOctaves / e.kickLength;
    kickCount = 0;
    kickM = std::exp2(kickOctaves);
    kickPhaseScale = kickStart / sampleRate / (kickOctavesPerSample * logOctave);
    // Chosen so the sweep ends on a whole cycle: if it spans 3.3 cycles the offset is 0.7 and the
    // final phase 4.0, which meets the oscillators restarting at phase 0.
    kickOffset = 1.0f - std::fmod(kickPhaseScale * (kickM - 1.0f), 1.0f);
    harmonicPhase1 = kickOffset;
}
} // namespace Duzar::Ruzave
