/*
 * Estimates the period of a sample, in frames, at regular steps and keeps it with a clarity value
 * as a track. A track is either copied from a stored block or computed by autocorrelation,
 * directly at low rates and on a filtered, thinned signal at higher ones. While analysing, each
 * new entry is compared with the one before, and a jump is marked by negating the earlier clarity.
 * The lookups depend on that sign and on one extra entry at the end of the track.
 */
#include "dsp/patch/content/PitchAnalysis.h"

#include "dsp/foundation/Autocorrelator.h"
#include "dsp/foundation/SetupRecords.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace Duzar::Ruzave
{
namespace
{
constexpr int32_t directWindow = 512;
/** 2π ÷ 514: the window's zero ends lie just outside the frame. */
constexpr float windowStep = 0.012224096f;
constexpr float directRateLimit = 15000.0f;
constexpr int32_t longFrame = 270, longMaxLag = 240;
constexpr int32_t shortFrame = 85, shortMaxLag = 75;
constexpr int32_t decimatedMinLag = 3;

/** One sample through the crossover's low band (the sum of its two allpass branches). */
inline double crossoverLow(AllpassCrossover& c, double x)
{
    double a, b;
    c.step(x, a, b);
    return a + b;
}
} // namespace

// Takes over a stored track. Any mismatch leaves track null; the lookups then return 0 and
// serialize offers nothing.
PitchAnalysis::PitchAnalysis(const void* bytes, int size, bool swap, std::unique_ptr<Metadata> next_,
                             int frames)
    : Metadata(metadataPitchAnalysis)
{
    next = std::move(next_);
    // A size that is not a whole number of entries would leave a partial entry to copy.
    if (bytes == nullptr || size <= 0 || size % int(sizeof(Entry)) != 0 || frames < 0) return;
    const int64_t entries = size / int(sizeof(Entry));
    // The block must fit this sample's length: ten full steps of frames need 11 steps and the
    // extra entry, so 12 entries.
    if (entries != int64_t(frames) / stepFrames + 2) return;
    track = std::make_unique<Entry[]>(size_t(entries));
    std::memcpy(track.get(), bytes, size_t(size));
    if (swap)
    {
        auto* words = reinterpret_cast<uint32_t*>(track.get());
        for (int64_t i = 0; i < entries * 2; ++i)
            words[i] = __builtin_bswap32(words[i]);
    }
    steps = int32_t(entries - 1);
}

PitchAnalysis::PitchAnalysis(const float* samples, int frames, std::unique_ptr<Metadata> next_, float rate)
    : Metadata(metadataPitchAnalysis)
{
    next = std::move(next_);
    // Written so that a NaN rate fails as well. With no frames there is still one step, and both
    // entries get the default period.
    if (frames < 0 || !(rate > 0.0f)) frames = 0;
    steps = frames / stepFrames + 1;
    track = std::make_unique<Entry[]>(size_t(steps) + 1);
    if (rate > directRateLimit)
        analyseDecimated(samples, frames, rate);
    else
        analyseDirect(samples, frames, rate > 0.0f ? rate : directRateLimit);
}

void PitchAnalysis::fillTail(int32_t last)
{
    // Runs through steps itself, filling the extra entry that periodAt reads as the right-hand
    // neighbour of the last step.
    for (int32_t j = last + 1; j <= steps; ++j)
        track[j] = track[last];
}

void PitchAnalysis::analyseDirect(const float* x, int frames, float rate)
{
    // The lags cover pitches from 1100 down to 70 Hz; at a rate of 15000 that is 13 to 214 frames.
    const int32_t minLag = int32_t(std::floor(rate / 1100.0f));
    const int32_t maxLag = int32_t(std::floor(rate / 70.0f));
    float w[directWindow];
    for (int32_t j = 0; j < directWindow; ++j)
        w[j] = 1.0f - std::cos(float(j + 1) * windowStep);
    std::vector<float> r(size_t(maxLag) + 1, 0.0f);
    std::vector<float> weighted(directWindow);

    int32_t i = 0;
    // The frame shifted by the longest lag must still lie inside the sample; steps too near the
    // end are left to fillTail.
    for (; int64_t(i) * stepFrames + maxLag + directWindow < frames && i < steps; ++i)
    {
        const float* frame = x + int64_t(i) * stepFrames;
        float energy = 0.0f;
        for (int32_t j = 0; j < directWindow; ++j)
        {
            weighted[size_t(j)] = w[j] * frame[j];
            energy += weighted[size_t(j)] * frame[j];
        }
        for (int32_t k = minLag; k < maxLag; ++k)
        {
            float sum = 0.0f;
            for (int32_t j = 0; j < directWindow; ++j)
                sum += weighted[size_t(j)] * frame[k + j];
            r[size_t(k)] = sum;
        }
        int32_t winner = -1;
        float best = 0.0f;
        // Scoring waits for the first negative correlation, which skips the slope falling away
        // from lag 0; that would otherwise beat the true period.
        bool scoring = false;
        for (int32_t k = minLag; k < maxLag; ++k)
        {
            if (!scoring && r[size_t(k)] >= 0.0f) continue;
            scoring = true;
            // The divisor leans slightly towards short lags: at equal correlation lag 100 beats
            // lag 200 (1/2100 against 1/2200), which helps against picking a double period.
            const float score = r[size_t(k)] / float(k + 2000);
            if (winner < 0 || score > best)
            {
                winner = k;
                best = score;
            }
        }
        Entry entry;
        if (winner < 0)
        {
            // No lag was scored, as in silence: the previous period is carried on with no clarity,
            // and the jump test is skipped.
            entry.period = i > 0 ? track[i - 1].period : float(minLag);
            entry.clarity = 0.0f;
            track[i] = entry;
            continue;
        }
        // The parabola needs both neighbours among the computed lags; at either end of the range,
        // or on a flat top, the lag stands as it is.
        entry.period = float(winner);
        if (winner > minLag && winner + 1 < maxLag)
        {
            const float below = r[size_t(winner - 1)], at = r[size_t(winner)], above = r[size_t(winner + 1)];
            const float curvature = below - 2.0f * at + above;
            // Moves the lag to the peak of a parabola through three points: 0.8, 1.0 and 0.9
            // around lag 100 give -0.1 * 0.5 / -0.3, so about 100.17.
            if (curvature != 0.0f) entry.period = float(winner) + (below - above) * 0.5f / curvature;
        }
        entry.clarity = energy > 0.0f ? r[size_t(winner)] / energy : 0.0f;
        if (i > 0)
        {
            const float m = track[i - 1].period;
            // After a period of 100, anything above 125 or below 80 counts as a jump.
            if (entry.period > 1.25f * m || entry.period < 0.8f * m)
                track[i - 1].clarity = -track[i - 1].clarity;
            if (i > 1)
            {
                const float o = track[i - 2].period;
                if ((m < 0.55f * entry.period && m < 0.55f * o) ||
                    (m > 0.95f * entry.period && m > 0.95f * o))
                    track[i - 1].period = (entry.period + o) * 0.5f;
            }
        }
        track[i] = entry;
    }
    if (i == 0)
    {
        track[0] = {float(maxLag), 0.0f};
        fillTail(0);
    }
    else
        fillTail(i - 1);
}

void PitchAnalysis::analyseDecimated(const float* x, int frames, float rate)
{
    // At 44100 Hz the factor is 6, leaving 7350 samples a second. Rates handled here exceed 15000,
    // so it is at least 2.
    const int32_t factor = int32_t(std::floor(rate / 7200.0f));
    const float fallback = 75.0f * float(factor);

    AllpassCrossover lowPass;
    lowPass.setFrequency(1.0f / float(factor));
    std::vector<float> decimated;
    decimated.reserve(size_t(frames / factor) + 1);
    for (int32_t t = 0; t < frames; ++t)
    {
        // Every input sample must pass through the filter to keep its state right, though only one
        // in factor is kept. Filtering first limits aliasing.
        const double y = crossoverLow(lowPass, 0.5 * double(x[t]) + lowPass.bias);
        if (t % factor == 0) decimated.push_back(float(y));
    }
    const int64_t available = int64_t(decimated.size());

    Autocorrelator longDetector, shortDetector;
    longDetector.setSize(longFrame, longMaxLag);
    shortDetector.setSize(shortFrame, shortMaxLag);
    bool useLong = true;

    int32_t j = 0;
    for (; j < steps; ++j)
    {
        // The product is formed in 64 bits, as it could overflow an int in a long sample.
        const int64_t p = int64_t(stepFrames) * j / factor;
        float lag = 0.0f, clarity = 0.0f;
        // Every eighth step the long detector chooses which one serves the steps up to the next
        // choice.
        if (j % 8 == 0 || useLong)
        {
            if (p + longFrame + longMaxLag > available) break;
            lag = longDetector.compute(decimated.data() + p, decimatedMinLag, longMaxLag, &clarity);
            if (j % 8 == 0)
            {
                // With factor 6 the threshold is 225 frames: a lag of 30 (180 frames) switches to
                // the short detector, which then also redoes this step.
                useLong = lag * float(factor) > 0.5f * fallback;
                if (!useLong)
                    lag = shortDetector.compute(decimated.data() + p, decimatedMinLag, shortMaxLag, &clarity);
            }
        }
        else
        {
            if (p + shortFrame + shortMaxLag > available) break;
            lag = shortDetector.compute(decimated.data() + p, decimatedMinLag, shortMaxLag, &clarity);
        }
        Entry entry{lag * float(factor), clarity};
        // Too unclear to trust: the last period is held so that noise does not make the track
        // leap.
        if (clarity < 0.01f)
        {
            entry.period = j > 0 ? track[j - 1].period : 3.0f;
            entry.clarity = 0.0f;
        }
        if (j > 0)
        {
            const float o = track[j - 1].period, t = entry.period;
            if (t > 1.25f * o || t < 0.8f * o) track[j - 1].clarity = -track[j - 1].clarity;
            if (j > 1)
            {
                const float u = track[j - 2].period;
                // An entry standing alone at about half or double both neighbours is taken for an
                // octave slip: 50 between 100 and 100 becomes 100. The absolute value is needed
                // because the clarity may just have been negated.
                if (((o < 0.55f * t && o < 0.55f * u) || (o > 1.82f * t && o > 1.82f * u)) &&
                    std::fabs(track[j - 1].clarity) > 0.25f)
                    track[j - 1].period = u;
            }
        }
        track[j] = entry;
    }
    if (j == 0)
    {
        // The sample is too short for even one window, so a fixed period with zero clarity stands
        // for all of it.
        track[0] = {fallback, 0.0f};
        fillTail(0);
    }
    else
        fillTail(j - 1);
}

int32_t PitchAnalysis::entryAt(double frame, double* fraction) const
{
    *fraction = 0.0;
    if (!(frame >= 0.0)) return 0;
    const double position = frame / stepFrames;
    // Positions from steps onwards also give entry 0. Any index returned is below steps, so index
    // + 1 stays inside the track.
    if (!(position < double(steps))) return 0;
    const int32_t i = int32_t(position);
    *fraction = position - i;
    return i;
}

float PitchAnalysis::periodAt(double frame) const
{
    if (track == nullptr) return 0.0f;
    double fraction = 0.0;
    const int32_t i = entryAt(frame, &fraction);
    const Entry& e = track[i];
    // The pitch jumps after this entry, so its period is held; gliding would pass through periods
    // that never sounded. Otherwise 100 and 104 at fraction 0.25 give 101.
    if (e.clarity < 0.0f) return e.period;
    return e.period + float((track[i + 1].period - e.period) * fraction);
}

float PitchAnalysis::clarityAt(double frame) const
{
    if (track == nullptr) return 0.0f;
    double fraction = 0.0;
    // The sign only marks a jump, so it is removed here.
    return std::fabs(track[entryAt(frame, &fraction)].clarity);
}

const void* PitchAnalysis::serialize(int* id_, int* size)
{
    *id_ = id;
    if (track == nullptr)
    {
        *size = 0;
        return nullptr;
    }
    *size = steps * int(sizeof(Entry)) + int(sizeof(Entry));
    // The block stays owned by this object and is in the machine's byte order, which is why the
    // loading constructor can swap.
    return track.get();
}
} // namespace Duzar::Ruzave
