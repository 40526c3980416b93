#pragma once

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/foundation/SetupRecords.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** A three-mode distortion (Hard, Soft, Wrap). Per channel: a tilt filter, a drive gain with a
    DC offset (the edge), a slope-dependent level normaliser, a first-order anti-aliased hard
    clipper at 0.25, a polynomial that turns the hard clip soft or folding, a DC blocker, the
    output gain and a one-pole high cut, then the dry/wet mix. In mono the summed input is
    processed once and feeds both outputs. */
class Distortion : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        mode,
        preShape,
        drive,
        headroom,
        bias,
        highCut,
        output,
        stereo,
        mix,
    };
    static constexpr int64_t parameterCount = 9;
    static constexpr float clipThreshold = 0.25f;

    Distortion(vqDSP_Parent* parent, vqStreamInfo* info);
    ~Distortion() override;

    bool prepare(vqStreamInfo* info) override;
    void setParameter(int64_t index, float value) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;

    /** One step of the anti-aliased hard clip: the mean of the clip over the straight line from
        the previous folded input to this one, with the sign folded so both halves share one law. */
    static float clip(CurveShaper& state, float y)
    {
        const float t = state.level;
        float n = state.sign * y;
        if (n < 0.0f)
        {
            state.sign = -state.sign;
            state.amount = state.amount > t ? -t : -state.amount;
        }
        n = y * state.sign;
        const float p = state.amount;
        float c;
        if (n < t)
            c = p < t ? (p + n) * 0.5f : t - (t - n) * (t - n) / (2.0f * (p - n));
        else
            c = p < t ? t - (t - p) * (t - p) / (2.0f * (n - p)) : t;
        state.amount = n;
        return state.sign * c;
    }

    /** The mode polynomial: y + m (0.5 y² − 0.1) y³, then plus 0.006 m of that. */
    static float modeCurve(float y, float m)
    {
        const float y2 = y * y;
        y += m * (0.5f * y2 - 0.1f) * y2 * y;
        return y + 0.006f * m * y;
    }

    float getDriveGainTarget() const { return driveGain.target; }
    float getOutputGainTarget() const { return outputGain.target; }
    float getHighCutTarget() const { return highCutCoefficient.target; }
    float getDriveGain(int32_t channel) const { return channels[channel & 1].driveGain.current; }
    float getEdge(int32_t channel) const { return channels[channel & 1].edge.current; }

    static const vqParameterDescriptor* parameterTable();

private:
    struct Channel
    {
        BlockRamp edge;
        BlockRamp driveGain;
        CurveShaper clipper;
        float shapeBand = 0.0f;
        float shapeLow = 0.0f;
        float level = 0.0f;
        float previousDriven = 0.0f;
        float dcState = 0.0f;
        float highCutState = 0.0f;
    };

    /** One channel's chain for one sample, with the block's smoothed values. */
    float processSample(Channel& c, float x, bool useMode);
    void clearRightForStereo();

    bool changed = false;
    bool firstBlock = false;
    bool stereoOn = false;
    BlockRamp mixRamp;
    BlockRamp preShapeRamp;
    BlockRamp edgeTarget;
    BlockRamp driveGain;
    BlockRamp modeAmount;
    BlockRamp outputGain;
    BlockRamp highCutCoefficient;
    float shapeCoefficient = 0.0f;
    float levelRate = 0.0f;
    float levelScale = 0.0f;
    float dcRate = 0.0f;
    Channel channels[2];
};
} // namespace Duzar::Ruzave
