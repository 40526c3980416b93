#pragma once

#include "dsp/foundation/detail/EQRamp.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** One band of a parametric equaliser for two or five channels, processed in place with double-precision
    state. A new design does not jump in: it is posted, and the next processing call that is not already
    gliding starts a ramp of about 20 ms over all five coefficients toward it. A plain value type: no
    allocation, no virtual calls. */
class EQBand
{
public:
    /** Band shapes, as the owners' parameter values give them. */
    enum Type : std::int64_t
    {
        firstOrderLowPass = 0,
        firstOrderHighPass = 1,
        lowPass = 2,
        highPass = 3,
        peak = 4,
        lowShelf = 5,
        highShelf = 6,
        none = 7,
    };

    EQBand();

    /** Back to the neutral state at the rate sr (at least 32000 Hz); the owner designs again afterwards. */
    void setSampleRate(float sr);

    /** Designs the band: frequency is normalised (1 = Nyquist, kept within 0.0001 ... 0.9072, where 20 kHz
        lies at 44.1 kHz), bandwidth is the reciprocal of the quality factor (0.0004 ... 5), gain in dB
        (-48 ... 48, below 0.1 dB in magnitude counts as 0). Answers whether the band changes the signal. */
    bool setParameters(std::int64_t type, bool enabled, float frequency, float bandwidth, float gainDb);

    /** Filters both buffers in place (a unity band that is not gliding leaves them untouched). */
    void processStereo(float* left, float* right, std::int64_t frames);
    /** Filters both buffers in place through bands[0 ... count) in turn, each exactly as its own
        processStereo would. Bands that are not gliding run side by side in one pass over the buffers,
        so that their recursions overlap instead of each waiting out the block. lastOutputs[k] gets
        band k's output at the last frame (left, right), for an owner's finiteness check; untouched for
        an empty block. */
    static void processStereoChain(EQBand* const* bands, int count, float* left, float* right,
                                   std::int64_t frames, float (*lastOutputs)[2]);
    /** The same for five channels. */
    void processFiveChannels(float* c0, float* c1, float* c2, float* c3, float* c4, std::int64_t frames);

    /** Writes the band's linear magnitude at the normalised frequencies[0 ... lastIndex] (1 = Nyquist),
        drawn as the band would sound at twice the rate unless the rate is above 96 kHz. Writes nothing
        and answers false when the last design leaves the signal unchanged. */
    bool magnitudeResponse(const float* frequencies, float* magnitudesOut, std::int64_t lastIndex) const;

    /** false: designs take effect at once instead of being ramped in. */
    void setDeferChanges(bool defer) { schedule.deferChanges = defer; }
    /** While set, a posted design waits; the next posted design clears it. */
    void setHold(bool held) { schedule.hold = held; }

    bool isRamping() const { return schedule.ramping; }
    /** b0, b1, b2, h, l in use; the transfer function is (b0 + b1 z^-1 + b2 z^-2) / (1 - h z^-1 - l z^-2). */
    const float* activeCoefficientSet() const { return activeCoefficients; }

private:
    template <int channels> void process(float* const* buffers, std::int64_t frames);
    /** The steady filter of bands[0 ... N), all non-unity and none gliding, in one pass; last[k]
        gets band k's output at the last frame. */
    template <int N>
    static void processSteadyRun(EQBand* const* bands, float* left, float* right, std::int64_t frames,
                                 float (*last)[2]);
    void startPendingRamp();
    void flushTinyStates();

    double channelState[5][2] = {};
    float activeCoefficients[5] = {};
    float rampBase[5] = {};
    float rampDelta[5] = {};
    float postedCoefficients[5] = {};
    EQRamp::Schedule schedule;
    float sampleRate = 44100.0f;
    float frequency = 0.5f;
    float bandwidth = 1.0f;
    float gainDb = 0.0f;
    std::int64_t type = none;
};
} // namespace Duzar::Ruzave
