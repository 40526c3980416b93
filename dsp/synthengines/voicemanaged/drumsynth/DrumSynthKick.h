#pragma once

#include "dsp/synthengines/voicemanaged/common/SyncOscillator.h"
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynthBlocks.h"

#include <bit>
#include <cstdint>

namespace Duzar::Ruzave
{
/** The kick model's block, filled by the engine. */
struct DrumSynth::KickParams
{
    float level = 0.0f;
    float frequency = 0.0f;
    float startFrequency = 0.0f;
    float click = 0.0f;
    float pitchCoefficient = 0.0f;
    float pitchExponent = 0.0f;
    float attack = 0.0f;
    float punch = 0.0f;
    float rumble = 0.0f;
    float rumbleFadeIn = 0.0f;
    int32_t distortionMode = 0;
    float distortion = 0.0f;
    float harmonic2Level = 0.0f;
    float harmonic3Level = 0.0f;
    float harmonicsTrack = 0.0f;
    float harmonicDecay = 0.0f;
    float startDecay = 0.0f;
};

/** A sine body swept down by a power law, two partials, and a noise band that frequency-modulates
    the body (rumble); one mono sample per call. */
struct DrumSynth::KickModel
{
    void start(const KickParams& block, const int16_t* noiseTable, int32_t noiseLength, float period,
               float pitchFactor)
    {
        samplePeriod = period;
        sampleRate = 1.0f / period;
        params = block;
        phases.init(block.click * 0.25f + 0.5f);
        noise.start(noiseTable, noiseTable != nullptr ? noiseLength : 0, 0.0f, 0.0f);
        shaper.init(block.distortionMode, 1.5f);
        currentPitch = block.startFrequency * period;
        harmonic2Level = block.harmonic2Level;
        harmonic3Level = block.harmonic3Level;
        bodyDecay = std::exp(-0.3f * 12.553506f * period);
        distortionDecay = std::exp(-0.3f * 2.691235f * period);
        bodyEnvelope = 1.0f;
        if (block.rumbleFadeIn > 0.0f)
        {
            fadeInLevel = 0.0f;
            fadeInStep = 1.0f / (block.rumbleFadeIn * 0.001f / period);
        }
        else
        {
            fadeInLevel = 1.0f;
            fadeInStep = 0.0f;
        }
        harmonic2Increment = 2.0f * pitchFactor * block.frequency * period;
        harmonic3Increment = 3.0f * pitchFactor * block.frequency * period;
        targetPitch = pitchFactor * block.frequency * period;
        low = false;
        const float n = block.startDecay * 0.001f / period;
        startDecayStep = n < 1.0f ? 1.0f : 1.0f / n;
        startDecayLevel = 1.0f;
        pitchSettled = false;
        settledHz = 0.0f;
        rumbleDepth = 0.0f;
        gainSettled = false;
        settledGain = 1.0f;
    }

    void wrapPhases() { phases.wrap(); }

    float renderSample()
    {
        // The sweep ends where a step no longer moves the pitch: from there on every step would give
        // the same value again, so the power law is skipped.
        if (!pitchSettled)
        {
            settledHz = DrumSynthMath::approachPitch(currentPitch * sampleRate, targetPitch * sampleRate,
                                                     params.pitchCoefficient, params.pitchExponent);
            const float next = settledHz * samplePeriod;
            pitchSettled = std::bit_cast<uint32_t>(next) == std::bit_cast<uint32_t>(currentPitch);
            currentPitch = next;
            const float h = settledHz;
            const float depth = h < 100.0f ? params.rumble * (0.7f * h * 0.01f + 0.3f) : params.rumble;
            rumbleDepth = std::max(0.0f, depth);
        }
        const float h = settledHz;
        const float n = noise.read(h);
        float w = rumbleDepth;
        if (currentPitch < 1.5f * targetPitch)
        {
            DrumSynthMath::decay(bodyEnvelope, bodyDecay);
            DrumSynthMath::decay(params.distortion, distortionDecay);
        }
        w *= bodyEnvelope * fadeInLevel;
        fadeInLevel += fadeInStep;
        if (fadeInLevel > 1.0f)
        {
            fadeInLevel = 1.0f;
            fadeInStep = 0.0f;
        }
        const float b = currentPitch * (1.0f + n * w);
        const bool track = params.harmonicsTrack != 0.0f;
        float partials;
        float s = phases.readAdvance(partials, b, track ? 2.0f * b : harmonic2Increment,
                                     track ? 3.0f * b : harmonic3Increment, harmonic2Level, harmonic3Level);
        DrumSynthMath::decay(harmonic2Level, params.harmonicDecay);
        DrumSynthMath::decay(harmonic3Level, params.harmonicDecay);
        s = shaper.process(s, params.distortion);
        if (!gainSettled)
        {
            const bool wasLow = low;
            settledGain =
                DrumSynthMath::pitchGain(currentPitch * sampleRate, params.attack, params.punch, low);
            // With the pitch settled and the low flag left as it was, every later sample gives this
            // gain again.
            gainSettled = pitchSettled && low == wasLow;
        }
        const float g = settledGain;
        startDecayLevel -= startDecayStep;
        if (startDecayLevel < 0.0f)
        {
            startDecayLevel = 0.0f;
            startDecayStep = 0.0f;
        }
        return params.level * (g * (1.0f - startDecayLevel) + startDecayLevel) * (s + partials);
    }

