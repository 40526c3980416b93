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

/** A floating-point JSON value that is always finite, for the writers of settings: NaN is
    written 0 and anything beyond a float's range (infinity included) the largest float of its
    sign, so that a setting is read back as the value it held, and a save never fails on it. */
picojson::value makeFiniteJsonFloat(double x);

/** Holds every floating-point number inside value, at any depth, to a float's range (NaN to 0),
    noting each one held as out of range under the name of its member (an array element under
    its array's). Answers how many were held. Settings read from a preset or a state pass
    through it, so that no reader turns a stored number into infinity. */
std::size_t holdNumbersToFloatRange(picojson::value& value);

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

/** Notes, for the thread reading a state, that a part of it could not be applied (a kit the
    content cannot give, for one): the reader of the whole state then keeps it as it was given,
    so that a save does not lose what this load could not take. */
void noteUnappliedPart(const std::string& what);
/** The notes since the last call, which starts afresh: their count and the first one. */
std::size_t takeUnappliedParts(std::string& first);
} // namespace Vuvazi
