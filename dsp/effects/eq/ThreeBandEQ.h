#pragma once

#include "dsp/foundation/TarnEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** A compact stereo equaliser: a low shelf, a peaking mid band and a high shelf of ±15 dB each and
    an output gain of ±20 dB, built from cheap single-precision sections whose coefficients glide
    block by block. It draws a schematic curve for an editor, and a hidden mono mode filters the
    left output buffer in place into both outputs. */
class ThreeBandEQ : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        lowGain,
        lowFreq,
        midGain,
        midFreq,
        midQ,
        highGain,
        highFreq,
        output,
        monoMode,
    };
    static constexpr int64_t parameterCount = 9;
    static constexpr int64_t visibleParameterCount = 8;

    /** Command (a 32-bit count of 1 … 512 at the data pointer) and property: curve points. */
    static constexpr uint32_t codeCurvePointCount = 9;
    /** Property: the schematic curve in dB, 4·(count − 1) bytes. */
    static constexpr uint32_t codeCurve = 10;
    /** Property: six curve indices: 0, the low, mid-range start, top and high markers, the end. */
    static constexpr uint32_t codeCurveMarkers = 11;
    static constexpr int32_t maxCurvePoints = 512;

    /** The control values that glide. */
    enum Control
    {
        lowCoefficient,
        lowShelfGain,
        midCoefficient,
        midGainControl,
        midDamping,
        highCoefficient,
        highShelfGain,
        outputLevel,
        controlCount,
    };

    ThreeBandEQ(vqDSP_Parent* parent, vqStreamInfo* info);
    ~ThreeBandEQ() override;

    bool prepare(vqStreamInfo* info) override;
    void setParameter(int64_t index, float value) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    bool handleCommand(uint32_t code, int64_t argument, void* data) override;
    const void* getProperty(uint32_t code, size_t* size) override;

    float getControl(Control c) const { return inUse[c]; }
    float getControlTarget(Control c) const { return target[c]; }
    bool isGliding() const { return glidePending; }
    bool isMonoMode() const { return mono; }

    static const vqParameterDescriptor* parameterTable();

private:
    struct Channel
    {
        float band = 0.0f;
        float low = 0.0f;
        float previousInput = 0.0f;
        float lowShelf = 0.0f;
        float highShelf = 0.0f;
        float previousMid = 0.0f;
    };

    /** mono: the left channel's states filter inL into both outputs. */
    template <bool glide, bool runMid, bool stereo>
    void run(const float* inL, const float* inR, float* outL, float* outR, int64_t frames,
             const float* increments);
    void computeCurve();

    bool mono = false;
    bool glidePending = false;
    float target[controlCount] = {};
    float inUse[controlCount] = {};
    Channel channels[2];
    int32_t curvePointCount = maxCurvePoints;
    float curve[maxCurvePoints] = {};
    int32_t curveMarkers[6] = {};
};
} // namespace Duzar::Ruzave