    /** n samples, as n calls of renderSample give them: emit(i, sample) for each. The state lives
        in locals through the block; the three phases step as one vector, and the envelopes (body,
        distortion, both partials) decay as one. Once the pitch and its gain have settled, the
        block runs without the sweep and the gain. */
    template <class Emit> void renderBlock(int32_t n, Emit&& emit)
    {
        const bool settled = pitchSettled && gainSettled;
        // Once the fade-in and the start decay are over too, the output is the shaped body and the
        // partials times a gain fixed for the block.
        const bool steady = settled && fadeInStep == 0.0f && fadeInLevel == 1.0f && startDecayStep == 0.0f &&
                            startDecayLevel == 0.0f;
        if (shaper.mode == 0)
            steady    ? renderStretch<true, true, true>(n, emit)
            : settled ? renderStretch<true, true, false>(n, emit)
                      : renderStretch<false, true, false>(n, emit);
        else
            steady    ? renderStretch<true, false, true>(n, emit)
            : settled ? renderStretch<true, false, false>(n, emit)
                      : renderStretch<false, false, false>(n, emit);
    }

    float samplePeriod = 1.0f / 48000.0f;
    KickParams params;
    PhaseTriple phases;
    WaveTableReader noise;
    DriveShaper shaper;
    float currentPitch = 0.0f;
    float harmonic2Level = 0.0f, harmonic3Level = 0.0f;
    float bodyDecay = 1.0f;
    float distortionDecay = 1.0f;
    float bodyEnvelope = 1.0f;
    float fadeInLevel = 1.0f, fadeInStep = 0.0f;
    float harmonic2Increment = 0.0f, harmonic3Increment = 0.0f;
    float targetPitch = 0.0f;
    bool low = false;
    float startDecayStep = 1.0f, startDecayLevel = 1.0f;
    /** 1 / samplePeriod, so that the pitch in hertz needs no division. */
    float sampleRate = 48000.0f;
    /** The last pitch step left the pitch where it was; settledHz is that step's pitch in hertz and
        rumbleDepth the rumble's depth there. */
    bool pitchSettled = false;
    float settledHz = 0.0f;
    float rumbleDepth = 0.0f;
    /** The pitch gain can no longer change: settledGain holds it. */
    bool gainSettled = false;
    float settledGain = 1.0f;

private:
    /** The samples a settled block reads its noise ahead for and shapes at once, at most. */
    static constexpr int32_t stretch = 64;

