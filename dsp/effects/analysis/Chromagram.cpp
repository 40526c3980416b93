/*
 * Folds spectrum magnitudes into bins by pitch class and picks the triad that fits them best. The
 * accumulate methods clear the bins first, so the result describes one spectrum; normalise() and
 * keepPeaks() alter the bins in place, while detectChord() only reads them. Classes outside the
 * bin count are dropped when adding.
 */
#include "dsp/effects/analysis/Chromagram.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
// With G (7) strongest in a C major chord, the third row finds C at interval 5 and E at 9; its
// offset 7 leads back to 0, which is C.
struct Triad
{
    float weights[12];
    int32_t rootOffset;
    bool minor;
};

// Weights by interval above the strongest class; the offset leads from that class to the root.
constexpr Triad triads[6] = {
    {{1.1f, 0, 0, 0, 1.0f, 0, 0, 1.0f, 0, 0, 0, 0}, 0, false},
    {{1.0f, 0, 0, 1.0f, 0, 0, 0, 0, 1.1f, 0, 0, 0}, 4, false},
    {{1.0f, 0, 0, 0, 0, 1.1f, 0, 0, 0, 1.0f, 0, 0}, 7, false},
    {{1.0f, 0, 0, 1.0f, 0, 0, 0, 1.0f, 0, 0, 0, 0}, 0, true},
    {{1.0f, 0, 0, 0, 1.0f, 0, 0, 0, 0, 1.0f, 0, 0}, 3, true},
    {{1.0f, 0, 0, 0, 0, 1.0f, 0, 0, 1.0f, 0, 0, 0}, 7, true},
};
} // namespace

Chromagram::Chromagram(int32_t binCount)
    : count(std::max(1, binCount)), bins(std::make_unique<float[]>(size_t(count)))
{
}

Chromagram::~Chromagram() = default;

void Chromagram::clear()
{
    std::fill(bins.get(), bins.get() + count, 0.0f);
}

int32_t Chromagram::pitchClassOf(float frequency)
{
    // ln 0 and below has no pitch, and a very low bin gives a negative semitone: the class
    // is taken with floor so that it stays within 0 … 11.
    if (!(frequency > 0.0f) || !std::isfinite(frequency)) return -1;
    // The factor is 12 / ln 2, and the constant puts each note mid-step so that floor picks the
    // nearest semitone: 440 Hz gives about 69.5, then 69, and 69 mod 12 is 9.
    const float semitone = std::floor(std::log(frequency) * 17.31234f - 35.8763f);
    const int32_t whole = int32_t(std::fmod(semitone, 12.0f));
    return whole < 0 ? whole + 12 : whole;
}

void Chromagram::add(float frequency, float value)
{
    const int32_t pitchClass = pitchClassOf(frequency);
    if (pitchClass >= 0 && pitchClass < count) bins[pitchClass] += value;
}

void Chromagram::accumulate(const float* magnitudes, int32_t first, int32_t last, float binWidth)
{
    clear();
    for (int32_t k = std::max(first, 0); k <= last; ++k)
        add(float(k) * binWidth, magnitudes[k]);
}

void Chromagram::accumulateHarmonic(const float* magnitudes, int32_t first, int32_t last, float binWidth)
{
    clear();
    // The product reads down to bin first / 4, below the range itself, and integer division
    // truncates: bin 101 is weighted by bins 50 and 25.
    for (int32_t k = std::max(first, 0); k <= last; ++k)
        add(float(k) * binWidth, magnitudes[k] * magnitudes[k / 2] * magnitudes[k / 4]);
}

void Chromagram::accumulateHarmonic(const float* magnitudes, int32_t first, int32_t last,
                                    const int8_t* classOfBin)
{
    clear();
    for (int32_t k = std::max(first, 0); k <= last; ++k)
    {
        const int32_t pitchClass = classOfBin[k];
        if (pitchClass >= 0 && pitchClass < count)
            bins[pitchClass] += magnitudes[k] * magnitudes[k / 2] * magnitudes[k / 4];
    }
}

float Chromagram::normalise()
{
    const float largest = *std::max_element(bins.get(), bins.get() + count);
    if (largest > 0.0f)
        for (int32_t i = 0; i < count; ++i)
            bins[i] /= largest;
    return largest;
}

void Chromagram::keepPeaks()
{
    // Compared with the neighbours' values before any of them was zeroed.
    const float first = bins[0];
    float previous = bins[count - 1];
    for (int32_t i = 0; i < count; ++i)
    {
        const float current = bins[i];
        const float next = i + 1 < count ? bins[i + 1] : first;
        // Both tests are strict, so equal neighbours are both zeroed, and a lone bin, compared
        // with itself, is zeroed too.
        if (!(current > previous && current > next)) bins[i] = 0.0f;
        previous = current;
    }
}

int32_t Chromagram::detectChord(bool* minor) const
{
    const int32_t strongest = int32_t(std::max_element(bins.get(), bins.get() + count) - bins.get());
    int32_t best = 0;
    float bestScore = 0.0f;
    for (int32_t t = 0; t < 6; ++t)
    {
        float score = 0.0f;
        for (int32_t i = 0; i < 12; ++i)
            score += bins[(strongest + i) % count] * triads[t].weights[i];
        // The first row's score is floored at 0 and stays the choice unless beaten, so empty bins
        // come out as C major.
        if (t == 0)
            bestScore = std::max(score, 0.0f);
        else if (score > bestScore)
        {
            best = t;
            bestScore = score;
        }
    }
    // Adding count folds a negative remainder back: strongest 0 with offset 3 gives -3, then 9
    // with twelve bins.
    const int32_t root = ((strongest - triads[best].rootOffset) % count + count) % count;
    if (minor == nullptr) return (root + 3) % 12;
    *minor = triads[best].minor;
    return root;
}
} // namespace Duzar::Ruzave
