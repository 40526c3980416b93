/*
 * Keeps the input in a ring buffer and mixes two read taps, ramping from the older delay to the
 * newer one. processSample takes a requested delay into a tap only when the ramp wraps, so a tap
 * does not jump while it is fading in. allocate must run first; until then the output is silence.
 */
#include "dsp/foundation/CrossfadeDelayLine.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
CrossfadeDelayLine::CrossfadeDelayLine() = default;

void CrossfadeDelayLine::allocate(float sampleRate, float seconds)
{
    // At least one sample, so that every read has somewhere to land.
    const double samples = static_cast<double>(sampleRate) * seconds;
    const int32_t c = samples >= 1.0 ? static_cast<int32_t>(std::min(samples, 1.0e9)) : 1;
    length = c;
    if (c != capacity + spare || buffer.empty())
    {
        buffer.assign(static_cast<size_t>(c), 0.0f);
        capacity = c;
        spare = 0;
    }
    else
        std::fill(buffer.begin(), buffer.begin() + c, 0.0f);
    flag = 0;
    writeIndex = 0;
    const float fadeSamples = sampleRate * 0.02f;
    fadeStep = fadeSamples > 0.0f ? 1.0f / fadeSamples : 1.0f;
    fadePosition = 0.0f;
    // Delays kept from a longer line must fit the new one.
    const float longest = static_cast<float>(capacity - 1);
    requestedDelay = std::min(requestedDelay, longest);
    previousDelay = std::min(previousDelay, longest);
    currentDelay = requestedDelay;
}

void CrossfadeDelayLine::clear()
{
    std::fill(buffer.begin(), buffer.begin() + std::min<size_t>(buffer.size(), capacity + spare), 0.0f);
    fadePosition = 0.0f;
    currentDelay = requestedDelay;
}

float CrossfadeDelayLine::processSample(float input, float delay)
{
    if (buffer.empty()) return 0.0f;
    // Longer delays, negative ones and NaN would read outside the line.
    const float longest = static_cast<float>(capacity - 1);
    delay = delay >= 0.0f ? std::min(delay, longest) : 0.0f;

    requestedDelay = delay;
    fadePosition += fadeStep;
    // The tap that has just faded in becomes the one to fade out, so the output carries on from
    // it. At 48 kHz the step is 1/960, so a delay is taken up about every 960 samples.
    if (fadePosition > 1.0f)
    {
        fadePosition = 0.0f;
        previousDelay = currentDelay;
        currentDelay = delay;
    }
    buffer[writeIndex] = input;
    // The input is already stored, so delay 0 reads it back. No delay exceeds capacity − 1, so one
    // wrap is enough: capacity 100, position 3 and delay 10 give −7, then 93.
    int32_t p = static_cast<int32_t>(static_cast<float>(writeIndex) - previousDelay);
    int32_t q = static_cast<int32_t>(static_cast<float>(writeIndex) - currentDelay);
    if (p < 0) p += capacity;
    if (q < 0) q += capacity;
    if (++writeIndex == length) writeIndex = 0;
    return (1.0f - fadePosition) * buffer[p] + fadePosition * buffer[q];
}
} // namespace Duzar::Ruzave