    /** The shaper and the output of count steady samples from first on, as renderStretch gives
        them one by one: bodies holds the body's table reads, partialSums the weighted partials,
        distortions the distortion amounts. */
    template <bool Symmetric, class Emit>
    void shapeSteady(int32_t first, int32_t count, const float* bodies, const float* partialSums,
                     const float* distortions, float outputGain, Emit& emit) const
    {
        alignas(16) float out[stretch];
        const __m128 gain = _mm_set1_ps(shaper.gain), inverse = _mm_set1_ps(shaper.inverseGain);
        const __m128 one = _mm_set1_ps(1.0f), minusOne = _mm_set1_ps(-1.0f);
        int32_t k = 0;
        for (; k + 4 <= count; k += 4)
        {
            const __m128 v = _mm_mul_ps(gain, _mm_load_ps(bodies + k));
            const __m128 d = _mm_load_ps(distortions + k);
            const __m128 a2 = _mm_mul_ps(d, d);
            __m128 y;
            if constexpr (Symmetric)
            {
                const __m128 absV = _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
                y = _mm_add_ps(
                    v, _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(6.6667f), a2), _mm_sub_ps(_mm_mul_ps(absV, v), v)));
            }
            else
            {
                const __m128 c =
                    _mm_andnot_ps(_mm_cmpgt_ps(v, _mm_setzero_ps()), _mm_mul_ps(_mm_set1_ps(4.708f), a2));
                y = _mm_sub_ps(
                    _mm_add_ps(_mm_mul_ps(_mm_mul_ps(c, v), v), _mm_mul_ps(_mm_add_ps(one, a2), v)),
                    _mm_mul_ps(_mm_set1_ps(1.177f), a2));
            }
            const __m128 shaped = _mm_min_ps(_mm_max_ps(_mm_mul_ps(y, inverse), minusOne), one);
            _mm_store_ps(out + k, _mm_mul_ps(_mm_set1_ps(outputGain),
                                             _mm_add_ps(shaped, _mm_load_ps(partialSums + k))));
        }
        for (; k < count; ++k)
            out[k] = outputGain * (shaper.process(bodies[k], distortions[k]) + partialSums[k]);
        for (k = 0; k < count; ++k)
            emit(first + k, out[k]);
    }

    /** renderBlock for a block whose state is known: Settled, the pitch and its gain stay; Steady,
        the fade-in and the start decay are over as well. */
    template <bool Settled, bool Symmetric, bool Steady, class Emit> void renderStretch(int32_t n, Emit& emit)
    {
        const float* const table = phases.table;
        __m128 phase = _mm_setr_ps(phases.phase1, phases.phase3, phases.phase2, 0.0f);
        // Lanes: body envelope, partial 3, partial 2, distortion, in the order the table reads
        // come back (phase 1, phase 3, phase 2).
        __m128 levels = _mm_setr_ps(bodyEnvelope, harmonic3Level, harmonic2Level, params.distortion);
        const __m128 factors =
            _mm_setr_ps(bodyDecay, params.harmonicDecay, params.harmonicDecay, distortionDecay);
        const bool track = params.harmonicsTrack != 0.0f;
        // Tracking partials step at two and three times the body's step, the others at their own.
        const __m128 multiples = _mm_setr_ps(1.0f, 3.0f, 2.0f, 0.0f);
        const __m128 scaled = _mm_castsi128_ps(_mm_setr_epi32(-1, track ? -1 : 0, track ? -1 : 0, 0));
        const __m128 fixedSteps =
            _mm_andnot_ps(scaled, _mm_setr_ps(0.0f, harmonic3Increment, harmonic2Increment, 0.0f));
        // The partials always decay; the body and the distortion only below 1.5 × the target.
        const __m128 partialLanes = _mm_castsi128_ps(_mm_setr_epi32(0, -1, -1, 0));
        const __m128 allLanes = _mm_castsi128_ps(_mm_set1_epi32(-1));
        const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        const __m128 tiny = _mm_set1_ps(1.0e-20f);
        WaveTableReader reader = noise;
        float pitch = currentPitch, hz = settledHz, depth = rumbleDepth, gain = settledGain;
        bool pitchDone = pitchSettled, gainDone = gainSettled, isLow = low;
        float fadeLevel = fadeInLevel, fadeStep = fadeInStep;
        float startLevel = startDecayLevel, startStep = startDecayStep;
        const float target = targetPitch, rate = sampleRate, period = samplePeriod;
        const float level = params.level;
        // The start level is 0 and the step 0 here when Steady: this is the gain every sample gives.
        const float steadyGain = level * (gain * (1.0f - startLevel) + startLevel);
        const float shaperGain = shaper.gain, inverseGain = shaper.inverseGain;
        __m128 moving = pitch < 1.5f * target ? allLanes : partialLanes;
        // With the pitch settled the noise reads at one pitch: they are made first, for a stretch
        // at a time, apart from the work that waits on them.
        constexpr int32_t chunk = Settled ? stretch : 1;
        float noiseReads[chunk];
        alignas(16) float bodies[chunk], partialSums[chunk], distortions[chunk];
        for (int32_t i = 0; i < n; ++i)
        {
            if constexpr (Settled)
                if (i % chunk == 0) reader.readBlock(hz, noiseReads, std::min(chunk, n - i));
            if (!Settled && !pitchDone)
            {
                hz = DrumSynthMath::approachPitch(pitch * rate, target * rate, params.pitchCoefficient,
                                                  params.pitchExponent);
                const float next = hz * period;
                pitchDone = std::bit_cast<uint32_t>(next) == std::bit_cast<uint32_t>(pitch);
                pitch = next;
                const float d = hz < 100.0f ? params.rumble * (0.7f * hz * 0.01f + 0.3f) : params.rumble;
                depth = std::max(0.0f, d);
                moving = pitch < 1.5f * target ? allLanes : partialLanes;
            }
            const float x = Settled ? noiseReads[i % chunk] : reader.read(hz);
            const __m128 product = _mm_mul_ps(levels, factors);
            const __m128 decayed = _mm_andnot_ps(_mm_cmplt_ps(_mm_and_ps(product, absMask), tiny), product);
            const __m128 next = _mm_or_ps(_mm_and_ps(moving, decayed), _mm_andnot_ps(moving, levels));
            // Steady, the fade level is 1 and stays so.
            const float w = Steady ? depth * _mm_cvtss_f32(next) : depth * (_mm_cvtss_f32(next) * fadeLevel);
            if (!Steady)
            {
                fadeLevel += fadeStep;
                if (fadeLevel > 1.0f)
                {
                    fadeLevel = 1.0f;
                    fadeStep = 0.0f;
                }
            }
            const float b = pitch * (1.0f + x * w);
            const __m128 r = DrumSynthMath::readTables(table, phase);
            const __m128 weighted = _mm_mul_ps(r, levels);
            const float partials = _mm_cvtss_f32(_mm_shuffle_ps(weighted, weighted, 1)) +
                                   _mm_cvtss_f32(_mm_shuffle_ps(weighted, weighted, 2));
            const __m128 steps =
                _mm_or_ps(_mm_and_ps(scaled, _mm_mul_ps(_mm_set1_ps(b), multiples)), fixedSteps);
            phase = _mm_add_ps(phase, steps);
            levels = next;
            const float distortion = _mm_cvtss_f32(_mm_shuffle_ps(next, next, 3));
            if constexpr (Steady)
            {
                // The shaper and the output wait for a stretch, then go four samples at a time.
                const int32_t k = i % chunk;
                bodies[k] = _mm_cvtss_f32(r);
                partialSums[k] = partials;
                distortions[k] = distortion;
                if (k == chunk - 1 || i == n - 1)
                    shapeSteady<Symmetric>(i - k, k + 1, bodies, partialSums, distortions, steadyGain, emit);
                continue;
            }
            const float v = shaperGain * _mm_cvtss_f32(r);
            const float a2 = distortion * distortion;
            const float y =
                Symmetric ? DriveShaper::symmetricCurve(v, a2) : DriveShaper::asymmetricCurve(v, a2);
            const float s = DrumSynthMath::minOf(1.0f, DrumSynthMath::maxOf(-1.0f, y * inverseGain));
            if (!Settled && !gainDone)
            {
                const bool wasLow = isLow;
                gain = DrumSynthMath::pitchGain(pitch * rate, params.attack, params.punch, isLow);
                gainDone = pitchDone && isLow == wasLow;
            }
            startLevel -= startStep;
            if (startLevel < 0.0f)
            {
                startLevel = 0.0f;
                startStep = 0.0f;
            }
            emit(i, level * (gain * (1.0f - startLevel) + startLevel) * (s + partials));
        }
        alignas(16) float p[4], l[4];
        _mm_store_ps(p, phase);
        _mm_store_ps(l, levels);
        phases.phase1 = p[0], phases.phase3 = p[1], phases.phase2 = p[2];
        bodyEnvelope = l[0], harmonic3Level = l[1], harmonic2Level = l[2], params.distortion = l[3];
        noise = reader;
        currentPitch = pitch, settledHz = hz, rumbleDepth = depth, settledGain = gain;
        pitchSettled = pitchDone, gainSettled = gainDone, low = isLow;
        fadeInLevel = fadeLevel, fadeInStep = fadeStep;
        startDecayLevel = startLevel, startDecayStep = startStep;
    }
};

