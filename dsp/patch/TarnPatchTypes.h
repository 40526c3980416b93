#pragma once

#include "dsp/foundation/vqDSP.h"
#include "dsp/foundation/vqParameterType.h"

#include <atomic>

namespace Duzar::Ruzave
{
/** An LFO's mix of its two sources, shown as "first:second" in percent (0.25 shows 75:25). */
class vqParameterTypeModSourceMix : public vqParameterTypeFloat
{
public:
    vqParameterTypeModSourceMix();
    void valueToText(char* text, size_t size, float x) const override;
    void unitText(char* text, size_t size, float x) const override;
};

/** A macro knob shown as the value of the parameter its first assignment drives. Each knob of
    each patch has its own, so that two patches (or two knobs) never show each other's target;
    the target fields are atomic because any thread may ask for a descriptor. */
class vqParameterTypeMacroKnobDisplay : public vqParameterTypeFloat
{
public:
    vqParameterTypeMacroKnobDisplay();
    void valueToText(char* text, size_t size, float x) const override;
    /** dsp null clears the target. */
    void setTarget(vqDSP* dsp, int32_t parameter, float value) const;

private:
    mutable std::atomic<vqDSP*> targetDsp{nullptr};
    mutable std::atomic<int32_t> targetParameter{-1};
    mutable std::atomic<float> targetValue{0.0f};
};
} // namespace Duzar::Ruzave
