#pragma once

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** Plays a stream rendered at a lower internal rate at the host's rate: the engine renders the
    internal samples a block needs behind five samples of history, and each host sample is a
    4-point Catmull-Rom interpolation at the fractional read phase. Buffers are allocated once, at
    construction. */
class RateReducer
{
public:
    static constexpr int32_t capacity = 12000;
    static constexpr int32_t history = 5;
    /** The most internal samples one call of render may need: a host piece of at most this many
        frames (at a ratio up to 1) always fits behind the history. */
    static constexpr int32_t maxPieceFrames = capacity - history - 4;

    RateReducer();
    RateReducer(const RateReducer&) = delete;
    RateReducer& operator=(const RateReducer&) = delete;

    /** Read phase 0, read index 1, the first six samples of both buffers 0. */
    void reset();
    /** Internal samples per host sample, 0 < ratio ≤ 1. */
    void setRatio(double internalPerHost) { ratio = internalPerHost; }
    double getRatio() const { return ratio; }

    /** How many new internal samples hostFrames (at most maxPieceFrames) need. */
    int32_t internalSamplesFor(int32_t hostFrames) const;
    /** Where the new internal samples go, behind the history. */
    float* left() { return leftBuffer.get() + history; }
    float* right() { return rightBuffer.get() + history; }
    /** Adds hostFrames interpolated samples to the outputs from the rendered internal samples
        (the count internalSamplesFor gave), then keeps the last five as history. */
    void read(float* outLeft, float* outRight, int32_t hostFrames, int32_t rendered);

    /** y = p1 + t·(p2 − p0)/2 + t²·(p0 − 2.5 p1 + 2 p2 − 0.5 p3) + t³·(1.5 (p1 − p2) + 0.5 (p3 − p0)). */
    static float interpolate(float p0, float p1, float p2, float p3, float t)
    {
        return p1 + t * (0.5f * (p2 - p0)) + t * t * (p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3) +
               t * t * t * (1.5f * (p1 - p2) + 0.5f * (p3 - p0));
    }

private:
    std::unique_ptr<float[]> leftBuffer;
    std::unique_ptr<float[]> rightBuffer;
    double ratio = 1.0;
    double phase = 0.0;
    /** The buffer position of p1, history included. */
    int32_t index = 1;
};
} // namespace Duzar::Ruzave
