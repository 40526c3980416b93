#pragma once

#include "dsp/effects/common/SampleBuffer.h"
#include "dsp/foundation/LatticeFilter.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** A two-rotor rotating-speaker cabinet: the mono sum is overdriven, coloured by one of two
    cabinet models, split into a drum band (amplitude-modulated at the drum's rotation) and a horn
    band (two delay taps whose delay and level follow the horn's radiation pattern as it turns).
    The rotors accelerate and brake at fixed rates toward the speeds that "Speed" selects; "Stop"
    brings them to rest at a fixed position. The result is widened and mixed with the input. */
class RotarySpeaker : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        paramSpeed,
        paramSlow,
        paramFast,
        paramXover,
        paramBalance,
        paramDrive,
        paramWidth,
        paramMix,
        paramModel,
        paramChorus,
        paramFlaDepth,
        paramChoDepth,
        parameterCount
    };
    static constexpr int64_t visibleParameterCount = 9;

    RotarySpeaker(vqDSP_Parent* parent, vqStreamInfo* info);
    ~RotarySpeaker() override;

    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    static const vqParameterDescriptor* parameterTable();
    /** The overdrive's cubic shaper after its ±2 limit: within ±4/3 for any input. */
    static float shape(float v);

    // Read-only views for displays and tests.
    float getHornPhase() const { return hornPhase; }
    float getHornSpeed() const { return hornSpeed; }
    float getDrumPhase() const { return drumPhase; }
    float getDrumSpeed() const { return drumSpeed; }
    float getHornLevelA() const { return hornLevelA; }
    float getDrumLevelLeft() const { return drumLevelL; }
    float getDrumLevelRight() const { return drumLevelR; }
    int64_t getLatticeRows() const { return lattice.getChannels(); }
    float getLatticeGain() const { return latticeGain; }
    const float* getLatticeCoefficients() const { return latticeCoefficients; }
    int64_t getDelayLength() const { return delayLength; }

private:
    void updateSpeedTargets();
    void controlTick(float& b);

    SampleBuffer delayBuffer;
    int64_t controlCountdown = 1;
    int64_t snapBlocks = 2;
    int64_t delayLength = 0;
    int64_t writeIndex = 0;
    int64_t tapIndexA = 0, tapIndexB = 0;
    float tapFractionA = 0.0f, tapFractionB = 0.0f;
    float tapStepA = 0.0f, tapStepB = 0.0f;
    float hornLevelA = 0.0f, hornLevelStepA = 0.0f;
    float hornLevelB = 0.0f, hornLevelStepB = 0.0f;
    float drumTargetL = 0.0f, drumTargetR = 0.0f;
    float drumLevelL = 0.0f, drumLevelR = 0.0f;
    float crossoverK = 0.0f;
    float hornDamping = 0.0f;
    float hornBand = 0.0f, hornLow = 0.0f;
    float crossoverBand = 0.0f, crossoverLow = 0.0f;
    float driveState = 0.0f;
    float driveCoefficient = 0.0f;
    float baseDelay = 0.0f;
    float chorusDepth = 0.0f;
    float mixTarget = 1.0f, balanceTarget = 0.5f, widthFactor = 0.0f;
    float driveAmountTarget = 0.0f, driveMixTarget = 0.0f;
    float hornPhase = 0.0f, hornSpeed = 0.0f;
    float drumPhase = 0.0f, drumSpeed = 0.0f;
    float hornSpeedTarget = 0.0f, drumSpeedTarget = 0.0f;
    float hornAcceleration = 0.0f, drumAcceleration = 0.0f;
    float cabinetBand = 0.0f, cabinetLow = 0.0f, cabinetCoefficient = 0.0f;
    float cabinetShelf = 0.0f, cabinetShelfCoefficient = 0.0f;
    float mix = 1.0f, driveAmount = 0.0f, driveMix = 0.0f, balance = 0.5f;
    bool modelB = false;
    LatticeFilter lattice;
    float latticeGain = 0.3556f;
    const float* latticeCoefficients = nullptr;
};
} // namespace Duzar::Ruzave
