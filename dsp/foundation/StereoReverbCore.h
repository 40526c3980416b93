#pragma once

#include "dsp/foundation/SixLineDiffuser.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** The tail generator of the library's stereo reverb and of the multi-effect: four chains of six
    allpass stages cross-fed through a 4 × 4 sign matrix with a three-band feedback (full, low and
    high band). Density and room-size changes need new gains or delays, so they are made under a
    fade of the tail to silence and back, about 20 ms each way. All controls are normalised
    (0 … 1; frequencies with 1 = Nyquist). */
class StereoReverbCore
{
public:
    StereoReverbCore();

    /** Sizes the lines for the largest room at this rate (at least 32000 Hz) and puts every
        control back to its default. Set-up time only. */
    void setSampleRate(float sampleRate);
    /** Empties the lines; the band filters and the last chain outputs keep their values. */
    void clear();

    /** Posted: heard from the middle of the next resize, when the tail has faded out. */
    void setDensity(float density);
    void setRoomSize(float roomSize);
    void setTime(float time);
    void setTimeLow(float timeLow);
    void setTimeHigh(float timeHigh);
    /** 0: only the early taps of the chains; 1: only the chain outputs. */
    void setAmbience(float ambience);
    void setFreqLow(float normalisedFrequency);
    void setFreqHigh(float normalisedFrequency);

    /** In place. */
    void process(float* left, float* right, int32_t frames);
    /** The multi-effect's entry; the same grouping of chains into the outputs as process. */
    void processMulti(float* left, float* right, int32_t frames);

    const SixLineDiffuser& getChain(int32_t chain) const { return chains[chain]; }
    float getSampleRate() const { return sampleRate; }
    float getDensity() const { return density; }
    float getRoomSize() const { return roomSize; }
    bool isResizing() const { return resizing; }
    bool isFadingOut() const { return fadingOut; }
    float getFadeLevel() const { return fadeLevel; }
    float getFeedback() const { return feedback; }
    float getLowFeedback() const { return lowFeedback; }
    float getHighFeedback() const { return highFeedback; }
    float getTapMix() const { return tapMix; }
    float getLineMix() const { return lineMix; }
    float getLowCoefficient() const { return lowCoefficient; }
    float getLowGain() const { return lowGain; }
    float getHighCoefficient() const { return highCoefficient; }
    float getHighGain() const { return highGain; }
    float getLineOutput(int32_t chain) const { return lineOutputs[chain]; }

private:
    void applyDensity();
    void applyRoomSize();
    void updateFeedback();
    void finishBlock();

    float sampleRate = 44100.0f;
    float density = 1.0f, pendingDensity = 1.0f;
    float roomSize = 1.0f, pendingRoomSize = 1.0f;
    float time = 0.5f, timeLow = 0.5f, timeHigh = 0.5f;
    float fadeLevel = 0.0f, fadeBase = 0.0f, fadeDelta = 0.0f;
    float feedback = 0.35f, lowFeedback = 0.0f, highFeedback = 0.0f;
    float tapMix = 0.70625f, lineMix = 0.70625f;
    bool resizing = false;
    int32_t changeCount = 0, appliedCount = 0;
    float rampPosition = 0.0f, rampRate = 0.0f, rampGoal = -0.2f;
    bool hold = false, deferChanges = false, fadingOut = false;
    SixLineDiffuser chains[4];
    float lowX1[4] = {}, lowY1[4] = {};
    float lowCoefficient = 0.0f, lowGain = 0.0f;
    float highX1[4] = {}, highY1[4] = {};
    float highCoefficient = 0.0f, highGain = 0.0f;
    float lineOutputs[4] = {};
};

/** The ambience crossfade law shared by the reverb cores: 0.35x³ + 1 − 1.35x² (1 at 0, 0 at 1,
    0.70625 at 0.5). */
inline float ambienceGain(float x)
{
    return 0.35f * x * x * x + 1.0f - 1.35f * x * x;
}

/** Rates below 32000 Hz (and rates that are not numbers) size lines and ramps as 32000 Hz; rates
    above 10 MHz, which no host runs, as 10 MHz, so that every line size stays a valid integer. */
inline float reverbSampleRate(float sampleRate)
{
    if (!(sampleRate >= 32000.0f)) return 32000.0f;
    return sampleRate < 1.0e7f ? sampleRate : 1.0e7f;
}
} // namespace Duzar::Ruzave
