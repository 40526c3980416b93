#pragma once

#include <cstdint>

// The sixteen note divisions a tempo-synced LFO of the library offers, from two bars of 4/4
// down to a sixteenth note, with the LFO cycles each completes per beat.
namespace Duzar::Ruzave::TempoDivisions
{
/** The option list of a division parameter; its step count is count − 1. */
inline constexpr const char* optionList = "8/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16";
inline constexpr int32_t count = 16;

/** LFO cycles per beat of a division; an index outside 0 … 15 is taken at the nearer end. */
float cyclesPerBeat(int32_t index);
} // namespace Duzar::Ruzave::TempoDivisions
