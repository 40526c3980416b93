#pragma once

#include <cmath>
#include <cstdint>

namespace Duzar::Ruzave
{
/** The waveforms of the template engines' LFOs, each a value 0 … 1 of a phase p that runs −1 … 1
    over one cycle. Each engine lists them in its own option order, and the engines differ in
    where some shapes start (the J106's triangle is high at the cycle's ends, the OB and granular
    sine falls first, the SH-101's squares are high first): the set names every variant a
    patch may rely on, so each engine keeps its sound. */
enum class LfoShape : int32_t
{
    rampUp,             ///< (p + 1) / 2
    rampDown,           ///< 1 − (p + 1) / 2
    triangle,           ///< 1 − |p|: low at the cycle's ends, high at its middle
    triangleInverted,   ///< |p|: high at the cycle's ends
    sine,               ///< 2p(1 − |p|) + 1/2, a parabolic sine rising first
    sineFalling,        ///< 1/2 − 2p(1 − |p|), the same falling first
    square,             ///< 0 in the first half, 1 in the second
    squareInverted,     ///< 1 in the first half, 0 in the second
    halfSquare,         ///< 1/2 in the first half, 1 in the second
    halfSquareInverted, ///< 1 in the first half, 1/2 in the second
    randomHeld,         ///< the value drawn at the cycle's start
    randomGlide,        ///< from the previous value to the held one over the cycle
    zero,               ///< 0 (an engine that fills the LFO from elsewhere)
    centre              ///< 1/2 (an option without a shape)
};

/** Shape s at phase p (−1 … 1), with the random value held for this cycle and the one before. */
inline float lfoShapeValue(LfoShape s, float p, float held, float previous)
{
    const float magnitude = std::fabs(p);
    switch (s)
    {
    case LfoShape::rampUp:
        return (p + 1.0f) * 0.5f;
    case LfoShape::rampDown:
        return 1.0f - (p + 1.0f) * 0.5f;
    case LfoShape::triangle:
        return 1.0f - magnitude;
    case LfoShape::triangleInverted:
        return magnitude;
    case LfoShape::sine:
        return 2.0f * p * (1.0f - magnitude) + 0.5f;
    case LfoShape::sineFalling:
        return 0.5f - 2.0f * p * (1.0f - magnitude);
    case LfoShape::square:
        return p < 0.0f ? 0.0f : 1.0f;
    case LfoShape::squareInverted:
        return p < 0.0f ? 1.0f : 0.0f;
    case LfoShape::halfSquare:
        return p < 0.0f ? 0.5f : 1.0f;
    case LfoShape::halfSquareInverted:
        return p < 0.0f ? 1.0f : 0.5f;
    case LfoShape::randomHeld:
        return held;
    case LfoShape::randomGlide:
        return held + (previous - held) * (1.0f - p) * 0.5f;
    case LfoShape::zero:
        return 0.0f;
    case LfoShape::centre:
    default:
        return 0.5f;
    }
}

/** Option index i of an engine's shape list, given as that list's shapes in order: centre for an
    index outside it. */
template <int32_t Count> constexpr LfoShape lfoShapeOption(const LfoShape (&options)[Count], int32_t i)
{
    return i >= 0 && i < Count ? options[i] : LfoShape::centre;
}
} // namespace Duzar::Ruzave
