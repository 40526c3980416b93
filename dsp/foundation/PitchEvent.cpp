/*
 * Brings the pitch fields of events and notes into fixed bounds. An event with a non-finite field
 * is dropped whole, while a note's non-finite offset becomes 0.
 */
#include "dsp/foundation/PitchEvent.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Duzar::Ruzave
{
std::optional<PitchEvent> decodePitchEvent(float bend, int32_t upRange, int32_t downRange, float fineOffset)
{
    // Tested before clamping, since std::clamp would let NaN through.
    if (!std::isfinite(bend) || !std::isfinite(fineOffset)) return std::nullopt;
    PitchEvent event;
    event.bend = std::clamp(bend, -1.0f, 1.0f);
    // A bend of -0.5 with a down range of 12 gives -6 semitones; a negative range counts as 0.
    const int32_t range = std::clamp(event.bend > 0.0f ? upRange : downRange, 0, PitchEvent::maxBendRange);
    event.bendSemitones = event.bend * float(range);
    event.fineOffset = std::clamp(fineOffset, -PitchEvent::maxFineOffset, PitchEvent::maxFineOffset);
    return event;
}

int32_t boundedNoteKey(int32_t key, int32_t transpose)
{
    // The sum in 64 bits: a transpose near either end of int32 must not wrap.
    return int32_t(std::clamp<int64_t>(int64_t(key) + int64_t(transpose), 0, maxNoteKey));
}

float boundedFineOffset(float fineOffset)
{
    if (!std::isfinite(fineOffset)) return 0.0f;
    return std::clamp(fineOffset, -PitchEvent::maxFineOffset, PitchEvent::maxFineOffset);
}
} // namespace Duzar::Ruzave
