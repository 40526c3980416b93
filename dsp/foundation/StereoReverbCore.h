#pragma once

#include "dsp/foundation/ReverbCoreControls.h"
#include "dsp/foundation/SixLineDiffuser.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** The tail generator of the library's stereo reverb and of the multi-effect: four chains of six
    allpass stages cross-fed through a 4 × 4 sign matrix with a three-band feedback (full, low and
    high band). Density and room-size changes are made under a fade of the tail (see
    ReverbCoreControls). All controls are normalised (0 … 1; frequencies with 1 = Nyquist). */
class StereoReverbCore : public ReverbCoreControls<StereoReverbCore>
{
public:
    StereoReverbCore();

    /** Sizes the lines for the largest room at this rate (at least 32000 Hz) and puts every
        control back to its default. Set-up time only. */
    void setSampleRate(float sampleRate);
    /** Empties the lines; the band filters and the last chain outputs keep their values. */
    void clear();

    /** 0: only the early taps of the chains; 1: only the chain outputs. */
    void setAmbience(float ambience);
    void setFreqLow(float normalisedFrequency);
    void setFreqHigh(float normalisedFrequency);

    /** In place. */
    void process(float* left, float* right, int32_t frames);
    /** The multi-effect's entry; the same grouping of chains into the outputs as process. */
    void processMulti(float* left, float* right, int32_t frames);

    const SixLineDiffuser& getChain(int32_t chain) const { return chains[chain]; }
    float getTapMix() const { return tapMix; }
    float getLineMix() const { return lineMix; }
    float getLowCoefficient() const { return lowCoefficient; }
    float getLowGain() const { return lowGain; }
    float getHighCoefficient() const { return highCoefficient; }
    float getHighGain() const { return highGain; }
    float getLineOutput(int32_t chain) const { return lineOutputs[chain]; }

private:
    friend class ReverbCoreControls<StereoReverbCore>;
    void applyDensity();
    void applyRoomSize();
    void finishBlock();

    float tapMix = 0.70625f, lineMix = 0.70625f;
    SixLineDiffuser chains[4];
    float lowX1[4] = {}, lowY1[4] = {};
    float lowCoefficient = 0.0f, lowGain = 0.0f;
    float highX1[4] = {}, highY1[4] = {};
    float highCoefficient = 0.0f, highGain = 0.0f;
    float lineOutputs[4] = {};
};

} // namespace Duzar::Ruzave
