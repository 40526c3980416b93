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

    /** n samples: emit(i, sample, gateOpen) for each. The modes of a stretch of samples come
        first, then each filter over the stretch (Stages). */
    template <class Emit> void renderBlock(int32_t n, Emit&& emit)
    {
        constexpr int32_t chunk = 64;
        // Two low-pass steps a sample; the vector passes read up to three values past the end.
        alignas(16) float lowIn[2 * chunk + 4], lowU[2 * chunk + 4], lowS4[2 * chunk];
        alignas(16) float lowOut[chunk + 4], highU[chunk + 4], highS1[chunk];
        float gains[chunk];
        bool gates[chunk];
        Stages low = Stages::of(lowPass), high = Stages::of(highPass);
        const float lowDry = 1.0f - lowPass.wet, lowWet = lowPass.wet;
        const float highDry = 1.0f - highPass.wet, highWet = highPass.wet;
        for (int32_t start = 0; start < n; start += chunk)
        {
            const int32_t m = std::min(chunk, n - start);
            modes(m, lowIn, gains, gates);
            low.cubic(lowIn, 2 * m, lowPass.inputGain, lowU);
            low.allStages(lowU, 2 * m, lowPass.g, lowS4);
            for (int32_t i = 0; i < m; ++i)
                lowOut[i] = lowIn[2 * i + 1] * lowDry + lowS4[2 * i + 1] * lowWet;
            high.cubic(lowOut, m, highPass.inputGain, highU);
            high.firstStage(highU, m, highPass.g, highS1);
            for (int32_t i = 0; i < m; ++i)
                emit(start + i, gains[i] * (lowOut[i] * highDry + (highS1[i] - highU[i]) * highWet),
                     gates[i]);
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
    /** One channel of a DrumFilter without resonance, stepped as DrumFilter::process steps it
        with k = 0, operation for operation: k × s4 is then +0 or −0, which leaves the sum it is
        taken from as it was. Nothing feeds back into the cubic, so the cubic runs over a stretch
        of inputs four at a time, and the four stages of a step share a vector, stage j + 1 one step
        behind stage j: its inputs, the outputs of stage j at the two steps before, are then the
        vectors before, and each vector step moves all four stages. The filters' cutoffs are fixed
        for the note, so their envelopes are not run. */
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

        /** The cubic of count inputs x (readable to a multiple of four past count) into out. */
        void cubic(float* x, int32_t count, float inputGain, float* out)
        {
            for (int32_t t = count; t % 4 != 0; ++t)
                x[t] = 0.0f;
            // The dither changes sign every step.
            const __m128 dithers = _mm_setr_ps(dither, -dither, dither, -dither);
            const __m128 gain = _mm_set1_ps(inputGain), limit = _mm_set1_ps(2.0f);
            for (int32_t t = 0; t < count; t += 4)
            {
                __m128 v = _mm_add_ps(_mm_add_ps(_mm_mul_ps(gain, _mm_load_ps(x + t)), dithers),
                                      _mm_set1_ps(1.0e-8f));
                // |v| ≥ 2 becomes ±2; NaN passes, as the scalar test lets it (v is the second operand).
                v = _mm_min_ps(limit, _mm_max_ps(_mm_set1_ps(-2.0f), v));
                _mm_store_ps(out + t, _mm_sub_ps(v, _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(v, v), v),
                                                               _mm_set1_ps(1.0f / 12.0f))));
            }
            if (count % 2 != 0) dither = -dither;
        }

        /** The four stages over count steps on the cubic's outputs c; stage 4 of each step to last. */
        void allStages(const float* c, int32_t count, float g, float* last)
        {
            if (count <= 0) return;
            __m128 state = _mm_setr_ps(s1, s2, s3, s4);
            // The inputs of the step before; stage 1's is the last cubic output.
            __m128 before = _mm_set_ss(u);
            const __m128 gv = _mm_set1_ps(g);
            const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
            auto step = [&]<bool edge>(int32_t t)
            {
                const __m128 shifted = _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(state), 4));
                const __m128 in = _mm_move_ss(shifted, _mm_set_ss(!edge || t < count ? c[t] : 0.0f));
                __m128 next = _mm_add_ps(
                    _mm_mul_ps(_mm_sub_ps(_mm_add_ps(before, in), _mm_add_ps(state, state)), gv), state);
                if constexpr (edge)
                {
                    // Lane j runs steps j … count − 1 + j.
                    const __m128i now = _mm_set1_epi32(t);
                    const __m128 on = _mm_castsi128_ps(
                        _mm_andnot_si128(_mm_cmpgt_epi32(lanes, now),
                                         _mm_cmpgt_epi32(_mm_add_epi32(lanes, _mm_set1_epi32(count)), now)));
                    next = _mm_or_ps(_mm_and_ps(on, next), _mm_andnot_ps(on, state));
                }
                before = in;
                state = next;
                if (!edge || t >= 3) last[t - 3] = _mm_cvtss_f32(_mm_shuffle_ps(state, state, 3));
            };
            const int32_t fill = std::min(3, count);
            for (int32_t t = 0; t < fill; ++t)
                step.template operator()<true>(t);
            for (int32_t t = fill; t < count; ++t)
                step.template operator()<false>(t);
            for (int32_t t = std::max(fill, count); t < count + 3; ++t)
                step.template operator()<true>(t);
            alignas(16) float v[4];
            _mm_store_ps(v, state);
            s1 = v[0];
            s2 = v[1];
            s3 = v[2];
            s4 = v[3];
            u = c[count - 1];
        }

        /** Stage 1 alone over count steps on the cubic's outputs c, each step's value to first: the
            high-pass tap needs no more, and without feedback the later stages feed nothing, so
            they are not run. */
        void firstStage(const float* c, int32_t count, float g, float* first)
        {
            for (int32_t t = 0; t < count; ++t)
            {
                s1 = (u + c[t] - 2.0f * s1) * g + s1;
                u = c[t];
                first[t] = s1;
            }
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

    /** The three modes' phases and amplitudes, lanes 1, 3, 2 of the vectors, back into the state. */
    void storeModes(__m128 phase, __m128 amplitude)
    {
        alignas(16) float v[4], a[4];
        _mm_store_ps(v, phase);
        _mm_store_ps(a, amplitude);
        phase1 = v[0], phase3 = v[1], phase2 = v[2];
        amplitude1 = a[0], amplitude3 = a[1], amplitude2 = a[2];
    }

    /** The drive of m samples, as the low-pass takes it: lowIn gets the clipped mid-point before
        each sample and the clipped sample (the low-pass runs at twice the rate, its output at the
        mid-points dropped); gains the output gain and gates whether both attacks are over. Once
        they are, the three modes share a vector: the state lives in locals through the
        stretch, and an attack goes through drive with the state written back. */
    void modes(int32_t m, float* lowIn, float* gains, bool* gates)
    {
        __m128 phase = _mm_setr_ps(phase1, phase3, phase2, 0.0f);
        __m128 amplitude = _mm_setr_ps(amplitude1, amplitude3, amplitude2, 0.0f);
        const __m128 increment = _mm_setr_ps(increment1, increment3, increment2, 0.0f);
        const __m128 level = _mm_setr_ps(params.level1, params.level3, params.level2, 0.0f);
        const __m128 decay = _mm_setr_ps(params.decay1, params.decay3, params.decay2, 0.0f);
        WaveTableReader reader = noise;
        float now = elapsed, now1 = elapsed1, fadeLevel = fadeInLevel, fadeStep = fadeInStep;
        float previous = previousDrive;
        const float attack = params.attack, depth = params.noise, clip = params.clip,
                    pitch = params.frequency1;
        for (int32_t i = 0; i < m; ++i)
        {
            float d;
            const float t = now - flam;
            if (!(t < 0.0f) && !(t < attack) && !(now1 < attack))
            {
                const float w = reader.read(pitch) * depth + 1.0f;
                const __m128 p =
                    _mm_mul_ps(_mm_mul_ps(DrumSynthMath::readTables(table, phase), level), amplitude);
                const float others =
                    _mm_cvtss_f32(_mm_shuffle_ps(p, p, 1)) + _mm_cvtss_f32(_mm_shuffle_ps(p, p, 2));
                d = (0.0f + _mm_cvtss_f32(p) + others) * 0.25f * clip;
                phase = _mm_add_ps(phase, _mm_mul_ps(_mm_set1_ps(w), increment));
                amplitude = _mm_mul_ps(amplitude, decay);
                amplitude = _mm_and_ps(_mm_cmpnlt_ps(amplitude, _mm_set1_ps(1.0e-6f)), amplitude);
                gates[i] = true;
            }
            else
            {
                storeModes(phase, amplitude);
                elapsed = now;
                elapsed1 = now1;
                noise = reader;
                d = drive(gates[i]);
                reader = noise;
                phase = _mm_setr_ps(phase1, phase3, phase2, 0.0f);
                amplitude = _mm_setr_ps(amplitude1, amplitude3, amplitude2, 0.0f);
            }
            lowIn[2 * i] = std::min(1.0f, std::max(-1.0f, (previous + d) * 0.5f));
            previous = d;
            lowIn[2 * i + 1] = std::min(1.0f, std::max(-1.0f, d));
            now += samplePeriod;
            now1 += samplePeriod;
            fadeLevel += fadeStep;
            if (fadeLevel > 1.0f)
            {
                fadeLevel = 1.0f;
                fadeStep = 0.0f;
            }
            gains[i] = fadeLevel * 3.0f;
        }
        storeModes(phase, amplitude);
        noise = reader;
        elapsed = now;
        elapsed1 = now1;
        fadeInLevel = fadeLevel;
        fadeInStep = fadeStep;
        previousDrive = previous;
    }
};
} // namespace Duzar::Ruzave
