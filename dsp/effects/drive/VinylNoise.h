#pragma once

#include "dsp/foundation/SmoothedBiquad.h"
#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/vqParameterType.h"

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** Record-surface noise added to the unchanged input: crackles, resonant clicks, pops, rumble,
    white noise and a 60 Hz buzz, coloured, tilted by a tone control and spread in stereo. The
    noise is gated by the input's transient level, fades with a release time after the input
    stops and can follow or duck with the input level; a fresh object on silence adds nothing.
    The multi-effect owns one, sets the hidden depth offset for its intensity and raises the
    gate threshold with "redu" and "red2". */
class VinylNoise : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        depth,
        vary,
        crackleVol,
        clickVol,
        crackleRateParameter,
        popsVol,
        rumbleVol,
        whiteNoise,
        tone,
        stereo,
        humVol,
        envFollowParameter,
        release,
        depthOffsetParameter,
        visibleCount = 13,
        parameterCount = 14
    };

    /** Seconds 0.01 … 10, shown "Inf" above 0.99 (the gate then never closes). */
    class vqParameterTypeRelease : public vqParameterTypeExp
    {
    public:
        vqParameterTypeRelease();
        void valueToText(char* text, size_t size, float x) const override;
    };

    VinylNoise(vqDSP_Parent* parent, vqStreamInfo* info);
    ~VinylNoise() override;

    /** "redu" and "red2" raise the gate threshold 20 and 50 times, recovering over about 0.3 s. */
    bool handleCommand(uint32_t code, int64_t argument, void* data) override;
    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    static const vqParameterDescriptor* descriptors();

    float getGate() const { return gate; }
    float getThresholdScale() const { return thresholdScale; }
    float getSurfaceLevel() const { return surfaceLevel; }
    float getReleaseCoefficient() const { return releaseCoefficient; }
    bool areCracklesOn() const { return cracklesOn; }

private:
    void applyRate(float a);
    void applyTone(float t);

    float depthOffset = 1.0f;
    float depthSetting = 0.0f, depthTarget = 0.0f, depthSmoothed = 0.0f;
    bool depthChanged = false;
    float varyDepth = 0.0f, varyRate = 0.0f, varyTone = 0.0f;
    float crackleVolume = 0.0f, clickVolume = 0.0f, popVolume = 0.0f, rumbleVolume = 0.0f, whiteVolume = 0.0f,
          humVolume = 0.0f;
    float crackleRate = 0.5f, toneSetting = 0.5f, stereoWidth = 1.0f, envFollow = 0.0f,
          releaseCoefficient = 0.0f;
    bool cracklesOn = true;
    float clickInterval = 1.0f, clickAmpFactor = 1.0f, crackleGain = 40.0f, crackleProbability = 0.05f,
          popIntervalFactor = 0.55f, clickSpread = 0.22f;
    float surfaceLevel = 0.0f;
    float gate = 0.0f, threshold = 0.008f, thresholdScale = 10.0f, thresholdCoefficient = 0.0f;
    float envLow = 0.0f, envFast = 0.0f, envSlow = 0.0f, detectorCoefficient = 0.0f, lowCoefficient = 0.0f;
    float depthCoefficient = 0.0f;
    int32_t depthTimer = 1, rateTimer = 1, depthPeriod = 1, ratePeriod = 1;
    int32_t popCountdown = 0, secondKick = -1;
    float popLevel = 0.0f, popRouted = 0.0f, popDecay = 0.0f;
    int32_t clickCountdown = 0, clickLength = 0, clickLengthBase = 1;
    float clickValues[2] = {};
    float clickCoefficient = 0.0f;
    std::unique_ptr<float[]> crackleRing;
    int32_t ringLength = 0, crackleRingIndex = 0, crackleDelay = 1;
    float crackleSmooth[2] = {}, crackleCoefficient = 0.0f;
    float outputSmooth[2] = {};
    float humPhase = 0.0f, humLow = 0.0f, humIncrement = 0.0f, humCoefficient = 0.0f;
    float rumbleLow = 0.0f, rumbleCoefficient = 0.0f;
    SmoothedBiquad colourFilter[2], rumbleFilter, crackleFilter, clickResonance[2], highShelf[2], lowShelf[2];
};
} // namespace Duzar::Ruzave
