#pragma once

#include "dsp/foundation/TarnEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** A cheap stereo equaliser for effects that embed one: a low shelf, two peaking bands (mid and
    high-mid), a high shelf, a one-pole low cut and high cut and an output gain. The peaking bands
    are state-variable resonators whose band-pass output is added to the signal and the shelves are
    one-pole sections, so a frame costs a few dozen multiply-adds. Every coefficient glides to a new
    setting over one block; while a glide runs, the peaking bands hold their bandwidth below the
    limit that keeps the resonator stable at the coefficient it passes through. It draws its own
    response curve for a display ("eqcv"). */
class FourBandEQ : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        lowGain,
        lowFreq,
        midGain,
        midFreq,
        midQ,
        hiMidGain,
        hiMidFreq,
        hiMidQ,
        highGain,
        highFreq,
        lowCut,
        highCut,
        output,
        parameterCount
    };

    /** The values that glide, in their storage order. */
    enum Control
    {
        lowShelfCoefficient,
        lowShelfGain,
        midCoefficient,
        midGainTerm,
        midBandwidth,
        hiMidCoefficient,
        hiMidGainTerm,
        hiMidBandwidth,
        highShelfCoefficient,
        highShelfGain,
        outputGain,
        lowCutCoefficient,
        highCutCoefficient,
        controlCount
    };

    /** Property: the display's point count (a 32-bit integer). */
    static constexpr uint32_t codeCurvePointCount = 14;
    /** Property: the display curve in dB, point count − 1 floats (also "eqcv"). */
    static constexpr uint32_t codeCurve = 15;
    static constexpr int32_t curvePointCount = 512;

    FourBandEQ(vqDSP_Parent* parent, vqStreamInfo* info);
    ~FourBandEQ() override;

    const void* getProperty(uint32_t code, size_t* size) override;
    /** Re-applies every parameter, clears every filter state and ends any glide. */
    bool prepare(vqStreamInfo* info) override;
    /** Stereo, in place or out of place. */
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    /** The bandwidth factor a peaking band runs with during a glide: the bandwidth, held to
        n + n³·(0.3 + 0.15·n²) with n = 1.98 − coefficient. */
    static float guardedBandwidth(float bandwidth, float coefficient)
    {
        const float n = 1.98f - coefficient;
        const float limit = n + n * n * n * (0.3f + 0.15f * n * n);
        return bandwidth < limit ? bandwidth : limit;
    }

    float getTarget(Control c) const { return target[c]; }
    float getCurrent(Control c) const { return current[c]; }
    bool areSettingsChanged() const { return settingsChanged; }
    /** The bandwidth factors the mid and high-mid bands used in the last frame processed. */
    float getMidBandwidthInUse() const { return midBandwidthInUse; }
    float getHiMidBandwidthInUse() const { return hiMidBandwidthInUse; }
    float getLowCutHz() const { return lowCutHz; }
    float getHighCutHz() const { return highCutHz; }

    static const vqParameterDescriptor* parameterTable();

private:
    struct Channel
    {
        float midA = 0.0f, midB = 0.0f, midPrevious = 0.0f;
        float hiMidA = 0.0f, hiMidB = 0.0f, hiMidPrevious = 0.0f;
        float lowShelf = 0.0f, highShelf = 0.0f, shelfPrevious = 0.0f;
        float highCutState = 0.0f, lowCutState = 0.0f;
    };

    template <bool Gliding>
    void render(const float* inL, const float* inR, float* outL, float* outR, int64_t frames);
    void buildCurve();
    /** The physical value of a parameter through its type. */
    float valueOf(int64_t index) const;

    bool settingsChanged = false;
    float target[controlCount] = {};
    float current[controlCount] = {};
    float step[controlCount] = {};
    Channel channels[2];
    float midBandwidthInUse = 0.0f, hiMidBandwidthInUse = 0.0f;
    float lowCutHz = 100.0f, highCutHz = 2000.0f;
    int32_t pointCount = curvePointCount;
    float curve[curvePointCount + 1] = {};
};
} // namespace Duzar::Ruzave
