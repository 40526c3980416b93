#pragma once

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** What a pitch-tracking voice asks its owner once per grain: the wanted output frequency. With
    voiced false the frequency is −1 and the answer is ignored (owners reset their glide then). */
class AutoTuneVoiceUser
{
public:
    virtual ~AutoTuneVoiceUser() = default;
    virtual float getTargetFrequency(int voiceIndex, bool voiced, float frequency, float periodMs) = 0;
};

/** One captured period of the input, looped at its own read rate with a crossfaded seam. */
struct AutoTuneGrain
{
    int32_t length = 0;
    int32_t capacity = 0;
    float position = 0.0f;
    float pitchRatio = 1.0f;
    float readRate = 1.0f;
    float sourceFrequency = 0.0f;
    bool voiced = false;
    int32_t loopFade = 0;
    bool wrapped = false;
    std::unique_ptr<float[]> buffer;
    int32_t bufferSize = 0;

    void prepare(bool allocate, float sampleRate);
    float readSample();
    /** The samples from delay − 1 back, fade + length + 2 of them, out of a history written
        backwards from writeIndex. */
    void capture(const float* history, int32_t historyLength, int32_t writeIndex, float delay,
                 int32_t period);
    void setTarget(bool isVoiced, bool formantMode, float wanted, float rateFactor);
    void retarget(bool isVoiced, bool formantMode, float wanted, float rateFactor)
    {
        setTarget(isVoiced, formantMode, wanted, rateFactor);
    }
};

/** A pitch tracker and re-synthesiser for one monophonic voice: finds the period in decimated and
    full-rate histories that its owner writes, asks the owner for each grain's wanted frequency
    and replays one-period grains at that frequency, crossfaded pitch-synchronously. */
class AutoTuneVoice
{
public:
    AutoTuneVoice();
    virtual ~AutoTuneVoice();

    void prepare(bool allocate, float sampleRate, float humanizePeriod);
    void attach(int32_t index, AutoTuneVoiceUser* user, const float* input, const float* analysis,
                int32_t length, int32_t analysisLength);
    void setRange(float lowest, float highest);
    /** Indices 0 to 4 of the detection table; others are ignored. */
    void setDetection(int32_t index);
    void setFormantMode(bool on) { formantMode = on; }
    void setRateFactor(float factor) { rateFactor = factor; }
    void setRefine(bool on) { refine = on; }
    void setTimeHumanize(float amount) { timeHumanize = amount; }
    void setTuneHumanize(float amount) { tuneHumanize = 0.04f * amount; }
    float processSample(int32_t writeIndex, int32_t analysisWriteIndex);

    /** The analysis lag found in the histories as they stand, with its confidence: what one grain
        schedule detects. */
    int32_t detect(int32_t expectedLag, float& confidence);

    // Read-only views for tests.
    float getFirstThreshold() const { return firstThreshold; }
    float getSecondThreshold() const { return secondThreshold; }
    int32_t getStepThreshold(int i) const { return stepThresholds[i]; }
    bool isVoiced() const { return voicedCount == voicedThreshold; }
    float getReadDelay() const { return readDelay; }
    float getTargetDelay() const { return targetDelay; }
    float getPeriodCorrectionRatio() const { return periodCorrectionRatio; }
    int32_t getLastInterval() const { return lastInterval; }
    const AutoTuneGrain& getCurrentGrain() const { return grains[currentGrain]; }
    float getScore(int32_t lag) const;
    float getLowerBound() const { return lowerBound; }
    float getUpperBound() const { return upperBound; }
    float getLongestLag() const { return longestLag; }
    float getShortestLag() const { return shortestLag; }

private:
    struct Score
    {
        float score;
        uint8_t peak;
    };

    void scheduleGrain();
    float scoreLag(int32_t lag, int32_t expected) const;
    int32_t refinePeriod(int32_t period, float& ratio) const;
    float analysisAt(int32_t delay) const;
    float inputAt(int32_t delay) const;
    static float parabolicOffset(float a, float b, float c);
    void moveBounds(float lowTarget, float highTarget);

    int32_t voiceIndex = 0;
    AutoTuneGrain grains[2];
    AutoTuneVoiceUser* user = nullptr;
    const float* inputHistory = nullptr;
    const float* analysisHistory = nullptr;
    int32_t historyLength = 0;
    int32_t analysisLength = 0;
    int32_t writeIndex = 0, analysisWriteIndex = 0;
    float sampleRate = 48000.0f;
    std::unique_ptr<Score[]> scores;
    int32_t scoreCount = 0;
    int32_t voicedCount = 0, voicedThreshold = 10;
    int32_t oneMillisecond = 48;
    float baseDelay = 0.0f, targetDelay = 0.0f, readDelay = 0.0f;
    float humanizeScale = 4800.0f;
    int32_t currentGrain = 0, otherGrain = 1;
    float crossfadePosition = 1.0f, crossfadeIncrement = 0.0f;
    int32_t countdown = 0, lastInterval = 0;
    float periodCorrectionRatio = 1.0f;
    int32_t stepThresholds[5] = {100, 75, 50, 25, 15};
    float firstThreshold = 0.7f, secondThreshold = 1.1f;
    float longestLag = 0.0f, shortestLag = 0.0f;
    float upperBound = 0.0f, lowerBound = 0.0f;
    bool formantMode = false;
    float crossfadeShare = 0.5f;
    float rateFactor = 1.0f;
    bool refine = true;
    float phase = 0.0f, phaseIncrement = 0.0f;
    float timeHumanize = 0.0f, tuneHumanize = 0.0f;
};
} // namespace Duzar::Ruzave
