#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

// Levels of test signals in the units the dynamics tests speak: amplitude ratios in dB, peaks
// and RMS over a stretch of samples, and a finiteness check.
namespace TestSupport::Dsp
{
/** 20·log10 of an amplitude ratio; −inf for 0. */
inline double decibels(double amplitude)
{
    return 20.0 * std::log10(amplitude);
}

/** The amplitude of a level in dB. */
inline double amplitudeOf(double db)
{
    return std::pow(10.0, db / 20.0);
}

/** Largest magnitude of samples [begin, end). */
inline double peakOf(const std::vector<float>& samples, size_t begin = 0, size_t end = size_t(-1))
{
    end = std::min(end, samples.size());
    double peak = 0.0;
    for (size_t i = begin; i < end; ++i)
        peak = std::max(peak, double(std::fabs(samples[i])));
    return peak;
}

/** Root mean square of samples [begin, end); 0 for an empty range. */
inline double rmsOf(const std::vector<float>& samples, size_t begin = 0, size_t end = size_t(-1))
{
    end = std::min(end, samples.size());
    if (end <= begin) return 0.0;
    double sum = 0.0;
    for (size_t i = begin; i < end; ++i)
        sum += double(samples[i]) * double(samples[i]);
    return std::sqrt(sum / double(end - begin));
}

/** True when no sample is infinite or NaN. */
inline bool allFinite(const std::vector<float>& samples)
{
    return std::all_of(samples.begin(), samples.end(), [](float s) { return std::isfinite(s); });
}

/** A square wave of ±amplitude with the given period in samples (half high, half low). */
inline std::vector<float> square(size_t length, size_t period, float amplitude)
{
    std::vector<float> signal(length);
    for (size_t n = 0; n < length; ++n)
        signal[n] = (n % period) < period / 2 ? amplitude : -amplitude;
    return signal;
}
} // namespace TestSupport::Dsp
