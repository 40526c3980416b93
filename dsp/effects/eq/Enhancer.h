#pragma once

#include "dsp/foundation/SetupRecords.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** Adds three things to a stereo signal: a low lift from a two-pole low-pass of the mono sum, a
    high lift from a state-variable section on each channel, and harmonics: each channel's part
    above 750 Hz is half-wave rectified and the part of that above High Freq added back. The
    amounts glide; the frequencies change at block starts. */
class Enhancer : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        lowGain,
        lowFreq,
        highGain,
        highFreq,
        harmonics,
        harmPhase,
        output,
    };
    static constexpr int64_t parameterCount = 7;

    Enhancer(vqDSP_Parent* parent, vqStreamInfo* info);
    ~Enhancer() override;

    bool prepare(vqStreamInfo* info) override;
    void setParameter(int64_t index, float value) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;

    bool isGliding() const { return glidePending; }
    /** ±4·x² of Harmonics, negative for the "-" phase. */
    float getHarmonicsTarget() const { return harmonicsTarget; }

    static const vqParameterDescriptor* parameterTable();

private:
    void designHigh();

    int32_t highFreqChangeCount = 0;
    int32_t seenHighFreqChangeCount = 0;
    bool glidePending = false;
    float lowState1 = 0.0f;
    float lowState2 = 0.0f;
    float lowCoefficient = 0.0f;
    float lowAmountTarget = 0.0f, lowAmount = 0.0f;
    float outputLevelTarget = 1.0f, outputLevel = 1.0f;
    float shelfBand[2] = {};
    float shelfLow[2] = {};
    float shelfCoefficient = 0.0f;
    float shelfGain = 0.0f;
    float highAmountTarget = 0.0f, highAmount = 0.0f;
    float highFreqFraction = 0.0f;
    float harmonicsTarget = 0.0f, harmonicsAmount = 0.0f;
    /** Left at 750 Hz, left at High Freq, right at 750 Hz, right at High Freq. */
    AllpassCrossover crossovers[4];
};
} // namespace Duzar::Ruzave
