#pragma once

#include <cstddef>
#include <cstdint>

// Byte order of values and arrays, turned around in place: the library's file formats are
// big-endian in places, the machine little-endian.
namespace Duzar::Ruzave
{
/** Reverses the order of n bytes (one n-byte value, or a four-character chunk id). */
void reverseBytes(void* data, size_t n);
/** Reverses one value in place and returns the new value. */
int swap16(int16_t* value);
int swap32(int32_t* value);
/** Reverses every value of an array; a count of 0 or less does nothing. */
void swap16Array(int16_t* values, int count);
void swap16Array(int16_t* values, size_t count);
void swap32Array(int32_t* values, int count);
void swap32Array(float* values, int count);
void swap32Array(void* values, size_t count);
} // namespace Duzar::Ruzave
