#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
/** A four-character code ("KNEE", "rmet") as the 32-bit value the library exchanges: the first
    letter in the highest byte. */
constexpr uint32_t fourCharCode(const char (&code)[5])
{
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
           (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}
} // namespace Duzar::Ruzave
