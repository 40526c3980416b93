#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
/** The library's radix-2 complex FFT over n complex values stored as interleaved (re, im) floats; n is a
    power of two (anything else leaves data untouched). Neither direction scales: a forward and an
    inverse transform in turn multiply the data by n. Before an inverse transform, when phaseOffsets is
    given and phaseScale > 0, every bin i with firstRotatedBin < i < n is turned by
    phaseOffsets[i] * phaseScale radians. */
void fftInPlace(float* data, std::int64_t n, bool inverse, const float* phaseOffsets = nullptr,
                std::int64_t firstRotatedBin = 0, float phaseScale = 0.0f);

/** Answers the phase of re + j im in -pi ... pi and writes its magnitude. */
float toPolar(float* magnitudeOut, float im, float re);
/** Writes the rectangular form of magnitude at phase. */
void fromPolar(float* imOut, float* reOut, float phase, float magnitude);
} // namespace Duzar::Ruzave
