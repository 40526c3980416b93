#pragma once

#include <cstdint>

namespace Reru
{
/** The size of a transform: n points, n = 2^log2n. */
struct FftSize
{
    std::uint64_t n = 0;
    unsigned log2n = 0;
};

/** Radix-2 complex FFT of size.n points, X[k] = sum of x[n] e^(-2 pi i nk/N) forward. A null
    imagIn stands for an all-zero imaginary input. Inputs and outputs may be the same arrays.
    The inverse scales both outputs by 1/N and then divides the real output by its largest
    magnitude when that is not 0, so a rebuilt waveform peaks at 1; the imaginary output keeps
    the 1/N scale. A size whose n is not 2^log2n, or any null output, leaves the outputs alone. */
void fftTransform(const FftSize& size, const float* realIn, const float* imagIn, float* realOut,
                  float* imagOut, bool inverse);
} // namespace Reru
