/*
 * Synthesises one drum note as summed table-read partials. A block of parameters is turned once,
 * by start, into per-sample steps, depths and a render mode; the mode then selects one
 * instantiation of the render template, through renderSample for a single sample or renderBlock
 * for many. Each sample reads the partials at the current phases, advances them, then moves the
 * envelopes for the next sample. Rendering calls neither wrapPhases nor updateRenderMode: both are
 * left to the caller, between stretches of samples. The note must be started first, since the
 * table pointers are null until then.
 */
#pragma once

#include "dsp/foundation/Random.h"
#include "dsp/foundation/TarnEffect.h"
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynthBlocks.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** The modal model's block, filled by the engine. */
struct DrumSynth::ModalParams
{
    float level = 0.0f;
    // In Hz: start multiplies it by the sample period to get cycles per sample.
    float frequency = 0.0f;
    // In seconds, as is fadeInTime; 0 skips the attack ramp altogether.
    float attackTime = 0.0f;
    float fadeInTime = 0.0f;
    // Starting value of the spike envelope, which then moves towards 1, so 1 means no spike.
    float spike = 0.0f;
    float spikeCompensation = 0.0f;
    float spikeDecay = 0.0f;
    float harmonicLevel = 0.0f;
    float harmonicDecay = 0.0f;
    // Factor from each partial to the next higher one, applied once already for the first.
    float harmonicHigh = 0.0f;
    float harmonicWidth = 0.0f;
    int32_t spectrum = 0;
    // Fraction of the remaining distance covered per sample, as are spikeDecay and pitchDecay.
    float harmonizeSpeed = 0.0f;
    // Multiple of the settled pitch at which the note begins; 1 gives no glide.
    float pitchStart = 0.0f;
    float pitchDecay = 0.0f;
    float fm1Amount = 0.0f;
    // A ratio to the note's pitch, not a frequency in Hz; the same holds for fm2Frequency.
    float fm1Frequency = 0.0f;
    float fm1Shape = 0.0f;
    float fm1Decay = 0.0f;
    // Used only as a flag: any value but 0 makes the modulator follow the gliding pitch.
    float fm1PitchTrack = 0.0f;
    float fm2Amount = 0.0f;
    float fm2Frequency = 0.0f;
    float fm2Shape = 0.0f;
    float fm2Decay = 0.0f;
    uint8_t fm2PitchTrack = 0;
    uint8_t fm2ToFm1 = 0;
    float distortion = 0.0f;
    float distortionDecay = 0.0f;
};

/** A base partial and five higher ones whose ratios glide from an inharmonic to a harmonic set, with
    a falling pitch, two frequency modulators, a detuned second set for the right channel, a spike,
    drive and a click. Seven render modes leave out what can no longer be heard. */
struct DrumSynth::ModalModel
{
    // Leaves out the base partial, so the amplitude and ratio arrays hold one element more, with
    // the base at index 0.
    static constexpr int32_t partialCount = 5;

