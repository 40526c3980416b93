#pragma once

#include <cstdint>

namespace Duzar::Ruzave::FM6
{
/** The note-count modulation source: a position in 0 … 1 that moves one step of 1/(count − 1)
    at every new note, wrapping, drawn at random on the grid, or bouncing between the ends. */
struct NoteCounter
{
    static constexpr int32_t modeWrap = 0;
    static constexpr int32_t modeRandom = 1;
    static constexpr int32_t modePingPong = 2;

    /** Restarts at 0 with count positions (2 … 16; a smaller count is taken as 2). */
    void setRange(int32_t newCount);
    /** Keeps the position and the step. */
    void setMode(int32_t newMode) { mode = newMode; }
    /** The position for the note that starts now, then the step to the next one. */
    float advance();

    int32_t count = 2;
    float value = 0.0f;
    float step = 1.0f;
    int32_t mode = modeWrap;
};
} // namespace Duzar::Ruzave::FM6
