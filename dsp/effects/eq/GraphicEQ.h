#pragma once

#include "dsp/foundation/TarnEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** A ten-band octave graphic equaliser (31 Hz to 16 kHz, ±12 dB per band) with an output gain.
    Each channel is a parallel bank of ten two-pole resonators and a slow low-pass path whose
    weighted sum is the output; there is no direct path, so the flat setting ripples slightly.
    A band's gain is eased or deepened by a cut in a neighbour, and gains glide one at a time. */
class GraphicEQ : public TarnEffect
{
public:
    static constexpr int bandCount = 10;
    /** Parameters 0 … 9 are the bands, 10 the output. */
    static constexpr int64_t outputParameter = 10;
    static constexpr int64_t parameterCount = 11;

    /** One channel's bank. The states are double precision: the lowest resonators sit so close
        to DC that single-precision rounding, amplified by their gain there, drifts audibly
        far from the exact response. */
    struct Channel
    {
        float previousInput = 0.0f;
        float olderInput = 0.0f;
        double lowPathState = 0.0;
        float lowPathCoefficient = 0.0f;
        float lowPathInputGain = 0.0f;
        float resonatorFeed1[bandCount] = {};
        float resonatorFeed2[bandCount] = {};
        double resonatorState1[bandCount] = {};
        double resonatorState2[bandCount] = {};
        /** Bands 0 … 9, then the output. */
        float gain[bandCount + 1] = {};
        float targetGain[bandCount + 1] = {};
        float bandNorm[bandCount + 1] = {};
        float gainSmoothing = 0.0f;
    };

    GraphicEQ(vqDSP_Parent* parent, vqStreamInfo* info);
    ~GraphicEQ() override;

    bool prepare(vqStreamInfo* info) override;
    void setParameter(int64_t index, float value) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;

    const Channel& getChannel(int channel) const { return channels[channel & 1]; }

    static const vqParameterDescriptor* parameterTable();

private:
    void design(Channel& channel) const;
    void applyGain(int band);
    static void processChannel(Channel& channel, const float* input, float* output, int64_t frames);

    Channel channels[2];
    bool gainsSettled = false;
};
} // namespace Duzar::Ruzave
