#pragma once

#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/vqParameterType.h"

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
    float meterValue = 0.0f;
    float meterLinear = 1.0f;
};
} // namespace Duzar::Ruzave
