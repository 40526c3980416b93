#pragma once

#include "dsp/foundation/SixLineDiffuser.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** One line of the DJ reverb: six allpass stages whose lengths are kept as floats, so that a
    room-size change can glide them linearly (one counter for the six) instead of jumping. The
    stages themselves read at the truncated length, without interpolation. */
class DJReverbLine : public SixLineDiffuser
{
public:
    static constexpr int32_t glideSamples = 8000;

    /** Sizes the six buffers (reallocated only when the size changes; zeroed either way) and
        puts the write position at 0. The stage lengths are kept, held to the new limit. */
    void setSize(int32_t size);
    /** The longest stage length: one less than the size. */
    float getLimit() const { return float(getLastIndex()); }

    /** A stage length becomes min(limit, max(1, samples + 1)). Immediate: at once, without a
        glide (stage 0 also stops the line's glide). Otherwise the stage glides there over
        glideSamples; stage 0 restarts the line's glide counter. */
    void setStageLength(int32_t stage, bool immediate, float samples);
    /** All six targets at once (each already held to 1 … limit). */
    void setStageTargets(const float targets[6], bool immediate);
    float getStageLength(int32_t stage) const { return lengths[stage]; }
    int32_t getGlideCounter() const { return glideCounter; }

    /** One sample; the glide advances first. */
    float tick(float x)
    {
        if (glideCounter > 0) advanceGlide();
        return process(x);
    }

private:
    void advanceGlide();
    void applyLength(int32_t stage);
    float held(float length) const;

    float lengths[6] = {1, 1, 1, 1, 1, 1};
    float increments[6] = {};
    int32_t glideCounter = 0;
};

/** The DJ reverb's tail: four six-stage allpass lines cross-fed through two unscaled
    sum/difference pairs, a broadband feedback and a low- and a high-band feedback (first-order
    sections), and a room size that scales every stage length (gliding over 8000 samples unless
    immediate). Besides the four-line stereo tick it has a two-line tick with a stereo-to-mono
    crossfade and a one-line mono tick, with which the effect's Rise mode speeds the tail up.
    Controls are normalised 0 … 1; the band frequencies with 1 = Nyquist. Not thread-safe: one
    thread sets and ticks it. */
class DJReverbCore
{
public:
    static constexpr int32_t flushInterval = 32;

    DJReverbCore();
    DJReverbCore(const DJReverbCore&) = delete;
    DJReverbCore& operator=(const DJReverbCore&) = delete;

    /** Sizes the lines as for max(32000, rate), zeroes them and the previous outputs, and puts
        every setting back to its default. Reallocates only lines whose size changes, so a call
        at an unchanged rate never allocates. */
    void setSampleRate(float sampleRate);
    /** Zeroes every line and restarts the lengths at once; filters, outputs and gains stay. */
    void clear();

    void setRoomSize(bool immediate, float roomSize);
    void updateLengths(bool immediate);
    void setDensity(float density);
    void setDensity() { setDensity(density); }
    void setAmbience(float ambience);
    void setTime(float time);
    void setTimeLow(float timeLow);
    void setTimeHigh(float timeHigh);
    /** Recomputes the three feedback gains from the stored times. */
    void updateFeedback();
    void setFreqLow(float normalisedFrequency);
    void setFreqHigh(float normalisedFrequency);

    /** One four-line tick; the arguments are input and output. */
    void processStereo(float& left, float& right);
    /** The stereo tick over a block, in place, with the denormal flush once at the end. */
    void processBlock(float* left, float* right, int64_t frames);
    /** One tick of lines 2 and 3 only; x = 0 stereo, x = 1 mono. */
    void processTwoLine(float& left, float& right, float x);
    /** One tick of line 2 only; both channels get its output. */
    void processMono(float& left, float& right);

    DJReverbLine& line(int32_t k) { return lines[k]; }
    const DJReverbLine& line(int32_t k) const { return lines[k]; }
    float getSampleRate() const { return sampleRate; }
    float getRoomSize() const { return roomSize; }
    float getDensity() const { return density; }
    float getTime() const { return time; }
    float getFeedback() const { return g0; }
    float getLowFeedback() const { return gLow; }
    float getHighFeedback() const { return gHigh; }
    float getTapGain() const { return tapGain; }
    float getOutputGain() const { return outputGain; }
    float getLowCoefficient() const { return low.coefficient; }
    float getLowGain() const { return low.gain; }
    float getHighCoefficient() const { return high.coefficient; }
    float getHighGain() const { return high.gain; }
    float getLineOutput(int32_t k) const { return outputs[k]; }

private:
    struct Section
    {
        float coefficient = 0.0f;
        float gain = 0.0f;
        float lastInput[4] = {};
        float lastOutput[4] = {};
    };
    /** The low and high band of feedback signal k, both sections updated. */
    void bands(int32_t k, float f, float& lowOut, float& highOut)
    {
        lowOut = low.coefficient * low.lastOutput[k] + low.gain * (f + low.lastInput[k]);
        highOut = high.coefficient * high.lastOutput[k] + high.gain * (f - high.lastInput[k]);
        low.lastInput[k] = high.lastInput[k] = f;
        low.lastOutput[k] = lowOut;
        high.lastOutput[k] = highOut;
    }
    float lineInput(int32_t k, float f)
    {
        float lo, hi;
        bands(k, f, lo, hi);
        return g0 * f + gLow * lo + gHigh * hi;
    }
    void stereoTick(float& left, float& right);
    void countFlush();
    void flush();

    float sampleRate = 44100.0f;
    float density = 1.0f, roomSize = 1.0f, time = 0.5f, timeLow = 0.5f, timeHigh = 0.5f;
    float g0 = 0.35f, gLow = 0.0f, gHigh = 0.0f;
    float tapGain = 0.70625f, outputGain = 0.70625f;
    int32_t flushCounter = 1;
    DJReverbLine lines[4];
    Section low, high;
    float outputs[4] = {};
};
} // namespace Duzar::Ruzave
