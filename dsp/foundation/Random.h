#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
// The library's shared random generator: cheap, not cryptographic, one state per thread. A thread's
// state is seeded on its first draw from a process-wide seed source that the operating system filled
// when the library was loaded, so no draw ever opens a file or blocks.

/** Next value in [0, 1), a multiple of 2^-23. */
float randomUnipolar();
/** Next value in [-1, 1), a multiple of 2^-22. */
float randomBipolar();
/** Four successive values of randomUnipolar. */
void randomUnipolar4(float out[4]);
/** Four successive values of randomBipolar. */
void randomBipolar4(float out[4]);
/** count successive values of randomUnipolar; nothing for count <= 0. */
void fillRandomUnipolar(float* values, std::int64_t count);
/** count successive values of randomBipolar; nothing for count <= 0. */
void fillRandomBipolar(float* values, std::int64_t count);
/** The magnitude of a normal deviate of standard deviation scale; never above 1 (a draw above 1 is
    replaced by a uniform value in [0, 1)). */
float randomHalfNormal(float scale);

/** Puts the calling thread's state where seed leads, so that a test can replay a sequence. The engine
    never calls it. */
void seedRandomForThisThread(std::uint32_t seed);
} // namespace Duzar::Ruzave
