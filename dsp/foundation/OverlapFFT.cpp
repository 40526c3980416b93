/*
 * Cuts channel 0 into up to four staggered windowed frames and adds their processed versions back
 * together. Each frame buffer serves both directions: process() takes an old output sample out of
 * a slot and puts the new input sample into it. When a frame is full it is transformed, handed to
 * processSpectrum() and transformed back, ready to be read during the next pass. Until
 * setFrameSize() accepts a size, the overlap is 0 and the output is silent.
 */
#include "dsp/foundation/OverlapFFT.h"

#include "dsp/foundation/FftInPlace.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
OverlapFFT::OverlapFFT() = default;
OverlapFFT::~OverlapFFT() = default;

void OverlapFFT::setFrameSize(int32_t n, int32_t newOverlap)
{
    // The transform needs a power of two; any other size would run it out of its buffers.
    if (n < 2 || (n & (n - 1)) != 0) return;
    if (n != frameSize)
    {
        frameSize = n;
        window.resize(static_cast<size_t>(n));
        // A periodic Hann shape without its factor 1/2; 0.7071 is that decimal, kept as it is.
        const double scale = 0.7071 / std::sqrt(static_cast<double>(n));
        for (int32_t i = 0; i < n; ++i)
            window[i] = static_cast<float>((1.0 - std::cos(2.0 * 3.14159265358979323846 * i / n)) * scale);
        for (auto& frame : frames)
            frame.resize(2 * static_cast<size_t>(n));
    }
    overlap = std::clamp(newOverlap, 0, 4);
    for (int32_t j = 0; j < 4; ++j)
    {
        std::fill(frames[j].begin(), frames[j].end(), 0.0f);
        // With n = 1024 and an overlap of 4 the frames start at 0, 256, 512 and 768. Frames
        // numbered overlap or higher get positions of n or beyond, which process() does not visit.
        framePositions[j] = overlap > 0 ? static_cast<int32_t>(static_cast<int64_t>(j) * n / overlap) : 0;
    }
}

void OverlapFFT::process(const float* const* inputs, float* const* outputs, int64_t count, int64_t offset)
{
    if (count <= 0) return;
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    if (overlap <= 0)
    {
        std::fill(left, left + count, 0.0f);
        std::fill(right, right + count, 0.0f);
        return;
    }
    const float* input = inputs[0] + offset;
    const int32_t n = frameSize;
    const float* w = window.data();
    for (int64_t i = 0; i < count; ++i)
    {
        const float x = input[i];
        float acc = 0.0f;
        for (int32_t j = 0; j < overlap; ++j)
        {
            float* frame = frames[j].data();
            int32_t k = framePositions[j];
            // This read must come before the write below, which reuses the slot. The window is
            // applied here for the second time, the first having been on the way in.
            acc += frame[2 * k] * w[k];
            frame[2 * k] = w[k] * x;
            // The slot still holds the imaginary part of the last inverse transform, which would
            // otherwise leak into the next forward one.
            frame[2 * k + 1] = 0.0f;
            if (++k == n)
            {
                fftInPlace(frame, n, false, nullptr, 0, 0.0f);
                processSpectrum(frame, n);
                fftInPlace(frame, n, true, phaseOffsets, firstRotatedBin, phaseScale);
                k = 0;
            }
            framePositions[j] = k;
        }
        left[i] = acc;
        right[i] = acc;
    }
}
} // namespace Duzar::Ruzave
