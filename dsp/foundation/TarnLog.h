#pragma once

// The library's one log: formatted lines to a replaceable sink, filtered by a category mask.
// Any thread may log; each message is formatted on the caller's stack, so lines of two threads
// never mix.
namespace Duzar::Ruzave
{
/** Where finished messages go; the default prints "[Tarn] <message>" and a line end to standard
    output. */
using TarnLogSink = void (*)(const char* message);

/** Categories of tarnLog's level: 0 always reaches the sink (errors and warnings), the others are
    bits that the mask must share. */
enum TarnLogCategory : int
{
    tarnLogAlways = 0,
    tarnLogObjectLife = 1,
    tarnLogStateLoading = 4,
    tarnLogContentLoading = 0x20,
};

/** The longest message the sink receives; longer ones are cut, and stay terminated. */
constexpr int tarnLogMessageLimit = 1022;

/** printf-style message; formatted only when level is 0 or shares a bit with the mask. */
void tarnLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
/** The category mask (0 at start: only level-0 messages pass). */
void setTarnLogLevel(int mask);
/** Replaces the sink until the next call; null restores the default. */
void setTarnLogSink(TarnLogSink sink);
} // namespace Duzar::Ruzave
