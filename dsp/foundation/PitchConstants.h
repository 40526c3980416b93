#pragma once

namespace Duzar::Ruzave
{
/** Natural logarithm of one equal-tempered semitone (ln 2 / 12): a frequency ratio of
    e^(logSemitone·semitones). */
inline constexpr float logSemitone = 0.057762265f;

/** Natural logarithm of one octave (ln 2): a frequency ratio of e^(logOctave·octaves). */
inline constexpr float logOctave = 0.69314718f;

/** The frequency ratio of one equal-tempered semitone, 2^(1/12). */
inline constexpr float semitoneRatio = 1.0594631f;
} // namespace Duzar::Ruzave
