#pragma once

#include "dsp/effects/surround/SurroundPanLaw.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** Re-pans a 5.1 signal: each of the five main inputs is spread over the five main speakers by
    the divergence controls, the whole field turns around the listener by hand or by an LFO (free
    or tempo-synced), the centre level folds the centre into a phantom centre, and the LFE channel
    takes an adjustable share of the front pair. The 5 × 5 gain matrix is designed once per
    control period and ramps linearly in between. Channels 0 L, 1 R, 2 Ls, 3 Rs, 4 C, 5 LFE in
    and out; a null channel pointer is a silent input or an output left alone. */
class SurroundPan : public SurroundPanBase
{
public:
    enum Parameter : int64_t
    {
        lrcMix,
        frontDivergence,
        rearDivergence,
        frontRearDivergence,
        center,
        masterDivergence,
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
    static constexpr int64_t parameterCount = 12;

    /** Inputs of the matrix, in its order; its outputs are the speaker order of the base. */
    enum MatrixInput : int
    {
        fromL,
        fromR,
        fromLs,
        fromRs,
        fromC,
    };

    SurroundPan(vqDSP_Parent* parent, vqStreamInfo* info);
    ~SurroundPan() override;

    void setParameter(int64_t index, float value) override;

    /** The ramping gain of one input to one output, and the LFE share of the front pair. */
    float getGain(int input, int output) const { return gains[input % 5][output % 5]; }
    float getLfeGain() const { return lfeGain; }

    static const vqParameterDescriptor* parameterTable();

protected:
    void computeGains(bool initial) override;
    void render(const float* const* in, float* const* out, int64_t count) override;
    void clearControls() override;

private:
    float lrc = 0.0f;
    float frontSpread = 0.0f;
    float rearSpread = 0.0f;
    float frontRear = 0.0f;
    /** Percent, 0 … 100. */
    float centerLevel = 0.0f;
    float master = 0.0f;
    float gains[5][5] = {};
    float steps[5][5] = {};
};
} // namespace Duzar::Ruzave
