#pragma once

#include "dsp/synthengines/template/SineLikeTable.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** The state of one band-limited waveform generator. Discontinuities go into a 16-sample
    correction ring as band-limited impulses scaled by the jump; the output is the running sum of
    the ring, so a step leaves as a band-limited step and continuous change passes as per-sample
    differences, both 8 samples late. */
struct BandLimitedWave
{
    static constexpr int32_t ringSize = 16;
    /** Where a continuous difference enters the ring: the centre of the impulse. */
    static constexpr int32_t centreTap = 8;

    /** Silence with the ring, the levels and the pulse bookkeeping cleared. */
    void reset();

    /** Adds a jump that happened fraction (0 … 1 of a sample) before now as the band-limited
        impulse; returns how much of the jump the ring received (its taps' sum). */
    float insertJump(float jump, float fraction) { return insertJumpInto(ring, writeIndex, jump, fraction); }
    /** The same into a ring whose next slot to read is writeIndex. */
    static float insertJumpInto(float* ring, int32_t writeIndex, float jump, float fraction);
    /** The same without the sum, for a jump whose new level is booked as reached. */
    void addJump(float jump, float fraction) { addJumpInto(ring, writeIndex, jump, fraction); }
    static void addJumpInto(float* ring, int32_t writeIndex, float jump, float fraction);
    /** The same into slots laid out in reading order from at. */
    static float insertJumpAt(float* at, float jump, float fraction);
    /** The same without the sum. */
    static void addJumpAt(float* at, float jump, float fraction);
    /** The impulse as the jumps read it: for each of its 65 phases a row of its 16 taps, written
        twice over (the row above is 32 floats on); see ImpulseJumps. */
    static const float* impulseRows();
    /** Continuous change to a new naive level. */
    void moveTo(float level)
    {
        ring[(writeIndex + centreTap) & (ringSize - 1)] += level - lastLevel;
        lastLevel = level;
    }
    /** Takes this sample's ring entry into the integral and returns the integral. */
    float advance()
    {
        const float y = ring[writeIndex];
        ring[writeIndex] = 0.0f;
        writeIndex = (writeIndex + 1) & (ringSize - 1);
        integral += y;
        return integral;
    }

    int32_t writeIndex = 0;
    float ring[ringSize] = {};
    float previousPhase = 0.0f;
    /** The level the integral has been told so far. */
    float lastLevel = 0.0f;
    float integral = 0.0f;
    /** For the pulse-combining shapes: the pulse's level (−1/0/+1), its phase and its multiple of
        the main frequency. */
    float pulseState = 0.0f;
    float pulsePhase = 0.0f;
    float pulseMultiplier = 2.0f;
};

/** One sample of a waveform: the state, the shape's configured values, the phase (0 … 1, after
    the oscillator's update; a wrap shows as a phase below the previous one) and the increment. */
using WaveGenerator = float (*)(BandLimitedWave& wave, const float* shapeValue, float phase, float increment);

/** One output sample's sub-samples of a generator at a constant increment, as the oscillator keeps
    them between samples: the phase wraps at 1, each sub-sample leaves through a DC blocker, and the
    run records where the phase crossed an edge and where it last wrapped. */
struct WaveRun
{
    float phase = 0.0f;
    /** The phase the generator was last given. */
    float shapedPhase = 0.0f;
    bool wrapped = true;
    float dcState = 0.0f;
    // Results of the last run: the first sub-sample that crossed the edge and the last that
    // wrapped (−1: none), with the phase it wrapped to.
    int32_t crossing = -1;
    int32_t wrapIndex = -1;
    float wrapPhase = 0.0f;
    float out[4] = {};

    /** Where a run held in locals ended. */
    void keep(float endPhase, float endShapedPhase, float endDcState, bool endWrapped, int32_t firstCrossing,
              int32_t lastWrapIndex, float lastWrapPhase)
    {
        phase = endPhase;
        shapedPhase = endShapedPhase;
        dcState = endDcState;
        wrapped = endWrapped;
        crossing = firstCrossing;
        wrapIndex = lastWrapIndex;
        wrapPhase = lastWrapPhase;
    }
};

