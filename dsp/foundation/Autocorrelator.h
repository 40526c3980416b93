#pragma once

#include <cstdint>
#include <vector>

namespace Duzar::Ruzave
{
/** Estimates the period of a monophonic signal from one analysis frame: the normalised
    autocorrelation of the windowed frame over a range of lags, the best peak refined by a
    parabola, with a bias towards short lags. Knows nothing of sample rates or notes. */
class Autocorrelator
{
public:
    Autocorrelator();

    /** Sizes the arrays for frames of frameSize samples and lags up to maxLag (set-up time
        only; negative sizes count as 0). */
    void setSize(int32_t frameSize, int32_t maxLag);

    /** The analysis window (a Hann window whose zero ends lie just outside the frame) into a
        caller's array; nothing for count <= 0. */
    static void fillWindow(float* values, int32_t count);

    /** Finds the period of samples, which holds at least frameSize + maxLag − 1 samples. Lags
        run from minLag (at least 1) to maxLag (at most the one given to setSize). Answers the
        refined lag of the best peak, or maxLag when there is none, and writes its correlation,
        clipped to 1 (0 when none), to clarityOut when that is not null. */
    float compute(const float* samples, int32_t minLag, int32_t maxLag, float* clarityOut);

    int32_t getFrameSize() const { return frameSize; }
    int32_t getMaxLag() const { return maxLagCapacity; }
    /** The normalised correlation by lag of the last compute; a refined peak keeps its value
        above 1 here. */
    const float* getCorrelation() const { return correlation.data(); }
    const float* getWindow() const { return window.data(); }

private:
    int32_t frameSize = 0;
    int32_t maxLagCapacity = 0;
    std::vector<float> windowed;
    std::vector<float> window;
    std::vector<float> correlation;
};
} // namespace Duzar::Ruzave