    void start(const ModalParams& block, float period, float pitchFactor)
    {
        // The A sets are the ratios at the start of the note and the B sets those it glides to;
        // index 0 is the base.
        static constexpr float kettleA[6] = {1.0f, 1.5f, 2.0f, 2.44f, 2.9f, 3.35f};
        static constexpr float kettleB[6] = {1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 3.5f};
        static constexpr float congaA[6] = {1.0f, 1.62555f, 2.42291f, 3.2511f, 4.27753f, 6.72687f};
        static constexpr float congaB[6] = {1.0f, 1.5f, 2.5f, 3.0f, 4.0f, 6.0f};
        static constexpr float detunes[partialCount] = {1.02f, 0.98f, 1.02f, 0.97f, 1.01f};

        renderMode = startMode(block);
        sineTable = sineLikeTable();
        cubedTable = cubedSineTable();
        samplePeriod = period;
        params = block;
        spikeEnvelope = block.spike;
        // Cycles per sample: 480 Hz at a period of 1/48000 and a pitch factor of 1 gives 0.01.
        baseFrequency = period * pitchFactor * block.frequency;
        currentPitch = baseFrequency * block.pitchStart;
        basePhase = 0.75f;
        float high = 1.0f;
        for (int i = 0; i < partialCount; ++i)
        {
            phases1[i] = 0.0f;
            phases2[i] = 0.0f;
            // Multiplied before use, so with harmonicLevel 0.5 and harmonicHigh 0.5 the five
            // amplitudes are 0.25, 0.125, 0.0625 and so on.
            high *= block.harmonicHigh;
            amplitudes[i + 1] = block.harmonicLevel * high;
        }
        amplitudes[0] = 1.0f;
        drive.init(0, 1.5f);
        fm1Phase = fm2Phase = 0.0f;
        crossfade = 0.0f;
        elapsed = 0.0f;
        noiseState = 0.0f;
        // Cutoff of the modulator noise in cycles per sample. The limit acts in Hz, before the
        // period is applied: 200 Hz with a ratio of 150 would be 30000 and is held at 22000.
        const float f =
            std::min(22000.0f, std::max(0.0f, pitchFactor * block.frequency * block.fm2Frequency)) * period;
        noiseCoefficient = onePoleCoefficient(f);
        // The amount is squared for finer control near 0: at 48 kHz an amount of 1 gives a depth
        // of 0.336 and 0.5 gives 0.084.
        fm1Depth = 7.0e-6f / period * block.fm1Amount * block.fm1Amount;
        fm2Depth = 7.0e-6f / period * block.fm2Amount * block.fm2Amount;
        // Any spectrum other than 1 takes the kettle ratios.
        const bool conga = block.spectrum == 1;
        for (int i = 0; i < 6; ++i)
        {
            setA[i] = conga ? congaA[i] : kettleA[i];
            setB[i] = conga ? congaB[i] : kettleB[i];
        }
        // Zero needs its own branch, as the step below divides by the time.
        if (block.fadeInTime == 0.0f)
        {
            fadeInLevel = 1.0f;
            fadeInStep = 0.0f;
        }
        else
        {
            fadeInLevel = 0.0f;
            // A fade-in of 0.01 s at 48 kHz rises by 1/480 per sample.
            fadeInStep = period / block.fadeInTime;
        }
        fm2ModulatesFm1 = block.fm2ToFm1 != 0;
        fm1TracksPitch = block.fm1PitchTrack != 0.0f;
        fm2TracksPitch = block.fm2PitchTrack != 0;
        outputGain = block.level * block.spikeCompensation;
        for (int i = 0; i < partialCount; ++i)
            detune[i] = 1.0f + block.harmonicWidth * (detunes[i] - 1.0f);
    }

    /** The render mode start chooses for block, from what it will sound. */
    static int32_t startMode(const ModalParams& b)
    {
        const bool noHarmonics = b.harmonicLevel < 0.01f;
        const bool noFm1 = b.fm1Amount < 0.01f, noFm2 = b.fm2Amount < 0.01f;
        int32_t mode;
        // The numbers chosen here are the case labels of renderSample, renderBlock and
        // updateRenderMode; a change to one must be made in all of them.
        if (b.harmonicWidth < 0.01f)
        {
            mode = noHarmonics ? 3 : 1;
            if (noFm1 && noFm2) mode = noHarmonics ? 5 : 4;
            // Comes after the modulator test, which may already have replaced mode 1 by 4 or 5;
            // only a patch with both partials and modulators can drop the drive here.
            if (mode == 1 && b.distortion < 0.01f) mode = 2;
        }
        else if (noHarmonics)
            mode = b.distortion < 0.01f ? 2 : 1;
        else
            mode = noFm1 && noFm2 ? 6 : 0;
        return mode;
    }

    /** The voice cost the engine budgets for block. */
    static float costEstimate(const ModalParams& b)
    {
        // The same 0.01 thresholds as in startMode; keep the two in step, or the budget no longer
        // matches the mode chosen.
        const bool noHarmonics = b.harmonicLevel < 0.01f;
        const bool noFm1 = b.fm1Amount < 0.01f, noFm2 = b.fm2Amount < 0.01f;
        float cost;
        if (b.harmonicWidth >= 0.01f)
            cost = noFm1 && noFm2 ? 58.333332f : 66.666664f;
        else
        {
            cost = noHarmonics ? 50.0f : 58.333332f;
            if (noFm1 && noFm2) cost = noHarmonics ? 33.333332f : 41.666668f;
        }
        // The exact comparison works because cost was assigned from this very literal; altering
        // one of them alone would disable the reduction.
        if (cost == 58.333332f && b.distortion < 0.01f) cost = 50.0f;
        return cost;
    }