/** The nine kick model's block, filled by the engine. */
struct DrumSynth::Kick9Params
{
    float level = 0.0f;
    float bodyLevel = 0.0f;
    float frequency = 0.0f;
    float startFrequency = 0.0f;
    float pitchCoefficient = 0.0f;
    float pitchExponent = 0.0f;
    float highLevel = 0.0f;
    float midLevel = 0.0f;
    float saturationGain = 0.0f;
    float saturationKnee = 0.0f;
    float noiseFilterCutoff = 0.0f;
    float noiseFilterResonance = 0.0f;
    float noiseLevel = 0.0f;
    float pulseLevel = 0.0f;
    float pulseDecay = 0.0f;
    float attackTime = 0.0f;
    float noiseDecay = 0.0f;
    float alpha = 0.0f;
    float alphaDecay = 0.0f;
    float startPhase = 0.0f;
    float postSaturationGain = 0.0f;
    float postSaturationKnee = 0.0f;
    float postSaturationLevel = 0.0f;
    float postSaturationBalance = 0.0f;
    int32_t nineMode = 0;
    uint8_t attackShapeA = 0, attackShapeB = 0;
    float attackFromStartFrequency = 0.0f;
};

/** A swept body that blends from the sine-like wave to a clipped triangle, an attack pulse, a
    filtered noise and pulse layer, and two clippers; one mono sample per call. */
