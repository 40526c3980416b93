#pragma once

#include "dsp/synthengines/voicemanaged/fm6/FM6ParameterTypes.h"

#include <algorithm>
#include <cstdint>

namespace Duzar::Ruzave
{
class vqDSP;
struct vqStreamInfo;
} // namespace Duzar::Ruzave

namespace Duzar::Ruzave::FM6
{
inline constexpr int32_t slotCount = 32;
/** Control ticks are this many samples apart. */
inline constexpr int32_t controlTickFrames = 64;
/** Rows a voice's control tick re-evaluates: 0 … 207, then 217 and 218. */
inline constexpr int32_t voiceRangeRows = 208;

namespace Source
{
inline constexpr int32_t none = 0;
inline constexpr int32_t modWheel = 1;
inline constexpr int32_t expression = 2;
inline constexpr int32_t pitchBend = 10;
inline constexpr int32_t firstEnvelope = 11;
inline constexpr int32_t firstRamp = 17;
inline constexpr int32_t firstMacro = 19;
inline constexpr int32_t firstLfo = 27;
inline constexpr int32_t note = 29;
inline constexpr int32_t firstVelocity = 30;
inline constexpr int32_t firstRandom = 32;
inline constexpr int32_t firstNoteCount = 34;
} // namespace Source

/** Cycles per beat of each tempo division; entry 0 stands for "OFF". The envelopes' sync list
    indexes it directly, the LFO speed list (which has no "OFF") with index + 1. */
inline constexpr float beatsFactors[18] = {0.0f,        0.125f, 1.0f / 7.0f, 1.0f / 6.0f, 0.2f,  0.25f,
                                           1.0f / 3.0f, 0.375f, 0.5f,        2.0f / 3.0f, 0.75f, 1.0f,
                                           4.0f / 3.0f, 1.5f,   2.0f,        8.0f / 3.0f, 3.0f,  4.0f};

/** One modulation slot, as its six rows, shaper and shaping amount set it. */
struct ModulationSlot
{
    static constexpr int32_t bipolar = 0;
    static constexpr int32_t unipolar = 1;
    static constexpr int32_t bipolarScaled = 2;
    static constexpr int32_t unipolarReverse = 3;

    int32_t source = Source::none;
    int64_t target = 7;
    int32_t type = bipolar;
    float min = 0.0f;
    float max = 1.0f;
    bool enabled = false;
    int32_t shaper = 0;
    float shapingAmount = 1.0f;
};

/** Slot s (0 … 31) as the parameter values (the whole table, unmodulated) set it. */
ModulationSlot readSlot(const float* values, int32_t s);

/** What modulation leaves for one row set (the engine's or a voice's): an offset and a scale
    per target row, the source values and the slots' effective amounts. */
struct ModulationBuffers
{
    float offsets[modulationTargetCount];
    float scales[modulationTargetCount];
    float sources[modulationSourceCount];
    float amounts[slotCount];

