#pragma once

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** Energies of the twelve pitch classes (C = 0 … B = 11) folded from a magnitude spectrum, and
    the triad they suggest. */
class Chromagram
{
public:
    /** binCount bins, all 0; a count below 1 counts as 1. */
    explicit Chromagram(int32_t binCount);
    virtual ~Chromagram();
    Chromagram(const Chromagram&) = delete;
    Chromagram& operator=(const Chromagram&) = delete;

    void clear();
    /** The pitch class 0 … 11 of a frequency in Hz (A 440 Hz is 9), or −1 for a frequency at or
        below 0 (or no number). */
    static int32_t pitchClassOf(float frequency);
    /** Clears, then adds each magnitude of bins first … last to the class of its frequency
        (bin × binWidth). */
    void accumulate(const float* magnitudes, int32_t first, int32_t last, float binWidth);
    /** As accumulate, each bin k weighted by the bins an octave and two octaves below:
        magnitude[k]·magnitude[k/2]·magnitude[k/4]. */
    void accumulateHarmonic(const float* magnitudes, int32_t first, int32_t last, float binWidth);
    /** As accumulateHarmonic, with the pitch class of every bin 0 … last given (−1: none), for a
        caller that folds spectra of one bin width again and again. */
    void accumulateHarmonic(const float* magnitudes, int32_t first, int32_t last, const int8_t* classOfBin);
    /** Divides every bin by the largest when that is above 0; returns the largest. */
    float normalise();
    /** Zeroes every bin that is not greater than both its neighbours (circularly). */
    void keepPeaks();
    /** The root of the best-matching major or minor triad (C = 0); equal scores go to the first
        template. With minor given it is set for a minor triad; without it the call answers
        (root + 3) mod 12 instead. */
    int32_t detectChord(bool* minor) const;

    float bin(int32_t i) const { return i >= 0 && i < count ? bins[i] : 0.0f; }
    int32_t binCount() const { return count; }

private:
    void add(float frequency, float value);

    int32_t count;
    std::unique_ptr<float[]> bins;
};
} // namespace Duzar::Ruzave