struct DrumSynth::Kick9Model
{
    /** noiseSource is interleaved 16-bit stereo at 44.1 kHz, noiseLength frames; the left channel
        is read. */
    void start(const Kick9Params& block, const int16_t* noiseSource, int32_t noiseLength, float period,
               float pitchFactor)
    {
        samplePeriod = period;
        sampleRate = 1.0f / period;
        params = block;
        table = sineLikeTable();
        const bool nine = block.nineMode != 0;
        const float g = nine ? 0.25f : 0.125f;
        const float base = nine ? 0.5f : 0.75f;
        triangle.init(sampleRate, block.startPhase * g + (nine ? 0.75f : 0.0f));
        bodyPhase = block.startPhase * g + base;
        saturation.init(block.saturationGain, block.saturationGain, block.saturationKnee);
        postClipperOn = block.postSaturationGain > 0.01f;
        post.init(block.postSaturationGain,
                  (block.postSaturationGain - 1.0f) * block.postSaturationBalance + 1.0f,
                  block.postSaturationKnee);
        noiseFilter.setup(noiseFilterMode, true, sampleRate, block.noiseFilterCutoff,
                          block.noiseFilterResonance, 1.0f, 0.0f, 1.0f);
        noiseFilter.updateCoefficients();
        noiseData = noiseLength > 0 ? noiseSource : nullptr;
        noiseLengthInt = noiseData != nullptr ? noiseLength : 0;
        noiseLengthFloat = float(noiseLengthInt);
        noisePosition = 0.0f;
        noiseRate = period * 44100.0f;
        noiseLoop = true;
        noiseStopped = noiseData == nullptr;
        noiseDither = 1.0e-8f;
        target = smoothedTarget = pitchFactor * block.frequency;
        targetCoefficient = 1.0f;
        currentPitch = block.startFrequency * period;
        noiseEnvelope = 1.0f;
        alpha = block.alpha;
        // A start frequency of 0 has no quarter cycle; that share of the attack is then 0.
        const float quarterCycle = block.startFrequency > 0.0f ? 0.25f / block.startFrequency : 0.0f;
        attackTime = quarterCycle * block.attackFromStartFrequency +
                     (1.0f - block.attackFromStartFrequency) * block.attackTime;
        inverseAttackTime = attackTime > 0.0f ? 1.0f / attackTime : 0.0f;
        elapsed = 0.0f;
        nineModeOff = !nine;
        low = false;
        if (nine)
        {
            gainCorrection = 0.0f;
            startNormaliser = 1.0f;
            pulseLevel = block.pulseLevel;
        }
        else
        {
            const float f = DrumSynthMath::approachPitch(block.startFrequency, target, block.pitchCoefficient,
                                                         block.pitchExponent);
            // pitchGain with hi = mid = 1 would be 1; the band weight M alone is wanted here.
            bool lowHere = false;
            const float m = 1.0f - DrumSynthMath::pitchGain(f, 1.0f, 0.0f, lowHere, false);
            low = lowHere;
            gainCorrection = 1.0f - m + block.midLevel * m;
            const float w = DrumSynthMath::readTable(table, bodyPhase);
            startNormaliser = std::abs(w) > 1.0e-6f ? 1.0f / w : 1.0f;
            pulseLevel = 0.0f;
        }
        outputLevel = block.level * block.postSaturationLevel;
        boostEnvelope = 1.0f;
        highLevel = block.highLevel;
        pitchSettled = false;
    }

    void wrapPhase() { bodyPhase -= std::floor(bodyPhase); }

    /** A legato retune: the target moves there at coefficient per sample. */
    void setPitchTarget(float coefficient, float pitchFactor)
    {
        targetCoefficient = coefficient;
        target = pitchFactor * params.frequency;
        pitchSettled = false;
    }

    /** The body's attack gain at attack position o (0 … 1), before the gain correction. */
    [[gnu::always_inline]] static float attackCurve(const Kick9Params& p, float o)
    {
        const float r = 1.0f - o;
        if (p.attackShapeA != 0) return 1.0f - r * r * r * r;
        if (p.attackShapeB != 0) return 1.0f - o;
        return (1.0f - r * r + 1.0f - r * r * r) * 0.5f;
    }