    // Rendering only ever adds to the phases, so this has to be called regularly during a note.
    // Dropping whole cycles leaves the position within the cycle as it was, up to rounding.
    void wrapPhases()
    {
        // All phases are kept small, the second set and the modulators too, so that none outgrows
        // what the table index can hold over a long note.
        basePhase = wrapped(basePhase);
        for (int i = 0; i < partialCount; ++i)
        {
            phases1[i] = wrapped(phases1[i]);
            phases2[i] = wrapped(phases2[i]);
        }
        fm1Phase = wrapped(fm1Phase);
        fm2Phase = wrapped(fm2Phase);
    }

    void renderSample(float& outL, float& outR)
    {
        switch (renderMode)
        {
        // Partials, second set, modulators, drive.
        case 0:
            render<true, true, true, true>(outL, outR);
            break;
        case 6:
            render<true, true, false, true>(outL, outR);
            break;
        case 1:
            render<true, false, true, true>(outL, outR);
            break;
        case 2:
            render<true, false, true, false>(outL, outR);
            break;
        case 4:
            render<true, false, false, true>(outL, outR);
            break;
        case 3:
            render<false, false, true, true>(outL, outR);
            break;
        default:
            render<false, false, false, true>(outL, outR);
            break;
        }
    }

    /** n samples: emit(i, left, right) for each, under the render mode of the block, chosen once. */
    template <class Emit> void renderBlock(int32_t n, Emit&& emit)
    {
        // The mode is read once per call, so a change made by updateRenderMode takes effect from
        // the next block.
        switch (renderMode)
        {
        case 0:
            renderLoop<true, true, true, true>(n, emit);
            break;
        case 6:
            renderLoop<true, true, false, true>(n, emit);
            break;
        case 1:
            renderLoop<true, false, true, true>(n, emit);
            break;
        case 2:
            renderLoop<true, false, true, false>(n, emit);
            break;
        case 4:
            renderLoop<true, false, false, true>(n, emit);
            break;
        case 3:
            renderLoop<false, false, true, true>(n, emit);
            break;
        default:
            renderLoop<false, false, false, true>(n, emit);
            break;
        }
    }

    // Moves the note to a cheaper mode as its parts decay. It judges the state as rendering left
    // it, so it belongs between blocks, not inside one.
    void updateRenderMode()
    {
        bool alive = false;
        // Starts at 1 because the base amplitude stays at 1 and would keep the result true for the
        // whole note.
        for (int i = 1; i <= partialCount; ++i)
            alive = alive || amplitudes[i] > 1.0e-4f;
        // The depths scale the modulators' effect on the phase step, so below this limit the pitch
        // moves by about one part in 100,000.
        const bool fmGone = fm1Depth < 1.0e-5f && fm2Depth < 1.0e-5f;
        switch (renderMode)
        {
        case 0:
        case 1:
        case 2:
        case 4:
        case 6:
            // Tested before the other cases: once the partials are inaudible, only the base modes
            // 3 and 5 remain to choose from.
            if (!alive)
                renderMode = fmGone ? 5 : 3;
            else if (renderMode == 0 && fmGone)
                renderMode = 6;
            else if (renderMode == 1 && params.distortion < 1.0e-5f)
                renderMode = 2;
            break;
        case 3:
            if (fmGone) renderMode = 5;
            break;
        default:
            break;
        }
        // These writes change the model's own copy of the block; start copies a complete block
        // again, so they do not carry over to the next note.
        if (fm1Depth < 1.0e-8f) params.fm1Decay = 0.0f;
        if (fm2Depth < 1.0e-8f) params.fm2Decay = 0.0f;
        if (params.distortion < 1.0e-8f) params.distortionDecay = 0.0f;
        if (!alive) params.harmonicDecay = 0.0f;
    }