/** Renders one output sample's sub-samples into run: increment per sub-sample, DC coefficient,
    the phase at which a crossing counts. */
using WaveRunner = void (*)(BandLimitedWave& wave, const float* shapeValue, WaveRun& run, float increment,
                            float dcCoefficient, float edge);

/** W(x) = l·h / (−2(1 − h)·x − h) + l with h = 1/c: maps 0 to 0 and 1 to 1 and bends the more the
    larger c (above 1.01) is. */
struct RationalWarp
{
    void configure(float strength);
    float operator()(float x) const { return l * h / (slope * x - h) + l; }

    float h = 1.0f;
    float l = 1.0f;
    float slope = 0.0f;
};

/** The waveform of one of the nine basic shapes as its parameter s (0 … 1) sets it. */
struct WaveShape
{
    enum Shape : int32_t
    {
        saw = 0,
        square = 1,
        pulse = 2,
        sawPlusPulse1 = 3,
        sawTimesPulse2 = 4,
        sawTimesPulse3 = 5,
        sawTimesPulse4 = 6,
        triangle = 7,
        sine = 8,
        basicShapes = 9,
    };

    /** Chooses the generators and values of shape for s; shapes outside 0 … 8 give silence.
        The pulse multiple of the gated saws is the caller's to copy into its states. */
    void configure(int32_t shape, float s);

    WaveGenerator generator = nullptr;
    /** generator over 1, 2 and 4 sub-samples. */
    WaveRunner runners[3] = {};
    /** The ungapped, unhardened generator of the same shape. */
    WaveGenerator plain = nullptr;
    /** values[0] the shape value; values[1 … 3] the hardened sine's warp (h, l, slope). */
    float values[4] = {};
    float pulseMultiplier = 2.0f;
    /** The phase at which the sub oscillator counts a cycle. */
    float subEdgePhase = 0.5f;
};

/** Phase warp before the waveform, from the warp parameter g: off at g = 0.5 and near it. */
struct PhaseWarp
{
    void configure(float g);
    float operator()(float phase) const { return apply(*this, phase); }

    static float off(const PhaseWarp&, float phase) { return phase; }
    float (*apply)(const PhaseWarp&, float) = off;
    RationalWarp warp;
};

/** Top clip after the waveform, hard or with a soft knee, from the drive d and the knee k. */
struct TopClip
{
    void configure(float drive, float knee);
    void operator()(float& x) const { apply(*this, x); }

    static void off(const TopClip&, float&) {}
    void (*apply)(const TopClip&, float&) = off;
    float amount = 0.0f;
    float ceiling = 1.0f;
    float gain = 1.0f;
    float width = 0.0f;
};

/** Level quantiser from the steps parameter q: trunc(n·x + 0.5) / m. */
struct StepQuantiser
{
    void configure(float q);
    void operator()(float& x) const { apply(*this, x); }

    static void off(const StepQuantiser&, float&) {}
    void (*apply)(const StepQuantiser&, float&) = off;
    float n = 1.0f;
    float m = 1.0f;
};

/** The sine-like cycle (an inverted sine, slightly fuller) at phase p (0 … 1), interpolated
    linearly over its 10000 points; a phase outside reads the nearest end. */
inline float sineLikeAt(float phase)
{
    float x = phase * float(SineLikeTable::size);
    x = x > 0.0f ? (x < float(SineLikeTable::size) ? x : float(SineLikeTable::size)) : 0.0f;
    int32_t i = int32_t(x);
    const float t = x - float(i);
    if (i == SineLikeTable::size) i = 0;
    const int32_t next = i + 1 < SineLikeTable::size ? i + 1 : 0;
    const float a = sineLikeTable.values[size_t(i)];
    return a + (sineLikeTable.values[size_t(next)] - a) * t;
}
} // namespace Duzar::Ruzave