    /** The plain body's sample from the wave w and the shaped triangle, at blend; once w has gone
        negative (or the low flag was set) the body stays on the plain wave's path. */
    [[gnu::always_inline]] static float plainBody(float w, float tri, float blend, float normaliser,
                                                  bool& low)
    {
        float hShape, iShape;
        if (low || w < 0.0f)
        {
            low = true;
            hShape = 1.0f;
            iShape = w;
        }
        else
        {
            const float j = normaliser;
            hShape = 1.0f - w * j;
            iShape = (w * j * j + 1.0f - w * j) * w;
        }
        return hShape * blend * (tri - w) + iShape;
    }

    /** A sample's step of the pitch (cycles per sample): the smoothed target (hertz) moves toward
        the target; while attacking the pitch holds the start frequency, after it the power law
        moves it until neither it nor the smoothed target moves in a step, since every later step
        would repeat it (until a retune): settled, the power law is skipped. */
    [[gnu::always_inline]] static void stepPitch(const Kick9Params& p, float target, float targetCoefficient,
                                                 bool attacking, float rate, float period, float& smoothed,
                                                 float& pitch, bool& settled)
    {
        const float next = smoothed + (target - smoothed) * targetCoefficient;
        const bool targetSettled = std::bit_cast<uint32_t>(next) == std::bit_cast<uint32_t>(smoothed);
        smoothed = next;
        if (attacking)
            pitch = p.startFrequency * period;
        else if (!settled)
        {
            const float stepped =
                DrumSynthMath::approachPitch(pitch * rate, smoothed, p.pitchCoefficient, p.pitchExponent) *
                period;
            settled = targetSettled && std::bit_cast<uint32_t>(stepped) == std::bit_cast<uint32_t>(pitch);
            pitch = stepped;
        }
    }

    float renderSample()
    {
        elapsed += samplePeriod;
        float o, c;
        const bool attacking = elapsed < attackTime;
        if (attacking)
        {
            o = elapsed * inverseAttackTime;
            noiseEnvelope = o * o;
            c = attackCurve(params, o) * gainCorrection;
            o = o * o * o;
        }
        else
        {
            noiseEnvelope *= params.noiseDecay;
            if (noiseEnvelope < 1.0e-10f) noiseEnvelope = 0.0f;
            DrumSynthMath::decay(pulseLevel, params.pulseDecay);
            o = 1.0f;
            c = 0.0f;
        }
        stepPitch(params, target, targetCoefficient, attacking, sampleRate, samplePeriod, smoothedTarget,
                  currentPitch, pitchSettled);
        const float t = currentPitch * sampleRate;

        float m;
        if (nineModeOff && attacking)
        {
            m = c * params.bodyLevel;
        }
        else
        {
            float u;
            const float w = DrumSynthMath::readTable(table, bodyPhase);
            bodyPhase += currentPitch;
            if (nineModeOff)
            {
                const float tri = saturation.process(triangle.triangle(t, nullptr));
                u = plainBody(w, tri, alpha, startNormaliser, low);
            }
            else
            {
                const float tri = saturation.process(triangle.triangle(t, nullptr));
                u = w + (tri - w) * alpha;
            }
            DrumSynthMath::decay(alpha, params.alphaDecay);
            const float v = DrumSynthMath::pitchGain(t, nineModeOff ? 1.0f : params.highLevel,
                                                     params.midLevel, low, !nineModeOff);
            float x = readNoise(noisePosition, noiseDither);
            float y = params.noiseLevel * 4.0f * x + pulseLevel;
            // The cutoff is fixed for the note: the filter's envelope need not run.
            noiseFilter.processMonoInMode<noiseFilterMode>(y, false);
            m = u * v * o * params.bodyLevel + noiseEnvelope * y;
        }
        if (postClipperOn) m = post.process(m);
        const float result = (highLevel * boostEnvelope + 1.0f) * outputLevel * m;
        DrumSynthMath::decay(boostEnvelope, params.pulseDecay);
        return result;
    }

    /** n samples, as n calls of renderSample give them: emit(i, sample) for each. The state lives
        in locals through the block and the mode choices are made once. Once the attack is over
        and the pitch has settled, the block runs without the pitch step, its gain is worked out
        once and the triangle steps by one increment. */
    template <class Emit> void renderBlock(int32_t n, Emit&& emit)
    {
        // elapsed only grows, so an attack over at the start stays over.
        const bool settled = pitchSettled && !(elapsed < attackTime);
        if (!nineModeOff)
            postClipperOn ? (settled ? renderStretch<true, true, true>(n, emit)
                                     : renderStretch<true, true, false>(n, emit))
                          : (settled ? renderStretch<true, false, true>(n, emit)
                                     : renderStretch<true, false, false>(n, emit));
        else
            postClipperOn ? (settled ? renderStretch<false, true, true>(n, emit)
                                     : renderStretch<false, true, false>(n, emit))
                          : (settled ? renderStretch<false, false, true>(n, emit)
                                     : renderStretch<false, false, false>(n, emit));
    }

