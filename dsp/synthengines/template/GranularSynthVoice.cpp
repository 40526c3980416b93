/*
 * Plays one voice of a granular synthesizer, from note start through control-rate modulation to
 * the finished audio. start, moveTo and controlTick turn engine settings into targets and
 * coefficients. render cuts each block into runs that end at control ticks; in a run, noise,
 * grains, an oscillator and a filter work in turn on the same two mix buffers, and the amplitude
 * envelope then scales the mix into the output. Settings and scratch buffers belong to the engine,
 * which also receives the latest note's pitch so that the next note can glide from it. start must
 * come before render, as it sets up the envelopes and the tick countdown.
 */
#include "dsp/foundation/Random.h"
#include "dsp/patch/content/Sample.h"
#include "dsp/synthengines/template/GranularSynth.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave::Granular
{
namespace
{
/** A state decayed into the denormal range is cleared: the host may not flush denormals. */
float flushed(float x)
{
    return std::fabs(x) < 1e-20f ? 0.0f : x;
}
} // namespace

// ---- note operations ----------------------------------------------------------------------------

void GranularSynth::Voice::takeNote(const TarnNoteOn& n)
{
    // Storing the key as the engine's lastNote makes this the voice that reports its pitch at the
    // end of render. Envelopes, phases and filter state are left alone, so moveTo can use this
    // step on a sounding voice.
    key = n.key;
    velocityNorm = float(n.velocity) / 127.0f;
    noteNorm = float(n.key) / 127.0f;
    source(sourceNote) = noteNorm;
    source(sourceVelocity) = velocityNorm;
    owner->lastNote = n.key;
    // Equal temperament around key 69 at 440 Hz: key 81 lies twelve semitones higher and gives 880
    // Hz.
    frequency = 440.0f * std::exp2((float(key) - 69.0f) / 12.0f);
}

// Must follow takeNote: the ratio needs the new frequency, while lastFrequency and lastPitch still
// tell where the previous note had got to. A lastFrequency of 0 means there is nothing to glide
// from. In legato mode start demands a second note on the stack; moveTo skips that test.
void GranularSynth::Voice::setUpGlide(bool needHeldNote)
{
    const GranularSynth& e = *owner;
    const bool glide = e.lastFrequency != 0.0f &&
                       (e.glideMode == glideAll ||
                        (e.glideMode == glideLegato && (!needHeldNote || e.getNoteStack().size() > 1)));
    if (!glide)
    {
        glideTicks = 0;
        glideRatio = 1.0f;
        glideOffset = 0.0f;
        glideRatioStep = glideOffsetStep = 0.0f;
        return;
    }
    // Counted in control ticks, an amount of 1 lasts five seconds. From 220 to 440 Hz in 100
    // ticks, the ratio starts at 0.5 with a step of 0.005 and the offset at -12 semitones with a
    // step of 0.12. Zero ticks get zero steps, which avoids a division by zero.
    glideTicks = int32_t(5.0f * e.glideAmount * e.sampleRate / float(controlPeriod));
    glideRatio = e.lastFrequency / frequency;
    glideRatioStep = glideTicks > 0 ? (1.0f - glideRatio) / float(glideTicks) : 0.0f;
    glideOffset = e.lastPitch - float(key);
    glideOffsetStep = glideTicks > 0 ? -glideOffset / float(glideTicks) : 0.0f;
}

void GranularSynth::Voice::start(const TarnNoteOn& n)
{
    takeNote(n);
    setUpGlide(true);
    // The engine keeps a replaced sample until no voice that started with it sounds.
    sample = owner->currentSample();
    grains.start(this, sample, owner->valueOf(pSteadyStateTrigger) > 0.5f);
    const float k = owner->sampleRate / 44100.0f;
    // Depends on the sample rate alone: 0.75 at 44.1 kHz, 0.5625 at 88.2 kHz.
    vaFeedbackCoefficient = ((4.0f / (k + 1.0f) - 2.0f / k) * 0.75f + 1.0f / k) * 0.75f;
    vaPhase = vaLast = vaFeedback = brownState = 0.0f;
    noiseColour = 0;
    pinkState[0] = 0.0f;
    pinkState[1] = 0.01f;
    pinkState[2] = pinkState[3] = 0.0f;
    for (int c = 0; c < 2; ++c)
        filterLow[c] = filterHigh[c] = filterBand[c] = 0.0f;
    // A note-start tick puts the smoothed values straight on their targets, so nothing slides over
    // from the voice's previous note. It precedes the envelope restart, whose settings are built
    // from this voice and so find the new note's sources in place.
    controlTick(true);
    const float rate = owner->sampleRate;
    // Envelope 0 is rendered per sample. The other two advance once per control tick, so they get
    // the tick rate as their sample rate.
    for (int32_t i = 0; i < 3; ++i)
        envelopes[i].restart(owner->buildEnvelopeSettings(*this, i),
                             i == 0 ? rate : rate / float(controlPeriod));
    for (int32_t i = 0; i < 2; ++i)
        lfos[i].restart(owner->lfoStart(i));
    controlCountdown = controlPeriod;
}

// Gives a sounding voice a new key without restarting envelopes, grains, filter or oscillator
// phase. Smoothed values move towards their new targets, and the modulation matrix is not run
// again until the next control tick.
void GranularSynth::Voice::moveTo(const TarnNoteOn& n)
{
    takeNote(n);
    setUpGlide(false);
    updateTargets();
}

void GranularSynth::Voice::release(const TarnNoteOn& off)
{
    for (VoiceEnvelope& e : envelopes)
        e.noteOff();
}

void GranularSynth::Voice::fastRelease()
{
    // Fades the amplitude envelope over 50 ms, 2400 frames at 48 kHz; render's return value
    // depends on this envelope alone.
    envelopes[0].fastRelease(int64_t(0.05f * owner->sampleRate));
}

// ---- control tick -------------------------------------------------------------------------------

void GranularSynth::Voice::updateModulation(bool noteStart)
{
    const GranularSynth& e = *owner;
    source(sourceModWheel) = e.modWheel;
    source(sourcePitchWheel) = (e.bendRaw + 1.0f) * 0.5f;
    source(sourceExpression) = e.expression;
    e.updateRandomSources(*this, noteStart);
    // At note start the envelopes still hold the previous note's state, because start restarts
    // them after this tick, so their sources read 0.
    if (noteStart)
    {
        source(sourceEnv1) = source(sourceEnv2) = source(sourceEnv3) = 0.0f;
    }
    else
    {
        const float rate = e.sampleRate;
        for (int32_t i = 0; i < 3; ++i)
            envelopes[i].applySettings(e.buildEnvelopeSettings(*this, i),
                                       i == 0 ? rate : rate / float(controlPeriod));
        source(sourceEnv2) = envelopes[1].tick();
        source(sourceEnv3) = envelopes[2].tick();
        // The amplitude envelope's linear position, not its shaped output.
        source(sourceEnv1) = envelopes[0].value;
    }
    source(sourceLfo1) = lfos[0].tick();
    source(sourceLfo2) = lfos[1].tick();
    // The amounts must be in place before the matrix runs, since it works from them.
    for (int32_t n = 0; n < slotCount; ++n)
        amount(n) = modulated(pModulationAmountBase + n, e.valueOf(pModulationAmountBase + n));
    applyModulationMatrix(*this, e.modSlots);
}

void GranularSynth::Voice::updateTargets()
{
    const GranularSynth& e = *owner;
    auto x = [&](int32_t i) { return modulated(i, e.valueOf(i)); };
    auto aim = [](Smoothed& s, float t)
    {
        s.target = t;
        s.moving = s.current != t;
    };
    aim(cutoff, cutoffHertz(x(pFilterCutoff)));
    aim(resonance, x(pFilterResonance));
    aim(filterMode, x(pFilterMode));
    aim(position, x(pGrainPosition));
    aim(vaLevel, x(pVaLevel));
}

void GranularSynth::Voice::controlTick(bool noteStart)
{
    const GranularSynth& e = *owner;
    // Rounds to the nearest of three colours: 0.2 gives 0, 0.5 gives 1 and 0.75 gives 2.
    noiseColour = std::clamp(int32_t(2.0f * e.valueOf(pNoiseColor) + 0.5f), 0, 2);
    updateModulation(noteStart);
    updateTargets();
    if (noteStart)
    {
        for (Smoothed* s : {&cutoff, &resonance, &filterMode, &position, &vaLevel})
        {
            s->current = s->target;
            s->moving = false;
        }
    }
    grains.rateFactor = e.bendRatio;
    vaShape = modulated(pVaShape, e.valueOf(pVaShape));
    vaFeedbackAmount = std::fabs(vaShape - 0.5f) * 2.0f;
    // Counting down through 0 makes the last step land exactly on ratio 1 and offset 0: with a
    // step of 0.005, 100 ticks left give 0.5 and 50 give 0.75. While gate() is false the glide
    // stays where it is.
    if (gate() && glideTicks >= 0)
    {
        glideRatio = 1.0f - glideRatioStep * float(glideTicks);
        glideOffset = -glideOffsetStep * float(glideTicks);
        --glideTicks;
    }
}

// ---- rendering ----------------------------------------------------------------------------------

void GranularSynth::Voice::filterCoefficients(float cutoffHz, float res, float rate, float& a, float& b,
                                              float& c, float& damping)
{
    const float g = cutoffHz * (3.14159265f / 16.0f) / rate;
    damping = 1.4f - 1.39f * res;
    a = g * g;
    c = 1.0f - a - damping * g;
    b = g * (1.0f + c);
    // a and b already hold the terms for two steps of size g, while c and p still hold those for
    // one. Each pass therefore advances c first, derives the next b and a, and keeps the old b in
    // p. The line after the loop gives c its missing squaring.
    float p = g;
    // Five squarings of the one-step update: the filter runs as 32 steps of a smaller g.
    for (int i = 0; i < 5; ++i)
    {
        const float c2 = c * c - p * p;
        const float b2 = b * (c2 + 1.0f - a);
        const float a2 = a * (2.0f - a) + b * b;
        p = b;
        a = a2;
        b = b2;
        c = c2;
    }
    c = c * c - p * p;
}

// Overwrites the buffers instead of adding, so it has to be the first stage of a run. Even at
// level 0 it must write zeros, because the oscillator adds to or multiplies what it finds there.
void GranularSynth::Voice::addNoise(float* left, float* right, int32_t n)
{
    const float level = owner->valueOf(pNoiseLevel);
    if (level == 0.0f)
    {
        std::fill_n(left, n, 0.0f);
        std::fill_n(right, n, 0.0f);
        return;
    }
    switch (noiseColour)
    {
    case 1:
    {
        fillRandomBipolar(left, n);
        float s = brownState;
        for (int32_t i = 0; i < n; ++i)
        {
            const float v = left[i] * 0.5f;
            // A random walk that turns back at the limits: from 0.99 with v = 0.4 the step leads
            // to 1.03, so it is reversed and gives 0.95.
            float t = s + 0.1f * v;
            if (t > 1.0f || t < -1.0f) t -= 0.2f * v;
            s = t;
            left[i] = s;
        }
        brownState = s;
        break;
    }
    case 2:
    {
        // Four leaky sums with different decay times add up to the pink slope. The last decay is
        // 0, so that state is just the previous sample's random value.
        static constexpr float decay[4] = {0.99765f, 0.963f, 0.57f, 0.0f};
        static constexpr float weight[4] = {0.099046f, 0.2965164f, 1.0526913f, 0.1848f};
        for (int32_t i = 0; i < n; ++i)
        {
            const float sum = pinkState[0] + pinkState[1] + pinkState[2] + pinkState[3];
            float r[4];
            randomBipolar4(r);
            for (int k = 0; k < 4; ++k)
                pinkState[k] = pinkState[k] * decay[k] + r[k] * weight[k];
            left[i] = sum * 0.125f;
        }
        break;
    }
    default:
        fillRandomBipolar(left, n);
        for (int32_t i = 0; i < n; ++i)
            left[i] *= 0.5f;
        break;
    }
    for (int32_t i = 0; i < n; ++i)
    {
        left[i] *= level;
        right[i] = left[i];
    }
}

void GranularSynth::Voice::addOscillator(float* left, float* right, int32_t n)
{
    const GranularSynth& e = *owner;
    const float increment = frequency * e.vaRatio / e.sampleRate * glideRatio;
    const float level = vaLevel.current;
    const float shape = vaShape;
    const float depth = vaFeedbackAmount;
    const float k = vaFeedbackCoefficient;
    const bool multiply = e.valueOf(pVaOperation) > 0.5f;
    float phase = vaPhase, last = vaLast, feedback = vaFeedback;
    for (int32_t i = 0; i < n; ++i)
    {
        phase += increment;
        // The shape bends the fed-back sample: 0 passes it unchanged, 1 squares it. At 0.5 the
        // depth is 0 and the feedback has no effect on the phase.
        const float h = last * (1.0f + shape * (last - 1.0f));
        feedback = (feedback - h) * k + h;
        const float g = depth * feedback + 16.0f + phase;
        // g stays above 14 (|feedback| ≤ 1.1): truncation is its floor.
        const float x = 2.0f * (g - float(int32_t(g))) - 1.0f;
        // A polynomial sine: it is 0 at x = -1, 0 and 1, and close to 1 at x = 0.5.
        last = 3.04623f * (x + 0.5f * x * x * x * (x * x - 3.0f));
        const float out = level * last;
        if (multiply)
        {
            // In this mode a level of 0 silences the noise and grains too.
            left[i] *= out;
            right[i] *= out;
        }
        else
        {
            left[i] += out;
            right[i] += out;
        }
    }
    vaPhase = phase - std::floor(phase);
    vaLast = last;
    vaFeedback = flushed(feedback);
}

void GranularSynth::Voice::filter(float* left, float* right, int32_t n)
{
    const float a = filterA, b = filterB, c = filterC, damping = filterDamping;
    const float m = filterMode.current;
    // Crossfades low to band to high: mode 0.25 mixes low and band half and half, 0.75 band and
    // high.
    const float wLow = m < 0.5f ? 1.0f - 2.0f * m : 0.0f;
    const float wBand = m < 0.5f ? 2.0f * m : 2.0f * (1.0f - m);
    const float wHigh = m < 0.5f ? 0.0f : 1.0f - 2.0f * (1.0f - m);
    // Both channels in one pass: their two recursions overlap instead of waiting on each other.
    float lowL = filterLow[0], bandL = filterBand[0], highL = filterHigh[0];
    float lowR = filterLow[1], bandR = filterBand[1], highR = filterHigh[1];
    for (int32_t i = 0; i < n; ++i)
    {
        const float dL = left[i] - lowL;
        const float dR = right[i] - lowR;
        const float sL = a * dL + b * bandL + lowL;
        const float sR = a * dR + b * bandR + lowR;
        // The high output needs the band value from before this sample's update, so it is computed
        // first.
        highL = left[i] - damping * bandL - sL;
        highR = right[i] - damping * bandR - sR;
        bandL = bandL * c + dL * b;
        bandR = bandR * c + dR * b;
        lowL = std::clamp(sL, -1.0f, 1.0f);
        lowR = std::clamp(sR, -1.0f, 1.0f);
        left[i] = wLow * lowL + wBand * bandL + wHigh * highL;
        right[i] = wLow * lowR + wBand * bandR + wHigh * highR;
    }
    filterLow[0] = flushed(lowL);
    filterBand[0] = flushed(bandL);
    filterHigh[0] = flushed(highL);
    filterLow[1] = flushed(lowR);
    filterBand[1] = flushed(bandR);
    filterHigh[1] = flushed(highR);
}

bool GranularSynth::Voice::render(float* left, float* right, int64_t frames)
{
    GranularSynth& e = *owner;
    const int32_t count = int32_t(std::min<int64_t>(frames, int64_t(e.envelopeBuffer.size())));
    float* gains = e.envelopeBuffer.data();
    float* mixLeft = e.mixBuffer.data();
    float* mixRight = mixLeft + count;
    const float k1 = 1000.0f / e.sampleRate;
    const float k2 = (1.0f - 0.95f * e.valueOf(pGrainLag)) * k1;
    // Gains for the whole block are ready before its first control tick, so envelope settings
    // changed by a tick are heard from the next block on.
    envelopes[0].render(gains, count);
    for (int32_t done = 0; done < count;)
    {
        // The countdown carries over between blocks, which keeps ticks controlPeriod frames apart
        // at any block size. With 10 frames left and 64 to render, the first run is 10 frames
        // long.
        if (controlCountdown <= 0)
        {
            controlTick(false);
            controlCountdown = controlPeriod;
        }
        const int32_t n = std::min(controlCountdown, count - done);
        float* l = mixLeft + done;
        float* r = mixRight + done;
        addNoise(l, r, n);
        if (position.moving) position.current += (position.target - position.current) * k2;
        if (grains.sample != nullptr) grains.render(l, r, n);
        if (vaLevel.moving) vaLevel.current += (vaLevel.target - vaLevel.current) * k1;
        addOscillator(l, r, n);
        if (cutoff.moving) cutoff.current += (cutoff.target - cutoff.current) * k1;
        if (resonance.moving) resonance.current += (resonance.target - resonance.current) * k1;
        if (filterMode.moving) filterMode.current += (filterMode.target - filterMode.current) * k1;
        filterCoefficients(cutoff.current, resonance.current, e.sampleRate, filterA, filterB, filterC,
                           filterDamping);
        filter(l, r, n);
        controlCountdown -= n;
        done += n;
    }
    float outLeft = 0.0f, outRight = 0.0f;
    for (int32_t i = 0; i < count; ++i)
    {
        outLeft = mixLeft[i] * gains[i];
        outRight = mixRight[i] * gains[i];
        left[i] += outLeft;
        right[i] += outRight;
    }
    if (count > 0)
    {
        lastLeft = outLeft;
        lastRight = outRight;
        // The extra 1 ranks a held voice at gain 0.2 (1.2) above a released one at 0.9.
        stealLevel = gains[count - 1] + (gate() ? 1.0f : 0.0f);
    }
    for (Smoothed* s : {&cutoff, &resonance, &filterMode, &position, &vaLevel})
    {
        if (std::fabs(s->current - s->target) < 1e-6f)
        {
            s->current = s->target;
            s->moving = false;
        }
    }
    // Only a voice on the latest key reports its pitch, including an unfinished glide, so the next
    // glide starts from what is heard.
    if (key == e.lastNote)
    {
        e.lastFrequency = glideRatio * frequency;
        e.lastPitch = float(key) + glideOffset;
    }
    return !envelopes[0].finished;
}
} // namespace Duzar::Ruzave::Granular
