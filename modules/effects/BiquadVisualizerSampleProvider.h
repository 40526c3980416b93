#pragma once

#include "framework/SampleProvider.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace Reru
{
/** The magnitude response in dB of the bands of an equaliser container over a logarithmic axis
    from 25 Hz to just below 20 kHz: each point holds, per band that is on, the band's extreme
    between its frequency and the next point's, so a narrow peak or notch between grid points
    still shows. Recomputed on a new version (setVersion). A provider of no points is an empty
    curve. Message thread only. */
template <class E, class T> class BiquadVisualizerSampleProvider : public Vuvazi::SampleProvider
{
public:
    BiquadVisualizerSampleProvider(E* container, int points)
        : container(container), response(static_cast<std::size_t>(points > 0 ? points : 0), T(0)),
          frequencies(response.size(), T(0))
    {
        const double step = frequencies.empty() ? 0.0 : 1.0 / static_cast<double>(frequencies.size());
        for (std::size_t j = 0; j < frequencies.size(); ++j)
            frequencies[j] =
                static_cast<T>(25.0f * std::pow(800.0f, static_cast<float>(static_cast<double>(j) * step)));
    }

    std::uint64_t size() override { return response.size(); }
    float getValue(std::uint64_t index) override
    {
        return index < response.size() ? static_cast<float>(response[index]) : 0.0f;
    }
    /** A new version recomputes the curve before the change is told. */
    void notifyChanged() override
    {
        reload();
        Vuvazi::SampleProvider::notifyChanged();
    }
    virtual void reload()
    {
        std::fill(response.begin(), response.end(), T(0));
        if (container == nullptr || response.empty() || container->getNumBands() == 0) return;
        const T rate = container->band(0).sampleRate;
        for (std::int32_t b = 0; b < container->getNumBands(); ++b)
        {
            if (!container->isEnabled(b)) continue;
            const auto& section = container->band(b);
            if (section.sampleRate == rate)
            {
                addBand(section, rate);
                continue;
            }
            auto copy = section;
            copy.setSampleRate(rate);
            if (accurate)
                copy.computeCoefficients();
            else
                copy.computeCoefficientsFast();
            addBand(copy, rate);
        }
    }

    const std::vector<T>& getFrequencies() const { return frequencies; }
    const std::vector<T>& getResponse() const { return response; }

    /** The magnitude in dB of a section's coefficients at the angular frequency w. */
    template <class Section> static T decibelsAt(const Section& s, T w)
    {
        static const T floor = T(3.162277608628447e-8);
        const T c1 = std::cos(w);
        T m;
        if (s.b2 != T(0) || s.a2 != T(0))
        {
            const T c2 = std::cos(T(2) * w);
            m = std::sqrt(std::fabs(
                (s.b0 * s.b0 + s.b1 * s.b1 + s.b2 * s.b2 + T(2) * s.b1 * (s.b0 + s.b2) * c1 +
                 T(2) * s.b0 * s.b2 * c2) /
                (T(1) + s.a1 * s.a1 + s.a2 * s.a2 + T(2) * s.a1 * (T(1) + s.a2) * c1 + T(2) * s.a2 * c2)));
        }
        else
        {
            m = std::sqrt(std::fabs((s.b0 * s.b0 + s.b1 * s.b1 + T(2) * s.b0 * s.b1 * c1) /
                                    (T(1) + s.a1 * s.a1 + T(2) * s.a1 * c1)));
        }
        if (!(m >= floor)) return T(-150);
        return std::log(m) * T(8.68588924407959);
    }

protected:
    template <class Section> void addBand(const Section& section, T rate)
    {
        const T toAngle = T(2) * T(3.14159265358979323846) / rate;
        const std::size_t n = response.size();
        for (std::size_t i = 0; i + 1 < n; ++i)
        {
            T lo = frequencies[i] * toAngle;
            T hi = frequencies[i + 1] * toAngle;
            T dLo = decibelsAt(section, lo);
            T dHi = decibelsAt(section, hi);
            for (int step = 0; step < 16; ++step)
            {
                const T mid = (lo + hi) / T(2);
                const T dMid = decibelsAt(section, mid);
                if (std::fabs(dLo) > std::fabs(dHi))
                {
                    hi = mid;
                    dHi = dMid;
                }
                else
                {
                    lo = mid;
                    dLo = dMid;
                }
            }
            response[i] +=
                std::fabs(static_cast<float>(dLo)) > std::fabs(static_cast<float>(dHi)) ? dLo : dHi;
        }
        response[n - 1] += decibelsAt(section, frequencies[n - 1] * toAngle);
    }

    E* container;
    /** The design a section at another rate is redone with. */
    bool accurate = true;
    std::vector<T> response;
    std::vector<T> frequencies;
};
} // namespace Reru
