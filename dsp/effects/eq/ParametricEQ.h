#pragma once

#include "dsp/effects/common/SwappableDescriptor.h"
#include "dsp/effects/eq/ParametricStages.h"
#include "dsp/effects/eq/RampedBiquad.h"
#include "dsp/foundation/SmoothedGain.h"
#include "dsp/foundation/TarnEffect.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
class TarnPatchBase;

/** A stereo equaliser of eight ramped stages behind an output gain: a low and a high cut of 6 to
    24 dB per octave, a low and a high band that are each a shelf or a bell, and two bells in the
    middle. Every change glides in over about 20 ms. It draws its summed response for an editor,
    meters its output and has a three-band mode for an owner that runs only the low, low-mid and
    high bands on its own buffers. */
class ParametricEQ : public TarnEffect, private ParametricStages::Bank
{
public:
    enum Parameter : int64_t
    {
        lowCutFreq,
        lowCutType,
        lowCutIn,
        lowFreq,
        lowGain,
        lowQ,
        lowType,
        lowIn,
        lowMidFreq,
        lowMidGain,
        lowMidQ,
        lowMidIn,
        highMidFreq,
        highMidGain,
        highMidQ,
        highMidIn,
        highFreq,
        highGain,
        highQ,
        highType,
        highIn,
        highCutFreq,
        highCutType,
        highCutIn,
        gain,
    };
    static constexpr int64_t parameterCount = 25;

    /** Command: the three-band mode, for good; Low Mid Freq reaches 16 kHz in every instance. */
    static constexpr uint32_t commandThreeBandMode = 1089;
    /** Command (a 32-bit count of 1 … 512 at the data pointer) and property: curve points. */
    static constexpr uint32_t codeCurvePointCount = 26;
    /** Property: the response curve in dB from 20 Hz to 20 kHz. */
    static constexpr uint32_t codeCurve = 27;
    /** Property: the curve of the patch's values, drawn by a second instance (under a patch). */
    static constexpr uint32_t codePatchCurve = 28;
    static constexpr int32_t maxCurvePoints = ParametricStages::maximumPoints;

    ParametricEQ(vqDSP_Parent* parent, vqStreamInfo* info);
    ~ParametricEQ() override;

    bool prepare(vqStreamInfo* info) override;
    void setParameter(int64_t index, float value) override;
    /** Low Gain, Low Q, High Gain and High Q change their type with Low Type and High Type. */
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;
    bool isParameterDescriptorDynamic(int64_t index) const override;
    /** True for the rows whose descriptor follows their band's shape: Low and High Gain and Q. */
    static bool followsBandShape(int64_t index);
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    bool handleCommand(uint32_t code, int64_t argument, void* data) override;
    /** 26: the point count; 27: the curve, 4·(count − 1) bytes; 28: the patch's curve (no data
        without a patch parent); "omtl"/"omtr": the output meter (1 at 0 dBFS·5, 0 for silence),
        whose held peak halves at each read. */
    const void* getProperty(uint32_t code, size_t* size) override;

    bool isThreeBandMode() const { return threeBandMode; }
    /** The stages in processing order: low cut 1 and 2, low, low mid, high mid, high, high cut 1
        and 2. */
    static constexpr int stageCount = 8;
    const RampedBiquad& getStage(int index) const { return stages[index & 7]; }
    /** Nothing is ramping and no change is waiting, in the stages this mode runs and the gain. */
    bool isSettled() const;

    static const vqParameterDescriptor* parameterTable();

private:
    enum StageIndex
    {
        lowCutStage1,
        lowCutStage2,
        lowStage,
        lowMidStage,
        highMidStage,
        highStage,
        highCutStage1,
        highCutStage2,
    };

    float rate() const;
    void applyCut(bool low);
    void applyBand(bool low, bool typeChanged);
    void applyMiddle(bool low);
    void computeCurve(float lowerHz, float upperHz);
    const float* readMeter(std::atomic<float>& peak);

    bool threeBandMode = false;
    ParametricStages::ShapedRows shapedRows;
    float meterValue = 0.0f;
    std::atomic<float> peakLeft{0.0f};
    std::atomic<float> peakRight{0.0f};
    std::atomic<bool> meteringEnabled{false};
    std::unique_ptr<ParametricEQ> curveChild;
    TarnPatchBase* patch = nullptr;
};
} // namespace Duzar::Ruzave
