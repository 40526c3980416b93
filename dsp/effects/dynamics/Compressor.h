#pragma once

#include "dsp/effects/dynamics/MeterReadout.h"
#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/vqParameterType.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace Duzar::Ruzave
{
/** A stereo-linked compressor with Peak, RMS and Opto detectors, a static curve blended from
    five knee shapes and scaled towards unity by Ratio, and low and high sensitivity shelves on
    the detector. It is a rack effect through process() and a building block for other effects,
    which set its parameters and drive it one frame at a time.

    Levels are powers (squared amplitudes); the curve is laid out in 3 dB steps of power, one
    per doubling, so the per-sample lookup reads the octave from the float's exponent and needs
    no logarithm. */
class Compressor : public TarnEffect
{
public:
    /** The ratio 1/(1 − 0.99·x) shown as "2.0:1", or "100:1" above 0.906. */
    class vqParameterTypeCompressorRatio : public vqParameterTypeFloat
    {
    public:
        vqParameterTypeCompressorRatio();
        void valueToText(char* text, size_t size, float x) const override;
        /** A ratio below 1 gives 0, above 100 gives 1; unreadable text keeps current. */
        float textToNormalised(const char* text, float current) const override;
    };

    enum Parameter : int64_t
    {
        mode,
        knee,
        threshold,
        ratio,
        attack,
        release,
        lowSens,
        highSens,
        output,
        punch,     ///< hidden, set by Mode
        adapt,     ///< hidden, set by Mode
        adaptRate, ///< hidden
    };
    static constexpr int64_t visibleParameters = 9;
    static constexpr int64_t totalParameters = 12;
    static constexpr int32_t curvePoints = 17;

    Compressor(vqDSP_Parent* parent, vqStreamInfo* info);
    ~Compressor() override;

    /** Recomputes every coefficient from the stored values and clears the detector. */
    bool prepare(vqStreamInfo* info) override;
    void setParameter(int64_t index, float value) override;
    /** Stereo in place or out of place, with the sensitivity shelves on the key and the Output
        gain glided; follows the effect base's silence rule with a 0.2 s tail. */
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    /** "KNEE" (or 13): the 17-point curve in dB. "rmet": the gain reduction / 100 dB, from a
        hold that moves halfway back to unity at each read. */
    const void* getProperty(uint32_t code, size_t* size) override;

    /** One frame in place, keyed by itself, with the Output gain unsmoothed. */
    void processSamplePair(float& left, float& right);
    /** One frame in place, keyed by another signal, with the Output gain glided. */
    void processSamplePairKeyed(float& left, float& right, float keyLeft, float keyRight);
    /** One mono sample keyed by itself, with the Output gain unsmoothed. */
    float processSample(float sample);
    /** Fixes the output gain; the Output parameter is stored but no longer heard. */
    void setFixedOutputGain(float linearGain);

    /** The gain applied to the last frame (1 = no reduction). */
    float getGain() const { return gain; }

    static const vqParameterDescriptor* parameterTable();

private:
    void rebuildCurve();
    void updateSensActive();
    /** The detector, envelope and gain smoother for one frame of key power. */
    void advance(float keyPower);
    float targetGain(float level) const;

    bool optoMode = false;
    bool sensActive = false;
    float gainTable[32] = {};
    float curveDb[curvePoints] = {};
    float lowState[2] = {};
    float lowCoefficient = 0.0f;
    float lowGain = 0.0f;
    float highState[2] = {};
    float highCoefficient = 0.0f;
    float highGain = 0.0f;
    float thresholdScale = 0.0f;
    float detectorLevel = 0.0f;
    float detectorCoefficient = 1.0f;
    float envelope = 0.0f;
    float punchCoefficient = 0.0f;
    float attackCoefficient = 1.0f;
    float releaseCoefficient = 0.0f;
    float adaptAmount = 0.0f;
    float adaptCoefficient = 0.0f;
    float adaptLevel = 0.0f;
    float gain = 1.0f;
    float outputGain = 1.0f;
    float smoothedOutputGain = 1.0f;
    bool fixedOutputGain = false;
    float meterHold = 1.0f;
    Dynamics::MeterReadout meter;
};

// The per-sample steps are inline: other effects run the compressor one sample at a time inside
// their own loops.
inline float Compressor::targetGain(float level) const
{
    if (!(level > 2.0f)) return 1.0f;
    // The octave from the exponent bits, the position inside it from the mantissa, weighted
    // with a quadratic instead of a logarithm.
    const uint32_t bits = std::bit_cast<uint32_t>(level);
    const int32_t exponent = int32_t(bits >> 23) - 127;
    const float fraction = std::bit_cast<float>((bits & 0x007fffffu) | 0x3f800000u) - 1.0f;
    const int32_t j = std::min(exponent, 31) - 1;
    const float v = 1.0f - fraction;
    const float w = (v * v + v) * 0.5f;
    return w * gainTable[j] + (1.0f - w) * gainTable[j + 1];
}

inline void Compressor::advance(float keyPower)
{
    // An infinite or NaN key would stay in the detector for good.
    if (!(keyPower <= 3.4028235e38f)) keyPower = 3.4028235e38f;
    detectorLevel += (keyPower - detectorLevel) * detectorCoefficient;
    adaptLevel += (adaptAmount * detectorLevel + 1e-8f - adaptLevel) * adaptCoefficient;
    if (detectorLevel > envelope)
        envelope = detectorLevel;
    else
        envelope += (adaptLevel - envelope) * punchCoefficient;
    float level = envelope * thresholdScale;
    if (optoMode) level *= gain;
    const float target = targetGain(level);
    gain += (target - gain) * (gain > target ? attackCoefficient : releaseCoefficient);
    if (std::fabs(1.0f - gain) > std::fabs(1.0f - meterHold)) meterHold = gain;
}

inline float Compressor::processSample(float sample)
{
    advance(sample * sample);
    return sample * outputGain * gain;
}
} // namespace Duzar::Ruzave
