#pragma once

#include <picojson.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace Vuvazi
{
/** Appends the value in the engine's one text layout: objects one member per line with tab
    indents, arrays on one line, no spaces, floats as "%.8f" with trailing zeros trimmed. */
void appendJsonText(std::string& out, const picojson::value& value);

/** The value in the engine's text layout. */
std::string toJsonText(const picojson::value& value);

/** Parses a JSON text into out: one value, white space around it allowed, anything else after
    it refused, numbers by JSON's grammar only. A number with a decimal point or an exponent is a
    floating-point number; any other number is a signed 64-bit integer (out of range is an
    error). On failure returns false, leaves out untouched and puts the reason in error. */
bool parseJson(std::string_view text, picojson::value& out, std::string& error);

/** The calling thread's last JSON load or state error; a JsonObject load clears it first. */
const std::string& getLastJsonError();
void setLastJsonError(std::string text);

/** A floating-point JSON value; unlike picojson's constructor it accepts NaN (written 0.0). */
picojson::value makeJsonFloat(double x);

/** A number member as double (integers widened) without changing the value's kind. A number
    no engine value can hold (beyond a float's range) is refused like a member of another kind,
    and noted as out of range. */
bool readJsonNumber(const picojson::value& value, double& out);

/** Notes, for the thread reading a state, that one of its values lay outside its range and was
    held to it (or left at its default); the reader of the whole state reports the notes once. */
void noteOutOfRange(const char* member);
/** The notes since the last call, which starts afresh: their count, and the first member named
    (empty when none was). */
std::size_t takeOutOfRangeNotes(std::string& firstMember);
} // namespace Vuvazi