    /** The noise filter's tap: stage 2, a two-pole low-pass. */
    static constexpr int32_t noiseFilterMode = 2;

    float samplePeriod = 1.0f / 48000.0f;
    Kick9Params params;
    SyncOscillator triangle;
    KneeClipper saturation;
    KneeClipper post;
    DrumFilter noiseFilter;
    const int16_t* noiseData = nullptr;
    float noisePosition = 0.0f;
    float noiseRate = 0.0f;
    float noiseLengthFloat = 0.0f;
    int32_t noiseLengthInt = 0;
    bool noiseLoop = true;
    bool noiseStopped = true;
    float noiseDither = 1.0e-8f;
    float currentPitch = 0.0f;
    bool low = false;
    float pulseLevel = 0.0f;
    float noiseEnvelope = 1.0f;
    float elapsed = 0.0f;
    float attackTime = 0.0f;
    float bodyPhase = 0.0f;
    float alpha = 0.0f;
    bool nineModeOff = true;
    float gainCorrection = 0.0f;
    float startNormaliser = 1.0f;
    float outputLevel = 0.0f;
    float boostEnvelope = 1.0f;
    float highLevel = 0.0f;
    bool postClipperOn = false;
    float smoothedTarget = 0.0f, target = 0.0f, targetCoefficient = 1.0f;
    float sampleRate = 48000.0f;
    float inverseAttackTime = 0.0f;
    const float* table = nullptr;
    /** The last pitch step moved neither the pitch nor the smoothed target. */
    bool pitchSettled = false;

private:
    /** renderBlock with the mode fixed: Nine, the nine body; Post, the post clipper on; Settled,
        the attack over and the pitch settled at the start. */
    template <bool Nine, bool Post, bool Settled, class Emit> void renderStretch(int32_t n, Emit& emit)
    {
        // Copies, so that nothing is read back from memory the emitter might write.
        const Kick9Params p = params;
        const KneeClipper shaper = saturation, postShaper = post;
        const float attackEnd = attackTime, attackScale = inverseAttackTime, correction = gainCorrection;
        const float normaliser = startNormaliser;
        const float* const wave = table;
        const float period = samplePeriod, rate = sampleRate;
        float time = elapsed, pitch = currentPitch, smoothedHz = smoothedTarget;
        const float targetHz = target, coefficient = targetCoefficient;
        bool done = pitchSettled, isLow = low;
        float noiseLevel = noiseEnvelope, pulse = pulseLevel, blend = alpha, boost = boostEnvelope;
        float phase = bodyPhase;
        float trianglePhase = triangle.phase;
        DrumFilter filter = noiseFilter;
        float position = noisePosition, dither = noiseDither;
        const float high = highLevel, output = outputLevel;
        // Settled, the pitch in hertz, its gain and the triangle's step stay for the block. The
        // gain's low flag, when not set yet, is set by the first sample's gain; in the plain body
        // a negative wave sets it too, after which the gain is 1.
        const float hz = pitch * rate;
        bool gainSetsLow = false;
        const float settledGain =
            Settled ? DrumSynthMath::pitchGain(hz, Nine ? p.highLevel : 1.0f, p.midLevel, gainSetsLow, Nine)
                    : 1.0f;
        const float triangleStep =
            std::min(triangle.sampleRate * 0.5f, std::max(0.0f, hz)) * triangle.radiansPerHertz;
        constexpr float twoPi = SyncOscillator::twoPi;
        // Settled, the four envelopes decay every sample, as one vector. Lanes: noise envelope,
        // pulse, alpha, boost; the noise envelope snaps to 0 below 1e-10, the others as decay.
        __m128 levels = _mm_setr_ps(noiseLevel, pulse, blend, boost);
        const __m128 factors = _mm_setr_ps(p.noiseDecay, p.pulseDecay, p.alphaDecay, p.pulseDecay);
        const __m128 magnitude = _mm_castsi128_ps(_mm_setr_epi32(-1, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF));
        const __m128 floors = _mm_setr_ps(1.0e-10f, 1.0e-20f, 1.0e-20f, 1.0e-20f);
        for (int32_t i = 0; i < n; ++i)
        {
            time += period;
            float o = 1.0f, c = 0.0f;
            if constexpr (Settled)
            {
                // The noise envelope and the pulse decay before their use, alpha and the boost after.
                const __m128 product = _mm_mul_ps(levels, factors);
                const __m128 next =
                    _mm_andnot_ps(_mm_cmplt_ps(_mm_and_ps(product, magnitude), floors), product);
                noiseLevel = _mm_cvtss_f32(next);
                pulse = _mm_cvtss_f32(_mm_shuffle_ps(next, next, 1));
                blend = _mm_cvtss_f32(_mm_shuffle_ps(levels, levels, 2));
                boost = _mm_cvtss_f32(_mm_shuffle_ps(levels, levels, 3));
                levels = next;
            }
            const bool attacking = !Settled && time < attackEnd;
            if (attacking)
            {
                o = time * attackScale;
                noiseLevel = o * o;
                c = attackCurve(p, o) * correction;
                o = o * o * o;
            }
            else if (!Settled)
            {
                noiseLevel *= p.noiseDecay;
                if (noiseLevel < 1.0e-10f) noiseLevel = 0.0f;
                DrumSynthMath::decay(pulse, p.pulseDecay);
            }
            float t = hz;
            if constexpr (!Settled)
            {
                stepPitch(p, targetHz, coefficient, attacking, rate, period, smoothedHz, pitch, done);
                t = pitch * rate;
            }
            float m;
            if (!Nine && attacking)
            {
                m = c * p.bodyLevel;
            }
            else
            {
                const float w = DrumSynthMath::readTable(wave, phase);
                phase += pitch;
                // The triangle as SyncOscillator::triangle gives it, on the local phase.
                const float rising =
                    2.0f * std::abs(trianglePhase * (1.0f / SyncOscillator::pi) - 1.0f) - 1.0f;
                const float step = Settled ? triangleStep
                                           : std::min(triangle.sampleRate * 0.5f, std::max(0.0f, t)) *
                                                 triangle.radiansPerHertz;
                trianglePhase += step;
                if (trianglePhase >= twoPi)
                    while (trianglePhase >= twoPi)
                        trianglePhase -= twoPi;
                if constexpr (!Settled) triangle.increment = step;
                const float tri = shaper.process(rising);
                float u;
                if constexpr (!Nine)
                {
                    u = plainBody(w, tri, blend, normaliser, isLow);
                }
                else
                    u = w + (tri - w) * blend;
                if constexpr (!Settled) DrumSynthMath::decay(blend, p.alphaDecay);
                float v;
                if constexpr (Settled)
                {
                    v = isLow ? 1.0f : settledGain;
                    isLow = isLow || gainSetsLow;
                }
                else
                    v = DrumSynthMath::pitchGain(t, Nine ? p.highLevel : 1.0f, p.midLevel, isLow, Nine);
                const float x = readNoise(position, dither);
                float y = p.noiseLevel * 4.0f * x + pulse;
                filter.processMonoInMode<noiseFilterMode>(y, false);
                m = u * v * o * p.bodyLevel + noiseLevel * y;
            }
            if constexpr (Post) m = postShaper.process(m);
            const float result = (high * boost + 1.0f) * output * m;
            if constexpr (!Settled) DrumSynthMath::decay(boost, p.pulseDecay);
            emit(i, result);
        }
        if constexpr (Settled)
        {
            alignas(16) float l[4];
            _mm_store_ps(l, levels);
            noiseLevel = l[0], pulse = l[1], blend = l[2], boost = l[3];
            if (n > 0) triangle.increment = triangleStep;
        }
        elapsed = time, currentPitch = pitch, smoothedTarget = smoothedHz;
        pitchSettled = done, low = isLow;
        noiseEnvelope = noiseLevel, pulseLevel = pulse, alpha = blend, boostEnvelope = boost;
        bodyPhase = phase;
        triangle.phase = trianglePhase;
        noiseFilter = filter;
        noisePosition = position, noiseDither = dither;
    }

    /** The noise at position, stepped on; dither stands in for a missing table. */
    [[gnu::always_inline]] float readNoise(float& noisePosition, float& noiseDither) const
    {
        if (noiseStopped)
        {
            noiseDither = -noiseDither;
            return noiseDither;
        }
        const int32_t i = int32_t(noisePosition);
        const float r = noisePosition - float(i);
        const int32_t next = i + 1 < noiseLengthInt ? i + 1 : 0;
        const float x =
            ((1.0f - r) * float(noiseData[2 * i]) + r * float(noiseData[2 * next])) * (1.0f / 32768.0f);
        noisePosition += noiseRate;
        if (noisePosition >= noiseLengthFloat)
        {
            noisePosition -= noiseLengthFloat * std::floor(noisePosition / noiseLengthFloat);
            if (!(noisePosition < noiseLengthFloat)) noisePosition = 0.0f;
        }
        return x;
    }
};
} // namespace Duzar::Ruzave
