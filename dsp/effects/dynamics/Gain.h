#pragma once

#include "dsp/effects/common/SwappableDescriptor.h"
#include "dsp/effects/dynamics/MeterReadout.h"
#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/vqParameterType.h"

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** A stereo fader on a mixer-style decibel law (or, after the command "smal", the simpler law of
    4·x², 0 dB at the middle), with output peak meters and the RMS of the mono sum over the
    last 0.7 s. */
class Gain : public TarnEffect
{
public:
    /** The fader's decibels, −100 … 24 dB, reading "-inf" below 0.001. */
    class vqParameterTypeMixerFader : public vqParameterTypeFloat
    {
    public:
        vqParameterTypeMixerFader();
        void valueToText(char* text, size_t size, float x) const override;
    };

    enum Parameter : int64_t
    {
        volumeParameter,
    };
    static constexpr int64_t parameterCount = 1;

    Gain(vqDSP_Parent* parent, vqStreamInfo* info);
    ~Gain() override;

    /** "smal" switches this instance to the small law and answers true; other codes false. */
    bool handleCommand(uint32_t code, int64_t argument, void* data) override;
    /** "RMmt": the RMS; "omtl"/"omtr": the output peaks, each held since the last read and
        halved at each read, on the meters' dB scale. */
    const void* getProperty(uint32_t code, size_t* size) override;
    /** Sizes the 0.7 s RMS window (also the tail) and clears it. */
    bool prepare(vqStreamInfo* info) override;
    /** Two channels. */
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;
    /** Row 0 is this instance's own, typed by its law; other indexes have none. */
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;

    float getGain() const { return gain; }
    float getTarget() const { return target; }
    float getRms() const { return rms; }
    int32_t getWindowLength() const { return windowLength; }

    static const vqParameterDescriptor* parameterTable();

private:
    SwappableDescriptor volumeDescriptor;
    float target = 1.0f;
    float gain = 1.0f;
    float coefficient = 0.0f;
    float outputPeak[2] = {};
    Dynamics::MeterReadout meter;
    float rms = 0.0f;
    std::unique_ptr<float[]> window;
    int32_t windowCapacity = 0;
    int32_t windowLength = 0;
    int32_t windowPosition = 0;
    float sumOfSquares = 0.0f;
    /** The squares written since the window position last passed 0: at the next pass it is the
        exact sum of the whole window, and replaces the running sum's drift. */
    float passSum = 0.0f;
    bool smallLaw = false;
};
} // namespace Duzar::Ruzave