    int32_t renderMode = 5;
    float samplePeriod = 1.0f / 48000.0f;
    ModalParams params;
    float spikeEnvelope = 1.0f;
    float currentPitch = 0.0f;
    float basePhase = 0.75f;
    float phases1[partialCount] = {};
    float phases2[partialCount] = {};
    // Index 0 is the base, which does not decay; partial i of the phase arrays has its amplitude
    // at i + 1.
    float amplitudes[partialCount + 1] = {};
    DriveShaper drive;
    float fm1Phase = 0.0f, fm2Phase = 0.0f;
    float crossfade = 0.0f;
    float elapsed = 0.0f;
    float noiseState = 0.0f, noiseCoefficient = 0.0f;
    float setA[6] = {}, setB[6] = {};
    float baseFrequency = 0.0f;
    float fadeInLevel = 1.0f, fadeInStep = 0.0f;
    float fm1Depth = 0.0f, fm2Depth = 0.0f;
    bool fm2ModulatesFm1 = false;
    bool fm1TracksPitch = false, fm2TracksPitch = false;
    float outputGain = 0.0f;
    float detune[partialCount] = {};
    /** The shared tables, looked up once per note. */
    const float* sineTable = nullptr;
    const float* cubedTable = nullptr;

private:
    template <bool Partials, bool Stereo, bool Fm, bool Shaped, class Emit>
    void renderLoop(int32_t n, Emit& emit)
    {
        // With the partials the model runs on a local copy, which the table reads cannot alias, so
        // that its state stays in registers; the base partial alone has too little state for the
        // copy to pay.
        if constexpr (Partials)
        {
            // The copy is written back after the last sample, so emit must not change this model:
            // its changes would be overwritten, and what it reads here is the state from before
            // the block.
            ModalModel m = *this;
            m.renderChunks<Partials, Stereo, Fm, Shaped>(n, emit);
            *this = m;
        }
        else
            renderChunks<Partials, Stereo, Fm, Shaped>(n, emit);
    }

    template <bool Partials, bool Stereo, bool Fm, bool Shaped, class Emit>
    void renderChunks(int32_t n, Emit& emit)
    {
        // The noise the modulators draw comes from the shared generator in one call per chunk,
        // exactly as many values as the chunk's samples past the attack.
        constexpr int32_t chunk = 64;
        ModalModel& m = *this;
        float noise[chunk];
        for (int32_t start = 0; start < n; start += chunk)
        {
            const int32_t count = std::min(chunk, n - start);
            // Without modulators the buffer stays unfilled, which is harmless as render asks for
            // noise only in its modulator branch.
            const float* draw = noise;
            if constexpr (Fm)
            {
                int32_t draws = 0;
                // Repeats the additions render will make to elapsed, on a copy and in the same
                // order, so both see the attack end at the same sample. If only one of them
                // changed, draw could run past the values filled in.
                float e = m.elapsed;
                for (int32_t i = 0; i < count; ++i)
                {
                    draws += e < m.params.attackTime ? 0 : 1;
                    e += m.samplePeriod;
                }
                fillRandomBipolar(noise, draws);
            }
            for (int32_t i = 0; i < count; ++i)
            {
                float l, r;
                m.render<Partials, Stereo, Fm, Shaped>(l, r, [&] { return *draw++; });
                emit(start + i, l, r);
            }
        }
    }

    // Returns the fraction of a cycle in [0, 1): 3.75 gives 0.75 and −0.25 gives 0.75. The offset
    // also matters for tiny negative phases: −1e-9 becomes 100 and so 0, where subtracting the
    // floor directly would round to 1.
    static float wrapped(float p)
    {
        const float q = p + 100.0f;
        return q - std::floor(q);
    }

    /** Partials: the five above the base; Stereo: the detuned second set on the right; Fm: the
        two modulators; Shaped: the drive. */
    template <bool Partials, bool Stereo, bool Fm, bool Shaped> void render(float& outL, float& outR)
    {
        render<Partials, Stereo, Fm, Shaped>(outL, outR, [] { return randomBipolar(); });
    }

