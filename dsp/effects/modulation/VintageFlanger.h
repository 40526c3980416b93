#pragma once

#include "dsp/foundation/TarnEffect.h"

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** An analogue-style flanger: both channels through one interleaved 15 ms line whose delay
    glides after a plain triangle LFO. The two delayed channels share one feedback loop through
    a band-pass around 2.5 kHz with a one-sided limit ("Headroom") and a DC blocker; the loop may
    exceed unity gain. The wet signal is crossfaded linearly with the dry one. */
class VintageFlanger : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        rate,
        depth,
        feedback,
        headroom,
        mix,
    };
    static constexpr int64_t parameterCount = 5;

    /** extendedFeedback lets Feedback raise the loop gain to 1.135 instead of 1. */
    VintageFlanger(vqDSP_Parent* parent, vqStreamInfo* info, bool extendedFeedback);
    ~VintageFlanger() override;

    /** "Tnzz" lowers a feedback gain above 0.85 to 0.85; any other code is not handled. */
    bool handleCommand(uint32_t code, int64_t argument, void* data) override;
    /** Sizes and clears the line, clears the loop and the LFO, re-applies every parameter. */
    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    static const vqParameterDescriptor* parameterTable();

    /** The current delay in samples, the glide included; for displays. */
    float getDelaySamples() const { return delaySamples; }
    /** The gain of the loop's band-pass output back into the line. */
    float getFeedbackGain() const { return feedbackGain; }

private:
    /** The delay the sweep asks for at the current phase, before the glide. */
    float sweptDelay() const;

    bool extendedFeedback;
    float bandState = 0.0f;
    float lowState = 0.0f;
    float loopCoefficient = 0.0f;
    float feedbackDcState = 0.0f;

    std::unique_ptr<float[]> delayBuffer;
    int32_t delayLength = 0;
    int32_t guardLength = 0;
    int32_t wrapIndex = 0;
    int32_t writeIndex = 0;
    float readFraction = 0.0f;

    float minimumDelaySamples = 0.0f;
    float sweepSamples = 0.0f;
    float delaySamples = 0.0f;
    float inputGainTarget = 1.0f;
    float inputGain = 1.0f;
    float mixTarget = 0.0f;
    float mixCurrent = 0.0f;
    float phaseIncrement = 0.0f;
    float phase = 0.0f;
    float feedbackGain = 0.0f;
    float headroomFloor = 0.0f;
    float smoothingCoefficient = 0.0f;
};
} // namespace Duzar::Ruzave
