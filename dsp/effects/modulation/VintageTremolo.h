#pragma once

#include "dsp/effects/modulation/SyncedRateEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** An amplitude modulator: both channels pulse together ("Trem") or alternate ("Pan", the right
    side half a cycle behind). The LFO is a smoothed cubic sine, or a switched source that
    charges and discharges a gain state at separate rates and applies it squared, like a lamp
    and a light-dependent resistor. It runs free (0.25 … 13 Hz) or follows the tempo in sixteen
    divisions, its phase then set from the song position plus "Sync Phase". */
class VintageTremolo : public SyncedRateEffect
{
public:
    enum Parameter : int64_t
    {
        depth,
        sync,
        rate,
        shape,
        syncPhase,
        mode,
    };
    static constexpr int64_t parameterCount = 6;

    VintageTremolo(vqDSP_Parent* parent, vqStreamInfo* info);
    ~VintageTremolo() override;

    /** Re-applies every parameter; restarts the LFO and opens both gains. */
    bool prepare(vqStreamInfo* info) override;
    /** Recomputes the LFO rate: from the tempo while synced, else from Rate in Hz. */
    void tempoChanged(int32_t flags, float unused) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    static const vqParameterDescriptor* parameterTable();

    /** The LFO position in cycles, 0 … 1; for displays. */
    float getLfoPhase() const { return phase; }

private:
    bool squareShape = false;
    float depthCurrent = 0.0f;
    float depthTarget = 0.0f;
    float phaseIncrement = 0.0f;
    float cyclesPerBeat = 0.0f;
    float songPhaseOffset = 0.0f;
    float rightPhaseOffset = 0.0f;
    float riseCoefficient = 0.0f;
    float switchPoint = 0.0f;
    float fallCoefficient = 0.0f;
    float phase = 0.0f;
    float gainLeft = 0.0f;
    float gainRight = 0.0f;
};
} // namespace Duzar::Ruzave
