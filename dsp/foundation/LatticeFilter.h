#pragma once

#include <cstdint>
#include <vector>

namespace Duzar::Ruzave
{
/** Lattice form of a linear-prediction filter: the all-zero analysis filter A(z) and the all-pole
    synthesis filter gain / A(z), over one or more interleaved channels. The reflection
    coefficients and the gain belong to the caller and must stay valid while the filter runs. */
class LatticeFilter
{
public:
    LatticeFilter();

    /** Takes the caller's coefficients (order values) and gain; a new order or channel count
        drops the history and sizes the state (set-up time only). A channel count below 1 counts
        as 1 and a negative order as 0. */
    void setup(const float* coefficients, int64_t order, const float* gain, int64_t channels);
    /** Drops the history without resizing. */
    void clear();

    /** Synthesis 1/A(z) times the gain, in place over frames samples stride floats apart. With
        several channels, consecutive samples cycle through them, starting after the channel of
        the last sample processed. */
    void processAllPole(float* samples, int64_t frames, int64_t stride);
    /** Analysis A(z) times the gain, in place; channels as processAllPole. */
    void processAllZero(float* samples, int64_t frames, int64_t stride);

    int64_t getChannels() const { return channels; }
    int64_t getOrder() const { return order; }
    int64_t getChannelIndex() const { return channelIndex; }

private:
    float* rowForNextSample();

    int64_t channels = 1;
    int64_t channelIndex = 0;
    int64_t order = 0;
    const float* gain = nullptr;
    const float* coefficients = nullptr;
    // One row of order + 1 values per channel, then the forward and backward work rows.
    std::vector<float> state;
};
} // namespace Duzar::Ruzave
