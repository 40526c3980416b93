#pragma once

#include "dsp/effects/reverbs/StereoReverb.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** Five controls over one owned stereo reverb: its low cut, time, high cut and mix pass
    straight through, and "Mode" loads one of four room presets into its other fourteen
    parameters from the bank the hidden "Setup" chooses. All audio work is the inner reverb's. */
class StereoReverbSimplified : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        lowCut,
        time,
        highCut,
        mix,
        mode,
        setup,
        parameterCount
    };
    static constexpr int64_t visibleParameterCount = 5;
    static constexpr int32_t modeCount = 4;
    static constexpr int32_t presetColumns = 14;

    StereoReverbSimplified(vqDSP_Parent* parent, vqStreamInfo* info);
    ~StereoReverbSimplified() override;

    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;
    float getParameter(int64_t index) const override;
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;

    /** The inner reverb index that a pass-through control drives. */
    static int64_t innerIndex(int64_t index);
    /** The inner reverb index of each preset column, in writing order. */
    static const int64_t* presetTargets();
    /** A preset row: bank 1 is the Darur bank, any other the general one. */
    static const float* presetRow(int32_t variant, int32_t modeIndex);

    const StereoReverb& getReverb() const { return *reverb; }
    int32_t getCurrentMode() const { return currentMode; }
    int32_t getSetupVariant() const { return setupVariant; }

private:
    void applyPreset(int32_t modeIndex);

    std::unique_ptr<StereoReverb> reverb;
    int32_t currentMode = -1;
    /** The general bank until "Setup" is first set. */
    int32_t setupVariant = 0;
};
} // namespace Duzar::Ruzave
