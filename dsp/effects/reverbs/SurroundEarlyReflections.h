#pragma once

#include "dsp/foundation/EarlyReflections.h"
#include "dsp/foundation/FadedChange.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** One path of the surround reflections: a delay line read at the pre-delay plus the reverb delay
    (the tail feed) and at eight weighted reflection taps. */
using SurroundTapSet = ReflectionTapLine;

/** The front end of the 5.1 reverb: per reverb path (L, R, C, Ls, Rs) the feed of the tail,
    delayed by the pre-delay and the reverb delay, and eight early reflections from one of fifteen
    rooms of five tap sets each, scaled by a length control. While live, every change waits for a
    fade to silence and back of about 20 ms each way. */
class SurroundEarlyReflections
{
public:
    static constexpr int32_t pathCount = 5;
    static constexpr int32_t roomCount = 15;

    SurroundEarlyReflections();

    /** Half a second of line per path at rates of 32000 Hz and above; no room, no delays, the
        tap path running with silent gains. Set-up time only. */
    void setSampleRate(float sampleRate);
    /** v (the square of the control) in 0 … 1 of 0.249 s. */
    void setPreDelay(float v);
    void setReverbDelay(float v);
    /** The room's length: 1 keeps the stored times, 0 keeps 1 % of them. */
    void setLength(float x);
    /** 1 … 15 choose a room; any other type turns the reflections off. */
    void setType(int32_t type);

    /** The path arrays carry the input in and the tail feed out; the reflection arrays receive
        the reflections (left untouched while the reflections are off). */
    void process(float* const paths[pathCount], float* const reflections[pathCount], int32_t frames);

    /** While live (after setSampleRate), changes wait for a fade; an owner that re-applies its
        settings in prepare clears this so that they apply at once, then sets it again. */
    void setLive(bool live) { fade.deferChanges = live; }
    /** No change waits and no fade runs: an owner's tail may stop. */
    bool isIdle() const { return fade.isIdle(); }
    bool isReflectionsOn() const { return reflectionsOn; }
    bool isFading() const { return fade.fading; }
    float getSampleRate() const { return sampleRate; }
    int32_t getType() const { return type; }
    const SurroundTapSet& getSet(int32_t path) const { return sets[path]; }

    /** The stored rooms (type 1 … 15, tap set 0 … 4, tap 0 … 7): time in seconds and gain. */
    static float roomTime(int32_t type, int32_t set, int32_t tap);
    static float roomGain(int32_t type, int32_t set, int32_t tap);

private:
    void loadRoom();
    void finishSetter();
    int32_t delaySamples(float v) const;

    float sampleRate = 44100.0f;
    float lengthFactor = 1.0f;
    int32_t type = 0;
    /** The room and delay changes' fade, down to silence and back. */
    FadedChange fade{0.0f, 1.0f};
    bool reflectionsOn = true;
    SurroundTapSet sets[pathCount];
};
} // namespace Duzar::Ruzave
