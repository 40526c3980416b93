#pragma once

#include "dsp/effects/eq/RampedBiquad.h"
#include "dsp/effects/eq/ResonantFilter.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** A diode-style fuzz layer: the high-passed input drives an envelope follower and a sign
    detector, whose square wave carries the envelope's amplitude. The square is optionally made
    at twice the rate through a smoothing low-pass, band-limited by an output high-pass and
    low-pass, and added to the dry signal (or replaces it in Solo; Wide inverts the wet right). */
class DiodeClip : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        inputHP,
        envRate,
        outputHP,
        outputLP,
        wide,
        solo,
        oversampling,
        level,
    };
    static constexpr int64_t parameterCount = 8;

    DiodeClip(vqDSP_Parent* parent, vqStreamInfo* info);
    ~DiodeClip() override;

    bool prepare(vqStreamInfo* info) override;
    void setParameter(int64_t index, float value) override;
    /** Blocks longer than the prepared block size are worked through in prepared-size pieces. */
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;

    /** The quantiser of the sample-and-hold: step · (integer part of x · scale + offset, minus
        offset), the argument held within the integer range first. */
    static float quantise(float x);

    float getLevel() const { return levelValue; }
    float getEnvelope(int32_t channel) const { return envelope[channel & 1]; }

    static const vqParameterDescriptor* parameterTable();

private:
    void processPiece(const float* inL, const float* inR, float* outL, float* outR, int64_t frames);

    std::unique_ptr<float[]> inputBuffer[2];
    int64_t bufferSize = 0;
    RampedBiquad inputHighpass1;
    RampedBiquad inputHighpass2;
    RampedBiquad outputHighpass;
    RampedBiquad outputLowpass;
    ResonantFilter smoother;

    float envelope[2] = {1e-8f, 1e-8f};
    float envelopeCoefficient = 1.0f;
    float levelTarget = 0.0f;
    float levelValue = 0.0f;
    float dryGain = 1.0f;
    bool wideOn = false;
    bool oversamplingOn = true;
    int32_t tickPeriod = 1;
    int32_t tickCountdown = 1;
    float holdPhase = 0.5f;
    float holdRatio = 1.0f;
    float logHoldRatio = 0.0f;
    float maxHoldRatio = 1.0f;
    float held[2] = {};
    float heldLowpass[2] = {};
    float heldLowpassRate = 0.0f;
    float previousDecision[2] = {};
};
} // namespace Duzar::Ruzave
