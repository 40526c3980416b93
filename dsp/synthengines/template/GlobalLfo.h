#pragma once

#include "dsp/synthengines/template/LfoShape.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** The OB synth's LFO, one for the engine and one inside every voice: a phase running −1 … 1 by
    step per sample, eight shapes (sine, triangle, two ramps, square, two random shapes and a
    pitch stepper of up to 16 steps), a direction as scale and offset, a depth and an optional
    single cycle. A plain value: no heap, no lock. */
struct GlobalLfo
{
    static constexpr int32_t shapeSine = 0;
    static constexpr int32_t shapeTriangle = 1;
    static constexpr int32_t shapeRampUp = 2;
    static constexpr int32_t shapeRampDown = 3;
    static constexpr int32_t shapeSquare = 4;
    static constexpr int32_t shapeRandom = 5;
    static constexpr int32_t shapeSmoothRandom = 6;
    static constexpr int32_t shapeStepper = 7;
    static constexpr int32_t maxSteps = 16;
    /** The shapes of the options up to the stepper, in order: the sine falls first. */
    static constexpr LfoShape shapeOptions[] = {LfoShape::sineFalling, LfoShape::triangle,   LfoShape::rampUp,
                                                LfoShape::rampDown,    LfoShape::square,     LfoShape::randomHeld,
                                                LfoShape::randomGlide};

    /** One sample: the output (shape · scale + offset) · depth; frozen once a single cycle ended. */
    float tick()
    {
        float p = phase;
        // Tested, not added: adding a zero every sample would lengthen the phase's chain.
        if (pendingOffset != 0.0f)
        {
            p += pendingOffset;
            pendingOffset = 0.0f;
        }
        if (p >= 1.0f)
        {
            if (oneShot) stopped = true;
            p -= 2.0f;
            if (shape == shapeRandom || shape == shapeSmoothRandom) drawRandom();
        }
        phase = p + step;
        if (stopped) return output;
        output = (shapeAt(p) * scale + offset) * depth;
        return output;
    }

    /** A voice's tick: nothing (0) while the start delay lasts, then tick's value times the
        fade-in gain, which rises by rampStep per sample up to 1. */
    float tickVoice()
    {
        if (delay > 0)
        {
            --delay;
            return 0.0f;
        }
        const bool wasStopped = stopped;
        const float shaped = tick();
        if (wasStopped || stopped) return output;
        output = shaped * rampGain;
        rampGain += rampStep;
        if (rampGain > 1.0f)
        {
            rampGain = 1.0f;
            rampStep = 0.0f;
        }
        return output;
    }

    /** count ticks into out; the same as count calls of tick, with the state kept in registers and
        the shape chosen once for the run. */
    void fill(float* out, int64_t count)
    {
        if (count <= 0) return;
        if (oneShot || stopped)
        {
            // A single cycle may stop inside the run: sample by sample.
            GlobalLfo lfo = *this;
            for (int64_t i = 0; i < count; ++i)
                out[i] = lfo.tick();
            *this = lfo;
            return;
        }
        switch (shape)
        {
        case shapeSine:
            return fillWith<shapeSine>(out, count);
        case shapeTriangle:
            return fillWith<shapeTriangle>(out, count);
        case shapeRampUp:
            return fillWith<shapeRampUp>(out, count);
        case shapeRampDown:
            return fillWith<shapeRampDown>(out, count);
        case shapeSquare:
            return fillWith<shapeSquare>(out, count);
        case shapeRandom:
            return fillWith<shapeRandom>(out, count);
        case shapeSmoothRandom:
            return fillWith<shapeSmoothRandom>(out, count);
        case shapeStepper:
            return fillWith<shapeStepper>(out, count);
        default:
            return fillWith<-1>(out, count);
        }
    }

    /** The shape's value 0 … 1 at phase p (−1 … 1). */
    float shapeAt(float p) const
    {
        if (shape == shapeStepper) return stepValues[stepIndex(p)];
        return lfoShapeValue(lfoShapeOption(shapeOptions, shape), p, random, previousRandom);
    }
    /** The stepper's step at phase p. The phase stays inside −1 … 1, so the step is inside the
        count; held there all the same, as a count or phase from outside must never read past
        the table. */
    int32_t stepIndex(float p) const
    {
        const float s = (p + 1.0f) * stepCount * 0.5f;
        return s >= 1.0f ? (s < float(maxSteps - 1) ? int32_t(s) : maxSteps - 1) : 0;
    }
    /** A run of one shape without a single cycle: tick's arithmetic, the shape's branch hoisted. */
    template <int32_t Shape> void fillWith(float* out, int64_t count)
    {
        // Plain locals: out could alias this record, which would keep every value in memory.
        float p = phase + pendingOffset;
        pendingOffset = 0.0f;
        const float s = step, sc = scale, of = offset, dp = depth;
        float now = random, before = previousRandom;
        float steps[maxSteps];
        if constexpr (Shape == shapeStepper)
            for (int32_t j = 0; j < maxSteps; ++j)
                steps[j] = stepValues[j];
        const float count2 = stepCount * 0.5f;
        float value = output;
        constexpr LfoShape kind = lfoShapeOption(shapeOptions, Shape);
        for (int64_t i = 0; i < count; ++i)
        {
            if (p >= 1.0f)
            {
                p -= 2.0f;
                if constexpr (Shape == shapeRandom || Shape == shapeSmoothRandom)
                {
                    drawRandom();
                    now = random;
                    before = previousRandom;
                }
            }
            float w;
            if constexpr (Shape == shapeStepper)
            {
                const float k = (p + 1.0f) * count2;
                w = steps[k >= 1.0f ? (k < float(maxSteps - 1) ? int32_t(k) : maxSteps - 1) : 0];
            }
            else
                w = lfoShapeValue(kind, p, now, before);
            value = (w * sc + of) * dp;
            out[i] = value;
            p += s;
        }
        phase = p;
        output = value;
    }

    /** The random shapes' next value: the current one becomes the previous one. */
    void drawRandom();
    /** Back to the cycle's start, running again after a single cycle. */
    void restart()
    {
        phase = -1.0f;
        stopped = false;
    }

    float step = 0.0f;
    float phase = -1.0f;
    float pendingOffset = 0.0f;
    float random = 0.0f;
    float previousRandom = 0.0f;
    int32_t shape = shapeSine;
    float depth = 1.0f;
    float scale = 1.0f;
    float offset = 0.0f;
    float output = 0.0f;
    bool oneShot = false;
    bool stopped = false;
    /** A voice's fade-in: output factor 0 … 1, its rise per sample, samples before it starts. */
    float rampGain = 1.0f;
    float rampStep = 0.0f;
    int32_t delay = 0;
    float stepCount = 2.0f;
    float stepValues[maxSteps] = {};
};
} // namespace Duzar::Ruzave
