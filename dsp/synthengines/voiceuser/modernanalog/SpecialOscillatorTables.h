#pragma once

#include <cmath>
#include <cstdint>

namespace Duzar::Ruzave
{
/** The tables the special oscillator models read, built once at load: one sine cycle of 1024
    points (and its closing point) and the coarse and fine semitone tables of semitoneRatio. */
struct SpecialOscillatorTables
{
    SpecialOscillatorTables();

    float sine[1025];
    /** 2^((i − 128)/12). */
    float coarse[256];
    /** 2^(k/3072): 1/256 of a semitone a step. */
    float fine[256];
};

extern const SpecialOscillatorTables specialOscillatorTables;

/** sin(2π·x) from the 1024-point table, x in cycles (any sign), interpolated linearly. */
inline float tableSine(float x)
{
    // Positive arguments below 2^23 (nearly all of them) floor by truncation, which is exact there
    // and cheaper than the general floor.
    const float whole = x > 0.0f && x < 8388608.0f ? float(int32_t(x)) : std::floor(x);
    const float p = (x - whole) * 1024.0f;
    int32_t i = int32_t(p);
    const float t = p - float(i);
    i = i < 1024 ? i : 1023;
    const float a = specialOscillatorTables.sine[i];
    return a + (specialOscillatorTables.sine[i + 1] - a) * t;
}

/** 2^(s/12) truncated to 1/256 of a semitone, for s in −128 … 127. */
inline float semitoneRatio(float s)
{
    const float x = s + 128.0f;
    const int32_t whole = int32_t(x);
    const int32_t part = int32_t(256.0f * (x - float(whole)));
    return specialOscillatorTables.coarse[whole] * specialOscillatorTables.fine[part];
}
} // namespace Duzar::Ruzave
