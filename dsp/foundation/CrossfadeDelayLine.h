#pragma once

#include <cstdint>
#include <vector>

namespace Duzar::Ruzave
{
/** A delay line whose read position follows a changing delay by crossfading from the old to the
    new tap every 20 ms. Delays are whole samples; a request made during a crossfade waits for the
    next one. */
class CrossfadeDelayLine
{
public:
    CrossfadeDelayLine();

    /** Room for sampleRate · seconds samples (at least 1), zeroed; set-up time only. */
    void allocate(float sampleRate, float seconds);
    /** Drops the history without changing the size. */
    void clear();

    /** Stores input and answers the crossfade of the two taps. Delays are held to
        0 … capacity − 1 samples. */
    float processSample(float input, float delaySamples);

    int32_t getCapacity() const { return capacity; }
    int32_t getLength() const { return length; }
    float getFadeStep() const { return fadeStep; }
    float getFadePosition() const { return fadePosition; }
    float getCurrentDelay() const { return currentDelay; }

private:
    std::vector<float> buffer;
    int32_t capacity = 0;
    int32_t spare = 0;
    uint8_t flag = 0;
    int32_t length = 0;
    int32_t writeIndex = 0;
    float currentDelay = 0.0f;
    float requestedDelay = 0.0f;
    float previousDelay = 0.0f;
    float fadePosition = 1.0f;
    float fadeStep = 0.0f;
};
} // namespace Duzar::Ruzave
