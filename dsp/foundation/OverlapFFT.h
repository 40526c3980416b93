#pragma once

#include <cstdint>
#include <vector>

namespace Duzar::Ruzave
{
/** Turns a stream into overlapping windowed frames, hands each frame's spectrum to the derived
    class and overlap-adds the inverse transforms back into a stream. The transforms are not
    scaled, so the level of the output depends on the frame size, the window and the overlap; the
    derived classes compensate. */
class OverlapFFT
{
public:
    OverlapFFT();
    virtual ~OverlapFFT();
    OverlapFFT(const OverlapFFT&) = delete;
    OverlapFFT& operator=(const OverlapFFT&) = delete;

    /** Frames of n samples (a power of two, at least 2; other sizes are refused and change
        nothing), overlap frames in flight (held to 0 … 4). Also restarts the frames, staggered by
        n/overlap samples. Set-up time only. */
    void setFrameSize(int32_t n, int32_t overlap);

    /** Reads input channel 0 from sample offset and writes the result to output channels 0 and 1
        at the same samples. With no frames in flight both outputs get zeros. */
    void process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t offset);

    int32_t getFrameSize() const { return frameSize; }
    int32_t getOverlap() const { return overlap; }
    int32_t getFramePosition(int32_t frame) const { return framePositions[frame]; }
    const float* getWindow() const { return window.data(); }

protected:
    /** Receives the forward transform of one frame (n interleaved complex values) and modifies it
        in place. */
    virtual void processSpectrum(float* spectrum, int32_t n) = 0;

    /** Phase rotation of the inverse transform: bins above firstRotatedBin advance by
        phaseOffsets[i] · phaseScale (0: none). phaseOffsets belongs to the derived class. */
    float phaseScale = 0.0f;
    int32_t firstRotatedBin = 0;
    float* phaseOffsets = nullptr;

private:
    int32_t frameSize = 0;
    int32_t overlap = 0;
    std::vector<float> window;
    std::vector<float> frames[4];
    int32_t framePositions[4] = {};
};
} // namespace Duzar::Ruzave
