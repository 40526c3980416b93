/*
 * Sets up two independent building blocks for reverb tails, a nested allpass line and a four-line
 * feedback network; their per-sample loops are inline in the header and read what is prepared
 * here. Both give silence until they have buffers, from setSampleRate and setSizes respectively.
 * The line's setters store their requests, so they may run before setSampleRate, which applies
 * them again at the new rate.
 */
#include "dsp/effects/reverbs/TailAllpassLine.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
TailAllpassLine::TailAllpassLine() = default;

// At 32000 Hz the limit is 15680 Hz. Callers store the unlimited frequency, so a later, higher
// rate gets the full request back.
float TailAllpassLine::designFrequency(float frequency) const
{
    return std::min(frequency, 0.49f * sampleRate);
}

void TailAllpassLine::setSampleRate(float newSampleRate)
{
    sampleRate = newSampleRate > 0.0f ? newSampleRate : 0.0f; // NaN too
    const int32_t n = int32_t(2.0f * sampleRate) + 1;
    if (int32_t(buffer.size()) != n)
        buffer.assign(size_t(n), 0.0f);
    else
        std::fill(buffer.begin(), buffer.end(), 0.0f);
    // Taken again each time, because assign may have moved the storage.
    data = buffer.data();
    maxIndex = n - 1;
    // Has to precede setTaps, which measures the taps from the write position.
    positions[0] = 0;
    highPass.setFirstOrderHighPass(true, designFrequency(highPassFrequency), sampleRate);
    lowPass.setFirstOrderLowPass(true, designFrequency(lowPassFrequency), sampleRate);
    lowPass.blendTowardUnity(lowPassBlend);
    setTaps(tapDelaySeconds, tapMinRatio);
}

void TailAllpassLine::setTaps(float delaySeconds, float minRatio)
{
    tapDelaySeconds = delaySeconds;
    tapMinRatio = minRatio;
    const int32_t n = maxIndex + 1;
    const float b = std::pow(minRatio, 0.07692308f);
    float d = delaySeconds * sampleRate;
    // Beyond the buffer a tap would be reduced by the buffer's length more than once and the wrap
    // order would no longer hold.
    const float longest = float(std::max(n - 2, 0));
    d = d > 0.0f ? std::min(d, longest) : 0.0f; // NaN too
    // A ratio above 1 would put earlier taps beyond later ones and break the cyclic order; such
    // values, zero and NaN make all taps coincide instead.
    const float ratio = b > 0.0f && b <= 1.0f ? b : 1.0f;
    const int32_t w = positions[0];
    float distance = d;
    // Works back from the longest tap: 4800 samples with minRatio 0.5 give b ≈ 0.948, so tap 9
    // sits at 4800, tap 8 at 4550 and tap 0 at 2970.
    for (int32_t k = stageCount - 1; k >= 0; --k)
    {
        int32_t p = w + int32_t(distance);
        if (p >= n) p -= n;
        positions[k + 1] = p;
        distance *= ratio;
    }
    // The lowest position leaves the buffer first. The strict comparison picks the first of
    // coinciding positions, and process wraps the others in index order after it.
    nextWrap = 0;
    for (int32_t k = 1; k <= stageCount; ++k)
        if (positions[k] < positions[nextWrap]) nextWrap = k;
}

void TailAllpassLine::setGains(float first, float last)
{
    for (int32_t k = 0; k < stageCount; ++k)
        gains[k] = first + float(k) * (last - first) / 10.0f;
}

void TailAllpassLine::setLowPassFreq(float frequency)
{
    if (frequency < 20000.0f)
    {
        lowPassFrequency = frequency;
        // Cleared so that setSampleRate does not bring back an earlier blend.
        lowPassBlend = 0.0f;
        lowPass.setFirstOrderLowPass(false, designFrequency(frequency), sampleRate);
    }
    else
    {
        lowPassFrequency = 20000.0f;
        lowPass.setFirstOrderLowPass(false, designFrequency(20000.0f), sampleRate);
        lowPassBlend = (frequency - 20000.0f) / 10000.0f;
        lowPass.blendTowardUnity(lowPassBlend);
    }
}

void TailAllpassLine::setHighPassFreq(float frequency)
{
    highPassFrequency = frequency;
    highPass.setFirstOrderHighPass(false, designFrequency(frequency), sampleRate);
}

void TailAllpassLine::setTapWindow(float x)
{
    // The limit of 8 keeps tapUpper at 9, the last stage. 5.25 gives stages 5 and 6 with fraction
    // 0.25.
    x = x > 0.0f ? std::min(x, 8.0f) : 0.0f; // NaN too
    tapLower = int32_t(x);
    tapUpper = tapLower + 1;
    tapFraction = x - float(tapLower);
}

float TailAllpassLine::magnitudeAt(float frequency) const
{
    if (!(sampleRate > 0.0f)) return 1.0f;
    const float normalised = frequency / sampleRate;
    return lowPass.magnitudeAt(normalised) * highPass.magnitudeAt(normalised);
}

FourLineHouseholderNetwork::FourLineHouseholderNetwork()
{
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k)
            matrix[j][k] = j == k ? 1.0f : -1.0f;
}

void FourLineHouseholderNetwork::setSizes(float a, float b, float c)
{
    // The running size stays unrounded, so rounding errors do not build up: a·b = 1000 and c = 1.5
    // give 1000, 1500, 2250 and 3375.
    float size = a * b;
    for (int k = 0; k < 4; ++k)
    {
        const float rounded = size + 0.5f;
        // A line needs one sample at least; NaN and huge sizes are held to the range as well.
        const int32_t n = rounded >= 1.0f ? int32_t(std::min(rounded, 1.0e8f)) : 1;
        if (sizes[k] != n)
            lines[k].assign(size_t(n), 0.0f);
        else
            std::fill(lines[k].begin(), lines[k].end(), 0.0f);
        sizes[k] = n;
        positions[k] = 0;
        size *= c;
    }
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k)
            matrix[j][k] = j == k ? 1.0f : -1.0f;
}

void FourLineHouseholderNetwork::setFeedback(float x)
{
    // The matrix with its factor of one half preserves energy, so g alone sets the loop's loss: x
    // = 0 gives no feedback, x = 1 about 0.9998.
    feedback = 1.0f - std::exp(-8.5f * x);
}
} // namespace Duzar::Ruzave
