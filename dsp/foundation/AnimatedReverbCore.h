#pragma once

#include "dsp/foundation/AnimatedDiffuser.h"
#include "dsp/foundation/ReverbCoreControls.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** The tail generator of the library's animated reverb: eight chains of six allpass stages
    cross-fed through a sign matrix with the stereo core's three-band feedback, whose delays glide
    slowly between no offset and a depth along S-shaped curves, so the tail keeps changing without
    the wobble of a sine modulation. The modulation mode chooses which chains move. Density and
    room-size changes are made under a fade of the tail, as in the stereo core. */
class AnimatedReverbCore : public ReverbCoreControls<AnimatedReverbCore>
{
public:
    AnimatedReverbCore();

    /** Sizes the lines for the largest room plus the modulation headroom at this rate (at least
        32000 Hz); controls back to their defaults. Set-up time only. */
    void setSampleRate(float sampleRate);
    /** Empties the lines, takes over the posted modulation and lands the ambience glide. */
    void clear();

    /** Glides at 10 Hz: 0 only the early taps, 1 only the chain outputs. */
    void setAmbience(float ambience);
    void setFreqLow(float normalisedFrequency);
    void setFreqHigh(float normalisedFrequency);
    /** Rate in Hz (up to half the sample rate) and depth in seconds at 1 Hz; the depth in samples
        shrinks with the square root of the rate. Taken over at the next rising leg. A rate of 0 or
        less stills the motion. */
    void setModulation(float rate, float depth);
    /** 0 … 8: which chains move (see the mode table); other values are held to that range. */
    void setModulationMode(int32_t mode);

    /** In place. */
    void process(float* left, float* right, int32_t frames);

    void applyDensity();
    void applyRoomSize();

    const AnimatedDiffuser& getChain(int32_t chain) const { return chains[chain]; }
    int32_t getModHeadroom() const { return modHeadroom; }
    int32_t getModulationMode() const { return modMode; }
    float getModOffset() const { return modOffset; }
    float getModPhase() const { return modPhase; }
    float getModSlope() const { return modSlope; }
    int32_t getModDepth() const { return modDepth; }
    int32_t getPendingModDepth() const { return pendingModDepth; }
    /** The offset in samples that chain k used at the last sample. */
    float getChainOffset(int32_t chain) const;
    float getTapMix() const { return tapMix; }
    float getLineMix() const { return lineMix; }
    float getTapMixTarget() const { return tapMixTarget; }
    float getMixSmoothing() const { return mixSmoothing; }
    float getLineOutput(int32_t chain) const { return lineOutputs[chain]; }
    float getLowCoefficient() const { return lowCoefficient[0]; }
    float getLowGain() const { return lowGain[0]; }
    float getHighCoefficient() const { return highCoefficient[0]; }
    float getHighGain() const { return highGain[0]; }

private:
    void stepModulation();
    void runChains(const float* inputs, const float* offsets, float* outputs, float* taps);
    void refreshChainTables();
    void finishBlock();

    float tapMixTarget = 0.70625f, lineMixTarget = 0.70625f, tapMix = 0.0f, lineMix = 0.0f;
    float mixSmoothing = 0.0f;
    float modOffset = 0.0f;
    float modSlope = 0.0f, modRiseSlope = 0.0f, pendingModSlope = 0.0f;
    int32_t pendingModDepth = 0, modDepth = 0;
    float smoothedModDepth = 0.0f;
    float modPhase = 0.0f, pendingModIncrement = 0.0f, modIncrement = 0.0f;
    int32_t modHeadroom = 0;
    int32_t modMode = 0;
    float modSources[3] = {};
    AnimatedDiffuser chains[8];
    float lowX1[8] = {}, lowY1[8] = {};
    float lowCoefficient[2] = {}, lowGain[2] = {};
    float highX1[8] = {}, highY1[8] = {};
    float highCoefficient[2] = {}, highGain[2] = {};
    float lineOutputs[8] = {};

    // The eight chains run stage by stage side by side, from copies of their delays, gains and
    // line addresses; their lines share one size and one write position.
    int32_t writeIndex = 0;
    int32_t lineMask = 0;
    float* lineOf[6][8] = {};
    int32_t delayOf[6][8] = {};
    float gainOf[6][8] = {};
    float offsetLimitOf[8] = {};
    float lowCoefficientOf[8] = {}, lowGainOf[8] = {}, highCoefficientOf[8] = {}, highGainOf[8] = {};
    float stageOutputsOf[4][8] = {};
};
} // namespace Duzar::Ruzave
