#pragma once

#include <cstdint>

// The note divisions the library's tempo-synced delays offer, one beat being a quarter note.
// Each delay builds its own option-list type from these texts; an index outside a table is
// taken at its nearer end.
namespace Duzar::Ruzave::DelayDivisions
{
/** The stereo and dynamic delays: a sixteenth note up to two bars of 4/4. */
inline constexpr const char* stereoList = "16|8T|16D|8|4T|8D|4|2T|4D|2|1T|3/4|4/4|5/4|6/4|7/4|8/4";
inline constexpr int32_t stereoCount = 17;
float stereoBeats(int32_t index);

/** The diffuser delays: notes per beat, so the delay is samples per beat divided by it. */
inline constexpr const char* diffuserList =
    "1/64|1/32|1/16T|1/32D|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|1/2T|1/4D|2/4|4/4T|3/4|4/4";
inline constexpr int32_t diffuserCount = 17;
float diffuserNotesPerBeat(int32_t index);

/** The final delay's, the Plenum delay's and the pro delay's twenty divisions share their beat
    lengths; only the texts differ (the Plenum's tenth option reads "1" for a quarter note, the
    pro delay's eleventh "1/2T" for a half-note triplet). */
inline constexpr const char* finalList =
    "1/32|1/16T|1/32D|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|2/4T|1/4D|2/4|5/8|3/4|7/8|4/4|5/4|6/4|8/4";
inline constexpr const char* plenumList =
    "32|16T|32D|16|8T|16D|8|4T|8D|1|2T|4D|2/4|5/8|3/4|7/8|4/4|5/4|6/4|8/4";
inline constexpr const char* proList =
    "1/32|1/16T|1/32D|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|1/2T|1/4D|2/4|5/8|3/4|7/8|4/4|5/4|6/4|8/4";
inline constexpr int32_t twentyCount = 20;
float twentyBeats(int32_t index);
} // namespace Duzar::Ruzave::DelayDivisions
