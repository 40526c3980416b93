#pragma once

#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynthBlocks.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** The resonator's block, filled by the engine. */
struct DrumSynth::ResonatorParams
{
    float frequency1 = 0.0f;
    float frequency2 = 0.0f;
    float frequency3 = 0.0f;
    float attack = 0.0f;
    float level1 = 0.0f, level2 = 0.0f, level3 = 0.0f;
    float decay1 = 0.0f, decay2 = 0.0f, decay3 = 0.0f;
    float clip = 1.0f;
    float lowPass = 1.0f;
    float highPass = 0.0f;
    float noise = 0.0f;
    float fadeInStep = 1.0f;
    float flam = 0.0f;
    float octaveFactor = 1.0f;
};

/** Three decaying modes of a struck object, each with an attack rise, the first optionally later
    (a flam), frequency-modulated by a noise band, hard-clipped and filtered; mono. */
struct DrumSynth::ResonatorModel
{
    void start(const ResonatorParams& block, const int16_t* noiseTable, int32_t noiseLength, float period,
               float pitchFactor)
    {
        samplePeriod = period;
        params = block;
        table = sineLikeTable();
        noise.start(noiseTable, noiseTable != nullptr ? noiseLength : 0, 0.0f, 0.0f);
        const float scale = pitchFactor * period * block.octaveFactor;
        increment1 = scale * block.frequency1;
        increment2 = scale * block.frequency2;
        increment3 = scale * block.frequency3;
        phase1 = phase2 = phase3 = 0.75f;
        amplitude1 = amplitude2 = amplitude3 = 1.0f;
        attackLevel1 = block.level1;
        attackLevel23 = block.level2 + block.level3;
        lowPass.setup(0, true, 0.5f / period, block.lowPass, 0.0f, 0.0f, 0.0f, 1.0f);
        lowPass.updateCoefficients();
        highPass.setup(5, true, 1.0f / period, block.highPass, 0.0f, 0.0f, 0.0f, 1.0f);
        highPass.updateCoefficients();
        previousDrive = 0.0f;
        fadeInLevel = 0.0f;
        fadeInStep = block.fadeInStep;
        flam = block.flam;
        elapsed = elapsed1 = 0.0f;
    }

    void wrapPhases()
    {
        phase1 -= std::floor(phase1);
        phase2 -= std::floor(phase2);
        phase3 -= std::floor(phase3);
    }

    /** gateOpen is set once both attacks are over. */
    float renderSample(bool& gateOpen)
    {
        float x = 0.0f;
        renderBlock(1,
                    [&](int32_t, float v, bool gate)
                    {
                        x = v;
                        gateOpen = gate;
                    });
        return x;
    }

    /** n samples: emit(i, sample, gateOpen) for each. */
    template <class Emit> void renderBlock(int32_t n, Emit&& emit)
    {
        Stages low = Stages::of(lowPass), high = Stages::of(highPass);
        const float lowG = lowPass.g, lowGain = lowPass.inputGain, lowDry = 1.0f - lowPass.wet,
                    lowWet = lowPass.wet;
        const float highG = highPass.g, highGain = highPass.inputGain, highDry = 1.0f - highPass.wet,
                    highWet = highPass.wet;
        for (int32_t i = 0; i < n; ++i)
        {
            bool gate = false;
            const float d = drive(gate);
            // The low-pass runs at twice the rate: the mid-point between samples first, its output
            // dropped, then the sample itself.
            const float mid = std::min(1.0f, std::max(-1.0f, (previousDrive + d) * 0.5f));
            low.step(mid, lowG, lowGain);
            previousDrive = d;
            const float y = std::min(1.0f, std::max(-1.0f, d));
            low.step(y, lowG, lowGain);
            const float lowOut = y * lowDry + low.s4 * lowWet;
            high.step(lowOut, highG, highGain);
            const float highOut = lowOut * highDry + (high.s1 - high.u) * highWet;
            emit(i, fade() * highOut, gate);
        }
        low.store(lowPass);
        high.store(highPass);
    }

