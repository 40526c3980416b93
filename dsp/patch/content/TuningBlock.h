#pragma once

#include <cstddef>
#include <cstdint>

namespace Duzar::Ruzave
{
/** A tuning as the synthesiser engines read it: a pitch offset for every MIDI note and a name.
    The content manager keeps it, 648 bytes in the machine's byte order, as a plain item's data. */
struct TuningBlock
{
    /** Notes per period (".tun": the highest note given; ".scl": the scale's count line). */
    int32_t count = 0;
    int32_t reserved = 0;
    /** Semitones relative to equal temperament: note n sounds at n + offsets[n]. */
    float offsets[128] = {};
    /** Zero-terminated. */
    char name[128] = {};
};
static_assert(sizeof(TuningBlock) == 648, "the block's size is part of its format");

/** Reads AnaMark ".tun" text: "note i=cents" lines, "basefreq=Hz" and a ";" comment as the
    name. Notes above the highest one given repeat the notes below it. */
TuningBlock readTuningTun(const uint8_t* bytes, size_t size);
/** Reads Scala ".scl" text: description, degree count, then one pitch per degree (cents with a
    '.', else a ratio). Offsets stop at note 127 whatever the count says. */
TuningBlock readTuningScl(const uint8_t* bytes, size_t size);
} // namespace Duzar::Ruzave
