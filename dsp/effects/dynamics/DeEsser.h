#pragma once

#include "dsp/foundation/SetupRecords.h"
#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/vqParameterType.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** A split-band de-esser: an allpass crossover per channel splits off the high band, Pressure
    raises it, and a gain holds its peak at the threshold before the bands are summed again.
    Key Listen outputs the plain high band. */
class DeEsser : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        keyListen,
        tune,
        threshold,
        pressure,
    };
    static constexpr int64_t parameterCount = 4;

    DeEsser(vqDSP_Parent* parent, vqStreamInfo* info);
    ~DeEsser() override;

    /** Re-applies the parameters and settles the gain; the crossover states are kept. */
    bool prepare(vqStreamInfo* info) override;
    void setParameter(int64_t index, float value) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    /** Code 5: the smallest high-band gain since the last read (the previous answer when
        nothing was processed since). */
    const void* getProperty(uint32_t code, size_t* size) override;

    float getGain() const { return gain; }

    static const vqParameterDescriptor* parameterTable();

private:
    int32_t listenMode = 1;
    float crossoverFrequency = 0.0f;
    float appliedFrequency = -1.0f;
    float gain = 1.0f;
    float inverseThreshold = 1.0f;
    float attackCoefficient = 1.0f;
    float releaseCoefficient = 1.0f;
    float pressureGain = 1.0f;
    AllpassCrossover crossover[2];
    float meterValue = 1.0f;
    /** 2 stands for "nothing measured since the last read". */
    float meterHold = 2.0f;
};
} // namespace Duzar::Ruzave
