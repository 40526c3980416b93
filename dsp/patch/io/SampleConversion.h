#pragma once

#include <cstdint>

// Sample data between the integer forms of audio files and float channel buffers. Counts are
// values; stride is the distance in floats between successive outputs; a count of 0 or less does
// nothing.
namespace Duzar::Ruzave
{
/** dst[i·stride] = src[i] · 2^-15. */
void int16ToFloat(float* dst, const int16_t* src, int64_t count, int stride);
/** dst[i·stride] += src[i] · 2^-15. */
void addInt16ToFloat(float* dst, const int16_t* src, int64_t count, int stride);
/** Packed three-byte signed values (most significant byte first when bigEndian) · 2^-23. */
void int24ToFloat(float* dst, const uint8_t* src, int64_t count, bool bigEndian, int stride);
void addInt24ToFloat(float* dst, const uint8_t* src, int64_t count, bool bigEndian, int stride);
/** Floats to packed little-endian 24-bit values: x = v · 2^23, with dither the difference of two
    successive uniform values added (a triangular, high-passed dither), rounded down (so −0.25
    gives −2097153), clamped to −8388608..8388607. NaN gives 0. */
void floatToInt24(uint8_t* dst, const float* src, int64_t count, bool dither);
/** False when a value is non-zero but smaller than 1e-7 in magnitude. */
bool hasNoTinyValues(const float* values, int64_t count);
} // namespace Duzar::Ruzave