    float samplePeriod = 1.0f / 48000.0f;
    ResonatorParams params;
    DrumFilter lowPass;
    DrumFilter highPass;
    WaveTableReader noise;
    float phase1 = 0.75f, phase2 = 0.75f, phase3 = 0.75f;
    float amplitude1 = 1.0f, amplitude2 = 1.0f, amplitude3 = 1.0f;
    float increment1 = 0.0f, increment2 = 0.0f, increment3 = 0.0f;
    float attackLevel1 = 0.0f, attackLevel23 = 0.0f;
    float elapsed = 0.0f, elapsed1 = 0.0f;
    float fadeInLevel = 0.0f, fadeInStep = 1.0f, flam = 0.0f;
    float previousDrive = 0.0f;
    const float* table = nullptr;

private:
    /** One channel of a DrumFilter without resonance, as DrumFilter::process steps it with k = 0:
        nothing feeds back into the cubic, so each step's stages only wait for their own inputs and
        the steps of successive samples overlap. The filters' cutoffs are fixed for the note, so
        their envelopes are not run. */
    struct Stages
    {
        float u, s1, s2, s3, s4, dither;

        static Stages of(const DrumFilter& f)
        {
            const float* s = f.left;
            return Stages{s[DrumFilter::previousInput], s[DrumFilter::stage1], s[DrumFilter::stage2],
                          s[DrumFilter::stage3],        s[DrumFilter::stage4], f.dither};
        }

        void store(DrumFilter& f) const
        {
            float* s = f.left;
            s[DrumFilter::previousInput] = u;
            s[DrumFilter::stage1] = s1;
            s[DrumFilter::stage2] = s2;
            s[DrumFilter::stage3] = s3;
            s[DrumFilter::stage4] = s4;
            s[DrumFilter::bandPass] = s4 - s2;
            s[DrumFilter::highPass] = s1 - u;
            f.dither = dither;
        }

        /** With k = 0 the feedback term k × s4 is +0 or −0, which leaves the sum it is taken from as
            it was: the step is DrumFilter's operation for operation. */
        void step(float x, float g, float inputGain)
        {
            float v = inputGain * x + dither + 1.0e-8f;
            if (std::abs(v) >= 2.0f) v = v > 0.0f ? 2.0f : -2.0f;
            v = v - v * v * v * (1.0f / 12.0f);
            const float n1 = (u + v - 2.0f * s1) * g + s1;
            const float n2 = (s1 + n1 - 2.0f * s2) * g + s2;
            const float n3 = (s2 + n2 - 2.0f * s3) * g + s3;
            const float n4 = (n3 + s3 - 2.0f * s4) * g + s4;
            u = v;
            s1 = n1;
            s2 = n2;
            s3 = n3;
            s4 = n4;
            dither = -dither;
        }
    };

    /** The three modes' sum for this sample, scaled into the clipper: the drive before it. */
    float drive(bool& gateOpen)
    {
        const float n = noise.read(params.frequency1);
        const float w = n * params.noise + 1.0f;
        float sum = 0.0f;
        bool firstPast = false, othersPast = false;
        const float t = elapsed - flam;
        if (t < 0.0f)
        {
        }
        else if (t < params.attack)
        {
            const float x = 1.0f - t / params.attack;
            sum += (1.0f - x * x) * attackLevel1;
        }
        else
        {
            sum += DrumSynthMath::readTable(table, phase1) * params.level1 * amplitude1;
            phase1 += w * increment1;
            amplitude1 *= params.decay1;
            if (amplitude1 < 1.0e-6f) amplitude1 = 0.0f;
            firstPast = true;
        }
        if (elapsed1 < params.attack)
        {
            const float x = 1.0f - elapsed1 / params.attack;
            sum += (1.0f - x * x) * attackLevel23;
        }
        else
        {
            sum += DrumSynthMath::readTable(table, phase3) * params.level3 * amplitude3 +
                   DrumSynthMath::readTable(table, phase2) * params.level2 * amplitude2;
            phase2 += increment2 * w;
            phase3 += increment3 * w;
            amplitude2 *= params.decay2;
            if (amplitude2 < 1.0e-6f) amplitude2 = 0.0f;
            amplitude3 *= params.decay3;
            if (amplitude3 < 1.0e-6f) amplitude3 = 0.0f;
            othersPast = true;
        }
        gateOpen = firstPast && othersPast;
        return sum * 0.25f * params.clip;
    }

    /** Steps the time and the fade-in; returns the output gain. */
    float fade()
    {
        elapsed += samplePeriod;
        elapsed1 += samplePeriod;
        fadeInLevel += fadeInStep;
        if (fadeInLevel > 1.0f)
        {
            fadeInLevel = 1.0f;
            fadeInStep = 0.0f;
        }
        return fadeInLevel * 3.0f;
    }
};
} // namespace Duzar::Ruzave