    /** Offsets 0, scales 1, sources and amounts 0. */
    void clear();
};

/** The option index of a normalised value in a list of steps + 1 options. */
inline int32_t optionIndex(float x, int32_t steps)
{
    const float scaled = float(steps) * x + 0.5f;
    if (!(scaled > 0.0f)) return 0;
    return std::min(steps, int32_t(std::min(scaled, float(steps))));
}

/** clamp(value · scale + offset, 0, 1) of a target row; any other row is its clamped value. A
    value that is not a number reads as 0, so that it cannot run into the engine's sound. */
inline float effectiveValue(const float* values, const ModulationBuffers& buffers, int32_t row)
{
    float v = values[row];
    if (uint32_t(row) < uint32_t(modulationTargetCount)) v = v * buffers.scales[row] + buffers.offsets[row];
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

/** Shaper index 0 … 14 applied to x in 0 … 1; any other index passes x. */
float shapeModulation(int32_t shaper, float x);

/** Runs the slots in order into the offsets and scales. fullRange covers rows 0 … 221, else the
    voice's rows 0 … 207, 217 and 218 (the others keep what they hold). controllerAndNoteOnly
    skips the slots whose source is not known at note start. meterInputs, when given, receives
    each applied slot's shaped source value. */
void evaluateModulation(ModulationBuffers& buffers, const ModulationSlot* slots, bool fullRange,
                        bool controllerAndNoteOnly, float* meterInputs);

/** A control-rate LFO: a phase in −1 … 1 that moves by increment each tick, shaped, faded in and
    scaled about 0.5 by its level. */
struct Lfo
{
    static constexpr int32_t rampUp = 0;
    static constexpr int32_t rampDown = 1;
    static constexpr int32_t triangle = 2;
    static constexpr int32_t sine = 3;
    static constexpr int32_t square = 4;
    static constexpr int32_t random1 = 5;
    static constexpr int32_t random2 = 6;

    /** Phase, delay and fade at rest; no fade-in pending. */
    void clear();
    /** One control tick; the value the source takes. While a delay runs: 0, output kept. */
    float step();
    /** LFO m (0 or 1) from its rows: type (unmodulated), speed (free or synced), phase, level. */
    void updateParameters(const float* values, const ModulationBuffers& buffers, int32_t m,
                          const vqStreamInfo& info, const ParameterTypes& types);
    /** A voice's note start: delay and fade-in from milliseconds. */
    void setUpDelay(float delayMs, float fadeInMs, float sampleRate);
    /** The same from LFO m's Delay and Fadein rows (effective values). */
    void setUpDelayFromRows(const float* values, const ModulationBuffers& buffers, int32_t m,
                            float sampleRate, const ParameterTypes& types);

    float increment = 0.0f;
    float phase = 0.0f;
    float phaseOffset = 0.0f;
    float pendingPhaseStep = 0.0f;
    float randomCurrent = 0.0f;
    float randomPrevious = 0.0f;
    int32_t type = rampUp;
    float level = 1.0f;
    int64_t delayCountdown = 0;
    float fade = 0.0f;
    float fadeStart = 1.0f;
    float fadeStep = 0.0f;
    int64_t fadeCountdown = -1;
    float output = 0.5f;
};

/** A control-rate ramp from 0 to 1 over a time, bent by its shape (−1 … 1), 1 once it ends. */
struct Ramp
{
    /** Restarts at 0 with a shape and a time. */
    void trigger(float newShape, float timeMs, float sampleRate);
    /** One control tick; the output. */
    float advance();
    /** The bend of v by shape k. */
    static float curve(float k, float v);
    /** Both ramps of a voice or the engine restarted from their Time and Curve rows (effective
        values). */
    static void triggerFromRows(Ramp* ramps, const float* values, const ModulationBuffers& buffers,
                                float sampleRate, const ParameterTypes& types);

    float shape = 0.0f;
    float value = 0.0f;
    float start = 1.0f;
    float step = 0.0f;
    int64_t countdown = 0;
    float output = 0.0f;
};

/** The engine's half of modulation: its buffers, the shared slots, its two LFOs and ramps and
    the slot meters. */
struct EngineModulation
{
    /** Clears LFO phases, delays and fades and the ramps; buffers to rest. */
    void prepare();

    ModulationBuffers buffers;
    ModulationSlot slots[slotCount];
    Lfo lfos[2];
    Ramp ramps[2];
    float meterInputs[slotCount] = {};
    float meterOutputs[slotCount] = {};
};

/** An effect slot's modulated parameter: index −1 or no effect when the slot has none. */
struct ModulatedEffect
{
    vqDSP* effect = nullptr;
    int32_t parameter = -1;
};

/** The engine's control tick over the whole table of values. activeVoiceSources: the newest
    active voice's 36 source values, or null when no voice sounds. effects: the five effect
    slots (three voice, two global). */
void runEngineControlTick(EngineModulation& modulation, const float* values, const float* activeVoiceSources,
                          const vqStreamInfo& info, const ParameterTypes& types,
                          const ModulatedEffect* effects);
} // namespace Duzar::Ruzave::FM6
