#pragma once

#include "dsp/foundation/FadedChange.h"

#include <cstdint>
#include <vector>

namespace Duzar::Ruzave
{
/** One channel of the early reflections: a delay line read at eight weighted taps (the
    reflections) and at one more offset (the delayed feed for the reverb tail). Delays and gains
    are posted first and take effect together at commit. */
class ReflectionTapLine
{
public:
    ReflectionTapLine();

    /** Sizes the line for n samples (at least 1; set-up time only), zeroed. */
    void setLength(int32_t n);
    /** Zeroes the line at its present length. */
    void reallocateAndClear();
    /** Drops the history. */
    void clear();

    /** Posted delays, held to 0 … lastIndex; heard after commit. */
    void setPredelay(int32_t samples);
    void setTailDelay(int32_t samples);
    /** Posts a pattern of eight tap delays (samples after the pre-delay) and gains. */
    void setPattern(const int32_t delays[8], const float gains[8], bool active);
    /** Takes the posted delays, pattern and gains into use. */
    void commit();

    /** Stores x and answers the delayed feed; getReflections() then holds the tap sum. */
    float process(float x)
    {
        data[writeIndex] = x;
        const float feed = at(tailOffset);
        float sum = 0.0f;
#pragma GCC unroll 8
        for (int32_t k = 0; k < 8; ++k)
            sum += at(tapOffsets[k]) * gains[k];
        reflections = sum;
        writeIndex = (writeIndex - 1) & mask;
        return feed;
    }
    /** Stores x and answers the delayed feed without reading the taps. */
    float processFeedOnly(float x)
    {
        data[writeIndex] = x;
        const float feed = at(tailOffset);
        writeIndex = (writeIndex - 1) & mask;
        return feed;
    }

    float getReflections() const
    {
        return reflections;
    }
    bool isActive() const
    {
        return active;
    }
    int32_t getLength() const
    {
        return length;
    }
    int32_t getLastIndex() const
    {
        return lastIndex;
    }
    int32_t getTailOffset() const
    {
        return tailOffset;
    }
    int32_t getTapOffset(int32_t tap) const
    {
        return tapOffsets[tap];
    }
    float getGain(int32_t tap) const
    {
        return gains[tap];
    }
    int32_t getPredelay() const
    {
        return predelay;
    }
    int32_t getTailDelay() const
    {
        return tailDelay;
    }
    int32_t getTapDelay(int32_t tap) const
    {
        return tapDelays[tap];
    }

private:
    int32_t offsetInLine(int32_t offset) const;
    float at(int32_t offset) const
    {
        return data[(writeIndex + offset) & mask];
    }

    int32_t predelay = 0;
    int32_t tailDelay = 0;
    int32_t tapDelays[8] = {};
    float pendingGains[8] = {};
    bool active = false;
    bool pendingActive = false;
    int32_t tailOffset = 0;
    int32_t tapOffsets[8] = {};
    float reflections = 0.0f;
    float gains[8] = {};
    int32_t length = 1;
    int32_t lastIndex = 0;
    // The storage is a power of two long (at least length), so reads wrap with a mask; an offset of
    // d samples reads the input of d samples ago whatever the storage size.
    int32_t mask = 0;
    int32_t writeIndex = 0;
    std::vector<float> buffer;
    float* data = nullptr;
};

/** The front end of the library's reverbs: per channel, eight early reflections from one of 15
    stored patterns scaled by a length control, and a delayed copy of the input that feeds the
    tail. A pre-delay shifts both, the tail delay the feed only. Pattern, length and delay
    changes are heard through a fade to silence and back of about 20 ms each way. */
class EarlyReflections
{
public:
    EarlyReflections();

    /** Lines of 0.5 s (1.667 s with longLines) at rates of 32000 Hz and above; everything back
        to type 0 (no reflections) with no delays. Set-up time only. */
    void setSampleRate(bool longLines, float sampleRate);
    /** x in 0 … 1 of 0.249 s. */
    void setPredelay(float x);
    void setTailDelay(float x);
    /** The pattern's length: 1 keeps the stored times, 0 keeps 1 % of them. */
    void setLength(float x);
    /** 1 … 15 choose a pattern; any other type silences the reflections. */
    void setType(int32_t type);
    /** Drops the history of both lines and the fade level. */
    void clear();

    /** The tail buffers carry the input in and the delayed feed out; the reflection buffers
        receive the reflections (left untouched while no pattern is in use). */
    void process(float* tailLeft, float* tailRight, float* reflectionsLeft, float* reflectionsRight,
                 int32_t frames);

    float getSampleRate() const { return sampleRate; }
    int32_t getType() const { return type; }
    float getLengthScale() const { return lengthScale; }
    bool isRamping() const { return fade.fading; }
    bool isPatternActive() const { return patternActive; }
    /** While live (after setSampleRate), changes wait for a fade; an owner that re-applies its
        settings in prepare clears this so that they apply at once, then sets it again. */
    void setLive(bool live) { fade.deferChanges = live; }
    /** No change waits and no fade runs: an owner's tail may stop. */
    bool isIdle() const { return fade.isIdle(); }
    const ReflectionTapLine& getLeft() const { return left; }
    const ReflectionTapLine& getRight() const { return right; }

private:
    void postPattern();
    void finishSetter();
    int32_t delaySamples(float x) const;

    float sampleRate = 44100.0f;
    float lengthScale = 1.0f;
    int32_t type = 0;
    /** The pattern and delay changes' fade, down to silence and back. */
    FadedChange fade{0.0f, 1.0f};
    bool patternActive = true;
    ReflectionTapLine left;
    ReflectionTapLine right;
};
} // namespace Duzar::Ruzave
