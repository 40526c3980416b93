/*
 * Reverses byte order in place for single values and arrays. The array overloads with an int count
 * filter out counts of 0 or less, which would turn into huge size_t values, and pass the rest to
 * the size_t versions.
 */
#include "dsp/patch/io/ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace Duzar::Ruzave
{
void reverseBytes(void* data, size_t n)
{
    if (data == nullptr) return;
    auto* bytes = static_cast<uint8_t*>(data);
    std::reverse(bytes, bytes + n);
}

int swap16(int16_t* value)
{
    *value = int16_t(__builtin_bswap16(uint16_t(*value)));
    // Widening to int keeps the sign: 128 (0x0080) becomes 0x8000, returned as −32768.
    return *value;
}

int swap32(int32_t* value)
{
    *value = int32_t(__builtin_bswap32(uint32_t(*value)));
    return *value;
}

void swap16Array(int16_t* values, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        values[i] = int16_t(__builtin_bswap16(uint16_t(values[i])));
}

void swap16Array(int16_t* values, int count)
{
    if (count > 0) swap16Array(values, size_t(count));
}

void swap32Array(void* values, size_t count)
{
    auto* bytes = static_cast<uint8_t*>(values);
    for (size_t i = 0; i < count; ++i)
    {
        uint32_t v;
        // Copying through a uint32_t serves integers and floats alike, at any alignment.
        std::memcpy(&v, bytes + 4 * i, 4);
        v = __builtin_bswap32(v);
        std::memcpy(bytes + 4 * i, &v, 4);
    }
}

void swap32Array(int32_t* values, int count)
{
    // The cast selects the size_t overload; without it the call would be ambiguous.
    if (count > 0) swap32Array(static_cast<void*>(values), size_t(count));
}

void swap32Array(float* values, int count)
{
    if (count > 0) swap32Array(static_cast<void*>(values), size_t(count));
}
} // namespace Duzar::Ruzave
