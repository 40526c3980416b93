#pragma once

#include "dsp/foundation/TarnEffect.h"

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
class TarnContentItem;

/** A rotating speaker by convolution: one file of the patch's content holds impulse responses
    measured at successive rotor angles, back to back, each as long as the file's loop. A rotor
    walks through them at the Speed parameter's rate, and each output sample is the mono input
    convolved with the response at the rotor's angle, added to both outputs. Without its file (or
    outside a patch) the effect writes nothing. */
class ConvolutionLeslie : public TarnEffect
{
public:
    static constexpr int64_t speedParameter = 0;
    static constexpr int64_t parameterCount = 1;
    /** The responses' file in the patch's content. */
    static constexpr const char* responseFile = "tonewheels/leslie760.wav";
    /** The longest response the input ring serves. */
    static constexpr int32_t maxResponseLength = 1024;

    ConvolutionLeslie(vqDSP_Parent* parent, vqStreamInfo* info);
    ~ConvolutionLeslie() override;

    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    bool hasResponses() const { return responses != nullptr; }
    int32_t getResponseCount() const { return responseCount; }
    int32_t getResponseLength() const { return responseLength; }
    float getRotorPosition() const { return rotor; }
    float getRotorIncrement() const { return increment; }

    /** Σ h[k]·x[k] over count taps, in lanes; the scalar sum is the reference it is tested on. */
    static float dotProduct(const float* h, const float* x, int32_t count);

    static const vqParameterDescriptor* parameterTable();

private:
    TarnContentItem* item = nullptr;
    /** The responses, back to back; the sample's own floats or, for integer data, a copy. */
    const float* responses = nullptr;
    std::unique_ptr<float[]> convertedResponses;
    int32_t responseCount = 0;
    int32_t responseLength = 0;
    /** The input history twice over, newest first, so that L taps read without a wrap. */
    float ring[2 * maxResponseLength] = {};
    int32_t writePos = 0;
    float rotor = 0.0f;
    float increment = 0.0f;
};
} // namespace Duzar::Ruzave
