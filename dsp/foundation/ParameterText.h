#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Text helpers of the parameter types: bounded writes and C-locale numbers, so a host that set
// a comma locale still reads "1.5" as one and a half.
namespace Duzar::Ruzave::ParameterText
{
/** printf into at most size bytes, terminated, in the C locale; a null format writes "". */
void format(char* text, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
/** The same with the arguments as a list. */
void formatList(char* text, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
/** printf of one number, then (when unsignedZero) the sign-of-zero rule on the whole text
    before it is cut to size, so a cut text is always the start of the full one. */
void formatNumber(char* text, size_t size, const char* format, double value, bool unsignedZero);
void formatIndex(char* text, size_t size, const char* format, int32_t index, bool unsignedZero);
/** Copies at most size − 1 characters and terminates; null copies "". */
void copy(char* text, size_t size, const char* source);
/** Appends within the same bound. */
void append(char* text, size_t size, const char* source);

/** Reads one number as scanf's "%f" would, in the C locale. Infinite and NaN readings count as
    nothing read; finite ones beyond the float range are limited to it. end (when not null)
    gets the first character after the number. */
bool readFloat(const char* text, float& value, const char** end = nullptr);
/** Reads one integer as scanf's "%d" would, limited to the int32 range. */
bool readInt(const char* text, int32_t& value, const char** end = nullptr);

/** Removes a leading "-" or "+" when a "0" follows and no digit 1 … 9 comes after it, so a
    value that prints as zero shows no sign ("-0.0" and "+0.0" show "0.0"). */
void removeSignOfZero(char* text);

/** x truncated toward zero as an int32; NaN gives 0 and values beyond the range its ends. */
int32_t truncateToInt(double x);
} // namespace Duzar::Ruzave::ParameterText
