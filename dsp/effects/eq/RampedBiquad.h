#pragma once

#include "dsp/foundation/EQBand.h"

#include <cmath>
#include <cstdint>

namespace Duzar::Ruzave
{
/** One second-order section for two or five channels that designs itself from a shape, a frequency, a
    damping (1/Q) and a gain, filters in place in double precision, and hides every change behind
    a coefficient ramp of about 20 ms. A plain value type held by its owner: no allocation, no
    virtual calls. The owner calls setSampleRate from its prepare, setParameters from its
    setParameter and process from its process, all on one thread at a time. */
class RampedBiquad
{
public:
    enum Shape : int64_t
    {
        FirstOrderLowPass = 0,
        FirstOrderHighPass = 1,
        LowPass = 2,
        HighPass = 3,
        Bell = 4,
        LowShelf = 5,
        HighShelf = 6,
        /** This and every larger value: the identity. */
        Off = 7,
    };

    /** Off at 44100 Hz, changes posted. */
    RampedBiquad() = default;

    /** Back to Off with neutral parameters and cleared states, the ramp sized for the rate (at
        least 32000 Hz), changes posted again. */
    void setSampleRate(float rate);

    /** Designs a section: frequency as a fraction of Nyquist (held to 0.0001 … 0.9072), damping
        1/Q (0.0004 … 5), gain in dB (−48 … 48; under 0.1 dB in magnitude counts as 0). A shape
        that is disabled, or a bell or shelf at 0 dB, keeps its poles and passes the signal. With
        postChanges set the design waits for the end of the next block that does not ramp, then
        ramps in; otherwise it is in force at once. */
    void setParameters(int64_t shape, bool enabled, float frequency, float damping, float gainDb);

    /** Filters both channels in place. */
    void process(float* left, float* right, int64_t frames)
    {
        const bool wasRamping = section.isRamping();
        section.processStereo(left, right, frames);
        // A block that did not ramp takes over whatever design was posted before it ended.
        if (!wasRamping) seenChangeCount = changeCount;
        if (frames > 0 && !(std::isfinite(left[frames - 1]) && std::isfinite(right[frames - 1]))) recover();
    }

    /** Filters both channels in place through stages[0 ... count) in turn, exactly as process on
        each would; the stages that are not ramping share one pass over the buffers. */
    static void processChain(RampedBiquad* const* stages, int count, float* left, float* right, int64_t frames);

    /** Filters five channels in place, one coefficient step serving all five. */
    void processFiveChannels(float* const* channels, int64_t frames)
    {
        const bool wasRamping = section.isRamping();
        section.processFiveChannels(channels[0], channels[1], channels[2], channels[3], channels[4], frames);
        if (!wasRamping) seenChangeCount = changeCount;
        if (frames > 0)
            for (int c = 0; c < 5; ++c)
                if (!std::isfinite(channels[c][frames - 1]))
                {
                    recover();
                    break;
                }
    }

    /** Linear magnitudes of the last design at frequencies[0 … count] (fractions of Nyquist),
        drawn as the section would sound at twice the rate up to 96 kHz. False, writing nothing,
        when the design passes the signal unchanged. */
    bool getMagnitudeResponse(const float* frequencies, float* magnitudes, int64_t count) const
    {
        return section.magnitudeResponse(frequencies, magnitudes, count);
    }

    bool isRamping() const { return section.isRamping(); }
    /** A posted design has not been taken over yet. */
    bool hasPendingChange() const { return changeCount != seenChangeCount; }
    /** Neither ramping nor waiting: nothing would change if the owner stopped processing. */
    bool isSettled() const { return !isRamping() && !hasPendingChange(); }
    /** b0, b1, b2, f1, f2 in use: H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 − f1 z^-1 − f2 z^-2). */
    const float* currentCoefficients() const { return section.activeCoefficientSet(); }

    /** Owners clear it while their prepare re-applies every parameter, so that the design is
        in force from the first sample, and set it again afterwards. */
    bool postChanges = true;

private:
    /** After a NaN or an infinity reached the states: clears them and installs the last design
        at once, so that one bad input sample does not silence the stage for good. */
    void recover();

    EQBand section;
    float sampleRate = 44100.0f;
    int64_t lastShape = Off;
    bool lastEnabled = false;
    float lastFrequency = 0.5f;
    float lastDamping = 1.0f;
    float lastGainDb = 0.0f;
    int64_t changeCount = 0;
    int64_t seenChangeCount = 0;
};
} // namespace Duzar::Ruzave
