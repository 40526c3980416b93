#pragma once

#include "dsp/effects/eq/ResonantFilter.h"
#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/vqParameterType.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** A stereo resonant high-pass on the resonant filter block, its cutoff and resonance gliding
    toward their settings once per millisecond, with input peak meters. */
class HighpassFilter : public TarnEffect
{
public:
    /** 1 … 1000 Hz on an exponential scale, reading "0" below 0.001 (the filter off). */
    class vqParameterTypeHPCutoff : public vqParameterTypeExp
    {
    public:
        vqParameterTypeHPCutoff();
        void valueToText(char* text, size_t size, float x) const override;
    };

    enum Parameter : int64_t
    {
        cutoffParameter,
        resonanceParameter,
    };
    static constexpr int64_t parameterCount = 2;

    HighpassFilter(vqDSP_Parent* parent, vqStreamInfo* info);
    ~HighpassFilter() override;

    /** "imtl"/"imtr": the input peaks held since the last read (halved at each read), on the
        meters' dB scale. */
    const void* getProperty(uint32_t code, size_t* size) override;
    bool prepare(vqStreamInfo* info) override;
    /** Two channels. */
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    /** Cutoff in Hz divided by the sample rate. */
    float getCutoff() const { return cutoff; }
    float getCutoffTarget() const { return cutoffTarget; }
    float getResonance() const { return resonance; }
    int32_t getUpdatePeriod() const { return updatePeriod; }

    static const vqParameterDescriptor* parameterTable();

private:
    ResonantFilter filter;
    float cutoffTarget = 0.0f;
    float resonanceTarget = 0.0f;
    float cutoff = 0.0f;
    float resonance = 0.0f;
    int32_t updateCountdown = 1;
    int32_t updatePeriod = 1;
    float smoothing = 0.01f;
    float inputPeak[2] = {};
    float answer = 0.0f;
};
} // namespace Duzar::Ruzave