    /** The same, the modulators' noise drawn from nextNoise(). */
    template <bool Partials, bool Stereo, bool Fm, bool Shaped, class Noise>
    void render(float& outL, float& outR, Noise&& nextNoise)
    {
        // The second set is rendered inside the partials' loop, so it cannot exist without them.
        static_assert(!(Stereo && !Partials));
        const float* table = sineTable;
        float left, right;
        // During the attack only elapsed and the fade-in advance; phases, pitch and envelopes wait
        // for its end. An attack time of 0 fails this test at once, so the division below never
        // sees it.
        if (elapsed < params.attackTime)
        {
            // Falls from 1 to 0, giving a rise that flattens towards the spike level: halfway
            // through, x is 0.5 and the output 0.75 of it.
            const float x = 1.0f - elapsed / params.attackTime;
            left = right = (1.0f - x * x) * spikeEnvelope;
        }
        else
        {
            float e = 1.0f;
            if constexpr (Fm)
            {
                // One-pole low-pass on the noise, run on each sample past the attack whatever
                // fm2Shape is, so the number of draws stays predictable for renderChunks.
                noiseState += (nextNoise() - noiseState) * noiseCoefficient;
                const float m2 = (1.0f - params.fm2Shape) * DrumSynthMath::readTable(table, fm2Phase) +
                                 params.fm2Shape * noiseState;
                fm2Phase += (fm2TracksPitch ? currentPitch : baseFrequency) * params.fm2Frequency;
                const float m1 = (1.0f - params.fm1Shape) * DrumSynthMath::readTable(table, fm1Phase) +
                                 params.fm1Shape * DrumSynthMath::readTable(cubedTable, fm1Phase);
                // The second modulator goes to one place only. With fm2Depth 0.3 and m2 0.5 it
                // either scales the first modulator's step by 1.15 or adds 0.15 to e.
                const float r1 = fm2ModulatesFm1 ? fm2Depth : 0.0f;
                const float r2 = fm2ModulatesFm1 ? 0.0f : fm2Depth;
                fm1Phase +=
                    (1.0f + r1 * m2) * (fm1TracksPitch ? currentPitch : baseFrequency) * params.fm1Frequency;
                // Scales the step of the base and all partials alike, so their ratios hold under
                // modulation. A sum below −1 makes it negative and runs the phases backwards,
                // which wrapped allows for.
                e = 1.0f + m1 * fm1Depth + m2 * r2;
            }
            const float step = currentPitch * e;
            const float gain = spikeEnvelope;
            // The drive comes before the gain and amplitude, so the spike does not alter how hard
            // the signal is shaped. Each partial is shaped by itself, not the sum.
            left = shapeWith<Shaped, Partials>(DrumSynthMath::readTable(table, basePhase)) * gain *
                   amplitudes[0];
            right = left;
            basePhase += (crossfade * setB[0] + (1.0f - crossfade) * setA[0]) * step;
            if constexpr (Partials)
            {
                for (int i = 0; i < partialCount; ++i)
                {
                    // Halfway through the glide, conga's first higher partial has 0.5 × 1.5 + 0.5
                    // × 1.62555 = 1.562775.
                    const float ratio = crossfade * setB[i + 1] + (1.0f - crossfade) * setA[i + 1];
                    left += amplitudes[i + 1] * gain *
                            shapeWith<Shaped, Partials>(DrumSynthMath::readTable(table, phases1[i]));
                    DrumSynthMath::decay(amplitudes[i + 1], params.harmonicDecay);
                    phases1[i] += ratio * step;
                    if constexpr (Stereo)
                    {
                        right += amplitudes[i + 1] * gain *
                                 shapeWith<Shaped, Partials>(DrumSynthMath::readTable(table, phases2[i]));
                        phases2[i] += ratio * step * detune[i];
                    }
                }
                // Must follow the loop: the earlier assignment took the base alone, before the
                // partials were added to the left.
                if constexpr (!Stereo) right = left;
            }
            crossfade += (1.0f - crossfade) * params.harmonizeSpeed;
            spikeEnvelope += (1.0f - spikeEnvelope) * params.spikeDecay;
            // Closes a fixed fraction of the gap: from 4 times the base pitch with a decay of 0.5
            // it goes to 2.5, then 1.75.
            currentPitch += (baseFrequency - currentPitch) * params.pitchDecay;
            if constexpr (Fm)
            {
                DrumSynthMath::decay(fm1Depth, params.fm1Decay);
                DrumSynthMath::decay(fm2Depth, params.fm2Decay);
            }
            if constexpr (Shaped) DrumSynthMath::decay(params.distortion, params.distortionDecay);
        }
        elapsed += samplePeriod;
        fadeInLevel += fadeInStep;
        // Stopping the step at the limit keeps the level at exactly 1 for the rest of the note.
        if (fadeInLevel > 1.0f)
        {
            fadeInLevel = 1.0f;
            fadeInStep = 0.0f;
        }
        const float h = fadeInLevel * outputGain;
        outL = left * h;
        outR = right * h;
    }

    /** Branchless clamps pay where many partials are shaped; the base partial alone clips too
        rarely for its branch to be mispredicted. */
    template <bool Shaped, bool Branchless> float shapeWith(float x) const
    {
        if constexpr (!Shaped)
            return x;
        else if constexpr (Branchless)
            return symmetricDrive(1.5f, x, params.distortion);
        else
        {
            const float a = params.distortion;
            // Scaled up by 1.5 before the curve and back down after it, the same drive the
            // branchless path is given; the clamp then bounds the result to ±1.
            const float y = DriveShaper::symmetricCurve(1.5f * x, a * a) * (1.0f / 1.5f);
            return std::min(1.0f, std::max(-1.0f, y));
        }
    }
};
} // namespace Duzar::Ruzave
