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

        const float d = sum * 0.25f * params.clip;
        // The low-pass runs at twice the rate: the mid-point between samples first, its output
        // dropped, then the sample itself.
        float mid = std::min(1.0f, std::max(-1.0f, (previousDrive + d) * 0.5f));
        lowPass.processMono(mid, true);
        previousDrive = d;
        float y = std::min(1.0f, std::max(-1.0f, d));
        lowPass.processMono(y, true);
        highPass.processMono(y, true);

        elapsed += samplePeriod;
        elapsed1 += samplePeriod;
        fadeInLevel += fadeInStep;
        if (fadeInLevel > 1.0f)
        {
            fadeInLevel = 1.0f;
            fadeInStep = 0.0f;
        }
        return fadeInLevel * 3.0f * y;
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
};
} // namespace Duzar::Ruzave
