#pragma once

namespace Duzar::Ruzave
{
/** The talk box's vowel circle: 42 rows, each a gain and the reflection coefficients k1 … k20
    of an all-pole lattice; row r covers positions r/42 to (r + 1)/42. Written by
    tools/tables/talkbox_vowels.py. */
extern const float talkBoxVowels[42][21];
} // namespace Duzar::Ruzave
