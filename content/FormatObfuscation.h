#pragma once

#include <cstdint>

/** The fixed values that disguise the content container format and scrambled texts.
    They only keep casual readers out; they are not secrets and protect nothing. Every
    writer and reader of containers must use the same values, so they never change. */
namespace Reru::FormatObfuscation
{
/** An entry header is valid only when its mask word XOR its check word equals this. */
inline constexpr std::uint32_t containerCheckWord = 0x5D0A3C71u;

/** XORed onto every data byte of a masked entry. */
inline constexpr std::uint8_t containerDataMask = 0xA5;

/** Multipliers of the two multiply-with-carry generators that build a scrambled entry's
    substitution table, and the value added to the name length to seed the second one. */
inline constexpr std::uint32_t containerScrambleMultiplier1 = 36969u;
inline constexpr std::uint32_t containerScrambleMultiplier2 = 18000u;
inline constexpr std::uint32_t containerScrambleSecondSeed = 0x2F6B9E13u;

/** Seeds of the text scrambler's generator; the key's first four characters are added. */
inline constexpr std::uint32_t textScramblerSeeds[4] = {0x1F123BB5u, 0x3C6EF372u, 0x5BD1E995u, 0x27D4EB2Fu};

/** The text scrambler's generator parts: a linear congruential step, and a lag-2
    multiply-with-carry step with a 64-bit product (its xorshift part has fixed shifts). */
inline constexpr std::uint32_t textScramblerLcgMultiplier = 69069u;
inline constexpr std::uint32_t textScramblerLcgIncrement = 1234567u;
inline constexpr std::uint64_t textScramblerMwcMultiplier = 4294584393ull;

/** The engine's own five-character scrambler key, stored shifted so that it does not
    show as a plain text in the binary; the global scrambler rebuilds it at run time. */
inline constexpr std::uint8_t engineKeyShift = 0x2B;
inline constexpr std::uint8_t engineKeyShifted[5] = {'P' ^ engineKeyShift, 'l' ^ engineKeyShift,
                                                     'D' ^ engineKeyShift, 'r' ^ engineKeyShift,
                                                     '7' ^ engineKeyShift};
} // namespace Reru::FormatObfuscation
