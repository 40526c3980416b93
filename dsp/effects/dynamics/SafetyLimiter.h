#pragma once

#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/vqParameterType.h"

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** A zero-latency brick-wall limiter that keeps the output within full scale: a decaying peak
    envelope run backwards over each block anticipates the peaks inside it, and the signal is
    divided by the envelope wherever that exceeds 1. The envelope falls back towards 0.99 with
    the release. */
class SafetyLimiter : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        attack,
        release,
    };
    static constexpr int64_t parameterCount = 2;

    SafetyLimiter(vqDSP_Parent* parent, vqStreamInfo* info);
    ~SafetyLimiter() override;

    /** Sizes the backward envelope for one prepared block. */
    bool prepare(vqStreamInfo* info) override;
    void setParameter(int64_t index, float value) override;
    /** Blocks longer than the prepared block size are taken in pieces of that size. */
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;

    float getEnvelope() const { return envelope; }

    static const vqParameterDescriptor* parameterTable();

private:
    void processPiece(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int32_t n);

    std::unique_ptr<float[]> scratch;
    int32_t scratchCapacity = 0;
    float envelope = 0.0f;
    /** Backward decay per frame; 0 anticipates nothing. */
    float anticipation = 0.0f;
    float releaseCoefficient = 0.0f;
};
} // namespace Duzar::Ruzave
