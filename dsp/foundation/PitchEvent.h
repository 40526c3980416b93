#pragma once

#include <cstdint>
#include <optional>

namespace Duzar::Ruzave
{
/** A pitch event as every synth engine reads it: the bend, the semitones it bends by and the
    fine pitch offset that travels with it. */
struct PitchEvent
{
    /** The widest bend range a patch sends (its per-note range), in semitones either way. */
    static constexpr int32_t maxBendRange = 48;
    /** The widest fine pitch offset a patch sends: its live transpose of ±12 semitones plus two
        fine tunes of ±1. */
    static constexpr float maxFineOffset = 14.0f;

    /** −1 … 1. */
    float bend = 0.0f;
    /** bend × the range on its side: the up range for a bend above 0, else the down range. */
    float bendSemitones = 0.0f;
    /** The fine pitch offset in semitones, −maxFineOffset … maxFineOffset. */
    float fineOffset = 0.0f;

    /** The whole pitch change the event asks for, in semitones. */
    float semitones() const { return bendSemitones + fineOffset; }
};

/** Decodes a pitch event's fields: none when the bend or the fine offset is not a number or
    infinite (the receiver keeps the pitch it had); otherwise the bend is held to −1 … 1, each
    range to 0 … maxBendRange and the offset to ±maxFineOffset. An engine whose bend ignores the
    event's ranges passes its own. */
std::optional<PitchEvent> decodePitchEvent(float bend, int32_t upRange, int32_t downRange, float fineOffset);

/** The highest key a note sounds at: MIDI's highest. */
constexpr int32_t maxNoteKey = 127;

/** A note's key with the whole semitones it is transposed by, as the key it sounds at, held to
    0 … maxNoteKey: a key byte above MIDI's or a transpose of any size plays at the nearest end of
    the keyboard rather than at a pitch no engine's tables or filters are made for. */
int32_t boundedNoteKey(int32_t key, int32_t transpose);

/** The highest velocity a note plays with: MIDI's highest. */
constexpr int32_t maxNoteVelocity = 127;

/** A note's velocity held to 0 … maxNoteVelocity: a velocity byte above MIDI's plays as the
    loudest note rather than past the level every engine's gain law is made for. */
constexpr int32_t boundedVelocity(int32_t velocity)
{
    return velocity < 0 ? 0 : velocity > maxNoteVelocity ? maxNoteVelocity : velocity;
}

/** A note's fine offset in semitones under the same bound; one that is not a number or infinite
    gives 0 (the note sounds at its key). */
float boundedFineOffset(float fineOffset);
} // namespace Duzar::Ruzave
