#pragma once

#include "dsp/foundation/TarnEffect.h"

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** A guitar-amplifier model: two tube stages with self-biasing states and a bright boost
    between them, a power stage with a cubic soft clip and a hard limit, a three-band tone
    stack and a cabinet (resonant mid, two comb taps, high cut, low cut) chosen from eleven
    presets that write twelve hidden parameters. Mono feeds the left input to both channels.
    The two channels are the two lanes of every state. */
class AmpSimulator : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        drive,
        softClip,
        topBoost,
        bias,
        bass,
        mid,
        midFreq,
        treble,
        output,
        cabModel,
        stereo,
        lowF,
        lowQ,
        midF,
        midQ,
        midG,
        midShelf,
        comb1,
        comb2,
        combMix,
        highF,
        highQ,
        trim,
    };
    static constexpr int64_t visibleParameterCount = 11;
    static constexpr int64_t parameterCount = 23;
    static constexpr int32_t cabinetCount = 11;
    static constexpr int32_t cabinetValueCount = 12;

    /** The tubes' rest states for a silent input (the first at Bias 0), to full precision
        (−0.97014 and −0.48958 to five places): rounded, the power stage's gain of 128 would
        turn the difference into a small thump after prepare. */
    static constexpr float tube1Rest = -0.97014481f;
    static constexpr float tube2Rest = -0.5f + 0.125f / 12.0f;

    /** Each cabinet's values for the hidden entries LowF … Trim. */
    static const float cabinetPresets[cabinetCount][cabinetValueCount];

    AmpSimulator(vqDSP_Parent* parent, vqStreamInfo* info);
    ~AmpSimulator() override;

    bool prepare(vqStreamInfo* info) override;
    void setParameter(int64_t index, float value) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;

    /** The tubes' curve q − q³/12 on the input held to ±2. */
    static float tubeCurve(float q)
    {
        q = q > 2.0f ? 2.0f : (q < -2.0f ? -2.0f : q);
        return q - q * q * q * (1.0f / 12.0f);
    }

    /** The tuned state-variable coefficient of a frequency in Hz with damping q. */
    float tunedCoefficient(float frequency, float q) const;

    float getTube1State(int32_t lane) const { return lanes[lane & 1].tube1State; }
    float getTube2State(int32_t lane) const { return lanes[lane & 1].tube2State; }
    float getPowerLimit() const { return powerLimit; }
    float getPowerGainTarget() const { return powerGain.target; }
    float getDriveGainTarget() const { return driveGain.target; }
    float getOutputGain() const { return outputGain.value; }
    float getOutputGainTarget() const { return outputGain.target; }
    int32_t getCombDelay1() const { return combDelay1; }
    int32_t getCombDelay2() const { return combDelay2; }

    static const vqParameterDescriptor* parameterTable();

private:
    struct Smoothed
    {
        float target = 0.0f;
        float value = 0.0f;
        float step = 0.0f;
    };
    /** Every audio state of one channel. */
    struct Lane
    {
        float tube1State = tube1Rest;
        float tube2State = tube2Rest;
        float tube1Lowpass = 0.0f;
        float tube2Lowpass = 0.0f;
        float boostBand = 0.0f;
        float boostLow = 0.0f;
        float powerDc = 0.0f;
        float bassLowpass = 0.0f;
        float toneMidBand = 0.0f;
        float toneMidLow = 0.0f;
        float trebleBand = 0.0f;
        float trebleLow = 0.0f;
        float cabMidBand = 0.0f;
        float cabMidLow = 0.0f;
        float cabHighBand = 0.0f;
        float cabHighLow = 0.0f;
        float cabLowBand = 0.0f;
        float cabLowLow = 0.0f;
        float cabPrevious = 0.0f;
    };

    void updateDrive();
    /** The clamp of the power stage for the cubic term now in use. */
    float limitWhileRamping() const;
    void updateComb();
    void updateHighCut();
    void updateOutput();
    float normaliserFor(float drive) const { return drive > 4.0f ? 1.0f : 16.0f / (drive * drive); }
    void clearLanes();

    bool changed = false;
    bool stereoOn = true;
    Smoothed driveGain;
    Smoothed biasValue;
    Smoothed topBoostGain;
    Smoothed powerGain;
    Smoothed powerCubic;
    float powerNormaliser = 1.0f;
    float powerLimit = 10000.0f;
    /** The drive-derived level m above which the power stage clamps at 2. */
    static constexpr float limitThreshold = 0.01f;
    Smoothed tubeLowpassCoefficient;
    float dcCoefficient = 0.0f;
    float boostCoefficient = 0.0f;
    float bassGain = 0.0f;
    float bassCoefficient = 0.0f;
    float toneMidGain = 0.0f;
    float toneMidCoefficient = 0.0f;
    float trebleCoefficient = 0.0f;
    Smoothed outputGain;
    float cabLowCoefficient = 0.0f;
    float cabLowDamping = 1.0f;
    float cabMidCoefficient = 0.0f;
    float cabMidDamping = 1.0f;
    float cabMidGain = 0.0f;
    float cabMidShelf = 0.0f;
    float combMixGain = 0.0f;
    float cabHighCoefficient = 0.0f;
    float cabHighDamping = 1.0f;
    Lane lanes[2];
    /** Ring of combLength + 1 slots of two lanes each. */
    std::unique_ptr<float[]> combBuffer;
    int32_t combSlots = 0;
    int32_t combLength = 0;
    int32_t combWrite = 0;
    int32_t combDelay1 = 1;
    int32_t combDelay2 = 1;
};
} // namespace Duzar::Ruzave
