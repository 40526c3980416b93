#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
/** The start state of the six-oscillator bank of the library's super-analogue voice. The voice that
    owns the bank generates the samples from these fields and sets its ring position, detune and
    increments itself. */
struct DetunedOscillatorBank
{
    static constexpr int oscillatorCount = 6;
    static constexpr int ringSize = 32;

    /** Starts every oscillator at its own random phase, drawn from the library's generator. */
    DetunedOscillatorBank();

    float correctionRing[ringSize] = {};
    float outputState = -3.0f;
    float resetLevel = 0.0f;
    float eventTime = 1.0f;
    std::int64_t nextOscillator = oscillatorCount;
    float nextEventTime = 1.0f;
    /** In [0, 1), multiples of 1/32768. */
    float phases[oscillatorCount] = {};
    /** Six oscillator levels, then 1. */
    float levelsA[oscillatorCount + 1] = {0.707f, 0.707f, 0.707f, 0.707f, 0.707f, 0.707f, 1.0f};
    float levelsB[oscillatorCount + 1] = {0.707f, 0.707f, 0.707f, 0.707f, 0.707f, 0.707f, 1.0f};
};
} // namespace Duzar::Ruzave
