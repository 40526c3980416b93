#pragma once

#include "dsp/effects/common/SurroundChannels.h"
#include "dsp/effects/common/SwappableDescriptor.h"
#include "dsp/effects/eq/ParametricEQ.h"
#include "dsp/effects/eq/ParametricStages.h"
#include "dsp/effects/eq/RampedBiquad.h"
#include "dsp/foundation/SmoothedGain.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** A four-band parametric equaliser with a low and a high cut and an output gain, the same on
    the five main channels of a surround signal (L, R, Ls, Rs, C in channels 0 … 4). The low and
    high bands are each a shelf or a bell. Every change glides in over about 20 ms. It draws its
    combined response (without the output gain) for an editor. A null channel pointer is a silent
    input or an output left alone. */
class SurroundParametricEQ : public TarnEffect, private ParametricStages::Bank
{
public:
    /** The stereo equaliser's controls, row for row. */
    using Parameter = ParametricEQ::Parameter;
    using enum ParametricEQ::Parameter;
    static constexpr int64_t parameterCount = ParametricEQ::parameterCount;

    /** Command (a 32-bit count of 1 … 512 at the data pointer) and property: curve points. */
    static constexpr uint32_t codeCurvePointCount = 26;
    /** Property: the response curve in dB from 20 Hz to 20 kHz (or just below Nyquist). */
    static constexpr uint32_t codeCurve = 27;
    static constexpr int32_t maxCurvePoints = ParametricStages::maximumPoints;
    /** The stages in processing order: low cut A and B, low, low mid, high mid, high, high cut A
        and B. */
    static constexpr int stageCount = 8;

    SurroundParametricEQ(vqDSP_Parent* parent, vqStreamInfo* info);
    ~SurroundParametricEQ() override;

    bool prepare(vqStreamInfo* info) override;
    void setParameter(int64_t index, float value) override;
    /** Low Gain, Low Q, High Gain and High Q follow the shape of their band. */
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;
    bool isParameterDescriptorDynamic(int64_t index) const override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    bool handleCommand(uint32_t code, int64_t argument, void* data) override;
    /** 26: the point count (4 bytes); 27: the curve, 4·(count − 1) bytes; else null. */
    const void* getProperty(uint32_t code, size_t* size) override;

    const RampedBiquad& getStage(int index) const { return stages[index & 7]; }
    const SmoothedGain& getOutputGain() const { return outputGain; }
    /** Nothing is gliding and no change is waiting. */
    bool isSettled() const;

    static const vqParameterDescriptor* parameterTable();

private:
    enum StageIndex
    {
        lowCutA,
        lowCutB,
        lowStage,
        lowMidStage,
        highMidStage,
        highStage,
        highCutA,
        highCutB,
    };

    float rate() const;
    void applyCut(bool low);
    void applyBand(bool low);
    void applyMiddle(bool low);
    void computeCurve();

    ParametricStages::ShapedRows shapedRows;
    SurroundChannels channels;
};
} // namespace Duzar::Ruzave
