#pragma once

#include <string>

namespace Vuvazi
{
/** "OFF" up to 0.5, "ON" above. */
std::string formatOnOff(float x);
/** "L", "C", "R" or left:right percentages such as "75:25". */
std::string formatBalance(float x);
/** Seconds as "12.3 ms", "250 ms" or "1.50 s". */
std::string formatTime(float x);
/** Hertz as "440 Hz" or "1.00 kHz". */
std::string formatFrequency(float x);
/** "-6.0 dB". */
std::string formatDecibels(float x);
/** "0.25". */
std::string formatTwoDecimals(float x);
/** A 0..1 value mapped onto whole steps of minimum..maximum. */
std::string formatRangeValue(float x, float minimum, float maximum);
} // namespace Vuvazi
