#pragma once

#include "dsp/effects/surround/SurroundPanLaw.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** Places a stereo pair (channels L and R) in the 5.1 field: each input becomes a front and a
    rear image on the five-speaker circle, set by input width, left-right and front-rear position,
    centre level, divergence and a rotation that an LFO (free or tempo-synced) may drive. The
    panned pair replaces L and R and is added to C, Ls and Rs, which pass through like LFE; LFE
    also takes an adjustable share of the pair. Null channel pointers as in SurroundPan. */
class StereoSurroundPan : public SurroundPanBase
{
public:
    enum Parameter : int64_t
    {
        inputWidth,
        leftRight,
        frontRear,
        center,
        divergence,
        rearOrder,
        lfeLevel,
        rotate,
        autoRotate,
        sync,
        rate,
    };
    static_assert(int64_t(rearOrder) + sharedSync == sync && int64_t(rearOrder) + sharedRate == rate &&
                      int64_t(rearOrder) + sharedLfeLevel == lfeLevel && int64_t(rearOrder) + sharedRotate == rotate &&
                      int64_t(rearOrder) + sharedAuto == autoRotate,
                  "the shared controls stand last, in the base's order");
    static constexpr int64_t parameterCount = 11;

    StereoSurroundPan(vqDSP_Parent* parent, vqStreamInfo* info);
    ~StereoSurroundPan() override;

    void setParameter(int64_t index, float value) override;

    /** input 0 is L, 1 is R. */
    float getGain(int input, int output) const { return gains[input & 1][output % 5]; }
    float getLfeGain() const { return lfeGain; }

    static const vqParameterDescriptor* parameterTable();

protected:
    void computeGains(bool initial) override;
    void render(const float* const* in, float* const* out, int64_t count) override;
    void clearControls() override;

private:
    /** Percent: width 0 … 100, positions −100 … 100, centre 0 … 100. */
    float width = 0.0f;
    float leftRightPosition = 0.0f;
    float frontRearPosition = 0.0f;
    float centerLevel = 0.0f;
    float spread = 0.0f;
    float gains[2][5] = {};
    float steps[2][5] = {};
};
} // namespace Duzar::Ruzave
